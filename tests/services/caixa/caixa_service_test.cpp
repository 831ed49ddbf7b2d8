// The cash register: opening, withdrawals and supplies, the balance derived from movements,
// summaries (blind or not), closing with a difference and its treatment, history, and one
// operator never holding two open sessions. Expected amounts are worked out by hand.
#include "pelmar_core/services/caixa/caixa_service.h"

#include <gtest/gtest.h>

#include <functional>

#include "apoio/mensagem.h"
#include "services/venda/loja_de_teste.h"

using namespace pelmar;
using namespace pelmar::core;
using namespace pelmar::core::caixa_service;

namespace {

// Drives the cash session functions through a test store database. A typical test opens a session
// with abrir_caixa, adds movements through venda_no_caixa, sangria, suprimento or
// registrar_devolucao, and then checks the derived balance, the summary, the closing result or the
// refusal message. The helpers work through database sessions of their own while a test often
// holds another in `s`, so a row has to be committed before the other side can see it. Tests that
// expect nothing to be written take retrato() before and after the calls and compare the two.
class Caixa : public teste::LojaDeTeste {
protected:
    // A sale record as finalization leaves it, with its cash movement added to the session.
    static void venda_no_caixa(const CaixaSessao& caixa, int64_t numero, const char* total, const char* forma) {
        auto s = sessao();
        auto v = std::make_shared<Venda>();
        v->numero = numero;
        v->total = Decimal::de_texto(total);
        v->forma_pagamento = forma;
        v->caixa_sessao_id = caixa.id;
        s.adicionar(v);
        // The flush gives the sale its id, which the cash movement needs in order to point back to
        // it, while the transaction stays open until the commit below.
        s.flush();
        auto parte = std::make_shared<VendaPagamento>();
        parte->forma = forma;
        // The std::string makes this a comparison of contents rather than of pointers. Anything
        // but the exact text "Dinheiro" becomes "Outros", so a "Cartao Credito" payment keeps its
        // name in forma and stays out of the drawer balance.
        parte->tipo = std::string(forma) == "Dinheiro" ? "Dinheiro" : "Outros";
        parte->valor = v->total;
        registrar_venda(s, caixa, *v, {parte});
        // registrar_venda works inside the caller's transaction, so the sale, its payment and its
        // movement become visible to the test's other sessions together.
        s.commit();
    }

    // Loads the row again in a fresh session, so the result reflects what is in the database and
    // not what a test still holds in memory.
    static Decimal saldo(int64_t caixa_id) {
        auto s = sessao();
        return saldo_dinheiro(s, *s.obter<CaixaSessao>(caixa_id));
    }

    // The default operator is 7 and an operator cannot hold two open sessions, so a test that
    // needs several open at once has to pass different ids. The returned object outlives the
    // session that made it.
    static std::shared_ptr<CaixaSessao> abrir_caixa(const Json& valor, std::optional<int64_t> operador = 7,
                                                    const std::string& nome = "Ana") {
        auto s = sessao();
        return abrir(s, valor, nome, std::nullopt, operador);
    }

    // Fixes the expected error type to CaixaInvalidoError, so a test passes just the call that
    // should be refused and compares the text.
    template <class F> static std::string mensagem_de(F&& f) {
        return teste::mensagem_de<CaixaInvalidoError>(std::forward<F>(f));
    }
};

}  // namespace

TEST_F(Caixa, abertura_com_zero_cria_a_sessao_sem_movimento_e_saldo_zero) {
    auto caixa = abrir_caixa("0", 7, "  Ana Souza  ");
    auto s = sessao();
    auto lido = s.obter<CaixaSessao>(caixa->id);
    EXPECT_EQ(lido->status, "Aberta");
    EXPECT_EQ(lido->operador_nome, "Ana Souza");
    EXPECT_EQ(lido->operador_id, 7);
    EXPECT_EQ(lido->valor_abertura, Decimal(0));
    // An opening of zero leaves no "Abertura" row, so the first movement of such a session is
    // whatever happens next.
    EXPECT_TRUE(movimentos(s, *lido).empty());
    EXPECT_EQ(saldo_dinheiro(s, *lido), Decimal(0));
}

TEST_F(Caixa, abertura_registra_o_fundo_de_troco) {
    // The comma is the decimal separator here, and the name holds nothing but spaces: after
    // trimming nothing is left, so it is stored as null and not as an empty text.
    auto caixa = abrir_caixa("150,75", 7, "   ");
    auto s = sessao();
    auto movs = movimentos(s, *caixa);
    ASSERT_EQ(movs.size(), 1u);
    EXPECT_EQ(movs[0]->tipo, "Abertura");
    EXPECT_EQ(movs[0]->valor, Decimal::de_texto("150.75"));
    EXPECT_EQ(movs[0]->descricao, "Fundo de troco");
    EXPECT_EQ(s.obter<CaixaSessao>(caixa->id)->operador_nome, std::nullopt);
    EXPECT_EQ(saldo_dinheiro(s, *caixa), Decimal::de_texto("150.75"));
}

TEST_F(Caixa, vendas_em_dinheiro_e_cartao_somam_no_resumo_mas_so_o_dinheiro_vai_para_a_gaveta) {
    auto caixa = abrir_caixa("100");
    venda_no_caixa(*caixa, 1, "30.00", "Dinheiro");
    venda_no_caixa(*caixa, 2, "50.00", "Cartao Credito");
    {  // a sale movement written elsewhere without a payment kind counts as "Outros"
        auto s = sessao();
        auto m = std::make_shared<MovimentoCaixa>();
        m->caixa_sessao_id = caixa->id;
        m->tipo = "Venda";
        m->valor = Decimal::de_texto("4.50");
        s.adicionar(m);
        s.commit();
    }
    // 100 of opening fund plus 30 in cash. The 50 by card and the 4.50 without a payment form are
    // sales but do not count as drawer money.
    EXPECT_EQ(saldo(caixa->id), Decimal(130));
    auto s = sessao();
    auto r = resumo(s, *s.obter<CaixaSessao>(caixa->id));
    // The count comes from sale movements, so the one written by hand without a sale behind it is
    // included: 30 + 50 + 4.50 = 84.50 in three sales.
    EXPECT_EQ(r["vendas"], 3);
    EXPECT_DOUBLE_EQ(r["total_vendas"].get<double>(), 84.5);
    EXPECT_DOUBLE_EQ(r["saldo_dinheiro"].get<double>(), 130.0);
    EXPECT_DOUBLE_EQ(r["valor_abertura"].get<double>(), 100.0);
    // Compared as text, so the order of the keys matters as well as the amounts: the forms come
    // out alphabetically.
    EXPECT_EQ(r["por_forma"].dump(), R"({"Cartao Credito":50.0,"Dinheiro":30.0,"Outros":4.5})");
    EXPECT_EQ(r["operador"], "Ana");
    EXPECT_EQ(r["cego"], false);
    ASSERT_EQ(r["movimentos"].size(), 4u);
    EXPECT_EQ(r["movimentos"][0]["tipo"], "Abertura");
    EXPECT_EQ(r["movimentos"][1]["descricao"], "Venda 1");
    EXPECT_EQ(r["movimentos"][2]["forma_pagamento"], "Cartao Credito");
    // In the list of movements a missing form shows as a dash and a missing description as an
    // empty text, while the totals by form put the same row under "Outros".
    EXPECT_EQ(r["movimentos"][3]["forma_pagamento"], "—");
    EXPECT_EQ(r["movimentos"][3]["descricao"], "");
    // The counted amount is left out of the summary of an open session altogether; it is not
    // present as null or zero.
    EXPECT_FALSE(r.contains("valor_informado"));
}

TEST_F(Caixa, sangria_de_todo_o_saldo_e_aceita_e_um_centavo_a_mais_e_recusada) {
    auto caixa = abrir_caixa("100");
    venda_no_caixa(*caixa, 1, "20.00", "Dinheiro");
    auto s = sessao();
    // The drawer holds 100 + 20 = 120.00, so 120.01 is one cent too many. The message reports the
    // available balance with a dot and two decimals, whatever way the amount was typed.
    EXPECT_EQ(mensagem_de([&] { sangria(s, caixa->id, "120,01", "troco"); }),
              "Sangria maior que o dinheiro em caixa (120.00).");
    EXPECT_EQ(saldo(caixa->id), Decimal(120));
    // The limit is inclusive: taking exactly the balance is allowed and brings it to zero. No
    // commit follows here, yet saldo() sees the withdrawal from another session, so sangria saves
    // its own work.
    auto m = sangria(s, caixa->id, "120.00", "");
    EXPECT_EQ(m->tipo, "Sangria");
    EXPECT_EQ(m->descricao, "Retirada de numerário");
    EXPECT_EQ(saldo(caixa->id), Decimal(0));
    EXPECT_EQ(mensagem_de([&] { sangria(s, caixa->id, "0.01", ""); }), "Sangria maior que o dinheiro em caixa (0.00).");
}

TEST_F(Caixa, suprimento_entra_no_saldo_com_o_motivo_ou_o_texto_padrao) {
    auto caixa = abrir_caixa("0");
    auto s = sessao();
    EXPECT_EQ(suprimento(s, caixa->id, "50", "  ")->descricao, "Entrada de numerário");
    // Amounts are accepted as JSON numbers as well as typed text.
    EXPECT_EQ(suprimento(s, caixa->id, 25.5, "moedas")->descricao, "moedas");
    EXPECT_EQ(sangria(s, caixa->id, "10", "  pagamento do gás ")->descricao, "pagamento do gás");
    // 50 + 25.50 - 10 = 65.50.
    EXPECT_EQ(saldo(caixa->id), Decimal::de_texto("65.50"));
    auto r = resumo(s, *caixa);
    EXPECT_DOUBLE_EQ(r["suprimentos"].get<double>(), 75.5);
    // Withdrawals are reported as a positive total, although they lower the balance.
    EXPECT_DOUBLE_EQ(r["sangrias"].get<double>(), 10.0);
}

TEST_F(Caixa, cada_movimento_e_guardado_em_centavos_arredondado_meio_para_cima) {
    auto caixa = abrir_caixa("10,005");  // 10.01
    auto s = sessao();
    EXPECT_EQ(s.obter<CaixaSessao>(caixa->id)->valor_abertura, Decimal::de_texto("10.01"));
    EXPECT_EQ(suprimento(s, caixa->id, "0.125", "")->valor, Decimal::de_texto("0.13"));
    // 10.01 + 0.13 = 10.14. Rounding the sum instead would give 10.005 + 0.125 = 10.130, or 10.13,
    // so this figure proves that amounts are rounded one by one before they are added.
    EXPECT_EQ(saldo(caixa->id), Decimal::de_texto("10.14"));
    // Less than half a cent is nothing to withdraw.
    EXPECT_EQ(mensagem_de([&] { sangria(s, caixa->id, "0,004", ""); }), "O valor da sangria deve ser maior que zero.");
}

TEST_F(Caixa, valores_digitados_nas_duas_formas_e_recusas_com_o_nome_do_campo) {
    // With a comma present the dot groups thousands; in the next line, without a comma, the dot is
    // the decimal separator. Both give 1234.56. The operators differ because all these sessions
    // stay open.
    EXPECT_EQ(abrir_caixa("1.234,56", 1)->valor_abertura, Decimal::de_texto("1234.56"));
    EXPECT_EQ(abrir_caixa("1234.56", 2)->valor_abertura, Decimal::de_texto("1234.56"));
    // A null amount opens with zero and is not refused.
    EXPECT_EQ(abrir_caixa(nullptr, 3)->valor_abertura, Decimal(0));
    auto caixa = abrir_caixa("100", 4);
    auto s = sessao();
    // The call is kept as a function so that it runs inside mensagem_de in the loop below, and not
    // while the table is being built.
    struct Caso {
        std::function<void()> acao;
        std::string mensagem;
    };
    // Operator 5 has no open session, so the opening cases fail on the amount and not on a second
    // session. Zero is refused for a withdrawal or a supply, while an opening or a count refuses
    // only negatives. The count of -1e300 is reported as invalid and not as negative, which shows
    // that the size of a number is checked before its sign.
    const Caso casos[] = {
        {[&] { abrir_caixa("abc", 5); }, "Valor de abertura: valor numérico inválido."},
        {[&] { abrir_caixa("-1", 5); }, "O valor de abertura não pode ser negativo."},
        {[&] { abrir_caixa(Json::array(), 5); }, "Valor de abertura: valor numérico inválido."},
        {[&] { sangria(s, caixa->id, "dez", ""); }, "Valor da sangria: valor numérico inválido."},
        {[&] { sangria(s, caixa->id, "0", ""); }, "O valor da sangria deve ser maior que zero."},
        {[&] { sangria(s, caixa->id, "-5", ""); }, "O valor da sangria deve ser maior que zero."},
        {[&] { suprimento(s, caixa->id, "1,2,3", ""); }, "Valor do suprimento: valor numérico inválido."},
        {[&] { suprimento(s, caixa->id, "", ""); }, "O valor do suprimento deve ser maior que zero."},
        {[&] { fechar(s, caixa->id, "NaN"); }, "Valor contado: valor numérico inválido."},
        {[&] { fechar(s, caixa->id, "-0,01"); }, "O valor contado não pode ser negativo."},
        // Numbers no money column keeps, which would not even round to cents.
        {[&] { abrir_caixa(1e308, 5); }, "Valor de abertura: valor numérico inválido."},
        {[&] { sangria(s, caixa->id, "99999999999999999999999999999999,5", ""); },
         "Valor da sangria: valor numérico inválido."},
        {[&] { suprimento(s, caixa->id, "10000000000000", ""); }, "Valor do suprimento: valor numérico inválido."},
        {[&] { fechar(s, caixa->id, -1e300); }, "Valor contado: valor numérico inválido."},
        {[&] { sangria(s, caixa->id, "1", std::string(301, 'x')); }, "O motivo pode ter no máximo 300 caracteres."},
        {[&] { fechar(s, caixa->id, "100", "Nenhum", std::string(501, 'x')); },
         "A observação pode ter no máximo 500 caracteres."},
    };
    // Taken after the valid openings above, because those do write. One comparison after the loop
    // covers the whole table.
    auto antes = retrato();
    for (auto& c : casos) EXPECT_EQ(mensagem_de(c.acao), c.mensagem);
    EXPECT_EQ(retrato(), antes);
    // 300 characters, accented ones counted once each, are accepted.
    std::string longo;
    // "ç" takes two bytes in UTF-8, so this text has 300 characters in 600 bytes; a limit counted
    // in bytes would refuse it.
    for (int i = 0; i < 300; ++i) longo += "ç";
    EXPECT_EQ(sangria(s, caixa->id, "1", longo)->descricao, longo);
}

TEST_F(Caixa, sessao_inexistente_ou_fechada_recusa_sangria_suprimento_e_fechamento) {
    auto caixa = abrir_caixa("0");
    auto s = sessao();
    // No session has id 999, and a missing session gets its own message, different from that of a
    // closed one.
    EXPECT_EQ(mensagem_de([&] { sangria(s, 999, "1", ""); }), "Sessão de caixa não encontrada.");
    EXPECT_EQ(mensagem_de([&] { fechar(s, 999, "0"); }), "Sessão de caixa não encontrada.");
    // The balance is zero and the count is zero, so the session closes without needing a
    // treatment. The three calls after it then meet the same refusal, a second closing included.
    fechar(s, caixa->id, "0");
    EXPECT_EQ(mensagem_de([&] { sangria(s, caixa->id, "1", ""); }), "Esta sessão de caixa já está fechada.");
    EXPECT_EQ(mensagem_de([&] { suprimento(s, caixa->id, "1", ""); }), "Esta sessão de caixa já está fechada.");
    EXPECT_EQ(mensagem_de([&] { fechar(s, caixa->id, "0"); }), "Esta sessão de caixa já está fechada.");
}

TEST_F(Caixa, fechamento_sem_diferenca_grava_contado_esperado_e_movimento) {
    auto caixa = abrir_caixa("100");
    venda_no_caixa(*caixa, 1, "30.00", "Dinheiro");
    auto s = sessao();
    // The expected amount is 100 + 30 = 130, equal to the count, so "Nenhum" is accepted. The note
    // is stored without its outer spaces.
    auto r = fechar(s, caixa->id, "130,00", "Nenhum", "  tudo certo ");
    EXPECT_EQ(r["status"], "Fechada");
    EXPECT_DOUBLE_EQ(r["valor_informado"].get<double>(), 130.0);
    EXPECT_DOUBLE_EQ(r["valor_calculado"].get<double>(), 130.0);
    EXPECT_DOUBLE_EQ(r["diferenca"].get<double>(), 0.0);
    EXPECT_EQ(r["tratamento_diferenca"], "Nenhum");
    EXPECT_TRUE(r["data_fechamento"].is_string());
    EXPECT_DOUBLE_EQ(r["saldo_dinheiro"].get<double>(), 130.0);  // the closing count moves no money
    auto lido = reler<CaixaSessao>(caixa->id);
    EXPECT_EQ(lido->status, "Fechada");
    EXPECT_EQ(lido->observacao, "tudo certo");
    EXPECT_TRUE(lido->data_fechamento.has_value());
    auto movs = movimentos(s, *lido);
    // Opening, sale and closing, in the order they were written. The closing row carries the
    // counted amount as a record of the count.
    ASSERT_EQ(movs.size(), 3u);
    EXPECT_EQ(movs[2]->tipo, "Fechamento");
    EXPECT_EQ(movs[2]->valor, Decimal(130));
    EXPECT_EQ(movs[2]->descricao, "Conferência de fechamento");
    // The audit log is for treated differences, so a closing that matches leaves no entry there.
    EXPECT_TRUE(s.linhas("SELECT id FROM registros_auditoria").empty());
}

TEST_F(Caixa, diferenca_sem_tratamento_e_recusada_com_o_sinal) {
    auto caixa = abrir_caixa("100");
    auto s = sessao();
    auto antes = retrato();
    // The difference is counted minus expected: 99.50 - 100 = -0.50 for a shortage, and 100.25 -
    // 100 = 0.25 for a surplus below. Leaving the treatment out has the same effect as passing
    // "Nenhum".
    EXPECT_EQ(mensagem_de([&] { fechar(s, caixa->id, "99.50"); }),
              "Há diferença de -0.50 — escolha como tratá-la antes de fechar.");
    EXPECT_EQ(mensagem_de([&] { fechar(s, caixa->id, "100,25", "Nenhum"); }),
              "Há diferença de 0.25 — escolha como tratá-la antes de fechar.");
    // The count matches here, so the refusal comes from the unknown name alone: treatments are
    // validated even when there is no difference to treat.
    EXPECT_EQ(mensagem_de([&] { fechar(s, caixa->id, "100", "Perdoado"); }),
              "Tratamento de diferença desconhecido: Perdoado");
    EXPECT_EQ(retrato(), antes);
    // With no difference any treatment is stored.
    EXPECT_EQ(fechar(s, caixa->id, "100", "CobrirComFundo")["tratamento_diferenca"], "CobrirComFundo");
}

TEST_F(Caixa, devolucao_em_dinheiro_baixa_o_saldo_e_depois_do_fechamento_nada_registra) {
    auto caixa = abrir_caixa("50");
    auto s = sessao();
    auto v = std::make_shared<Venda>();
    v->numero = 12;
    v->total = Decimal::de_texto("20.00");
    s.adicionar(v);
    s.flush();
    // Without a description the movement takes one built from the sale number. The sale sets no
    // payment form, and its return is counted as "Dinheiro" in the summary further down.
    auto m = registrar_devolucao(s, s.obter<CaixaSessao>(caixa->id), *v);
    ASSERT_TRUE(m);
    EXPECT_EQ(m->tipo, "Devolucao");
    EXPECT_EQ(m->descricao, "Cancelamento da venda 12");
    EXPECT_EQ(m->venda_id, v->id);
    // A copy in memory that keeps the id and the 20.00 of the first sale, so the two returns
    // differ in payment form and description.
    auto cartao = *v;
    cartao.forma_pagamento = "Pix";
    EXPECT_EQ(registrar_devolucao(s, s.obter<CaixaSessao>(caixa->id), cartao, "Devolução 13")->descricao,
              "Devolução 13");
    // Without a session there is nowhere to register the return, and the result is null instead of
    // an error.
    EXPECT_EQ(registrar_devolucao(s, nullptr, *v), nullptr);
    // registrar_devolucao leaves the commit to its caller, as registrar_venda does; saldo() reads
    // through another session and needs the rows saved.
    s.commit();
    EXPECT_EQ(saldo(caixa->id), Decimal(30));  // the Pix return does not leave the drawer
    {
        auto r = resumo(s, *s.obter<CaixaSessao>(caixa->id));
        // The total of returns is positive, 20 + 20 = 40, while the breakdown by form shows the
        // same amounts as negative.
        EXPECT_DOUBLE_EQ(r["devolucoes"].get<double>(), 40.0);
        EXPECT_EQ(r["por_forma"].dump(), R"({"Dinheiro":-20.0,"Pix":-20.0})");
    }
    fechar(s, caixa->id, "30");
    auto fechada = s.obter<CaixaSessao>(caixa->id);
    // A closed session behaves like a missing one: the call returns null and adds no movement, so
    // the closed figures stay as they were counted.
    EXPECT_EQ(registrar_devolucao(s, fechada, *v), nullptr);
    s.commit();
    EXPECT_EQ(movimentos(s, *fechada).size(), 4u);  // fund, two returns, closing
}

TEST_F(Caixa, fechamento_cego_esconde_o_esperado_ate_fechar) {
    auto caixa = abrir_caixa("80");
    auto s = sessao();
    // The third argument asks for the hidden summary. The expected amount is left out entirely, so
    // a screen cannot show it by mistake; "cego" tells the reader why the keys are missing.
    auto aberto = resumo(s, *caixa, true);
    EXPECT_EQ(aberto["cego"], true);
    EXPECT_FALSE(aberto.contains("saldo_dinheiro"));
    EXPECT_FALSE(aberto.contains("valor_calculado"));
    // Closing returns the full summary, since the count has already been given and there is
    // nothing left to hide.
    auto fechado = fechar(s, caixa->id, "80");
    EXPECT_EQ(fechado["cego"], false);
    EXPECT_DOUBLE_EQ(fechado["saldo_dinheiro"].get<double>(), 80.0);
    // Once closed, counted, expected and difference show even in a hidden summary.
    auto escondido = resumo(s, *s.obter<CaixaSessao>(caixa->id), true);
    EXPECT_FALSE(escondido.contains("saldo_dinheiro"));
    EXPECT_DOUBLE_EQ(escondido["valor_calculado"].get<double>(), 80.0);
    EXPECT_DOUBLE_EQ(escondido["diferenca"].get<double>(), 0.0);
}

TEST_F(Caixa, cada_operador_ve_so_a_propria_sessao_e_nao_abre_duas) {
    auto da_ana = abrir_caixa("10", 7, "Ana");
    auto do_beto = abrir_caixa("20", 8, "Beto");
    auto s = sessao();
    EXPECT_EQ(sessao_aberta(s, 7)->id, da_ana->id);
    EXPECT_EQ(sessao_aberta(s, 8)->id, do_beto->id);
    EXPECT_EQ(sessao_aberta(s, 9), nullptr);
    EXPECT_EQ(sessao_aberta(s, std::nullopt)->id, do_beto->id);  // anyone's, the most recent
    // An operator is held back by a session of their own, while an opening without an operator, as
    // in the next check, is refused when anyone has one open. The two cases have different
    // messages.
    EXPECT_EQ(mensagem_de([&] { abrir_caixa("0", 7, "Ana"); }),
              "Você já tem um caixa aberto — feche-o antes de abrir outro.");
    EXPECT_EQ(mensagem_de([&] { abrir_caixa("0", std::nullopt, "Sem conta"); }),
              "Já existe um caixa aberto — feche-o antes de abrir outro.");
    // Closing frees operator 7 although Beto's session is still open. The next opening creates a
    // new session with a new id and does not revive the old one.
    fechar(s, da_ana->id, "10");
    EXPECT_EQ(sessao_aberta(s, 7), nullptr);
    EXPECT_NE(abrir_caixa("0", 7, "Ana")->id, da_ana->id);
}

TEST_F(Caixa, historico_mais_recente_primeiro_com_o_terminal) {
    int64_t t = terminal("PDV01");
    auto s = sessao();
    auto primeira = abrir(s, "10", "Ana", t, 1);
    // 9.90 counted against 10.00 expected is a difference of -0.10, so a treatment has to be given
    // for the closing to go through.
    fechar(s, primeira->id, "9.90", "DescontarOperador");
    auto segunda = abrir(s, "0", "", std::nullopt, 2);
    auto h = historico(s, 50);
    ASSERT_EQ(h.size(), 2u);
    EXPECT_EQ(h[0]["id"], segunda->id);
    EXPECT_EQ(h[0]["terminal"], "—");
    EXPECT_EQ(h[0]["operador"], "—");
    // The history keeps these keys with null values for an open session, unlike the summary, which
    // leaves the counted amount out.
    EXPECT_TRUE(h[0]["data_fechamento"].is_null());
    EXPECT_TRUE(h[0]["valor_informado"].is_null());
    EXPECT_TRUE(h[0]["diferenca"].is_null());
    EXPECT_EQ(h[0]["status"], "Aberta");
    EXPECT_EQ(h[1]["terminal"], "PDV01");
    EXPECT_EQ(h[1]["operador"], "Ana");
    EXPECT_DOUBLE_EQ(h[1]["valor_informado"].get<double>(), 9.9);
    EXPECT_DOUBLE_EQ(h[1]["diferenca"].get<double>(), -0.1);
    EXPECT_EQ(h[1]["tratamento_diferenca"], "DescontarOperador");
    // The second argument is the maximum number of sessions returned.
    EXPECT_EQ(historico(s, 1).size(), 1u);
}

TEST_F(Caixa, diferenca_tratada_fecha_e_fica_na_auditoria_com_sobra_ou_falta) {
    int64_t t = terminal("PDV02");
    auto s = sessao();
    auto falta = abrir(s, "100", "Ana", t, 7);
    // 99.50 - 100 = -0.50. The result and the session row keep the sign; the audit entry stores
    // 0.50 and says "falta" or "sobra" in words.
    auto r = fechar(s, falta->id, "99,50", "Abonado", "contado duas vezes");
    EXPECT_DOUBLE_EQ(r["diferenca"].get<double>(), -0.5);
    EXPECT_EQ(r["tratamento_diferenca"], "Abonado");
    EXPECT_EQ(reler<CaixaSessao>(falta->id)->diferenca, Decimal::de_texto("-0.50"));
    auto sobra = abrir(s, "10", "Beto", std::nullopt, 8);
    fechar(s, sobra->id, "10.25", "RecolherSobra");
    // Ordered by id, the entries follow the order of the closings: first Ana's shortage, then
    // Beto's surplus.
    auto auditoria = s.consultar<RegistroAuditoria>("ORDER BY id");
    ASSERT_EQ(auditoria.size(), 2u);
    EXPECT_EQ(auditoria[0]->acao, "DiferencaCaixaTratada");
    EXPECT_EQ(auditoria[0]->descricao, "Caixa " + std::to_string(falta->id) + ": falta de 0.50 tratada como Abonado");
    EXPECT_EQ(auditoria[0]->usuario_nome, "Ana");
    EXPECT_EQ(auditoria[0]->valor, Decimal::de_texto("0.50"));
    EXPECT_EQ(auditoria[0]->documento, std::to_string(falta->id));
    EXPECT_EQ(auditoria[0]->terminal_id, t);
    EXPECT_EQ(auditoria[1]->descricao, "Caixa " + std::to_string(sobra->id) + ": sobra de 0.25 tratada como RecolherSobra");
    EXPECT_EQ(auditoria[1]->terminal_id, std::nullopt);
}

TEST_F(Caixa, fechamento_cuja_auditoria_falha_nao_fecha_nada) {
    auto caixa = abrir_caixa("100");
    auto s = sessao();
    // The trigger makes any insert into the audit table fail, which stands for a database error in
    // the middle of a closing.
    s.executar("CREATE TRIGGER falha BEFORE INSERT ON registros_auditoria BEGIN SELECT RAISE(ABORT, 'disco cheio'); END");
    // The trigger has to be committed first; otherwise the rollback of the failed closing would
    // take it away too.
    s.commit();
    auto antes = retrato();
    // 90 against 100 leaves -10, and it is the treated difference that leads to an audit entry.
    // The database error reaches the caller as ErroBanco, not as a refusal. The session, its
    // closing movement and the audit entry are saved together or not at all.
    EXPECT_THROW(fechar(s, caixa->id, "90", "DescontarOperador"), ErroBanco);
    EXPECT_EQ(retrato(), antes);
    EXPECT_EQ(reler<CaixaSessao>(caixa->id)->status, "Aberta");
}
