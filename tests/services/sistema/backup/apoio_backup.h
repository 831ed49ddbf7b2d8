// The company file of a backup test: the default company file of a fresh data folder, with two
// tables of the test's own (orders of one header and five lines, as a sale is), ways to fill it,
// and ways to compare database files table by table without changing them (backups are read
// read-only: a connection with the terminal's settings would turn them to write-ahead logging).
#pragma once

#include <gtest/gtest.h>
#include <sys/mman.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <new>
#include <set>
#include <string>
#include <thread>

#include "apoio/banco_de_teste.h"
#include "apoio/processos.h"
#include "pelmar_core/dados/conexao.h"
#include "pelmar_core/dados/copia.h"
#include "pelmar_core/services/sistema/backup_service.h"

namespace pelmar::teste {

namespace fs = std::filesystem;

// A value in memory shared with the child processes forked after it (an atomic counter or flag).
template <class T> class Compartilhado {
public:
    Compartilhado() {
        void* p = mmap(nullptr, sizeof(T), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
        if (p == MAP_FAILED) throw std::runtime_error("mmap");
        valor_ = new (p) T();
    }
    ~Compartilhado() {
        valor_->~T();
        munmap(valor_, sizeof(T));
    }
    T& operator*() const { return *valor_; }
    T* operator->() const { return valor_; }

private:
    T* valor_;
};

// Polls until `condicao` holds or `limite` passes; whether it held.
template <class F> bool esperar_ate(F&& condicao, std::chrono::seconds limite = std::chrono::seconds(60)) {
    auto fim = std::chrono::steady_clock::now() + limite;
    while (!condicao()) {
        if (std::chrono::steady_clock::now() > fim) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

inline void criar_pedidos(core::Sessao& s) {
    s.iniciar_escrita();
    s.executar("CREATE TABLE IF NOT EXISTS cabecalhos_teste (id INTEGER PRIMARY KEY, numero INTEGER NOT NULL)");
    s.executar("CREATE TABLE IF NOT EXISTS linhas_teste (id INTEGER PRIMARY KEY, cabecalho_id INTEGER NOT NULL,"
               " n INTEGER NOT NULL, enchimento BLOB)");
    s.commit();
}

// One order: its header and five lines in one transaction.
inline void gravar_pedido(core::Sessao& s, int64_t numero) {
    s.iniciar_escrita();
    s.executar("INSERT INTO cabecalhos_teste (numero) VALUES (?)", {numero});
    auto id = std::get<int64_t>(*s.escalar("SELECT last_insert_rowid()"));
    for (int n = 1; n <= 5; ++n)
        s.executar("INSERT INTO linhas_teste (cabecalho_id, n) VALUES (?, ?)", {id, n});
    s.commit();
}

// About `megabytes` of lines of one order of its own, so that copying the file takes a while.
inline void encher(core::Sessao& s, int megabytes) {
    s.iniciar_escrita();
    s.executar("INSERT INTO cabecalhos_teste (numero) VALUES (0)");
    auto id = std::get<int64_t>(*s.escalar("SELECT last_insert_rowid()"));
    s.executar("WITH RECURSIVE r(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM r WHERE i < ?) "
               "INSERT INTO linhas_teste (cabecalho_id, n, enchimento) SELECT ?, i, randomblob(1000) FROM r",
               {int64_t(megabytes) * 1000, id});
    s.commit();
}

// Another program selling on the file: a child process committing one order after another,
// numbered from 1000, until parar(). It pauses 2 ms between orders, as a busy counter would:
// SQLite's lock wait is no queue, and a writer that never lets go of the lock for a moment would
// keep every other writer out (the history row of a backup, a restore).
class OutroCaixa {
public:
    explicit OutroCaixa(const fs::path& arquivo)
        : processo_([this, arquivo] {
              core::Sessao s(core::Motor::abrir(arquivo));
              for (int64_t n = 1000; !estado_->parar; ++n) {
                  gravar_pedido(s, n);
                  estado_->ultimo = n;
                  std::this_thread::sleep_for(std::chrono::milliseconds(2));
              }
          }) {}
    // The highest order number committed (999 before the first).
    int64_t ultimo() const { return estado_->ultimo; }
    // How many orders it has committed.
    int64_t feitos() const { return estado_->ultimo - 999; }
    // Stops after the order under way; true when the process ended without error.
    bool parar() {
        estado_->parar = true;
        return processo_.esperar();
    }

private:
    struct Estado {
        std::atomic<int64_t> ultimo{999};
        std::atomic<bool> parar{false};
    };
    Compartilhado<Estado> estado_;  // made before the process is forked
    ProcessoFilho processo_;
};

inline std::vector<core::Linha> ler(const fs::path& arquivo, const std::string& sql) {
    core::copia::ArquivoLido f(arquivo);
    return f.linhas(sql);
}

inline int64_t contar(const fs::path& arquivo, const std::string& sql) {
    return std::get<int64_t>(ler(arquivo, sql).at(0).at(0));
}

inline std::string integridade(const fs::path& arquivo) {
    return core::detalhe::texto_de(ler(arquivo, "PRAGMA integrity_check").at(0).at(0));
}

// Each table of the file: its row count and a digest of every row in id order.
struct ConteudoDaTabela {
    int64_t linhas = 0;
    uint64_t resumo = 0;
    bool operator==(const ConteudoDaTabela&) const = default;
};
inline std::map<std::string, ConteudoDaTabela> conteudo(const fs::path& arquivo) {
    core::copia::ArquivoLido f(arquivo);
    std::map<std::string, ConteudoDaTabela> r;
    for (auto& t : f.linhas("SELECT name FROM sqlite_master WHERE type = 'table' ORDER BY name")) {
        const std::string nome = core::detalhe::texto_de(t[0]);
        ConteudoDaTabela c;
        c.resumo = 1469598103934665603ull;  // FNV-1a over every value, with its kind
        for (auto& linha : f.linhas("SELECT * FROM \"" + nome + "\" ORDER BY rowid")) {
            ++c.linhas;
            for (auto& v : linha) {
                std::string parte = std::to_string(v.index()) + ":" +
                                    (v.index() == 1 ? std::to_string(std::get<int64_t>(v))
                                                    : v.index() == 2 ? std::get<std::string>(v) : "") + "|";
                for (unsigned char ch : parte) c.resumo = (c.resumo ^ ch) * 1099511628211ull;
            }
        }
        r[nome] = c;
    }
    return r;
}

inline std::set<std::string> nomes_em(const fs::path& pasta) {
    std::set<std::string> r;
    for (auto& e : fs::directory_iterator(pasta)) r.insert(e.path().filename().string());
    return r;
}

// Whether anything of SQLite's lies beside the file (a log, its index, a rollback journal).
inline bool tem_anexos(const fs::path& arquivo) {
    for (const char* s : {"-wal", "-shm", "-journal"})
        if (fs::exists(arquivo.string() + s)) return true;
    return false;
}

// Bytes 18 and 19 of the file's header: 1 and 1 for a rollback journal, 2 and 2 for the
// write-ahead log (a file so marked makes every later connection keep a log beside it).
inline std::pair<int, int> marca_de_diario(const fs::path& arquivo) {
    std::ifstream f(arquivo, std::ios::binary);
    char cabecalho[20] = {};
    f.read(cabecalho, sizeof cabecalho);
    return {cabecalho[18], cabecalho[19]};
}

inline fs::perms permissoes(const fs::path& p) { return fs::status(p).permissions() & fs::perms::mask; }

class BackupDeTeste : public BancoDeTeste {
protected:
    void SetUp() override {
        BancoDeTeste::SetUp();
        auto s = core::database::nova_sessao();
        criar_pedidos(s);
    }
    void TearDown() override {
        core::backup_service::_definir_etapa({});
        core::definir_espera_banco(std::chrono::seconds(30));
        BancoDeTeste::TearDown();
    }

    static fs::path vivo() { return core::database::motor_ativo()->arquivo(); }

    // Every connection of this process to the company file closed, before another process is
    // forked to use it.
    static void soltar() { core::database::motor_ativo()->liberar(); }

    // The log folded into the file and emptied (a fresh start for a test that watches it).
    static void dobrar_log() {
        core::Conexao c(vivo());
        c.exec("PRAGMA wal_checkpoint(TRUNCATE)");
    }

    Json backup(const std::string& pasta = "") {
        auto s = core::database::nova_sessao();
        return core::backup_service::executar_backup(s, pasta.empty() ? copias.string() : pasta);
    }

    fs::path copias = dados.base() / "copias";
};

}  // namespace pelmar::teste
