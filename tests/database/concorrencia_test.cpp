// Two programs on one file, locks held by someone else, and files that are not databases.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <set>
#include <thread>

#include "apoio/pasta_temporaria.h"
#include "pelmar_core/database.h"

using namespace pelmar;
using namespace pelmar::core;
namespace fs = std::filesystem;

namespace {

// "Greatest number plus one" inside the creating transaction, as the sales and orders do.
void numerar(const fs::path& arquivo, int vezes) {
    // Opened inside the function, so each child process gets an engine of its own after the fork
    // instead of sharing one with the parent.
    auto motor = Motor::abrir(arquivo);
    for (int i = 0; i < vezes; ++i) {
        Sessao s(motor);
        // The write lock has to come before the MAX is read. Otherwise both processes could read
        // 41 and both insert 42.
        s.iniciar_escrita();
        auto maior = s.escalar("SELECT COALESCE(MAX(numero), 0) FROM numeracao");
        s.executar("INSERT INTO numeracao (numero, pid) VALUES (?, ?)",
                   {std::get<int64_t>(*maior) + 1, int64_t{getpid()}});
        s.commit();
    }
}

}  // namespace

TEST(Concorrencia, dois_processos_numerando_no_mesmo_arquivo_nunca_repetem_numero) {
    teste::PastaTemporaria pasta;
    auto arquivo = pasta / "empresa.db";
    {
        // numero has no UNIQUE constraint, so a repeated number would be stored and show up in the
        // counts below. The block ends this session before the forks, because an SQLite connection
        // must not be carried into a child process.
        Sessao s(Motor::abrir(arquivo));
        s.executar("CREATE TABLE numeracao (id INTEGER PRIMARY KEY, numero INTEGER NOT NULL, pid INTEGER)");
        s.commit();
    }
    std::vector<pid_t> filhos;
    for (int p = 0; p < 2; ++p) {
        pid_t f = fork();
        ASSERT_GE(f, 0);
        if (f == 0) {
            int rc = 0;
            // An exception must not leave this block in the child, or it would unwind into the
            // child's copy of the test runner. It becomes exit code 1, which the parent checks.
            try {
                numerar(arquivo, 500);
            } catch (const std::exception& e) {
                fprintf(stderr, "filho falhou: %s\n", e.what());
                rc = 1;
            }
            // _exit ends the child at once, without running the remaining tests or the exit
            // handlers and buffers copied from the parent.
            _exit(rc);
        }
        filhos.push_back(f);
    }
    for (pid_t f : filhos) {
        int status = 0;
        waitpid(f, &status, 0);
        // WEXITSTATUS has a meaning only after a normal exit, so WIFEXITED is tested first. A
        // child killed by a signal fails here too.
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "um processo falhou (locked?)";
    }
    Sessao s(Motor::abrir(arquivo));
    auto linhas = s.linhas("SELECT numero, pid FROM numeracao");
    ASSERT_EQ(linhas.size(), 1000u);
    std::set<int64_t> numeros, pids;
    for (auto& l : linhas) {
        numeros.insert(std::get<int64_t>(l[0]));
        pids.insert(std::get<int64_t>(l[1]));
    }
    EXPECT_EQ(numeros.size(), 1000u);
    // Numbering starts at 0 + 1, so 1000 distinct numbers with a maximum of 1000 leave no gap. The
    // two pids below show that both processes wrote.
    EXPECT_EQ(*numeros.rbegin(), 1000);
    EXPECT_EQ(pids.size(), 2u);
}

// Shortens the lock wait to 20 ms and the base retry pause to 40 ms, so that running out of
// attempts takes little time. Both settings outlive the fixture object, so TearDown puts back 30 s
// and 500 ms for the tests that follow.
class Bloqueio : public ::testing::Test {
protected:
    void SetUp() override {
        database::_reiniciar_estado();
        definir_espera_banco(std::chrono::milliseconds(20));
        database::_definir_pausa_base(std::chrono::milliseconds(40));
    }
    void TearDown() override {
        database::_reiniciar_estado();
        definir_espera_banco(std::chrono::seconds(30));
        database::_definir_pausa_base(std::chrono::milliseconds(500));
    }
    teste::PastaTemporaria pasta;
};

TEST_F(Bloqueio, esquema_que_sempre_encontra_o_arquivo_travado_desiste_com_o_erro) {
    auto arquivo = pasta / "travado.db";
    auto outro = Motor::abrir(arquivo);
    Sessao dono(outro);
    dono.iniciar_escrita();  // another program holds the write lock throughout
    auto motor = Motor::abrir(arquivo);
    try {
        database::_preparar_esquema(motor, database::TABELAS_GLOBAIS());
        FAIL() << "preparou o esquema com o arquivo travado";
    } catch (const ErroBanco& e) {
        EXPECT_NE(std::string(e.what()).find("locked"), std::string::npos) << e.what();
    }
    // The lock is released first so that the check below can read the file. The missing table
    // shows that the failed attempts left nothing behind.
    dono.rollback();
    Sessao s(motor);
    EXPECT_FALSE(s.tem_tabela("usuarios"));
}

TEST_F(Bloqueio, esquema_espera_e_tenta_de_novo_quando_o_arquivo_e_liberado) {
    auto arquivo = pasta / "liberado.db";
    auto outro = Motor::abrir(arquivo);
    auto dono = std::make_unique<Sessao>(outro);
    dono->iniciar_escrita();
    // Released during the retries (pauses of 40, 80, 120 and 160 ms).
    std::thread liberar([&] {
        // 60 ms outlasts the 20 ms lock wait, so the first attempt should meet the lock, yet it is
        // well within the 400 ms that the pauses add up to.
        std::this_thread::sleep_for(std::chrono::milliseconds(60));
        dono->rollback();
    });
    auto motor = Motor::abrir(arquivo);
    EXPECT_NO_THROW(database::_preparar_esquema(motor, database::TABELAS_GLOBAIS()));
    // The thread uses dono by reference, so it must finish before dono is destroyed.
    // EXPECT_NO_THROW above records a failure without leaving the test, so this join is still
    // reached.
    liberar.join();
    Sessao s(motor);
    EXPECT_TRUE(s.tem_tabela("usuarios"));
    EXPECT_TRUE(s.tem_tabela("empresas_instaladas"));
}

TEST(ArquivosRuins, banco_corrompido_da_erro_claro_e_nao_e_apagado) {
    database::_reiniciar_estado();
    teste::DadosTemporarios dados;
    fs::create_directories(dados.pelmar());
    auto arquivo = dados.pelmar() / "pelmar_instalacao.db";
    std::string lixo(8192, 'x');
    // The temporary stream closes at the end of the statement, so all 8192 bytes are in the file
    // before the start-up opens it. They lack the SQLite header.
    std::ofstream(arquivo, std::ios::binary) << lixo;
    try {
        database::inicializar_instalacao();
        FAIL();
    } catch (const ErroBanco& e) {
        std::string m = e.what();
        EXPECT_NE(m.find("pelmar_instalacao.db"), std::string::npos) << m;
        EXPECT_NE(m.find("não pôde ser aberto como banco de dados"), std::string::npos) << m;
    }
    std::ifstream in(arquivo, std::ios::binary);
    std::string conteudo((std::istreambuf_iterator<char>(in)), {});
    // Comparing the whole content shows that the file was neither deleted, recreated nor partly
    // overwritten.
    EXPECT_EQ(conteudo, lixo);
    database::_reiniciar_estado();
}

TEST(ArquivosRuins, pasta_de_dados_que_nao_pode_ser_criada) {
    database::_reiniciar_estado();
    teste::PastaTemporaria pasta;
    std::ofstream(pasta / "arquivo") << "não é pasta";
    // The variable names a regular file, and no folder can be created beneath one.
    setenv("LOCALAPPDATA", (pasta / "arquivo").c_str(), 1);
    EXPECT_THROW(database::inicializar_instalacao(), ErroRecurso);
    try {
        database::diretorio_dados();
    } catch (const ErroRecurso& e) {
        EXPECT_NE(std::string(e.what()).find("Não foi possível criar a pasta de dados"), std::string::npos);
    }
    unsetenv("LOCALAPPDATA");
}
