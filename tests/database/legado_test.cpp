// Moving an installation of the older single-file layout into the per-company layout.
#include <gtest/gtest.h>

#include "apoio/pasta_temporaria.h"
#include "pelmar_core/dados/segredos.h"
#include "pelmar_core/database.h"
#include "pelmar_core/models/acesso.h"
#include "pelmar_core/models/empresa.h"

using namespace pelmar;
using namespace pelmar::core;
namespace fs = std::filesystem;

namespace {

class Legado : public ::testing::Test {
protected:
    void SetUp() override {
        database::_reiniciar_estado();
        segredos::definir_arquivo_chave(dados.pelmar() / "segredos.chave");
        fs::create_directories(dados.pelmar());
        legado = dados.pelmar() / "pelmar_pdv.db";
    }
    void TearDown() override { database::_reiniciar_estado(); }

    // The older layout: one file with a company, its users (group on the user row) and groups.
    void criar_legado(const char* cnpj, bool com_usuarios = true) {
        Sessao s(Motor::abrir(legado));
        s.executar("CREATE TABLE empresas (id INTEGER PRIMARY KEY, razao_social VARCHAR(150), nome_fantasia VARCHAR(150),"
                   " cnpj VARCHAR(14))");
        s.executar("INSERT INTO empresas (razao_social, nome_fantasia, cnpj) VALUES ('Mercado Antigo', 'Antigo', ?)",
                   {cnpj ? Parametro(cnpj) : Parametro(std::nullopt)});
        s.executar("CREATE TABLE grupos_permissao (id INTEGER PRIMARY KEY, uuid VARCHAR(36), nome VARCHAR(60) NOT NULL,"
                   " permissoes_pdv VARCHAR(1000))");
        s.executar("INSERT INTO grupos_permissao (id, uuid, nome, permissoes_pdv) VALUES (7, 'g7', 'Caixas', 'AbrirCaixa')");
        if (com_usuarios) {
            s.executar("CREATE TABLE usuarios (id INTEGER PRIMARY KEY, uuid VARCHAR(36), criado_em DATETIME,"
                       " alterado_em DATETIME, pendente_sincronizacao BOOLEAN, row_version INTEGER,"
                       " dispositivo_origem VARCHAR(64), nome VARCHAR(120), login VARCHAR(60), senha_hash VARCHAR(200),"
                       " email VARCHAR(150), primeiro_acesso BOOLEAN, suporte BOOLEAN, ultimo_login DATETIME,"
                       " ativo BOOLEAN, grupo_permissao_id INTEGER)");
            const char* ins =
                "INSERT INTO usuarios VALUES (?, ?, '2024-01-02 03:04:05.000000', '2024-01-02 03:04:05.000000', 0, ?,"
                " NULL, ?, ?, 'hash', NULL, 0, 0, NULL, 1, ?)";
            s.executar(ins, {3, "u-3", 4, "Admin", "admin", std::nullopt});
            s.executar(ins, {5, "u-5", 1, "Bia", "bia", 7});
            s.executar(ins, {9, "u-9", 2, "Caio", "caio", std::nullopt});
        }
        s.commit();
    }

    teste::DadosTemporarios dados;
    fs::path legado;
};

}  // namespace

TEST_F(Legado, arquivo_com_cnpj_e_tres_usuarios_e_migrado_uma_vez) {
    criar_legado("12345678000190");
    database::inicializar_instalacao();

    EXPECT_EQ(database::empresa_ativa_cnpj(), "12345678000190");
    auto lista = database::listar_empresas();
    ASSERT_EQ(lista.size(), 1u);
    EXPECT_EQ(lista[0]->razao_social, "Mercado Antigo");
    EXPECT_EQ(lista[0]->nome_fantasia, "Antigo");
    EXPECT_EQ(lista[0]->arquivo_banco, "12345678000190.db");

    auto g = database::nova_sessao_global();
    auto usuarios = g.consultar<Usuario>("ORDER BY id");
    ASSERT_EQ(usuarios.size(), 3u);
    EXPECT_EQ(usuarios[0]->id, 3);
    EXPECT_EQ(usuarios[1]->id, 5);
    EXPECT_EQ(usuarios[2]->id, 9);
    EXPECT_EQ(usuarios[1]->login, "bia");
    EXPECT_EQ(usuarios[1]->uuid, "u-5");
    EXPECT_EQ(usuarios[0]->row_version, 4);
    EXPECT_FALSE(usuarios[0]->pendente_sincronizacao);
    EXPECT_EQ(usuarios[0]->criado_em, instante_utc(2024, 1, 2, 3, 4, 5));

    auto copia = dados.pelmar() / "empresas" / "12345678000190.db";
    ASSERT_TRUE(fs::exists(copia));
    EXPECT_TRUE(fs::exists(dados.pelmar() / "pelmar_pdv.db.bak"));
    EXPECT_FALSE(fs::exists(legado));
    {
        auto s = database::nova_sessao();
        auto p = s.consultar<PermissaoUsuarioEmpresa>();
        ASSERT_EQ(p.size(), 1u);
        EXPECT_EQ(p[0]->usuario_id, 5);
        EXPECT_EQ(p[0]->grupo_permissao_id, 7);
    }

    // A second start finds no old file under its name and changes nothing.
    database::_reiniciar_estado();
    database::inicializar_instalacao();
    EXPECT_EQ(database::nova_sessao_global().consultar<Usuario>().size(), 3u);
    EXPECT_EQ(database::listar_empresas().size(), 1u);
    EXPECT_EQ(database::nova_sessao().consultar<PermissaoUsuarioEmpresa>().size(), 1u);
}

TEST_F(Legado, primeira_empresa_sem_cnpj_nao_migra_nada) {
    criar_legado(nullptr);
    database::inicializar_instalacao();
    EXPECT_TRUE(fs::exists(legado));
    EXPECT_FALSE(fs::exists(dados.pelmar() / "pelmar_pdv.db.bak"));
    EXPECT_TRUE(database::listar_empresas().empty());
    EXPECT_FALSE(database::empresa_ativa_cnpj().has_value());
}

TEST_F(Legado, arquivo_padrao_que_ganhou_cnpj_migra_sem_tabela_de_usuarios) {
    // The default company file of the current layout has no usuarios table. Once its company
    // record gets a CNPJ, the next start moves it like an old file, with no accounts to move.
    database::inicializar_instalacao();
    {
        auto s = database::nova_sessao();
        auto e = std::make_shared<Empresa>();
        e->razao_social = "Minha Empresa";
        e->cnpj = "11222333000144";
        s.adicionar(e);
        s.commit();
    }
    database::_reiniciar_estado();
    database::inicializar_instalacao();
    EXPECT_EQ(database::empresa_ativa_cnpj(), "11222333000144");
    EXPECT_TRUE(database::nova_sessao_global().consultar<Usuario>().empty());
    EXPECT_TRUE(fs::exists(dados.pelmar() / "pelmar_pdv.db.bak"));
    EXPECT_EQ(database::nova_sessao().primeiro<Empresa>()->razao_social, "Minha Empresa");
}

TEST_F(Legado, indice_ja_existente_para_o_cnpj_para_a_migracao) {
    criar_legado("12345678000190");
    {
        database::inicializar_global(dados.pelmar() / "pelmar_instalacao.db");
    }
    // The first opening already migrated; put the old file back as if the rename had failed.
    fs::rename(dados.pelmar() / "pelmar_pdv.db.bak", legado);
    database::_reiniciar_estado();
    database::inicializar_instalacao();
    EXPECT_TRUE(fs::exists(legado));  // the step that finds the index row stops before any rename
    EXPECT_EQ(database::nova_sessao_global().consultar<Usuario>().size(), 3u);
}
