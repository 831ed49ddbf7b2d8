// The financial readings: the installment listing and its overdue detection at the UTC day
// boundary, reconciliation lines and counts, account balances and the cash flow by day.
#include <gtest/gtest.h>

#include "services/caixa/financeiro/apoio_financeiro.h"

using namespace pelmar;
using namespace pelmar::core;
namespace fin = pelmar::core::financeiro_service;

namespace {

// Adds nothing to the shared fixture; the derived type gives these tests a suite name of their
// own.
class Leituras : public teste::Livros {};

// Keeps the rows in the order the listing returned them, so each comparison below checks the sort
// order as well as which installments came back.
std::vector<int64_t> ids(const Json& r) {
    std::vector<int64_t> v;
    for (auto& l : r["linhas"]) v.push_back(l["id"].get<int64_t>());
    return v;
}

// An installment becomes overdue when its due day begins, not when that day ends. The clock is
// passed in as `agora`, so the boundary can be tested to the second whatever day the test runs.
TEST_F(Leituras, vencida_conta_do_primeiro_instante_do_dia_de_vencimento_em_utc) {
    auto t = titulo("Receber", {"10.00", "20.00", "30.00"},
                    {instante_utc(2026, 3, 9), instante_utc(2026, 3, 10), instante_utc(2026, 3, 11)});
    auto s = sessao();
    struct Caso {
        Instante agora;
        std::vector<int64_t> vencidas;
        int64_t atraso_da_primeira;
    };
    // The delay is in whole days from midnight of the due date, and the first installment is due
    // on the 9th. At 23:59:59 that day it is still 0, one second past the next midnight it is 1,
    // and at 08:00 on the 12th it is 3.
    const Caso casos[] = {
        {instante_utc(2026, 3, 10, 0, 0, 1), {t.parcelas[0], t.parcelas[1]}, 1},  // due today: overdue, 0 days
        {instante_utc(2026, 3, 9, 23, 59, 59), {t.parcelas[0]}, 0},
        {instante_utc(2026, 3, 12, 8), {t.parcelas[0], t.parcelas[1], t.parcelas[2]}, 3},
    };
    for (const auto& c : casos) {
        Json r = fin::listar_parcelas(s, "", "vencidas", "", "", std::nullopt, c.agora);
        EXPECT_EQ(ids(r), c.vencidas) << texto_armazenado(c.agora);
        // Row 0 is the installment due on the 9th in every case, because the earliest due date
        // comes first and no case has an empty list.
        EXPECT_EQ(r["linhas"][0]["dias_atraso"], c.atraso_da_primeira);
        EXPECT_EQ(r["vencidas"], int64_t(c.vencidas.size()));
    }
    // The "abertas" filter also returns installments not yet due, so overdue and future rows
    // appear side by side here.
    Json hoje = fin::listar_parcelas(s, "Receber", "abertas", "", "", std::nullopt, instante_utc(2026, 3, 10, 12));
    ASSERT_EQ(hoje["linhas"].size(), 3u);
    // Due today means overdue with a delay of 0, so the flag cannot be worked out from
    // `dias_atraso` being above zero.
    EXPECT_EQ(hoje["linhas"][1]["vencida"], true);
    EXPECT_EQ(hoje["linhas"][1]["dias_atraso"], 0);
    EXPECT_EQ(hoje["linhas"][2]["vencida"], false);
    // Only the installments due on the 9th and 10th count as overdue, 10 + 20 = 30, while the open
    // balance takes all three, 60.
    EXPECT_DOUBLE_EQ(hoje["valor_vencido"].get<double>(), 30.0);
    EXPECT_DOUBLE_EQ(hoje["saldo_total"].get<double>(), 60.0);
}

TEST_F(Leituras, listagem_filtra_por_tipo_situacao_periodo_e_pessoa) {
    const int64_t ana = cliente("Ana");
    auto receber = titulo("Receber", {"100.00", "50.00"}, {instante_utc(2026, 3, 1), instante_utc(2026, 3, 31)},
                          "Venda 1", ana);
    auto pagar = titulo("Pagar", {"80.00"}, {instante_utc(2026, 3, 15)});
    // Due inside the period filtered below, yet expected in none of the cases: a cancelled title
    // is left out even under "todas".
    auto cancelado = titulo("Receber", {"5.00"}, {instante_utc(2026, 3, 15)});
    {
        // This session closes with the block, so the readings below go through a new one and rest
        // on what was stored.
        auto s = sessao();
        s.obter<TituloFinanceiro>(cancelado.id)->status = "Cancelado";
        s.commit();
        // Paying 40 of 100 leaves the installment "Parcial" and still among the open ones; the
        // payable is paid in full and moves to "liquidadas".
        fin::liquidar(s, receber.parcelas[0], {{"valor_principal", "40"}});
        fin::liquidar(s, pagar.parcelas[0], {{"valor_principal", "80"}});
    }
    auto s = sessao();
    const Instante agora = instante_utc(2026, 3, 20);
    struct Caso {
        const char* tipo;
        const char* situacao;
        const char* inicio;
        const char* fim;
        std::optional<int64_t> pessoa;
        std::vector<int64_t> esperado;
    };
    // An empty text or `nullopt` switches that filter off. Rows from different titles are merged
    // by due date: 1, 15 and 31 March. Both ends of the period are inclusive, so 15 to 31 March
    // keeps the installments due on those two days.
    const Caso casos[] = {
        {"", "abertas", "", "", std::nullopt, {receber.parcelas[0], receber.parcelas[1]}},
        {"", "todas", "", "", std::nullopt, {receber.parcelas[0], pagar.parcelas[0], receber.parcelas[1]}},
        {"", "liquidadas", "", "", std::nullopt, {pagar.parcelas[0]}},
        {"Pagar", "todas", "", "", std::nullopt, {pagar.parcelas[0]}},
        {"", "todas", "2026-03-15", "2026-03-31", std::nullopt, {pagar.parcelas[0], receber.parcelas[1]}},
        {"", "todas", "2026-03-01", "2026-03-01", std::nullopt, {receber.parcelas[0]}},  // the end takes its day
        {"", "todas", "", "", ana, {receber.parcelas[0], receber.parcelas[1]}},
    };
    for (const auto& c : casos)
        EXPECT_EQ(ids(fin::listar_parcelas(s, c.tipo, c.situacao, c.inicio, c.fim, c.pessoa, agora)), c.esperado)
            << c.tipo << " " << c.situacao << " " << c.inicio;

    // On 20 March the installment due on the 1st is 19 days late and the one due on the 31st is
    // not yet overdue.
    Json r = fin::listar_parcelas(s, "Receber", "abertas", "", "", std::nullopt, agora);
    const Json& l = r["linhas"][0];
    EXPECT_EQ(l["titulo_id"], receber.id);
    EXPECT_EQ(l["descricao"], "Venda 1");
    EXPECT_EQ(l["documento"], "—");
    EXPECT_EQ(l["pessoa"], "Ana");
    EXPECT_EQ(l["status"], "Parcial");
    EXPECT_DOUBLE_EQ(l["liquidado"].get<double>(), 40.0);
    EXPECT_DOUBLE_EQ(l["saldo"].get<double>(), 60.0);
    EXPECT_EQ(l["dias_atraso"], 19);
    EXPECT_EQ(l["data_vencimento"], "2026-03-01T00:00:00+00:00");
    // `valor_total` adds the face values, 100 + 50, whereas `saldo_total` adds what is still owed,
    // 60 + 50. The overdue amount is also a balance: 60, not the original 100.
    EXPECT_DOUBLE_EQ(r["valor_total"].get<double>(), 150.0);
    EXPECT_DOUBLE_EQ(r["saldo_total"].get<double>(), 110.0);
    EXPECT_DOUBLE_EQ(r["valor_vencido"].get<double>(), 60.0);

    struct Recusa {
        const char* tipo;
        const char* situacao;
        const char* inicio;
        const char* mensagem;
    };
    // An unknown word raises an error instead of returning an empty list. Dates must exist as well
    // as have the right shape: month 13 is refused just like the day-first form.
    const Recusa recusas[] = {
        {"Outro", "abertas", "", "Tipo desconhecido: Outro"},
        {"", "pagas", "", "Situação desconhecida: pagas"},
        {"", "todas", "2026-13-01", "Data inválida (use AAAA-MM-DD)."},
        {"", "todas", "01/03/2026", "Data inválida (use AAAA-MM-DD)."},
    };
    for (const auto& c : recusas)
        EXPECT_EQ(teste::mensagem_de<fin::FinanceiroInvalidoError>(
                      [&] { fin::listar_parcelas(s, c.tipo, c.situacao, c.inicio, ""); }),
                  c.mensagem);
}

TEST_F(Leituras, conciliacao_lista_as_baixas_e_conta_as_pendentes) {
    const int64_t banco = conta("Banco");
    auto receber = titulo("Receber", {"100.00"}, {}, "Venda 9");
    auto pagar = titulo("Pagar", {"50.00"}, {}, "Aluguel");
    auto s = sessao();
    // The account receives the principal plus interest minus the discount, and that net figure is
    // what the reconciliation line shows.
    fin::liquidar(s, receber.parcelas[0], {{"valor_principal", "100"}, {"juros", "2"}, {"desconto", "1"},
                                           {"data_pagamento", "2026-03-05"}, {"conta_caixa_id", banco}});
    // No account is given here, so the line's account appears as a dash. The time has no offset
    // and is read as UTC.
    fin::liquidar(s, pagar.parcelas[0], {{"valor_principal", "50"}, {"data_pagamento", "2026-03-07T10:00:00"}});
    fin::conciliar(s, {ultima_baixa(receber.parcelas[0])});

    Json r = fin::lancamentos_conciliacao(s);
    ASSERT_EQ(r["total"], 2);
    EXPECT_EQ(r["conciliados"], 1);
    EXPECT_EQ(r["pendentes"], 1);
    EXPECT_DOUBLE_EQ(r["valor_pendente"].get<double>(), 50.0);
    const Json& saida = r["linhas"][0];  // latest payment first
    EXPECT_EQ(saida["tipo"], "Saída");
    EXPECT_EQ(saida["conta"], "—");
    EXPECT_EQ(saida["descricao"], "Aluguel");
    EXPECT_EQ(saida["data_pagamento"], "2026-03-07T10:00:00+00:00");
    const Json& entrada = r["linhas"][1];
    EXPECT_EQ(entrada["tipo"], "Entrada");
    EXPECT_EQ(entrada["conta"], "Banco");
    EXPECT_EQ(entrada["parcela"], 1);
    EXPECT_DOUBLE_EQ(entrada["valor"].get<double>(), 101.0);  // 100 + 2 − 1
    EXPECT_EQ(entrada["conciliado"], true);

    // Each filter keeps one of the two settlements. The period includes its whole last day: a
    // payment at 10:00 on the 7th falls within an end date of "2026-03-07", and equal start and
    // end dates select a single day.
    EXPECT_EQ(fin::lancamentos_conciliacao(s, banco)["total"], 1);
    EXPECT_EQ(fin::lancamentos_conciliacao(s, std::nullopt, "", "", true)["total"], 1);
    EXPECT_EQ(fin::lancamentos_conciliacao(s, std::nullopt, "2026-03-06", "2026-03-07")["total"], 1);
    EXPECT_EQ(fin::lancamentos_conciliacao(s, std::nullopt, "2026-03-05", "2026-03-05")["total"], 1);
}

TEST_F(Leituras, saldos_das_contas_somam_entradas_e_tiram_saidas) {
    const int64_t caixa = conta("Caixa", "1000.00");
    const int64_t banco = conta("Banco", "200.00");
    // The id is not kept because the account only has to be absent: its 999.00 must reach neither
    // the list nor the total.
    conta("Antiga", "999.00", false);
    auto receber = titulo("Receber", {"100.00"});
    auto pagar = titulo("Pagar", {"300.00"});
    auto s = sessao();
    // The fine adds to the money coming in, 100 + 2 = 102, and the discount below reduces the
    // money going out, 300 − 10 = 290.
    fin::liquidar(s, receber.parcelas[0], {{"valor_principal", "100"}, {"multa", "2"}, {"conta_caixa_id", caixa}});
    fin::liquidar(s, pagar.parcelas[0], {{"valor_principal", "300"}, {"desconto", "10"}, {"conta_caixa_id", banco}});
    Json r = fin::saldos_contas(s);
    ASSERT_EQ(r["contas"].size(), 2u);
    EXPECT_EQ(r["contas"][0]["nome"], "Banco");  // by name; the inactive one left out
    EXPECT_DOUBLE_EQ(r["contas"][0]["saidas"].get<double>(), 290.0);
    // 200 − 290 = −90: an account may go below zero, and the negative balance is deducted from the
    // overall total, 1102 − 90 = 1012.
    EXPECT_DOUBLE_EQ(r["contas"][0]["saldo"].get<double>(), -90.0);
    EXPECT_DOUBLE_EQ(r["contas"][1]["entradas"].get<double>(), 102.0);
    EXPECT_DOUBLE_EQ(r["contas"][1]["saldo"].get<double>(), 1102.0);
    EXPECT_DOUBLE_EQ(r["saldo_total"].get<double>(), 1012.0);
}

// Settled money counts on its payment day and the unpaid remainder on its due day, so a partly
// paid installment can appear on two different days without being counted twice.
TEST_F(Leituras, fluxo_de_caixa_parte_do_saldo_antes_do_periodo_e_soma_cada_baixa_uma_vez) {
    const int64_t caixa = conta("Caixa", "1000.00");
    auto recebido = titulo("Receber", {"100.00"}, {instante_utc(2026, 3, 3)});
    auto antes = titulo("Receber", {"50.00"}, {instante_utc(2026, 2, 20)});
    auto previsto = titulo("Receber", {"200.00"}, {instante_utc(2026, 3, 31)});
    auto conta_luz = titulo("Pagar", {"80.00"}, {instante_utc(2026, 4, 1)});
    auto s = sessao();
    // Paid in the last second of the 3rd, and the February one below in the last second of that
    // month, to pin down which side of midnight each belongs to.
    fin::liquidar(s, recebido.parcelas[0], {{"valor_principal", "100"}, {"data_pagamento", "2026-03-03T23:59:59"},
                                            {"conta_caixa_id", caixa}});
    fin::liquidar(s, antes.parcelas[0], {{"valor_principal", "50"}, {"data_pagamento", "2026-02-28T23:59:59"},
                                         {"conta_caixa_id", caixa}});
    // Due on 31 March but partly paid on 1 April. The March forecast uses the balance after this
    // payment, 200 − 20 = 180, although the payment falls outside March.
    fin::liquidar(s, previsto.parcelas[0], {{"valor_principal", "20"}, {"data_pagamento", "2026-04-01"},
                                            {"conta_caixa_id", caixa}});

    // March: opening 1000 + the 50 of February; the 100 of day 3 once; the 180 still owed on the 31st.
    Json marco = fin::fluxo_caixa(s, "2026-03-01", "2026-03-31");
    EXPECT_DOUBLE_EQ(marco["saldo_inicial"].get<double>(), 1050.0);
    // Only days with a movement or a due balance get a row, so a month of 31 days yields two.
    ASSERT_EQ(marco["linhas"].size(), 2u);
    EXPECT_EQ(marco["linhas"][0]["dia"], "2026-03-03");
    EXPECT_DOUBLE_EQ(marco["linhas"][0]["recebido"].get<double>(), 100.0);
    // The projected balance runs from row to row: 1050 + 100 = 1150 on the 3rd, then 1150 + 180 =
    // 1330 on the 31st.
    EXPECT_DOUBLE_EQ(marco["linhas"][0]["saldo_projetado"].get<double>(), 1150.0);
    EXPECT_EQ(marco["linhas"][1]["dia"], "2026-03-31");
    EXPECT_DOUBLE_EQ(marco["linhas"][1]["receber_previsto"].get<double>(), 180.0);
    EXPECT_DOUBLE_EQ(marco["linhas"][1]["saldo_projetado"].get<double>(), 1330.0);
    EXPECT_DOUBLE_EQ(marco["a_receber"].get<double>(), 180.0);
    EXPECT_DOUBLE_EQ(marco["recebido"].get<double>(), 100.0);
    EXPECT_DOUBLE_EQ(marco["saldo_projetado"].get<double>(), 1330.0);

    // April 1st alone: the 20 received that day and the 80 due that day, on top of everything before.
    Json abril = fin::fluxo_caixa(s, "2026-04-01", "2026-04-01");
    // The opening balance holds only money already moved, 1000 + 50 + 100; the 180 still owed from
    // March is not carried into it.
    EXPECT_DOUBLE_EQ(abril["saldo_inicial"].get<double>(), 1150.0);
    ASSERT_EQ(abril["linhas"].size(), 1u);
    EXPECT_DOUBLE_EQ(abril["linhas"][0]["recebido"].get<double>(), 20.0);
    EXPECT_DOUBLE_EQ(abril["linhas"][0]["pagar_previsto"].get<double>(), 80.0);
    // The expected result covers only what is still to be received or paid, 0 − 80, and leaves out
    // the 20 already received. The projected balance takes both: 1150 + 20 − 80 = 1090.
    EXPECT_DOUBLE_EQ(abril["linhas"][0]["resultado_previsto"].get<double>(), -80.0);
    EXPECT_DOUBLE_EQ(abril["saldo_projetado"].get<double>(), 1090.0);

    // Defaults: from the first of this month to 90 days ahead.
    Json padrao = fin::fluxo_caixa(s, "", "", instante_utc(2026, 3, 15, 10));
    // The same opening as March shows that the default start is the 1st and not the 15th, which
    // would have included the 100 received on the 3rd.
    EXPECT_DOUBLE_EQ(padrao["saldo_inicial"].get<double>(), 1050.0);
    EXPECT_EQ(padrao["linhas"].size(), 3u);  // 03-03, 03-31 and 04-01 (received and due on one day)
    EXPECT_EQ(teste::mensagem_de<fin::FinanceiroInvalidoError>([&] { fin::fluxo_caixa(s, "2026-03-02", "2026-03-01"); }),
              "A data final não pode ser anterior à inicial.");
    EXPECT_EQ(teste::mensagem_de<fin::FinanceiroInvalidoError>([&] { fin::fluxo_caixa(s, "abc", ""); }),
              "Data inválida (use AAAA-MM-DD).");
}

}  // namespace
