/*
 * Works out the taxes of one invoice line: ICMS, ICMS by substitution, the Simples Nacional
 * credit, PIS and COFINS. The tax code selects a group, and the group together with the available
 * rates decides which blocks apply, through a few yes-or-no functions. `faltando` and `calcular`
 * resolve codes and rates by the same helpers, so the data one asks for is the data the other
 * uses. `calcular` reports no gaps itself and leaves out or zeroes what it cannot compute, so the
 * list from `faltando` is what tells whether its result is complete. Nothing is kept between
 * calls.
 */
#include "pelmar_core/acbr/impostos.h"

#include <optional>

#include "pelmar_core/base/texto.h"

namespace pelmar::core::acbr::impostos {

namespace {

// The ICMS groups of the layout this writer fills, by the codes that select them.
enum class Grupo { G00, G10, G20, G30, G40, G51, G60, G70, G90, SN101, SN102, SN201, SN202, SN500, SN900, Nenhum };

// Matches the code exactly, so it has to arrive trimmed, as codigo_icms delivers it. Codes that
// fill the same fields share a group, for example 40, 41 and 50.
Grupo _grupo(const std::string& c) {
    if (c == "00") return Grupo::G00;
    if (c == "10") return Grupo::G10;
    if (c == "20") return Grupo::G20;
    if (c == "30") return Grupo::G30;
    if (c == "40" || c == "41" || c == "50") return Grupo::G40;
    if (c == "51") return Grupo::G51;
    if (c == "60") return Grupo::G60;
    if (c == "70") return Grupo::G70;
    if (c == "90") return Grupo::G90;
    if (c == "101") return Grupo::SN101;
    if (c == "102" || c == "103" || c == "300" || c == "400") return Grupo::SN102;
    if (c == "201") return Grupo::SN201;
    if (c == "202" || c == "203") return Grupo::SN202;
    if (c == "500") return Grupo::SN500;
    if (c == "900") return Grupo::SN900;
    return Grupo::Nenhum;  // the fuel groups (02, 15, 53, 61) need quantities no product here has
}

// The modality of the ICMS base the counter computes: the value of the operation.
constexpr int64_t MOD_BC_VALOR_OPERACAO = 3;
// The modalities of the substitution base it can compute: added value margin, value of the operation.
constexpr int64_t MOD_BC_ST_MVA = 4;
constexpr int64_t MOD_BC_ST_VALOR_OPERACAO = 6;

const Decimal CEM(100);

// Zero and negative count as missing along with unset, so a rate of 0 does not satisfy a rule that
// requires one.
bool _falta(const std::optional<Decimal>& v) { return !v || !(*v > Decimal(0)); }
Decimal _ou_zero(const std::optional<Decimal>& v) { return v ? *v : Decimal(0); }
std::string _dinheiro(const Decimal& v) { return v.quantizar(2).texto(); }
Decimal _centavos(const Decimal& v) { return v.quantizar(2); }

// The rate of each tax, as the product (or its line) gives it, to four places.
struct Aliquotas {
    // Unset stays distinct from zero because the margin needs it: an `mva` of 0 is a valid answer,
    // while an unset one is a gap.
    std::optional<Decimal> icms, reducao, credito, mva, st, reducao_st, pis, cofins;
    int64_t mod_bc = MOD_BC_VALOR_OPERACAO, mod_bc_st = MOD_BC_ST_MVA;
};

// Rates are cut to four places before any arithmetic, the same precision `taxa` prints, so each
// amount can be recomputed from the rate shown beside it.
std::optional<Decimal> _quatro(const std::optional<Decimal>& v) {
    if (!v) return std::nullopt;
    return v->quantizar(4);
}

Aliquotas _aliquotas(const ItemNotaSaida& item, const Produto* p, const Empresa& e) {
    Aliquotas a;
    // The line's own ICMS rate wins whenever it is set, even at zero; the product's is used only
    // when the line has none. The other rates exist only on the product, so without one they stay
    // unset and the modalities keep their defaults.
    a.icms = _quatro(item.aliquota_icms ? item.aliquota_icms : p ? p->icms : std::nullopt);
    if (p) {
        a.reducao = _quatro(p->reducao_base_icms);
        a.credito = _quatro(p->aliquota_credito_sn);
        a.mva = _quatro(p->mva);
        a.st = _quatro(p->aliquota_icms_st);
        a.reducao_st = _quatro(p->reducao_base_icms_st);
        a.pis = _quatro(p->pis);
        a.cofins = _quatro(p->cofins);
        a.mod_bc = p->modalidade_bc;
        a.mod_bc_st = p->modalidade_bc_st;
    }
    // The Simples Nacional credit rate is the company's bracket unless the product says otherwise.
    if (_falta(a.credito)) a.credito = _quatro(e.aliquota_credito_sn);
    return a;
}

// Groups 00, 10, 20 and 70 always carry the ICMS of the operation itself. For 90 and 900 the block
// is optional, and a positive rate is what switches it on.
bool _com_proprio(Grupo g, const Aliquotas& a) {
    return g == Grupo::G00 || g == Grupo::G10 || g == Grupo::G20 || g == Grupo::G70 ||
           ((g == Grupo::G90 || g == Grupo::SN900) && !_falta(a.icms));
}
bool _com_reducao(Grupo g, const Aliquotas& a) {
    return g == Grupo::G20 || g == Grupo::G70 || ((g == Grupo::G90 || g == Grupo::SN900) && !_falta(a.reducao));
}
// Substitution is fixed for five groups and optional for 90 and 900, where the product's ST rate
// decides. 60 and 500 are absent, so no substitution is computed for them.
bool _com_st(Grupo g, const Aliquotas& a) {
    return g == Grupo::G10 || g == Grupo::G30 || g == Grupo::G70 || g == Grupo::SN201 || g == Grupo::SN202 ||
           ((g == Grupo::G90 || g == Grupo::SN900) && !_falta(a.st));
}
// 101 counts even without a rate, which lets `faltando` demand one; `calcular` therefore tests the
// rate again before writing the credit.
bool _com_credito(Grupo g, const Aliquotas& a) {
    return g == Grupo::SN101 || ((g == Grupo::SN201 || g == Grupo::SN900) && !_falta(a.credito));
}

std::string _aparado(const std::optional<std::string>& v) { return v ? std::string(texto::aparar(*v)) : std::string(); }

enum class GrupoContribuicao { Aliq, NT, Outr, Nenhum };

GrupoContribuicao _grupo_contribuicao(const std::string& cst) {
    if (cst == "01" || cst == "02") return GrupoContribuicao::Aliq;
    // The comparison is by text, so the length test is needed: "045" also sorts between "04" and
    // "09". With two characters the range holds exactly the six codes 04 to 09.
    if (cst.size() == 2 && cst >= "04" && cst <= "09") return GrupoContribuicao::NT;
    static const char* const OUTRAS[] = {"49", "50", "51", "52", "53", "54", "55", "56", "60", "61", "62", "63",
                                         "64", "65", "66", "67", "70", "71", "72", "73", "74", "75", "98", "99"};
    for (const char* o : OUTRAS)
        if (cst == o) return GrupoContribuicao::Outr;
    return GrupoContribuicao::Nenhum;  // 03 is charged by quantity, which no product here carries
}

// PIS or COFINS on `base`: Aliq at the product's rate, NT with its code alone, Outr at the
// product's rate or zero. The value's key keeps its old place for NT (the library ignores it).
Campos _contribuicao(const std::string& cst, const std::optional<Decimal>& aliquota, const std::string& nome,
                     const Decimal& base, Decimal& valor) {
    Campos c{{"CST", cst}};
    // Cleared first because the caller's total is passed in by reference and the groups without a
    // rate never assign it again.
    valor = Decimal(0);
    switch (_grupo_contribuicao(cst)) {
        case GrupoContribuicao::Aliq:
        case GrupoContribuicao::Outr: {
            // An unset rate counts as zero. For codes such as 49 or 99 that is accepted and gives
            // a zero amount; for 01 and 02 `faltando` reports it. At 1.65 on a base of 200.00 the
            // value is 3.30.
            const Decimal p = _ou_zero(aliquota);
            valor = _centavos(base * p / CEM);
            c.emplace_back("vBC", _dinheiro(base));
            c.emplace_back("p" + nome, taxa(p));
            break;
        }
        default:
            break;
    }
    c.emplace_back("v" + nome, _dinheiro(valor));
    return c;
}

std::string _do_produto(const std::string& o_que, const ItemNotaSaida& item) {
    return o_que + " do produto “" + item.descricao + "”";
}

}  // namespace

// Drops trailing zeros but keeps at least two decimals: "18.0000" becomes "18.00" and "7.1250"
// becomes "7.125". The loop stops once two characters remain after the point.
std::string taxa(const Decimal& valor) {
    std::string t = valor.quantizar(4).texto();
    size_t ponto = t.find('.');
    if (ponto == std::string::npos) return t + ".00";
    while (t.size() > ponto + 3 && t.back() == '0') t.pop_back();
    return t;
}

std::string codigo_icms(const ItemNotaSaida& item) {
    std::string c = _aparado(item.cst_icms);
    // A line without a code is treated as fully taxed, which in turn makes `faltando` require an
    // ICMS rate for it.
    return c.empty() ? "00" : c;
}

std::string cst_pis(const Produto* p, const Empresa& e) {
    // The product's code comes first, then the company's default; a blank one is passed over like
    // an unset one. If neither has text the result is 07, which falls in the group that carries no
    // rate and no amount.
    for (const auto* v : {p ? &p->cst_pis : nullptr, &e.cst_pis_padrao})
        if (v && !_aparado(*v).empty()) return _aparado(*v);
    return "07";
}

std::string cst_cofins(const Produto* p, const Empresa& e) {
    for (const auto* v : {p ? &p->cst_cofins : nullptr, &e.cst_cofins_padrao})
        if (v && !_aparado(*v).empty()) return _aparado(*v);
    return "07";
}

bool cobra_st(const ItemNotaSaida& item, const Produto* produto) {
    Aliquotas a;
    // The ST rate is the only one the substitution test looks at, so the others are left unset.
    // For 90 and 900 without a product the answer is false.
    if (produto) a.st = produto->aliquota_icms_st;
    return _com_st(_grupo(codigo_icms(item)), a);
}

std::vector<std::string> faltando(const ItemNotaSaida& item, const Produto* produto, const Empresa& empresa) {
    std::vector<std::string> r;
    const std::string codigo = codigo_icms(item);
    const Grupo g = _grupo(codigo);
    const Aliquotas a = _aliquotas(item, produto, empresa);
    // With an unknown code there is no group to check rates against, so only the code is reported
    // for ICMS. PIS and COFINS are still checked below.
    if (g == Grupo::Nenhum) {
        r.push_back(_do_produto("CST/CSOSN", item));
    } else {
        const bool st = _com_st(g, a);
        // Codes such as 30, 201 and 202 print no ICMS of their own, yet their substitution still
        // subtracts it, so the rate is required. The same holds for 90 or 900 with an ST rate and
        // no ICMS rate.
        const bool deduz_proprio = st && !_com_proprio(g, a);  // the substitution deducts the own operation's ICMS
        if ((_com_proprio(g, a) || deduz_proprio) && _falta(a.icms)) r.push_back(_do_produto("Alíquota de ICMS", item));
        // Only the value of the operation can be computed as a base, so another modality on the
        // product is reported rather than replaced.
        if (_com_proprio(g, a) && a.mod_bc != MOD_BC_VALOR_OPERACAO)
            r.push_back(_do_produto("Modalidade da base de cálculo do ICMS", item));
        // Reduction is the point of groups 20 and 70. For 90 and 900 it is optional and so not
        // demanded.
        if ((g == Grupo::G20 || g == Grupo::G70) && _falta(a.reducao))
            r.push_back(_do_produto("Redução da base de cálculo do ICMS", item));
        if (g == Grupo::SN101 && _falta(a.credito))
            r.push_back(_do_produto("Alíquota de crédito do Simples Nacional", item));
        if (st) {
            // The margin is asked for only when the modality uses it, and zero is accepted. Under
            // the other modality the base is the value of the operation as it stands.
            if (a.mod_bc_st != MOD_BC_ST_MVA && a.mod_bc_st != MOD_BC_ST_VALOR_OPERACAO)
                r.push_back(_do_produto("Modalidade da base de cálculo do ICMS ST", item));
            else if (a.mod_bc_st == MOD_BC_ST_MVA && !a.mva)
                r.push_back(_do_produto("MVA do ICMS ST", item));
            if (_falta(a.st)) r.push_back(_do_produto("Alíquota do ICMS ST", item));
        }
    }
    const std::string pis = cst_pis(produto, empresa), cofins = cst_cofins(produto, empresa);
    if (_grupo_contribuicao(pis) == GrupoContribuicao::Nenhum) r.push_back(_do_produto("CST de PIS", item));
    else if (_grupo_contribuicao(pis) == GrupoContribuicao::Aliq && _falta(a.pis))
        r.push_back(_do_produto("Alíquota de PIS", item));
    if (_grupo_contribuicao(cofins) == GrupoContribuicao::Nenhum) r.push_back(_do_produto("CST de COFINS", item));
    else if (_grupo_contribuicao(cofins) == GrupoContribuicao::Aliq && _falta(a.cofins))
        r.push_back(_do_produto("Alíquota de COFINS", item));
    return r;
}

ImpostosLinha calcular(const ItemNotaSaida& item, const Produto* produto, const Empresa& empresa, const Decimal& base) {
    ImpostosLinha t;
    const std::string codigo = codigo_icms(item);
    const Grupo g = _grupo(codigo);
    const Aliquotas a = _aliquotas(item, produto, empresa);
    auto& c = t.icms;
    // The length tells the two code tables apart: three digits are a CSOSN, two are a CST.
    c.emplace_back(codigo.size() == 3 ? "CSOSN" : "CST", codigo);
    // Skips only unset rates; a rate of zero is still written. Fields come out in the order these
    // calls are made, so moving one changes the layout.
    auto se = [&](const char* nome, const std::optional<Decimal>& v) {
        if (v) c.emplace_back(nome, taxa(*v));
    };
    // The own operation: base reduced when the group says so, the rate on it.
    Decimal proprio(0);
    if (_com_proprio(g, a)) {
        const Decimal reducao = _com_reducao(g, a) ? _ou_zero(a.reducao) : Decimal(0);
        const bool reduz_antes = g == Grupo::G20 || g == Grupo::G70;  // 90 and 900 put pRedBC after vBC
        // Rounded to cents before the rate is applied, so the tax follows from the printed base.
        // With a base of 1000.00, a reduction of 10 and a rate of 18, vBC is 900.00 and vICMS
        // 162.00.
        t.vBC = _centavos(base * (CEM - reducao) / CEM);
        c.emplace_back("modBC", std::to_string(a.mod_bc));
        if (reduz_antes) se("pRedBC", a.reducao);
        c.emplace_back("vBC", _dinheiro(t.vBC));
        if (!reduz_antes && _com_reducao(g, a)) se("pRedBC", a.reducao);
        if (a.icms) {
            t.vICMS = _centavos(t.vBC * *a.icms / CEM);
            se("pICMS", a.icms);
            c.emplace_back("vICMS", _dinheiro(t.vICMS));
        }
        proprio = t.vICMS;
    }
    // The substitution: the base raised by the margin (or the value of the operation), reduced
    // when the product says so, taxed at the destination rate less the own operation's ICMS.
    if (_com_st(g, a)) {
        // For groups without their own block the ICMS is worked out on the full base just to be
        // deducted; it is neither written as a field nor added to t.vICMS.
        if (!_com_proprio(g, a) && a.icms) proprio = _centavos(base * *a.icms / CEM);
        Decimal b = base;
        // The margin is applied first and the reduction then acts on the raised base; rounding
        // waits until vBCST. From 1000.00, a margin of 40 gives 1400, and a reduction of 10 brings
        // that to 1260.
        if (a.mod_bc_st == MOD_BC_ST_MVA && a.mva) b = b * (CEM + *a.mva) / CEM;
        if (a.reducao_st) b = b * (CEM - *a.reducao_st) / CEM;
        c.emplace_back("modBCST", std::to_string(a.mod_bc_st));
        if (a.mod_bc_st == MOD_BC_ST_MVA) se("pMVAST", a.mva);
        if (!_falta(a.reducao_st)) se("pRedBCST", a.reducao_st);
        // The base is written when the modality settles it: 4 with a margin, or 6 as it stands.
        // Every other combination is one that `faltando` reports.
        if (a.mod_bc_st == MOD_BC_ST_MVA ? a.mva.has_value() : a.mod_bc_st == MOD_BC_ST_VALOR_OPERACAO) {
            t.vBCST = _centavos(b);
            c.emplace_back("vBCST", _dinheiro(t.vBCST));
        }
        if (a.st && !a.st->zero()) {
            // With a vBCST of 1400.00, a rate of 18 and own ICMS of 180.00, the result is 252.00
            // less 180.00, or 72.00.
            Decimal st = _centavos(t.vBCST * *a.st / CEM) - proprio;
            // The deduction can exceed the tax: 12 percent of 1000.00 less 180.00 would be -60.00,
            // and zero is written instead.
            t.vST = st.negativo() ? Decimal(0) : st;
            se("pICMSST", a.st);
            c.emplace_back("vICMSST", _dinheiro(t.vST));
        }
    }
    // The Simples Nacional credit the buyer may take.
    if (_com_credito(g, a) && !_falta(a.credito)) {
        // The credit is taken on the full line base, not on a reduced vBC: 2.56 percent of 1000.00
        // is 25.60.
        se("pCredSN", a.credito);
        c.emplace_back("vCredICMSSN", _dinheiro(_centavos(base * *a.credito / CEM)));
    }
    // Both contributions use the line base untouched by ICMS reductions or margins, and each is
    // rounded on its own. The amounts reach `t` through the last argument.
    t.pis = _contribuicao(cst_pis(produto, empresa), a.pis, "PIS", base, t.vPIS);
    t.cofins = _contribuicao(cst_cofins(produto, empresa), a.cofins, "COFINS", base, t.vCOFINS);
    return t;
}

}  // namespace pelmar::core::acbr::impostos
