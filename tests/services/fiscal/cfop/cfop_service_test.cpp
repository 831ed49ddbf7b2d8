// The CFOP table: seeding when a company file is prepared, classification by first digit,
// search (case and accents folded, LIKE wildcards) and the lookup of one code.
#include "pelmar_core/services/fiscal/cfop_service.h"

#include <gtest/gtest.h>

#include "apoio/pasta_temporaria.h"
#include "pelmar_core/database.h"
#include "pelmar_core/models/fiscal.h"

using namespace pelmar;
using namespace pelmar::core;
using namespace pelmar::core::cfop_service;

namespace {

// Checks the CFOP table on a new company file for each test: opening the file is enough to seed
// it, and the tests then delete or edit rows and seed again. Changes are made in one session and
// checked from another, so only stored data counts. Search results are reduced to their codes in
// the order returned, which makes each expected list a check of sorting as well. Classification
// needs no database and is tested without the fixture.
class tabela_cfop : public ::testing::Test {
protected:
    void SetUp() override {
        // Drops any database an earlier test left active in this process before the new file is
        // opened.
        database::_reiniciar_estado();
        database::inicializar(dados.pelmar() / "empresa.db");
    }
    void TearDown() override { database::_reiniciar_estado(); }

    // The query must yield a single integer that is not NULL, since the result is unpacked without
    // a check.
    static int64_t contar(const char* sql) {
        auto s = database::nova_sessao();
        return std::get<int64_t>(*s.escalar(sql));
    }
    static std::vector<std::string> codigos(const std::vector<Json>& achados) {
        std::vector<std::string> r;
        for (auto& a : achados) r.push_back(a["codigo"].get<std::string>());
        return r;
    }

    teste::DadosTemporarios dados;
};

}  // namespace

TEST_F(tabela_cfop, preparar_o_banco_da_empresa_semeia_as_42_entradas) {
    EXPECT_EQ(contar("SELECT COUNT(*) FROM cfops"), 42);
    auto s = database::nova_sessao();
    auto c = s.primeiro<Cfop>("WHERE codigo = '1910'");
    ASSERT_TRUE(c);
    EXPECT_EQ(c->descricao, "Entrada de bonificação, doação ou brinde");
    EXPECT_EQ(c->tipo, "Entrada");
    EXPECT_EQ(c->escopo, "Estadual");
    EXPECT_TRUE(c->gera_estoque);
    EXPECT_FALSE(c->gera_financeiro);
    EXPECT_TRUE(c->ativo);
    // The first digit decides both columns: 6 means outgoing and interstate, as the 1 of 1910
    // above means incoming and within the state.
    auto t = s.primeiro<Cfop>("WHERE codigo = '6551'");
    EXPECT_EQ(t->tipo, "Saida");
    EXPECT_EQ(t->escopo, "Interestadual");
    EXPECT_FALSE(t->gera_estoque);
}

TEST_F(tabela_cfop, semear_a_tabela_vazia_adiciona_42_e_semear_de_novo_nada) {
    {
        // The inner block ends this session before the seeding session opens.
        auto s = database::nova_sessao();
        s.executar("DELETE FROM cfops");
        s.commit();
    }
    auto s = database::nova_sessao();
    EXPECT_EQ(semear_cfops(s), 42);
    // A row count alone would miss a second seeding that rewrote existing rows. The sum of the row
    // versions has to stay the same too.
    auto versoes = contar("SELECT SUM(row_version) FROM cfops");
    auto s2 = database::nova_sessao();
    EXPECT_EQ(semear_cfops(s2), 0);
    EXPECT_EQ(contar("SELECT COUNT(*) FROM cfops"), 42);
    EXPECT_EQ(contar("SELECT SUM(row_version) FROM cfops"), versoes);
}

TEST_F(tabela_cfop, semear_completa_so_o_que_falta_e_nao_toca_no_que_o_usuario_mudou) {
    {
        auto s = database::nova_sessao();
        // Two rows are removed and a third is edited, so seeding must report 2: the edited 5102
        // still exists and is left as it is.
        s.executar("DELETE FROM cfops WHERE codigo IN ('1101', '7102')");
        s.executar("UPDATE cfops SET descricao = 'Venda no balcão', gera_financeiro = 0 WHERE codigo = '5102'");
        s.commit();
    }
    auto s = database::nova_sessao();
    EXPECT_EQ(semear_cfops(s), 2);
    auto l = database::nova_sessao();
    auto c = l.primeiro<Cfop>("WHERE codigo = '5102'");
    EXPECT_EQ(c->descricao, "Venda no balcão");
    EXPECT_FALSE(c->gera_financeiro);
    EXPECT_TRUE(l.primeiro<Cfop>("WHERE codigo = '7102'"));
}

TEST_F(tabela_cfop, desativado_pelo_usuario_nao_volta_sai_da_busca_e_ainda_valida) {
    {
        auto s = database::nova_sessao();
        s.executar("UPDATE cfops SET ativo = 0 WHERE codigo = '5949'");
        s.commit();
    }
    auto s = database::nova_sessao();
    // A deactivated row still counts as present, so seeding adds nothing and does not turn it back
    // on.
    EXPECT_EQ(semear_cfops(s), 0);
    auto l = database::nova_sessao();
    // Part of a code is enough to match. 5949 also contains "949" and is missing only because it
    // is inactive.
    EXPECT_EQ(codigos(buscar_cfops(l, "949")), (std::vector<std::string>{"1949", "2949", "6949"}));
    // Unlike the search, the lookup of one code ignores `ativo`, so a code switched off by the
    // user is still recognized.
    auto v = validar_cfop(l, "5949");
    ASSERT_TRUE(v);
    EXPECT_EQ((*v)["descricao"], "Outra saída de mercadoria ou prestação de serviço não especificada");
    EXPECT_EQ(contar("SELECT ativo FROM cfops WHERE codigo = '5949'"), 0);
}

// Digits 1 to 3 are incoming and 5 to 7 outgoing; within each group the scope runs state,
// interstate, abroad. An empty code, a 9 or a letter falls back to outgoing within the state.
TEST(cfop_classificacao, pelo_primeiro_digito) {
    struct Caso {
        const char* codigo;
        const char* tipo;
        const char* escopo;
    } casos[] = {
        {"5102", "Saida", "Estadual"},  {"2949", "Entrada", "Interestadual"}, {"7101", "Saida", "Exterior"},
        {"", "Saida", "Estadual"},      {"1102", "Entrada", "Estadual"},      {"3101", "Entrada", "Exterior"},
        {"6108", "Saida", "Interestadual"}, {"9999", "Saida", "Estadual"},    {"x12", "Saida", "Estadual"},
    };
    for (auto& c : casos) {
        auto [tipo, escopo] = classificar_cfop(c.codigo);
        EXPECT_EQ(tipo, c.tipo) << c.codigo;
        EXPECT_EQ(escopo, c.escopo) << c.codigo;
    }
}

TEST_F(tabela_cfop, busca_ignora_caixa_e_acentos_e_filtra_por_tipo) {
    auto s = database::nova_sessao();
    // In ascending code order, which is how the search must return them. The three spellings below
    // have to give this same list.
    const std::vector<std::string> devolucoes{"1201", "1202", "2202", "5201", "5202", "5556", "6202"};
    EXPECT_EQ(codigos(buscar_cfops(s, "devolução")), devolucoes);
    EXPECT_EQ(codigos(buscar_cfops(s, "  DEVOLUÇÃO ")), devolucoes);
    EXPECT_EQ(codigos(buscar_cfops(s, "devolucao")), devolucoes);
    EXPECT_EQ(codigos(buscar_cfops(s, "devolução", "Entrada")), (std::vector<std::string>{"1201", "1202", "2202"}));
    EXPECT_TRUE(buscar_cfops(s, "devolução", "entrada").empty()) << "o tipo é comparado exatamente";
    EXPECT_EQ(buscar_cfops(s).size(), 42u);
    // An empty search text with a type filters by type alone: 23 of the 42 are outgoing, which
    // leaves 19.
    EXPECT_EQ(buscar_cfops(s, "", "Saida").size(), 23u);
    // at(0) throws when nothing was found, so the test fails cleanly instead of reading past an
    // empty list.
    auto primeiro = buscar_cfops(s, "5405").at(0);
    EXPECT_EQ(primeiro["escopo"], "Estadual");
    EXPECT_EQ(primeiro["gera_estoque"], true);
}

// Wildcards typed by the user are passed on to LIKE, not escaped, and the text may match anywhere
// in the code or the description.
TEST_F(tabela_cfop, curinga_percentual_e_sublinhado_na_busca) {
    auto s = database::nova_sessao();
    // "_" is one character: "5_02" finds 5102 and 5202 by code (and nothing by description).
    EXPECT_EQ(codigos(buscar_cfops(s, "5_02")), (std::vector<std::string>{"5102", "5202"}));
    // "%" joins two words far apart: "compra%tributária" are the ST purchases.
    EXPECT_EQ(codigos(buscar_cfops(s, "compra%tributária")), (std::vector<std::string>{"1403", "2403"}));
    // "_" stands for a letter stored with an accent ("grátis").
    EXPECT_EQ(codigos(buscar_cfops(s, "gr_tis")), (std::vector<std::string>{"5911"}));
    EXPECT_TRUE(buscar_cfops(s, "nada parecido").empty());
}

TEST_F(tabela_cfop, validar_apara_o_codigo_e_responde_nulo_ao_desconhecido) {
    auto s = database::nova_sessao();
    auto v = validar_cfop(s, "  5102 ");
    ASSERT_TRUE(v);
    // Comparing the dumped text fixes the set of keys and their order as well as the values, so
    // adding or moving a field breaks this line.
    EXPECT_EQ(v->dump(), R"({"codigo":"5102","descricao":"Venda de mercadoria adquirida ou recebida de terceiros","tipo":"Saida","escopo":"Estadual"})");
    // The whole code must match: a longer text is unknown, and an empty one finds nothing instead
    // of matching every row as it does in the search.
    EXPECT_FALSE(validar_cfop(s, "5103x"));
    EXPECT_FALSE(validar_cfop(s, ""));
}
