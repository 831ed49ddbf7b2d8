// The shared in-memory text index: what a search finds and in which order (text by part, key
// whole, flags, limit), and when an index of a file is used again, built again or never kept.
#include "pelmar_core/services/comum/indice_texto.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <tuple>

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

// A page further on skips that many matches, whatever way they match, and nothing else.
TEST(IndiceTexto, pular_deixa_de_fora_os_primeiros_achados) {
    struct Caso {
        Consulta consulta;
        size_t limite, pular;
        std::vector<int64_t> ids;
    };
    const Caso CASOS[] = {
        {{}, 2, 2, {50, 20}},
        {{}, 100, 5, {30}},
        {{}, 100, 6, {}},
        {{}, 100, 600, {}},
        {{.exigidas = A}, 1, 2, {40}},
        {{.agulha = "ana"}, 100, 1, {50, 40}},
        {{.agulha = "ana", .chave = "111"}, 2, 1, {50, 20}},
        {{.agulha = "zz", .chave = "111", .exigidas = A}, 5, 1, {}},
    };
    for (const auto& c : CASOS) {
        SCOPED_TRACE(::testing::Message() << c.consulta.agulha << '/' << c.consulta.exigidas << ' ' << c.pular);
        EXPECT_EQ(exemplo().buscar(c.consulta, c.limite, c.pular), c.ids);
    }
}

// Over many blocks, a skipped page is the same slice of the whole answer, also where whole blocks
// are passed over by their size.
TEST(IndiceTexto, pular_por_varios_blocos_corta_a_resposta_inteira) {
    std::vector<Entrada> entradas;
    for (int64_t k = 0; k < 3000; ++k)
        entradas.push_back({.id = 5000 - k, .texto = k % 7 == 0 ? "sete" : "outro", .marcas = k % 3 ? A : 0u});
    const Indice indice(std::move(entradas));
    for (const Consulta& c : {Consulta{}, Consulta{.exigidas = A}, Consulta{.agulha = "sete"}}) {
        auto todos = indice.buscar(c, SIZE_MAX);
        for (size_t pular : {0, 1, 511, 512, 513, 1024, 1999, 2950, 2999, 3000}) {
            SCOPED_TRACE(::testing::Message() << c.agulha << '/' << c.exigidas << ' ' << pular);
            std::vector<int64_t> esperados(todos.begin() + long(std::min(pular, todos.size())),
                                           todos.begin() + long(std::min(pular + 50, todos.size())));
            EXPECT_EQ(indice.buscar(c, 50, pular), esperados);
        }
    }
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

namespace {

// Entries ordered by text then id, as `vem_antes` says; texts from a small alphabet so that many
// share a prefix or are equal, and a third of the entries with a key.
struct Modelo {
    std::vector<Entrada> entradas;  // in order
    static bool antes(const Entrada& a, const Entrada& b) { return std::tie(a.texto, a.id) < std::tie(b.texto, b.id); }
    void ordenar() { std::sort(entradas.begin(), entradas.end(), antes); }
    Indice indice() const { return Indice(entradas); }
};

Entrada sorteada(std::mt19937& sorteio, int64_t id) {
    std::string texto;
    for (int k = 0, n = int(sorteio() % 6) + 1; k < n; ++k) texto += char('a' + sorteio() % 4);
    if (sorteio() % 5 == 0) texto += std::string(1, '\0') + "ap";
    return {.id = id, .texto = texto, .chave = sorteio() % 3 == 0 ? std::to_string(sorteio() % 50) : "",
            .marcas = uint32_t(sorteio() % 4)};
}

// Everything a search can tell apart: the whole order, some needles, some keys, the flags.
std::vector<std::vector<int64_t>> respostas(const Indice& i) {
    std::vector<std::vector<int64_t>> r;
    r.push_back(i.buscar({}, SIZE_MAX));
    r.push_back(i.buscar({.exigidas = 3}, SIZE_MAX));
    for (const char* agulha : {"a", "ab", "dd", "cab", "ap", "bcd"}) {
        r.push_back(i.buscar({.agulha = agulha}, SIZE_MAX));
        r.push_back(i.buscar({.agulha = agulha, .chave = "7", .exigidas = 1}, 20));
    }
    for (int chave = 0; chave < 50; chave += 7) r.push_back(i.buscar({.agulha = "zz", .chave = std::to_string(chave)}, SIZE_MAX));
    return r;
}

}  // namespace

TEST(IndiceTexto, indice_mudado_responde_como_um_construido_de_novo) {
    std::mt19937 sorteio(42);
    Modelo m;
    int64_t proximo = 1;
    for (int k = 0; k < 3000; ++k) m.entradas.push_back(sorteada(sorteio, proximo++));
    m.ordenar();
    auto atual = std::make_shared<const Indice>(m.indice());
    auto vem_antes = [](const Entrada& nova, const Indice::Vista& e) {
        return std::tie(nova.texto, nova.id) < std::tie(e.texto, e.id);
    };
    for (int rodada = 0; rodada < 40; ++rodada) {
        SCOPED_TRACE(rodada);
        // Some rows leave, some change (leave and come back), some arrive: a few, or a whole
        // stretch, or everything at once.
        std::vector<int64_t> ids;
        std::vector<Entrada> novas;
        size_t quantas = rodada % 10 == 9 ? m.entradas.size() : sorteio() % 40;
        for (size_t k = 0; k < quantas && !m.entradas.empty(); ++k) {
            size_t i = sorteio() % m.entradas.size();
            int64_t id = m.entradas[i].id;
            ids.push_back(id);
            m.entradas.erase(m.entradas.begin() + long(i));
            if (sorteio() % 2) novas.push_back(sorteada(sorteio, id));
        }
        for (int k = 0, n = int(sorteio() % 30) + (rodada % 10 == 9 ? 1500 : 0); k < n; ++k)
            novas.push_back(sorteada(sorteio, proximo++));
        std::sort(novas.begin(), novas.end(), Modelo::antes);
        for (auto& e : novas) m.entradas.push_back(e);
        m.ordenar();
        atual = atual->mudado(ids, std::move(novas), vem_antes);
        EXPECT_EQ(atual->tamanho(), m.entradas.size());
        EXPECT_EQ(respostas(*atual), respostas(m.indice()));
    }
}

namespace {

// The same file with a change log beside the mark, and a mending that counts its calls.
class IndiceRemendado : public IndiceDoArquivo {
protected:
    void SetUp() override {
        IndiceDoArquivo::SetUp();
        auto s = sessao();
        for (auto& sql : sql_registro_mudancas("itens_registro", "itens", {"nome"})) s.executar(sql);
        s.commit();
    }

    std::vector<int64_t> buscar(const std::string& termo) {
        auto s = sessao();
        return obter(s, "itens_marca", construir, &remendo)->buscar({.agulha = termo}, 10);
    }

    int remendos = 0;
    Remendo remendo{"itens_registro", [this](Sessao& s, const Indice& velho, const std::vector<int64_t>& ids) {
                        ++remendos;
                        std::vector<Entrada> novas;
                        std::string lista;
                        for (auto id : ids) lista += (lista.empty() ? "" : ",") + std::to_string(id);
                        for (auto& l : s.linhas("SELECT id, nome FROM itens WHERE id IN (" + lista + ") ORDER BY nome"))
                            novas.push_back({.id = detalhe::inteiro_de(l[0]), .texto = detalhe::texto_de(l[1])});
                        return velho.mudado(ids, std::move(novas), [](const Entrada& n, const Indice::Vista& e) {
                            return std::string_view(n.texto) < e.texto;
                        });
                    }};
};

}  // namespace

TEST_F(IndiceRemendado, mudanca_lida_do_registro_remenda_o_indice_sem_refaze_lo) {
    EXPECT_EQ(buscar("a"), (std::vector<int64_t>{1, 2}));
    executar("UPDATE itens SET nome = 'cafe' WHERE id = 2");
    executar("INSERT INTO itens (id, nome) VALUES (3, 'abacate')");
    EXPECT_EQ(buscar("a"), (std::vector<int64_t>{3, 1, 2}));
    executar("DELETE FROM itens WHERE id = 1");
    EXPECT_EQ(buscar("a"), (std::vector<int64_t>{3, 2}));
    EXPECT_EQ(construcoes, 1);
    EXPECT_EQ(remendos, 2);
}

TEST_F(IndiceRemendado, registro_que_perdeu_entradas_ou_transacao_desfeita_refazem_o_indice) {
    EXPECT_EQ(buscar("a"), (std::vector<int64_t>{1, 2}));
    // The log dropped what came right after the index (it keeps only its latest entries).
    executar("UPDATE itens SET nome = 'cafe' WHERE id = 2");
    executar("UPDATE itens SET nome = 'abacate' WHERE id = 1");
    executar("DELETE FROM itens_registro WHERE seq = (SELECT MIN(seq) FROM itens_registro)");
    EXPECT_EQ(buscar("a"), (std::vector<int64_t>{1, 2}));
    EXPECT_EQ(buscar("caf"), std::vector<int64_t>{2});
    EXPECT_EQ(construcoes, 2);
    EXPECT_EQ(remendos, 0);
    // An index read by a transaction that wrote and rolled back is not kept: the log entry it saw
    // is taken again by another change, which the next search must not miss.
    {
        auto s = sessao();
        s.executar("UPDATE itens SET nome = 'uva' WHERE id = 1");
        EXPECT_EQ(obter(s, "itens_marca", construir, &remendo)->buscar({.agulha = "uva"}, 10), std::vector<int64_t>{1});
        s.rollback();
    }
    executar("UPDATE itens SET nome = 'uvada' WHERE id = 2");
    executar("INSERT INTO itens (id, nome) VALUES (4, 'kiwi')");
    EXPECT_EQ(buscar("uva"), std::vector<int64_t>{2});
    EXPECT_EQ(buscar("abac"), std::vector<int64_t>{1});
    EXPECT_EQ(buscar("kiw"), std::vector<int64_t>{4});
}
