// Settling and reversing installments: partial and full settlements, the statuses they derive, the
// refusals and their messages (nothing written), reconciliation and the suggested late charges.
#include <gtest/gtest.h>

#include "apoio/falha_gravacao.h"
#include "pelmar_core/models/empresa.h"
#include "services/caixa/financeiro/apoio_financeiro.h"

using namespace pelmar;
using namespace pelmar::core;
namespace fin = pelmar::core::financeiro_service;

namespace {

// Checks how settlements change the state of installments and of the title they belong to. The
// fixture writes titles straight into the database; the tests then call liquidar,
// estornar_liquidacao, conciliar, renegociar or criar_titulo_parcelado and read the rows again.
// What has been settled is a sum over settlement rows, from which the status of the installment
// follows, and the title's status follows from its installments. Refusal cases compare retrato()
// before and after, which covers titles, installments, settlements and the records of deleted
// rows.
class Baixas : public teste::Livros {};

TEST_F(Baixas, quarenta_e_depois_sessenta_em_cem_passam_por_parcial_e_quitam_o_titulo) {
    auto t = titulo("Receber", {"100.00", "50.00"});
    auto s = sessao();
    // 40 of 100 leaves 60 owed, so the installment is "Parcial" and the title "PagoParcial". The
    // 60,00 that follows meets that balance exactly and makes the installment "Paga".
    auto p = fin::liquidar(s, t.parcelas[0], {{"valor_principal", "40"}});
    EXPECT_EQ(p->status, "Parcial");
    EXPECT_EQ(status_titulo(t.id), "PagoParcial");
    p = fin::liquidar(s, t.parcelas[0], {{"valor_principal", "60,00"}});
    EXPECT_EQ(p->status, "Paga");
    EXPECT_EQ(status_titulo(t.id), "PagoParcial");  // the second installment is still owed
    EXPECT_EQ(status_parcela(t.parcelas[0]), "Paga");
    fin::liquidar(s, t.parcelas[1], {{"valor_principal", 50}});
    EXPECT_EQ(status_titulo(t.id), "Quitado");
    // Adds up the principal of both settlements, 40 + 60.
    EXPECT_EQ(fin::valor_liquidado(s, t.parcelas[0]), d("100.00"));
}

TEST_F(Baixas, cancelada_nao_conta_para_o_status_do_titulo) {
    auto t = titulo("Pagar", {"30.00", "70.00"});
    {
        auto s = sessao();
        auto p = s.obter<ParcelaFinanceira>(t.parcelas[1]);
        // Written through the data layer, so nothing recalculates the title at this point; the
        // settlement below does.
        p->status = "Cancelada";
        s.commit();
    }
    auto s = sessao();
    // The title totals 100 and just 30 is paid, yet it ends as "Quitado": the status looks at the
    // installments that still count and does not compare the payments with the title's total.
    fin::liquidar(s, t.parcelas[0], {{"valor_principal", "30"}});
    EXPECT_EQ(status_titulo(t.id), "Quitado");
}

TEST_F(Baixas, a_baixa_guarda_encargos_data_forma_conta_e_observacoes) {
    auto t = titulo("Receber", {"100.00"});
    const int64_t banco = conta("Banco do Brasil");
    auto s = sessao();
    // Amounts may be typed with a comma or a dot or sent as numbers. Interest, fine and discount
    // are stored in fields of their own, and the principal stays at 100.
    fin::liquidar(s, t.parcelas[0], {{"valor_principal", "100"}, {"juros", "1,50"}, {"multa", 2},
                                     {"desconto", "0.50"}, {"data_pagamento", "2026-03-15"},
                                     {"forma_pagamento", "Pix"}, {"conta_caixa_id", banco},
                                     {"observacoes", "  pago no balcão  "}});
    auto l = reler<LiquidacaoParcela>(ultima_baixa(t.parcelas[0]));
    EXPECT_EQ(l->valor_principal, d("100"));
    EXPECT_EQ(l->juros, d("1.50"));
    EXPECT_EQ(l->multa, d("2"));
    EXPECT_EQ(l->desconto, d("0.50"));
    // A date without a time is stored as midnight UTC of that day.
    EXPECT_EQ(l->data_pagamento, instante_utc(2026, 3, 15));
    EXPECT_EQ(l->forma_pagamento, "Pix");
    EXPECT_EQ(l->conta_caixa_id, banco);
    EXPECT_EQ(l->observacoes, "pago no balcão");

    auto t2 = titulo("Receber", {"10.00"});
    // With just the principal given, the rest takes defaults: cash as the form, no account, the
    // start of today as the date and zero charges. Notes made of spaces are stored as null.
    fin::liquidar(s, t2.parcelas[0], {{"valor_principal", "10"}, {"observacoes", "   "}});
    auto l2 = reler<LiquidacaoParcela>(ultima_baixa(t2.parcelas[0]));
    EXPECT_EQ(l2->forma_pagamento, "Dinheiro");
    EXPECT_FALSE(l2->conta_caixa_id);
    EXPECT_FALSE(l2->observacoes);
    EXPECT_EQ(l2->data_pagamento, inicio_do_dia(agora_utc()));
    EXPECT_EQ(l2->juros, d("0"));
}

TEST_F(Baixas, baixa_recusada_diz_por_que_e_nada_grava) {
    auto t = titulo("Receber", {"100.00", "20.00", "30.00", "40.00"});
    {
        // Prepares one installment for each refusal that depends on state. The first is left
        // untouched and serves the cases where the input itself is wrong.
        auto s = sessao();
        s.obter<ParcelaFinanceira>(t.parcelas[1])->status = "Cancelada";
        s.obter<ParcelaFinanceira>(t.parcelas[2])->status = "Renegociada";
        // A settlement for the full 40 is inserted without touching the installment's status, so
        // the refusal "já está quitada" has to come from the sum of the settlements and not from
        // the status column.
        auto l = std::make_shared<LiquidacaoParcela>();
        l->parcela_id = t.parcelas[3];
        l->valor_principal = d("40");
        s.adicionar(l);
        s.commit();
    }
    struct Caso {
        int64_t parcela;
        Json dados;
        const char* mensagem;
    };
    const int64_t p = t.parcelas[0];
    // Some limits these cases fix: a missing principal counts as zero; 150 is refused against a
    // balance of 100, and the message quotes that balance; 10.005 is refused for its third decimal
    // and is not rounded; 30 February is an invalid date and does not roll over into March; an
    // unknown cash account stops the settlement.
    const Caso casos[] = {
        {999, {{"valor_principal", "10"}}, "Parcela não encontrada."},
        {t.parcelas[1], {{"valor_principal", "10"}}, "Parcela cancelada não pode ser baixada."},
        {t.parcelas[2], {{"valor_principal", "10"}}, "Parcela renegociada não pode ser baixada."},
        {t.parcelas[3], {{"valor_principal", "10"}}, "Parcela já está quitada."},
        {p, {{"valor_principal", "0"}}, "O valor da baixa deve ser maior que zero."},
        {p, Json::object(), "O valor da baixa deve ser maior que zero."},
        {p, {{"valor_principal", "-5"}}, "O valor da baixa deve ser maior que zero."},
        {p, {{"valor_principal", "150"}}, "Valor maior que o saldo da parcela (100.00). Use o saldo ou menos."},
        {p, {{"valor_principal", "5"}, {"desconto", "10"}}, "Desconto maior que o valor da baixa."},
        {p, {{"valor_principal", "5"}, {"juros", "-1"}}, "Juros: valor não pode ser negativo."},
        {p, {{"valor_principal", "5"}, {"multa", "-0,01"}}, "Multa: valor não pode ser negativo."},
        {p, {{"valor_principal", "5"}, {"desconto", "-2"}}, "Desconto: valor não pode ser negativo."},
        {p, {{"valor_principal", "abc"}}, "Valor: valor numérico inválido."},
        {p, {{"valor_principal", "NaN"}}, "Valor: valor numérico inválido."},
        {p, {{"valor_principal", "1e400"}}, "Valor: valor numérico inválido."},
        {p, {{"valor_principal", "10.005"}}, "Valor: use no máximo duas casas decimais."},
        {p, {{"valor_principal", "5"}, {"juros", "x"}}, "Juros: valor numérico inválido."},
        {p, {{"valor_principal", "5"}, {"data_pagamento", "2026-02-30"}},
         "Data do pagamento: data inválida (use AAAA-MM-DD)."},
        {p, {{"valor_principal", "5"}, {"conta_caixa_id", 777}}, "Conta de caixa não encontrada."},
    };
    const std::string antes = retrato();
    for (const auto& c : casos) {
        // A new session for every case, so nothing a refused call left in memory can reach the
        // next one.
        auto s = sessao();
        EXPECT_EQ(teste::mensagem_de<fin::FinanceiroInvalidoError>([&] { fin::liquidar(s, c.parcela, c.dados); }),
                  c.mensagem)
            << c.dados.dump();
    }
    EXPECT_EQ(retrato(), antes);
}

TEST_F(Baixas, desconto_igual_ao_valor_com_encargos_e_aceito) {
    auto t = titulo("Receber", {"100.00"});
    auto s = sessao();
    // The discount may go up to principal plus charges: 5 + 1 + 1 = 7, so 7 is still accepted. The
    // installment goes down by the principal of 5 out of 100, which leaves it "Parcial" even
    // though the net amount of this settlement is zero.
    auto p = fin::liquidar(s, t.parcelas[0], {{"valor_principal", "5"}, {"juros", "1"}, {"multa", "1"}, {"desconto", "7"}});
    EXPECT_EQ(p->status, "Parcial");
}

TEST_F(Baixas, estorno_devolve_o_saldo_e_o_status) {
    auto t = titulo("Receber", {"100.00"});
    auto s = sessao();
    fin::liquidar(s, t.parcelas[0], {{"valor_principal", "40"}});
    // The id is kept before the second settlement is made, because ultima_baixa returns the newest
    // one.
    const int64_t primeira = ultima_baixa(t.parcelas[0]);
    fin::liquidar(s, t.parcelas[0], {{"valor_principal", "60"}});
    EXPECT_EQ(status_titulo(t.id), "Quitado");
    // Undoing the 60 leaves 40 settled, hence "Parcial" again; undoing the 40 as well brings both
    // the installment and the title back to open. The statuses are worked out again from the
    // settlements that remain.
    auto p = fin::estornar_liquidacao(s, ultima_baixa(t.parcelas[0]));
    EXPECT_EQ(p->status, "Parcial");
    EXPECT_EQ(status_titulo(t.id), "PagoParcial");
    p = fin::estornar_liquidacao(s, primeira);
    EXPECT_EQ(p->status, "Aberta");
    EXPECT_EQ(status_titulo(t.id), "Aberto");
    EXPECT_EQ(fin::valor_liquidado(s, t.parcelas[0]), d("0"));
    // A reversal removes the settlement row, so a second attempt finds nothing instead of
    // reversing twice.
    EXPECT_EQ(teste::mensagem_de<fin::FinanceiroInvalidoError>([&] { fin::estornar_liquidacao(s, primeira); }),
              "Baixa não encontrada.");
}

TEST_F(Baixas, baixa_conciliada_so_e_estornada_depois_de_desfeita_a_conciliacao) {
    auto t = titulo("Receber", {"100.00"});
    auto s = sessao();
    fin::liquidar(s, t.parcelas[0], {{"valor_principal", "100"}});
    const int64_t baixa = ultima_baixa(t.parcelas[0]);
    EXPECT_EQ(fin::conciliar(s, {baixa, baixa, 4242}), 1);  // repeated once, unknown skipped
    auto l = reler<LiquidacaoParcela>(baixa);
    EXPECT_TRUE(l->conciliado);
    ASSERT_TRUE(l->data_conciliacao);
    // The reconciliation time is set by the service from the current clock; the minute leaves room
    // for a slow run.
    EXPECT_LE(agora_utc() - *l->data_conciliacao, std::chrono::minutes(1));
    const std::string antes = retrato();
    // While a settlement is reconciled its reversal is refused and nothing changes. The order is
    // fixed: undo the reconciliation first, then reverse.
    EXPECT_EQ(teste::mensagem_de<fin::FinanceiroInvalidoError>([&] { fin::estornar_liquidacao(s, baixa); }),
              "Baixa conciliada não pode ser estornada — desfaça a conciliação antes.");
    EXPECT_EQ(retrato(), antes);
    // Passing false undoes the reconciliation. It returns the number of settlements handled, as
    // before, and clears the date together with the mark.
    EXPECT_EQ(fin::conciliar(s, {baixa}, false), 1);
    EXPECT_FALSE(reler<LiquidacaoParcela>(baixa)->data_conciliacao);
    EXPECT_EQ(fin::estornar_liquidacao(s, baixa)->status, "Aberta");
    // An empty selection is an error and does not simply return zero.
    EXPECT_EQ(teste::mensagem_de<fin::FinanceiroInvalidoError>([&] { fin::conciliar(s, {}); }),
              "Selecione ao menos um lançamento.");
}

TEST_F(Baixas, estorno_de_parcela_renegociada_e_recusado) {
    auto t = titulo("Receber", {"100.00"});
    auto s = sessao();
    fin::liquidar(s, t.parcelas[0], {{"valor_principal", "40"}});
    const int64_t baixa = ultima_baixa(t.parcelas[0]);
    // An empty object leaves all renegotiation options at their defaults. The 60 still owed moves
    // to a new title, so putting the 40 back on the old installment would bring back a debt that
    // has already been replaced.
    fin::renegociar(s, {t.parcelas[0]}, Json::object());
    // Taken after the renegotiation, which itself writes to these tables.
    const std::string antes = retrato();
    EXPECT_EQ(teste::mensagem_de<fin::FinanceiroInvalidoError>([&] { fin::estornar_liquidacao(s, baixa); }),
              "Baixa de parcela renegociada não pode ser estornada: o saldo já está no título da renegociação.");
    EXPECT_EQ(retrato(), antes);
}

TEST_F(Baixas, encargos_sugeridos_contam_juros_pro_rata_e_multa) {
    // The rates are percentages: juros_mes per month and multa charged once.
    struct Caso {
        const char* valor;
        const char* juros_mes;
        const char* multa;
        Json pagamento;
        int64_t dias;
        double juros, multa_valor, total;
    };
    // Interest is value × monthly rate × days / 30. First case: 100 × 2% × 15/30 = 1.00, fine 100
    // × 2% = 2.00, total 103.00. Second case: 333.33 × 1% × 10/30 rounds to 1.11 and the fine to
    // 6.67, so the total is 333.33 + 1.11 + 6.67 = 341.11. Both charges are rounded to cents
    // before they are added.
    const Caso casos[] = {
        {"100.00", "2", "2", "2026-03-25", 15, 1.00, 2.00, 103.00},
        {"333.33", "1", "2", "2026-03-20", 10, 1.11, 6.67, 341.11},  // 1.111 and 6.6666
    };
    for (const auto& c : casos) {
        {
            auto s = sessao();
            // The rates belong to the company record. The first one is reused when it exists, so
            // the second round changes the same row and does not add another company.
            auto e = s.primeiro<Empresa>("ORDER BY id");
            if (!e) {
                e = std::make_shared<Empresa>();
                e->razao_social = "Loja";
                s.adicionar(e);
            }
            e->juros_mora_mensal = d(c.juros_mes);
            e->multa_atraso = d(c.multa);
            // Committed before the calculation, which runs in a different session and has to see
            // the new rates.
            s.commit();
        }
        // Due on 10 March, so paying on the 25th is 15 days late and on the 20th 10 days. A new
        // title in each round keeps the balance equal to the full value.
        auto t = titulo("Receber", {c.valor}, {instante_utc(2026, 3, 10)});
        auto s = sessao();
        Json r = fin::sugerir_encargos(s, t.parcelas[0], c.pagamento);
        EXPECT_EQ(r["dias_atraso"], c.dias) << c.valor;
        EXPECT_DOUBLE_EQ(r["juros"].get<double>(), c.juros) << c.valor;
        EXPECT_DOUBLE_EQ(r["multa"].get<double>(), c.multa_valor) << c.valor;
        EXPECT_DOUBLE_EQ(r["total"].get<double>(), c.total) << c.valor;
        // Paid on the due day, or nothing left to pay: nothing to charge.
        Json em_dia = fin::sugerir_encargos(s, t.parcelas[0], "2026-03-10");
        EXPECT_EQ(em_dia["dias_atraso"], 0);
        EXPECT_DOUBLE_EQ(em_dia["juros"].get<double>(), 0.0);
        EXPECT_DOUBLE_EQ(em_dia["saldo"].get<double>(), Decimal::de_texto(c.valor).to_double());
    }
    auto s = sessao();
    // The payment date is optional, and a missing installment is refused here as it is when
    // settling.
    EXPECT_EQ(teste::mensagem_de<fin::FinanceiroInvalidoError>([&] { fin::sugerir_encargos(s, 999); }),
              "Parcela não encontrada.");
}

TEST_F(Baixas, titulo_parcelado_divide_o_total_e_comeca_aberto) {
    const int64_t cli = cliente("Ana");
    auto s = sessao();
    // The type is accepted in lower case and stored as "Receber"; the description is trimmed.
    auto t = fin::criar_titulo_parcelado(s, {{"tipo", "receber"}, {"descricao", " Mensalidade "}, {"pessoa_id", cli},
                                             {"valor_total", "100,00"}, {"quantidade_parcelas", 3},
                                             {"primeiro_vencimento", "2026-04-01"}, {"intervalo_dias", 0}});
    EXPECT_EQ(t->tipo, "Receber");
    EXPECT_EQ(t->descricao, "Mensalidade");
    EXPECT_EQ(t->valor_total, d("100.00"));
    EXPECT_EQ(status_titulo(t->id), "Aberto");
    auto parcelas = s.consultar<ParcelaFinanceira>("WHERE titulo_id = ? ORDER BY numero", {t->id});
    ASSERT_EQ(parcelas.size(), 3u);
    // 100.00 / 3 gives 33.33, and three of those make 99.99. The last installment takes the
    // missing cent, so the parts add up to the title's total.
    EXPECT_EQ(parcelas[0]->valor, d("33.33"));
    EXPECT_EQ(parcelas[2]->valor, d("33.34"));
    // 1 April plus 30 days is 1 May.
    EXPECT_EQ(parcelas[1]->data_vencimento, instante_utc(2026, 5, 1));  // empty interval: 30 days
    EXPECT_EQ(parcelas[0]->forma_pagamento, "Dinheiro");
    EXPECT_EQ(parcelas[0]->status, "Aberta");
    // The new title has to be saved before the snapshot below, which reads through its own
    // session.
    s.commit();

    struct Caso {
        Json dados;
        const char* mensagem;
    };
    // Type and description are required, the type has to be a known one, the total has to be above
    // zero, and a given person has to exist. 361 is the first number of installments past the
    // upper limit of 360.
    const Caso casos[] = {
        {{{"descricao", "X"}, {"valor_total", "10"}}, "O campo Tipo é obrigatório."},
        {{{"tipo", "Talvez"}, {"descricao", "X"}, {"valor_total", "10"}}, "Valor inválido em Tipo: Talvez"},
        {{{"tipo", "Pagar"}, {"valor_total", "10"}}, "O campo Descrição é obrigatório."},
        {{{"tipo", "Pagar"}, {"descricao", "X"}, {"valor_total", "0"}}, "O valor total deve ser maior que zero."},
        {{{"tipo", "Pagar"}, {"descricao", "X"}, {"valor_total", "10"}, {"pessoa_id", 999}},
         "Fornecedor / Cliente não encontrado."},
        {{{"tipo", "Pagar"}, {"descricao", "X"}, {"valor_total", "10"}, {"quantidade_parcelas", 361}},
         "Número de parcelas deve estar entre 1 e 360."},
    };
    const std::string antes = retrato();
    for (const auto& c : casos)
        EXPECT_EQ(teste::mensagem_de<fin::FinanceiroInvalidoError>([&] { fin::criar_titulo_parcelado(s, c.dados); }),
                  c.mensagem)
            << c.dados.dump();
    EXPECT_EQ(retrato(), antes);
}

TEST_F(Baixas, titulo_parcelado_e_sempre_novo_e_sua_forma_e_uma_da_grade) {
    auto s = sessao();
    // Saved first so that the second title has an existing id to name in its input.
    auto primeiro = fin::criar_titulo_parcelado(s, {{"tipo", "Pagar"}, {"descricao", "Aluguel"}, {"valor_total", "50"}});
    s.commit();
    const std::string antes = retrato();
    // An `id` in the input names no title to edit: the split is always a title of its own.
    auto segundo = fin::criar_titulo_parcelado(
        s, {{"id", primeiro->id}, {"tipo", "Pagar"}, {"descricao", "Luz"}, {"valor_total", "80"}, {"forma_pagamento", "pix"}});
    EXPECT_NE(segundo->id, primeiro->id);
    // The first title keeps its description, which shows that the given id was ignored and did not
    // turn the call into an edit.
    EXPECT_EQ(reler<TituloFinanceiro>(primeiro->id)->descricao, "Aluguel");
    auto parcela = s.primeiro<ParcelaFinanceira>("WHERE titulo_id = ?", {segundo->id});
    EXPECT_EQ(parcela->forma_pagamento, "Pix");  // as the grid names it
    s.commit();
    const std::string depois = retrato();
    // Shows that the snapshot does change when a title is written, which gives weight to the
    // equality at the end of the test.
    EXPECT_NE(depois, antes);
    // A form the grid does not offer, or a chart-of-accounts entry that does not exist: nothing.
    EXPECT_EQ(teste::mensagem_de<fin::FinanceiroInvalidoError>([&] {
                  fin::criar_titulo_parcelado(s, {{"tipo", "Pagar"}, {"descricao", "X"}, {"valor_total", "10"},
                                                  {"forma_pagamento", "Carnê"}});
              }),
              "Valor inválido em Forma: Carnê");
    EXPECT_EQ(teste::mensagem_de<fin::FinanceiroInvalidoError>([&] {
                  fin::criar_titulo_parcelado(s, {{"tipo", "Pagar"}, {"descricao", "X"}, {"valor_total", "10"},
                                                  {"plano_conta_id", 999}});
              }),
              "Plano de contas não encontrado.");
    // Compared with the snapshot taken after the second title: neither refused call left a title
    // or an installment behind.
    EXPECT_EQ(retrato(), depois);
}

}  // namespace
