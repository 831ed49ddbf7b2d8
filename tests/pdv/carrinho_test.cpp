// The cart at the counter as the cashier works it: its lines priced one by one (a promotion that
// merges one product's lines shares them out again), a line taken out and audited, the price
// check that touches no cart, and the consumer's document checked before the sale is recorded.
#include <gtest/gtest.h>

#include "pdv/balcao.h"
#include "pelmar_core/models/administracao.h"

using namespace pelmar;
using namespace pelmar::core;
using pelmar::pdv::PdvApi;

namespace {

// Both accounts exist before each test, but nobody is signed in and no cash session is open. A
// test that needs either must call entrar or abrir_caixa itself.
class Carrinho : public teste::Balcao {
protected:
    // Balcao::SetUp must come first: it sets up the installation and company files that the
    // records below are written to.
    void SetUp() override {
        Balcao::SetUp();
        // Carla's group lacks one key, ConsultarProdutos, so the price check is what she is
        // refused for lack of permission. Ana gets no group and so has full access.
        usuario("Carla", "carla", "senha-carla", grupo("Caixas", chaves_pdv_sem({"ConsultarProdutos"})));
        usuario("Ana", "ana", "senha-ana");
        terminal("PDV-01", "Bloquear");
        sabonete = produto("7891000000035", "Sabonete", "1.00", "50");
        leite = produto("7891000000042", "Leite 1L", "5.49", "0");  // out of stock: Bloquear refuses a read
    }

    // Take 3, pay 2 on the soap.
    void leve_tres_pague_dois() {
        // SetUp does not call this, so a test can price the same cart before and after the
        // promotion exists. Three soaps at 1.00 then cost 2.00 instead of 3.00.
        auto p = std::make_shared<Promocao>();
        p->tipo = "LevePagueMenos";
        p->nome = "Sabonete 3 por 2";
        p->quantidade_leva = 3;
        p->quantidade_paga = 2;
        promocao(p, {sabonete});
    }

    // Each line's quantity, discount and total as the screen shows them.
    static std::vector<std::tuple<double, double, double>> figuras(const Json& linhas) {
        // The tuples compare doubles exactly, with no tolerance, so the bridge must send amounts
        // already rounded to the cent: 0.33, not 0.3333.
        std::vector<std::tuple<double, double, double>> r;
        for (auto& l : linhas) r.emplace_back(l["quantidade"], l["desconto"], l["total"]);
        return r;
    }

    int64_t sabonete = 0, leite = 0;
};

}  // namespace

TEST_F(Carrinho, cada_linha_lida_volta_como_linha_mesmo_quando_a_promocao_junta_o_produto) {
    // The milk sits between the two soap lines, so sharing the merged soap out again must also
    // restore the reading order. Milk has no stock, yet pricing accepts it, and no sign-in is
    // needed.
    const Json carrinho = Json::array({linha(sabonete, "1"), linha(leite, "1"), linha(sabonete, "2")});
    // Without a promotion the pricing keeps the lines as read.
    auto sem = chamar("calcular_venda", {carrinho});
    ASSERT_EQ(sem["ok"], true) << sem.dump();
    EXPECT_EQ(figuras(sem["linhas"]), (std::vector<std::tuple<double, double, double>>{
                                          {1.0, 0.0, 1.0}, {1.0, 0.0, 5.49}, {2.0, 0.0, 2.0}}));

    // Take 3 pay 2 merges the soap into one priced line of 3 with 1.00 off; the cart still has
    // its three lines: the soap's 2.00 and 1.00 off shared 1:2 by quantity, the cent left over by
    // the division going to the larger remainder (200 x 1/3 = 66 r2 -> 67; 100 x 2/3 = 66 r2 -> 67).
    leve_tres_pague_dois();
    auto com = chamar("calcular_venda", {carrinho});
    ASSERT_EQ(com["ok"], true) << com.dump();
    ASSERT_EQ(com["itens"].size(), 2u) << "the priced lines merge the product";
    // 2.00 for the soap plus 5.49 for the milk.
    EXPECT_EQ(com["total"], 7.49);
    ASSERT_EQ(com["linhas"].size(), 3u);
    // Each line must add up by itself (1.00 - 0.33 = 0.67 and 2.00 - 0.67 = 1.33), and the soap
    // lines together must give back exactly 2.00 and 1.00 off.
    EXPECT_EQ(figuras(com["linhas"]), (std::vector<std::tuple<double, double, double>>{
                                          {1.0, 0.33, 0.67}, {1.0, 0.0, 5.49}, {2.0, 0.67, 1.33}}));
    // "linha" counts from 1 in reading order; it is the number cancelar_item takes.
    for (int i = 0; i < 3; ++i) EXPECT_EQ(com["linhas"][i]["linha"], i + 1);
    EXPECT_EQ(com["linhas"][2]["produto_id"], sabonete);
    EXPECT_EQ(com["linhas"][2]["preco_unitario"], 1.0);
    EXPECT_FALSE(com["linhas"][2]["promocao"].get<std::string>().empty());
    EXPECT_EQ(com["linhas"][1]["promocao"], "");
}

TEST_F(Carrinho, item_tirado_da_venda_fica_na_auditoria_com_o_valor_da_linha) {
    leve_tres_pague_dois();
    entrar("carla", "senha-carla");
    ASSERT_EQ(chamar("abrir_caixa", {"0"})["ok"], true);
    const Json carrinho = Json::array({linha(sabonete, "1"), linha(leite, "1"), linha(sabonete, "2")});
    auto r = chamar("cancelar_item", {carrinho, "3"});
    ASSERT_EQ(r["ok"], true) << r.dump();
    EXPECT_EQ(r["item"]["linha"], 3);
    // Two soaps at 1.00 less their 0.67 share of the promotion, not the full 2.00.
    EXPECT_EQ(r["item"]["total"], 1.33);
    auto auditoria = sessao().consultar<RegistroAuditoria>();
    ASSERT_EQ(auditoria.size(), 1u);
    EXPECT_EQ(auditoria[0]->acao, "ItemCancelado");
    EXPECT_EQ(auditoria[0]->usuario_nome, "Carla");
    EXPECT_EQ(auditoria[0]->valor, Decimal::de_texto("1.33"));
    EXPECT_EQ(auditoria[0]->documento, "1") << "the open cash session";
    EXPECT_TRUE(auditoria[0]->terminal_id.has_value());
    EXPECT_EQ(auditoria[0]->descricao,
              fmt::format("Item 3 cancelado na venda em andamento: 2 × Sabonete (produto {})", sabonete));
    EXPECT_EQ(contar("vendas"), 0) << "taking a line out records no sale";
}

TEST_F(Carrinho, tirar_item_pede_login_e_linha_que_nao_existe_nao_grava_nada) {
    const Json carrinho = Json::array({linha(sabonete, "1"), linha(leite, "1")});
    EXPECT_EQ(chamar("cancelar_item", {carrinho, 1}), PdvApi::_sem_login());
    entrar("carla", "senha-carla");
    // Taken after the sign-in, so whatever signing in may write does not count as a change.
    const auto antes = retrato();
    struct Caso {
        Json itens, linha;
        std::string erro;
    };
    // The first five name a line the cart lacks: past the end, zero, text, a fraction that must
    // not be cut down to 1, and an empty cart. The last two name an existing line whose own
    // content is bad.
    const std::vector<Caso> casos = {
        {carrinho, 3, "A venda não tem o item 3."},
        {carrinho, 0, "A venda não tem o item 0."},
        {carrinho, "dois", "A venda não tem o item dois."},
        {carrinho, 1.5, "A venda não tem o item 1.5."},
        {Json::array(), 1, "A venda não tem o item 1."},
        {Json::array({{{"quantidade", "1"}}}), 1, "Item 1 do carrinho sem produto_id."},
        {Json::array({linha(sabonete, "1,5")}), 1, "Quantidade inválida."},
    };
    for (const auto& c : casos)
        EXPECT_EQ(chamar("cancelar_item", {c.itens, c.linha}), PdvApi::_falha(c.erro)) << c.linha.dump();
    EXPECT_EQ(retrato(), antes);
}

TEST_F(Carrinho, consulta_de_preco_exige_a_chave_e_mostra_produto_sem_estoque_sem_tocar_na_venda) {
    EXPECT_EQ(chamar("consultar_preco", {"7891000000042"}), PdvApi::_sem_login());
    entrar("carla", "senha-carla");
    EXPECT_EQ(chamar("consultar_preco", {"7891000000042"}),
              Json::parse(R"({"ok": false, "erro": "Sem permissão para Consultar Produtos.",
                              "requer_autorizacao": "ConsultarProdutos"})"));
    // Ana signs in over Carla's session, without a "sair" in between.
    entrar("ana", "senha-ana");
    // The shelf's price of a product that ran out: the read would be refused in Bloquear.
    EXPECT_EQ(chamar("buscar_produto", {"7891000000042"})["ok"], false);
    const auto antes = retrato();
    // The spaces around the code must be ignored.
    auto por_codigo = chamar("consultar_preco", {" 7891000000042 "});
    ASSERT_EQ(por_codigo["ok"], true) << por_codigo.dump();
    EXPECT_EQ(por_codigo["produtos"], Json::parse(fmt::format(R"([{{"id": {}, "codigo_barras": "7891000000042",
        "descricao": "Leite 1L", "preco": 5.49, "unidade": "UN", "estoque": 0.0}}])", leite)));
    // Part of the description is enough, and case does not matter: "sabon" finds "Sabonete".
    auto por_nome = chamar("consultar_preco", {"sabon"});
    ASSERT_EQ(por_nome["produtos"].size(), 1u) << por_nome.dump();
    EXPECT_EQ(por_nome["produtos"][0]["id"], sabonete);
    // Finding nothing gives an empty list, while a blank search is refused with a message.
    EXPECT_EQ(chamar("consultar_preco", {"nada assim"})["produtos"], Json::array());
    EXPECT_EQ(chamar("consultar_preco", {"  "}), PdvApi::_falha("Informe o código ou parte da descrição do produto."));
    EXPECT_EQ(retrato(), antes);
}

TEST_F(Carrinho, documento_do_consumidor_com_digitos_conferidos) {
    struct Caso {
        std::string digitado;
        Json resposta;
    };
    // Swapping the last two digits breaks the check digits. Repeated digits such as 111.111.111-11
    // satisfy the check-digit arithmetic, so they need a rule of their own. Ten digits fail on
    // length, and an empty document is accepted because the consumer need not give one.
    const std::vector<Caso> casos = {
        {"529.982.247-25", {{"ok", true}, {"documento", "52998224725"}, {"tipo", "CPF"}}},
        {"529.982.247-52", PdvApi::_falha("CPF inválido: confira os dígitos.")},
        {"111.111.111-11", PdvApi::_falha("CPF inválido: confira os dígitos.")},
        {"12.345.678/0001-95", {{"ok", true}, {"documento", "12345678000195"}, {"tipo", "CNPJ"}}},
        {"12.345.678/0001-59", PdvApi::_falha("CNPJ inválido: confira os dígitos.")},
        {"00000000000000", PdvApi::_falha("CNPJ inválido: confira os dígitos.")},
        {"5299822472", PdvApi::_falha("CPF/CNPJ deve ter 11 ou 14 dígitos.")},
        {"", {{"ok", true}, {"documento", ""}, {"tipo", ""}}},
    };
    for (const auto& c : casos) EXPECT_EQ(chamar("conferir_documento", {c.digitado}), c.resposta) << c.digitado;
}

TEST_F(Carrinho, venda_com_cpf_de_digitos_errados_e_recusada_antes_de_gravar) {
    entrar("ana", "senha-ana");
    ASSERT_EQ(chamar("abrir_caixa", {"0"})["ok"], true);
    const Json itens = Json::array({linha(sabonete, "2")});
    const auto antes = retrato();
    EXPECT_EQ(chamar("finalizar_venda", {itens, "Dinheiro", nullptr, "529.982.247-52"}),
              PdvApi::_falha("CPF inválido: confira os dígitos."));
    EXPECT_EQ(chamar("finalizar_venda", {itens, "Dinheiro", nullptr, "12345678000159"}),
              PdvApi::_falha("CNPJ inválido: confira os dígitos."));
    EXPECT_EQ(retrato(), antes);
    // Same cart and payment as the refused calls, so only the document's digits can have caused
    // those refusals.
    auto r = chamar("finalizar_venda", {itens, "Dinheiro", nullptr, "529.982.247-25"});
    ASSERT_EQ(r["ok"], true) << r.dump();
    // The sale keeps the bare digits, without the punctuation typed.
    EXPECT_EQ(reler<Venda>(r["venda_id"].get<int64_t>())->cpf_cnpj_consumidor, "52998224725");
}
