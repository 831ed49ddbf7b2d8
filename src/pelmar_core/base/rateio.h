// Splitting an amount over parts in proportion to their weights (a discount over a note's lines,
// a sale's discount over what is returned, a title over the goods still owed), by largest
// remainder: each share is its exact proportion rounded down to the unit (a cent by default),
// and the units left over go one each to the parts with the largest remainders, a tie to the
// earlier part. The shares therefore sum exactly to the amount, none is negative, and none
// passes its exact proportion by a whole unit. Pure arithmetic: nothing read or written.
#pragma once

#include <vector>

#include "pelmar_core/base/decimal.h"

namespace pelmar::rateio {

// The shares of `valor` over `pesos`, in their order, each with `casas` places (2: cents; 0:
// whole units such as loyalty points). Throws std::invalid_argument when `casas` or `valor` is
// negative, `valor` is finer than `casas` places, a weight is negative, or the weights sum to
// zero while `valor` does not (nothing to split it by).
std::vector<Decimal> ratear(const Decimal& valor, const std::vector<Decimal>& pesos, int casas = 2);

}  // namespace pelmar::rateio
