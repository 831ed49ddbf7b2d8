#include "pelmar_core/dados/copia.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <string>
#include <system_error>

#include <fmt/format.h>

#include "pelmar_core/dados/conexao.h"

namespace pelmar::core::copia {

namespace fs = std::filesystem;

namespace {

[[noreturn]] void falhar(sqlite3* db, int rc) {
    std::string msg = db ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
    throw ErroBanco(msg, rc, true);
}

void exec(sqlite3* db, const char* sql) {
    char* erro = nullptr;
    int rc = sqlite3_exec(db, sql, nullptr, nullptr, &erro);
    if (rc != SQLITE_OK) {
        std::string msg = erro ? erro : sqlite3_errstr(rc);
        sqlite3_free(erro);
        throw ErroBanco(msg, sqlite3_extended_errcode(db), true);
    }
}

void remover_com_anexos(const fs::path& arquivo) {
    std::error_code ec;
    for (const char* sufixo : {"", "-journal", "-wal", "-shm"}) fs::remove(arquivo.string() + sufixo, ec);
}

// The copy is written with SQLite's own syncing off (a failed copy is deleted anyway) and
// synced once, whole, at the end.
void sincronizar(const fs::path& arquivo) {
    int fd = ::open(arquivo.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0 || ::fsync(fd) != 0) {
        std::string erro = std::strerror(errno);
        if (fd >= 0) ::close(fd);
        throw ErroBanco("não foi possível gravar a cópia no disco: " + erro, SQLITE_IOERR, true);
    }
    ::close(fd);
}

// A file marked for the write-ahead log (bytes 18 and 19 of the header are 2).
bool marcado_para_log(const fs::path& arquivo) {
    std::ifstream f(arquivo, std::ios::binary);
    char cabecalho[20] = {};
    if (!f.read(cabecalho, sizeof cabecalho)) return false;
    return cabecalho[18] == 2 || cabecalho[19] == 2;
}

// "file:" form of a path, with every byte outside the plain set percent-encoded, so a name with
// '?', '#' or '%' cannot add parameters of its own.
std::string uri_de(const fs::path& arquivo) {
    static const char* HEX = "0123456789ABCDEF";
    std::string u = "file:";
    for (unsigned char c : fs::absolute(arquivo).string()) {
        if (std::isalnum(c) || c == '/' || c == '.' || c == '_' || c == '-' || c == '~') {
            u += char(c);
        } else {
            u += '%';
            u += HEX[c >> 4];
            u += HEX[c & 15];
        }
    }
    return u;
}

// ---- the copy's file, written in runs --------------------------------------------------------------
//
// SQLite writes a database one page (4 KiB) at a time, and the file system's cost per write call
// makes a page-by-page copy several times slower than `cp`. The copy's own file (never the live
// one) is opened through this thin layer over the default VFS, which gathers consecutive page
// writes into runs and writes each run at once. Anything that reads, sizes, syncs, truncates,
// unlocks or closes the file writes the pending run first, so SQLite always sees the file as it
// wrote it; a failed run write is reported at that call.

// Under 128 KiB: the unix VFS writes at most 128 KiB - 1 bytes per call.
constexpr int TAMANHO_DA_RAJADA = 31 * 4096;
// A file-control code of our own: writes the pending run and answers its result (a failure at
// close would go unseen otherwise).
constexpr int ESVAZIAR_RAJADA = 0x70654c6d;

struct ArquivoEmRajadas {
    sqlite3_file base;
    sqlite3_file* real;
    char* rajada;
    sqlite3_int64 inicio;
    int tamanho;
};

sqlite3_vfs* vfs_padrao = nullptr;

sqlite3_file* real(sqlite3_file* f) { return reinterpret_cast<ArquivoEmRajadas*>(f)->real; }

int esvaziar(sqlite3_file* f) {
    auto* a = reinterpret_cast<ArquivoEmRajadas*>(f);
    if (a->tamanho == 0) return SQLITE_OK;
    int rc = a->real->pMethods->xWrite(a->real, a->rajada, a->tamanho, a->inicio);
    a->tamanho = 0;
    return rc;
}

int fechar_rajadas(sqlite3_file* f) {
    auto* a = reinterpret_cast<ArquivoEmRajadas*>(f);
    int rc = esvaziar(f);
    int rc_real = a->real->pMethods->xClose(a->real);
    std::free(a->rajada);
    return rc != SQLITE_OK ? rc : rc_real;
}

int escrever_em_rajadas(sqlite3_file* f, const void* dados, int n, sqlite3_int64 onde) {
    auto* a = reinterpret_cast<ArquivoEmRajadas*>(f);
    if (a->tamanho > 0 && onde == a->inicio + a->tamanho && a->tamanho + n <= TAMANHO_DA_RAJADA) {
        std::memcpy(a->rajada + a->tamanho, dados, size_t(n));
        a->tamanho += n;
        return SQLITE_OK;
    }
    if (int rc = esvaziar(f); rc != SQLITE_OK) return rc;
    if (n >= TAMANHO_DA_RAJADA) return a->real->pMethods->xWrite(a->real, dados, n, onde);
    std::memcpy(a->rajada, dados, size_t(n));
    a->inicio = onde;
    a->tamanho = n;
    return SQLITE_OK;
}

// Every other call: the pending run first, then the default VFS.
template <auto Metodo, class... A> int depois_de_esvaziar(sqlite3_file* f, A... args) {
    if (int rc = esvaziar(f); rc != SQLITE_OK) return rc;
    return (real(f)->pMethods->*Metodo)(real(f), args...);
}

int controlar(sqlite3_file* f, int op, void* arg) {
    if (int rc = esvaziar(f); rc != SQLITE_OK || op == ESVAZIAR_RAJADA) return rc;
    return real(f)->pMethods->xFileControl(real(f), op, arg);
}

const sqlite3_io_methods METODOS_EM_RAJADAS = {
    3,
    fechar_rajadas,
    depois_de_esvaziar<&sqlite3_io_methods::xRead, void*, int, sqlite3_int64>,
    escrever_em_rajadas,
    depois_de_esvaziar<&sqlite3_io_methods::xTruncate, sqlite3_int64>,
    depois_de_esvaziar<&sqlite3_io_methods::xSync, int>,
    depois_de_esvaziar<&sqlite3_io_methods::xFileSize, sqlite3_int64*>,
    [](sqlite3_file* f, int nivel) { return real(f)->pMethods->xLock(real(f), nivel); },
    depois_de_esvaziar<&sqlite3_io_methods::xUnlock, int>,
    [](sqlite3_file* f, int* r) { return real(f)->pMethods->xCheckReservedLock(real(f), r); },
    controlar,
    [](sqlite3_file* f) { return real(f)->pMethods->xSectorSize(real(f)); },
    [](sqlite3_file* f) { return real(f)->pMethods->xDeviceCharacteristics(real(f)); },
    depois_de_esvaziar<&sqlite3_io_methods::xShmMap, int, int, int, void volatile**>,
    depois_de_esvaziar<&sqlite3_io_methods::xShmLock, int, int, int>,
    [](sqlite3_file* f) { real(f)->pMethods->xShmBarrier(real(f)); },
    depois_de_esvaziar<&sqlite3_io_methods::xShmUnmap, int>,
    depois_de_esvaziar<&sqlite3_io_methods::xFetch, sqlite3_int64, int, void**>,
    [](sqlite3_file* f, sqlite3_int64 onde, void* p) { return real(f)->pMethods->xUnfetch(real(f), onde, p); },
};

int abrir_em_rajadas(sqlite3_vfs*, const char* nome, sqlite3_file* f, int flags, int* saida) {
    // Only the database file itself; its journals go straight to the default VFS.
    if (!(flags & SQLITE_OPEN_MAIN_DB)) return vfs_padrao->xOpen(vfs_padrao, nome, f, flags, saida);
    auto* a = reinterpret_cast<ArquivoEmRajadas*>(f);
    a->base.pMethods = nullptr;
    a->real = reinterpret_cast<sqlite3_file*>(a + 1);
    a->rajada = static_cast<char*>(std::malloc(TAMANHO_DA_RAJADA));
    a->inicio = 0;
    a->tamanho = 0;
    if (!a->rajada) return SQLITE_NOMEM;
    int rc = vfs_padrao->xOpen(vfs_padrao, nome, a->real, flags, saida);
    if (rc != SQLITE_OK || a->real->pMethods->iVersion < 3) {
        if (rc == SQLITE_OK) a->real->pMethods->xClose(a->real);
        std::free(a->rajada);
        return rc != SQLITE_OK ? rc : SQLITE_CANTOPEN;
    }
    a->base.pMethods = &METODOS_EM_RAJADAS;
    return SQLITE_OK;
}

constexpr const char* VFS_EM_RAJADAS = "pelmar-copia";

const char* vfs_em_rajadas() {
    static std::once_flag feito;
    static sqlite3_vfs vfs;
    std::call_once(feito, [] {
        vfs_padrao = sqlite3_vfs_find(nullptr);
        vfs = *vfs_padrao;
        vfs.pNext = nullptr;
        vfs.zName = VFS_EM_RAJADAS;
        vfs.szOsFile = int(sizeof(ArquivoEmRajadas)) + vfs_padrao->szOsFile;
        vfs.xOpen = abrir_em_rajadas;
        sqlite3_vfs_register(&vfs, 0);
    });
    return VFS_EM_RAJADAS;
}

}  // namespace

void copiar_banco(Motor& origem, const fs::path& destino, const DuranteACopia& durante) {
    auto fonte = origem.emprestar();
    sqlite3* alvo = nullptr;
    try {
        // A plain connection on the copy, not the terminal's settings: a copy in write-ahead-log
        // mode would need its log beside it.
        int rc = sqlite3_open_v2(destino.c_str(), &alvo, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, vfs_em_rajadas());
        if (rc != SQLITE_OK) falhar(alvo, rc);
        sqlite3_extended_result_codes(alvo, 1);
        exec(alvo, "PRAGMA journal_mode=OFF");
        exec(alvo, "PRAGMA synchronous=OFF");
        // One read transaction for the whole copy: copying every page at once from it is one
        // consistent state, and other connections keep committing meanwhile. (A copy in slices
        // starts over at each commit of another connection, and never ends on a busy counter.)
        fonte->passo("BEGIN");
        fonte->executar("SELECT 1 FROM sqlite_master LIMIT 1", {});
        if (durante) durante();
        sqlite3_backup* b = sqlite3_backup_init(alvo, "main", fonte->bruto(), "main");
        if (!b) falhar(alvo, sqlite3_extended_errcode(alvo));
        rc = sqlite3_backup_step(b, -1);
        int fim = sqlite3_backup_finish(b);
        if (rc != SQLITE_DONE) falhar(alvo, rc == SQLITE_OK ? fim : rc);
        if (fim != SQLITE_OK) falhar(alvo, fim);
        fonte->passo("COMMIT");
        // The pages carry the live file's write-ahead-log mark: turned back to a rollback journal
        // here, the copy opens later without a log beside it.
        exec(alvo, "PRAGMA journal_mode=DELETE");
        rc = sqlite3_file_control(alvo, "main", ESVAZIAR_RAJADA, nullptr);
        if (rc != SQLITE_OK) throw ErroBanco(sqlite3_errstr(rc), rc, true);
        rc = sqlite3_close(alvo);
        alvo = nullptr;
        if (rc != SQLITE_OK) throw ErroBanco("a cópia não pôde ser fechada", rc, true);
        sincronizar(destino);
    } catch (...) {
        if (alvo) sqlite3_close_v2(alvo);
        if (fonte->em_transacao()) {
            try {
                fonte->passo("ROLLBACK");
            } catch (const ErroBanco&) {
                // devolver() closes a connection left in a transaction
            }
        }
        origem.devolver(std::move(fonte));
        remover_com_anexos(destino);
        throw;
    }
    origem.devolver(std::move(fonte));
}

// ---- ArquivoLido ----------------------------------------------------------------------------------

ArquivoLido::ArquivoLido(const fs::path& arquivo) {
    // Without its log a file marked for the log holds everything it has: read as immutable, no
    // index file is made beside it. With the log there, the log is part of the content.
    bool sem_log = marcado_para_log(arquivo) && !fs::exists(arquivo.string() + "-wal");
    std::string nome = sem_log ? uri_de(arquivo) + "?immutable=1" : arquivo.string();
    int rc = sqlite3_open_v2(nome.c_str(), &db_, SQLITE_OPEN_READONLY | (sem_log ? SQLITE_OPEN_URI : 0), nullptr);
    if (rc != SQLITE_OK) {
        std::string msg = db_ ? sqlite3_errmsg(db_) : sqlite3_errstr(rc);
        sqlite3_close_v2(db_);
        db_ = nullptr;
        throw ErroBanco(msg, rc, true);
    }
    sqlite3_extended_result_codes(db_, 1);
    sqlite3_busy_timeout(db_, int(espera_banco().count()));
}

ArquivoLido::~ArquivoLido() {
    if (fixado_) sqlite3_exec(db_, "COMMIT", nullptr, nullptr, nullptr);
    sqlite3_close_v2(db_);
}

std::vector<Linha> ArquivoLido::linhas(std::string_view sql) {
    sqlite3_stmt* st = nullptr;
    int rc = sqlite3_prepare_v2(db_, sql.data(), int(sql.size()), &st, nullptr);
    if (rc != SQLITE_OK) falhar(db_, sqlite3_extended_errcode(db_));
    std::vector<Linha> r;
    while ((rc = sqlite3_step(st)) == SQLITE_ROW) {
        Linha l;
        for (int c = 0; c < sqlite3_column_count(st); ++c) {
            switch (sqlite3_column_type(st, c)) {
                case SQLITE_NULL: l.emplace_back(std::monostate{}); break;
                case SQLITE_INTEGER: l.emplace_back(int64_t{sqlite3_column_int64(st, c)}); break;
                default: {
                    auto* p = reinterpret_cast<const char*>(sqlite3_column_text(st, c));
                    l.emplace_back(std::string(p ? p : "", size_t(sqlite3_column_bytes(st, c))));
                }
            }
        }
        r.push_back(std::move(l));
    }
    sqlite3_finalize(st);
    if (rc != SQLITE_DONE) falhar(db_, sqlite3_extended_errcode(db_));
    return r;
}

void ArquivoLido::fixar() {
    if (fixado_) return;
    exec(db_, "BEGIN");
    fixado_ = true;
    linhas("SELECT 1 FROM sqlite_master LIMIT 1");  // the read transaction starts at its first read
}

int ArquivoLido::tamanho_de_pagina() {
    auto r = linhas("PRAGMA page_size");
    return r.empty() ? 0 : int(detalhe::inteiro_de(r[0][0]));
}

// ---- Substituicao ---------------------------------------------------------------------------------

Substituicao::Substituicao(Motor& destino, ArquivoLido& fonte) {
    // A connection of its own, opened now: it waits for the lock as long as the setting says now.
    conexao_ = std::make_unique<Conexao>(destino.arquivo());
    fonte.fixar();
    // A file in write-ahead-log mode takes only pages of its own size, and SQLite would refuse
    // with a bare "read only": said plainly before anything is tried.
    std::vector<Linha> pagina;
    conexao_->executar("PRAGMA page_size", {}, &pagina);
    int no_arquivo = pagina.empty() ? 0 : int(detalhe::inteiro_de(pagina[0][0]));
    int no_backup = fonte.tamanho_de_pagina();
    if (no_arquivo != no_backup)
        throw ErroBanco(fmt::format("o backup usa páginas de {} bytes e o banco atual, de {}; abra o backup em um "
                                    "banco novo para restaurá-lo.",
                                    no_backup, no_arquivo),
                        SQLITE_READONLY, true);
    backup_ = sqlite3_backup_init(conexao_->bruto(), "main", fonte.db_, "main");
    if (!backup_) falhar(conexao_->bruto(), sqlite3_extended_errcode(conexao_->bruto()));
    // A step of no page takes the live file's write lock and keeps it until the last step.
    int rc = sqlite3_backup_step(backup_, 0);
    if (rc != SQLITE_OK) {
        encerrar();
        falhar(conexao_->bruto(), rc);
    }
}

Substituicao::~Substituicao() { encerrar(); }

void Substituicao::encerrar() {
    if (backup_) sqlite3_backup_finish(backup_);  // not done: the write transaction is rolled back
    backup_ = nullptr;
}

void Substituicao::concluir() {
    int rc = sqlite3_backup_step(backup_, -1);
    int fim = sqlite3_backup_finish(backup_);
    backup_ = nullptr;
    if (rc != SQLITE_DONE) falhar(conexao_->bruto(), rc == SQLITE_OK ? fim : rc);
    if (fim != SQLITE_OK) falhar(conexao_->bruto(), fim);
    // The restored pages are all in the log now; folded into the file where no reader still
    // needs the old ones. A reader that keeps it from finishing (the back office in the middle of
    // a report) only delays that, never the content: it is waited for a moment, not the full
    // lock wait, and SQLite folds the rest at a later commit.
    sqlite3_busy_timeout(conexao_->bruto(), 1000);
    try {
        conexao_->exec("PRAGMA wal_checkpoint(TRUNCATE)");
    } catch (const ErroBanco&) {
    }
}

}  // namespace pelmar::core::copia
