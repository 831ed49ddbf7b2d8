// The taxes of one line of an outgoing note as its document declares them: the ICMS group of the
// line's code (a CST of two characters or a CSOSN of three), filled as the NF-e 4.00 layout
// gives that group, and the PIS and COFINS groups of the product's codes, all computed from the
// product's fiscal fields on the line's value net of its share of the discounts. Plain
// computation (no database, no library): the note's builder stores the figures on its lines, the
// document writer writes the same figures, and the fiscal-data check names, before the authority
// is contacted, every value a group needs that the product lacks.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "pelmar_core/base/decimal.h"
#include "pelmar_core/models/empresa.h"
#include "pelmar_core/models/fiscal.h"
#include "pelmar_core/models/produto.h"

namespace pelmar::core::acbr::impostos {

using Campos = std::vector<std::pair<std::string, std::string>>;

struct ImpostosLinha {
    Campos icms;    // after orig: CST or CSOSN, then the group's fields in the layout's order
    Campos pis;     // CST, then its group's fields
    Campos cofins;
    // As declared (zero when the group carries none): the sums of the note's ICMSTot.
    Decimal vBC, vICMS, vBCST, vST, vPIS, vCOFINS;
};

// The line's ICMS code: its cst_icms, "00" when it has none.
std::string codigo_icms(const ItemNotaSaida& item);

// The PIS and COFINS codes of a line: the product's, else the company's default, else "07".
std::string cst_pis(const Produto* produto, const Empresa& empresa);
std::string cst_cofins(const Produto* produto, const Empresa& empresa);

// Whether the code's group charges ICMS by tax substitution on top of the value (CST 10, 30,
// 70; CSOSN 201, 202, 203; 90 and 900 with a substitution rate): the counter's sale has not
// charged it, so its note cannot declare it.
bool cobra_st(const ItemNotaSaida& item, const Produto* produto);

// What the line's groups need that the product (or the company) lacks, each as the fiscal-data
// check names it with the line's description: "Alíquota de ICMS do produto “X”", "Redução da
// base de cálculo do ICMS ...", "Alíquota de crédito do Simples Nacional ...", "MVA do ICMS ST
// ...", "Alíquota do ICMS ST ...", "Alíquota de PIS ...", "Alíquota de COFINS ...", and
// "CST/CSOSN ...", "CST de PIS ...", "CST de COFINS ..." for a code no group here fills.
std::vector<std::string> faltando(const ItemNotaSaida& item, const Produto* produto, const Empresa& empresa);

// The groups of the line on `base` (the line's value net of its discount share). Values the
// product lacks are left out of their group, so a document with them fails the authority's
// structure check instead of declaring a tax it did not compute.
ImpostosLinha calcular(const ItemNotaSaida& item, const Produto* produto, const Empresa& empresa, const Decimal& base);

// A rate as the layout writes it: at least two places, up to four when it has them ("18.00",
// "33.3333").
std::string taxa(const Decimal& valor);

}  // namespace pelmar::core::acbr::impostos
