// The shared in-memory text index: what a search finds and in which order (text by part, key
// whole, flags, limit), and when an index of a file is used again, built again or never kept.
#include "pelmar_core/services/comum/indice_texto.h"

#include <gtest/gtest.h>

#include "apoio/pasta_temporaria.h"
#include "pelmar_core/models/marca_indice.h"

using namespace pelmar;
using namespace pelmar::core;
using namespace pelmar::core::indice_texto;

namespace {

constexpr uint32_t A = 1, B = 2;

// Six rows in the order a search must answer in; texts already folded, parts joined by NUL.
Indice exemplo() {
    using namespace std::string_literals;
    return Indice({
        {.id = 60, .texto = "ana paula\0paulinha"s, .chave = "111", .marcas = A | B},
        {.id = 10, .texto = "bruno\0"s, .chave = "222", .marcas = A},
        {.id = 50, .texto = "carla\0ana"s, .chave = "", .marcas = B},
        {.id = 20, .texto = "daniel\0"s, .chave = "111", .marcas = 0},
        {.id = 40, .texto = "elisa ana\0"s, .chave = "333", .marcas = A},
        {.id = 30, .texto = "fabio\0"s, .chave = "", .marcas = A | B},
    });
}

std::vector<int64_t> achar(const Consulta& c, size_t limite = 100) { return exemplo().buscar(c, limite); }

}  // namespace

TEST(IndiceTexto, parte_do_texto_em_qualquer_parte_da_linha_na_ordem_dada) {
    EXPECT_EQ(achar({.agulha = "ana"}), (std::vector<int64_t>{60, 50, 40}));
    EXPECT_EQ(achar({.agulha = "paulinha"}), (std::vector<int64_t>{60}));
    EXPECT_EQ(achar({.agulha = "ana"}, 2), (std::vector<int64_t>{60, 50}));
    EXPECT_TRUE(achar({.agulha = "zz"}).empty());
    EXPECT_TRUE(achar({.agulha = "ana"}, 0).empty());
}

TEST(IndiceTexto, nenhum_achado_atravessa_partes_nem_linhas) {
    using namespace std::string_literals;
    EXPECT_TRUE(achar({.agulha = "paulapaulinha"}).empty());
    EXPECT_TRUE(achar({.agulha = "brunocarla"}).empty());
    // A needle holding the separator finds no text at all.
    EXPECT_TRUE(achar({.agulha = "paula\0paulinha"s}).empty());
    EXPECT_EQ(achar({.agulha = "x\0"s, .chave = "222"}), (std::vector<int64_t>{10}));
}

TEST(IndiceTexto, chave_inteira_se_junta_aos_achados_do_texto_na_ordem) {
    EXPECT_EQ(achar({.agulha = "elisa", .chave = "111"}), (std::vector<int64_t>{60, 20, 40}));
    // A row found both ways comes once.
    EXPECT_EQ(achar({.agulha = "ana", .chave = "111"}), (std::vector<int64_t>{60, 50, 20, 40}));
    EXPECT_EQ(achar({.agulha = "zz", .chave = "111"}, 1), (std::vector<int64_t>{60}));
    EXPECT_TRUE(achar({.agulha = "zz", .chave = "11"}).empty());
    EXPECT_TRUE(achar({.agulha = "zz", .chave = "1111"}).empty());
}

TEST(IndiceTexto, marcas_exigidas_todas_e_agulha_vazia_acha_todos) {
    EXPECT_EQ(achar({}), (std::vector<int64_t>{60, 10, 50, 20, 40, 30}));
    EXPECT_EQ(achar({.exigidas = A}), (std::vector<int64_t>{60, 10, 40, 30}));
    EXPECT_EQ(achar({.exigidas = A | B}), (std::vector<int64_t>{60, 30}));
    EXPECT_EQ(achar({.exigidas = A | B}, 1), (std::vector<int64_t>{60}));
    EXPECT_EQ(achar({.agulha = "ana", .chave = "111", .exigidas = B}), (std::vector<int64_t>{60, 50}));
    EXPECT_EQ(achar({.agulha = "zz", .chave = "111", .exigidas = A}), (std::vector<int64_t>{60}));
}

namespace {

// A file of its own with one table under a mark, and a builder that counts its calls.
class IndiceDoArquivo : public ::testing::Test {
protected:
    void SetUp() override {
        auto s = sessao();
        s.executar("CREATE TABLE itens (id INTEGER PRIMARY KEY, nome TEXT, estoque INTEGER)");
        for (auto& sql : sql_marca_indice("itens_marca", "itens", {"nome"})) s.executar(sql);
        s.executar("INSERT INTO itens (id, nome, estoque) VALUES (1, 'arroz', 5), (2, 'feijao', 5)");
        s.commit();
    }

    Sessao sessao() { return Sessao(motor); }

    std::function<std::vector<Entrada>(Sessao&)> construir = [this](Sessao& s) {
        ++construcoes;
        std::vector<Entrada> r;
        for (auto& l : s.linhas("SELECT id, nome FROM itens ORDER BY nome"))
            r.push_back({.id = detalhe::inteiro_de(l[0]), .texto = detalhe::texto_de(l[1])});
        return r;
    };

    std::vector<int64_t> buscar(const std::string& termo, std::string_view marca = "itens_marca") {
        auto s = sessao();
        return obter(s, marca, construir)->buscar({.agulha = termo}, 10);
    }

    void executar(const std::string& sql) {
        // Another engine on the same file, as another program would write it.
        Sessao s(Motor::abrir(pasta / "itens.db"));
        s.executar(sql);
        s.commit();
    }

    teste::PastaTemporaria pasta;
    std::shared_ptr<Motor> motor = Motor::abrir(pasta / "itens.db");
    int construcoes = 0;
};

}  // namespace

TEST_F(IndiceDoArquivo, marca_igual_usa_o_mesmo_indice_e_mudanca_do_que_ele_le_o_refaz) {
    EXPECT_EQ(buscar("arr"), std::vector<int64_t>{1});
    EXPECT_EQ(buscar("fei"), std::vector<int64_t>{2});
    EXPECT_EQ(construcoes, 1);
    executar("UPDATE itens SET estoque = 4 WHERE id = 1");  // not read by the index
    EXPECT_EQ(buscar("arr"), std::vector<int64_t>{1});
    EXPECT_EQ(construcoes, 1);
    executar("UPDATE itens SET nome = 'arroz integral' WHERE id = 2");
    EXPECT_EQ(buscar("arr"), (std::vector<int64_t>{1, 2}));
    EXPECT_EQ(construcoes, 2);
    executar("INSERT INTO itens (id, nome) VALUES (3, 'farinha')");
    EXPECT_EQ(buscar("far"), std::vector<int64_t>{3});
    executar("DELETE FROM itens WHERE id = 1");
    EXPECT_EQ(buscar("arr"), std::vector<int64_t>{2});
    EXPECT_EQ(construcoes, 4);
}

TEST_F(IndiceDoArquivo, dois_indices_do_mesmo_arquivo_ficam_separados) {
    {
        auto s = sessao();
        for (auto& sql : sql_marca_indice("outra_marca", "itens", {"estoque"})) s.executar(sql);
        s.commit();
    }
    int outras = 0;
    auto pelo_id = [&](Sessao&) {
        ++outras;
        return std::vector<Entrada>{{.id = 7, .texto = "sete"}};
    };
    auto s = sessao();
    EXPECT_EQ(obter(s, "itens_marca", construir)->buscar({.agulha = "arr"}, 10), std::vector<int64_t>{1});
    EXPECT_EQ(obter(s, "outra_marca", pelo_id)->buscar({.agulha = "sete"}, 10), std::vector<int64_t>{7});
    EXPECT_EQ(obter(s, "itens_marca", construir)->buscar({.agulha = "arr"}, 10), std::vector<int64_t>{1});
    EXPECT_EQ(obter(s, "outra_marca", pelo_id)->buscar({.agulha = "sete"}, 10), std::vector<int64_t>{7});
    EXPECT_EQ(construcoes, 1);
    EXPECT_EQ(outras, 1);
}

TEST_F(IndiceDoArquivo, arquivo_sem_a_tabela_da_marca_constroi_a_cada_busca) {
    EXPECT_EQ(buscar("arr", "marca_que_nao_existe"), std::vector<int64_t>{1});
    EXPECT_EQ(buscar("arr", "marca_que_nao_existe"), std::vector<int64_t>{1});
    EXPECT_EQ(construcoes, 2);
}
