// The financial service's readings: reconciliation lines, account balances, the cash flow, the
// installment listing and the suggested late charges. Nothing here writes. Listings read plain
// rows and add up in Decimal, so a hundred thousand installments cost two queries, not one per row.
#include <chrono>
#include <map>
#include <unordered_map>

#include <fmt/format.h>

#include "pelmar_core/base/texto.h"
#include "pelmar_core/models/empresa.h"
#include "pelmar_core/services/caixa/financeiro_interno.h"
#include "pelmar_core/services/caixa/financeiro_service.h"

namespace pelmar::core::financeiro_service {

namespace {

using Erro = FinanceiroInvalidoError;
using detalhe::decimal_de;
using detalhe::inteiro_de;
using detalhe::instante_de;
using detalhe::texto_de;

// Columns reached through a LEFT JOIN come back as monostate when there is no matching row; the
// listings test for that before reading the cell, to show a dash or 0 instead.
bool nulo(const Valor& v) { return std::holds_alternative<std::monostate>(v); }

// Relies on the stored text opening with a ten-character date. fluxo_caixa uses the result as a
// map key, so the order of these strings is also the order of its days.
std::string dia_iso(Instante t) { return texto_armazenado(t).substr(0, 10); }

// What a settlement actually paid: the principal with its charges, less its discount.
Decimal pago(const Linha& l, size_t principal) {
    // The four columns have to stand side by side in the SELECT, in the order principal, juros,
    // multa, desconto, with `principal` the index of the first. Principal 100, interest 2, fine 1
    // and discount 5 give 98.
    return decimal_de(l[principal]) + decimal_de(l[principal + 1]) + decimal_de(l[principal + 2]) -
           decimal_de(l[principal + 3]);
}

// Entries and exits per account, of the settlements paid before `antes` (none: all of them).
struct Movimento {
    // Both sums are kept as positive amounts; the sign is applied in saldos, which subtracts
    // `saidas`.
    Decimal entradas, saidas;
};
std::unordered_map<int64_t, Movimento> movimento_das_contas(Sessao& sessao, std::optional<Instante> antes) {
    // The LEFT JOINs keep a settlement whose installment or title is gone: its type is then not
    // "Pagar", so it counts as an entry. A settlement without an account belongs to no balance and
    // is left out.
    std::string sql =
        "SELECT l.conta_caixa_id, t.tipo, l.valor_principal, l.juros, l.multa, l.desconto "
        "FROM liquidacoes_parcela l LEFT JOIN parcelas_financeiras p ON p.id = l.parcela_id "
        "LEFT JOIN titulos_financeiros t ON t.id = p.titulo_id WHERE l.conta_caixa_id IS NOT NULL";
    std::vector<Parametro> params;
    if (antes) {
        // Strictly before: a settlement at exactly `antes` is left to the period that starts
        // there, where fluxo_caixa picks it up with >=.
        sql += " AND l.data_pagamento < ?";
        params.emplace_back(*antes);
    }
    std::unordered_map<int64_t, Movimento> r;
    for (const auto& l : sessao.linhas(sql, std::move(params))) {
        // operator[] creates the account's sums on its first settlement, so an account without any
        // is missing from the result.
        auto& m = r[inteiro_de(l[0])];
        (texto_de(l[1]) == "Pagar" ? m.saidas : m.entradas) += pago(l, 2);
    }
    return r;
}

// `total` stays a Decimal beside rows already turned into doubles, so that fluxo_caixa can go on
// adding to it exactly.
struct Saldos {
    Json contas = Json::array();
    Decimal total;
};
Saldos saldos(Sessao& sessao, std::optional<Instante> antes) {
    auto movimento = movimento_das_contas(sessao, antes);
    Saldos r;
    // An inactive account is absent from the list and from the total alike, even though
    // movimento_das_contas has summed its settlements too.
    for (const auto& l : sessao.linhas("SELECT id, nome, tipo, saldo_inicial FROM contas_caixa WHERE ativo = 1 "
                                       "ORDER BY nome, id")) {
        const int64_t id = inteiro_de(l[0]);
        // An account without settlements gets an empty entry here, so its balance is just its
        // opening amount.
        const Movimento& m = movimento[id];
        const Decimal inicial = decimal_de(l[3]);
        // An opening 100 with 50 in and 30 out gives 120. The sum is made in Decimal; rounding to
        // cents happens only on the way into the JSON.
        const Decimal saldo = inicial + m.entradas - m.saidas;
        r.total += saldo;
        r.contas.push_back({{"id", id},
                            {"nome", texto_de(l[1])},
                            {"tipo", texto_de(l[2])},
                            {"saldo_inicial", centavos_double(inicial)},
                            {"entradas", centavos_double(m.entradas)},
                            {"saidas", centavos_double(m.saidas)},
                            {"saldo", centavos_double(saldo)}});
    }
    return r;
}

// The settled amount of every installment the filter keeps (joined as p), by installment id.
std::unordered_map<int64_t, Decimal> liquidado_por_parcela(Sessao& sessao, const std::string& de_onde,
                                                           const std::vector<Parametro>& params) {
    // `de_onde` is a FROM and WHERE that names the installments p, and `params` fills its
    // placeholders in order; the values travel there, never in the text. Only the principal is
    // summed, since interest, fine and discount do not change what is still owed. An installment
    // without settlements has no entry, and callers read it through operator[] to get zero.
    std::unordered_map<int64_t, Decimal> r;
    for (const auto& l : sessao.linhas("SELECT l.parcela_id, l.valor_principal FROM liquidacoes_parcela l "
                                       "WHERE l.parcela_id IN (SELECT p.id " + de_onde + ")",
                                       params))
        r[inteiro_de(l[0])] += decimal_de(l[1]);
    return r;
}

// Both instants are cut to the start of their day first, so calendar days are counted and not
// spans of 24 hours: 23:00 on the 10th to 01:00 on the 11th is 1. The result is negative when
// `ate` falls on an earlier day.
int64_t dias_entre(Instante de, Instante ate) {
    return std::chrono::duration_cast<std::chrono::days>(inicio_do_dia(ate) - inicio_do_dia(de)).count();
}

}  // namespace

Json lancamentos_conciliacao(Sessao& sessao, std::optional<int64_t> conta_id, std::string_view inicio,
                             std::string_view fim, bool somente_pendentes) {
    // Read before any query, so a malformed date is refused without touching the database.
    const Periodo periodo = ler_periodo(inicio, fim);
    // The cells are read by position below, and pago takes columns 7 to 10, so a new column
    // belongs at the end or the indexes must move with it. WHERE 1 = 1 lets every optional filter
    // start with AND.
    std::string sql =
        "SELECT l.id, l.data_pagamento, t.descricao, p.numero, t.tipo, c.nome, l.forma_pagamento, "
        "l.valor_principal, l.juros, l.multa, l.desconto, l.conciliado "
        "FROM liquidacoes_parcela l LEFT JOIN parcelas_financeiras p ON p.id = l.parcela_id "
        "LEFT JOIN titulos_financeiros t ON t.id = p.titulo_id LEFT JOIN contas_caixa c ON c.id = l.conta_caixa_id "
        "WHERE 1 = 1";
    std::vector<Parametro> params;
    // Each filter adds its placeholder and its parameter together; the two orders must stay the
    // same, because binding is by position.
    if (conta_id) {
        sql += " AND l.conta_caixa_id = ?";
        params.emplace_back(*conta_id);
    }
    if (periodo.inicio) {
        sql += " AND l.data_pagamento >= ?";
        params.emplace_back(*periodo.inicio);
    }
    if (periodo.fim_exclusivo) {
        sql += " AND l.data_pagamento < ?";
        params.emplace_back(*periodo.fim_exclusivo);
    }
    if (somente_pendentes) sql += " AND l.conciliado = 0";
    // The id settles the order among settlements with the same payment instant, which keeps the
    // listing stable between calls.
    sql += " ORDER BY l.data_pagamento DESC, l.id DESC";
    Json linhas = Json::array();
    int64_t conciliados = 0, pendentes = 0;
    Decimal valor_pendente;
    for (const auto& l : sessao.linhas(sql, std::move(params))) {
        const Decimal valor = pago(l, 7);
        const bool conciliado = inteiro_de(l[11]) != 0;
        if (conciliado) {
            ++conciliados;
        } else {
            ++pendentes;
            // Entries and exits both add as positive amounts: a pending receipt of 100 and a
            // pending payment of 40 make 140, not 60.
            valor_pendente += valor;
        }
        linhas.push_back({{"id", inteiro_de(l[0])},
                          {"data_pagamento", iso8601(instante_de(l[1]))},
                          {"descricao", nulo(l[2]) ? std::string("—") : texto_de(l[2])},
                          {"parcela", nulo(l[3]) ? 0 : inteiro_de(l[3])},
                          {"tipo", texto_de(l[4]) == "Pagar" ? "Saída" : "Entrada"},
                          {"conta", nulo(l[5]) ? std::string("—") : texto_de(l[5])},
                          {"forma_pagamento", texto_de(l[6])},
                          {"valor", centavos_double(valor)},
                          {"conciliado", conciliado}});
    }
    // Taken before `linhas` is moved into the answer; afterwards the array's size could no longer
    // be relied on.
    const auto total = static_cast<int64_t>(linhas.size());
    return {{"linhas", std::move(linhas)},
            {"total", total},
            {"conciliados", conciliados},
            {"pendentes", pendentes},
            {"valor_pendente", centavos_double(valor_pendente)}};
}

Json saldos_contas(Sessao& sessao) {
    // No cut-off date, so every settlement recorded on an account counts, one dated ahead of today
    // included.
    Saldos r = saldos(sessao, std::nullopt);
    return {{"contas", std::move(r.contas)}, {"saldo_total", centavos_double(r.total)}};
}

Json fluxo_caixa(Sessao& sessao, std::string_view inicio, std::string_view fim) {
    return fluxo_caixa(sessao, inicio, fim, agora_utc());
}

// Works in three steps: gather the forecast and the settlements into one entry per day, take the
// accounts' balance before the period, then walk the days in order carrying the running balance.
// `agora` only serves to fill in missing bounds.
Json fluxo_caixa(Sessao& sessao, std::string_view inicio, std::string_view fim, Instante agora) {
    Periodo periodo = ler_periodo(inicio, fim);
    const Instante hoje = inicio_do_dia(agora);
    // With `agora` on 17 March the period starts on 1 March at 00:00 UTC.
    if (!periodo.inicio) {
        const std::chrono::year_month_day d{std::chrono::floor<std::chrono::days>(hoje)};
        periodo.inicio = Instante(std::chrono::sys_days(d.year() / d.month() / 1));
    }
    // The bound is exclusive, so 91 days keep the whole of the 90th day after today inside.
    if (!periodo.fim_exclusivo) periodo.fim_exclusivo = hoje + std::chrono::days(91);
    // A typed end has already been moved one day on, so a period from the 10th to the 10th ends on
    // the 11th and passes, while one from the 10th to the 9th ends on the 10th and is refused.
    // Defaults are checked too: a start more than 90 days ahead needs an end of its own.
    if (*periodo.fim_exclusivo <= *periodo.inicio) throw Erro("A data final não pode ser anterior à inicial.");

    struct Dia {
        Decimal receber, pagar, recebido, pago;
    };
    // Ordered by key, which the running balance below depends on. A day with neither forecast nor
    // settlement gets no line.
    std::map<std::string, Dia> dias;

    // One text for both queries below, so the settled amounts are looked up for exactly the
    // installments being forecast.
    const std::string previstas =
        "FROM parcelas_financeiras p JOIN titulos_financeiros t ON t.id = p.titulo_id "
        "WHERE p.status IN ('Aberta', 'Parcial') AND t.status <> 'Cancelado' "
        "AND p.data_vencimento >= ? AND p.data_vencimento < ?";
    const std::vector<Parametro> limites = {*periodo.inicio, *periodo.fim_exclusivo};
    auto liquidado = liquidado_por_parcela(sessao, previstas, limites);
    for (const auto& l : sessao.linhas("SELECT p.id, p.data_vencimento, p.valor, t.tipo " + previstas, limites)) {
        // Only what is still owed is forecast. An installment of 100 with 40 settled puts 60 on
        // its due day; the 40 shows on its payment day if that lies in the period, or else is not
        // in the forecast at all.
        const Decimal saldo = (decimal_de(l[2]) - liquidado[inteiro_de(l[0])]).quantizar(2);
        Dia& d = dias[dia_iso(instante_de(l[1]))];
        (texto_de(l[3]) == "Pagar" ? d.pagar : d.receber) += saldo;
    }
    // Chosen by payment date with no regard to status, so an installment already Paga still shows
    // what was received or paid, whenever it was due.
    for (const auto& l : sessao.linhas(
             "SELECT l.data_pagamento, t.tipo, l.valor_principal, l.juros, l.multa, l.desconto "
             "FROM liquidacoes_parcela l JOIN parcelas_financeiras p ON p.id = l.parcela_id "
             "JOIN titulos_financeiros t ON t.id = p.titulo_id "
             "WHERE l.data_pagamento >= ? AND l.data_pagamento < ?",
             limites)) {
        Dia& d = dias[dia_iso(instante_de(l[0]))];
        (texto_de(l[1]) == "Pagar" ? d.pago : d.recebido) += pago(l, 2).quantizar(2);
    }

    // What the accounts held when the period began: a settlement inside it is in its own day.
    const Decimal inicial = saldos(sessao, periodo.inicio).total;
    Decimal corrente = inicial, a_receber, a_pagar, recebido, pago_total;
    Json linhas = Json::array();
    for (const auto& [dia, d] : dias) {
        const Decimal previsto = d.receber - d.pagar, realizado = d.recebido - d.pago;
        // Forecast and realized amounts both move the balance: from 1000, a day with 200 to
        // receive, 50 to pay and 30 received ends at 1180. The last day's value is also the
        // projected balance of the whole answer, or the opening one when there are no days.
        corrente += previsto + realizado;
        a_receber += d.receber;
        a_pagar += d.pagar;
        recebido += d.recebido;
        pago_total += d.pago;
        linhas.push_back({{"dia", dia},
                          {"receber_previsto", centavos_double(d.receber)},
                          {"pagar_previsto", centavos_double(d.pagar)},
                          {"recebido", centavos_double(d.recebido)},
                          {"pago", centavos_double(d.pago)},
                          {"resultado_previsto", centavos_double(previsto)},
                          {"resultado_realizado", centavos_double(realizado)},
                          {"saldo_projetado", centavos_double(corrente)}});
    }
    return {{"linhas", std::move(linhas)},          {"saldo_inicial", centavos_double(inicial)},
            {"a_receber", centavos_double(a_receber)}, {"a_pagar", centavos_double(a_pagar)},
            {"recebido", centavos_double(recebido)},   {"pago", centavos_double(pago_total)},
            {"saldo_projetado", centavos_double(corrente)}};
}

Json listar_parcelas(Sessao& sessao, std::string_view tipo, std::string_view situacao, std::string_view inicio,
                     std::string_view fim, std::optional<int64_t> pessoa_id) {
    return listar_parcelas(sessao, tipo, situacao, inicio, fim, pessoa_id, agora_utc());
}

Json listar_parcelas(Sessao& sessao, std::string_view tipo, std::string_view situacao, std::string_view inicio,
                     std::string_view fim, std::optional<int64_t> pessoa_id, Instante agora) {
    // An empty type means both kinds; any other text is refused here instead of quietly matching
    // nothing.
    if (!tipo.empty() && tipo != "Pagar" && tipo != "Receber") throw Erro(fmt::format("Tipo desconhecido: {}", tipo));
    if (situacao.empty()) situacao = "abertas";
    if (situacao != "abertas" && situacao != "vencidas" && situacao != "liquidadas" && situacao != "todas")
        throw Erro(fmt::format("Situação desconhecida: {}", situacao));
    const Periodo periodo = ler_periodo(inicio, fim);

    // Kept apart from the conditions because the listing query inserts the join with `pessoas`
    // between the two, while the query for settled amounts goes without it.
    const std::string juncao = "FROM parcelas_financeiras p JOIN titulos_financeiros t ON t.id = p.titulo_id";
    std::string de_onde = " WHERE t.status <> 'Cancelado'";
    std::vector<Parametro> params;
    if (!tipo.empty()) {
        de_onde += " AND t.tipo = ?";
        params.emplace_back(std::string(tipo));
    }
    if (pessoa_id) {
        de_onde += " AND t.pessoa_id = ?";
        params.emplace_back(*pessoa_id);
    }
    if (periodo.inicio) {
        de_onde += " AND p.data_vencimento >= ?";
        params.emplace_back(*periodo.inicio);
    }
    if (periodo.fim_exclusivo) {
        de_onde += " AND p.data_vencimento < ?";
        params.emplace_back(*periodo.fim_exclusivo);
    }
    // "todas" matches none of these branches and so keeps every status.
    if (situacao == "abertas") de_onde += " AND p.status IN ('Aberta', 'Parcial')";
    if (situacao == "liquidadas") de_onde += " AND p.status = 'Paga'";
    // Overdue means due before now; the due date is midnight, so one due today already is.
    if (situacao == "vencidas") {
        // This placeholder is the last in the text, so `agora` has to be the last parameter added.
        de_onde += " AND p.status IN ('Aberta', 'Parcial') AND p.data_vencimento < ?";
        params.emplace_back(agora);
    }

    // `params` is handed over without being moved, because the listing query below binds the same
    // values again.
    auto liquidado = liquidado_por_parcela(sessao, juncao + de_onde, params);
    Json linhas = Json::array();
    Decimal valor_total, saldo_total, valor_vencido;
    int64_t vencidas = 0;
    for (const auto& l : sessao.linhas(
             "SELECT p.id, p.titulo_id, t.tipo, t.descricao, t.documento, pe.nome_razao_social, p.numero, "
             "p.data_vencimento, p.valor, p.status, p.forma_pagamento " +
                 juncao + " LEFT JOIN pessoas pe ON pe.id = t.pessoa_id" + de_onde + " ORDER BY p.data_vencimento, p.id",
             params)) {
        const int64_t id = inteiro_de(l[0]);
        const Instante vencimento = instante_de(l[7]);
        const Decimal valor = decimal_de(l[8]);
        // Zero for an installment that has no settlement, since operator[] inserts an empty sum.
        const Decimal pagos = liquidado[id];
        const Decimal saldo = (valor - pagos).quantizar(2);
        const std::string status = texto_de(l[9]);
        // Worked out for each row whatever the filter, so "abertas" and "todas" also flag and
        // total their overdue installments. A Paga one is never overdue, however old its due date.
        // It must agree with the "vencidas" condition above.
        const bool vencida = (status == "Aberta" || status == "Parcial") && vencimento < agora;
        valor_total += valor;
        saldo_total += saldo;
        if (vencida) {
            ++vencidas;
            // Adds the open balance, not the face value: an overdue 100 with 40 settled counts 60.
            valor_vencido += saldo;
        }
        linhas.push_back({{"id", id},
                          {"titulo_id", inteiro_de(l[1])},
                          {"tipo", texto_de(l[2])},
                          {"descricao", texto_de(l[3])},
                          {"documento", nulo(l[4]) || texto_de(l[4]).empty() ? std::string("—") : texto_de(l[4])},
                          {"pessoa", nulo(l[5]) ? std::string("—") : texto_de(l[5])},
                          {"numero", inteiro_de(l[6])},
                          {"data_vencimento", iso8601(vencimento)},
                          {"valor", centavos_double(valor)},
                          {"liquidado", centavos_double(pagos)},
                          {"saldo", centavos_double(saldo)},
                          {"status", status},
                          {"vencida", vencida},
                          {"dias_atraso", vencida ? dias_entre(vencimento, agora) : 0},
                          {"forma_pagamento", texto_de(l[10])}});
    }
    const auto total = static_cast<int64_t>(linhas.size());
    return {{"linhas", std::move(linhas)},
            {"total", total},
            {"valor_total", centavos_double(valor_total)},
            {"saldo_total", centavos_double(saldo_total)},
            {"vencidas", vencidas},
            {"valor_vencido", centavos_double(valor_vencido)}};
}

// Only computes a suggestion from the stored balance and the company's rates; the settlement
// itself takes its charges from its own input.
Json sugerir_encargos(Sessao& sessao, int64_t parcela_id, const Json& data_pagamento) {
    auto parcela = sessao.obter<ParcelaFinanceira>(parcela_id);
    if (!parcela) throw Erro("Parcela não encontrada.");
    // A field left empty means paying now; other content has to be a valid date, or ler_data
    // refuses it by the field's name.
    const Instante pagamento =
        vazio_digitado(data_pagamento) ? agora_utc() : ler_data(data_pagamento, "Data do pagamento");
    const Decimal saldo = parcela->valor - valor_liquidado(sessao, parcela->id);
    const int64_t dias = dias_entre(parcela->data_vencimento, pagamento);
    // Paying on the due day or earlier is 0 or fewer days and carries no charge, even when
    // listar_parcelas already flags that installment as overdue.
    if (dias <= 0 || saldo <= Decimal(0))
        return {{"dias_atraso", 0}, {"juros", 0.0}, {"multa", 0.0}, {"saldo", centavos_double(saldo)}};
    // The rates come from the company with the lowest id. Without a company, or with a rate left
    // unset, that charge is zero.
    auto empresa = sessao.primeiro<Empresa>("ORDER BY id");
    const Decimal taxa = empresa && empresa->juros_mora_mensal ? *empresa->juros_mora_mensal : Decimal(0);
    const Decimal multa_pct = empresa && empresa->multa_atraso ? *empresa->multa_atraso : Decimal(0);
    // Simple interest on the balance, rounded once at the end so that daily fractions are not
    // lost. For 1000 at 1 % a month and 15 days late: 1000 × 1 / 100 / 30 × 15 = 5.00.
    const Decimal juros = (saldo * taxa / Decimal(100) / Decimal(30) * Decimal(dias)).quantizar(2);
    // Charged once and independent of the number of days: 2 % of 1000 is 20.00 after one day or
    // after sixty. With the 5.00 of interest above, the total is 1025.00.
    const Decimal multa = (saldo * multa_pct / Decimal(100)).quantizar(2);
    return {{"dias_atraso", dias},
            {"juros", centavos_double(juros)},
            {"multa", centavos_double(multa)},
            {"saldo", centavos_double(saldo)},
            {"total", centavos_double(saldo + juros + multa)}};
}

}  // namespace pelmar::core::financeiro_service
