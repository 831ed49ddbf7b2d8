// Cancellation, returns and exchanges, orders and the last sales through the bridge.
#include <gtest/gtest.h>

#include "pdv/balcao.h"
#include "pelmar_core/models/administracao.h"

using namespace pelmar;
using namespace pelmar::core;
using pelmar::pdv::PdvApi;

namespace {

// Puts Carla at an open till with a group that lacks the CancelarCupom and TrocarProdutos keys, so
// a cancellation or an exchange of hers is refused until Ana's credentials come with the call.
// Stock starts at 10 bags of 20.00 each, and the stock and money figures in the tests are counted
// from there. Tests sell through vender, act on the answered number through the bridge, then read
// the database back to see what was really written.
class Devolucao : public teste::Balcao {
protected:
    void SetUp() override {
        Balcao::SetUp();
        usuario("Carla", "carla", "senha-carla",
                grupo("Caixas", chaves_pdv_sem({"CancelarCupom", "TrocarProdutos"})));
        usuario("Ana", "ana", "senha-ana");
        terminal("PDV-01");
        arroz = produto("7891000000011", "Arroz 5kg", "20.00", "10");
        entrar("carla", "senha-carla");
        // A fatal failure in SetUp keeps the test body from running, so no test goes on to sell
        // without an open till.
        ASSERT_EQ(chamar("abrir_caixa", {"50"})["ok"], true);
    }

    // A cash sale of `quantidade` bags of rice; answers its number.
    int64_t vender(const char* quantidade, std::optional<int64_t> pedido_id = std::nullopt) {
        // The arguments are positional: the nulls and blanks hold the places up to the ninth,
        // which is the order being converted, or null for a plain sale.
        auto r = chamar("finalizar_venda", {Json::array({{{"produto_id", arroz}, {"quantidade", quantidade}}}),
                                            "Dinheiro", nullptr, "", "0", 0, nullptr, nullptr,
                                            pedido_id ? Json(*pedido_id) : Json(nullptr)});
        // EXPECT rather than ASSERT, because ASSERT returns nothing and cannot be used in a
        // function that answers a value. If a refused sale carries no number, the conversion below
        // throws and ends the test.
        EXPECT_EQ(r["ok"], true) << r.dump();
        return r["numero"].get<int64_t>();
    }

    // Takes the lowest id when several records share the number. The result is dereferenced
    // unchecked by the callers, so ask for a number that exists.
    std::shared_ptr<Venda> venda_de_numero(int64_t numero) {
        return sessao().primeiro<Venda>("WHERE numero = ? ORDER BY id", {numero});
    }

    int64_t arroz = 0;
    // Passed as the last argument of a call, this authorizes that one operation while Carla stays
    // logged in.
    const Json ANA = {{"login", "ana"}, {"senha", "senha-ana"}};
};

}  // namespace

TEST_F(Devolucao, cancelar_sem_a_chave_pede_supervisor_e_com_ele_cancela_e_audita) {
    const int64_t numero = vender("2");
    // The whole envelope is compared: the refusal must name the missing key, since that is how the
    // caller learns which authorization to ask for.
    EXPECT_EQ(chamar("cancelar_venda", {numero, "cliente desistiu"}),
              Json::parse(R"({"ok": false, "erro": "Sem permissão para Cancelar Cupom.",
                              "requer_autorizacao": "CancelarCupom"})"));
    EXPECT_EQ(venda_de_numero(numero)->status, "Finalizada");

    auto r = chamar("cancelar_venda", {numero, "cliente desistiu", ANA});
    EXPECT_EQ(r, Json({{"ok", true}, {"numero", numero}, {"autorizado_por", "Ana"}}));
    EXPECT_EQ(venda_de_numero(numero)->status, "Cancelada");
    // The two bags came back: 10 - 2 + 2 = 10.
    EXPECT_EQ(reler<Produto>(arroz)->estoque, Decimal(10));
    // Two attempts were made and one row is expected, so the refused attempt must not be audited
    // as a cancellation.
    auto auditoria = sessao().consultar<RegistroAuditoria>("WHERE acao = 'CupomCancelado'");
    ASSERT_EQ(auditoria.size(), 1u);
    EXPECT_EQ(auditoria[0]->autorizado_por_nome, "Ana");
    EXPECT_EQ(auditoria[0]->usuario_nome, "Carla");
    // Ana cancels without extra credentials, so what refuses the second cancellation is the sale's
    // status and not a missing key.
    chamar("entrar", {"ana", "senha-ana"});
    EXPECT_EQ(chamar("cancelar_venda", {numero, "de novo"}), PdvApi::_falha("Esta venda já está cancelada."));
}

TEST_F(Devolucao, numero_de_devolucao_ou_de_duas_linhas_e_recusado_sem_cancelar_nada) {
    // Logging in as Ana lets the cancellations below reach the checks on the number without any
    // authorization step.
    entrar("ana", "senha-ana");
    ASSERT_EQ(chamar("abrir_caixa", {"0"})["ok"], true);
    const int64_t venda = vender("3");
    auto devolvida = chamar("registrar_devolucao",
                            {venda, Json::array({{{"produto_id", arroz}, {"quantidade", "1"}}}), "avariado"});
    ASSERT_EQ(devolvida["ok"], true) << devolvida.dump();
    const int64_t numero_devolucao = devolvida["numero"].get<int64_t>();
    // Returns draw from the same numbering as sales, which is why the number of a return can be
    // given to cancelar_venda at all.
    EXPECT_EQ(numero_devolucao, venda + 1);
    EXPECT_EQ(chamar("cancelar_venda", {numero_devolucao, "engano"}),
              PdvApi::_falha("O número " + std::to_string(numero_devolucao) +
                             " é de uma devolução ou troca, não de uma venda — não pode ser cancelado."));

    // A sale of another terminal arrived with the same number as ours.
    const int64_t outra = vender("1");
    // Stored directly, past the bridge, since a sale made through it would take a number of its
    // own.
    auto de_fora = std::make_shared<Venda>();
    de_fora->numero = outra;
    de_fora->total = Decimal(20);
    gravar(de_fora);
    EXPECT_EQ(chamar("cancelar_venda", {outra, "engano"}),
              PdvApi::_falha("Há 2 registros com o número " + std::to_string(outra) +
                             " (vindos de outros terminais) — cancele a venda pela retaguarda."));
    // Covers both records of the shared number as well as the first sale: an ambiguous number must
    // not lead to a guess.
    EXPECT_EQ(sessao().consultar<Venda>("WHERE status = 'Cancelada'").size(), 0u);
    EXPECT_EQ(chamar("cancelar_venda", {999, "engano"}), PdvApi::_falha("Venda 999 não encontrada."));
}

TEST_F(Devolucao, numero_que_nao_e_inteiro_positivo_e_recusado_com_mensagem) {
    const int64_t numero = vender("1");
    // Loosely converted, 1.5 and true would both become 1, a number that can belong to a real
    // sale, so they have to be refused rather than rounded or cast.
    for (const Json& ruim : {Json("abc"), Json(0), Json(-3), Json("12.5"), Json(1.5), Json(""), Json(true)}) {
        EXPECT_EQ(chamar("itens_disponiveis_devolucao", {ruim}), PdvApi::_falha("Número de venda inválido."))
            << ruim.dump();
        // Ana's credentials are included so that a missing key cannot be the reason for the
        // refusal.
        EXPECT_EQ(chamar("cancelar_venda", {ruim, "x", ANA}), PdvApi::_falha("Número de venda inválido."));
        EXPECT_EQ(chamar("buscar_pedido", {ruim}), PdvApi::_falha("Número de pedido inválido."));
    }
    // Typed in a text field, with blanks around it.
    auto r = chamar("itens_disponiveis_devolucao", {" " + std::to_string(numero) + " "});
    EXPECT_EQ(r["ok"], true) << r.dump();
}

TEST_F(Devolucao, troca_da_credito_do_valor_devolvido_e_nao_mexe_no_caixa) {
    const int64_t numero = vender("3");
    chamar("sair");
    // The returnable lines are shown before anyone authorizes anything.
    auto disponiveis = chamar("itens_disponiveis_devolucao", {numero});
    ASSERT_EQ(disponiveis["ok"], true) << disponiveis.dump();
    EXPECT_EQ(disponiveis["numero"], numero);
    EXPECT_EQ(disponiveis["forma_pagamento"], "Dinheiro");
    ASSERT_EQ(disponiveis["itens"].size(), 1u);
    EXPECT_EQ(disponiveis["itens"][0]["produto_id"], arroz);
    EXPECT_EQ(disponiveis["itens"][0]["quantidade_disponivel"], 3.0);
    EXPECT_EQ(disponiveis["itens"][0]["valor_unitario"], 20.0);

    entrar("carla", "senha-carla");
    const Json itens = Json::array({{{"produto_id", arroz}, {"quantidade", "2"}}});
    // This refusal must leave the sale untouched: the same two bags are exchanged by the
    // authorized call below.
    EXPECT_EQ(chamar("registrar_devolucao", {numero, itens, "tamanho errado", "Troca"})["requer_autorizacao"],
              "TrocarProdutos");
    // Counted after the sale, so the movements of the opening and of the sale itself do not
    // disturb the comparison.
    const auto antes = sessao().consultar<MovimentoCaixa>().size();
    auto troca = chamar("registrar_devolucao", {numero, itens, "tamanho errado", "Troca", ANA});
    ASSERT_EQ(troca["ok"], true) << troca.dump();
    // Two bags at 20.00 make 40.00, and in an exchange the whole amount becomes credit.
    EXPECT_EQ(troca["total"], 40.0);
    EXPECT_EQ(troca["credito"], 40.0);
    EXPECT_EQ(troca["autorizado_por"], "Ana");
    EXPECT_TRUE(troca["impressao"].is_null());
    EXPECT_EQ(sessao().consultar<MovimentoCaixa>().size(), antes) << "an exchange moves no money";
    // 10 - 3 sold + 2 exchanged = 9.
    EXPECT_EQ(reler<Produto>(arroz)->estoque, Decimal(9));

    // A return is Carla's own key; the money leaves the drawer.
    auto devolucao = chamar("registrar_devolucao",
                            {numero, Json::array({{{"produto_id", arroz}, {"quantidade", "1"}}}), "avaria"});
    ASSERT_EQ(devolucao["ok"], true) << devolucao.dump();
    EXPECT_EQ(devolucao["credito"], 0.0);
    EXPECT_EQ(devolucao["autorizado_por"], "");
    // Exchanges and returns use up the same balance: 3 sold - 2 exchanged - 1 returned leaves 0.
    EXPECT_EQ(chamar("registrar_devolucao",
                     {numero, Json::array({{{"produto_id", arroz}, {"quantidade", "1"}}}), "avaria"}),
              PdvApi::_falha("Arroz 5kg: só 0 disponível para devolução/troca."));
}

TEST_F(Devolucao, pedido_do_carrinho_volta_pelo_numero_e_a_venda_o_converte_uma_vez) {
    const int64_t maria = cliente("Maria", "100");
    auto pedido = chamar("gerar_pedido", {Json::array({{{"produto_id", arroz}, {"quantidade", "2"}}}), maria, "5"});
    ASSERT_EQ(pedido["ok"], true) << pedido.dump();
    EXPECT_EQ(pedido["numero"], 1);
    // 2 x 20.00 = 40.00, less the discount of 5.00, gives 35.00.
    EXPECT_EQ(pedido["sub_total"], 40.0);
    EXPECT_EQ(pedido["desconto"], 5.0);
    EXPECT_EQ(pedido["total"], 35.0);
    EXPECT_EQ(pedido["impressao"]["ok"], false) << "no printer: the order still stands";
    EXPECT_EQ(reler<Produto>(arroz)->estoque, Decimal(10)) << "an order moves no stock";
    const int64_t pedido_id = pedido["pedido_id"].get<int64_t>();

    chamar("sair");
    auto recuperado = chamar("buscar_pedido", {"1"});
    ASSERT_EQ(recuperado["ok"], true) << recuperado.dump();
    EXPECT_EQ(recuperado["pedido_id"], pedido_id);
    EXPECT_EQ(recuperado["total"], 35.0);
    // The line keeps its full unit price of 20.00; the discount shows in the order's total and is
    // not spread over the lines.
    EXPECT_EQ(recuperado["itens"], Json::parse(R"([{"produto_id": )" + std::to_string(arroz) +
                                               R"(, "descricao": "Arroz 5kg", "preco": 20.0, "quantidade": 2.0}])"));
    EXPECT_EQ(recuperado["cliente"]["nome"], "Maria");
    // Maria's whole limit of 100 is still available, so an open order uses up none of it.
    EXPECT_EQ(recuperado["cliente"]["credito_disponivel"], 100.0);

    entrar("carla", "senha-carla");
    const int64_t venda = vender("2", pedido_id);
    auto convertido = reler<Pedido>(pedido_id);
    EXPECT_EQ(convertido->status, "Convertido");
    EXPECT_EQ(convertido->venda_id, venda_de_numero(venda)->id);
    EXPECT_EQ(chamar("buscar_pedido", {1}), PdvApi::_falha("Pedido 1 não encontrado ou já utilizado."));

    // The same order passed again: the sale is recorded, the order keeps its first sale.
    const int64_t segunda = vender("1", pedido_id);
    EXPECT_EQ(segunda, venda + 1);
    EXPECT_EQ(reler<Pedido>(pedido_id)->venda_id, venda_de_numero(venda)->id);
    chamar("sair");
    EXPECT_EQ(chamar("gerar_pedido", {Json::array({{{"produto_id", arroz}, {"quantidade", "1"}}})}),
              PdvApi::_sem_login());
}

TEST_F(Devolucao, ultimas_vendas_mostra_so_vendas_das_maiores_para_as_menores) {
    const int64_t primeira = vender("1");
    const int64_t segunda = vender("2");
    // The return takes a number between the second and the third sale, so a list that let returns
    // in would show it in the middle.
    chamar("registrar_devolucao", {segunda, Json::array({{{"produto_id", arroz}, {"quantidade", "1"}}}), "avaria"});
    const int64_t terceira = vender("1");
    auto r = chamar("ultimas_vendas");
    ASSERT_EQ(r["ok"], true) << r.dump();
    std::vector<int64_t> numeros;
    for (auto& v : r["vendas"]) numeros.push_back(v["numero"].get<int64_t>());
    EXPECT_EQ(numeros, (std::vector<int64_t>{terceira, segunda, primeira}));
    // Position 1 is the second sale, still 2 x 20.00 and still Finalizada although one of its bags
    // was returned.
    EXPECT_EQ(r["vendas"][1]["total"], 40.0);
    EXPECT_EQ(r["vendas"][1]["forma_pagamento"], "Dinheiro");
    EXPECT_EQ(r["vendas"][1]["status"], "Finalizada");
    EXPECT_FALSE(r["vendas"][1]["data"].get<std::string>().empty());
    EXPECT_EQ(chamar("ultimas_vendas", {"2"})["vendas"].size(), 2u);
    chamar("sair");
    EXPECT_EQ(chamar("ultimas_vendas"), PdvApi::_sem_login());
}

// A number no sale line can keep is refused by the return's own rule, in the envelope.
TEST_F(Devolucao, quantidade_enorme_na_devolucao_responde_a_mensagem_da_devolucao) {
    const int64_t numero = vender("3");
    // One value comes as a JSON number and the other as text with a decimal comma, so both ways of
    // sending a quantity are tried.
    for (const Json& q : {Json(1e308), Json("99999999999999999999999999999999,5")}) {
        testing::internal::CaptureStderr();
        auto r = chamar("registrar_devolucao",
                        {numero, Json::array({{{"produto_id", arroz}, {"quantidade", q}}}), "avaria"});
        // Ends the capture before the checks. An empty log shows that the refusal was handled as
        // an expected answer.
        const std::string log = testing::internal::GetCapturedStderr();
        EXPECT_EQ(r, PdvApi::_falha("Quantidade inválida.")) << q.dump();
        EXPECT_EQ(log, "") << q.dump();
    }
    // 10 - 3 = 7: neither attempt put anything back in stock.
    EXPECT_EQ(reler<Produto>(arroz)->estoque, Decimal(7));
}
