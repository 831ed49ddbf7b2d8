// The movement history of the back office over 100,000 stock movements of 1,000 products: the
// newest 200 of all and of one product, each call on a fresh session as a screen makes it,
// beside the raw floor: one prepared SQLite statement reading the same rows with their products.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <stdexcept>
#include <string>

#include "pasta_de_bench.h"
#include "pelmar_core/base/uuid.h"
#include "pelmar_core/services/estoque/estoque_service.h"

using namespace pelmar;
using namespace pelmar::core;

namespace {

// 100,000 movements over 1,000 products make 100 for each product, so the one-product queries run
// out of rows before they reach their limit of 200.
constexpr int PRODUTOS = 1000;
constexpr int MOVIMENTOS = 100000;

// Takes the result of open, exec, prepare and step alike, which is why SQLITE_ROW and SQLITE_DONE
// pass as well as SQLITE_OK. The message comes from the connection, so it must be read before
// another call on db replaces it.
void conferir(int rc, sqlite3* db) {
    if (rc != SQLITE_OK && rc != SQLITE_DONE && rc != SQLITE_ROW) throw std::runtime_error(sqlite3_errmsg(db));
}

// Fills the database through its own raw connection, which piso later reads from. pasta is
// declared first, so it exists before the constructor body asks for the database file and is
// destroyed only after the destructor has closed db.
struct Base {
    bench::Pasta pasta;
    sqlite3* db = nullptr;
    Base() {
        conferir(sqlite3_open(database::motor_ativo()->arquivo().c_str(), &db), db);
        // Waits up to 30 seconds for a lock held by another connection instead of failing at once
        // with SQLITE_BUSY.
        sqlite3_busy_timeout(db, 30000);
        // One transaction holds all 101,000 inserts; without it SQLite would commit each row by
        // itself and the set-up would take far longer.
        conferir(sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr), db);
        sqlite3_stmt* p = nullptr;
        conferir(sqlite3_prepare_v2(db,
                                    "INSERT INTO produtos (uuid, criado_em, alterado_em, pendente_sincronizacao, row_version, "
                                    "codigo_barras, descricao, preco) VALUES (?, datetime('now'), datetime('now'), 1, 1, ?, ?, 10)",
                                    -1, &p, nullptr),
                 db);
        for (int i = 0; i < PRODUTOS; ++i) {
            auto u = novo_uuid();
            // The codes run from 7800000000000 to 7800000000999. Movements and um_produto find
            // products by this code, so the three places must keep the same base number.
            auto codigo = std::to_string(7800000000000LL + i);
            auto descricao = "Produto " + std::to_string(i);
            sqlite3_bind_text(p, 1, u.c_str(), -1, SQLITE_TRANSIENT);
            sqlite3_bind_text(p, 2, codigo.c_str(), -1, SQLITE_TRANSIENT);
            sqlite3_bind_text(p, 3, descricao.c_str(), -1, SQLITE_TRANSIENT);
            conferir(sqlite3_step(p), db);
            // A statement that has been stepped must be reset before new values can be bound to
            // it.
            sqlite3_reset(p);
        }
        sqlite3_finalize(p);
        sqlite3_stmt* m = nullptr;
        // The product is found by its code in a subquery, so nothing here assumes which ids the
        // products received.
        conferir(sqlite3_prepare_v2(db,
                                    "INSERT INTO movimentacoes_estoque (uuid, criado_em, alterado_em, pendente_sincronizacao, "
                                    "row_version, produto_id, tipo, quantidade, estoque_apos, motivo) VALUES (?, datetime('now'), "
                                    "datetime('now'), 1, 1, (SELECT id FROM produtos WHERE codigo_barras = ?), 'Entrada', 1, ?, "
                                    "'Entrada de estoque')",
                                    -1, &m, nullptr),
                 db);
        for (int i = 0; i < MOVIMENTOS; ++i) {
            auto u = novo_uuid();
            // Movements go round the products in turn, so the rows of one product lie 1,000 apart
            // in the table instead of side by side.
            auto codigo = std::to_string(7800000000000LL + i % PRODUTOS);
            sqlite3_bind_text(m, 1, u.c_str(), -1, SQLITE_TRANSIENT);
            sqlite3_bind_text(m, 2, codigo.c_str(), -1, SQLITE_TRANSIENT);
            // The stock after each entry of one unit: movements 0 to 999 leave 1, movement 1,500
            // leaves product 500 with 2, and the last round leaves 100.
            sqlite3_bind_int(m, 3, i / PRODUTOS + 1);
            conferir(sqlite3_step(m), db);
            sqlite3_reset(m);
        }
        sqlite3_finalize(m);
        conferir(sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr), db);
    }
    // SQLite refuses to close a connection that still has prepared statements, so code using db
    // has to finalize its own first.
    ~Base() { sqlite3_close(db); }
    int64_t um_produto() {
        sqlite3_stmt* st = nullptr;
        conferir(sqlite3_prepare_v2(db, "SELECT id FROM produtos WHERE codigo_barras = '7800000000500'", -1, &st, nullptr), db);
        conferir(sqlite3_step(st), db);
        // The value belongs to the current row, so it is copied out before the statement is
        // finalized.
        int64_t id = sqlite3_column_int64(st, 0);
        sqlite3_finalize(st);
        return id;
    }
};

// Built on the first call and shared by the benchmarks of this group, so the filling is paid once
// per run, whichever benchmark comes first.
Base& base() {
    static Base b;
    return b;
}

void historico_dos_200_mais_novos(benchmark::State& estado) {
    // Called before the loop so that the filling is not timed and the database exists when the
    // first session opens.
    base();
    for (auto _ : estado) {
        auto s = database::nova_sessao();
        benchmark::DoNotOptimize(estoque_service::listar_movimentacoes(s, std::nullopt, 200));
    }
}
BENCHMARK(historico_dos_200_mais_novos)->Unit(benchmark::kMillisecond);

void historico_de_um_produto(benchmark::State& estado) {
    // The lookup of the id also stays outside the timed loop.
    auto id = base().um_produto();
    for (auto _ : estado) {
        auto s = database::nova_sessao();
        benchmark::DoNotOptimize(estoque_service::listar_movimentacoes(s, id, 200));
    }
}
BENCHMARK(historico_de_um_produto)->Unit(benchmark::kMillisecond);

// Prepares the statement once and times only binding, stepping and reading the columns. A produto
// of 0 means that the SQL has no parameter to bind.
void piso(benchmark::State& estado, const char* sql, int64_t produto) {
    sqlite3* db = base().db;
    sqlite3_stmt* st = nullptr;
    conferir(sqlite3_prepare_v2(db, sql, -1, &st, nullptr), db);
    for (auto _ : estado) {
        if (produto) sqlite3_bind_int64(st, 1, produto);
        int64_t n = 0;
        while (sqlite3_step(st) == SQLITE_ROW) {
            // Asking for text makes SQLite produce every column of the row, numbers converted
            // included, so no value is left unread.
            for (int i = 0; i < sqlite3_column_count(st); ++i) benchmark::DoNotOptimize(sqlite3_column_text(st, i));
            ++n;
        }
        sqlite3_reset(st);
        benchmark::DoNotOptimize(n);
    }
    sqlite3_finalize(st);
}

void piso_200_mais_novos(benchmark::State& estado) {
    piso(estado, "SELECT m.*, p.* FROM movimentacoes_estoque m LEFT JOIN produtos p ON p.id = m.produto_id "
                 "ORDER BY m.id DESC LIMIT 200", 0);
}
BENCHMARK(piso_200_mais_novos)->Unit(benchmark::kMillisecond);

void piso_de_um_produto(benchmark::State& estado) {
    // um_produto runs while the arguments are evaluated, before piso starts its loop.
    piso(estado, "SELECT m.*, p.* FROM movimentacoes_estoque m LEFT JOIN produtos p ON p.id = m.produto_id "
                 "WHERE m.produto_id = ? ORDER BY m.id DESC LIMIT 200", base().um_produto());
}
BENCHMARK(piso_de_um_produto)->Unit(benchmark::kMillisecond);

}  // namespace
