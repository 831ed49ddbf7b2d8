// Renegotiating open balances into one new title: the totals and installments, the old
// installments and titles it settles, the refusals, and a failure at each write step leaving
// every table as it was (the new title and the old balances are one commit).
#include <gtest/gtest.h>

#include <functional>

#include "apoio/falha_gravacao.h"
#include "services/caixa/financeiro/apoio_financeiro.h"

using namespace pelmar;
using namespace pelmar::core;
namespace fin = pelmar::core::financeiro_service;

namespace {

// Adds one reading helper to the shared ledger fixture. FalhaNaGravacao derives from it too, so
// whatever is added here also reaches the write-failure tests.
class Renegociacao : public teste::Livros {
protected:
    // Ordering by `numero` makes the vector show which installment carries an odd cent. Values are
    // brought to two places and compared as text, so "55" and "55.00" would not pass as different
    // results.
    static std::vector<std::string> valores(int64_t titulo) {
        auto s = sessao();
        std::vector<std::string> r;
        for (auto& p : s.consultar<ParcelaFinanceira>("WHERE titulo_id = ? ORDER BY numero", {titulo}))
            r.push_back(p->valor.quantizar(2).texto());
        return r;
    }
};

TEST_F(Renegociacao, saldos_com_acrescimo_viram_um_titulo_novo_em_parcelas) {
    struct Caso {
        std::vector<const char*> saldos;
        const char* acrescimo;
        int parcelas;
        std::vector<std::string> esperado;
        const char* total;
    };
    // First row: 30.00 + 70.00 + 10 = 110.00, split in two as 55.00 each. Second row: 100.01 over
    // three gives 33.34 twice, and the last installment takes the rest, 100.01 - 66.68 = 33.33, so
    // the sum still equals the total.
    const Caso casos[] = {
        {{"30.00", "70.00"}, "10", 2, {"55.00", "55.00"}, "110.00"},
        {{"33.33", "66.67"}, "0.01", 3, {"33.34", "33.34", "33.33"}, "100.01"},  // 33.3366 rounds up
        {{"50.00", "50.00"}, "-10", 1, {"90.00"}, "90.00"},                      // a negative addition
    };
    const int64_t cli = cliente("Bruno");
    for (const auto& c : casos) {
        auto velho = titulo("Receber", c.saldos, {}, "Venda 12", cli);
        auto s = sessao();
        // Neither a description nor a payment method is given, so the checks below pin what is
        // filled in: the old description behind a prefix, and "Boleto".
        auto novo = fin::renegociar(s, velho.parcelas,
                                    {{"acrescimo", c.acrescimo}, {"quantidade_parcelas", c.parcelas},
                                     {"primeiro_vencimento", "2026-05-10"}, {"intervalo_dias", 15}});
        EXPECT_EQ(valores(novo->id), c.esperado) << c.acrescimo;
        auto t = reler<TituloFinanceiro>(novo->id);
        EXPECT_EQ(t->valor_total, d(c.total));
        EXPECT_EQ(t->tipo, "Receber");
        EXPECT_EQ(t->pessoa_id, cli);
        EXPECT_EQ(t->descricao, "Renegociação — Venda 12");
        EXPECT_EQ(t->status, "Aberto");
        // Each old installment must point at the new title, not just change status, because that
        // link is what tells where its balance went.
        for (int64_t id : velho.parcelas) {
            auto p = reler<ParcelaFinanceira>(id);
            EXPECT_EQ(p->status, "Renegociada");
            EXPECT_EQ(p->titulo_renegociacao_id, novo->id);
        }
        // With no installment left owing, the old title counts as settled even though no payment
        // was recorded here.
        EXPECT_EQ(status_titulo(velho.id), "Quitado");
        auto s2 = sessao();
        auto novas = s2.consultar<ParcelaFinanceira>("WHERE titulo_id = ? ORDER BY numero", {novo->id});
        EXPECT_EQ(novas.front()->forma_pagamento, "Boleto");
        EXPECT_EQ(novas.front()->data_vencimento, instante_utc(2026, 5, 10));
        // The second due date is the first plus `intervalo_dias`: May 10 + 15 = May 25. The
        // single-installment case has no second element, hence the guard.
        if (novas.size() > 1) EXPECT_EQ(novas[1]->data_vencimento, instante_utc(2026, 5, 25));
    }
}

TEST_F(Renegociacao, leva_so_o_saldo_da_parcial_e_deixa_em_aberto_o_titulo_com_parcela_devida) {
    // The first installment is 100.00 and 40 of it gets paid, so 60 must move to the new title.
    // The 80.00 one is left out to keep the old title partly open.
    auto velho = titulo("Pagar", {"100.00", "80.00"});
    auto s = sessao();
    fin::liquidar(s, velho.parcelas[0], {{"valor_principal", "40"}});
    // The same id twice is still one balance of 60.
    auto novo = fin::renegociar(s, {velho.parcelas[0], velho.parcelas[0]},
                                {{"descricao", "  Acordo fornecedor  "}, {"forma_pagamento", "Pix"}});
    // No number of installments was asked for, so the whole 60.00 lands in one.
    EXPECT_EQ(valores(novo->id), std::vector<std::string>{"60.00"});
    // The description is stored without the blanks typed around it.
    EXPECT_EQ(reler<TituloFinanceiro>(novo->id)->descricao, "Acordo fornecedor");
    EXPECT_EQ(reler<TituloFinanceiro>(novo->id)->tipo, "Pagar");
    EXPECT_EQ(status_titulo(velho.id), "PagoParcial");  // the second installment is still owed
    EXPECT_EQ(status_parcela(velho.parcelas[1]), "Aberta");
}

TEST_F(Renegociacao, recusas_dizem_por_que_e_nada_grava) {
    auto receber = titulo("Receber", {"10.00", "20.00", "30.00", "40.00"});
    auto pagar = titulo("Pagar", {"50.00"});
    {
        // Brings three of the four installments into states that must be refused: 2 cancelled and
        // 3 renegotiated by setting the status directly, 1 paid through a settlement of its full
        // 10.00. Installment 4 stays open as the valid companion.
        auto s = sessao();
        s.obter<ParcelaFinanceira>(receber.parcelas[1])->status = "Cancelada";
        s.obter<ParcelaFinanceira>(receber.parcelas[2])->status = "Renegociada";
        s.commit();
        fin::liquidar(s, receber.parcelas[0], {{"valor_principal", "10"}});
    }
    struct Caso {
        std::vector<int64_t> ids;
        const char* mensagem;
    };
    // Where a bad id is paired with installment 4, one acceptable balance in the selection must
    // not hide the refusal. The messages name an installment by its number within the title, not
    // by its id.
    const Caso casos[] = {
        {{}, "Selecione ao menos uma parcela."},
        {{receber.parcelas[3], 999}, "Alguma parcela não foi encontrada."},
        {{receber.parcelas[0]}, "Parcela 1 está paga e não pode ser renegociada."},
        {{receber.parcelas[3], receber.parcelas[1]}, "Parcela 2 está cancelada e não pode ser renegociada."},
        {{receber.parcelas[2]}, "Parcela 3 está renegociada e não pode ser renegociada."},
        {{receber.parcelas[3], pagar.parcelas[0]}, "Não é possível renegociar contas a pagar e a receber juntas."},
    };
    // Taken after the preparation, so the final comparison covers the refused calls alone.
    const std::string antes = retrato();
    for (const auto& c : casos) {
        auto s = sessao();
        EXPECT_EQ(teste::mensagem_de<fin::FinanceiroInvalidoError>([&] { fin::renegociar(s, c.ids, Json::object()); }),
                  c.mensagem);
    }
    auto s = sessao();
    EXPECT_EQ(teste::mensagem_de<fin::FinanceiroInvalidoError>(
                  [&] { fin::renegociar(s, {receber.parcelas[3]}, {{"acrescimo", "abc"}}); }),
              "Acréscimo: valor numérico inválido.");
    // 40.00 - 40 = 0, the edge of the rule: a total of exactly zero is refused as well. It runs on
    // the session that has just had a refusal.
    EXPECT_EQ(teste::mensagem_de<fin::FinanceiroInvalidoError>(
                  [&] { fin::renegociar(s, {receber.parcelas[3]}, {{"acrescimo", "-40"}}); }),
              "O valor total deve ser maior que zero.");
    EXPECT_EQ(retrato(), antes);
}

TEST_F(Renegociacao, parcela_sem_saldo_em_aberto_e_recusada) {
    auto t = titulo("Receber", {"10.00"});
    {
        // Settled in full by another program that left the status behind.
        auto s = sessao();
        // Writing the settlement row directly skips `liquidar`, so the status gives no hint. The
        // refusal has to come from the balance computed over settlements, 10.00 - 10 = 0.
        auto l = std::make_shared<LiquidacaoParcela>();
        l->parcela_id = t.parcelas[0];
        l->valor_principal = d("10");
        s.adicionar(l);
        s.commit();
    }
    auto s = sessao();
    EXPECT_EQ(teste::mensagem_de<fin::FinanceiroInvalidoError>([&] { fin::renegociar(s, t.parcelas, Json::object()); }),
              "As parcelas selecionadas não têm saldo em aberto.");
}

// ---- a failure at each write step -------------------------------------------------------------

struct Passo {
    // Becomes the suffix of the generated test name, so it must be unique and use just letters,
    // digits and underscores.
    const char* nome;
    const char* quando;
    const char* tabela;
    // Position in the `operacao` array of the test below; reordering that array means changing
    // these numbers too.
    int operacao;  // 0 renegociar, 1 liquidar, 2 estornar
};

class FalhaNaGravacao : public Renegociacao, public ::testing::WithParamInterface<Passo> {};

TEST_P(FalhaNaGravacao, deixa_todas_as_tabelas_como_estavam) {
    // Three titles keep the operations apart: `t` has open balances to renegotiate, `quitado` has
    // a settlement to reverse, and `unico` has a single installment whose payment settles the
    // title too.
    auto t = titulo("Receber", {"100.00", "50.00"});
    auto quitado = titulo("Receber", {"30.00"});
    auto unico = titulo("Pagar", {"20.00"});
    {
        auto s = sessao();
        fin::liquidar(s, t.parcelas[0], {{"valor_principal", "40"}});
        fin::liquidar(s, quitado.parcelas[0], {{"valor_principal", "30"}});
    }
    // Read before any failure is armed, since the reversal needs the id of an existing settlement.
    const int64_t baixa = ultima_baixa(quitado.parcelas[0]);
    // Each operation is run twice, first with the failure armed and then without, so the lambdas
    // take the session as an argument instead of holding one.
    std::function<void(Sessao&)> operacao[] = {
        [&](Sessao& s) { fin::renegociar(s, t.parcelas, {{"quantidade_parcelas", 2}}); },
        [&](Sessao& s) { fin::liquidar(s, unico.parcelas[0], {{"valor_principal", "20"}}); },
        [&](Sessao& s) { fin::estornar_liquidacao(s, baixa); },
    };
    const std::string antes = retrato();
    {
        auto s = sessao();
        teste::falhar_em(s, GetParam().quando, GetParam().tabela);
    }
    {
        // The operation gets a session of its own that ends with this block, so anything it left
        // uncommitted is gone before the tables are compared.
        auto s = sessao();
        EXPECT_THROW(operacao[GetParam().operacao](s), std::exception);
    }
    {
        auto s = sessao();
        teste::sem_falha(s, GetParam().quando, GetParam().tabela);
    }
    EXPECT_EQ(retrato(), antes);
    // The same call must now succeed and change something. Otherwise an operation that throws for
    // an unrelated reason would pass as a correctly handled failure.
    auto s = sessao();
    EXPECT_NO_THROW(operacao[GetParam().operacao](s));
    EXPECT_NE(retrato(), antes);
}

// One row per write of each operation, so both early and late steps are tried. A late one such as
// the UPDATE of the old title fails when new rows have already been inserted, and those must
// vanish as well.
INSTANTIATE_TEST_SUITE_P(
    Passos, FalhaNaGravacao,
    ::testing::Values(Passo{"renegociar_titulo_novo", "INSERT", "titulos_financeiros", 0},
                      Passo{"renegociar_parcelas_novas", "INSERT", "parcelas_financeiras", 0},
                      Passo{"renegociar_parcelas_velhas", "UPDATE", "parcelas_financeiras", 0},
                      Passo{"renegociar_titulo_velho", "UPDATE", "titulos_financeiros", 0},
                      Passo{"liquidar_baixa", "INSERT", "liquidacoes_parcela", 1},
                      Passo{"liquidar_parcela", "UPDATE", "parcelas_financeiras", 1},
                      Passo{"liquidar_titulo", "UPDATE", "titulos_financeiros", 1},
                      Passo{"estornar_baixa", "DELETE", "liquidacoes_parcela", 2},
                      Passo{"estornar_lapide", "INSERT", "exclusoes_sincronizacao", 2},
                      Passo{"estornar_parcela", "UPDATE", "parcelas_financeiras", 2},
                      Passo{"estornar_titulo", "UPDATE", "titulos_financeiros", 2}),
    [](const ::testing::TestParamInfo<Passo>& i) { return std::string(i.param.nome); });

}  // namespace
