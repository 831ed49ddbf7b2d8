// Reading an amount as it arrives from a form or the counter: text typed by a person or a
// number the front end sent. One rule for the cash register and the financial service, so an
// amount means the same wherever it is typed; each caller words the refusal with its field.
#pragma once

#include <cstdint>
#include <optional>

#include "pelmar_core/base/decimal.h"
#include "pelmar_core/base/json.h"

namespace pelmar::core {

// Null or empty (blank) text is 0; a JSON number is taken as it is (a float by its shortest
// decimal text); a text with a comma is Brazilian form (1.234,56), otherwise a dot is the
// decimal point. Empty optional when it is no finite number (booleans, lists and objects too).
std::optional<Decimal> valor_digitado(const Json& valor);

// The largest amount a money column keeps exactly (dec(18,2), held by SQLite in 15 significant
// digits) and the largest quantity a sale line keeps (dec(12,3)). A reader compares with them
// before rounding: a number such as 1e308 has no room for even two places.
const Decimal& maximo_valor();
const Decimal& maximo_quantidade();

// A whole number typed or sent: null or blank text is `se_vazio`; "12", " 12 " and 12 are 12;
// "1.5", 1.5 and "doze" are no whole number (empty optional). A number too long for 64 bits
// is kept at the nearest end of the range, so a range check still refuses it.
std::optional<int64_t> inteiro_digitado(const Json& valor, int64_t se_vazio);

}  // namespace pelmar::core
