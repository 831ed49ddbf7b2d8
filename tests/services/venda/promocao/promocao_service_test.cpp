// Promotions on a cart, loyalty points, the redemption rate, crediting points, the save rules and
// the editing of product links, each on a fresh company file. Every amount expected below is
// worked out by hand in the comment beside it.
#include "pelmar_core/services/venda/promocao_service.h"

#include <gtest/gtest.h>

#include "apoio/pasta_temporaria.h"
#include "pelmar_core/database.h"
#include "pelmar_core/models/pessoa.h"

using namespace pelmar;
using namespace pelmar::core;
using namespace pelmar::core::promocao_service;

namespace {

// Takes the amount as text, so a value such as 4.99 reaches Decimal digit by digit instead of
// passing through a binary double, which cannot hold it exactly.
Decimal D(const char* t) { return Decimal::de_texto(t); }

// Fixed moment handed to the service in place of the clock, so results do not change with the day
// the tests run. It falls inside the default March window of NovaPromocao, and the validity cases
// are built around it to the second and below.
const Instante AGORA = instante_utc(2026, 3, 10, 12);

// Description of a promotion to store. The defaults give an active promotion, open to everyone and
// valid through March 2026, with no products and no discount, so a test fills in just the fields
// its case depends on.
struct NovaPromocao {
    std::string nome = "Promo";
    std::string tipo = "DescontoProduto";
    std::vector<int64_t> produtos;
    std::string publico = "Todos";
    Instante inicio = instante_utc(2026, 3, 1);
    Instante fim = instante_utc(2026, 3, 31, 23, 59, 59);
    bool ativo = true;
    std::optional<int64_t> leva, paga;
    // Amounts are optional text: an empty one leaves the model's field as Promocao created it,
    // while "0" stores a real zero. The tests need both, since a zero discount or rate has its own
    // expected result.
    std::optional<const char*> percentual, valor;
    std::optional<int64_t> condicao, beneficio;
    std::optional<const char*> valor_por_ponto;
    std::optional<int64_t> pontos_fixos;
    std::optional<const char*> resgate;
};

// Shared setup for the tests. The helpers that store or read data each open a session of their
// own, and those that write commit before returning, so the service is exercised against stored
// rows rather than objects still held in memory.
class Promocoes : public ::testing::Test {
protected:
    void SetUp() override {
        // The reset comes before the installation is created, so that this test does not start on
        // database state carried over from an earlier one.
        database::_reiniciar_estado();
        database::inicializar_instalacao();
    }
    void TearDown() override { database::_reiniciar_estado(); }

    // Stored directly, links included, so the fixture does not go through the code under test.
    int64_t criar(const NovaPromocao& n) {
        auto s = database::nova_sessao();
        auto p = std::make_shared<Promocao>();
        p->nome = n.nome;
        p->tipo = n.tipo;
        p->publico = n.publico;
        p->inicio_em = n.inicio;
        p->fim_em = n.fim;
        p->ativo = n.ativo;
        p->quantidade_leva = n.leva;
        p->quantidade_paga = n.paga;
        // Set only when given, so that "no percentage" stays distinct from a percentage of zero.
        if (n.percentual) p->desconto_percentual = D(*n.percentual);
        if (n.valor) p->desconto_valor = D(*n.valor);
        p->produto_condicao_id = n.condicao;
        p->produto_beneficio_id = n.beneficio;
        if (n.valor_por_ponto) p->valor_por_ponto = D(*n.valor_por_ponto);
        p->pontos_concedidos = n.pontos_fixos;
        if (n.resgate) p->valor_resgate_ponto = D(*n.resgate);
        s.adicionar(p);
        // The flush sends the insert before the links are built, because each link needs the
        // promotion's id. The commit further down then stores the promotion and its links
        // together.
        s.flush();
        // Links are written in the order given and duplicates are kept, so a test can store {1, 1,
        // 3} or {5, 3} and check how the service deals with it. Product ids are not looked up
        // here, and many tests use numbers for which no product was created.
        for (int64_t produto : n.produtos) {
            auto v = std::make_shared<PromocaoProduto>();
            v->promocao_id = p->id;
            v->produto_id = produto;
            s.adicionar(v);
        }
        s.commit();
        return p->id;
    }

    int64_t criar_cliente(int64_t pontos = 0) {
        auto s = database::nova_sessao();
        auto c = std::make_shared<Pessoa>();
        c->nome_razao_social = "Cliente";
        c->e_cliente = true;
        c->pontos = pontos;
        s.adicionar(c);
        s.commit();
        return c->id;
    }

    // Creates a real product row, which the tests of definir_produtos need because that function
    // rejects ids it cannot find.
    int64_t criar_produto(const char* preco) {
        auto s = database::nova_sessao();
        auto p = std::make_shared<Produto>();
        // The counter goes up before use, giving 7891, 7892 and so on, so that products created in
        // the same test have different barcodes.
        p->codigo_barras = "789" + std::to_string(++produtos_criados_);
        p->descricao = "Produto";
        p->preco = D(preco);
        s.adicionar(p);
        s.commit();
        return p->id;
    }

    // Builds a cart line with no discount or promotion set; those are what the service is expected
    // to fill in. The description carries the product id.
    static ItemCarrinho linha(int64_t produto, const char* quantidade, const char* preco) {
        ItemCarrinho i;
        i.produto_id = produto;
        i.quantidade = D(quantidade);
        i.preco_unitario = D(preco);
        i.descricao = "Item " + std::to_string(produto);
        return i;
    }

    // Takes the cart by value, so a test can pass the same vector to several calls and each one
    // starts from undiscounted lines. The session ends on return, and the tests read the result
    // after that.
    static ResultadoPromocoes aplicar_em(std::vector<ItemCarrinho> itens, std::optional<int64_t> cliente = std::nullopt,
                                         Instante momento = AGORA) {
        auto s = database::nova_sessao();
        return aplicar(s, std::move(itens), cliente, momento);
    }

    static void limpar_promocoes() {
        auto s = database::nova_sessao();
        s.iniciar_escrita();
        // Links go first, so that none is left pointing at a promotion already removed. Tests that
        // clear and create again rely only on the order of the new ids, not on their values.
        s.executar("DELETE FROM promocao_produtos");
        s.executar("DELETE FROM promocoes");
        s.commit();
    }

    // Reads through a new session, so it reports the committed balance and not a change still
    // pending in the caller's session. The id must belong to an existing person, since the result
    // is dereferenced directly.
    static int64_t pontos_de(int64_t pessoa) {
        auto s = database::nova_sessao();
        return s.obter<Pessoa>(pessoa)->pontos;
    }

    // As a member it is constructed before SetUp runs and destroyed after TearDown, so it outlives
    // the database state that is opened and reset in between.
    teste::DadosTemporarios dados;
    // Starts again at zero in every test, because the framework builds a new fixture object for
    // each one.
    int produtos_criados_ = 0;
};

// ---- take X pay Y, product discount, cross discount --------------------------------------------

struct CasoLinha {
    const char* nome;
    NovaPromocao promocao;
    const char* quantidade;
    const char* preco;
    const char* desconto;              // expected line discount
    const char* total;                 // expected line total
    std::optional<std::string> descricao;  // expected discount description (none: no promotion)
};

// Runs a table of single-line carts, each with one promotion, and checks the line and the list of
// applied promotions together: a discount must show up in both, and a case without one must leave
// both empty.
TEST_F(Promocoes, cada_tipo_de_desconto_numa_linha) {
    const int64_t P = 7;
    auto leve3pague2 = [&] {
        NovaPromocao n;
        n.tipo = "LevePagueMenos", n.produtos = {P}, n.leva = 3, n.paga = 2;
        return n;
    };
    // Either argument may be empty. Filling both is how the table checks that the percentage takes
    // precedence over the amount per unit.
    auto desconto = [&](std::optional<const char*> pct, std::optional<const char*> valor) {
        NovaPromocao n;
        n.produtos = {P}, n.percentual = pct, n.valor = valor;
        return n;
    };
    const CasoLinha casos[] = {
        // 7 x 4.99 = 34.93; two complete sets of 3 -> 2 free units x 4.99 = 9.98.
        {"leve 3 pague 2 em 7 unidades", leve3pague2(), "7", "4.99", "9.98", "24.95",
         "Leve 3 pague 2 (2 grátis)"},
        // 2.5 kg: no complete set of 3.
        {"leve 3 pague 2 em 2,5 kg", leve3pague2(), "2.5", "4.99", "0", "12.48", std::nullopt},
        // 2.00 per unit on one unit of 1.50: capped at the gross 1.50.
        {"desconto por unidade maior que o preco", desconto(std::nullopt, "2.00"), "1", "1.50", "1.50", "0.00",
         "Desconto de 2.00 por unidade"},
        // 0.5 kg x 0.25 = 0.125 -> 0.13 (half-up); gross 0.5 x 3.00 = 1.50.
        {"desconto por unidade em quantidade fracionada", desconto(std::nullopt, "0.25"), "0.5", "3.00", "0.13",
         "1.37", "Desconto de 0.25 por unidade"},
        // 10% of 0.05 = 0.005 -> 0.01: the half cent goes up.
        {"meio centavo arredonda para cima", desconto("10", std::nullopt), "1", "0.05", "0.01", "0.04",
         "10% de desconto"},
        // gross 0.333 x 1.50 = 0.4995 -> 0.50; 12.5% of 0.50 = 0.0625 -> 0.06.
        {"percentual fracionario sobre bruto arredondado", desconto("12.5", std::nullopt), "0.333", "1.50", "0.06",
         "0.44", "12.5% de desconto"},
        // Both filled: the percentage wins. 10% of 20.00 = 2.00 (not 5.00 x 2 capped at 20.00).
        {"percentual vence o valor", desconto("10.0000", "5.00"), "2", "10.00", "2.00", "18.00", "10% de desconto"},
        {"desconto zerado nao aplica", desconto("0", "0"), "2", "10.00", "0", "20.00", std::nullopt},
    };
    for (const auto& c : casos) {
        SCOPED_TRACE(c.nome);
        // Without this the promotions of earlier cases would still be in force for the same
        // product and could win the line.
        limpar_promocoes();
        int64_t id = criar(c.promocao);
        auto r = aplicar_em({linha(P, c.quantidade, c.preco)});
        // A failed ASSERT leaves the whole test, skipping the remaining cases, which is preferable
        // to indexing a list that does not have the element.
        ASSERT_EQ(r.itens.size(), 1u);
        EXPECT_EQ(r.itens[0].desconto, D(c.desconto));
        // The total is rounded to cents even when no promotion applies: 2.5 x 4.99 = 12.475
        // becomes 12.48.
        EXPECT_EQ(r.itens[0].total(), D(c.total));
        // Percentages lose their trailing zeros in the text, so "10.0000" reads as 10% and "12.5"
        // stays 12.5%, while amounts keep two decimals, as in 2.00.
        EXPECT_EQ(r.itens[0].promocao_descricao, c.descricao);
        if (c.descricao) {
            EXPECT_EQ(r.itens[0].promocao_id, id);
            ASSERT_EQ(r.aplicadas.size(), 1u);
            EXPECT_EQ(r.aplicadas[0].promocao_id, id);
            EXPECT_EQ(r.aplicadas[0].produto_id, P);
            EXPECT_EQ(r.aplicadas[0].descricao, *c.descricao);
            // The applied entry holds its discount as a double, unlike the line, which holds a
            // Decimal, so the expected amount is converted before comparing.
            EXPECT_DOUBLE_EQ(r.aplicadas[0].desconto, D(c.desconto).to_double());
        } else {
            EXPECT_FALSE(r.itens[0].promocao_id);
            EXPECT_TRUE(r.aplicadas.empty());
        }
        EXPECT_EQ(r.pontos, 0);
    }
}

TEST_F(Promocoes, a_entrada_aplicada_sai_como_dicionario) {
    NovaPromocao n;
    n.nome = "Semana do café";
    n.produtos = {3};
    n.percentual = "10";
    int64_t id = criar(n);
    auto r = aplicar_em({linha(3, "1", "20.00")});
    ASSERT_EQ(r.aplicadas.size(), 1u);
    Json esperado = {{"promocao_id", id},      {"promocao", "Semana do café"}, {"tipo", "DescontoProduto"},
                     {"produto_id", 3},        {"descricao", "10% de desconto"}, {"desconto", 2.0}};
    // Compares the whole object, so an extra, missing or renamed key fails as well as a wrong
    // value. The discount must come out as a number: 10% of 20.00 is 2.0.
    EXPECT_EQ(para_json(r.aplicadas[0]), esperado);
}

TEST_F(Promocoes, o_maior_desconto_vence_e_so_o_vencedor_fica_na_lista) {
    const int64_t P = 1;
    NovaPromocao pct;
    pct.nome = "Dez por cento", pct.produtos = {P}, pct.percentual = "10";
    NovaPromocao lpm;
    lpm.nome = "Leve 3", lpm.tipo = "LevePagueMenos", lpm.produtos = {P}, lpm.leva = 3, lpm.paga = 2;
    // The percentage is stored first and has the lower id, so in the first cart the larger
    // discount has to displace one already on the line, and the entry of the loser must leave the
    // list with it.
    int64_t id_pct = criar(pct);
    int64_t id_lpm = criar(lpm);
    // 6 x 5.00 = 30.00: 10% is 3.00; two sets of 3 give 2 free units = 10.00, which wins.
    auto r = aplicar_em({linha(P, "6", "5.00")});
    EXPECT_EQ(r.itens[0].desconto, D("10.00"));
    EXPECT_EQ(r.itens[0].promocao_id, id_lpm);
    ASSERT_EQ(r.aplicadas.size(), 1u);
    EXPECT_EQ(r.aplicadas[0].promocao_id, id_lpm);
    // 2 x 5.00 = 10.00: no complete set, so the 10% (1.00) stands.
    r = aplicar_em({linha(P, "2", "5.00")});
    EXPECT_EQ(r.itens[0].desconto, D("1.00"));
    EXPECT_EQ(r.itens[0].promocao_id, id_pct);
    ASSERT_EQ(r.aplicadas.size(), 1u);
    EXPECT_EQ(r.aplicadas[0].promocao_id, id_pct);
}

// A later promotion takes the line only with a strictly larger discount. Both orders of creation
// are tried, so the result is shown to follow the id and not the type of promotion.
TEST_F(Promocoes, num_empate_fica_a_promocao_de_menor_id) {
    const int64_t P = 1;
    NovaPromocao metade;
    metade.produtos = {P}, metade.percentual = "50";
    NovaPromocao leve2;
    leve2.tipo = "LevePagueMenos", leve2.produtos = {P}, leve2.leva = 2, leve2.paga = 1;
    // 2 x 10.00 = 20.00: 50% is 10.00 and take 2 pay 1 frees one unit, 10.00 too.
    int64_t primeira = criar(metade);
    criar(leve2);
    auto r = aplicar_em({linha(P, "2", "10.00")});
    EXPECT_EQ(r.itens[0].desconto, D("10.00"));
    EXPECT_EQ(r.itens[0].promocao_id, primeira);
    EXPECT_EQ(r.itens[0].promocao_descricao, "50% de desconto");
    ASSERT_EQ(r.aplicadas.size(), 1u);
    EXPECT_EQ(r.aplicadas[0].promocao_id, primeira);

    // The other way round: the take-2-pay-1 has the lower id now and keeps the line.
    limpar_promocoes();
    int64_t leve = criar(leve2);
    criar(metade);
    r = aplicar_em({linha(P, "2", "10.00")});
    EXPECT_EQ(r.itens[0].promocao_id, leve);
    EXPECT_EQ(r.itens[0].promocao_descricao, "Leve 2 pague 1 (1 grátis)");
    ASSERT_EQ(r.aplicadas.size(), 1u);
    EXPECT_EQ(r.aplicadas[0].promocao_id, leve);
}

TEST_F(Promocoes, um_desconto_melhor_tira_so_a_entrada_de_desconto_do_produto) {
    int64_t cliente = criar_cliente();
    NovaPromocao fid;
    fid.nome = "Pontos", fid.tipo = "Fidelidade", fid.valor_por_ponto = "10.00";
    NovaPromocao pct;
    pct.nome = "Dez", pct.produtos = {1}, pct.percentual = "10";
    NovaPromocao outro;
    outro.nome = "Outro produto", outro.produtos = {2}, outro.percentual = "5";
    NovaPromocao valor;
    valor.nome = "Vinte reais", valor.produtos = {1}, valor.valor = "20.00";
    // The order of creation fixes the ids, and the promotions are taken in id order: loyalty, 10%
    // on product 1, 5% on product 2, then 20.00 on product 1.
    int64_t id_fid = criar(fid);
    criar(pct);
    int64_t id_outro = criar(outro), id_valor = criar(valor);
    // Product 1: 1 x 100.00; product 2: 1 x 40.00. Loyalty first: (100 + 40) / 10 = 14 points.
    // Product 1 gets 10.00, then 20.00 replaces it; product 2 gets 5% = 2.00.
    auto r = aplicar_em({linha(1, "1", "100.00"), linha(2, "1", "40.00")}, cliente);
    EXPECT_EQ(r.pontos, 14);
    // Four promotions had effect but three entries remain. The 10% entry is removed when 20.00
    // beats it, and the new entry goes to the end, which is why product 2's entry now comes before
    // product 1's.
    ASSERT_EQ(r.aplicadas.size(), 3u);
    EXPECT_EQ(r.aplicadas[0].promocao_id, id_fid);
    EXPECT_EQ(r.aplicadas[0].descricao, "14 ponto(s) de fidelidade");
    // The loyalty entry belongs to no product, so replacing the discount of product 1 does not
    // touch it.
    EXPECT_FALSE(r.aplicadas[0].produto_id);
    EXPECT_EQ(r.aplicadas[0].desconto, 0.0);
    EXPECT_EQ(r.aplicadas[1].promocao_id, id_outro);
    EXPECT_EQ(r.aplicadas[2].promocao_id, id_valor);
    EXPECT_EQ(r.itens[0].desconto, D("20.00"));
    EXPECT_EQ(r.itens[1].desconto, D("2.00"));
    EXPECT_EQ(r.desconto_total(), D("22.00"));
}

TEST_F(Promocoes, desconto_cruzado_exige_os_dois_produtos_no_carrinho) {
    const int64_t A = 11, B = 12;
    NovaPromocao n;
    n.tipo = "DescontoCruzado", n.condicao = A, n.beneficio = B, n.percentual = "10";
    n.produtos = {A};  // links are not what a cross discount reads
    int64_t id = criar(n);
    // B: 2 x 10.00 = 20.00, 10% = 2.00 over its whole quantity.
    auto r = aplicar_em({linha(A, "1", "3.00"), linha(B, "2", "10.00")});
    // Product A only triggers the promotion; its own line gets nothing, even though A is also
    // linked to it.
    EXPECT_EQ(r.itens[0].desconto, D("0"));
    EXPECT_EQ(r.itens[1].desconto, D("2.00"));
    EXPECT_EQ(r.itens[1].promocao_id, id);
    EXPECT_EQ(r.itens[1].promocao_descricao, "10% de desconto (compra casada)");
    ASSERT_EQ(r.aplicadas.size(), 1u);
    EXPECT_EQ(r.aplicadas[0].produto_id, B);

    // Each product alone earns nothing: B lacks its condition, and A has no line to receive the
    // benefit.
    EXPECT_TRUE(aplicar_em({linha(B, "2", "10.00")}).aplicadas.empty());
    EXPECT_TRUE(aplicar_em({linha(A, "2", "10.00")}).aplicadas.empty());
}

TEST_F(Promocoes, empate_entre_desconto_cruzado_e_do_produto_fica_o_de_menor_id) {
    const int64_t A = 11, B = 12;
    NovaPromocao cruz;
    cruz.tipo = "DescontoCruzado", cruz.condicao = A, cruz.beneficio = B, cruz.valor = "0.50";
    NovaPromocao pct;
    pct.produtos = {B}, pct.percentual = "10";
    // B: 2 x 5.00 = 10.00; the 10% is 1.00 and 0.50 off per unit on 2 units is 1.00: a tie.
    std::vector<ItemCarrinho> carrinho{linha(A, "1", "3.00"), linha(B, "2", "5.00")};
    // The cross discount is created first here and second further down. The cart is the same in
    // both rounds, so the ids alone decide which promotion keeps the 1.00.
    int64_t primeira = criar(cruz);
    criar(pct);
    auto r = aplicar_em(carrinho);
    EXPECT_EQ(r.itens[1].desconto, D("1.00"));
    EXPECT_EQ(r.itens[1].promocao_id, primeira);
    EXPECT_EQ(r.itens[1].promocao_descricao, "Desconto de 0.50 por unidade (compra casada)");
    ASSERT_EQ(r.aplicadas.size(), 1u);

    limpar_promocoes();
    primeira = criar(pct);
    criar(cruz);
    r = aplicar_em(carrinho);
    EXPECT_EQ(r.itens[1].promocao_id, primeira);
    EXPECT_EQ(r.itens[1].promocao_descricao, "10% de desconto");
    ASSERT_EQ(r.aplicadas.size(), 1u);
    EXPECT_EQ(r.aplicadas[0].promocao_id, primeira);
}

// ---- loyalty ---------------------------------------------------------------------------------------

TEST_F(Promocoes, fidelidade_conta_pontos_por_valor_e_pontos_fixos) {
    int64_t cliente = criar_cliente();
    NovaPromocao n;
    n.nome = "Clube", n.tipo = "Fidelidade", n.valor_por_ponto = "10.00";
    int64_t id = criar(n);
    // 99.99 / 10.00 = 9.999 -> 9 points.
    auto r = aplicar_em({linha(5, "1", "99.99")}, cliente);
    // Points are cut down to a whole number, not rounded: 9.999 would otherwise give 10.
    EXPECT_EQ(r.pontos, 9);
    ASSERT_EQ(r.aplicadas.size(), 1u);
    EXPECT_EQ(r.aplicadas[0].promocao_id, id);
    EXPECT_EQ(r.aplicadas[0].promocao, "Clube");
    EXPECT_EQ(r.aplicadas[0].tipo, "Fidelidade");
    EXPECT_EQ(r.aplicadas[0].descricao, "9 ponto(s) de fidelidade");
    // Loyalty grants points and leaves the price alone, so the line keeps a zero discount.
    EXPECT_EQ(r.itens[0].desconto, D("0"));

    // Without a customer the same sale earns nothing.
    EXPECT_EQ(aplicar_em({linha(5, "1", "99.99")}).pontos, 0);

    {
        auto s = database::nova_sessao();
        auto p = s.obter<Promocao>(id);
        // Changing the loaded object is enough for the commit to store it. The block closes this
        // session before the next cart is evaluated in a new one.
        p->pontos_concedidos = 5;
        s.commit();
    }
    // 9 + 5 fixed = 14.
    r = aplicar_em({linha(5, "1", "99.99")}, cliente);
    EXPECT_EQ(r.pontos, 14);
    EXPECT_EQ(r.aplicadas[0].descricao, "14 ponto(s) de fidelidade");
}

TEST_F(Promocoes, fidelidade_com_produtos_ligados_conta_so_as_linhas_deles) {
    int64_t cliente = criar_cliente();
    NovaPromocao n;
    // Product 1 is linked twice on purpose. Counting its line once per link would give 12.50 +
    // 12.50 + 7.00 = 32 points instead of 19.
    n.tipo = "Fidelidade", n.valor_por_ponto = "1.00", n.produtos = {1, 1, 3};
    criar(n);
    // Lines of products 1 and 3: 12.50 + 7.00 = 19.50 -> 19 points; product 2 (100.00) is out,
    // and product 1 linked twice counts once.
    auto r = aplicar_em({linha(1, "1", "12.50"), linha(2, "1", "100.00"), linha(3, "2", "3.50")}, cliente);
    EXPECT_EQ(r.pontos, 19);
    // None of its products in the cart: no points, no entry.
    r = aplicar_em({linha(2, "1", "100.00")}, cliente);
    EXPECT_EQ(r.pontos, 0);
    EXPECT_TRUE(r.aplicadas.empty());
}

// Loyalty reads the line totals when its turn comes in id order, and a discount applied afterwards
// does not reduce points already counted. The same two promotions therefore give 10 or 9 points
// depending on which was created first.
TEST_F(Promocoes, fidelidade_conta_o_total_da_linha_como_esta_na_sua_vez) {
    int64_t cliente = criar_cliente();
    NovaPromocao fid;
    fid.tipo = "Fidelidade", fid.valor_por_ponto = "10.00";
    NovaPromocao dez;
    dez.produtos = {1}, dez.percentual = "10";
    // Loyalty first: 100.00 undiscounted / 10 = 10 points.
    criar(fid);
    criar(dez);
    auto r = aplicar_em({linha(1, "1", "100.00")}, cliente);
    EXPECT_EQ(r.pontos, 10);
    EXPECT_EQ(r.itens[0].desconto, D("10.00"));

    limpar_promocoes();
    // Discount first: 100.00 - 10.00 = 90.00 / 10 = 9 points.
    criar(dez);
    criar(fid);
    r = aplicar_em({linha(1, "1", "100.00")}, cliente);
    EXPECT_EQ(r.pontos, 9);
}

// ---- who and when ---------------------------------------------------------------------------------

TEST_F(Promocoes, somente_cadastrados_nao_vale_sem_cliente_qualquer_que_seja_o_tipo) {
    int64_t cliente = criar_cliente();
    NovaPromocao lpm;
    lpm.tipo = "LevePagueMenos", lpm.produtos = {1}, lpm.leva = 2, lpm.paga = 1;
    NovaPromocao pct;
    pct.produtos = {2}, pct.percentual = "10";
    NovaPromocao cruz;
    cruz.tipo = "DescontoCruzado", cruz.condicao = 1, cruz.beneficio = 3, cruz.valor = "1.00";
    NovaPromocao fid;
    fid.tipo = "Fidelidade", fid.pontos_fixos = 3;
    // The loop goes through pointers so that the audience is changed on the originals without
    // copying them. One promotion of each type is stored, to show that the restriction does not
    // depend on the type.
    for (auto* n : {&lpm, &pct, &cruz, &fid}) {
        n->publico = "SomenteCadastrados";
        criar(*n);
    }
    std::vector<ItemCarrinho> carrinho{linha(1, "2", "10.00"), linha(2, "1", "10.00"), linha(3, "1", "10.00"),
                                       linha(1, "1", "10.00")};
    auto sem = aplicar_em(carrinho);
    EXPECT_TRUE(sem.aplicadas.empty());
    EXPECT_EQ(sem.desconto_total(), D("0"));
    EXPECT_EQ(sem.pontos, 0);
    // No promotion open to the sale: the lines stay as given, the two lines of product 1 apart.
    EXPECT_EQ(sem.itens.size(), 4u);

    // With a customer: product 1 (3 units, one set of 2) 10.00; product 2 10% = 1.00;
    // product 3 1.00 x 1 = 1.00; 3 fixed points.
    auto com = aplicar_em(carrinho, cliente);
    // With promotions open to this sale the two lines of product 1 are merged, taking the cart
    // from four lines to three.
    EXPECT_EQ(com.itens.size(), 3u);
    EXPECT_EQ(com.desconto_total(), D("12.00"));
    EXPECT_EQ(com.pontos, 3);
    // Three discounts, one for each product, plus the loyalty entry.
    EXPECT_EQ(com.aplicadas.size(), 4u);
}

// Both ends of the validity period are inclusive. The cases sit right at the edges: one ends a
// second before AGORA, one starts a single smallest step after it, and two start or end exactly on
// it.
TEST_F(Promocoes, fora_da_vigencia_ou_inativa_nao_vale) {
    struct Caso {
        const char* nome;
        Instante inicio, fim;
        bool ativo;
        bool vale;
    };
    const Caso casos[] = {
        {"expirada", instante_utc(2026, 2, 1), instante_utc(2026, 3, 10, 11, 59, 59), true, false},
        {"ainda nao comecou", instante_utc(2026, 3, 10, 12, 0, 0, 1), instante_utc(2026, 4, 1), true, false},
        {"inativa", instante_utc(2026, 3, 1), instante_utc(2026, 3, 31), false, false},
        {"comeca neste instante", AGORA, instante_utc(2026, 3, 31), true, true},
        {"termina neste instante", instante_utc(2026, 3, 1), AGORA, true, true},
    };
    for (const auto& c : casos) {
        SCOPED_TRACE(c.nome);
        NovaPromocao n;
        n.produtos = {1}, n.percentual = "10", n.inicio = c.inicio, n.fim = c.fim, n.ativo = c.ativo;
        int64_t id = criar(n);
        auto r = aplicar_em({linha(1, "1", "10.00")});
        EXPECT_EQ(r.itens[0].desconto, c.vale ? D("1.00") : D("0"));
        auto s = database::nova_sessao();
        s.iniciar_escrita();
        // Removes this case's promotion so that it cannot discount the next case's line, which has
        // the same product. Links go before the promotion they refer to.
        s.executar("DELETE FROM promocao_produtos WHERE promocao_id = ?", {id});
        s.executar("DELETE FROM promocoes WHERE id = ?", {id});
        s.commit();
    }
}

TEST_F(Promocoes, fim_digitado_como_data_para_a_zero_hora_utc_desse_dia) {
    NovaPromocao n;
    n.produtos = {1}, n.percentual = "10";
    // A date without a time is read as 00:00 UTC of that day, so the period ends at the very start
    // of 10 March. The discount holds at exactly midnight and is gone one smallest step later.
    n.fim = *ler_iso8601("2026-03-10");
    criar(n);
    EXPECT_EQ(aplicar_em({linha(1, "1", "10.00")}, std::nullopt, instante_utc(2026, 3, 10)).itens[0].desconto,
              D("1.00"));
    EXPECT_EQ(aplicar_em({linha(1, "1", "10.00")}, std::nullopt, instante_utc(2026, 3, 10, 0, 0, 0, 1)).itens[0].desconto,
              D("0"));
}

TEST_F(Promocoes, linhas_do_mesmo_produto_se_juntam_so_com_promocao_em_vigor) {
    // Without any promotion in force the cart comes back as it was sent.
    auto r = aplicar_em({linha(1, "1", "2.00"), linha(2, "1", "5.00"), linha(1, "2", "2.00")});
    ASSERT_EQ(r.itens.size(), 3u);
    EXPECT_EQ(r.itens[0].quantidade, D("1"));
    EXPECT_EQ(r.itens[2].quantidade, D("2"));

    // A promotion in force for another product is enough: product 1's lines become one of 3 units,
    // in the place of the first.
    NovaPromocao n;
    // Product 9 is not in the cart, so nothing is discounted. This isolates the merging, which
    // depends on some promotion being in force and not on one matching the line.
    n.produtos = {9}, n.percentual = "10";
    criar(n);
    r = aplicar_em({linha(1, "1", "2.00"), linha(2, "1", "5.00"), linha(1, "2", "2.00")});
    ASSERT_EQ(r.itens.size(), 2u);
    EXPECT_EQ(r.itens[0].produto_id, 1);
    EXPECT_EQ(r.itens[0].quantidade, D("3"));
    // The gross is worked out on the merged quantity: 3 x 2.00 = 6.00.
    EXPECT_EQ(r.itens[0].bruto(), D("6.00"));
    EXPECT_EQ(r.itens[1].produto_id, 2);
}

// Fixed points do not depend on the amount sold, so this promotion would grant 5 to the customer
// if an empty cart were not handled apart.
TEST_F(Promocoes, carrinho_vazio_volta_vazio) {
    NovaPromocao n;
    n.tipo = "Fidelidade", n.pontos_fixos = 5;
    criar(n);
    auto r = aplicar_em({}, criar_cliente());
    EXPECT_TRUE(r.itens.empty());
    EXPECT_EQ(r.pontos, 0);
    EXPECT_TRUE(r.aplicadas.empty());
}

TEST_F(Promocoes, vigentes_em_ordem_de_id_com_seus_produtos) {
    NovaPromocao a;
    a.produtos = {5, 3}, a.percentual = "1";
    NovaPromocao expirada;
    expirada.produtos = {8}, expirada.percentual = "1", expirada.fim = instante_utc(2026, 3, 9);
    NovaPromocao b;
    b.tipo = "Fidelidade", b.pontos_fixos = 1;
    NovaPromocao c;
    c.produtos = {4}, c.percentual = "1";
    int64_t ia = criar(a);
    criar(expirada);
    // The declarators are evaluated from left to right, so b is stored before c and gets the lower
    // id that the order below expects.
    int64_t ib = criar(b), ic = criar(c);
    auto s = database::nova_sessao();
    auto v = vigentes(s, AGORA);
    ASSERT_EQ(v.size(), 3u);
    EXPECT_EQ(v[0].promocao->id, ia);
    // The products come back in the order they were linked, 5 before 3, not sorted by id.
    EXPECT_EQ(v[0].produtos, (std::vector<int64_t>{5, 3}));
    EXPECT_EQ(v[1].promocao->id, ib);
    EXPECT_TRUE(v[1].produtos.empty());
    EXPECT_EQ(v[2].promocao->id, ic);
    EXPECT_EQ(v[2].produtos, (std::vector<int64_t>{4}));
}

// ---- redemption and points ----------------------------------------------------------------------

TEST_F(Promocoes, taxa_de_resgate_e_a_da_primeira_fidelidade_com_valor) {
    int64_t cliente = criar_cliente();
    // Each call opens a new session, so the first result, taken before any promotion exists,
    // cannot influence the later ones.
    auto taxa = [&](std::optional<int64_t> c) {
        auto s = database::nova_sessao();
        return taxa_resgate(s, c, AGORA);
    };
    EXPECT_EQ(taxa(cliente), D("0"));  // no loyalty promotion

    NovaPromocao sem_valor;
    sem_valor.tipo = "Fidelidade", sem_valor.pontos_fixos = 1, sem_valor.resgate = "0";
    NovaPromocao desconto;
    desconto.produtos = {1}, desconto.percentual = "5", desconto.resgate = "9.00";  // not loyalty
    NovaPromocao expirada;
    expirada.tipo = "Fidelidade", expirada.pontos_fixos = 1, expirada.resgate = "1.00";
    expirada.fim = instante_utc(2026, 3, 1);
    NovaPromocao cadastrados;
    cadastrados.tipo = "Fidelidade", cadastrados.pontos_fixos = 1, cadastrados.resgate = "0.05";
    cadastrados.publico = "SomenteCadastrados";
    NovaPromocao depois;
    depois.tipo = "Fidelidade", depois.pontos_fixos = 1, depois.resgate = "0.10";
    // Stored in this order, the first three must each be passed over for a different reason: a
    // zero rate, a type other than loyalty, and an expired period. The fourth then supplies the
    // rate before the fifth is reached.
    for (auto* n : {&sem_valor, &desconto, &expirada, &cadastrados, &depois}) criar(*n);

    // The first usable rate wins, not the highest: 0.05 comes before 0.10 in id order.
    EXPECT_EQ(taxa(cliente), D("0.05"));
    // A sale without a customer gets zero, even though the last promotion is open to everyone and
    // has a rate of 0.10.
    EXPECT_EQ(taxa(std::nullopt), D("0"));
}

TEST_F(Promocoes, creditar_pontos_nunca_deixa_saldo_negativo_e_nao_confirma) {
    int64_t cliente = criar_cliente(30);
    {
        auto s = database::nova_sessao();
        s.iniciar_escrita();
        EXPECT_EQ(creditar_pontos(s, cliente, -50), 0);  // 30 - 50 stops at 0
        // Not committed: another session still sees 30.
        EXPECT_EQ(pontos_de(cliente), 30);
        s.commit();
    }
    EXPECT_EQ(pontos_de(cliente), 0);

    auto s = database::nova_sessao();
    // The return value is the new balance, not the amount credited. The second call builds on the
    // first before any commit: 0 + 20 = 20, then 20 + 7 = 27.
    EXPECT_EQ(creditar_pontos(s, cliente, 20), 20);
    EXPECT_EQ(creditar_pontos(s, cliente, 7), 27);
    s.commit();
    EXPECT_EQ(pontos_de(cliente), 27);
}

TEST_F(Promocoes, creditar_pontos_sem_efeito_devolve_zero) {
    int64_t cliente = criar_cliente(30);
    auto s = database::nova_sessao();
    // Zero here means that nothing was done, not that the balance is zero: the customer still has
    // 30 points. A caller cannot use this return value to read the balance.
    EXPECT_EQ(creditar_pontos(s, cliente, 0), 0);
    EXPECT_EQ(creditar_pontos(s, std::nullopt, 10), 0);
    EXPECT_EQ(creditar_pontos(s, cliente + 100, 10), 0);
    s.commit();
    EXPECT_EQ(pontos_de(cliente), 30);
}

// ---- save rules -----------------------------------------------------------------------------------

TEST_F(Promocoes, regras_de_gravacao_em_ordem) {
    // Starts each case with a name and a valid period but none of the fields its type requires, so
    // the adjustment made by the case decides which rule is reached.
    auto base = [](const char* tipo) {
        Promocao p;
        p.nome = "P";
        p.tipo = tipo;
        p.inicio_em = instante_utc(2026, 3, 1);
        p.fim_em = instante_utc(2026, 3, 31);
        return p;
    };
    struct Caso {
        const char* nome;
        Promocao p;
        std::optional<std::string> erro;
    };
    std::vector<Caso> casos;
    // The adjustment is a generic parameter so that each case can pass its own lambda. An empty
    // error means the promotion must be accepted.
    auto caso = [&](const char* nome, const char* tipo, auto ajustar, std::optional<std::string> erro) {
        auto p = base(tipo);
        ajustar(p);
        casos.push_back({nome, p, std::move(erro)});
    };
    // Also lacks the quantities: the first rule speaks first.
    caso("fim antes do inicio", "LevePagueMenos", [](Promocao& p) { p.fim_em = instante_utc(2026, 2, 28); },
         "O fim da vigência não pode ser anterior ao início.");
    caso("fim igual ao inicio vale", "DescontoProduto",
         [](Promocao& p) { p.fim_em = p.inicio_em, p.desconto_valor = D("1"); }, std::nullopt);
    caso("pague zero conta como faltando", "LevePagueMenos",
         [](Promocao& p) { p.quantidade_leva = 3, p.quantidade_paga = 0; },
         "Informe as quantidades de 'Leve' e 'Pague'.");
    caso("sem leve", "LevePagueMenos", [](Promocao& p) { p.quantidade_paga = 2; },
         "Informe as quantidades de 'Leve' e 'Pague'.");
    // The quantity paid must be strictly smaller than the quantity taken; 3 for 3 would free no
    // unit.
    caso("pague igual a leve", "LevePagueMenos", [](Promocao& p) { p.quantidade_leva = 3, p.quantidade_paga = 3; },
         "A quantidade paga deve ser menor que a levada.");
    caso("leve 3 pague 2", "LevePagueMenos", [](Promocao& p) { p.quantidade_leva = 3, p.quantidade_paga = 2; },
         std::nullopt);
    // A percentage of zero counts as not filled in, just like an empty one.
    caso("desconto sem valor", "DescontoProduto", [](Promocao& p) { p.desconto_percentual = D("0"); },
         "Informe o desconto em percentual ou em reais.");
    caso("desconto percentual", "DescontoProduto", [](Promocao& p) { p.desconto_percentual = D("10"); },
         std::nullopt);
    caso("cruzado sem beneficiado", "DescontoCruzado",
         [](Promocao& p) { p.produto_condicao_id = 1, p.desconto_percentual = D("10"); },
         "Informe o produto de condição e o beneficiado.");
    caso("cruzado com os dois", "DescontoCruzado",
         [](Promocao& p) { p.produto_condicao_id = 1, p.produto_beneficio_id = 2; }, std::nullopt);
    // A redemption value says what a point is worth but grants none, so it does not satisfy the
    // rule by itself.
    caso("fidelidade sem pontos", "Fidelidade", [](Promocao& p) { p.valor_resgate_ponto = D("0.10"); },
         "Informe o valor por ponto ou os pontos concedidos.");
    caso("fidelidade com pontos fixos", "Fidelidade", [](Promocao& p) { p.pontos_concedidos = 2; }, std::nullopt);
    for (const auto& c : casos) {
        SCOPED_TRACE(c.nome);
        if (c.erro) {
            try {
                validar(c.p);
                // Reached only if validar did not throw. It records the failure and lets the
                // remaining cases run.
                ADD_FAILURE() << "aceitou";
            } catch (const PromocaoInvalidaError& e) {
                // The expected side is a std::string, so this compares the text and not two
                // pointers. Where both sides are plain C strings, the tests further down use
                // EXPECT_STREQ.
                EXPECT_EQ(e.what(), *c.erro);
            }
        } else {
            EXPECT_NO_THROW(validar(c.p));
        }
    }
}

// ---- product links ---------------------------------------------------------------------------------

TEST_F(Promocoes, definir_produtos_substitui_os_vinculos_e_mantem_os_que_ficam) {
    int64_t p1 = criar_produto("1.00"), p2 = criar_produto("2.00"), p3 = criar_produto("3.00");
    NovaPromocao n;
    n.produtos = {p1, p2};
    int64_t id = criar(n);
    std::string uuid_p2;
    {
        auto s = database::nova_sessao();
        // The uuid is noted before the edit because it identifies the stored row: a link deleted
        // and inserted again would have the same product but could not be told apart by that
        // alone.
        uuid_p2 = std::get<std::string>(
            *s.escalar("SELECT uuid FROM promocao_produtos WHERE promocao_id = ? AND produto_id = ?", {id, p2}));
    }
    auto s = database::nova_sessao();
    // The new list drops p1, keeps p2 and adds p3, which is given twice but linked once. The
    // result lists the kept link before the new one, not in the order of the argument.
    EXPECT_EQ(definir_produtos(s, id, {p3, p2, p3}), (std::vector<int64_t>{p2, p3}));
    auto uuid = s.escalar("SELECT uuid FROM promocao_produtos WHERE promocao_id = ? AND produto_id = ?", {id, p2});
    ASSERT_TRUE(uuid);
    EXPECT_EQ(std::get<std::string>(*uuid), uuid_p2);
    // Counting the whole table works because this is the only promotion with links in the test.
    EXPECT_EQ(std::get<int64_t>(*s.escalar("SELECT count(*) FROM promocao_produtos")), 2);
    s.commit();

    // An empty list is a valid request and removes all the links.
    EXPECT_TRUE(definir_produtos(s, id, {}).empty());
}

TEST_F(Promocoes, definir_produtos_com_produto_ou_promocao_desconhecidos_nao_muda_nada) {
    int64_t p1 = criar_produto("1.00");
    NovaPromocao n;
    n.produtos = {p1};
    int64_t id = criar(n);
    auto s = database::nova_sessao();
    try {
        // The known product is included beside the unknown one, so a single bad id must be enough
        // to refuse the whole list. The message names that id.
        definir_produtos(s, id, {p1, 9999});
        ADD_FAILURE() << "aceitou";
    } catch (const PromocaoInvalidaError& e) {
        EXPECT_STREQ(e.what(), "Produto 9999 não encontrado.");
    }
    // Ends the refused edit before reading, so the links compared next are the stored ones.
    s.rollback();
    EXPECT_EQ(produtos(s, id), (std::vector<int64_t>{p1}));
    s.commit();
    // An unknown promotion is refused with the same exception type, even though the product
    // exists.
    EXPECT_THROW(definir_produtos(s, id + 50, {p1}), PromocaoInvalidaError);
}

TEST_F(Promocoes, excluir_promocao_leva_seus_vinculos) {
    NovaPromocao a;
    a.produtos = {1, 2};
    NovaPromocao b;
    b.produtos = {3};
    int64_t ia = criar(a), ib = criar(b);
    auto s = database::nova_sessao();
    excluir(s, ia);
    // The deletion is already visible in the same session, before the commit.
    EXPECT_FALSE(s.obter<Promocao>(ia));
    EXPECT_EQ(std::get<int64_t>(*s.escalar("SELECT count(*) FROM promocao_produtos WHERE promocao_id = ?", {ia})), 0);
    // The other promotion keeps its link, so the removal is limited to the id given.
    EXPECT_EQ(produtos(s, ib), (std::vector<int64_t>{3}));
    s.commit();
    try {
        // Deleting an id that no longer exists is an error, not a silent success.
        excluir(s, ia);
        ADD_FAILURE() << "excluiu duas vezes";
    } catch (const PromocaoInvalidaError& e) {
        EXPECT_STREQ(e.what(), "Registro não encontrado.");
    }
}

}  // namespace
