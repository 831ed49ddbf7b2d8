// Stock entries and adjustments from the back office, worked by hand: each change one movement,
// the product's stock the sum of its movements, bad quantities refused with nothing written, and
// two programs entering goods into one product adding up.
#include "pelmar_core/services/estoque/estoque_service.h"

#include <gtest/gtest.h>

#include <set>

#include "apoio/banco_de_teste.h"
#include "apoio/processos.h"

using namespace pelmar;
using namespace pelmar::core;
using namespace pelmar::core::estoque_service;

namespace {

// Runs the stock service against a company file on disk, with products written straight into the
// table as starting points. The tests hand the service a session and never commit afterwards, so a
// result seen through the fixture's own readers, which open a fresh session each time, proves that
// the service stored it. Refused calls are checked the same way, by an unchanged stock and a
// movement count still at zero. The last test drops the open database, lets two processes write to
// the same file and opens it again to add up what they left.
class Estoque : public teste::BancoDeTeste {
protected:
    // Writes the product directly, opening stock included, without a movement row. That is why
    // movimentos() starts at zero in each test and counts only what the service wrote.
    int64_t produto(const std::string& descricao, const char* estoque, const char* minimo = "0", bool ativo = true,
                    bool controla = true) {
        auto s = database::nova_sessao();
        s.iniciar_escrita();
        auto p = std::make_shared<Produto>();
        // The counter gives each product of a test its own barcode ("7891", "7892"). GoogleTest
        // builds a new fixture for each test, so it starts again at 0.
        p->codigo_barras = "789" + std::to_string(++sequencia_);
        p->descricao = descricao;
        p->preco = Decimal(10);
        p->estoque = Decimal::de_texto(estoque);
        p->estoque_minimo = Decimal::de_texto(minimo);
        p->ativo = ativo;
        p->controla_estoque = controla;
        s.adicionar(p);
        s.commit();
        return p->id;
    }
    // Reads through its own session, so the answer is what the file holds and not what the session
    // under test has in memory. The id must come from produto(), because the result is
    // dereferenced unchecked.
    static Decimal estoque(int64_t id) {
        auto s = database::nova_sessao();
        return s.obter<Produto>(id)->estoque;
    }
    static int64_t movimentos() {
        auto s = database::nova_sessao();
        return std::get<int64_t>(*s.escalar("SELECT COUNT(*) FROM movimentacoes_estoque"));
    }
    int sequencia_ = 0;
};

Decimal d(const char* t) { return Decimal::de_texto(t); }

}  // namespace

TEST_F(Estoque, entrada_de_dois_e_meio_sobre_dez_deixa_doze_e_meio) {
    auto id = produto("Arroz 5kg", "10");
    auto s = database::nova_sessao();
    // A comma is accepted as the decimal mark, so "2,5" on a stock of 10 gives 12.5, and the
    // blanks around the reason are trimmed.
    auto m = registrar_entrada(s, id, "2,5", "  Nota do fornecedor  ");
    EXPECT_EQ(m->tipo, "Entrada");
    EXPECT_EQ(m->quantidade, d("2.5"));
    EXPECT_EQ(m->estoque_apos, d("12.5"));
    EXPECT_EQ(m->motivo, "Nota do fornecedor");
    EXPECT_EQ(estoque(id), d("12.5"));
    auto s2 = database::nova_sessao();
    // The quantity may also be a plain number, and leaving the reason out stores the default text.
    // The stock goes from 12.5 to 13.5.
    EXPECT_EQ(registrar_entrada(s2, id, 1)->motivo, "Entrada de estoque");
    EXPECT_EQ(estoque(id), d("13.5"));
}

TEST_F(Estoque, ajustes_gravam_a_diferenca_sem_sinal_e_o_estoque_contado) {
    auto id = produto("Feijão 1kg", "12.5");
    struct Caso {
        const char* contado;
        const char* quantidade;
        // The rows run in order on one product, so each difference starts from the stock the row
        // before left: 12.5 to 10 is 2.5, 10 to 15 is 5, 15 to 15 is 0, 15 to -2 is 17, -2 to 0 is
        // 2. Moving or inserting a row changes the expected quantity of the next.
        const char* apos;
    } casos[] = {{"10", "2.5", "10"}, {"15", "5", "15"}, {"15", "0", "15"}, {"-2", "17", "-2"}, {"0", "2", "0"}};
    for (auto& c : casos) {
        auto s = database::nova_sessao();
        auto m = ajustar(s, id, c.contado);
        EXPECT_EQ(m->tipo, "Ajuste") << c.contado;
        EXPECT_EQ(m->quantidade, d(c.quantidade)) << c.contado;
        EXPECT_EQ(m->estoque_apos, d(c.apos)) << c.contado;
        EXPECT_EQ(m->motivo, "Ajuste de inventario");
        EXPECT_EQ(estoque(id), d(c.apos)) << c.contado;
    }
    // Five counts give five movements: the count that matched the stock is recorded too, with
    // quantity 0.
    EXPECT_EQ(movimentos(), 5);
}

TEST_F(Estoque, quantidades_ruins_e_produto_inexistente_nada_gravam) {
    auto id = produto("Café 500g", "10");
    struct Caso {
        // Json rather than text, so that null, an array and a floating-point number go through the
        // same call as typed strings.
        Json quantidade;
        const char* mensagem;
    } casos[] = {
        {"0", "Quantidade deve ser maior que zero."},  {"-1", "Quantidade deve ser maior que zero."},
        {"abc", "Quantidade invalida."},               {"NaN", "Quantidade invalida."},
        {"inf", "Quantidade invalida."},               {"1e3", "Quantidade invalida."},
        {"1.234,5", "Quantidade invalida."},           {"", "Quantidade invalida."},
        {"1,2345", "Quantidade invalida."},            {"99999999999", "Quantidade invalida."},
        {Json(nullptr), "Quantidade invalida."},       {Json::array({1}), "Quantidade invalida."},
        {1e308, "Quantidade invalida."},               {"999999990", "Quantidade invalida."},  // stock after too big
    };
    for (auto& c : casos) {
        auto s = database::nova_sessao();
        // A plain try block instead of EXPECT_THROW, because the message matters too: zero and
        // negative values have their own text, while the other rows share the generic one. The row
        // "999999990" is refused only because of the 10 already in stock, which would make
        // 1000000000.
        try {
            registrar_entrada(s, id, c.quantidade);
            ADD_FAILURE() << c.quantidade.dump() << " aceita";
        } catch (const EstoqueInvalidoError& e) {
            EXPECT_STREQ(e.what(), c.mensagem) << c.quantidade.dump();
        }
    }
    auto s = database::nova_sessao();
    EXPECT_THROW(ajustar(s, id, "NaN"), EstoqueInvalidoError);
    try {
        registrar_entrada(s, 999999, "1");
        ADD_FAILURE();
    } catch (const EstoqueInvalidoError& e) {
        EXPECT_STREQ(e.what(), "Produto nao encontrado.");
    }
    EXPECT_THROW(ajustar(s, 999999, "1"), EstoqueInvalidoError);
    // Covers the whole test at once: neither the table, the bad adjustment nor the unknown product
    // left a movement behind.
    EXPECT_EQ(movimentos(), 0);
    EXPECT_EQ(estoque(id), d("10"));
}

TEST_F(Estoque, produto_que_nao_controla_estoque_tambem_recebe) {
    // The last argument turns stock control off, and the product stays active. The entry still
    // moves its stock from 0 to 3.
    auto id = produto("Serviço de embrulho", "0", "0", true, false);
    auto s = database::nova_sessao();
    registrar_entrada(s, id, "3");
    EXPECT_EQ(estoque(id), d("3"));
}

TEST_F(Estoque, historico_do_mais_novo_ao_mais_antigo_com_limite) {
    auto a = produto("Arroz", "0"), b = produto("Feijão", "0");
    // Entries alternate between the two products, giving 1, 10, 2, 20, 3, 30 in order of writing,
    // so the newest of all is the 30 of the second product.
    for (int i = 1; i <= 3; ++i) {
        auto s = database::nova_sessao();
        registrar_entrada(s, a, i);
        auto s2 = database::nova_sessao();
        registrar_entrada(s2, b, i * 10);
    }
    auto s = database::nova_sessao();
    auto todos = listar_movimentacoes(s);
    ASSERT_EQ(todos.size(), 6u);
    EXPECT_EQ(todos[0].produto->descricao, "Feijão");
    EXPECT_EQ(todos[0].movimento->quantidade, d("30"));
    EXPECT_GT(todos[0].movimento->id, todos[1].movimento->id);
    // The limit has to apply after the product filter. Cutting to the two newest rows first would
    // leave 30 and 3, and only one of them belongs to this product.
    auto de_a = listar_movimentacoes(s, a, 2);
    ASSERT_EQ(de_a.size(), 2u);
    EXPECT_EQ(de_a[0].movimento->quantidade, d("3"));
    EXPECT_EQ(de_a[1].movimento->quantidade, d("2"));
    EXPECT_EQ(de_a[0].produto->descricao, "Arroz");
}

// The comparison is strict: 4.999 against 5 is listed, 5 against 5 is not. A minimum of 0 switches
// the check off, so even a stock of -3 stays out, and so does an inactive product with nothing
// left.
TEST_F(Estoque, abaixo_do_minimo_so_ativos_com_minimo_acima_de_zero) {
    produto("Zinco", "1", "5");
    produto("Abacate", "4.999", "5");
    produto("Igual ao mínimo", "5", "5");
    produto("Sem mínimo negativo", "-3", "0");
    produto("Inativo", "0", "5", false);
    auto s = database::nova_sessao();
    std::vector<std::string> nomes;
    for (auto& p : produtos_abaixo_minimo(s)) nomes.push_back(p->descricao);
    // Zinco was created first, so this order also shows that the list is sorted by description.
    EXPECT_EQ(nomes, (std::vector<std::string>{"Abacate", "Zinco"}));
}

TEST_F(Estoque, dois_programas_com_150_entradas_cada_somam_300) {
    auto id = produto("Açúcar 1kg", "0");
    // The path must be read before the reset below, which discards the active database.
    auto arquivo = database::motor_ativo()->arquivo();
    // Nothing may be open when the processes start: each one opens the file for itself instead of
    // sharing the parent's connection.
    database::_reiniciar_estado();
    bool ok = teste::em_processos(2, [&] {
        database::inicializar(arquivo);
        for (int i = 0; i < 150; ++i) {
            auto s = database::nova_sessao();
            registrar_entrada(s, id, "1");
        }
    });
    ASSERT_TRUE(ok);
    database::inicializar(arquivo);
    EXPECT_EQ(estoque(id), d("300"));
    auto s = database::nova_sessao();
    // If both programs read the same stock before writing, two movements would carry the same
    // level. The set would then hold fewer than 2 x 150 = 300 values.
    std::set<std::string> apos;
    for (auto& l : s.linhas("SELECT estoque_apos FROM movimentacoes_estoque")) apos.insert(detalhe::texto_de(l[0]));
    ASSERT_EQ(apos.size(), 300u) << "each level after an entry exactly once";
    // Converted to numbers because text sorts "99" after "300". With 300 distinct levels, the ends
    // 1 and 300 show that the entries climbed from the first to the last.
    std::set<Decimal> niveis;
    for (auto& t : apos) niveis.insert(Decimal::de_texto(t));
    EXPECT_EQ(*niveis.begin(), d("1"));
    EXPECT_EQ(*niveis.rbegin(), d("300"));
}
