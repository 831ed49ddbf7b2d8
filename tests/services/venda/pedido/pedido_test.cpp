// Orders from the cart: priced as the sale preview, numbered on their own, the remark the printed
// order reads back, found again only while open, converted once; and two programs numbering at once.
#include <gtest/gtest.h>

#include <set>

#include "apoio/mensagem.h"
#include "apoio/processos.h"
#include "pelmar_core/services/venda/pedido_service.h"
#include "services/venda/devolucao/vendas_de_teste.h"

using namespace pelmar;
using namespace pelmar::core;
using namespace pelmar::core::pedido_service;

namespace {

// Turns carts into orders and checks what is stored, how orders are numbered and when one can
// still be found for sale. Tests create orders through criar, which opens a session for each call,
// and then read the rows back in another session. An order starts as "Aberto"; once it is
// converted or cancelled, buscar_aberto no longer returns it. The last test runs two processes on
// the same company file to check that numbering holds when both write at once.
class Pedidos : public teste::VendasDeTeste {
protected:
    // Quantities stay as text, so "0.5" reaches the service without passing through a
    // floating-point number. The lines keep the order given, which the numbering test depends on.
    static Json carrinho(std::initializer_list<std::pair<int64_t, const char*>> linhas) {
        Json itens = Json::array();
        for (auto& [p, q] : linhas) itens.push_back({{"produto_id", p}, {"quantidade", q}});
        return itens;
    }
    // By default there is no customer, a null discount and no operator name. The returned order
    // and items are read by the tests after this session has ended.
    static PedidoComItens criar(const Json& itens, std::optional<int64_t> cliente = std::nullopt,
                                const Json& desconto = nullptr, std::string_view operador = {}) {
        auto s = sessao();
        return criar_do_carrinho(s, itens, cliente, desconto, operador);
    }
};

}  // namespace

// Sales and orders count separately. With sale 41 stored, the first order is still 1, and after
// two orders the next sale is 42.
TEST_F(Pedidos, primeiro_pedido_e_numero_1_qualquer_que_seja_a_numeracao_das_vendas) {
    int64_t p = produto("Caneta", "2.50");
    venda_gravada(41, {{p, "1", "2.50"}});
    EXPECT_EQ(criar(carrinho({{p, "1"}})).pedido->numero, 1);
    EXPECT_EQ(criar(carrinho({{p, "2"}})).pedido->numero, 2);
    // An order leaves the sale sequence alone.
    auto s = sessao();
    EXPECT_EQ(venda_service::proximo_numero(s), 42);
}

// The promotion is taken off the line and the typed discount only off the order: 2 x 20.00 =
// 40.00, less 10% gives a line total of 36.00, and less 5 gives an order total of 31.00. The line
// totals therefore do not add up to the order's total when there is a manual discount.
TEST_F(Pedidos, promocao_de_10_por_cento_e_desconto_manual_de_5_ficam_a_primeira_na_linha_e_as_duas_no_total) {
    int64_t camisa = produto("Camisa", "20.00", "7");
    auto promo = std::make_shared<Promocao>();
    promo->tipo = "DescontoProduto";
    promo->desconto_percentual = d("10");
    promocao(promo, {camisa});
    int64_t rita = cliente("Rita Souza");
    {
        auto s = sessao();
        auto pessoa = s.obter<Pessoa>(rita);
        // The session keeps track of the object obter returned, so changing the field and
        // committing is enough to store it.
        pessoa->cpf_cnpj = "12345678909";
        s.commit();
    }
    // The service reads the clock itself, so the exact expiry is unknown here. Taking the time
    // before and after the call gives the two bounds it must fall between, each moved by 7 days.
    Instante antes = agora_utc();
    auto r = criar(carrinho({{camisa, "2"}}), rita, "5", "Maria");
    Instante depois = agora_utc();

    const Pedido& pedido = *r.pedido;
    EXPECT_EQ(pedido.sub_total, d("40.00"));
    EXPECT_EQ(pedido.desconto, d("9.00"));  // 4.00 of the promotion + 5 typed
    EXPECT_EQ(pedido.total, d("31.00"));
    EXPECT_EQ(pedido.status, "Aberto");
    EXPECT_EQ(pedido.cliente_id, std::optional<int64_t>(rita));
    EXPECT_EQ(pedido.cliente_nome, std::optional<std::string>("Rita Souza"));
    EXPECT_EQ(pedido.cliente_documento, std::optional<std::string>("12345678909"));
    EXPECT_EQ(pedido.observacao, std::optional<std::string>("Gerado no PDV — operador Maria"));
    // Stops the test when there is no expiry, because the next two lines dereference it.
    ASSERT_TRUE(pedido.data_validade);
    EXPECT_GE(*pedido.data_validade, antes + std::chrono::days(7));
    EXPECT_LE(*pedido.data_validade, depois + std::chrono::days(7));

    auto s = sessao();
    auto itens = s.consultar<ItemPedido>("WHERE pedido_id = ? ORDER BY sequencia", {pedido.id});
    ASSERT_EQ(itens.size(), 1u);
    EXPECT_EQ(itens[0]->sequencia, 1);
    EXPECT_EQ(itens[0]->produto_id, std::optional<int64_t>(camisa));
    EXPECT_EQ(itens[0]->descricao, "Camisa");
    EXPECT_EQ(itens[0]->unidade, std::optional<std::string>("UN"));
    EXPECT_EQ(itens[0]->codigo_barras, std::optional<std::string>(s.obter<Produto>(camisa)->codigo_barras));
    EXPECT_EQ(itens[0]->quantidade, d("2"));
    EXPECT_EQ(itens[0]->preco_unitario, d("20.00"));
    EXPECT_EQ(itens[0]->desconto, d("4.00"));
    EXPECT_EQ(itens[0]->total, d("36.00"));
    // No stock moved.
    EXPECT_EQ(s.obter<Produto>(camisa)->estoque, d("7"));
}

// The cart lists the product created second first, so lines sorted by product id would fail here.
// Half a KG at 40.00 is 20.00, and with the 25.00 of the other line the order comes to 45.00.
TEST_F(Pedidos, linhas_numeradas_de_1_na_ordem_do_carrinho_com_a_unidade_do_produto) {
    int64_t a = produto("Arroz", "25.00");
    int64_t q = produto("Queijo", "40.00");
    {
        auto s = sessao();
        s.obter<Produto>(q)->unidade = "KG";
        s.commit();
    }
    auto r = criar(carrinho({{q, "0.5"}, {a, "1"}}));
    ASSERT_EQ(r.itens.size(), 2u);
    EXPECT_EQ(r.itens[0]->sequencia, 1);
    EXPECT_EQ(r.itens[0]->produto_id, std::optional<int64_t>(q));
    EXPECT_EQ(r.itens[0]->unidade, std::optional<std::string>("KG"));
    EXPECT_EQ(r.itens[0]->total, d("20.00"));
    EXPECT_EQ(r.itens[1]->sequencia, 2);
    EXPECT_EQ(r.pedido->total, d("45.00"));
    EXPECT_FALSE(r.pedido->cliente_id);
    EXPECT_FALSE(r.pedido->cliente_nome);
}

// The name is trimmed before use, and one made up of spaces counts as none, which also drops the
// dash and the word "operador".
TEST_F(Pedidos, observacao_com_e_sem_nome_do_operador) {
    int64_t p = produto("Caneta", "2.50");
    struct Caso {
        const char* operador;
        const char* observacao;
    };
    for (const auto& c : {Caso{"Maria", "Gerado no PDV — operador Maria"}, Caso{"  João  ", "Gerado no PDV — operador João"},
                          Caso{"", "Gerado no PDV"}, Caso{"   ", "Gerado no PDV"}}) {
        SCOPED_TRACE(c.operador);
        EXPECT_EQ(criar(carrinho({{p, "1"}}), std::nullopt, nullptr, c.operador).pedido->observacao,
                  std::optional<std::string>(c.observacao));
    }
}

// At one point per 1.00 spent, a sale of 2 x 50.00 would be worth 100 points. The balance stays at
// the 3 the customer started with.
TEST_F(Pedidos, pedido_nao_guarda_nem_credita_pontos) {
    int64_t p = produto("Vinho", "50.00");
    int64_t c = cliente("Rui", "0", 3);
    fidelidade("1.00", std::nullopt);
    criar(carrinho({{p, "2"}}), c);
    EXPECT_EQ(reler<Pessoa>(c)->pontos, 3);
}

TEST_F(Pedidos, erro_de_preco_ou_cliente_inexistente_nao_grava_nada) {
    int64_t p = produto("Caneta", "2.50");
    struct Caso {
        Json itens;
        std::optional<int64_t> cliente;
        Json desconto;
        const char* mensagem;
    };
    // Only one product exists, so p + 50 is an id without a record, and p + 999 is likewise no
    // customer. A null mensagem marks the case whose text contains that id and has to be built at
    // run time.
    const Caso casos[] = {
        {Json::array(), std::nullopt, nullptr, "Venda sem itens."},
        {Json::array({{{"produto_id", p + 50}, {"quantidade", "1"}}}), std::nullopt, nullptr,
         nullptr},  // the pricing's own message for a missing product
        {Json::array({{{"produto_id", p}, {"quantidade", "1"}}}), std::nullopt, "abc", "Desconto inválido."},
        {Json::array({{{"produto_id", p}, {"quantidade", "1"}}}), p + 999, nullptr, "Cliente não encontrado."},
    };
    for (const auto& caso : casos) {
        std::string m =
            teste::mensagem_de<venda_service::ItemInvalidoError>([&] { criar(caso.itens, caso.cliente, caso.desconto); });
        if (caso.mensagem)
            EXPECT_EQ(m, caso.mensagem);
        else
            EXPECT_EQ(m, "Produto " + std::to_string(p + 50) + " nao encontrado.");
    }
    EXPECT_EQ(contar("pedidos"), 0);
    EXPECT_EQ(contar("itens_pedido"), 0);
    // The refused attempts used up no number: the first order that succeeds is still 1.
    EXPECT_EQ(criar(carrinho({{p, "1"}})).pedido->numero, 1);
}

// The ids 77 and 78 belong to no recorded sale; the test only needs two different values to tell
// which conversion was kept.
TEST_F(Pedidos, convertido_nao_e_mais_encontrado_e_guarda_a_venda) {
    int64_t p = produto("Caneta", "2.50");
    auto r = criar(carrinho({{p, "2"}, {p, "1"}}));
    {
        auto s = sessao();
        auto aberto = buscar_aberto(s, r.pedido->numero);
        ASSERT_TRUE(aberto);
        EXPECT_EQ(aberto->pedido->id, r.pedido->id);
        EXPECT_EQ(aberto->itens.size(), r.itens.size());
        // The counter finds it and marks it in the same session, after the sale.
        EXPECT_TRUE(marcar_convertido(s, *aberto->pedido, 77));
    }
    auto pedido = reler<Pedido>(r.pedido->id);
    EXPECT_EQ(pedido->status, "Convertido");
    EXPECT_EQ(pedido->venda_id, std::optional<int64_t>(77));
    auto s = sessao();
    EXPECT_FALSE(buscar_aberto(s, r.pedido->numero));
    // A second conversion (another terminal sold it too) leaves the first sale's id in place.
    EXPECT_FALSE(marcar_convertido(s, *pedido, 78));
    EXPECT_EQ(reler<Pedido>(r.pedido->id)->venda_id, std::optional<int64_t>(77));
    // A number that was never issued gives the same empty result as a converted order, not an
    // error.
    EXPECT_FALSE(buscar_aberto(s, 999));
}

TEST_F(Pedidos, cancelado_tambem_nao_volta_ao_caixa) {
    int64_t p = produto("Caneta", "2.50");
    auto r = criar(carrinho({{p, "1"}}));
    {
        auto s = sessao();
        s.obter<Pedido>(r.pedido->id)->status = "Cancelado";
        s.commit();
    }
    auto s = sessao();
    EXPECT_FALSE(buscar_aberto(s, r.pedido->numero));
}

// In a fresh file the first order gets number 1, so the row written by hand collides with it. That
// row sets only its number, and it is counted as open through the model's default status. The
// search refuses instead of picking one of the two.
TEST_F(Pedidos, dois_pedidos_abertos_com_o_mesmo_numero_sao_recusados) {
    int64_t p = produto("Caneta", "2.50");
    criar(carrinho({{p, "1"}}));
    {
        // A row of another terminal with the same number, brought by synchronization.
        auto s = sessao();
        auto outro = std::make_shared<Pedido>();
        outro->numero = 1;
        s.adicionar(outro);
        s.commit();
    }
    EXPECT_EQ(teste::mensagem_de<PedidoInvalidoError>([&] {
                  auto s = sessao();
                  buscar_aberto(s, 1);
              }),
              "Há 2 pedidos abertos com o número 1 (de terminais diferentes) — confira-os pela retaguarda.");
}

TEST_F(Pedidos, dois_processos_com_50_pedidos_cada_numeram_1_a_100) {
    int64_t p = produto("Caneta", "2.50");
    const Json itens = carrinho({{p, "1"}});
    EXPECT_TRUE(teste::em_processos(2, [&] {
        // Each process opens its own Motor on the file instead of going through sessao(), and
        // keeps one session for its 50 orders.
        Sessao s(Motor::abrir(arquivo));
        for (int i = 0; i < 50; ++i) criar_do_carrinho(s, itens, std::nullopt);
    })) << "um processo falhou (locked?)";
    auto s = sessao();
    // The set drops repeats, so 100 entries from 2 x 50 orders mean that no number was given
    // twice. With 1 as the lowest and 100 as the highest, there can be no gap either.
    std::set<int64_t> numeros;
    for (auto& l : s.linhas("SELECT numero FROM pedidos")) numeros.insert(detalhe::inteiro_de(l[0]));
    ASSERT_EQ(numeros.size(), 100u);
    EXPECT_EQ(*numeros.begin(), 1);
    EXPECT_EQ(*numeros.rbegin(), 100);
    EXPECT_EQ(contar("itens_pedido"), 100);
}
