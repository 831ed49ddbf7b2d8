/*
 * Opens an SQLite database, sets it up for shared use, and runs SQL on it by two routes. exec
 * hands the text straight to SQLite, while executar and passo take a compiled statement from
 * preparar, which keeps it in cache_ keyed by the exact SQL text. Both reset their statement on
 * the way out, by return or exception, so the next caller finds it ready to run. Failures on the
 * cached route go through falhar, which reads the connection's last error and so must run before
 * another call on db_ replaces it.
 */
#include "pelmar_core/dados/conexao.h"

#include <sqlite3.h>

#include "pelmar_core/base/erros.h"
#include "pelmar_core/base/texto.h"

namespace pelmar::core {

namespace {

// The mask keeps the primary code, because extended codes are switched on: SQLITE_BUSY_SNAPSHOT is
// 517, and 517 & 0xFF gives 5, SQLITE_BUSY. A constraint violation (19) falls to the default and
// yields false.
bool erro_operacional(int rc) {
    switch (rc & 0xFF) {
        case SQLITE_BUSY:
        case SQLITE_LOCKED:
        case SQLITE_IOERR:
        case SQLITE_CANTOPEN:
        case SQLITE_NOTADB:
        case SQLITE_CORRUPT:
        case SQLITE_FULL:
        case SQLITE_READONLY:
        case SQLITE_PERM:
        case SQLITE_PROTOCOL:
        case SQLITE_ERROR:
            return true;
        default:
            return false;
    }
}

// dobrar(texto) in SQL: the same folding the services compare typed text with, so a listing can
// filter ignoring case and accents inside its query. Null stays null.
void _sql_dobrar(sqlite3_context* ctx, int, sqlite3_value** args) {
    if (sqlite3_value_type(args[0]) == SQLITE_NULL) {
        sqlite3_result_null(ctx);
        return;
    }
    // The text is fetched before its byte count, since fetching may convert the value and change
    // its length.
    auto* p = reinterpret_cast<const char*>(sqlite3_value_text(args[0]));
    std::string r = texto::dobrar(std::string_view(p ? p : "", size_t(sqlite3_value_bytes(args[0]))));
    // SQLITE_TRANSIENT makes SQLite copy the bytes, as r is destroyed on return.
    sqlite3_result_text(ctx, r.data(), int(r.size()), SQLITE_TRANSIENT);
}

}  // namespace

Conexao::Conexao(const std::filesystem::path& arquivo) {
    // NOMUTEX drops SQLite's own locking of the connection, so two threads must not use it at the
    // same time.
    int rc = sqlite3_open_v2(arquivo.c_str(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX,
                             nullptr);
    if (rc != SQLITE_OK) {
        // A failed open usually still leaves a handle, which holds the message and must be closed;
        // it is null when SQLite could not allocate one.
        std::string msg = db_ ? sqlite3_errmsg(db_) : sqlite3_errstr(rc);
        if (db_) sqlite3_close_v2(db_);
        db_ = nullptr;
        throw ErroBanco("Não foi possível abrir o banco " + arquivo.string() + ": " + msg, rc, true);
    }
    sqlite3_extended_result_codes(db_, 1);
    auto espera = espera_banco();
    // Set before the switch to WAL, which may itself have to wait for a lock.
    sqlite3_busy_timeout(db_, int(espera.count()));
    sqlite3_create_function_v2(db_, "dobrar", 1, SQLITE_UTF8 | SQLITE_DETERMINISTIC | SQLITE_INNOCUOUS, nullptr,
                               _sql_dobrar, nullptr, nullptr, nullptr);
    try {
        // WAL keeps a reader of the back-office application from blocking a sale at the counter.
        exec("PRAGMA journal_mode=WAL");
        exec("PRAGMA busy_timeout=" + std::to_string(espera.count()));
    } catch (...) {
        // The destructor does not run when a constructor throws, so the handle is closed here.
        sqlite3_close_v2(db_);
        db_ = nullptr;
        throw;
    }
}

Conexao::~Conexao() {
    // Statements go first: sqlite3_close_v2 keeps a connection alive while any remain unfinalized.
    for (auto& [_, st] : cache_) sqlite3_finalize(st);
    if (db_) sqlite3_close_v2(db_);
}

void Conexao::falhar(int rc, std::string_view contexto) {
    std::string msg = sqlite3_errmsg(db_);
    std::string texto = msg;
    if (!contexto.empty()) {
        std::string ctx(contexto.substr(0, 200));
        texto += " [" + ctx + "]";
    }
    throw ErroBanco(texto, rc, erro_operacional(rc));
}

void Conexao::exec(std::string_view sql) {
    std::string s(sql);
    char* erro = nullptr;
    int rc = sqlite3_exec(db_, s.c_str(), nullptr, nullptr, &erro);
    if (rc != SQLITE_OK) {
        std::string msg = erro ? erro : sqlite3_errstr(rc);
        sqlite3_free(erro);
        throw ErroBanco(msg + " [" + s.substr(0, 200) + "]", rc, erro_operacional(rc));
    }
}

sqlite3_stmt* Conexao::preparar(std::string_view sql) {
    std::string chave(sql);
    auto it = cache_.find(chave);
    if (it != cache_.end()) return it->second;
    sqlite3_stmt* st = nullptr;
    int rc = sqlite3_prepare_v3(db_, chave.data(), int(chave.size()), SQLITE_PREPARE_PERSISTENT, &st, nullptr);
    if (rc != SQLITE_OK) falhar(rc, chave);
    // The cache is per connection and bounded by the program's fixed set of statements; texts
    // built for one-off table-level work are few. Keep it from growing without bound anyway.
    if (cache_.size() > 512) {
        for (auto& [_, velho] : cache_) sqlite3_finalize(velho);
        cache_.clear();
    }
    cache_.emplace(std::move(chave), st);
    return st;
}

int64_t Conexao::executar(std::string_view sql, const std::vector<Valor>& params, std::vector<Linha>* linhas) {
    sqlite3_stmt* st = preparar(sql);
    // Without the reset, a statement stopped by an exception could keep its read transaction open.
    struct Limpeza {
        sqlite3_stmt* st;
        ~Limpeza() {
            sqlite3_reset(st);
            sqlite3_clear_bindings(st);
        }
    } limpeza{st};
    int esperados = sqlite3_bind_parameter_count(st);
    // SQLite would run a missing parameter as NULL without complaint, so the counts must match
    // exactly.
    if (esperados != int(params.size()))
        throw ErroBanco("Número de parâmetros incorreto: esperados " + std::to_string(esperados) + ", recebidos " +
                            std::to_string(params.size()) + " [" + std::string(sql.substr(0, 200)) + "]",
                        SQLITE_RANGE, false);
    for (size_t i = 0; i < params.size(); ++i) {
        int pos = int(i + 1);
        const Valor& v = params[i];
        int rc;
        if (auto* n = std::get_if<int64_t>(&v))
            rc = sqlite3_bind_int64(st, pos, *n);
        else if (auto* s = std::get_if<std::string>(&v))
            rc = sqlite3_bind_text(st, pos, s->data(), int(s->size()), SQLITE_TRANSIENT);
        else
            rc = sqlite3_bind_null(st, pos);
        if (rc != SQLITE_OK) falhar(rc, sql);
    }
    int colunas = sqlite3_column_count(st);
    for (;;) {
        int rc = sqlite3_step(st);
        if (rc == SQLITE_DONE) break;
        if (rc != SQLITE_ROW) falhar(rc, sql);
        // Unwanted rows are still stepped through, so the statement runs to its end.
        if (!linhas) continue;
        Linha l;
        l.reserve(size_t(colunas));
        for (int c = 0; c < colunas; ++c) {
            switch (sqlite3_column_type(st, c)) {
                case SQLITE_NULL: l.emplace_back(std::monostate{}); break;
                case SQLITE_INTEGER: l.emplace_back(int64_t{sqlite3_column_int64(st, c)}); break;
                default: {
                    // REAL comes back as SQLite's 15-significant-digit text, exact for what we store.
                    auto* p = reinterpret_cast<const char*>(sqlite3_column_text(st, c));
                    int n = sqlite3_column_bytes(st, c);
                    l.emplace_back(std::string(p ? p : "", size_t(n)));
                }
            }
        }
        linhas->push_back(std::move(l));
    }
    // A SELECT does not reset this count, which then still belongs to the last INSERT, UPDATE or
    // DELETE.
    return sqlite3_changes64(db_);
}

void Conexao::passo(std::string_view sql) {
    sqlite3_stmt* st = preparar(sql);
    struct Limpeza {
        sqlite3_stmt* st;
        ~Limpeza() { sqlite3_reset(st); }  // after falhar has read the message
    } limpeza{st};
    // One step completes a transaction statement; if a row comes back it is dropped by the reset.
    int rc = sqlite3_step(st);
    if (rc != SQLITE_DONE && rc != SQLITE_ROW) falhar(rc, sql);
}

int64_t Conexao::ultimo_id() const { return sqlite3_last_insert_rowid(db_); }

// Autocommit is off, hence 0, from BEGIN until COMMIT or ROLLBACK.
bool Conexao::em_transacao() const { return db_ && sqlite3_get_autocommit(db_) == 0; }

}  // namespace pelmar::core
