// Credit sales: the title and installments of a sale on store credit, interest by the Price
// table, due dates, the conditions and the credit limit, and what a customer still owes.
#include <gtest/gtest.h>

#include "apoio/mensagem.h"
#include "pelmar_core/services/caixa/financeiro_service.h"
#include "pelmar_core/services/venda/venda_service.h"
#include "services/venda/loja_de_teste.h"

using namespace pelmar;
using namespace pelmar::core;
using namespace pelmar::core::venda_service;

namespace {

// Sells on store credit through finalizar_venda and checks what that leaves behind: the receivable
// title, its installments and the balance that saldo_devedor works out. Titles and installments
// are read back in a session other than the one that sold, so the assertions look at saved rows.
// Debts that a sale should find already there are planted directly by titulo, without a sale.
// Refusal tests take retrato only after their setup is complete and compare it again after the
// attempts, so a refused sale must leave nothing behind.
class Credito : public teste::LojaDeTeste {
protected:
    static Json um(int64_t produto, const Json& quantidade = 1) { return Json::array({linha(produto, quantidade)}); }

    static std::shared_ptr<Venda> a_prazo(int64_t produto, std::optional<int64_t> cliente_id,
                                          std::optional<int64_t> condicao_id, const Json& quantidade = 1) {
        auto s = sessao();
        return finalizar_venda(s, {.itens = um(produto, quantidade), .forma_pagamento = "Crediario",
                                   .cliente_id = cliente_id, .condicao_pagamento_id = condicao_id});
    }

    // Runs the same path as a_prazo and keeps only the message. It asks for std::exception, so a
    // refusal is matched by its text whichever service raised it.
    static std::string recusa(int64_t produto, std::optional<int64_t> cliente_id, std::optional<int64_t> condicao_id,
                              const Json& quantidade = 1) {
        return teste::mensagem_de<std::exception>([&] { a_prazo(produto, cliente_id, condicao_id, quantidade); });
    }

    // Ordering by numero is what lets the tests treat index k as installment k + 1.
    static std::vector<std::shared_ptr<ParcelaFinanceira>> parcelas_de(int64_t titulo_id) {
        auto s = sessao();
        return s.consultar<ParcelaFinanceira>("WHERE titulo_id = ? ORDER BY numero", {titulo_id});
    }

    static std::shared_ptr<TituloFinanceiro> titulo_da_venda(int64_t venda_id) {
        auto s = sessao();
        return s.primeiro<TituloFinanceiro>("WHERE venda_id = ?", {venda_id});
    }

    // Midnight UTC of the day `dias` after today (UTC).
    static Instante dia_depois(int dias) {
        return Instante{std::chrono::floor<std::chrono::days>(agora_utc()) + std::chrono::days(dias)};
    }

    // A receivable title of `pessoa` with installments {valor, status, settled}.
    static int64_t titulo(int64_t pessoa, const std::vector<std::tuple<const char*, const char*, const char*>>& parcelas,
                          const char* status = "Aberto", const char* tipo = "Receber") {
        auto t = std::make_shared<TituloFinanceiro>();
        t->tipo = tipo;
        t->descricao = "Título de teste";
        t->pessoa_id = pessoa;
        t->status = status;
        // The title is saved first because each installment needs its id.
        int64_t id = gravar(t);
        int64_t numero = 0;
        for (auto& [valor, situacao, liquidado] : parcelas) {
            auto p = std::make_shared<ParcelaFinanceira>();
            p->titulo_id = id;
            p->numero = ++numero;
            p->valor = Decimal::de_texto(valor);
            p->status = situacao;
            int64_t pid = gravar(p);
            // The settled amount is compared as text: only the exact literal "0" means no
            // settlement row. "0.00" would write a settlement of zero.
            if (std::string(liquidado) != "0") {
                auto l = std::make_shared<LiquidacaoParcela>();
                l->parcela_id = pid;
                l->valor_principal = Decimal::de_texto(liquidado);
                gravar(l);
            }
        }
        return id;
    }

    // Asks in a new session, so a change made by a test counts only once it has been committed.
    static Decimal devido(int64_t pessoa) {
        auto s = sessao();
        return saldo_devedor(s, pessoa);
    }

    static Decimal d(const char* t) { return Decimal::de_texto(t); }
};

}  // namespace

TEST_F(Credito, mil_em_tres_a_dois_por_cento_pela_tabela_price) {
    int64_t tv = produto("Televisor", "1000.00");
    int64_t ana = cliente("Ana", "5000");
    // Three installments, the first after 30 days and the others 30 days apart, at 2 % per
    // installment.
    int64_t tres = condicao("3x com juros", 3, 30, 30, "2");
    auto v = a_prazo(tv, ana, tres);
    // factor 1.02^3 = 1.061208; 1000 x 0.02 x 1.061208 / 0.061208 = 346.7546...; x 3 = 1040.26.
    EXPECT_EQ(v->total, d("1000.00"));  // the sale keeps the price of the goods
    auto t = titulo_da_venda(v->id);
    ASSERT_TRUE(t);
    EXPECT_EQ(t->tipo, "Receber");
    // The total is rounded from the unrounded installment: 346.7546 x 3 = 1040.2638, so 1040.26.
    // Three installments already rounded to 346.75 would give 1040.25.
    EXPECT_EQ(t->valor_total, d("1040.26"));
    EXPECT_EQ(t->descricao, "Venda 1 — Crediário (3x com juros)");
    EXPECT_EQ(t->documento, "1");
    EXPECT_EQ(t->pessoa_id, ana);
    EXPECT_EQ(t->status, "Aberto");
    auto p = parcelas_de(t->id);
    ASSERT_EQ(p.size(), 3u);
    EXPECT_EQ(p[0]->valor, d("346.75"));
    EXPECT_EQ(p[1]->valor, d("346.75"));
    // The last installment takes the difference: 1040.26 - 2 x 346.75 = 346.76. The installments
    // therefore add up to the title exactly.
    EXPECT_EQ(p[2]->valor, d("346.76"));
    for (int k = 0; k < 3; ++k) {
        EXPECT_EQ(p[k]->numero, k + 1);
        EXPECT_EQ(p[k]->forma_pagamento, "Crediario");
        EXPECT_EQ(p[k]->status, "Aberta");
        // Due dates fall 30, 60 and 90 days after today, at midnight, so the hour of the sale
        // plays no part.
        EXPECT_EQ(p[k]->data_vencimento, dia_depois(30 * (k + 1)));
    }
    EXPECT_EQ(devido(ana), d("1040.26"));
}

TEST_F(Credito, uma_parcela_sem_juros_vence_trinta_dias_depois_e_zero_dias_conta_como_trinta) {
    int64_t p = produto("Ventilador", "199.90");
    int64_t ana = cliente("Ana", "1000");
    int64_t avista = condicao("30 dias", 1, 30, 30);
    // Both the days to the first installment and the interval are 0 here, which checks the two
    // fallbacks together.
    int64_t zerada = condicao("Sem prazo", 2, 0, 0);
    auto t1 = titulo_da_venda(a_prazo(p, ana, avista)->id);
    EXPECT_EQ(t1->valor_total, d("199.90"));
    auto p1 = parcelas_de(t1->id);
    ASSERT_EQ(p1.size(), 1u);
    EXPECT_EQ(p1[0]->valor, d("199.90"));
    EXPECT_EQ(p1[0]->data_vencimento, dia_depois(30));
    auto p2 = parcelas_de(titulo_da_venda(a_prazo(p, ana, zerada)->id)->id);
    ASSERT_EQ(p2.size(), 2u);
    EXPECT_EQ(p2[0]->valor, d("99.95"));
    EXPECT_EQ(p2[0]->data_vencimento, dia_depois(30));  // not the day of the sale
    EXPECT_EQ(p2[1]->data_vencimento, dia_depois(60));  // an interval of 0 is 30 days too
}

TEST_F(Credito, cliente_e_condicao_sao_exigidos) {
    int64_t p = produto("Rádio", "50.00");
    int64_t ana = cliente("Ana", "1000");
    // The final false makes this condition inactive. It exists in the table, yet it must be
    // refused just like an id that does not exist.
    int64_t inativa = condicao("Antiga", 2, 30, 30, "0", false);
    int64_t boa = condicao("2x", 2);
    auto antes = retrato();
    // Each call breaks one requirement and keeps the other argument valid, so the message can only
    // come from the check under test.
    EXPECT_EQ(recusa(p, std::nullopt, boa), "Crediário exige um cliente identificado.");
    EXPECT_EQ(recusa(p, 9999, boa), "Cliente não encontrado.");
    EXPECT_EQ(recusa(p, ana, std::nullopt), "Selecione uma condição de pagamento para o crediário.");
    EXPECT_EQ(recusa(p, ana, 9999), "Selecione uma condição de pagamento para o crediário.");
    EXPECT_EQ(recusa(p, ana, inativa), "Selecione uma condição de pagamento para o crediário.");
    EXPECT_EQ(retrato(), antes);
}

TEST_F(Credito, limite_de_credito_conta_o_que_o_cliente_ja_deve) {
    int64_t p = produto("Sofá", "300.00");
    int64_t ana = cliente("Ana", "1000");
    // No limit is passed for this customer. The refusal below reports 0.00 available, so a missing
    // limit means no credit, not unlimited credit.
    int64_t sem_limite = cliente("Beto");
    int64_t devedor = cliente("Caio", "100");
    titulo(ana, {{"800.00", "Aberta", "0"}});
    // This customer owes 150.00 against a limit of 100.00. The available amount is shown as 0.00,
    // not as -50.00.
    titulo(devedor, {{"150.00", "Aberta", "0"}});
    int64_t c = condicao("1x", 1);
    auto antes = retrato();
    // 1000.00 of limit less 800.00 owed leaves 200.00, which is short of the 300.00 sale.
    EXPECT_EQ(recusa(p, ana, c), "Limite de crédito insuficiente: disponível 200.00, venda 300.00.");
    EXPECT_EQ(recusa(p, sem_limite, c), "Limite de crédito insuficiente: disponível 0.00, venda 300.00.");
    EXPECT_EQ(recusa(p, devedor, c), "Limite de crédito insuficiente: disponível 0.00, venda 300.00.");
    EXPECT_EQ(retrato(), antes);
    // Exactly up to the limit is accepted.
    int64_t pequeno = produto("Banqueta", "200.00");
    EXPECT_EQ(a_prazo(pequeno, ana, c)->total, d("200.00"));
    EXPECT_EQ(devido(ana), d("1000.00"));
}

TEST_F(Credito, venda_a_prazo_de_total_zero_e_recusada_pelas_parcelas) {
    int64_t p = produto("Brinde", "10.00");
    int64_t ana = cliente("Ana", "1000");
    int64_t c = condicao("1x", 1);
    auto antes = retrato();
    auto s = sessao();
    try {
        // A manual discount of 10 on goods of 10.00 brings the total to zero. The call is written
        // out because recusa can pass no discount, and because the catch below also fixes the
        // error type as the financial service's.
        finalizar_venda(s, {.itens = um(p), .forma_pagamento = "Crediario", .cliente_id = ana,
                            .desconto_manual = "10", .condicao_pagamento_id = c});
        FAIL() << "venda a prazo de total zero aceita";
    } catch (const financeiro_service::FinanceiroInvalidoError& e) {
        EXPECT_STREQ(e.what(), "O valor total deve ser maior que zero.");
    }
    EXPECT_EQ(retrato(), antes);
}

TEST_F(Credito, parcelas_que_nao_cabem_no_total_recusam_a_venda) {
    int64_t p = produto("Chiclete", "1.00");
    int64_t ana = cliente("Ana", "1000");
    int64_t sessenta = condicao("60x", 60);
    auto antes = retrato();
    // 1.00 / 60 rounds to 0.02; 59 installments of 0.02 make 1.18, which would leave 1.00 - 1.18 =
    // -0.18 for the last one.
    EXPECT_EQ(recusa(p, ana, sessenta),
              "Não é possível dividir 1.00 em 60 parcelas: a última parcela ficaria com -0.18. Use menos parcelas.");
    EXPECT_EQ(retrato(), antes);
}

TEST_F(Credito, saldo_devedor_soma_o_aberto_e_o_parcial_e_esquece_o_titulo_cancelado) {
    int64_t ana = cliente("Ana", "1000");
    int64_t outro = cliente("Outro", "1000");
    int64_t primeiro = titulo(ana, {{"100.00", "Aberta", "0"}});
    titulo(ana, {{"50.00", "Parcial", "20.00"}, {"70.00", "Paga", "70.00"}});
    titulo(ana, {{"40.00", "Cancelada", "0"}, {"35.00", "Renegociada", "0"}});
    titulo(ana, {{"999.00", "Aberta", "0"}}, "Aberto", "Pagar");
    titulo(outro, {{"500.00", "Aberta", "0"}});
    // 100.00 open plus 50.00 - 20.00 of the partly settled installment gives 130.00. Paid,
    // cancelled and renegotiated installments add nothing, nor do a payable title or another
    // customer's debt.
    EXPECT_EQ(devido(ana), d("130.00"));
    {
        auto s = sessao();
        // Only the title changes; its installment still says "Aberta". The balance must therefore
        // look at the status of the title as well, and drops by 100.00 to 30.00.
        s.obter<TituloFinanceiro>(primeiro)->status = "Cancelado";
        s.commit();
    }
    EXPECT_EQ(devido(ana), d("30.00"));
    EXPECT_EQ(devido(cliente("Sem títulos")), Decimal(0));
}
