/*
 * Seeds the built-in CFOP list into a company database and answers searches and lookups from the
 * stored rows. The constant table feeds only the seeding, which derives tipo and escopo from the
 * code's first digit and stores them with the row; searches and lookups then read those stored
 * values. Searching loads the active rows and filters them here with a small LIKE matcher over
 * folded text, so accents and case do not matter. Looking up one code goes straight to SQL by
 * equality.
 */
#include "pelmar_core/services/fiscal/cfop_service.h"

#include <set>

#include "pelmar_core/base/texto.h"
#include "pelmar_core/models/fiscal.h"

namespace pelmar::core::cfop_service {

// The two flags are gera_estoque, then gera_financeiro: 1910 (true, false) moves stock without a
// financial entry, 1556 (false, true) the reverse. The size must match the rows: one row too many
// does not compile, while one too few leaves a blank entry that seeding would store with an empty
// code.
const std::array<EntradaCfop, 42> CFOPS{{
    {"1101", "Compra para industrialização", true, true},
    {"1102", "Compra para comercialização", true, true},
    {"1111", "Compra para industrialização de mercadoria recebida anteriormente em consignação", true, true},
    {"1201", "Devolução de venda de produção do estabelecimento", true, true},
    {"1202", "Devolução de venda de mercadoria adquirida ou recebida de terceiros", true, true},
    {"1352", "Aquisição de serviço de transporte por estabelecimento industrial", false, true},
    {"1353", "Aquisição de serviço de transporte por estabelecimento comercial", false, true},
    {"1403", "Compra para comercialização em operação com mercadoria sujeita a substituição tributária", true, true},
    {"1556", "Compra de material para uso ou consumo", false, true},
    {"1910", "Entrada de bonificação, doação ou brinde", true, false},
    {"1949", "Outra entrada de mercadoria ou prestação de serviço não especificada", true, true},
    {"2101", "Compra para industrialização", true, true},
    {"2102", "Compra para comercialização", true, true},
    {"2202", "Devolução de venda de mercadoria adquirida ou recebida de terceiros", true, true},
    {"2403", "Compra para comercialização em operação com mercadoria sujeita a substituição tributária", true, true},
    {"2556", "Compra de material para uso ou consumo", false, true},
    {"2949", "Outra entrada de mercadoria ou prestação de serviço não especificada", true, true},
    {"3101", "Compra para industrialização", true, true},
    {"3102", "Compra para comercialização", true, true},
    {"5101", "Venda de produção do estabelecimento", true, true},
    {"5102", "Venda de mercadoria adquirida ou recebida de terceiros", true, true},
    {"5103", "Venda de produção do estabelecimento efetuada fora do estabelecimento", true, true},
    {"5104", "Venda de mercadoria adquirida de terceiros efetuada fora do estabelecimento", true, true},
    {"5109", "Venda de produção do estabelecimento destinada à Zona Franca de Manaus", true, true},
    {"5201", "Devolução de compra para industrialização", true, true},
    {"5202", "Devolução de compra para comercialização", true, true},
    {"5405", "Venda de mercadoria sujeita a substituição tributária, na condição de contribuinte substituído", true, true},
    {"5551", "Venda de bem do ativo imobilizado", false, true},
    {"5556", "Devolução de compra de material de uso ou consumo", false, true},
    {"5910", "Remessa em bonificação, doação ou brinde", true, false},
    {"5911", "Remessa de amostra grátis", true, false},
    {"5929", "Lançamento efetuado em decorrência de emissão de documento fiscal por ECF", true, true},
    {"5949", "Outra saída de mercadoria ou prestação de serviço não especificada", true, true},
    {"6101", "Venda de produção do estabelecimento", true, true},
    {"6102", "Venda de mercadoria adquirida ou recebida de terceiros", true, true},
    {"6108", "Venda de mercadoria adquirida de terceiros destinada a não contribuinte", true, true},
    {"6202", "Devolução de compra para comercialização", true, true},
    {"6404", "Venda de mercadoria sujeita a substituição tributária, com ICMS retido anteriormente", true, true},
    {"6551", "Venda de bem do ativo imobilizado", false, true},
    {"6949", "Outra saída de mercadoria ou prestação de serviço não especificada", true, true},
    {"7101", "Venda de produção do estabelecimento", true, true},
    {"7102", "Venda de mercadoria adquirida ou recebida de terceiros", true, true},
}};

namespace {

// UTF-8 continuation bytes have the form 10xxxxxx. In "ç" (C3 A7) the mask gives C0 for the first
// byte and 80 for the second, so only the second counts as a continuation.
bool _continuacao(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

// SQL LIKE over UTF-8 text: "%" any run, "_" exactly one character (a whole code point).
bool _casa(std::string_view texto, std::string_view padrao) {
    // t and p walk the text and the pattern by bytes. estrela is the pattern position just after
    // the last "%" seen, and volta is the text position where the run taken by that "%" currently
    // ends. Matching "aab" against "%ab%": the first "a" fits, "b" fails on the second "a", so p
    // returns to 1 and t to 1, and "ab" then fits.
    size_t t = 0, p = 0;
    size_t estrela = std::string_view::npos, volta = 0;
    while (t < texto.size()) {
        if (p < padrao.size() && padrao[p] == '%') {
            // The "%" first takes an empty run. Only the latest one needs remembering, since
            // lengthening an earlier run could not match anything this one cannot.
            estrela = ++p;
            volta = t;
        } else if (p < padrao.size() && padrao[p] == '_') {
            ++p;
            ++t;
            while (t < texto.size() && _continuacao(texto[t])) ++t;
        } else if (p < padrao.size() && padrao[p] == texto[t]) {
            ++p;
            ++t;
        } else if (estrela != std::string_view::npos) {
            // Retry the part after the last "%" one character further on.
            p = estrela;
            ++volta;
            while (volta < texto.size() && _continuacao(texto[volta])) ++volta;
            t = volta;
        } else {
            // With no "%" to fall back on, a mismatch is final.
            return false;
        }
    }
    while (p < padrao.size() && padrao[p] == '%') ++p;
    // Once the text is used up, only "%" may remain in the pattern: "abc" fits "abc%" but not
    // "abc_".
    return p == padrao.size();
}

// Folds only the text, so the caller must pass a pattern that is already folded; a search folds
// its pattern once for all rows.
bool _contem(std::string_view texto, const std::string& padrao_dobrado) {
    return _casa(texto::dobrar(texto), padrao_dobrado);
}

}  // namespace

std::pair<std::string, std::string> classificar_cfop(std::string_view codigo) {
    char primeiro = codigo.empty() ? '0' : codigo.front();
    std::string tipo = (primeiro == '1' || primeiro == '2' || primeiro == '3') ? "Entrada" : "Saida";
    std::string escopo = "Estadual";
    // For example, "2102" gives Entrada and Interestadual, "7101" gives Saida and Exterior, and
    // "5405" keeps the Estadual default.
    if (primeiro == '2' || primeiro == '6') escopo = "Interestadual";
    if (primeiro == '3' || primeiro == '7') escopo = "Exterior";
    return {tipo, escopo};
}

int semear_cfops(Sessao& sessao) {
    // The lock comes before the stored codes are read, so no other program can add one between
    // this check and the inserts.
    sessao.iniciar_escrita();
    std::set<std::string> existentes;
    for (auto& l : sessao.linhas("SELECT codigo FROM cfops")) existentes.insert(detalhe::texto_de(l[0]));
    int adicionados = 0;
    for (auto& e : CFOPS) {
        // The set is not updated as rows are added, so this relies on the built-in codes being
        // distinct.
        if (existentes.count(std::string(e.codigo))) continue;
        auto c = std::make_shared<Cfop>();
        c->codigo = e.codigo;
        c->descricao = e.descricao;
        std::tie(c->tipo, c->escopo) = classificar_cfop(e.codigo);
        c->gera_estoque = e.gera_estoque;
        c->gera_financeiro = e.gera_financeiro;
        c->ativo = true;
        sessao.adicionar(c);
        ++adicionados;
    }
    // With nothing added, the rollback ends the transaction and so releases the write lock.
    if (adicionados > 0)
        sessao.commit();
    else
        sessao.rollback();
    return adicionados;
}

std::vector<Json> buscar_cfops(Sessao& sessao, std::string_view filtro, std::string_view tipo) {
    std::string f(texto::aparar(filtro));
    std::string padrao(1, '%');
    // Wrapping in "%" turns the match into "contains": "venda" becomes "%venda%". Wildcards typed
    // by the user are not escaped, so "compra%consumo" finds "Compra de material para uso ou
    // consumo".
    padrao.append(texto::dobrar(f)).push_back('%');
    std::vector<Json> r;
    for (auto& c : sessao.consultar<Cfop>("WHERE ativo = 1 ORDER BY codigo")) {
        // The type is compared exactly, without folding: "entrada" finds no row stored as
        // "Entrada".
        if (!tipo.empty() && c->tipo != tipo) continue;
        // Filtering happens here because SQLite's own LIKE ignores case only for ASCII letters and
        // does not ignore accents. A blank filter skips the match and keeps the row.
        if (!f.empty() && !_contem(c->codigo, padrao) && !_contem(c->descricao, padrao)) continue;
        r.push_back(Json{{"codigo", c->codigo},
                         {"descricao", c->descricao},
                         {"tipo", c->tipo},
                         {"escopo", c->escopo},
                         {"gera_estoque", c->gera_estoque},
                         {"gera_financeiro", c->gera_financeiro}});
    }
    return r;
}

std::optional<Json> validar_cfop(Sessao& sessao, std::string_view codigo) {
    // There is no condition on ativo, so a deactivated code that buscar_cfops hides is still found
    // here.
    auto c = sessao.primeiro<Cfop>("WHERE codigo = ?", {std::string(texto::aparar(codigo))});
    if (!c) return std::nullopt;
    return Json{{"codigo", c->codigo}, {"descricao", c->descricao}, {"tipo", c->tipo}, {"escopo", c->escopo}};
}

}  // namespace pelmar::core::cfop_service
