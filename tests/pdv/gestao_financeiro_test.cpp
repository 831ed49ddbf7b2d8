// The back office's receivables and payables through its catalogue: the key of each operation
// (an installment's by its title's type), settling and reversing, renegotiating, late charges,
// reconciliation, balances and cash flow with figures worked out by hand, and the financial
// service's refusals on the envelope with nothing written.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "apoio/falha_gravacao.h"
#include "pdv/retaguarda_de_teste.h"
#include "pelmar_core/models/financas.h"
#include "pelmar_core/models/financeiro.h"

using namespace pelmar;
using namespace pelmar::core;
using pelmar::pdv::PdvApi;

namespace {

// Shared ground for the financial tests. The helpers store titles, installments and accounts
// directly, so each test starts from known balances and leaves the settling, reversing and
// renegotiating to the catalogue's operations.
class GestaoFinanceiro : public teste::Retaguarda {
protected:
    // Builds an amount from its decimal text, so that no figure passes through a binary
    // floating-point number on its way in.
    static Decimal d(const char* t) { return Decimal::de_texto(t); }

    // A title of `tipo` with one installment per amount, due on 2026-03-10 (UTC), written straight
    // through the data layer; answers the installments' ids.
    static std::vector<int64_t> parcelas(const std::string& tipo, const std::vector<const char*>& valores) {
        auto s = sessao();
        auto t = std::make_shared<TituloFinanceiro>();
        t->tipo = tipo;
        t->descricao = "Compra 7";
        // The title's total is always the sum of its installments: {"30", "70"} gives a title of
        // 100.
        for (auto v : valores) t->valor_total += d(v);
        s.adicionar(t);
        s.flush();
        std::vector<int64_t> ids;
        for (size_t k = 0; k < valores.size(); ++k) {
            auto p = std::make_shared<ParcelaFinanceira>();
            p->titulo_id = t->id;
            // Installments are numbered from 1 within their title, and the service's messages
            // quote this number, not the id.
            p->numero = int64_t(k + 1);
            p->valor = d(valores[k]);
            p->data_vencimento = instante_utc(2026, 3, 10);
            s.adicionar(p);
            // The flush in each turn assigns the installment's id in time for the list, which
            // keeps the order of `valores`. Nothing is permanent until the commit after the loop.
            s.flush();
            ids.push_back(p->id);
        }
        s.commit();
        return ids;
    }
    static int64_t conta(const std::string& nome, const char* saldo_inicial) {
        auto c = std::make_shared<ContaCaixa>();
        c->nome = nome;
        c->saldo_inicial = d(saldo_inicial);
        return gravar(c);
    }
    // Compares only the tables named here: titles, installments, settlements and the record of
    // deletions. A change to a user or an account would not show.
    static std::string retrato() {
        auto s = sessao();
        return teste::retrato(s, {"titulos_financeiros", "parcelas_financeiras", "liquidacoes_parcela",
                                  "exclusoes_sincronizacao"});
    }
    // For the figures that come as JSON numbers, such as a balance. Stored amounts come as text,
    // "40.00" for instance, and would make this conversion throw.
    static double n(const Json& v) { return v.get<double>(); }
};

}  // namespace

// An installment's id says nothing about its type, so the key has to come from the title it
// belongs to. Bia, who holds ContasReceber alone, passes with one id and is refused with the other
// in the same operation.
TEST_F(GestaoFinanceiro, permissoes_por_operacao_e_pelo_tipo_da_parcela) {
    usuario("Ana", "ana", "senha-ana");
    usuario("Bia", "bia", "senha-bia", grupo_gestao("Cobrança", "ContasReceber"));
    const int64_t a_pagar = parcelas("Pagar", {"100"})[0];
    const int64_t a_receber = parcelas("Receber", {"100"})[0];
    // Settled installments ask for a key of their own, Liquidados. In the mixed renegotiation a
    // single payable is enough to refuse the whole list. No settlement exists yet when id 1 is
    // sent for reconciliation, so the key is checked before the lookup.
    const std::vector<CasoDePermissao> casos = {
        {"", "listar_parcelas", {"Receber"}, "login"},
        {"", "fluxo_caixa", Json::array(), "login"},
        {"bia", "listar_parcelas", {"Receber"}, "ok"},
        {"bia", "listar_parcelas", {"Pagar"}, "ContasPagar"},
        {"bia", "listar_parcelas", Json::array(), "ContasPagar"},  // both types need both keys
        {"bia", "listar_parcelas", {"Receber", "liquidadas"}, "Liquidados"},
        {"bia", "obter_parcela", {a_receber}, "ok"},
        {"bia", "obter_parcela", {a_pagar}, "ContasPagar"},
        {"bia", "sugerir_encargos", {a_pagar}, "ContasPagar"},
        {"bia", "liquidar_parcela", {a_pagar, {{"valor_principal", "10"}}}, "ContasPagar"},
        {"bia", "renegociar_parcelas", {{a_receber, a_pagar}}, "ContasPagar"},
        {"bia", "conciliar_lancamentos", {{1}}, "Conciliacao"},
        {"bia", "lancamentos_conciliacao", Json::array(), "Conciliacao"},
        {"bia", "saldos_contas", Json::array(), "ContasCaixa"},
        {"bia", "fluxo_caixa", Json::array(), "FluxoCaixa"},
        {"ana", "listar_parcelas", Json::array(), "ok"},
        {"ana", "lancamentos_conciliacao", Json::array(), "ok"},
        {"ana", "saldos_contas", Json::array(), "ok"},
        {"ana", "fluxo_caixa", Json::array(), "ok"},
    };
    const std::string antes = retrato();
    conferir_permissoes(casos);
    EXPECT_EQ(retrato(), antes);
    // With the key the same installment is settled.
    gestao.sair();
    entrar_gestao("bia", "senha-bia");
    // Comes after the snapshots are compared, because this call does write.
    EXPECT_EQ(g("liquidar_parcela", {a_receber, {{"valor_principal", "10"}}})["ok"], true);
}

// Follows one installment of 100.00 from open to partly paid, to paid, and back to partly paid
// once the last settlement is reversed.
TEST_F(GestaoFinanceiro, baixa_de_40_e_60_depois_estorno) {
    usuario("Ana", "ana", "senha-ana");
    entrar_gestao("ana", "senha-ana");
    const int64_t p = parcelas("Receber", {"100"})[0];
    auto r = g("liquidar_parcela", {p, {{"valor_principal", "40,00"}, {"data_pagamento", "2026-03-05"}}});
    ASSERT_EQ(r["ok"], true) << r.dump();
    EXPECT_EQ(r["parcela"]["status"], "Parcial");
    EXPECT_DOUBLE_EQ(n(r["parcela"]["saldo"]), 60.0);
    // No payment date is sent this time, and the settlement is still accepted. 40 + 60 reaches the
    // full 100, so the status changes to paid.
    r = g("liquidar_parcela", {p, {{"valor_principal", "60"}}});
    ASSERT_EQ(r["ok"], true) << r.dump();
    EXPECT_EQ(r["parcela"]["status"], "Paga");
    EXPECT_DOUBLE_EQ(n(r["parcela"]["saldo"]), 0.0);
    ASSERT_EQ(r["parcela"]["baixas"].size(), 2u);
    EXPECT_EQ(r["parcela"]["baixas"][0]["valor_principal"], "40.00");

    // The settlements are listed from the oldest, so index 1 is the one of 60.00.
    const int64_t ultima = r["parcela"]["baixas"][1]["id"];
    r = g("estornar_liquidacao", {ultima});
    ASSERT_EQ(r["ok"], true) << r.dump();
    // The 40.00 of the first settlement still stands, so the installment goes back to partly paid
    // rather than to open.
    EXPECT_EQ(r["parcela"]["status"], "Parcial");
    EXPECT_DOUBLE_EQ(n(r["parcela"]["saldo"]), 60.0);
    EXPECT_EQ(r["parcela"]["baixas"].size(), 1u);
    auto lista = g("listar_parcelas", {"Receber", "abertas"});
    ASSERT_EQ(lista["total"], 1) << lista.dump();
    // A partly paid installment still counts among the open ones, and the list adds up what is
    // left to pay, 60.00, not the face value of 100.00.
    EXPECT_DOUBLE_EQ(n(lista["saldo_total"]), 60.0);
}

// 30 + 70 + 10 = 110, split in two installments of 55.00 on a new title. The old installments are
// kept and marked as renegotiated, not deleted.
TEST_F(GestaoFinanceiro, renegociacao_de_30_e_70_mais_10_em_duas) {
    usuario("Ana", "ana", "senha-ana");
    entrar_gestao("ana", "senha-ana");
    const auto ids = parcelas("Receber", {"30", "70"});
    auto r = g("renegociar_parcelas", {ids, {{"acrescimo", "10"}, {"quantidade_parcelas", 2},
                                             {"primeiro_vencimento", "2026-04-01"}}});
    ASSERT_EQ(r["ok"], true) << r.dump();
    const Json& titulo = r["titulo"];
    EXPECT_EQ(titulo["tipo"], "Receber");
    EXPECT_EQ(titulo["descricao"], "Renegociação — Compra 7");
    EXPECT_EQ(titulo["valor_total"], "110.00");
    ASSERT_EQ(titulo["parcelas"].size(), 2u);
    EXPECT_EQ(titulo["parcelas"][0]["valor"], "55.00");
    EXPECT_EQ(titulo["parcelas"][1]["valor"], "55.00");
    // No form of payment was sent, so this is the default of a renegotiation.
    EXPECT_EQ(titulo["parcelas"][0]["forma_pagamento"], "Boleto");
    // The first installment is due on the date given, 2026-04-01, and the next one a calendar
    // month later.
    EXPECT_EQ(titulo["parcelas"][1]["data_vencimento"], "2026-05-01T00:00:00+00:00");
    for (int64_t id : ids) EXPECT_EQ(g("obter_parcela", {id})["parcela"]["status"], "Renegociada");

    // Renegotiated once, never again; a form not offered is refused; nothing more is written.
    const std::string antes = retrato();
    auto de_novo = g("renegociar_parcelas", {ids});
    EXPECT_EQ(de_novo["erro"], "Parcela 1 está renegociada e não pode ser renegociada.");
    const int64_t outra = parcelas("Receber", {"10"})[0];
    // Taken again because the helper has just stored another title; `antes` no longer describes
    // the table.
    const std::string com_outra = retrato();
    auto forma = g("renegociar_parcelas", {{outra}, {{"forma_pagamento", "Carnê da loja"}}});
    EXPECT_EQ(forma["erro"], "Valor inválido em Forma: Carnê da loja");
    EXPECT_EQ(retrato(), com_outra);
    EXPECT_NE(antes, com_outra);
    // One good id does not save a list that also has a text in it. Here the wrong type is answered
    // on the envelope and does not throw.
    auto errado = g("renegociar_parcelas", {{ids[0], "x"}});
    EXPECT_EQ(errado["ok"], false);
    EXPECT_EQ(errado["erro"], "A lista de parcelas deve ter apenas números inteiros.");
}

// One installment goes through late charges, settlement into an account, cash flow and
// reconciliation. The steps depend on each other: the balance needs the settlement, and the
// reversal needs the reconciliation undone.
TEST_F(GestaoFinanceiro, encargos_conciliacao_saldos_e_fluxo) {
    usuario("Ana", "ana", "senha-ana");
    entrar_gestao("ana", "senha-ana");
    {
        auto s = sessao();
        auto e = s.primeiro<Empresa>("ORDER BY id");
        // Uses the company already stored, if there is one, and creates it otherwise. Either way
        // the rates below are set on the first company by id.
        if (!e) {
            e = std::make_shared<Empresa>();
            e->razao_social = "Loja";
            s.adicionar(e);
        }
        e->juros_mora_mensal = d("2");
        e->multa_atraso = d("2");
        s.commit();
    }
    const int64_t p = parcelas("Receber", {"100"})[0];
    // 15 days late on 100.00 at 2 % a month and a 2 % fee: 100 x 2 / 100 / 30 x 15 = 1.00, 2.00.
    auto e = g("sugerir_encargos", {p, "2026-03-25"});
    ASSERT_EQ(e["ok"], true) << e.dump();
    EXPECT_EQ(e["dias_atraso"], 15);
    EXPECT_DOUBLE_EQ(n(e["juros"]), 1.0);
    EXPECT_DOUBLE_EQ(n(e["multa"]), 2.0);
    // The principal plus both charges: 100.00 + 1.00 + 2.00. The call only suggests them; the
    // settlement below is made with the principal alone.
    EXPECT_DOUBLE_EQ(n(e["total"]), 103.0);

    const int64_t banco = conta("Banco", "1000");
    auto b = g("liquidar_parcela", {p, {{"valor_principal", "100"}, {"data_pagamento", "2026-03-03"}, {"conta_caixa_id", banco}}});
    ASSERT_EQ(b["ok"], true) << b.dump();
    const int64_t baixa = b["parcela"]["baixas"][0]["id"];

    auto saldos = g("saldos_contas");
    ASSERT_EQ(saldos["ok"], true) << saldos.dump();
    // The account's opening 1000.00 plus the 100.00 just received into it.
    EXPECT_DOUBLE_EQ(n(saldos["saldo_total"]), 1100.0);
    // The opening balance counts only what was paid before the period: 1000.00, then 100.00 on
    // day 3 gives 1100.00 at the end.
    auto fluxo = g("fluxo_caixa", {"2026-03-01", "2026-03-31"});
    ASSERT_EQ(fluxo["ok"], true) << fluxo.dump();
    EXPECT_DOUBLE_EQ(n(fluxo["saldo_inicial"]), 1000.0);
    EXPECT_DOUBLE_EQ(n(fluxo["recebido"]), 100.0);
    EXPECT_DOUBLE_EQ(n(fluxo["saldo_projetado"]), 1100.0);
    // The flow has one line, on the day of the payment. The due date, the 10th, also falls in the
    // period but adds none, as nothing is left to receive.
    ASSERT_EQ(fluxo["linhas"].size(), 1u);
    EXPECT_EQ(fluxo["linhas"][0]["dia"], "2026-03-03");

    auto c = g("conciliar_lancamentos", {{baixa, 999}});
    ASSERT_EQ(c["ok"], true) << c.dump();
    // Two ids were sent and one changed: 999 does not exist and is passed over, whereas a
    // renegotiation refuses the whole list for an unknown id.
    EXPECT_EQ(c["alterados"], 1);
    auto l = g("lancamentos_conciliacao", {banco});
    EXPECT_EQ(l["conciliados"], 1);
    EXPECT_EQ(l["pendentes"], 0);
    const std::string antes = retrato();
    auto estorno = g("estornar_liquidacao", {baixa});
    EXPECT_EQ(estorno["erro"], "Baixa conciliada não pode ser estornada — desfaça a conciliação antes.");
    EXPECT_EQ(retrato(), antes);
    // The `false` undoes the reconciliation, which is what lets the next reversal through. With no
    // settlement left, the installment is open again.
    EXPECT_EQ(g("conciliar_lancamentos", {{baixa}, false})["alterados"], 1);
    EXPECT_EQ(g("estornar_liquidacao", {baixa})["parcela"]["status"], "Aberta");
}

// Every row aims at a single rule, with the exact message expected for it. The one stored
// installment is open with its full 100.00, so no row is refused because of an earlier settlement.
TEST_F(GestaoFinanceiro, recusas_do_servico_no_envelope_sem_gravar) {
    usuario("Ana", "ana", "senha-ana");
    entrar_gestao("ana", "senha-ana");
    const int64_t p = parcelas("Receber", {"100"})[0];
    const std::string antes = retrato();
    struct Caso {
        std::string operacao;
        Json argumentos;
        std::string erro;
    };
    // "NaN" and "1e400" look like numbers to some parsers, the second being beyond the range of a
    // double, and must be refused just like "abc". The discount row compares 10 with the 5 being
    // settled, not with the balance of 100.
    const std::vector<Caso> casos = {
        {"liquidar_parcela", {p, {{"valor_principal", "150"}}}, "Valor maior que o saldo da parcela (100.00). Use o saldo ou menos."},
        {"liquidar_parcela", {p, {{"valor_principal", "abc"}}}, "Valor: valor numérico inválido."},
        {"liquidar_parcela", {p, {{"valor_principal", "NaN"}}}, "Valor: valor numérico inválido."},
        {"liquidar_parcela", {p, {{"valor_principal", "1e400"}}}, "Valor: valor numérico inválido."},
        {"liquidar_parcela", {p, {{"valor_principal", "5"}, {"desconto", "10"}}}, "Desconto maior que o valor da baixa."},
        {"liquidar_parcela", {p, {{"valor_principal", "5"}, {"juros", "-1"}}}, "Juros: valor não pode ser negativo."},
        {"liquidar_parcela", {p, {{"valor_principal", "5"}, {"data_pagamento", "ontem"}}},
         "Data do pagamento: data inválida (use AAAA-MM-DD)."},
        {"liquidar_parcela", {999, {{"valor_principal", "5"}}}, "Parcela não encontrada."},
        {"estornar_liquidacao", {999}, "Baixa não encontrada."},
        {"renegociar_parcelas", {Json::array()}, "Selecione ao menos uma parcela."},
        {"renegociar_parcelas", {{999}}, "Alguma parcela não foi encontrada."},
        {"conciliar_lancamentos", {Json::array()}, "Selecione ao menos um lançamento."},
        {"fluxo_caixa", {"2026-03-31", "2026-03-01"}, "A data final não pode ser anterior à inicial."},
        {"listar_parcelas", {"Receber", "quase"}, "Situação desconhecida: quase"},
        {"listar_parcelas", {"Receber", "abertas", "31/03/2026"}, "Data inválida (use AAAA-MM-DD)."},
        {"sugerir_encargos", {999}, "Parcela não encontrada."},
    };
    for (const auto& c : casos) {
        auto r = g(c.operacao, c.argumentos);
        EXPECT_EQ(r["ok"], false) << c.argumentos.dump();
        EXPECT_EQ(r["erro"], c.erro) << c.argumentos.dump();
    }
    EXPECT_EQ(retrato(), antes);
    // The settlement's data must be an object and the type a text. A wrong shape is thrown to the
    // caller, unlike the refusals above.
    EXPECT_THROW(g("liquidar_parcela", {p, "40"}), pdv::ArgumentosInvalidosError);
    EXPECT_THROW(g("listar_parcelas", {1}), pdv::ArgumentosInvalidosError);
}
