// One SQLite connection with its cache of prepared statements. Internal to the data layer:
// services use Sessao. Every SQLite failure becomes ErroBanco with SQLite's own text.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "pelmar_core/dados/sessao.h"

struct sqlite3;
struct sqlite3_stmt;

namespace pelmar::core {

class Conexao {
public:
    // Opens an existing or new file with the connection settings of the terminal.
    explicit Conexao(const std::filesystem::path& arquivo);
    ~Conexao();
    Conexao(const Conexao&) = delete;
    Conexao& operator=(const Conexao&) = delete;

    // Runs a statement without parameters or results (DDL, PRAGMA), parsed each time.
    void exec(std::string_view sql);
    // Runs a statement without parameters or results through the statement cache: for the
    // transaction statements every session issues (BEGIN, COMMIT, ROLLBACK, SAVEPOINT).
    void passo(std::string_view sql);
    // Runs a statement; `linha` receives each result row. Returns the number of rows changed.
    int64_t executar(std::string_view sql, const std::vector<Valor>& params,
                     std::vector<Linha>* linhas = nullptr);
    int64_t ultimo_id() const;
    // Whether a transaction is open on the connection (SQLite may end one by itself on a failure).
    bool em_transacao() const;
    sqlite3* bruto() { return db_; }

private:
    sqlite3_stmt* preparar(std::string_view sql);
    [[noreturn]] void falhar(int rc, std::string_view contexto);

    sqlite3* db_ = nullptr;
    std::unordered_map<std::string, sqlite3_stmt*> cache_;
};

}  // namespace pelmar::core
