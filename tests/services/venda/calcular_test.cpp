// Pricing a cart: promotions, then the manual discount over what is left, then points over what
// is left after that; the readings of quantity, discount and points with their messages. Every
// figure is worked out by hand here, never by calling the code under test.
#include <gtest/gtest.h>

#include <functional>

#include "apoio/mensagem.h"
#include "pelmar_core/services/venda/venda_service.h"
#include "services/venda/loja_de_teste.h"

using namespace pelmar;
using namespace pelmar::core;
using namespace pelmar::core::venda_service;

namespace {

class Calcular : public teste::LojaDeTeste {
protected:
    static Calculo precificar(const Json& itens, std::optional<int64_t> cliente = std::nullopt,
                              const Json& manual = nullptr, const Json& pontos = 0) {
        auto s = sessao();
        return calcular(s, itens, cliente, manual, pontos);
    }

    static std::string recusa(const Json& itens, std::optional<int64_t> cliente = std::nullopt,
                              const Json& manual = nullptr, const Json& pontos = 0) {
        return teste::mensagem_de<ItemInvalidoError>([&] { precificar(itens, cliente, manual, pontos); });
    }

    static Decimal d(const char* t) { return Decimal::de_texto(t); }
};

}  // namespace

TEST_F(Calcular, desconto_manual_leva_o_total_a_zero_e_nunca_abaixo) {
    int64_t camisa = produto("Camisa", "50.00");
    desconto_em_reais("5.00", {camisa});
    auto c = precificar(Json::array({linha(camisa, "1")}), std::nullopt, "60");
    EXPECT_EQ(c.sub_total, d("50.00"));
    EXPECT_EQ(c.desconto_manual, d("45.00"));  // what the promotion left
    EXPECT_EQ(c.desconto, d("50.00"));
    EXPECT_EQ(c.total, d("0.00"));
    ASSERT_EQ(c.itens.size(), 1u);
    EXPECT_EQ(c.itens[0].desconto, d("5.00"));
    EXPECT_EQ(c.itens[0].total(), d("45.00"));
    ASSERT_EQ(c.promocoes.size(), 1u);
    EXPECT_EQ(c.produtos.at(camisa)->descricao, "Camisa");
}

TEST_F(Calcular, leitura_do_desconto_manual) {
    int64_t p = produto("Caderno", "20.00");
    struct Caso {
        Json digitado;
        const char* manual;  // granted, rounded
        const char* desconto;
        const char* total;
    };
    const Caso casos[] = {
        {"2,50", "2.50", "2.50", "17.50"},
        {"10.5", "10.50", "10.50", "9.50"},
        {" 3 ", "3.00", "3.00", "17.00"},
        {3.25, "3.25", "3.25", "16.75"},
        {"", "0.00", "0.00", "20.00"},
        {nullptr, "0.00", "0.00", "20.00"},
        // A fraction of a cent typed: the discount rounds to 2.35 and the total is what is left of
        // the sub-total after it, 17.65, so sub-total - discount = total on the receipt and the note.
        {"2,345", "2.35", "2.35", "17.65"},
        {"2,344", "2.34", "2.34", "17.66"},
    };
    for (auto& c : casos) {
        auto r = precificar(Json::array({linha(p, 1)}), std::nullopt, c.digitado);
        EXPECT_EQ(r.desconto_manual, d(c.manual)) << c.digitado.dump();
        EXPECT_EQ(r.desconto, d(c.desconto)) << c.digitado.dump();
        EXPECT_EQ(r.total, d(c.total)) << c.digitado.dump();
    }
    const std::pair<Json, const char*> recusados[] = {
        {"1.234,00", "Desconto inválido."},  // a grouping dot is no decimal point here
        {"abc", "Desconto inválido."},
        {"1,2,3", "Desconto inválido."},
        {Json::array(), "Desconto inválido."},
        {"-1", "Desconto não pode ser negativo."},
        {-0.5, "Desconto não pode ser negativo."},
    };
    for (auto& [digitado, mensagem] : recusados)
        EXPECT_EQ(recusa(Json::array({linha(p, 1)}), std::nullopt, digitado), mensagem) << digitado.dump();
}

TEST_F(Calcular, resgate_de_pontos_compra_so_o_que_resta_a_pagar_em_pontos_inteiros) {
    int64_t p = produto("Sabonete", "7.35");
    int64_t cliente_id = cliente("Maria", "0", 100);
    fidelidade(std::nullopt, "0.10");
    // 7.35 / 0.10 = 73.5: 73 whole points, 7.30 off, 0.05 left to pay.
    auto c = precificar(Json::array({linha(p, 1)}), cliente_id, nullptr, 100);
    EXPECT_EQ(c.pontos_resgatados, 73);
    EXPECT_EQ(c.desconto_resgate, d("7.30"));
    EXPECT_EQ(c.desconto, d("7.30"));
    EXPECT_EQ(c.total, d("0.05"));
    // After a manual discount of 5.00 only 2.35 is left: 23 points, 2.30.
    auto depois_do_manual = precificar(Json::array({linha(p, 1)}), cliente_id, "5", "100");
    EXPECT_EQ(depois_do_manual.pontos_resgatados, 23);
    EXPECT_EQ(depois_do_manual.desconto_resgate, d("2.30"));
    EXPECT_EQ(depois_do_manual.total, d("0.05"));
    // Nothing left to pay: nothing redeemed, and no error.
    auto nada = precificar(Json::array({linha(p, 1)}), cliente_id, "7.35", 10);
    EXPECT_EQ(nada.pontos_resgatados, 0);
    EXPECT_EQ(nada.desconto_resgate, d("0.00"));
    EXPECT_EQ(nada.total, d("0.00"));
}

TEST_F(Calcular, resgate_recusado_sem_cliente_sem_saldo_ou_sem_promocao) {
    int64_t p = produto("Sabonete", "7.35");
    int64_t com_50 = cliente("João", "0", 50);
    Json itens = Json::array({linha(p, 1)});
    EXPECT_EQ(recusa(itens, com_50, nullptr, 10), "Não há promoção de resgate de pontos vigente.");
    fidelidade("1.00", std::nullopt);  // earns points but defines no redemption value
    EXPECT_EQ(recusa(itens, com_50, nullptr, 10), "Não há promoção de resgate de pontos vigente.");
    fidelidade(std::nullopt, "0.10");
    EXPECT_EQ(recusa(itens, std::nullopt, nullptr, 10), "Identifique o cliente para resgatar pontos.");
    EXPECT_EQ(recusa(itens, com_50, nullptr, 51), "Cliente não tem pontos suficientes para o resgate.");
    EXPECT_EQ(recusa(itens, 9999, nullptr, 1), "Cliente não tem pontos suficientes para o resgate.");
    EXPECT_EQ(recusa(itens, com_50, nullptr, -1), "Pontos a resgatar não pode ser negativo.");
    EXPECT_EQ(recusa(itens, com_50, nullptr, "dez"), "Pontos a resgatar devem ser um número inteiro.");
    EXPECT_EQ(recusa(itens, com_50, nullptr, "1.5"), "Pontos a resgatar devem ser um número inteiro.");
    EXPECT_EQ(precificar(itens, com_50, nullptr, "").pontos_resgatados, 0);
    EXPECT_EQ(precificar(itens, com_50, nullptr, " 50 ").pontos_resgatados, 50);
}

TEST_F(Calcular, quantidade_e_lida_so_com_ponto_e_cabe_numa_linha_de_venda) {
    int64_t p = produto("Arroz", "10.00");
    const std::pair<Json, const char*> casos[] = {
        {"1,5", "Quantidade inválida."},
        {"abc", "Quantidade inválida."},
        {"NaN", "Quantidade inválida."},
        {"", "Quantidade inválida."},
        {nullptr, "Quantidade inválida."},
        {true, "Quantidade inválida."},
        {"0", "Quantidade deve ser maior que zero."},
        {0, "Quantidade deve ser maior que zero."},
        {"-1", "Quantidade deve ser maior que zero."},
        {"0.0001", "Quantidade deve ter no máximo 3 casas decimais."},
        {"1000000000", "Quantidade acima do máximo de uma linha (999999999.999)."},
    };
    for (auto& [q, mensagem] : casos) EXPECT_EQ(recusa(Json::array({linha(p, q)}), std::nullopt), mensagem) << q.dump();
    // Trailing zeros are no extra places, and a number sent as a number reads the same.
    EXPECT_EQ(precificar(Json::array({linha(p, "1.5000")})).total, d("15.00"));
    EXPECT_EQ(precificar(Json::array({linha(p, 1.5)})).total, d("15.00"));
    EXPECT_EQ(precificar(Json::array({linha(p, " 2 ")})).total, d("20.00"));
}

TEST_F(Calcular, produto_inexistente_ou_inativo_e_carrinho_vazio) {
    int64_t ativo = produto("Feijão", "8.00");
    int64_t inativo = produto("Lentilha", "9.00", "10", true, false);
    EXPECT_EQ(recusa(Json::array()), "Venda sem itens.");
    EXPECT_EQ(recusa(nullptr), "Venda sem itens.");
    EXPECT_EQ(recusa(Json::array({linha(9999, 1)})), "Produto 9999 nao encontrado.");
    EXPECT_EQ(recusa(Json::array({linha(ativo, 1), linha(inativo, 1)})),
              "Produto " + std::to_string(inativo) + " nao encontrado.");
    EXPECT_EQ(recusa(Json::array({{{"produto_id", "x9"}, {"quantidade", 1}}})), "Produto x9 nao encontrado.");
    EXPECT_EQ(recusa(Json::array({"texto"})), "Itens da venda inválidos.");
    // The lines are read in order: the first line's quantity speaks before the second's product.
    EXPECT_EQ(recusa(Json::array({linha(ativo, "1,5"), linha(9999, 1)})), "Quantidade inválida.");
    EXPECT_EQ(recusa(Json::array({linha(9999, 1), linha(ativo, "1,5")})), "Produto 9999 nao encontrado.");
    // An id sent as text finds the product too.
    EXPECT_EQ(precificar(Json::array({{{"produto_id", std::to_string(ativo)}, {"quantidade", "2"}}})).total, d("16.00"));
}

TEST_F(Calcular, meio_centavo_de_uma_linha_pesada_arredonda_para_cima) {
    int64_t queijo = produto("Queijo kg", "9.99");
    int64_t bala = produto("Bala", "0.01");
    // 0.125 x 9.99 = 1.24875 -> 1.25; 0.5 x 0.01 = 0.005 -> 0.01; 0.333 x 9.99 = 3.32667 -> 3.33.
    auto c = precificar(Json::array({linha(queijo, "0.125"), linha(bala, "0.5"), linha(queijo, "0.333")}));
    ASSERT_EQ(c.itens.size(), 3u);  // no promotion in force: one product's lines stay apart
    EXPECT_EQ(c.itens[0].bruto(), d("1.25"));
    EXPECT_EQ(c.itens[1].bruto(), d("0.01"));
    EXPECT_EQ(c.itens[2].bruto(), d("3.33"));
    EXPECT_EQ(c.sub_total, d("4.59"));
    EXPECT_EQ(c.total, d("4.59"));
}

TEST_F(Calcular, carrinho_acima_do_que_uma_venda_registra_e_recusado) {
    int64_t caro = produto("Máquina", "99999.99");
    // 999999999 x 99999.99 has 17 digits: no money column keeps it exactly.
    EXPECT_EQ(recusa(Json::array({linha(caro, "999999999")})),
              "O valor da venda passa do máximo que pode ser registrado (9999999999999.99).");
}
