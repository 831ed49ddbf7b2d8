// The raw floor of a reading screen: the same rows read by prepared SQLite statements on the same
// file, every column of every row touched and nothing added up or answered.
#pragma once

#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <initializer_list>
#include <stdexcept>
#include <vector>

namespace pelmar::bench {

inline void conferir_sqlite(int rc, sqlite3* db) {
    if (rc != SQLITE_OK && rc != SQLITE_DONE && rc != SQLITE_ROW) throw std::runtime_error(sqlite3_errmsg(db));
}

inline void ler_tudo(benchmark::State& estado, sqlite3* db, std::initializer_list<const char*> consultas) {
    std::vector<sqlite3_stmt*> sts;
    for (const char* sql : consultas) {
        sqlite3_stmt* st = nullptr;
        conferir_sqlite(sqlite3_prepare_v2(db, sql, -1, &st, nullptr), db);
        sts.push_back(st);
    }
    for (auto _ : estado) {
        int64_t n = 0;
        for (auto* st : sts) {
            while (sqlite3_step(st) == SQLITE_ROW) {
                for (int i = 0; i < sqlite3_column_count(st); ++i) benchmark::DoNotOptimize(sqlite3_column_text(st, i));
                ++n;
            }
            sqlite3_reset(st);
        }
        benchmark::DoNotOptimize(n);
    }
    for (auto* st : sts) sqlite3_finalize(st);
}

}  // namespace pelmar::bench
