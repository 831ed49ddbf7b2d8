// The monthly tax ledgers. Every sum is read as plain rows and added in Decimal: the file keeps
// amounts as text, and SQL would add them as binary floats.
#include "pelmar_core/services/sistema/livros_fiscais.h"

#include <algorithm>
#include <chrono>

#include <fmt/format.h>

#include "pelmar_core/services/comum/escrita.h"
#include "pelmar_core/services/sistema/sistema_service.h"

namespace pelmar::core::sistema_service {

namespace {

using Erro = SistemaInvalidoError;
using detalhe::decimal_de;

// One calendar month as a half-open range: a row belongs to it when its date is at or after inicio
// and before fim_exclusivo.
struct Competencia {
    int ano = 0, mes = 0;
    Instante inicio{}, fim_exclusivo{};
    std::string rotulo;
};

// Validates the month before any query runs. For 12 and 2025 the range goes from 1 December 2025
// to 1 January 2026, and the label is "12/2025".
Competencia competencia(int ano, int mes) {
    if (mes < 1 || mes > 12) throw Erro("Mês inválido (use 1 a 12).");
    if (ano < 2000 || ano > 2100) throw Erro("Ano inválido.");
    Competencia c;
    c.ano = ano;
    c.mes = mes;
    c.inicio = instante_utc(ano, unsigned(mes), 1);
    c.fim_exclusivo = mes == 12 ? instante_utc(ano + 1, 1, 1) : instante_utc(ano, unsigned(mes + 1), 1);
    c.rotulo = fmt::format("{:02}/{}", mes, ano);
    return c;
}

// The statuses an outgoing invoice is counted in: issued and standing.
constexpr const char* SAIDAS_CONTADAS =
    "FROM itens_nota_saida i JOIN notas_saida n ON n.id = i.nota_saida_id "
    "WHERE n.data_emissao >= ? AND n.data_emissao < ? "
    "AND n.status NOT IN ('Cancelada', 'Rejeitada', 'Denegada', 'Rascunho')";
// Both fragments expect the start and the exclusive end of the month, in that order, and name the
// item table "i", the prefix the callers put on their columns.
constexpr const char* ENTRADAS_CONTADAS =
    "FROM itens_nota_entrada i JOIN notas_entrada n ON n.id = i.nota_entrada_id "
    "WHERE n.data_emissao >= ? AND n.data_emissao < ? AND n.status = 'Escriturada'";

// The sums of the columns (already qualified, "i.valor_icms") over the items counted.
std::vector<Decimal> somar(Sessao& sessao, const Competencia& c, const char* de_onde,
                           std::initializer_list<const char*> colunas) {
    // "SELECT " is 7 characters long, so the size test below adds a comma before every column but
    // the first. The totals come back in the order of the columns asked for.
    std::string sql = "SELECT ";
    for (const char* col : colunas) sql += std::string(sql.size() > 7 ? ", " : "") + col;
    sql += std::string(" ") + de_onde;
    std::vector<Decimal> r(colunas.size());
    for (const auto& l : sessao.linhas(sql, {c.inicio, c.fim_exclusivo}))
        for (size_t k = 0; k < r.size(); ++k) r[k] += decimal_de(l[k]);
    return r;
}

// Reads the invoices without joining their items: a join would repeat valor_total once per item
// and inflate the revenue. The status filter must stay the same as in SAIDAS_CONTADAS, or revenue
// and debits would cover different invoices.
Decimal receita_bruta(Sessao& sessao, const Competencia& c) {
    Decimal r;
    for (const auto& l : sessao.linhas(
             "SELECT valor_total FROM notas_saida WHERE data_emissao >= ? AND data_emissao < ? "
             "AND status NOT IN ('Cancelada', 'Rejeitada', 'Denegada', 'Rascunho')",
             {c.inicio, c.fim_exclusivo}))
        r += decimal_de(l[0]);
    return r;
}

// The closing that counts for the month: two terminals that closed it offline both keep their
// row after synchronization, and the first closing is the one the next month was built on.
std::shared_ptr<ApuracaoIcms> fechamento(Sessao& sessao, int ano, int mes) {
    // Rows not yet closed are passed over, and a month without a closing gives null.
    return sessao.primeiro<ApuracaoIcms>("WHERE ano = ? AND mes = ? AND fechada = 1 ORDER BY data_fechamento, id",
                                         {ano, mes});
}

// Applied only as a figure enters the JSON answer; sums and comparisons before that stay in
// Decimal.
double d(const Decimal& v) { return centavos_double(v); }

}  // namespace

// The last instalment takes what rounding left over, so that the instalments add up exactly to the
// credit. 1000.00 in 48 gives 20.83 for the first 47 (979.01) and 20.99 for the last. An index
// outside 1..n, or an asset without instalments, gives zero.
Decimal valor_parcela(const BemImobilizado& bem, int64_t indice) {
    const int64_t n = bem.numero_parcelas;
    if (n <= 0 || indice < 1 || indice > n) return Decimal(0);
    const Decimal regular = (bem.valor_icms_credito / Decimal(n)).quantizar(2, Arredondamento::MeioParaPar);
    if (indice < n) return regular;
    return bem.valor_icms_credito - regular * Decimal(n - 1);
}

// Counts calendar months and ignores the day: the month of entry is 1. An asset entered in March
// 2024 is at 11 in January 2025. Months before the entry give zero or less, and nothing caps the
// result at the number of instalments; callers do that.
int64_t indice_no_mes(const BemImobilizado& bem, int ano, int mes) {
    const std::chrono::year_month_day entrada{std::chrono::floor<std::chrono::days>(bem.data_entrada)};
    return (int64_t(ano) * 12 + mes) - (int64_t(int(entrada.year())) * 12 + unsigned(entrada.month())) + 1;
}

// The month of the closing still earns its instalment and later ones earn nothing: an asset closed
// in May is credited in May but not in June. Comparing months, not just the flag, keeps the credit
// of the months before the closing.
Decimal credito_no_mes(const BemImobilizado& bem, int ano, int mes) {
    const int64_t indice = indice_no_mes(bem, ano, mes);
    if (indice < 1 || indice > bem.numero_parcelas) return Decimal(0);
    if (bem.encerrado && bem.data_encerramento) {
        const std::chrono::year_month_day saida{std::chrono::floor<std::chrono::days>(*bem.data_encerramento)};
        if (int64_t(ano) * 12 + mes > int64_t(int(saida.year())) * 12 + unsigned(saida.month())) return Decimal(0);
    }
    return valor_parcela(bem, indice);
}

namespace {

// Uses the same filter and the same credit per asset as ciap, so the assessment agrees with the
// total of that listing.
Decimal total_ciap(Sessao& sessao, const Competencia& c) {
    Decimal total;
    for (const auto& b : sessao.consultar<BemImobilizado>("WHERE ativo = 1")) total += credito_no_mes(*b, c.ano, c.mes);
    return total;
}

// The assessment's figures, each rounded to cents as answered and as a closing stores them.
struct Apuracao {
    // creditos is the sum of entradas, ciap and carregado. At most one of a_recolher and
    // transportar is above zero.
    Decimal debitos, entradas, ciap, carregado, creditos, a_recolher, transportar;
    std::shared_ptr<ApuracaoIcms> fechada;
};

// Parts are rounded before they are added, so the totals match the figures shown. With debits of
// 1000.00 and credits of 700.00 + 50.00 + 400.00, nothing is due and 150.00 is carried forward.
Apuracao calcular(Sessao& sessao, const Competencia& c) {
    Apuracao a;
    a.debitos = somar(sessao, c, SAIDAS_CONTADAS, {"i.valor_icms"})[0].quantizar(2);
    a.entradas = somar(sessao, c, ENTRADAS_CONTADAS, {"i.valor_icms"})[0].quantizar(2);
    a.ciap = total_ciap(sessao, c).quantizar(2);
    const int ano_anterior = c.mes == 1 ? c.ano - 1 : c.ano;
    const int mes_anterior = c.mes == 1 ? 12 : c.mes - 1;
    auto anterior = fechamento(sessao, ano_anterior, mes_anterior);
    // Only a closed previous month passes a balance on, and it is the stored one: later changes to
    // that month's invoices do not alter it. Without a closing the carry is zero, so months need
    // closing in order.
    a.carregado = anterior ? anterior->saldo_credor_transportar.quantizar(2) : Decimal(0);
    a.creditos = a.entradas + a.ciap + a.carregado;
    const Decimal diferenca = a.debitos - a.creditos;
    a.a_recolher = diferenca > Decimal(0) ? diferenca : Decimal(0);
    a.transportar = diferenca < Decimal(0) ? -diferenca : Decimal(0);
    a.fechada = fechamento(sessao, c.ano, c.mes);
    return a;
}

// The figures are computed from the current rows even for a closed month; the closing supplies
// only the flag and its date.
Json _apuracao(Sessao& sessao, const Competencia& c) {
    const Apuracao a = calcular(sessao, c);
    return {{"competencia", c.rotulo},
            {"ano", c.ano},
            {"mes", c.mes},
            {"total_debitos", d(a.debitos)},
            {"creditos_entradas", d(a.entradas)},
            {"credito_ciap", d(a.ciap)},
            {"saldo_credor_anterior", d(a.carregado)},
            {"total_creditos", d(a.creditos)},
            {"icms_a_recolher", d(a.a_recolher)},
            {"saldo_credor_transportar", d(a.transportar)},
            {"fechada", a.fechada != nullptr},
            {"data_fechamento",
             a.fechada && a.fechada->data_fechamento ? Json(iso8601(*a.fechada->data_fechamento)) : Json()}};
}

}  // namespace

Json ciap(Sessao& sessao, int ano, int mes) {
    const Competencia c = competencia(ano, mes);
    Json linhas = Json::array();
    Decimal total;
    for (const auto& b : sessao.consultar<BemImobilizado>("WHERE ativo = 1 ORDER BY data_entrada, id")) {
        const Decimal credito = credito_no_mes(*b, ano, mes);
        const int64_t indice = indice_no_mes(*b, ano, mes);
        // Shown as 0 before the entry and as the last instalment once the window is over. The
        // inner max keeps the upper bound from falling below 0, which std::clamp does not allow.
        const int64_t atual = std::clamp<int64_t>(indice, 0, std::max<int64_t>(b->numero_parcelas, 0));
        total += credito;
        linhas.push_back({{"descricao", b->descricao},
                          {"data_entrada", iso8601(b->data_entrada)},
                          {"valor_icms_credito", d(b->valor_icms_credito)},
                          {"numero_parcelas", b->numero_parcelas},
                          {"parcela_atual", atual},
                          {"credito_mes", d(credito)},
                          {"situacao", b->encerrado ? "Encerrado" : credito > Decimal(0) ? "Apropriando" : "Fora da janela"}});
    }
    // Counted before linhas is moved into the answer, after which its size could not be relied on.
    const auto bens = static_cast<int64_t>(linhas.size());
    return {{"competencia", c.rotulo}, {"linhas", std::move(linhas)}, {"total_credito_mes", d(total)}, {"bens", bens}};
}

Json apuracao_icms(Sessao& sessao, int ano, int mes) { return _apuracao(sessao, competencia(ano, mes)); }

// The check for an existing closing and the figures stored come from the same calculation, made
// inside the write. Throwing there leaves the function before any row is touched.
Json fechar_apuracao_icms(Sessao& sessao, int ano, int mes) {
    const Competencia c = competencia(ano, mes);
    escrever_do_arquivo(sessao, [&] {
        const Apuracao a = calcular(sessao, c);
        if (a.fechada) throw Erro("A apuração de " + c.rotulo + " já está fechada.");
        // A row of the month that is still open is reused and overwritten, so closing adds a row
        // only when there is none.
        auto linha = sessao.primeiro<ApuracaoIcms>("WHERE ano = ? AND mes = ? ORDER BY id", {ano, mes});
        if (!linha) {
            linha = std::make_shared<ApuracaoIcms>();
            linha->ano = ano;
            linha->mes = mes;
            sessao.adicionar(linha);
        }
        // Stored as answered: the figures the operator saw are the ones the next month carries.
        linha->total_debitos = a.debitos;
        linha->total_creditos = a.creditos;
        linha->saldo_credor_anterior = a.carregado;
        linha->icms_a_recolher = a.a_recolher;
        linha->saldo_credor_transportar = a.transportar;
        linha->data_fechamento = agora_utc();
        linha->fechada = true;
    });
    // Reads the month again, so that the answer carries the new closing's flag and date.
    return _apuracao(sessao, c);
}

// In both vectors index 0 is PIS and index 1 is COFINS, following the column lists passed to
// somar.
Json efd_contribuicoes(Sessao& sessao, int ano, int mes) {
    const Competencia c = competencia(ano, mes);
    const auto saidas = somar(sessao, c, SAIDAS_CONTADAS, {"i.valor_pis", "i.valor_cofins"});
    const auto entradas = somar(sessao, c, ENTRADAS_CONTADAS, {"i.valor_pis", "i.valor_cofins"});
    auto a_recolher = [](const Decimal& debito, const Decimal& credito) {
        // Each side is rounded first, then subtracted. A credit above the debit gives zero, not a
        // negative amount, so an excess in PIS does not reduce the COFINS due in the total.
        const Decimal r = debito.quantizar(2) - credito.quantizar(2);
        return r > Decimal(0) ? r : Decimal(0);
    };
    const Decimal pis = a_recolher(saidas[0], entradas[0]);
    const Decimal cofins = a_recolher(saidas[1], entradas[1]);
    return {{"competencia", c.rotulo},
            {"receita_bruta", d(receita_bruta(sessao, c))},
            {"pis_debito", d(saidas[0])},
            {"pis_credito", d(entradas[0])},
            {"pis_a_recolher", d(pis)},
            {"cofins_debito", d(saidas[1])},
            {"cofins_credito", d(entradas[1])},
            {"cofins_a_recolher", d(cofins)},
            {"total_a_recolher", d(pis + cofins)}};
}

}  // namespace pelmar::core::sistema_service
