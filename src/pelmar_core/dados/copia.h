// Whole-database copies through SQLite's online backup, the one way this program copies a
// database file. Never a plain file copy: a file in write-ahead-log mode holds committed pages
// that are still only in its log, and a copied-over live file would have its old log replayed
// over the new pages.
//
// - copiar_banco: the live file as it stood at one commit, read from one read transaction, so
//   the counter and the back office keep committing while it runs (no write lock is taken).
// - ArquivoLido: a database file read and left exactly as it is (a backup being checked).
// - Substituicao: another database's content put into the live file as one write transaction,
//   so every connection, in this program or another, sees the old content or the new.
//
// Every failure is ErroBanco with SQLite's own text and result code.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <string_view>
#include <vector>

#include "pelmar_core/dados/sessao.h"

struct sqlite3;
struct sqlite3_backup;

namespace pelmar::core {

class Conexao;

namespace copia {

// Called while the copy's read transaction is open, before any page is copied: whatever another
// connection commits from then on is not in the copy. Tests make another program commit there.
using DuranteACopia = std::function<void()>;

// Copies the database of `origem` into `destino`, a new or empty file (the caller creates it,
// with the permissions it wants): the result is self-contained in rollback-journal mode (no
// `-wal` or `-shm` beside it, now or when it is opened later) and synced to disk. On failure
// `destino` and anything SQLite made beside it are removed, and ErroBanco says why.
void copiar_banco(Motor& origem, const std::filesystem::path& destino, const DuranteACopia& durante = {});

// A database file opened for reading only: its journal mode stays as it is and nothing is
// written beside it (a file marked for the write-ahead log whose log is not there has nothing
// more to read, and is read as it stands without the log's index file).
class ArquivoLido {
public:
    // ErroBanco when the file cannot be opened at all.
    explicit ArquivoLido(const std::filesystem::path& arquivo);
    ~ArquivoLido();
    ArquivoLido(const ArquivoLido&) = delete;
    ArquivoLido& operator=(const ArquivoLido&) = delete;

    // The rows of a statement without parameters; ErroBanco when SQLite refuses it.
    std::vector<Linha> linhas(std::string_view sql);
    // Opens the read transaction that every later read and a Substituicao from this file share,
    // so what was checked is what gets copied. Idempotent; ends with the object.
    void fixar();
    int tamanho_de_pagina();

private:
    friend class Substituicao;
    sqlite3* db_ = nullptr;
    bool fixado_ = false;
};

// Replaces the content of the file of `destino` with that of `fonte` as one write transaction.
// The live file's write lock is taken at construction and kept until the end, so nothing can
// commit between a snapshot taken meanwhile (the safety copy) and the replacement. A failure or
// a kill before concluir() returns leaves the old content, since nothing was committed.
class Substituicao {
public:
    // Takes the write lock, waiting up to espera_banco() for it: ErroBanco (busy or locked)
    // when another connection keeps it longer.
    Substituicao(Motor& destino, ArquivoLido& fonte);
    // Not concluded: the transaction is rolled back and the live file keeps its content.
    ~Substituicao();
    Substituicao(const Substituicao&) = delete;
    Substituicao& operator=(const Substituicao&) = delete;

    // Copies every page and commits, then folds the log into the file where no reader still
    // needs it. ErroBanco: nothing changed.
    void concluir();

private:
    void encerrar();

    std::unique_ptr<Conexao> conexao_;
    sqlite3_backup* backup_ = nullptr;
};

}  // namespace copia
}  // namespace pelmar::core
