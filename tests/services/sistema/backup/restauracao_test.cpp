// Restoring a backup over the live company file: checked before anything is replaced, a safety
// copy that is the last state before the replacement, and a replacement that no failure, kill or
// other program can tear.
#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <fstream>

#include "apoio/mensagem.h"
#include "apoio/processos.h"
#include "apoio_backup.h"
#include "pelmar_core/models/produto.h"

using namespace pelmar;
using namespace pelmar::core;
using namespace pelmar::teste;
using backup_service::SistemaInvalidoError;

namespace {

// Restores copies over a live file that other processes or threads are reading, writing or
// locking, or while the restoring process itself is killed, and compares table digests taken
// before and after. Pipes and stage callbacks bring each test to the exact moment it is about.
// Parents call soltar() before forking, and children open the file by a path taken earlier. A
// safety copy beside the live file shows how far a restore got: a refused one must leave none.
class Restauracao : public BackupDeTeste {
protected:
    // The safety copies beside the live file.
    static std::set<std::string> copias_de_seguranca() {
        std::set<std::string> r;
        for (auto& n : nomes_em(vivo().parent_path()))
            if (n.rfind("pelmar_pre_restauracao_", 0) == 0) r.insert(n);
        return r;
    }
    // Both ends are included: pedidos(31, 40) writes ten orders, fifty lines.
    static void pedidos(int64_t de, int64_t ate) {
        auto s = database::nova_sessao();
        for (int64_t n = de; n <= ate; ++n) gravar_pedido(s, n);
    }
    static std::string preco_do_leite() {
        auto s = database::nova_sessao();
        return s.primeiro<Produto>("WHERE codigo_barras = ?", {"7891000315507"})->preco.texto();
    }
    static void mudar_preco_do_leite(const char* preco) {
        auto s = database::nova_sessao();
        s.iniciar_escrita();
        // Changes the object the session has loaded; the commit below is what writes it to the
        // file.
        s.primeiro<Produto>("WHERE codigo_barras = ?", {"7891000315507"})->preco = Decimal::de_texto(preco);
        s.commit();
    }
};

// A pipe's byte, waited for at most a minute; false when none came.
bool receber(int fd) {
    pollfd p{fd, POLLIN, 0};
    char c;
    // The tests keep their own copy of the write end open, so a child that dies causes no end of
    // file here. The time limit is what ends the wait.
    return poll(&p, 1, 60000) == 1 && read(fd, &c, 1) == 1;
}

bool tem_forma_de_seguranca(const std::string& nome) {
    const std::string prefixo = "pelmar_pre_restauracao_";
    // After the prefix come 15 characters of date, underscore and time, and 3 of ".db", 18 in all.
    // Checking the length first keeps the substr() calls in range.
    if (nome.size() != prefixo.size() + 18 || nome.rfind(prefixo, 0) != 0 || nome.substr(nome.size() - 3) != ".db")
        return false;
    auto meio = nome.substr(prefixo.size(), 15);
    // Position 8 must be the underscore between the 8 digits of date and the 6 of time; every
    // other one must be a digit.
    for (size_t i = 0; i < meio.size(); ++i)
        if (i == 8 ? meio[i] != '_' : !std::isdigit(static_cast<unsigned char>(meio[i]))) return false;
    return true;
}

}  // namespace

// Three states are told apart by their counts and the milk's price: the backup with 30 orders and
// the old price, the live file with 40 and 6.49, and the restored file, which must equal the
// backup again.
TEST_F(Restauracao, restaurado_o_banco_e_o_do_backup_e_a_copia_de_seguranca_tem_o_que_veio_depois) {
    pedidos(1, 30);
    const fs::path copia = backup()["caminho"].get<std::string>();
    const auto do_backup = conteudo(copia);
    const std::string preco_antigo = preco_do_leite();

    // Another program has the file open, reading since before what follows: those writes stay in
    // the log while it lasts.
    int pronto[2], seguir[2];
    // One pipe for each direction: the child reports that its read is open, and the parent tells
    // it when the restore is over.
    ASSERT_EQ(pipe(pronto), 0);
    ASSERT_EQ(pipe(seguir), 0);
    soltar();
    const auto arquivo = vivo();
    ProcessoFilho leitor([&] {
        Sessao s(Motor::abrir(arquivo));
        auto pedidos_lidos = [&] { return std::get<int64_t>(*s.escalar("SELECT count(*) FROM cabecalhos_teste")); };
        // This first query also opens the read transaction, which lasts until the rollback and
        // holds the child to the state of 30 orders.
        if (pedidos_lidos() != 30) throw std::runtime_error("o leitor não começou com os 30 pedidos");
        if (write(pronto[1], "x", 1) != 1 || !receber(seguir[0])) throw std::runtime_error("sem sinal");
        if (pedidos_lidos() != 30) throw std::runtime_error("a leitura aberta mudou no meio");
        // Ends the old view. The live file had 40 orders just before the restore, so a count of 30
        // from here on can only come from the restored file.
        s.rollback();
        // Its next read is the restored file, read without any error.
        if (pedidos_lidos() != 30) throw std::runtime_error("o leitor não viu o banco restaurado");
        if (s.escalar("SELECT preco FROM produtos WHERE codigo_barras = '7891000315507'") !=
            Valor(std::string(preco_antigo)))
            throw std::runtime_error("o leitor viu outro preço");
        s.rollback();
    });
    ASSERT_TRUE(receber(pronto[0]));
    pedidos(31, 40);
    mudar_preco_do_leite("6.49");
    ASSERT_GT(fs::file_size(vivo().string() + "-wal"), 0u);

    // The counter is compared by difference, so its value before this test does not matter.
    const uint64_t restauracoes = backup_service::restauracoes();
    Json r = backup_service::restaurar_backup(copia);
    EXPECT_EQ(r["restaurado_de"], copia.string());
    EXPECT_EQ(r["reiniciar"], true);
    int64_t tabelas = 0;
    // Adds 1 for a name that does not begin with "sqlite_" and 0 for one that does: "produtos"
    // counts, "sqlite_sequence" does not.
    for (auto& [nome, _] : do_backup) tabelas += nome.rfind("sqlite_", 0) != 0;  // SQLite's own are not the shop's
    EXPECT_GE(tabelas, int64_t(database::tabelas_por_empresa().size() + 2));        // the test's two among them
    EXPECT_EQ(r["tabelas"], tabelas);
    EXPECT_FALSE(r.contains("aviso")) << r.dump();
    // Sent only after the restore has returned, so the child's open read spanned the whole
    // replacement.
    ASSERT_EQ(write(seguir[1], "x", 1), 1);
    EXPECT_TRUE(leitor.esperar());

    // Every table is compared, so the restore may not leave a row of its own in the restored file
    // either.
    EXPECT_EQ(conteudo(vivo()), do_backup);
    EXPECT_EQ(integridade(vivo()), "ok");
    EXPECT_EQ(preco_do_leite(), preco_antigo);
    EXPECT_EQ(backup_service::restauracoes(), restauracoes + 1);

    const fs::path seguranca = r["copia_seguranca"].get<std::string>();
    EXPECT_EQ(seguranca.parent_path(), vivo().parent_path());
    EXPECT_TRUE(tem_forma_de_seguranca(seguranca.filename().string())) << seguranca;
    EXPECT_EQ(permissoes(seguranca), fs::perms::owner_read | fs::perms::owner_write);
    // 30 orders from before the backup and 10 from after it, with five lines each: 200 lines. The
    // safety copy holds the live state, not the backup's.
    EXPECT_EQ(contar(seguranca, "SELECT count(*) FROM cabecalhos_teste"), 40);
    EXPECT_EQ(contar(seguranca, "SELECT count(*) FROM linhas_teste"), 200);
    EXPECT_EQ(ler(seguranca, "SELECT preco FROM produtos WHERE codigo_barras = '7891000315507'").at(0).at(0),
              Valor(std::string("6.49")));
    // Neither the backup nor the safety copy has anything beside it after being read, and both
    // stay rollback-journal files.
    for (auto& f : {copia, seguranca}) {
        EXPECT_FALSE(tem_anexos(f)) << f;
        EXPECT_EQ(marca_de_diario(f), std::make_pair(1, 1)) << f;
    }
}

TEST_F(Restauracao, backup_antigo_ganha_as_colunas_que_lhe_faltam) {
    const fs::path copia = backup()["caminho"].get<std::string>();
    {
        // As a backup made by an older version: a column of today's table is missing in it.
        Sessao s(Motor::abrir(copia));
        s.iniciar_escrita();
        s.executar("ALTER TABLE historicos_backup DROP COLUMN mensagem");
        s.commit();
    }
    for (const char* sufixo : {"-wal", "-shm"}) fs::remove(copia.string() + sufixo);
    backup_service::restaurar_backup(copia);
    auto s = database::nova_sessao();
    auto colunas = s.colunas_presentes("historicos_backup");
    // The live table had the column before; finding it now shows that it was added to the table
    // that came from the backup.
    EXPECT_NE(std::find(colunas.begin(), colunas.end(), "mensagem"), colunas.end());
}

TEST_F(Restauracao, arquivos_que_nao_sao_backup_da_empresa_sao_recusados_sem_mudar_nada) {
    pedidos(1, 5);
    {
        auto s = database::nova_sessao();
        encher(s, 1);  // lines over many pages
    }
    const fs::path boa = backup()["caminho"].get<std::string>();
    const fs::path pasta = dados.base() / "recusados";
    fs::create_directories(pasta);
    // Each damaged file starts as a copy of the good backup, so the damage done by `estragar` is
    // its only difference.
    auto copiar_com = [&](const std::string& nome, auto&& estragar) {
        fs::path p = pasta / nome;
        fs::copy_file(boa, p);
        estragar(p);
        return p;
    };
    // SQLite takes a file of zero bytes for a valid empty database, so this one is refused for its
    // lack of tables and not for its format.
    std::ofstream(pasta / "vazio.db");
    std::ofstream(pasta / "notas.txt") << "Lista de compras: leite, pão, café\n";
    // The header still gives the full number of pages while half of them are missing.
    const fs::path cortado = copiar_com("cortado.db", [](const fs::path& p) { fs::resize_file(p, fs::file_size(p) / 2); });
    // A leaf page of the orders' lines (not the first) with its header overwritten.
    const int64_t folha = contar(boa, "SELECT pageno FROM dbstat WHERE name = 'linhas_teste' AND pagetype = 'leaf' "
                                      "ORDER BY pageno LIMIT 1 OFFSET 1");
    const fs::path estragado = copiar_com("estragado.db", [&](const fs::path& p) {
        std::fstream f(p, std::ios::in | std::ios::out | std::ios::binary);
        // Pages have 4096 bytes here and are numbered from 1, so page 3 starts at byte 8192.
        f.seekp((folha - 1) * 4096);
        // The first byte of a page's header gives its type, and 0xff is no valid one. The file's
        // own header stays whole, so the damage shows only when the pages are checked.
        f.write("\xff\xff\xff\xff\xff\xff\xff\xff", 8);
    });

    struct Caso {
        fs::path caminho;
        std::string mensagem;
    };
    // The exact messages fix which check refuses each file: existence, format, tables, integrity,
    // the right kind of database, and not being the live file itself.
    const std::vector<Caso> casos = {
        {pasta / "nada.db", "Arquivo não encontrado: " + (pasta / "nada.db").string()},
        {pasta, "Arquivo não encontrado: " + pasta.string()},
        {"", "Arquivo não encontrado: "},
        {pasta / "vazio.db", "O arquivo não contém tabelas — backup inválido."},
        {pasta / "notas.txt", "O arquivo não é um banco SQLite válido: file is not a database"},
        {cortado, "O arquivo de backup está danificado: database disk image is malformed"},
        {estragado, "O arquivo de backup está danificado: Page " + std::to_string(folha) +
                        ": btreeInitPage() returns error code 11"},
        {dados.pelmar() / "pelmar_instalacao.db", "O arquivo não é um backup do banco da empresa."},
        {vivo(), "O arquivo escolhido é o próprio banco de dados em uso; escolha um arquivo de backup."},
    };
    pedidos(6, 8);  // the live file differs from the good backup
    const auto antes = conteudo(vivo());
    const uint64_t restauracoes = backup_service::restauracoes();
    for (auto& c : casos) {
        EXPECT_EQ(mensagem_de<SistemaInvalidoError>([&] { backup_service::restaurar_backup(c.caminho); }), c.mensagem)
            << c.caminho;
        // Checked after each case, so that a failure names the file that got too far.
        EXPECT_TRUE(copias_de_seguranca().empty()) << c.caminho;
    }
    EXPECT_EQ(conteudo(vivo()), antes);
    for (auto& p : {boa, cortado, estragado, pasta / "vazio.db"}) EXPECT_FALSE(tem_anexos(p)) << p;
    EXPECT_EQ(backup_service::restauracoes(), restauracoes);
}

TEST_F(Restauracao, restauracao_morta_no_meio_da_copia_deixa_o_banco_como_era) {
    {
        auto s = database::nova_sessao();
        // 40 MB make the replacement last long enough to be killed in the middle.
        encher(s, 40);
    }
    const fs::path copia = backup()["caminho"].get<std::string>();
    {
        // The live file now differs in its every page of lines.
        auto s = database::nova_sessao();
        s.iniciar_escrita();
        // conteudo() digests integers by value but a blob only by its kind, so the change is made
        // in n, where the comparison can see it.
        s.executar("UPDATE linhas_teste SET n = n + 1");
        s.commit();
        // An order that is in the live file and not in the backup: the mark of the state that must
        // survive.
        gravar_pedido(s, 777);
    }
    dobrar_log();
    const auto antes = conteudo(vivo());
    int fd[2];
    ASSERT_EQ(pipe(fd), 0);
    soltar();
    const auto arquivo = vivo();
    ProcessoFilho restaurador([&] {
        backup_service::_definir_etapa([&](std::string_view etapa) {
            // This stage comes after the safety copy and before the first page is replaced.
            if (etapa == "copia_de_seguranca" && write(fd[1], "x", 1) != 1) throw std::runtime_error("pipe");
        });
        backup_service::restaurar_backup(Motor::abrir(arquivo), copia);
    });
    ASSERT_TRUE(receber(fd[0]));
    // The replacement is under way once its pages pile up in the log.
    const auto log = arquivo.string() + "-wal";
    const uintmax_t inicio = fs::exists(log) ? fs::file_size(log) : 0;
    // Waits for 8 MB of growth, far less than the 40 MB to be written. The error code covers a log
    // that does not exist yet.
    ASSERT_TRUE(esperar_ate([&] {
        std::error_code ec;
        auto t = fs::file_size(log, ec);
        return !ec && t > inicio + (8u << 20);
    }));
    // False if the child had already ended; the rest of the test would then prove nothing about an
    // interrupted restore.
    ASSERT_TRUE(restaurador.matar()) << "a restauração terminou antes de ser morta";

    {
        Sessao s(Motor::abrir(arquivo));  // the first connection after the kill recovers the log
        // The killed transaction left no commit record in the log, so SQLite ignores its pages and
        // the file reads as before.
        EXPECT_EQ(s.escalar("PRAGMA integrity_check"), Valor(std::string("ok")));
    }
    EXPECT_EQ(conteudo(vivo()), antes);
    EXPECT_EQ(contar(vivo(), "SELECT count(*) FROM cabecalhos_teste WHERE numero = 777"), 1);
}

TEST_F(Restauracao, sem_a_trava_do_banco_no_prazo_falha_sem_mudar_nada) {
    pedidos(1, 3);
    const fs::path copia = backup()["caminho"].get<std::string>();
    pedidos(4, 6);
    const auto antes = conteudo(vivo());
    int pronto[2], fim[2];
    ASSERT_EQ(pipe(pronto), 0);
    ASSERT_EQ(pipe(fim), 0);
    soltar();
    const auto arquivo = vivo();
    // Another program in the middle of a write.
    ProcessoFilho escritor([&] {
        Sessao s(Motor::abrir(arquivo));
        s.iniciar_escrita();
        if (write(pronto[1], "x", 1) != 1) throw std::runtime_error("pipe");
        // Holds the write lock until the parent has seen its failure. The transaction is never
        // committed, so it adds nothing to the comparison below.
        receber(fim[0]);
    });
    ASSERT_TRUE(receber(pronto[0]));
    // Shortened so that the restore gives up soon; TearDown sets 30 seconds again.
    definir_espera_banco(std::chrono::milliseconds(300));
    EXPECT_EQ(mensagem_de<SistemaInvalidoError>([&] { backup_service::restaurar_backup(copia); }),
              "Falha ao restaurar: database is locked");
    ASSERT_EQ(write(fim[1], "x", 1), 1);
    EXPECT_TRUE(escritor.esperar());
    // No safety copy either: the lock has to be obtained before one is made.
    EXPECT_TRUE(copias_de_seguranca().empty());
    EXPECT_EQ(conteudo(vivo()), antes);
}

TEST_F(Restauracao, tarefa_deste_programa_que_usa_o_banco_faz_a_restauracao_esperar_e_falhar_no_prazo) {
    const fs::path copia = backup()["caminho"].get<std::string>();
    pedidos(1, 2);
    const auto antes = conteudo(vivo());
    definir_espera_banco(std::chrono::milliseconds(200));
    {
        // A claim within this process, held until the block ends. It is not a lock of SQLite's,
        // hence a message of its own instead of "database is locked".
        auto uso = backup_service::usar_banco(vivo());
        EXPECT_EQ(mensagem_de<SistemaInvalidoError>([&] { backup_service::restaurar_backup(copia); }),
                  "Falha ao restaurar: outra tarefa deste programa (a sincronização, a fila de NFC-e) está usando o "
                  "banco; tente de novo em instantes.");
    }
    EXPECT_EQ(conteudo(vivo()), antes);
    EXPECT_TRUE(copias_de_seguranca().empty());
    // Free again, the restore goes through; a task that asks for the file meanwhile waits for it.
    std::atomic<bool> obteve{false};
    // Starts as true, so the check below fails unless the callback really ran and found the task
    // still waiting.
    bool obteve_durante = true;
    std::thread tarefa;
    backup_service::_definir_etapa([&](std::string_view etapa) {
        if (etapa != "trava_tomada") return;
        tarefa = std::thread([&] {
            auto uso = backup_service::usar_banco(vivo());
            obteve = true;
        });
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        obteve_durante = obteve;
    });
    backup_service::restaurar_backup(copia);
    // Joined only after the restore: the task waits for the restore to finish, so a join inside
    // the callback would never return.
    tarefa.join();
    EXPECT_FALSE(obteve_durante);
    EXPECT_TRUE(obteve);
    // The backup was made before orders 1 and 2, so the restored file has none.
    EXPECT_EQ(contar(vivo(), "SELECT count(*) FROM cabecalhos_teste"), 0);
}

TEST_F(Restauracao, quem_grava_durante_a_restauracao_nao_perde_nenhum_pedido) {
    pedidos(1, 10);
    const fs::path copia = backup()["caminho"].get<std::string>();
    soltar();
    const fs::path arquivo = vivo();
    OutroCaixa outro(arquivo);
    // At least four orders, 1000 to 1003, are committed before the restore begins.
    ASSERT_TRUE(esperar_ate([&] { return outro.ultimo() >= 1003; }));
    int64_t na_copia = -1, depois_da_pausa = -1;
    backup_service::_definir_etapa([&](std::string_view etapa) {
        if (etapa != "copia_de_seguranca") return;
        // Between the safety copy and the replacement the live file stays locked: nothing lands.
        na_copia = outro.ultimo();
        // At a pause of 2 ms between orders, 300 ms would let many through if the file were not
        // locked.
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        depois_da_pausa = outro.ultimo();
    });
    Json r = backup_service::restaurar_backup(copia);
    const int64_t ao_restaurar = outro.ultimo();
    // It goes on writing, into the restored file.
    ASSERT_TRUE(esperar_ate([&] { return outro.ultimo() >= ao_restaurar + 3; }));
    // The child ends without error only if its open connection carried on through the replacement.
    ASSERT_TRUE(outro.parar());
    EXPECT_EQ(na_copia, depois_da_pausa);

    const fs::path seguranca = r["copia_seguranca"].get<std::string>();
    std::set<int64_t> achados;
    // Orders committed before the replacement are in the safety copy and later ones in the live
    // file. If the copy ends at 1050, the live file must go on from 1051; together they may have
    // no gap.
    for (auto* f : {&seguranca, &arquivo})
        for (auto& l : ler(*f, "SELECT numero FROM cabecalhos_teste WHERE numero >= 1000"))
            achados.insert(std::get<int64_t>(l[0]));
    for (int64_t n = 1000; n <= outro.ultimo(); ++n) EXPECT_TRUE(achados.count(n)) << "pedido perdido: " << n;
    // No filling was written here, so every order must have its five lines, without exception.
    EXPECT_EQ(contar(arquivo, "SELECT count(*) FROM cabecalhos_teste c WHERE (SELECT count(*) FROM linhas_teste l "
                              "WHERE l.cabecalho_id = c.id) <> 5"),
              0);
}
