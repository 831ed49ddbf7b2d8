// Copying the company file: consistent while another program writes, one history row per
// attempt, retention of the newest copies only, and the form of the file a copy leaves.
#include <gtest/gtest.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/resource.h>
#include <unistd.h>

#include <fstream>

#include "apoio/mensagem.h"
#include "apoio/processos.h"
#include "apoio_backup.h"
#include "pelmar_core/models/administracao.h"

using namespace pelmar;
using namespace pelmar::core;
using namespace pelmar::teste;
using backup_service::SistemaInvalidoError;

namespace {

// Takes real backups of the test's company file and judges them from outside: by the JSON
// returned, the files left in the folder, the history rows and the content read back. The fixture
// sets the retention, reads the history in a session of its own and ages files. Tests that need to
// act in the middle of a copy install a stage callback, which the base's TearDown removes. Tests
// with a second process call soltar() before the fork, and the child opens the company file by its
// path.
class Backup : public BackupDeTeste {
protected:
    static void reter(int64_t n) {
        auto s = database::nova_sessao();
        sistema_service::salvar_configuracao(s, "agendamento_backup", {{"reter_ultimos", n}});
    }
    // Ordered by id, so h[0] is the first attempt of the test and h[1] the second, whether or not
    // they succeeded.
    static std::vector<std::shared_ptr<HistoricoBackup>> historico() {
        auto s = database::nova_sessao();
        return s.consultar<HistoricoBackup>("ORDER BY id");
    }
    // The files of the folder that have the backup form.
    std::set<std::string> backups_na_pasta() const {
        std::set<std::string> r;
        // 25 is the 7 characters of the prefix, 8 of date, an underscore, 6 of time and 3 of
        // ".db". Looser than tem_forma_de_backup(), but enough for counting.
        for (auto& n : nomes_em(copias))
            if (n.size() == 25 && n.rfind("pelmar_", 0) == 0) r.insert(n);
        return r;
    }
    static void envelhecer(const fs::path& arquivo, int horas) {
        // Uses the file clock's own now(): its epoch need not be that of system_clock.
        fs::last_write_time(arquivo, fs::file_time_type::clock::now() - std::chrono::hours(horas));
    }
};

bool tem_forma_de_backup(const std::string& nome) {
    // The length is tested first, so that nome[15] and substr(22) are within the string. Positions
    // 7 to 14 hold the date, 15 the underscore, 16 to 21 the time and 22 to 24 the ending.
    if (nome.size() != 25 || nome.rfind("pelmar_", 0) != 0 || nome[15] != '_' || nome.substr(22) != ".db") return false;
    for (size_t i = 7; i < 22; ++i)
        if (i != 15 && !std::isdigit(static_cast<unsigned char>(nome[i]))) return false;
    return true;
}

}  // namespace

// The three orders are still in the log when the copy is made, so a copy of the main file's bytes
// alone would miss them; the count of 3 further down shows that they came along.
TEST_F(Backup, copia_e_um_arquivo_inteiro_do_dono_sem_log_ao_lado_e_com_as_vendas_do_log) {
    {
        auto s = database::nova_sessao();
        for (int i = 1; i <= 3; ++i) gravar_pedido(s, i);
    }
    // The orders are only in the log while this process keeps the file open.
    ASSERT_GT(fs::file_size(vivo().string() + "-wal"), 0u);
    auto pasta = copias / "loja" / "diario";  // two missing levels
    auto r = backup(pasta.string());

    fs::path arquivo = r["caminho"].get<std::string>();
    EXPECT_EQ(arquivo.parent_path(), pasta);
    EXPECT_TRUE(tem_forma_de_backup(arquivo.filename().string())) << arquivo;
    EXPECT_EQ(r["tamanho_bytes"], int64_t(fs::file_size(arquivo)));
    EXPECT_EQ(r["mensagem"], "Backup gerado em " + arquivo.string());
    EXPECT_EQ(permissoes(arquivo), fs::perms::owner_read | fs::perms::owner_write);
    // Both levels the service had to create are closed to other users, not only the last one.
    EXPECT_EQ(permissoes(pasta), fs::perms::owner_all);
    EXPECT_EQ(permissoes(copias / "loja"), fs::perms::owner_all);
    EXPECT_EQ(nomes_em(pasta), std::set<std::string>{arquivo.filename().string()});  // no temporary left

    // A rollback-journal file: nothing beside it, before or after it is read, even by a plain
    // connection of any other tool.
    EXPECT_FALSE(tem_anexos(arquivo));
    EXPECT_EQ(marca_de_diario(arquivo), std::make_pair(1, 1));
    {
        sqlite3* outro = nullptr;
        ASSERT_EQ(sqlite3_open_v2(arquivo.c_str(), &outro, SQLITE_OPEN_READWRITE, nullptr), SQLITE_OK);
        // SQLite opens a file lazily; this query is what makes it read the header. A file marked
        // for write-ahead logging would get its log and index here.
        EXPECT_EQ(sqlite3_exec(outro, "SELECT count(*) FROM produtos", nullptr, nullptr, nullptr), SQLITE_OK);
        // Looked at before the close, because the last connection to close would remove such a log
        // and hide it.
        EXPECT_FALSE(tem_anexos(arquivo));
        sqlite3_close(outro);
    }
    EXPECT_EQ(integridade(arquivo), "ok");
    EXPECT_EQ(contar(arquivo, "SELECT count(*) FROM cabecalhos_teste"), 3);
    // One table is compared and not the whole file: the live file has by now gained the history
    // row of this copy.
    EXPECT_EQ(conteudo(arquivo).at("produtos"), conteudo(vivo()).at("produtos"));
    EXPECT_FALSE(tem_anexos(arquivo));

    auto h = historico();
    ASSERT_EQ(h.size(), 1u);
    EXPECT_EQ(h[0]->caminho_arquivo, arquivo.string());
    EXPECT_EQ(h[0]->tamanho_bytes, r["tamanho_bytes"].get<int64_t>());
    EXPECT_TRUE(h[0]->sucesso);
    EXPECT_EQ(h[0]->mensagem, r["mensagem"].get<std::string>());
}

TEST_F(Backup, sem_pasta_a_copia_vai_para_backups_na_pasta_de_dados) {
    auto s = database::nova_sessao();
    // Called directly, because the fixture's backup() puts its own folder in place of an empty
    // one.
    auto r = backup_service::executar_backup(s);
    EXPECT_EQ(fs::path(r["caminho"].get<std::string>()).parent_path(), dados.pelmar() / "backups");
    EXPECT_EQ(permissoes(dados.pelmar() / "backups"), fs::perms::owner_all);
}

// The writer's counter gives the bounds: each copy must hold every order counted before it began
// and none committed after its read was opened.
TEST_F(Backup, copias_feitas_enquanto_outro_programa_grava_sao_cada_uma_um_estado_inteiro) {
    {
        auto s = database::nova_sessao();
        for (int i = 1; i <= 20; ++i) gravar_pedido(s, i);
        // 4 MB of lines under a header numbered 0, a number no other order has, so the five-line
        // check can leave it out.
        encher(s, 4);
    }
    const int64_t iniciais = 21;  // twenty orders and the filling's header
    soltar();
    OutroCaixa outro(vivo());
    // The first copy must not start before the child is really selling, or it would meet no
    // concurrent writes.
    ASSERT_TRUE(esperar_ate([&] { return outro.feitos() >= 3; }));

    for (int vez = 0; vez < 5; ++vez) {
        const int64_t antes = outro.feitos();
        int64_t ao_abrir = -1;
        bool gravou_durante = false;
        // Installed anew on each lap, since it writes to variables that live for one lap only.
        backup_service::_definir_etapa([&](std::string_view etapa) {
            if (etapa != "leitura_aberta") return;
            ao_abrir = outro.feitos();
            // The copy holds no write lock: the other program keeps committing while it reads.
            gravou_durante = esperar_ate([&] { return outro.feitos() >= ao_abrir + 2; });
        });
        fs::path copia = backup()["caminho"].get<std::string>();
        ASSERT_TRUE(gravou_durante) << "o outro programa não conseguiu gravar durante a cópia " << vez;

        EXPECT_EQ(integridade(copia), "ok");
        EXPECT_EQ(contar(copia, "SELECT count(*) FROM cabecalhos_teste c WHERE (SELECT count(*) FROM linhas_teste l "
                                "WHERE l.cabecalho_id = c.id) <> 5 AND c.numero <> 0"),
                  0);
        // The state at one commit: everything committed before the copy began, nothing of what
        // was committed while it ran (one commit may have landed just before the count was read).
        const int64_t pedidos = contar(copia, "SELECT count(*) FROM cabecalhos_teste") - iniciais;
        // With 10 orders counted before the copy and 12 when its read was open, the copy may hold
        // 10 to 13. The extra one is there because the writer commits first and raises its counter
        // afterwards.
        EXPECT_GE(pedidos, antes);
        EXPECT_LE(pedidos, ao_abrir + 1);
        EXPECT_FALSE(tem_anexos(copia));
    }
    EXPECT_TRUE(outro.parar());
    // The callback still refers to variables of the last lap, which are gone, so it is taken off
    // before anything else can run a stage.
    backup_service::_definir_etapa({});
    EXPECT_EQ(historico().size(), 5u);
}

// No retention is set for the first two copies, so both stay; reter(1) then leaves room for the
// third alone.
TEST_F(Backup, dois_backups_numa_pasta_vazia_dao_dois_arquivos_e_com_reter_um_so_fica_o_novo) {
    auto primeiro = backup()["caminho"].get<std::string>();
    auto segundo = backup()["caminho"].get<std::string>();
    // Made within the same second, the second takes the next free second instead of the name.
    EXPECT_NE(primeiro, segundo);
    EXPECT_EQ(backups_na_pasta().size(), 2u);
    EXPECT_EQ(historico().size(), 2u);

    // Ages of two hours and one hour put both clearly before the third copy by file time as well
    // as by name.
    envelhecer(primeiro, 2);
    envelhecer(segundo, 1);
    reter(1);
    auto terceiro = backup()["caminho"].get<std::string>();
    EXPECT_EQ(backups_na_pasta(), std::set<std::string>{fs::path(terceiro).filename().string()});
    // Retention removes files, not history: one file is left, but all three attempts keep their
    // rows.
    EXPECT_EQ(historico().size(), 3u);

    auto s = database::nova_sessao();
    Json lista = backup_service::listar_backups(s);
    ASSERT_EQ(lista.size(), 3u);
    // The list runs from newest to oldest. The two removed copies are still listed as successes,
    // with "existe" false because their files are gone.
    EXPECT_EQ(lista[0]["caminho_arquivo"], terceiro);
    EXPECT_EQ(lista[0]["existe"], true);
    EXPECT_EQ(lista[1]["caminho_arquivo"], segundo);
    EXPECT_EQ(lista[1]["existe"], false);
    EXPECT_EQ(lista[2]["existe"], false);
    EXPECT_EQ(lista[2]["sucesso"], true);
}

TEST_F(Backup, nome_ja_tomado_nunca_e_sobrescrito) {
    // Files of another program under the names of the next seconds.
    fs::create_directories(copias);
    auto agora = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
    std::set<std::string> alheios;
    // Names for this second and the next three, so that the wanted name is still taken when the
    // backup starts a little later.
    for (int i = 0; i < 4; ++i) {
        time_t t = agora + i;
        tm local{};
        localtime_r(&t, &local);
        char nome[32];
        std::strftime(nome, sizeof nome, "pelmar_%Y%m%d_%H%M%S.db", &local);
        std::ofstream(copias / nome) << "de outro programa";
        alheios.insert(nome);
    }
    auto novo = fs::path(backup()["caminho"].get<std::string>()).filename().string();
    EXPECT_EQ(alheios.count(novo), 0u) << novo;
    for (auto& n : alheios) {
        // The content is read back, because a file that was truncated or replaced would still be
        // there under its name.
        std::ifstream f(copias / n);
        std::string texto((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
        EXPECT_EQ(texto, "de outro programa") << n;
    }
}

// Each name misses the form by a detail: a longer prefix, an extra ending, capitals, or the
// underscore one place too early in a name of the right length. All are aged 100 hours, so a rule
// that went by age alone would delete them first.
TEST_F(Backup, retencao_nunca_apaga_arquivos_de_outra_forma) {
    fs::create_directories(copias);
    const std::vector<std::string> outros = {
        "pelmar_pre_restauracao_20240101_000000.db", "pelmar_20240101_000000.db.bak", "PELMAR_20240101_000000.db",
        "pelmar_2024010_0000000.db", "pelmar_20240101_000000.db-wal", "12345678000190.db", "pelmar_pdv.db",
        "notas.txt"};
    for (auto& n : outros) {
        std::ofstream(copias / n) << "x";
        envelhecer(copias / n, 100);
    }
    // A folder with the backup form is not a backup file either.
    fs::create_directories(copias / "pelmar_20230101_000000.db");
    // The only old file with the full form. With one copy to keep, the new backup takes that place
    // and this one goes.
    std::ofstream(copias / "pelmar_20230101_000001.db") << "velho";
    envelhecer(copias / "pelmar_20230101_000001.db", 50);
    reter(1);
    auto novo = fs::path(backup()["caminho"].get<std::string>()).filename().string();

    std::set<std::string> esperados(outros.begin(), outros.end());
    esperados.insert("pelmar_20230101_000000.db");
    esperados.insert(novo);
    // The whole folder is compared: the eight other names, the folder and the new backup, ten in
    // all.
    EXPECT_EQ(nomes_em(copias), esperados);
}

TEST_F(Backup, pasta_que_nao_pode_ser_criada_nao_deixa_linha_no_historico) {
    std::ofstream(dados.base() / "arquivo") << "no caminho";
    // A regular file stands where a folder is needed, so creating the path fails with the system's
    // own text, before any attempt is recorded.
    EXPECT_EQ(mensagem_de<SistemaInvalidoError>([&] { backup((dados.base() / "arquivo" / "copias").string()); }),
              "Não foi possível usar o diretório: Not a directory");
    EXPECT_TRUE(historico().empty());
}

TEST_F(Backup, banco_que_sumiu_e_recusado_antes_de_tudo) {
    auto motor = Motor::abrir(dados.base() / "sumido.db");
    // The empty suffix removes the database itself. The engine object lives on and still names the
    // path, which is what the service is given.
    for (const char* s : {"", "-wal", "-shm"}) fs::remove(dados.base() / (std::string("sumido.db") + s));
    EXPECT_EQ(mensagem_de<SistemaInvalidoError>([&] { backup_service::executar_backup(motor, copias.string()); }),
              "Banco de dados não encontrado.");
    // The target folder was not even created: the missing database is noticed first.
    EXPECT_FALSE(fs::exists(copias));
}

TEST_F(Backup, copia_que_falha_no_meio_nao_deixa_arquivo_nem_apaga_o_backup_anterior) {
    {
        auto s = database::nova_sessao();
        encher(s, 3);
    }
    // With one copy to keep, a failed attempt that counted as a copy would push out the good one.
    reter(1);
    const std::string anterior = fs::path(backup()["caminho"].get<std::string>()).filename().string();
    // The next copy may write only 1 MB of any file, and the file is larger: it fails half-way
    // (SQLite reports the refused write as an I/O error).
    // The history row still fits in the log, emptied here.
    dobrar_log();
    soltar();
    // Paths are taken before the fork, so the child needs nothing from the parent's engine.
    const auto arquivo = vivo();
    const auto pasta = copias;
    ProcessoFilho limitado([&] {
        // By default this signal kills the process that exceeds the limit. Ignored, it lets the
        // write return an error, which the service can then handle and record.
        signal(SIGXFSZ, SIG_IGN);
        // 1 << 20 is 1048576 bytes, as both soft and hard limit. It binds the whole process and an
        // ordinary user cannot raise it again, hence the child.
        rlimit limite{1 << 20, 1 << 20};
        setrlimit(RLIMIT_FSIZE, &limite);
        std::string m = mensagem_de<SistemaInvalidoError>(
            [&] { backup_service::executar_backup(Motor::abrir(arquivo), pasta.string()); });
        // The parent learns only whether the child ended well, so a wrong message is turned into
        // an exception.
        if (m != "Falha no backup: disk I/O error") throw std::runtime_error(m);
    });
    ASSERT_TRUE(limitado.esperar());

    EXPECT_EQ(nomes_em(copias), std::set<std::string>{anterior});  // no torn file, no temporary
    auto h = historico();
    ASSERT_EQ(h.size(), 2u);
    EXPECT_FALSE(h[1]->sucesso);
    EXPECT_EQ(h[1]->tamanho_bytes, 0);
    EXPECT_EQ(h[1]->mensagem, "Falha no backup: disk I/O error");
}

TEST_F(Backup, falha_durante_a_copia_grava_a_falha_no_historico_e_levanta_a_mensagem) {
    backup_service::_definir_etapa([](std::string_view etapa) {
        // The same failure without a real disk error: what the callback throws takes the path of
        // an error in the copy itself.
        if (etapa == "leitura_aberta") throw ErroBanco("disk I/O error", 10, true);
    });
    EXPECT_EQ(mensagem_de<SistemaInvalidoError>([&] { backup(); }), "Falha no backup: disk I/O error");
    // nomes_em() throws for a missing folder, so this also shows that the folder was created
    // before the copy failed.
    EXPECT_TRUE(nomes_em(copias).empty());
    auto s = database::nova_sessao();
    Json lista = backup_service::listar_backups(s);
    ASSERT_EQ(lista.size(), 1u);
    EXPECT_EQ(lista[0]["sucesso"], false);
    EXPECT_EQ(lista[0]["tamanho_mb"], 0.0);
    EXPECT_EQ(lista[0]["existe"], false);
    EXPECT_EQ(lista[0]["mensagem"], "Falha no backup: disk I/O error");
}

TEST_F(Backup, lista_mostra_os_cem_mais_novos_com_o_tamanho_em_mb) {
    struct Caso {
        int64_t bytes;
        double mb;
    };
    // bytes / 1048576 to two places, half up: 5242 is 0.004999..., 5243 is 0.005000...
    const std::vector<Caso> casos = {{0, 0.0},           {5242, 0.0},     {5243, 0.01},
                                     {1048575, 1.0},     {1572864, 1.5},  {5767168, 5.5},
                                     {209715200, 200.0}, {1363149, 1.3}};
    {
        auto s = database::nova_sessao();
        s.iniciar_escrita();
        for (int i = 0; i < 101; ++i) {
            auto h = std::make_shared<HistoricoBackup>();
            h->data_hora = instante_utc(2025, 1, 1) + std::chrono::minutes(101 - i);  // the first is the newest
            // Only row 0 names a file that exists, the live one, so it alone can be listed with
            // "existe" true.
            h->caminho_arquivo = i == 0 ? vivo().string() : (dados.base() / ("b" + std::to_string(i))).string();
            h->tamanho_bytes = i < int(casos.size()) ? casos[size_t(i)].bytes : 7;
            // Row 1 keeps no message at all; the list must give it as an empty text.
            if (i != 1) h->mensagem = "linha " + std::to_string(i);
            s.adicionar(h);
        }
        s.commit();
    }
    auto s = database::nova_sessao();
    Json lista = backup_service::listar_backups(s);
    ASSERT_EQ(lista.size(), 100u);
    EXPECT_EQ(lista[0]["data_hora"], "2025-01-01T01:41:00+00:00");
    EXPECT_EQ(lista[0]["existe"], true);
    EXPECT_EQ(lista[0]["mensagem"], "linha 0");
    EXPECT_EQ(lista[1]["mensagem"], "");
    EXPECT_EQ(lista[1]["existe"], false);
    EXPECT_EQ(lista[99]["mensagem"], "linha 99");  // the oldest, the 101st, is left out
    // Row i is also entry i of the list, since the rows were made from newest to oldest. 1048575
    // bytes, one short of a megabyte, round to 1.0, and 1363149 are 1.3000002, shown as 1.3.
    for (size_t i = 0; i < casos.size(); ++i) EXPECT_EQ(lista[i]["tamanho_mb"], casos[i].mb) << casos[i].bytes;
}
