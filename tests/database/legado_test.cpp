// Moving an installation of the older single-file layout into the per-company layout.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>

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
    void TearDown() override {
        database::_reiniciar_estado();
        definir_espera_banco(std::chrono::seconds(30));
    }

    // Sales of the old file, in number order, read from the file at `arquivo`.
    static std::vector<int64_t> vendas_em(const fs::path& arquivo) {
        Sessao s(Motor::abrir(arquivo));
        std::vector<int64_t> r;
        for (auto& l : s.linhas("SELECT numero FROM vendas_antigas ORDER BY numero")) r.push_back(std::get<int64_t>(l[0]));
        return r;
    }

    void registrar_venda(int64_t numero) {
        Sessao s(Motor::abrir(legado));
        s.executar("CREATE TABLE IF NOT EXISTS vendas_antigas (id INTEGER PRIMARY KEY, numero INTEGER NOT NULL)");
        s.executar("INSERT INTO vendas_antigas (numero) VALUES (?)", {numero});
        s.commit();
    }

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

namespace {

// Another program (the back office) reading the old file: a process of its own holding a read
// transaction from its start until terminar(), or until this object goes, whatever the test did.
class LeitorEmOutroProcesso {
public:
    explicit LeitorEmOutroProcesso(const fs::path& arquivo) {
        int pronto[2], fim[2];
        if (pipe(pronto) != 0 || pipe(fim) != 0) throw std::runtime_error("pipe");
        pid_ = fork();
        if (pid_ < 0) throw std::runtime_error("fork");
        if (pid_ == 0) {
            close(pronto[0]);
            close(fim[1]);
            int rc = 0;
            try {
                Sessao s(Motor::abrir(arquivo));
                s.escalar("SELECT COUNT(*) FROM vendas_antigas");
                char c = 'x';
                if (write(pronto[1], &c, 1) != 1) rc = 2;
                (void)!read(fim[0], &c, 1);  // a byte, or the end when the test's process is gone
                s.rollback();
            } catch (const std::exception& e) {
                fprintf(stderr, "outro programa falhou: %s\n", e.what());
                rc = 1;
            }
            _exit(rc);
        }
        close(pronto[1]);
        close(fim[0]);
        fim_ = fim[1];
        char c;
        bool leu = read(pronto[0], &c, 1) == 1;
        close(pronto[0]);
        if (!leu) {
            terminar();
            throw std::runtime_error("o outro programa não chegou a ler");
        }
    }
    ~LeitorEmOutroProcesso() { terminar(); }

    // Ends the read transaction and the process; true when it ended well.
    bool terminar() {
        if (pid_ <= 0) return ok_;
        close(fim_);
        int estado = 0;
        waitpid(pid_, &estado, 0);
        pid_ = -1;
        ok_ = WIFEXITED(estado) && WEXITSTATUS(estado) == 0;
        return ok_;
    }

private:
    pid_t pid_ = -1;
    int fim_ = -1;
    bool ok_ = false;
};

}  // namespace

TEST_F(Legado, venda_que_so_esta_no_log_nunca_fica_para_tras_com_outro_programa_lendo_o_arquivo) {
    criar_legado("12345678000190");
    registrar_venda(1);
    auto copia = dados.pelmar() / "empresas" / "12345678000190.db";
    {
        // Its read began before the last sale, so that sale cannot be folded from the log into
        // the file while it lasts.
        LeitorEmOutroProcesso retaguarda(legado);
        registrar_venda(2);  // committed, and only in the log
        definir_espera_banco(std::chrono::milliseconds(300));
        database::_definir_pausa_base(std::chrono::milliseconds(20));
        try {
            database::inicializar_instalacao();
            ADD_FAILURE() << "migrou com o arquivo antigo aberto em outro programa";
        } catch (const ErroRecurso& e) {
            EXPECT_NE(std::string(e.what()).find("está aberto em outro programa"), std::string::npos) << e.what();
        }
        database::_definir_pausa_base(std::chrono::milliseconds(500));
        // Nothing moved: no company, no half copy, the old file whole with both sales.
        EXPECT_TRUE(database::listar_empresas().empty());
        EXPECT_FALSE(fs::exists(copia));
        ASSERT_TRUE(fs::exists(legado));
        EXPECT_EQ(vendas_em(legado), (std::vector<int64_t>{1, 2}));
        EXPECT_TRUE(retaguarda.terminar());
    }
    // The other program closed: the next start moves everything, and the renamed old file holds
    // both sales by itself (no log left behind under the old name).
    database::_reiniciar_estado();
    database::inicializar_instalacao();
    EXPECT_EQ(database::empresa_ativa_cnpj(), "12345678000190");
    EXPECT_EQ(vendas_em(copia), (std::vector<int64_t>{1, 2}));
    EXPECT_FALSE(fs::exists(dados.pelmar() / "pelmar_pdv.db-wal"));
    database::_reiniciar_estado();
    EXPECT_EQ(vendas_em(dados.pelmar() / "pelmar_pdv.db.bak"), (std::vector<int64_t>{1, 2}));
}

TEST_F(Legado, copia_que_falha_nao_grava_nada_e_e_tentada_de_novo_na_proxima_abertura) {
    criar_legado("12345678000190");
    registrar_venda(1);
    std::ofstream(dados.pelmar() / "empresas") << "não é pasta";  // the company folder cannot be made
    EXPECT_THROW(database::inicializar_instalacao(), ErroRecurso);
    EXPECT_TRUE(fs::exists(legado));
    EXPECT_FALSE(fs::exists(dados.pelmar() / "pelmar_pdv.db.bak"));
    EXPECT_TRUE(database::listar_empresas().empty());
    EXPECT_TRUE(database::nova_sessao_global().consultar<Usuario>().empty());

    fs::remove(dados.pelmar() / "empresas");
    database::_reiniciar_estado();
    database::inicializar_instalacao();
    EXPECT_EQ(database::empresa_ativa_cnpj(), "12345678000190");
    EXPECT_EQ(database::nova_sessao_global().consultar<Usuario>().size(), 3u);
    EXPECT_EQ(vendas_em(dados.pelmar() / "empresas" / "12345678000190.db"), std::vector<int64_t>{1});
    EXPECT_TRUE(fs::exists(dados.pelmar() / "pelmar_pdv.db.bak"));
}

TEST_F(Legado, indice_gravado_sem_o_arquivo_da_empresa_retoma_a_copia) {
    criar_legado("12345678000190");
    registrar_venda(1);
    database::inicializar_instalacao();
    // As if the program had stopped right after writing the index: old file back, no company file.
    database::_reiniciar_estado();
    auto copia = dados.pelmar() / "empresas" / "12345678000190.db";
    fs::remove(copia);
    fs::rename(dados.pelmar() / "pelmar_pdv.db.bak", legado);
    database::inicializar_instalacao();
    EXPECT_EQ(vendas_em(copia), std::vector<int64_t>{1});
    EXPECT_EQ(database::nova_sessao_global().consultar<Usuario>().size(), 3u);  // not inserted twice
    EXPECT_EQ(database::nova_sessao().consultar<PermissaoUsuarioEmpresa>().size(), 1u);
    EXPECT_FALSE(fs::exists(legado));
}
