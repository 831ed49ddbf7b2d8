// Listing a back-office registry of 100,000 records (categories): the first page, a far page and
// a search, each beside the raw floor on the same file: one prepared SELECT of the same columns,
// order and page with its count, straight on SQLite. The raw search folds with lower(), which
// only knows ASCII: the ratio shows what the accent-aware folding and the service cost.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <stdexcept>
#include <string>

#include "pasta_de_bench.h"
#include "pelmar_core/base/uuid.h"
#include "pelmar_core/services/cadastros/cadastro_service.h"

using namespace pelmar;
using namespace pelmar::core;

namespace {

constexpr int REGISTROS = 100000;
constexpr int POR_PAGINA = 50;
constexpr int PAGINA_DISTANTE = 1800;  // records 89,951 to 90,000

void conferir(int rc, sqlite3* db) {
    if (rc != SQLITE_OK && rc != SQLITE_DONE && rc != SQLITE_ROW) throw std::runtime_error(sqlite3_errmsg(db));
}

struct Bruto {
    sqlite3* db = nullptr;
    Bruto() {
        conferir(sqlite3_open(database::motor_ativo()->arquivo().c_str(), &db), db);
        sqlite3_busy_timeout(db, 30000);
    }
    ~Bruto() { sqlite3_close(db); }
};

// 100,000 categories, one in ten named with accents ("Açúcar"), written once per program.
bench::Pasta& pasta() {
    static bench::Pasta p;
    static bool cheia = [] {
        Bruto b;
        conferir(sqlite3_exec(b.db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), b.db);
        sqlite3_stmt* st = nullptr;
        conferir(sqlite3_prepare_v2(b.db,
                                    "INSERT INTO categorias (uuid, criado_em, alterado_em, pendente_sincronizacao, "
                                    "row_version, nome, descricao, cor, ativo) VALUES (?, datetime('now'), "
                                    "datetime('now'), 1, 1, ?, ?, '#1E3A5F', 1)",
                                    -1, &st, nullptr),
                 b.db);
        for (int i = 0; i < REGISTROS; ++i) {
            auto u = novo_uuid();
            std::string nome = (i % 10 == 0 ? "Açúcar " : "Categoria ") + std::to_string(i * 7919 % REGISTROS);
            std::string descricao = "Descrição da categoria " + std::to_string(i);
            sqlite3_bind_text(st, 1, u.c_str(), -1, SQLITE_TRANSIENT);
            sqlite3_bind_text(st, 2, nome.c_str(), -1, SQLITE_TRANSIENT);
            sqlite3_bind_text(st, 3, descricao.c_str(), -1, SQLITE_TRANSIENT);
            conferir(sqlite3_step(st), b.db);
            sqlite3_reset(st);
        }
        sqlite3_finalize(st);
        conferir(sqlite3_exec(b.db, "COMMIT", nullptr, nullptr, nullptr), b.db);
        return true;
    }();
    (void)cheia;
    return p;
}

void listar(benchmark::State& estado, int64_t pagina, const char* filtro) {
    pasta();
    auto se = database::nova_sessao();
    auto si = database::nova_sessao_global();
    for (auto _ : estado) {
        auto p = cadastro_service::listar(se, si, "categorias",
                                          {.filtro = filtro, .pagina = pagina, .por_pagina = POR_PAGINA});
        if (p.registros.size() != POR_PAGINA) throw std::runtime_error("página incompleta");
        benchmark::DoNotOptimize(p);
        se.rollback();  // each page read afresh, as a new request would
    }
}

// Raw floor: count, then the page, both prepared once, with the same columns and order.
void piso(benchmark::State& estado, int64_t pagina, const char* filtro) {
    pasta();
    Bruto b;
    std::string onde = *filtro ? "WHERE instr(lower(nome), ?1) > 0 OR instr(lower(descricao), ?1) > 0" : "";
    sqlite3 *db = b.db;
    sqlite3_stmt *contar = nullptr, *pagina_st = nullptr;
    conferir(sqlite3_prepare_v2(db, ("SELECT count(*) FROM categorias " + onde).c_str(), -1, &contar, nullptr), db);
    conferir(sqlite3_prepare_v2(db,
                                ("SELECT id, uuid, criado_em, alterado_em, pendente_sincronizacao, row_version, "
                                 "dispositivo_origem, nome, descricao, cor, categoria_pai_id, ativo FROM categorias " +
                                 onde + " ORDER BY nome, id LIMIT ?2 OFFSET ?3")
                                    .c_str(),
                                -1, &pagina_st, nullptr),
             db);
    for (auto _ : estado) {
        if (*filtro) sqlite3_bind_text(contar, 1, filtro, -1, SQLITE_STATIC);
        conferir(sqlite3_step(contar), db);
        benchmark::DoNotOptimize(sqlite3_column_int64(contar, 0));
        sqlite3_reset(contar);
        if (*filtro) sqlite3_bind_text(pagina_st, 1, filtro, -1, SQLITE_STATIC);
        sqlite3_bind_int64(pagina_st, 2, POR_PAGINA);
        sqlite3_bind_int64(pagina_st, 3, (pagina - 1) * POR_PAGINA);
        int n = 0;
        while (sqlite3_step(pagina_st) == SQLITE_ROW) {
            for (int c = 0; c < sqlite3_column_count(pagina_st); ++c) benchmark::DoNotOptimize(sqlite3_column_text(pagina_st, c));
            ++n;
        }
        sqlite3_reset(pagina_st);
        if (n != POR_PAGINA) throw std::runtime_error("página incompleta");
    }
    sqlite3_finalize(contar);
    sqlite3_finalize(pagina_st);
}

void cadastro_primeira_pagina(benchmark::State& e) { listar(e, 1, ""); }
void piso_primeira_pagina(benchmark::State& e) { piso(e, 1, ""); }
void cadastro_pagina_distante(benchmark::State& e) { listar(e, PAGINA_DISTANTE, ""); }
void piso_pagina_distante(benchmark::State& e) { piso(e, PAGINA_DISTANTE, ""); }
// "acucar" matches the 10,000 accented names only when accents are folded; the raw floor looks
// for "categoria 1" instead, which lower() can find (about as many rows).
void cadastro_busca(benchmark::State& e) { listar(e, 2, "acucar"); }
void piso_busca(benchmark::State& e) { piso(e, 2, "categoria 1"); }

BENCHMARK(cadastro_primeira_pagina)->Unit(benchmark::kMillisecond);
BENCHMARK(piso_primeira_pagina)->Unit(benchmark::kMillisecond);
BENCHMARK(cadastro_pagina_distante)->Unit(benchmark::kMillisecond);
BENCHMARK(piso_pagina_distante)->Unit(benchmark::kMillisecond);
BENCHMARK(cadastro_busca)->Unit(benchmark::kMillisecond);
BENCHMARK(piso_busca)->Unit(benchmark::kMillisecond);

}  // namespace
