/*
 * Builds a fiscal document from INI sections, writes it as NFe XML and reads such XML back into
 * the same Documento. ler_documento_ini checks the values through Leitor, derives the access key
 * from the checked fields and, for model 65, the QR Code text, which needs that key. xml_nfe
 * formats what the struct holds and checks nothing, so it relies on those checks having run. An
 * offline note (tpEmis 9) needs one more step after signing: completar_qrcode_offline puts the
 * signature's digest into the QR Code. ler_documento_xml is lenient where the INI reader is
 * strict: missing tags are left empty or at their defaults.
 */
#include "documento.h"

#include <libxml/parser.h>
#include <libxml/tree.h>

#include <algorithm>
#include <memory>
#include <set>

namespace acbr_emulador {

namespace {

// The codes in these three sets are compared as text, leading zeros included: a tPag of "1" is
// refused where "01" passes.
const std::set<std::string> CST_ICMS{"00", "02", "10", "15", "20", "30", "40", "41", "50", "51", "53", "60", "61", "70", "90"};
const std::set<std::string> CSOSN{"101", "102", "103", "201", "202", "203", "300", "400", "500", "900"};
const std::set<std::string> TPAG{"01", "02", "03", "04", "05", "10", "11", "12", "13", "15", "16",
                                 "17", "18", "19", "20", "21", "22", "90", "99"};

// Names the XML element that holds the item's ICMS. Several codes share one element: CSOSN 102,
// 103, 300 and 400 all go in ICMSSN102, while 500 gets its own ICMSSN500. ler_item picks the
// fields by this name and imposto writes the tag with it, so both sides have to go through this
// method to agree.
std::string grupo_icms(const Item& it) {
    if (!it.CSOSN.empty()) {
        const std::string& c = it.CSOSN;
        if (c == "101") return "ICMSSN101";
        if (c == "102" || c == "103" || c == "300" || c == "400") return "ICMSSN102";
        if (c == "201") return "ICMSSN201";
        if (c == "202" || c == "203") return "ICMSSN202";
        return "ICMSSN" + c;
    }
    // CST 40, 41 and 50 share ICMS40; the code itself still goes in the CST tag inside the group,
    // so nothing is lost.
    if (it.CST == "41" || it.CST == "50") return "ICMS40";
    return "ICMS" + it.CST;
}

// How the library writes each tax field it knows: a code, an amount (2 places), a rate (2 to 4
// places) or a quantity (4 places).
enum class Tipo { Codigo, Dinheiro, Taxa, Quantidade };
// A field needs two entries to reach the XML: one here, which gives its format, and one in its
// group's list in campos_do_grupo, which gives its place. ler_item drops a name missing from
// either. The order here has no effect on the output.
const std::vector<std::pair<std::string, Tipo>> CAMPOS_ICMS{
    {"modBC", Tipo::Codigo},      {"pRedBC", Tipo::Taxa},         {"vBC", Tipo::Dinheiro},
    {"pICMS", Tipo::Taxa},        {"vICMSOp", Tipo::Dinheiro},    {"pDif", Tipo::Taxa},
    {"vICMSDif", Tipo::Dinheiro}, {"vICMS", Tipo::Dinheiro},      {"modBCST", Tipo::Codigo},
    {"pMVAST", Tipo::Taxa},       {"pRedBCST", Tipo::Taxa},       {"vBCST", Tipo::Dinheiro},
    {"pICMSST", Tipo::Taxa},      {"vICMSST", Tipo::Dinheiro},    {"vBCSTRet", Tipo::Dinheiro},
    {"pST", Tipo::Taxa},          {"vICMSSubstituto", Tipo::Dinheiro}, {"vICMSSTRet", Tipo::Dinheiro},
    {"pCredSN", Tipo::Taxa},      {"vCredICMSSN", Tipo::Dinheiro},
};

// The fields of each ICMS group the library writes, in the NF-e 4.00 layout's order (the
// poverty fund and relief fields are not written).
const std::vector<std::string>& campos_do_grupo(const std::string& grupo) {
    static const std::vector<std::string> NENHUM;
    // Blocks shared by several groups: the operation's own ICMS, the tax substitution (ST) and the
    // ICMS withheld earlier. A change to one of them reaches each group built from it.
    static const std::vector<std::string> PROPRIO{"modBC", "vBC", "pICMS", "vICMS"};
    static const std::vector<std::string> ST{"modBCST", "pMVAST", "pRedBCST", "vBCST", "pICMSST", "vICMSST"};
    static const std::vector<std::string> RETIDO{"vBCSTRet", "pST", "vICMSSubstituto", "vICMSSTRet"};
    auto junto = [](std::initializer_list<std::vector<std::string>> partes) {
        std::vector<std::string> r;
        for (auto& p : partes) r.insert(r.end(), p.begin(), p.end());
        return r;
    };
    // The position of each name is the position of its tag in the XML. ICMS90 and ICMSSN900 put
    // vBC before pRedBC while ICMS20, ICMS51 and ICMS70 put it after, so these lists can't be
    // merged into one shared block.
    static const std::vector<std::pair<std::string, std::vector<std::string>>> GRUPOS{
        {"ICMS00", PROPRIO},
        {"ICMS10", junto({PROPRIO, ST})},
        {"ICMS20", {"modBC", "pRedBC", "vBC", "pICMS", "vICMS"}},
        {"ICMS30", ST},
        {"ICMS40", NENHUM},
        {"ICMS51", {"modBC", "pRedBC", "vBC", "pICMS", "vICMSOp", "pDif", "vICMSDif", "vICMS"}},
        {"ICMS60", RETIDO},
        {"ICMS70", junto({{"modBC", "pRedBC", "vBC", "pICMS", "vICMS"}, ST})},
        {"ICMS90", junto({{"modBC", "vBC", "pRedBC", "pICMS", "vICMS"}, ST})},
        {"ICMSSN101", {"pCredSN", "vCredICMSSN"}},
        {"ICMSSN102", NENHUM},
        {"ICMSSN201", junto({ST, {"pCredSN", "vCredICMSSN"}})},
        {"ICMSSN202", ST},
        {"ICMSSN500", RETIDO},
        {"ICMSSN900", junto({{"modBC", "vBC", "pRedBC", "pICMS", "vICMS"}, ST, {"pCredSN", "vCredICMSSN"}})},
    };
    // The table is static, so the reference returned stays valid after the call. A group that is
    // not listed gets the empty list, the same as one that has no fields.
    for (auto& [nome, campos] : GRUPOS)
        if (nome == grupo) return campos;
    return NENHUM;
}

// vAliqProd is an amount per unit, yet it is typed as a quantity so that it is written with four
// places instead of two.
const std::vector<std::pair<std::string, Tipo>>& campos_contribuicao(const std::string& tributo) {
    static const std::vector<std::pair<std::string, Tipo>> PIS{
        {"vBC", Tipo::Dinheiro}, {"pPIS", Tipo::Taxa}, {"qBCProd", Tipo::Quantidade}, {"vAliqProd", Tipo::Quantidade},
        {"vPIS", Tipo::Dinheiro}};
    static const std::vector<std::pair<std::string, Tipo>> COFINS{
        {"vBC", Tipo::Dinheiro}, {"pCOFINS", Tipo::Taxa}, {"qBCProd", Tipo::Quantidade}, {"vAliqProd", Tipo::Quantidade},
        {"vCOFINS", Tipo::Dinheiro}};
    return tributo == "PIS" ? PIS : COFINS;
}

// PISAliq (01, 02), PISQtde (03), PISNT (04 to 09) or PISOutr; the same for COFINS.
std::string grupo_contribuicao(const std::string& tributo, const std::string& cst) {
    if (cst == "01" || cst == "02") return tributo + "Aliq";
    if (cst == "03") return tributo + "Qtde";
    // The size test matters because strings compare character by character: without it "041" would
    // fall between "04" and "09".
    if (cst.size() == 2 && cst >= "04" && cst <= "09") return tributo + "NT";
    return tributo + "Outr";
}

// The Outr group lists both ways of computing the tax, base with rate and quantity with unit
// amount. do_grupo then keeps the ones the section filled in.
std::vector<std::string> campos_do_grupo_contribuicao(const std::string& tributo, const std::string& grupo) {
    const std::string v = "v" + tributo, p = "p" + tributo;
    if (grupo == tributo + "Aliq") return {"vBC", p, v};
    if (grupo == tributo + "Qtde") return {"qBCProd", "vAliqProd", v};
    if (grupo == tributo + "NT") return {};
    return {"vBC", p, "qBCProd", "vAliqProd", v};
}

// A rate as the layout writes it: two places, up to four when it has them.
std::string taxa(const Valor& v) {
    // Starts from four places and drops trailing zeros while more than two decimals remain:
    // "18.0000" becomes "18.00", "7.6250" becomes "7.625" and "0.1234" stays whole.
    std::string t = v.texto(4);
    while (t.size() > t.find('.') + 3 && t.back() == '0') t.pop_back();
    return t;
}

// The value of `campo` in `campos`, or none.
std::optional<std::string> campo(const Campos& campos, std::string_view nome) {
    // A linear search where the first match wins. No value means the field was absent, which the
    // callers keep apart from a field holding zero.
    for (auto& [k, v] : campos)
        if (k == nome) return v;
    return std::nullopt;
}

// Reads one section of the document, every refusal naming the section and the key.
class Leitor {
public:
    // Keeps a reference to the Ini, which must outlive the reader, but its own copy of the section
    // name, so a name built on the spot can be passed in.
    Leitor(const Ini& ini, std::string secao) : ini_(ini), secao_(std::move(secao)) {}

    [[noreturn]] void recusar(std::string_view chave, const std::string& porque) const {
        // The message reads like "[Produto001] NCM: '123' deve ter 8 dígitos.", so whoever sent
        // the text can find the key to correct.
        throw Falha("[" + secao_ + "] " + std::string(chave) + ": " + porque);
    }
    std::string opcional(std::string_view chave, std::string_view padrao = {}) const {
        // A key that is present but empty counts as absent, so it also gets the default. The other
        // readers of this class build on that.
        auto v = ini_.valor(secao_, chave);
        return v && !v->empty() ? *v : std::string(padrao);
    }
    std::string exigido(std::string_view chave) const {
        auto v = opcional(chave);
        if (v.empty()) recusar(chave, "campo obrigatório ausente ou vazio.");
        return v;
    }
    std::string digitos(std::string_view chave, size_t min, size_t max, bool obrigatorio = true,
                        std::string_view padrao = {}) const {
        // The default is checked like a value from the section. An optional key without value or
        // default comes back empty instead of being refused, so callers test for empty.
        std::string v = obrigatorio ? exigido(chave) : opcional(chave, padrao);
        if (!obrigatorio && v.empty()) return v;
        if (!todos_digitos(v) || v.size() < min || v.size() > max)
            recusar(chave, "'" + v + "' deve ter " + (min == max ? std::to_string(min) : std::to_string(min) + " a " + std::to_string(max)) + " dígitos.");
        return v;
    }
    std::string um_de(std::string_view chave, std::initializer_list<const char*> aceitos, std::string_view padrao = {}) const {
        // Passing no default makes the key required. With a default an absent key takes it, but a
        // present value outside the list is still refused and not replaced.
        std::string v = padrao.empty() ? exigido(chave) : opcional(chave, padrao);
        for (auto* a : aceitos)
            if (v == a) return v;
        std::string lista;
        for (auto* a : aceitos) lista += (lista.empty() ? "" : ", ") + std::string(a);
        recusar(chave, "'" + v + "' não é um valor aceito (" + lista + ").");
    }
    Valor valor(std::string_view chave, bool obrigatorio = false) const {
        // An absent optional key reads as zero, so the result can't tell "not given" from "given
        // as 0". Callers that need the difference test opcional() first.
        std::string v = obrigatorio ? exigido(chave) : opcional(chave, "0");
        auto r = Valor::ler(v);
        if (!r) recusar(chave, "'" + v + "' não é um número.");
        // Amounts, rates and quantities all come through here, so a discount is given as a
        // positive number too.
        if (r->v < 0) recusar(chave, "'" + v + "' é negativo.");
        return *r;
    }
    bool existe() const { return ini_.tem_secao(secao_); }

private:
    const Ini& ini_;
    std::string secao_;
};

std::string tres(int i) {
    char b[64];
    // Builds the suffix of numbered sections: 7 gives "007", as in Produto007. Longer numbers are
    // not cut.
    std::snprintf(b, sizeof b, "%03d", i);
    return b;
}

std::string zeros(std::string_view s, size_t n) {
    std::string r(s);
    // Pads on the left and leaves a longer text as it is. The access key therefore depends on the
    // length limits checked earlier for the series and the number.
    if (r.size() < n) r.insert(0, n - r.size(), '0');
    return r;
}

// The flag is true for the issuer, whose address must be complete, and false for the recipient.
// Leaving a recipient's field out is accepted, but a malformed one is still refused: a cMun of 6
// digits fails in both cases.
Endereco ler_endereco(const Leitor& l, bool obrigatorio) {
    Endereco e;
    e.xLgr = obrigatorio ? l.exigido("xLgr") : l.opcional("xLgr");
    e.nro = obrigatorio ? l.exigido("nro") : l.opcional("nro");
    e.xCpl = l.opcional("xCpl");
    e.xBairro = obrigatorio ? l.exigido("xBairro") : l.opcional("xBairro");
    e.cMun = l.digitos("cMun", 7, 7, obrigatorio);
    e.xMun = obrigatorio ? l.exigido("xMun") : l.opcional("xMun");
    e.UF = obrigatorio ? l.exigido("UF") : l.opcional("UF");
    // codigo_uf answers 0 for an unknown state. The issuer's code becomes the first two digits of
    // the access key, so a wrong UF has to stop here.
    if (!e.UF.empty() && codigo_uf(e.UF) == 0) l.recusar("UF", "'" + e.UF + "' não é uma UF.");
    e.CEP = l.digitos("CEP", 8, 8, false);
    e.fone = l.digitos("Fone", 6, 14, false);
    return e;
}

// Reads item n from the four sections that share its number: for n = 7, Produto007, ICMS007,
// PIS007 and COFINS007. The ICMS section must exist; PIS and COFINS fall back to CST 07, whose NT
// group has no fields.
Item ler_item(const Ini& ini, int n) {
    Leitor p(ini, "Produto" + tres(n));
    Item it;
    it.cProd = p.exigido("cProd");
    it.cEAN = p.opcional("cEAN", "SEM GTIN");
    it.xProd = p.exigido("xProd");
    it.NCM = p.exigido("NCM");
    if (it.NCM.size() != 8 || !todos_digitos(it.NCM)) p.recusar("NCM", "'" + it.NCM + "' deve ter 8 dígitos.");
    it.CFOP = p.digitos("CFOP", 4, 4);
    it.uCom = p.exigido("uCom");
    it.qCom = p.valor("qCom", true);
    if (it.qCom.v == 0) p.recusar("qCom", "a quantidade deve ser maior que zero.");
    it.vUnCom = p.valor("vUnCom", true);
    it.vProd = p.valor("vProd", true);
    // The taxable unit repeats the commercial one unless given apart, so this block must come
    // after cEAN, uCom, qCom and vUnCom are read.
    it.cEANTrib = p.opcional("cEANTrib", it.cEAN);
    it.uTrib = p.opcional("uTrib", it.uCom);
    // Tested with opcional() first because valor() would turn an absent key into a quantity of
    // zero instead of the commercial quantity.
    it.qTrib = p.opcional("qTrib").empty() ? it.qCom : p.valor("qTrib");
    it.vUnTrib = p.opcional("vUnTrib").empty() ? it.vUnCom : p.valor("vUnTrib");
    it.vDesc = p.valor("vDesc");
    it.indTot = p.um_de("indTot", {"0", "1"}, "1");

    Leitor icms(ini, "ICMS" + tres(n));
    if (!icms.existe()) icms.recusar("CST", "seção do imposto do item ausente.");
    it.orig = icms.um_de("orig", {"0", "1", "2", "3", "4", "5", "6", "7", "8"}, "0");
    it.CST = icms.opcional("CST");
    it.CSOSN = icms.opcional("CSOSN");
    // Comparing the two empty tests refuses both mistakes at once: neither code given, or both
    // given.
    if (it.CST.empty() == it.CSOSN.empty()) icms.recusar("CST", "informe CST ou CSOSN (um dos dois).");
    if (!it.CST.empty() && !CST_ICMS.count(it.CST)) icms.recusar("CST", "'" + it.CST + "' não é um CST de ICMS.");
    if (!it.CSOSN.empty() && !CSOSN.count(it.CSOSN)) icms.recusar("CSOSN", "'" + it.CSOSN + "' não é um CSOSN.");
    auto ler_campos = [](const Leitor& l, const std::vector<std::pair<std::string, Tipo>>& conhecidos) {
        Campos r;
        for (auto& [nome, tipo] : conhecidos) {
            // An absent field is skipped here, otherwise valor() would supply 0 and the XML would
            // carry a "0.00" the text never had.
            if (l.opcional(nome).empty()) continue;
            if (tipo == Tipo::Codigo) r.emplace_back(nome, l.digitos(nome, 1, 1));
            else {
                Valor v = l.valor(nome);
                r.emplace_back(nome, tipo == Tipo::Dinheiro ? v.texto(2) : tipo == Tipo::Taxa ? taxa(v) : v.texto(4));
            }
        }
        return r;
    };
    // Only the fields of the code's group reach the document: what it writes is what it sums.
    auto do_grupo = [](const Campos& lidos, const std::vector<std::string>& grupo) {
        // Walks the group's list and not the fields read, so the result comes out in layout order.
        // With CSOSN 102, for example, a vICMS present in the section is dropped, because
        // ICMSSN102 has no fields.
        Campos r;
        for (auto& nome : grupo)
            if (auto v = campo(lidos, nome)) r.emplace_back(nome, *v);
        return r;
    };
    auto valor_de = [](const Campos& c, std::string_view nome) {
        auto v = campo(c, nome);
        // Reads the amounts back from the formatted text, so xml_nfe sums PIS and COFINS from the
        // same two-place figures that it writes on each item.
        return v ? Valor::ler(*v).value_or(Valor{}) : Valor{};
    };
    // Order matters: the group depends on CST and CSOSN, which must already be read and checked,
    // and the four amounts below come from the filtered list.
    it.icms = do_grupo(ler_campos(icms, CAMPOS_ICMS), campos_do_grupo(grupo_icms(it)));
    it.vBC = valor_de(it.icms, "vBC");
    it.vICMS = valor_de(it.icms, "vICMS");
    it.vBCST = valor_de(it.icms, "vBCST");
    it.vICMSST = valor_de(it.icms, "vICMSST");

    Leitor pis(ini, "PIS" + tres(n));
    it.cstPIS = pis.digitos("CST", 2, 2, false, "07");
    // The field list follows the CST: 01 keeps vBC, pPIS and vPIS, while 07 keeps none, so vPIS is
    // then zero whatever the section says.
    it.pis = do_grupo(ler_campos(pis, campos_contribuicao("PIS")),
                      campos_do_grupo_contribuicao("PIS", grupo_contribuicao("PIS", it.cstPIS)));
    it.vPIS = valor_de(it.pis, "vPIS");
    Leitor cofins(ini, "COFINS" + tres(n));
    it.cstCOFINS = cofins.digitos("CST", 2, 2, false, "07");
    it.cofins = do_grupo(ler_campos(cofins, campos_contribuicao("COFINS")),
                         campos_do_grupo_contribuicao("COFINS", grupo_contribuicao("COFINS", it.cstCOFINS)));
    it.vCOFINS = valor_de(it.cofins, "vCOFINS");
    return it;
}

}  // namespace

// Throws Falha at the first refusal, so the caller gets either a fully checked document or none.
// The order of the steps matters near the end, where the key needs all the identification fields
// and the QR Code needs the key.
Documento ler_documento_ini(const Ini& ini, const Ini& config) {
    Documento d;
    Leitor id(ini, "Identificacao");
    if (!id.existe()) id.recusar("mod", "seção ausente: o texto não é um documento NF-e/NFC-e.");
    d.mod = id.um_de("mod", {"55", "65"});
    d.cNF = id.digitos("cNF", 8, 8);
    d.natOp = id.exigido("natOp");
    d.serie = id.digitos("serie", 1, 3);
    d.nNF = id.digitos("nNF", 1, 9);
    // digitos() has already limited the text to 1 to 9 digits, so stoll can neither throw nor
    // overflow. What remains to refuse is a number made of zeros.
    if (std::stoll(d.nNF) == 0) id.recusar("nNF", "o número deve ser maior que zero.");
    auto dh = ler_momento(id.exigido("dhEmi"));
    if (!dh) id.recusar("dhEmi", "'" + id.opcional("dhEmi") + "' não é data e hora (dd/mm/aaaa hh:mm:ss).");
    d.dhEmi = *dh;
    d.tpNF = id.um_de("tpNF", {"0", "1"}, "1");
    d.idDest = id.um_de("idDest", {"1", "2", "3"}, "1");
    // The default print layout depends on the model read above: "4" for an NFC-e (65), "1" for an
    // NF-e (55).
    d.tpImp = id.um_de("tpImp", {"0", "1", "2", "3", "4", "5"}, d.mod == "65" ? "4" : "1");
    d.tpEmis = id.um_de("tpEmis", {"1", "2", "3", "4", "5", "6", "7", "9"}, "1");
    // The environment has no default: a text that leaves tpAmb out is refused, not taken as
    // production or homologation.
    d.tpAmb = id.um_de("tpAmb", {"1", "2"});
    d.finNFe = id.um_de("finNFe", {"1", "2", "3", "4"}, "1");
    d.indFinal = id.um_de("indFinal", {"0", "1"}, "1");
    d.indPres = id.um_de("indPres", {"0", "1", "2", "3", "4", "5", "9"}, "1");
    if (std::string t = id.opcional("dhCont"); !t.empty()) {
        auto c = ler_momento(t);
        if (!c) id.recusar("dhCont", "'" + t + "' não é data e hora (dd/mm/aaaa hh:mm:ss).");
        d.tem_dhCont = true;
        d.dhCont = *c;
    }
    d.xJust = std::string(aparar(id.opcional("xJust")));

    Leitor em(ini, "Emitente");
    d.emit_cnpj = em.digitos("CNPJCPF", 14, 14);
    d.emit_nome = em.exigido("xNome");
    d.emit_fantasia = em.opcional("xFant");
    d.emit_ie = em.opcional("IE");
    if (!d.emit_ie.empty() && d.emit_ie != "ISENTO" && !todos_digitos(d.emit_ie))
        em.recusar("IE", "'" + d.emit_ie + "' deve ter só dígitos ou ser ISENTO.");
    d.crt = em.um_de("CRT", {"1", "2", "3", "4"});
    d.emit_end = ler_endereco(em, true);
    // The place of the taxable event is looked up in Identificacao, then in Emitente, and last
    // taken from the issuer's city. opcional() checks no format, so the next line tests the result
    // wherever it came from.
    d.cMunFG = id.opcional("cMunFG", em.opcional("cMunFG", d.emit_end.cMun));
    if (d.cMunFG.size() != 7 || !todos_digitos(d.cMunFG)) id.recusar("cMunFG", "'" + d.cMunFG + "' deve ter 7 dígitos.");
    d.cUF = std::to_string(codigo_uf(d.emit_end.UF));

    Leitor de(ini, "Destinatario");
    // The whole section may be missing, as in a sale to an unnamed consumer. When it exists, a
    // name is required for model 55 alone, and the address counts as present when xLgr is filled
    // in.
    if (de.existe()) {
        d.tem_destinatario = true;
        d.dest_nome = de.opcional("xNome");
        d.ind_ie_dest = de.um_de("indIEDest", {"1", "2", "9"}, "9");
        d.dest_cnpj = de.digitos("CNPJ", 14, 14, false);
        d.dest_cpf = de.digitos("CPF", 11, 11, false);
        d.dest_ie = de.opcional("IE");
        d.dest_end = ler_endereco(de, false);
        d.dest_tem_endereco = !d.dest_end.xLgr.empty();
        if (d.mod == "55" && d.dest_nome.empty()) de.recusar("xNome", "campo obrigatório ausente ou vazio.");
    }

    // Items are numbered from 001 without gaps: the loop ends at the first missing section, so
    // with Produto001, Produto002 and Produto004 the last one is not read.
    for (int n = 1; ini.tem_secao("Produto" + tres(n)); ++n) {
        // Reached when a section Produto991 exists, so 990 items pass and the 991st refuses the
        // note.
        if (n > 990) Leitor(ini, "Produto991").recusar("cProd", "a nota aceita no máximo 990 itens.");
        d.itens.push_back(ler_item(ini, n));
    }
    if (d.itens.empty()) Leitor(ini, "Produto001").recusar("cProd", "a nota precisa de ao menos um item.");

    Leitor tot(ini, "Total");
    // vProd and vNF must be given; the other totals default to zero. They are kept as given and
    // not computed from the items.
    d.vProd = tot.valor("vProd", true);
    d.vDesc = tot.valor("vDesc");
    d.vNF = tot.valor("vNF", true);
    d.vFrete = tot.valor("vFrete");
    d.vSeg = tot.valor("vSeg");
    d.vOutro = tot.valor("vOutro");
    d.vBC = tot.valor("vBC");
    d.vICMS = tot.valor("vICMS");
    d.vBCST = tot.valor("vBCST");
    d.vST = tot.valor("vST");

    for (int n = 1; ini.tem_secao("pag" + tres(n)); ++n) {
        Leitor p(ini, "pag" + tres(n));
        Pagamento pg;
        pg.tPag = p.exigido("tPag");
        if (!TPAG.count(pg.tPag)) p.recusar("tPag", "'" + pg.tPag + "' não é uma forma de pagamento conhecida.");
        pg.xPag = p.opcional("xPag");
        if (!pg.xPag.empty() && (caracteres(pg.xPag) < 2 || caracteres(pg.xPag) > 60))
            p.recusar("xPag", "deve ter de 2 a 60 caracteres.");
        pg.vPag = p.valor("vPag", true);
        pg.CNPJ = p.digitos("CNPJ", 14, 14, false);
        pg.tBand = p.digitos("tBand", 2, 2, false);
        pg.cAut = p.opcional("cAut");
        if (caracteres(pg.cAut) > 128) p.recusar("cAut", "deve ter no máximo 128 caracteres.");
        // Any one of the four card fields makes the payment a card payment, and tpIntegra then
        // becomes required: a payment with cAut alone is refused on the next line.
        pg.tem_card = !p.opcional("tpIntegra").empty() || !pg.CNPJ.empty() || !pg.tBand.empty() || !pg.cAut.empty();
        if (pg.tem_card) pg.tpIntegra = p.um_de("tpIntegra", {"1", "2"});
        if (!p.opcional("vTroco").empty()) {
            // Change may come from several payments and from Total, and it all adds up: 5.00 in
            // pag001 and 2.00 in Total give 7.00. The flag records that change was stated, even as
            // zero, and decides whether the XML has the tag.
            d.tem_troco = true;
            d.vTroco = d.vTroco + p.valor("vTroco");
        }
        d.pagamentos.push_back(pg);
    }
    if (d.pagamentos.empty()) Leitor(ini, "pag001").recusar("tPag", "informe ao menos uma forma de pagamento.");
    if (!tot.opcional("vTroco").empty()) {
        d.tem_troco = true;
        d.vTroco = d.vTroco + tot.valor("vTroco");
    }
    d.infCpl = Leitor(ini, "DadosAdicionais").opcional("infCpl");

    std::string base = zeros(d.cUF, 2);
    char aamm[64];
    {
        // Year and month come from the issuer's local time: the offset is added first and gmtime_r
        // then only splits the result. A note issued on 31/01 at 22:30 with offset -03:00 is
        // already in February in UTC, but its key must say January.
        std::time_t local = d.dhEmi.instante + d.dhEmi.deslocamento;
        std::tm tm{};
        gmtime_r(&local, &tm);
        std::snprintf(aamm, sizeof aamm, "%02d%02d", (tm.tm_year + 1900) % 100, tm.tm_mon + 1);
    }
    // The widths add up to 43 digits: state 2, year and month 4, CNPJ 14, model 2, series 3,
    // number 9, tpEmis 1 and cNF 8. The check digit makes 44. Series "1" enters as "001" and
    // number "42" as "000000042"; changing one of these fields later leaves the key wrong.
    base += aamm + d.emit_cnpj + d.mod + zeros(d.serie, 3) + zeros(d.nNF, 9) + d.tpEmis + d.cNF;
    d.chave = base + char('0' + digito_chave(base));

    // The CSC comes from the configuration and not from the document, and an NFC-e without it is
    // refused. For tpEmis 9 this QR Code is provisional: completar_qrcode_offline replaces it once
    // the signature exists.
    if (d.mod == "65") {
        Leitor nfe(config, "NFe");
        std::string id_csc = nfe.exigido("IdCSC");
        std::string csc = nfe.exigido("CSC");
        d.qr_code = texto_qrcode(d, id_csc, csc);
        d.url_chave = url_consulta(d.emit_end.UF, d.tpAmb);
    }
    return d;
}

std::string url_qrcode(std::string_view uf, std::string_view tpAmb) {
    // Anything but "1" is treated as homologation, so an empty or odd value does not lead to the
    // production address.
    bool h = tpAmb != "1";
    std::string u(uf);
    if (iguais_sem_caixa(u, "SP"))
        return h ? "https://www.homologacao.nfce.fazenda.sp.gov.br/NFCeConsultaPublica/Paginas/ConsultaQRCode.aspx"
                 : "https://www.nfce.fazenda.sp.gov.br/NFCeConsultaPublica/Paginas/ConsultaQRCode.aspx";
    // These three states have one address for both environments, so tpAmb makes no difference for
    // them.
    if (iguais_sem_caixa(u, "RJ")) return "https://www4.fazenda.rj.gov.br/consultaNFCe/QRCode";
    if (iguais_sem_caixa(u, "MG")) return "https://portalsped.fazenda.mg.gov.br/portalnfce/sistema/qrcode.xhtml";
    if (iguais_sem_caixa(u, "PR")) return "http://www.fazenda.pr.gov.br/nfce/qrcode";
    std::string m;
    // Lowercases ASCII letters by hand, independent of the locale, because the state goes into the
    // host name.
    for (char c : u) m += char(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    return std::string(h ? "http://homologacao.sefaz." : "http://www.sefaz.") + m + ".gov.br/nfce/qrcode";
}

std::string url_consulta(std::string_view uf, std::string_view tpAmb) {
    bool h = tpAmb != "1";
    // SP has its own pair of addresses; each other state follows the common pattern by
    // environment.
    if (iguais_sem_caixa(uf, "SP"))
        return h ? "https://www.homologacao.nfce.fazenda.sp.gov.br/consulta" : "https://www.nfce.fazenda.sp.gov.br/consulta";
    std::string m;
    for (char c : uf) m += char(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    return std::string(h ? "http://homologacao.sefaz." : "http://www.sefaz.") + m + ".gov.br/nfce/consulta";
}

namespace {
std::string sem_zeros_a_esquerda(std::string_view id_csc) {
    std::string id(id_csc);
    // "000001" becomes "1". The min() keeps the last digit when the text is all zeros, so "000"
    // gives "0", and it erases nothing from an empty text.
    id.erase(0, std::min(id.find_first_not_of('0'), id.size() ? id.size() - 1 : 0));
    return id;
}
}  // namespace

std::string texto_qrcode(const Documento& d, std::string_view id_csc, std::string_view csc) {
    // The parameters are joined with "|", and the hash covers them with the CSC appended directly,
    // without a separator. The CSC itself does not appear in the address, so the portal must know
    // it to check the hash. With tpAmb 2 and id "000001" the text after "p=" is the key, then
    // "|2|2|1|" and the hash.
    std::string base = d.chave + "|2|" + d.tpAmb + "|" + sem_zeros_a_esquerda(id_csc);
    return url_qrcode(d.emit_end.UF, d.tpAmb) + "?p=" + base + "|" + sha1_hex(base + std::string(csc));
}

std::string texto_qrcode_offline(const Documento& d, std::string_view digest, std::string_view id_csc,
                                 std::string_view csc) {
    // The day of the month is taken in the note's local time, as in the access key, so the two
    // can't disagree around midnight.
    std::time_t local = d.dhEmi.instante + d.dhEmi.deslocamento;
    std::tm tm{};
    gmtime_r(&local, &tm);
    char dia[8];
    std::snprintf(dia, sizeof dia, "%02d", tm.tm_mday);
    std::string hex;
    static const char* D = "0123456789abcdef";
    // Encodes the characters of the digest text itself and does not decode its Base64: "ab="
    // becomes "61623d". The unsigned char keeps the shift and the index from going negative.
    for (unsigned char c : digest) hex += {D[c >> 4], D[c & 15]};
    // Compared with the online text, this one also carries the day, the total with two places and
    // the digest, so the note can be checked before it has been transmitted. The hash again covers
    // all of it plus the CSC.
    std::string base = d.chave + "|2|" + d.tpAmb + "|" + dia + "|" + d.vNF.texto(2) + "|" + hex + "|" +
                       sem_zeros_a_esquerda(id_csc);
    return url_qrcode(d.emit_end.UF, d.tpAmb) + "?p=" + base + "|" + sha1_hex(base + std::string(csc));
}

std::string digest_value(std::string_view xml) {
    // Searching without the "<" also finds a prefixed tag such as ds:DigestValue. The 12 added
    // below is the length of the search text, which leaves i at the first character of the value.
    // Without a complete tag the result is empty.
    size_t i = xml.find("DigestValue>");
    if (i == std::string_view::npos) return {};
    i += 12;
    size_t fim = xml.find('<', i);
    if (fim == std::string_view::npos) return {};
    return std::string(aparar(xml.substr(i, fim - i)));
}

// Call it after d.xml_assinado is filled in, since both the digest and the place to write come
// from there. Any note that is not an offline NFC-e is left untouched.
void completar_qrcode_offline(Documento& d, std::string_view id_csc, std::string_view csc) {
    if (d.mod != "65" || d.tpEmis != "9") return;
    std::string novo = texto_qrcode_offline(d, digest_value(d.xml_assinado), id_csc, csc);
    const std::string abre = "<qrCode><![CDATA[";
    size_t i = d.xml_assinado.find(abre);
    size_t fim = i == std::string::npos ? i : d.xml_assinado.find("]]>", i);
    if (fim == std::string::npos) throw Falha("O XML assinado da NFC-e não tem o grupo do QR Code.");
    // The signature covers infNFe, and the QR Code sits outside it in infNFeSupl, so this
    // replacement does not invalidate the signature. d.qr_code is updated along with it to keep
    // the printed code equal to the one in the XML.
    d.xml_assinado.replace(i + abre.size(), fim - i - abre.size(), novo);
    d.qr_code = novo;
}

std::string elemento_nfe(std::string_view xml) {
    // Cuts the element out of a larger envelope as text, without parsing and writing it again, so
    // the signed bytes stay as they were. The space or ">" after the name keeps longer tag names
    // from matching. Returns empty when either end is missing.
    size_t i = xml.find("<NFe ");
    if (i == std::string_view::npos) i = xml.find("<NFe>");
    size_t fim = xml.rfind("</NFe>");
    if (i == std::string_view::npos || fim == std::string_view::npos || fim < i) return {};
    return std::string(xml.substr(i, fim + 6 - i));
}

// ---- XML -------------------------------------------------------------------------------------

namespace {

class Xml {
public:
    // Tags are written as they come and nothing checks nesting, so each abre needs its fecha from
    // the caller. Attributes are not escaped either; xml_nfe passes only the key and numbers in
    // them.
    void abre(std::string_view tag, std::string_view atributos = {}) {
        t_.append(1, '<').append(tag);
        if (!atributos.empty()) t_.append(1, ' ').append(atributos);
        t_.append(1, '>');
    }
    void fecha(std::string_view tag) { t_.append("</").append(tag).append(1, '>'); }
    void campo(std::string_view tag, std::string_view valor) {
        // Values are escaped here, so callers pass plain text. Escaping beforehand would write
        // "&amp;amp;" for one "&".
        t_.append(1, '<').append(tag).append(1, '>').append(escapar_xml(valor));
        fecha(tag);
    }
    void opcional(std::string_view tag, std::string_view valor) {
        if (!valor.empty()) campo(tag, valor);
    }
    // Appends without escaping, needed for the CDATA of the QR Code; any other text should go
    // through campo.
    void cru(std::string_view s) { t_ += s; }
    const std::string& texto() const { return t_; }

private:
    std::string t_;
};

void endereco(Xml& x, std::string_view tag, const Endereco& e) {
    x.abre(tag);
    x.campo("xLgr", e.xLgr);
    x.campo("nro", e.nro);
    x.opcional("xCpl", e.xCpl);
    x.campo("xBairro", e.xBairro);
    x.campo("cMun", e.cMun);
    x.campo("xMun", e.xMun);
    x.campo("UF", e.UF);
    x.opcional("CEP", e.CEP);
    x.campo("cPais", "1058");
    x.campo("xPais", "BRASIL");
    x.opcional("fone", e.fone);
    x.fecha(tag);
}

void imposto(Xml& x, const Item& it) {
    x.abre("imposto");
    x.abre("ICMS");
    std::string g = grupo_icms(it);
    x.abre(g);
    x.campo("orig", it.orig);
    if (!it.CSOSN.empty()) x.campo("CSOSN", it.CSOSN);
    else x.campo("CST", it.CST);
    // it.icms is already filtered, formatted and in layout order, so it is written as it stands
    // after the origin and the code.
    for (auto& [nome, valor] : it.icms) x.campo(nome, valor);
    x.fecha(g);
    x.fecha("ICMS");
    auto contribuicao = [&](const std::string& nome, const std::string& cst, const Campos& campos) {
        x.abre(nome);
        const std::string grupo = grupo_contribuicao(nome, cst);
        x.abre(grupo);
        x.campo("CST", cst);
        for (auto& [k, v] : campos) x.campo(k, v);
        x.fecha(grupo);
        x.fecha(nome);
    };
    contribuicao("PIS", it.cstPIS, it.pis);
    contribuicao("COFINS", it.cstCOFINS, it.cofins);
    x.fecha("imposto");
}

}  // namespace

// The order of the calls is the order of the tags, which the NF-e layout fixes, so a new field
// must go at its exact place. Needs d.chave with its 44 digits and, for model 65, d.qr_code and
// d.url_chave.
std::string xml_nfe(const Documento& d) {
    Xml x;
    x.abre("NFe", "xmlns=\"http://www.portalfiscal.inf.br/nfe\"");
    x.abre("infNFe", "versao=\"4.00\" Id=\"NFe" + d.chave + "\"");
    x.abre("ide");
    x.campo("cUF", d.cUF);
    x.campo("cNF", d.cNF);
    x.campo("natOp", d.natOp);
    x.campo("mod", d.mod);
    // Converting to a number and back removes leading zeros: series "001" is written as "1",
    // though the access key keeps it with three digits.
    x.campo("serie", std::to_string(std::stoi(d.serie)));
    x.campo("nNF", std::to_string(std::stoll(d.nNF)));
    x.campo("dhEmi", iso(d.dhEmi));
    x.campo("tpNF", d.tpNF);
    x.campo("idDest", d.idDest);
    x.campo("cMunFG", d.cMunFG);
    x.campo("tpImp", d.tpImp);
    x.campo("tpEmis", d.tpEmis);
    // The check digit is the 44th and last character of the key, at index 43.
    x.campo("cDV", d.chave.substr(43));
    x.campo("tpAmb", d.tpAmb);
    x.campo("finNFe", d.finNFe);
    x.campo("indFinal", d.indFinal);
    x.campo("indPres", d.indPres);
    x.campo("procEmi", "0");
    x.campo("verProc", "PelmarEmulador 1.0");
    if (d.tem_dhCont) x.campo("dhCont", iso(d.dhCont));
    x.opcional("xJust", d.xJust);
    x.fecha("ide");
    x.abre("emit");
    x.campo("CNPJ", d.emit_cnpj);
    x.campo("xNome", d.emit_nome);
    x.opcional("xFant", d.emit_fantasia);
    endereco(x, "enderEmit", d.emit_end);
    x.campo("IE", d.emit_ie.empty() ? "ISENTO" : d.emit_ie);
    x.campo("CRT", d.crt);
    x.fecha("emit");
    // An NFC-e gets this group when the consumer gave a CNPJ or CPF; a name alone is not written.
    // An NF-e (55) gets it whenever the section existed.
    if (d.tem_destinatario && (!d.dest_cnpj.empty() || !d.dest_cpf.empty() || d.mod == "55")) {
        x.abre("dest");
        x.opcional("CNPJ", d.dest_cnpj);
        x.opcional("CPF", d.dest_cpf);
        x.opcional("xNome", d.dest_nome);
        if (d.dest_tem_endereco) endereco(x, "enderDest", d.dest_end);
        x.campo("indIEDest", d.ind_ie_dest);
        x.opcional("IE", d.dest_ie);
        x.fecha("dest");
    }
    for (size_t i = 0; i < d.itens.size(); ++i) {
        const Item& it = d.itens[i];
        x.abre("det", "nItem=\"" + std::to_string(i + 1) + "\"");
        x.abre("prod");
        x.campo("cProd", it.cProd);
        x.campo("cEAN", it.cEAN);
        x.campo("xProd", it.xProd);
        x.campo("NCM", it.NCM);
        x.campo("CFOP", it.CFOP);
        x.campo("uCom", it.uCom);
        // Quantities and unit prices take four places, amounts of money two: 1.25 is written as
        // "1.2500" and a total of 4 as "4.00".
        x.campo("qCom", it.qCom.texto(4));
        x.campo("vUnCom", it.vUnCom.texto(4));
        x.campo("vProd", it.vProd.texto(2));
        x.campo("cEANTrib", it.cEANTrib);
        x.campo("uTrib", it.uTrib);
        x.campo("qTrib", it.qTrib.texto(4));
        x.campo("vUnTrib", it.vUnTrib.texto(4));
        if (it.vDesc.v != 0) x.campo("vDesc", it.vDesc.texto(2));
        x.campo("indTot", it.indTot);
        x.fecha("prod");
        imposto(x, it);
        x.fecha("det");
    }
    // PIS and COFINS totals are summed from the items because ler_documento_ini reads none from
    // the Total section. The other totals below are written as that section gave them.
    Valor vPIS, vCOFINS;
    for (auto& it : d.itens) {
        vPIS = vPIS + it.vPIS;
        vCOFINS = vCOFINS + it.vCOFINS;
    }
    x.abre("total");
    x.abre("ICMSTot");
    x.campo("vBC", d.vBC.texto(2));
    x.campo("vICMS", d.vICMS.texto(2));
    // The layout wants these tags even when the tax does not apply, so they are written as zero in
    // their fixed places among the others.
    for (const char* z : {"vICMSDeson", "vFCP"}) x.campo(z, "0.00");
    x.campo("vBCST", d.vBCST.texto(2));
    x.campo("vST", d.vST.texto(2));
    for (const char* z : {"vFCPST", "vFCPSTRet"}) x.campo(z, "0.00");
    x.campo("vProd", d.vProd.texto(2));
    x.campo("vFrete", d.vFrete.texto(2));
    x.campo("vSeg", d.vSeg.texto(2));
    x.campo("vDesc", d.vDesc.texto(2));
    for (const char* z : {"vII", "vIPI", "vIPIDevol"}) x.campo(z, "0.00");
    x.campo("vPIS", vPIS.texto(2));
    x.campo("vCOFINS", vCOFINS.texto(2));
    x.campo("vOutro", d.vOutro.texto(2));
    x.campo("vNF", d.vNF.texto(2));
    x.fecha("ICMSTot");
    x.fecha("total");
    x.abre("transp");
    x.campo("modFrete", "9");
    x.fecha("transp");
    x.abre("pag");
    for (auto& p : d.pagamentos) {
        x.abre("detPag");
        x.campo("tPag", p.tPag);
        x.opcional("xPag", p.xPag);
        x.campo("vPag", p.vPag.texto(2));
        if (p.tem_card) {
            x.abre("card");
            x.campo("tpIntegra", p.tpIntegra);
            x.opcional("CNPJ", p.CNPJ);
            x.opcional("tBand", p.tBand);
            x.opcional("cAut", p.cAut);
            x.fecha("card");
        }
        x.fecha("detPag");
    }
    if (d.tem_troco) x.campo("vTroco", d.vTroco.texto(2));
    x.fecha("pag");
    if (!d.infCpl.empty()) {
        x.abre("infAdic");
        x.campo("infCpl", d.infCpl);
        x.fecha("infAdic");
    }
    x.fecha("infNFe");
    if (d.mod == "65") {
        x.abre("infNFeSupl");
        // completar_qrcode_offline searches the signed XML for this exact opening, so a change
        // here, even a space, has to be made there too. CDATA lets the address go in without
        // escaping.
        x.cru("<qrCode><![CDATA[" + d.qr_code + "]]></qrCode>");
        x.campo("urlChave", d.url_chave);
        x.fecha("infNFeSupl");
    }
    x.fecha("NFe");
    return x.texto();
}

// ---- reading an authorized XML back -------------------------------------------------------------

namespace {

// Looks at direct children only and accepts a null parent, so calls can be nested: a missing level
// gives null all the way out. libxml2 keeps the namespace prefix out of the node's name, so the
// plain name is enough to compare.
xmlNode* filho(xmlNode* pai, std::string_view nome) {
    if (!pai) return nullptr;
    for (xmlNode* n = pai->children; n; n = n->next)
        if (n->type == XML_ELEMENT_NODE && nome == reinterpret_cast<const char*>(n->name)) return n;
    return nullptr;
}

std::string texto_de(xmlNode* n) {
    if (!n) return {};
    // libxml2 allocates the returned text, so it is copied and then released with xmlFree. The
    // content includes CDATA, which is how the QR Code is read back.
    xmlChar* c = xmlNodeGetContent(n);
    std::string r = c ? reinterpret_cast<const char*>(c) : "";
    xmlFree(c);
    return r;
}

std::string em(xmlNode* pai, std::string_view nome) { return texto_de(filho(pai, nome)); }

Valor valor_em(xmlNode* pai, std::string_view nome) {
    // A missing tag and a text that is not a number both give the default Valor instead of a
    // refusal.
    auto v = Valor::ler(em(pai, nome));
    return v ? *v : Valor{};
}

Endereco endereco_de(xmlNode* e) {
    Endereco r;
    r.xLgr = em(e, "xLgr");
    r.nro = em(e, "nro");
    r.xCpl = em(e, "xCpl");
    r.xBairro = em(e, "xBairro");
    r.cMun = em(e, "cMun");
    r.xMun = em(e, "xMun");
    r.UF = em(e, "UF");
    r.CEP = em(e, "CEP");
    r.fone = em(e, "fone");
    return r;
}

// The first element of that name anywhere under `raiz`, depth first.
xmlNode* procurar(xmlNode* raiz, std::string_view nome) {
    // Also walks the siblings of the starting node, which is what makes the recursive call on the
    // first child cover all the children.
    for (xmlNode* n = raiz; n; n = n->next) {
        if (n->type != XML_ELEMENT_NODE) continue;
        if (nome == reinterpret_cast<const char*>(n->name)) return n;
        if (xmlNode* achado = procurar(n->children, nome)) return achado;
    }
    return nullptr;
}

}  // namespace

Documento ler_documento_xml(std::string_view xml) {
    // The unique_ptr frees the tree on each way out, including the Falha thrown below, so no
    // xmlNode pointer may be kept after the return. XML_PARSE_NONET stops the parser from fetching
    // anything over the network.
    std::unique_ptr<xmlDoc, void (*)(xmlDoc*)> doc(
        xmlReadMemory(xml.data(), int(xml.size()), "nfe.xml", "UTF-8", XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING),
        xmlFreeDoc);
    if (!doc) throw Falha("O arquivo não é um XML legível de NF-e.");
    xmlNode* raiz = xmlDocGetRootElement(doc.get());
    // Searched at any depth, so a bare NFe and one wrapped together with its protocol are both
    // read.
    xmlNode* inf = procurar(raiz, "infNFe");
    if (!inf) throw Falha("O XML não contém uma NF-e (infNFe ausente).");
    // Not everything xml_nfe writes is read back: tpNF, tpImp, finNFe, indFinal, indPres, cMunFG
    // and indIEDest keep the defaults of Documento. Writing the result out again would therefore
    // not reproduce the original XML.
    Documento d;
    xmlChar* id = xmlGetProp(inf, BAD_CAST "Id");
    std::string ident = id ? reinterpret_cast<const char*>(id) : "";
    xmlFree(id);
    // The Id is "NFe" plus the 44 digits, 47 characters in all. Any other length is kept whole and
    // left for the key check at the end.
    d.chave = ident.size() == 47 ? ident.substr(3) : ident;
    xmlNode* ide = filho(inf, "ide");
    d.cUF = em(ide, "cUF");
    d.cNF = em(ide, "cNF");
    d.natOp = em(ide, "natOp");
    d.mod = em(ide, "mod");
    d.serie = em(ide, "serie");
    d.nNF = em(ide, "nNF");
    if (auto m = ler_momento(em(ide, "dhEmi"))) d.dhEmi = *m;
    d.tpAmb = em(ide, "tpAmb");
    d.tpEmis = em(ide, "tpEmis");
    d.idDest = em(ide, "idDest");
    if (auto c = ler_momento(em(ide, "dhCont"))) d.tem_dhCont = true, d.dhCont = *c;
    d.xJust = em(ide, "xJust");
    xmlNode* emit = filho(inf, "emit");
    d.emit_cnpj = em(emit, "CNPJ");
    d.emit_nome = em(emit, "xNome");
    d.emit_fantasia = em(emit, "xFant");
    d.emit_ie = em(emit, "IE");
    d.crt = em(emit, "CRT");
    d.emit_end = endereco_de(filho(emit, "enderEmit"));
    if (xmlNode* dest = filho(inf, "dest")) {
        d.tem_destinatario = true;
        d.dest_cnpj = em(dest, "CNPJ");
        d.dest_cpf = em(dest, "CPF");
        d.dest_nome = em(dest, "xNome");
        d.dest_ie = em(dest, "IE");
        if (xmlNode* e = filho(dest, "enderDest")) {
            d.dest_end = endereco_de(e);
            d.dest_tem_endereco = true;
        }
    }
    for (xmlNode* n = inf->children; n; n = n->next) {
        if (n->type != XML_ELEMENT_NODE || std::string_view(reinterpret_cast<const char*>(n->name)) != "det") continue;
        xmlNode* p = filho(n, "prod");
        Item it;
        it.cProd = em(p, "cProd");
        it.cEAN = em(p, "cEAN");
        it.xProd = em(p, "xProd");
        it.NCM = em(p, "NCM");
        it.CFOP = em(p, "CFOP");
        it.uCom = em(p, "uCom");
        it.qCom = valor_em(p, "qCom");
        it.vUnCom = valor_em(p, "vUnCom");
        it.vProd = valor_em(p, "vProd");
        it.cEANTrib = em(p, "cEANTrib");
        it.uTrib = em(p, "uTrib");
        it.qTrib = valor_em(p, "qTrib");
        it.vUnTrib = valor_em(p, "vUnTrib");
        it.vDesc = valor_em(p, "vDesc");
        // Assigned only when the tag has text, so that Item's default survives otherwise.
        if (std::string t = em(p, "indTot"); !t.empty()) it.indTot = t;
        // The ICMS group holds one element (ICMS00, ICMSSN102...) with the code of the line.
        if (xmlNode* icms = filho(filho(n, "imposto"), "ICMS"))
            for (xmlNode* g = icms->children; g; g = g->next)
                if (g->type == XML_ELEMENT_NODE) {
                    it.orig = em(g, "orig");
                    it.CST = em(g, "CST");
                    it.CSOSN = em(g, "CSOSN");
                    for (xmlNode* c = g->children; c; c = c->next) {
                        if (c->type != XML_ELEMENT_NODE) continue;
                        std::string nome = reinterpret_cast<const char*>(c->name);
                        // Keeps each remaining field of the group in the order found, including
                        // names that CAMPOS_ICMS does not know, so nothing in the XML is filtered
                        // as ler_item does with the INI.
                        if (nome != "orig" && nome != "CST" && nome != "CSOSN") it.icms.emplace_back(nome, texto_de(c));
                    }
                    it.vBC = valor_em(g, "vBC");
                    it.vICMS = valor_em(g, "vICMS");
                    it.vBCST = valor_em(g, "vBCST");
                    it.vICMSST = valor_em(g, "vICMSST");
                    break;
                }
        // PIS and COFINS: one group element each, its CST and fields.
        for (const char* tributo : {"PIS", "COFINS"}) {
            xmlNode* t = filho(filho(n, "imposto"), tributo);
            for (xmlNode* g = t ? t->children : nullptr; g; g = g->next) {
                if (g->type != XML_ELEMENT_NODE) continue;
                Campos campos;
                for (xmlNode* c = g->children; c; c = c->next)
                    if (c->type == XML_ELEMENT_NODE && std::string_view(reinterpret_cast<const char*>(c->name)) != "CST")
                        campos.emplace_back(reinterpret_cast<const char*>(c->name), texto_de(c));
                // One loop serves both taxes; this flag picks which members of the item get the
                // code, the amount and the fields.
                const bool pis = std::string_view(tributo) == "PIS";
                (pis ? it.cstPIS : it.cstCOFINS) = em(g, "CST");
                (pis ? it.vPIS : it.vCOFINS) = valor_em(g, pis ? "vPIS" : "vCOFINS");
                (pis ? it.pis : it.cofins) = std::move(campos);
                break;
            }
        }
        d.itens.push_back(it);
    }
    xmlNode* tot = filho(filho(inf, "total"), "ICMSTot");
    d.vProd = valor_em(tot, "vProd");
    d.vDesc = valor_em(tot, "vDesc");
    d.vNF = valor_em(tot, "vNF");
    d.vFrete = valor_em(tot, "vFrete");
    d.vSeg = valor_em(tot, "vSeg");
    d.vOutro = valor_em(tot, "vOutro");
    d.vBC = valor_em(tot, "vBC");
    d.vICMS = valor_em(tot, "vICMS");
    d.vBCST = valor_em(tot, "vBCST");
    d.vST = valor_em(tot, "vST");
    xmlNode* pag = filho(inf, "pag");
    for (xmlNode* n = pag ? pag->children : nullptr; n; n = n->next) {
        if (n->type != XML_ELEMENT_NODE || std::string_view(reinterpret_cast<const char*>(n->name)) != "detPag") continue;
        Pagamento pg;
        pg.tPag = em(n, "tPag");
        pg.xPag = em(n, "xPag");
        pg.vPag = valor_em(n, "vPag");
        if (xmlNode* card = filho(n, "card")) {
            pg.tem_card = true;
            pg.tpIntegra = em(card, "tpIntegra");
            pg.CNPJ = em(card, "CNPJ");
            pg.tBand = em(card, "tBand");
            pg.cAut = em(card, "cAut");
        }
        d.pagamentos.push_back(pg);
    }
    // Tests for the tag and not for its amount, so a stated change of "0.00" is still marked as
    // present.
    if (filho(pag, "vTroco")) {
        d.tem_troco = true;
        d.vTroco = valor_em(pag, "vTroco");
    }
    d.infCpl = em(filho(inf, "infAdic"), "infCpl");
    if (xmlNode* supl = procurar(raiz, "infNFeSupl")) {
        d.qr_code = em(supl, "qrCode");
        d.url_chave = em(supl, "urlChave");
    }
    // The protocol lies outside infNFe, so it is searched from the root. An XML without it is
    // accepted, and these four fields then keep their defaults.
    if (xmlNode* prot = procurar(raiz, "infProt")) {
        d.cStat = em(prot, "cStat");
        d.xMotivo = em(prot, "xMotivo");
        d.nProt = em(prot, "nProt");
        d.dhRecbto = em(prot, "dhRecbto");
    }
    // The one field value whose content is enforced here: the tags above may be missing, but a
    // document without a valid key is refused.
    if (!chave_valida(d.chave)) throw Falha("O XML não traz uma chave de acesso válida no atributo Id de infNFe.");
    return d;
}

}  // namespace acbr_emulador
