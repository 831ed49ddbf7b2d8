// Seeding the catalogue of service-order types, which runs every time a company file is opened:
// into a file that has none (50 types and 196 fields written in one commit) and into a current
// one (everything read and compared, nothing written). Beside each, the raw floor on the same
// file: one raw transaction inserting the same rows with prepared statements, and a raw read of
// the same two tables.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <stdexcept>
#include <string>

#include "pasta_de_bench.h"
#include "pelmar_core/base/uuid.h"
#include "pelmar_core/services/ordens_servico/ordem_servico_service.h"

using namespace pelmar;
using namespace pelmar::core;

namespace {

// The folder is built on the first call and kept until the process ends, so the benchmarks here
// share one company file and whatever rows the previous one left in it. Each of them calls this
// before it opens a session or a raw connection.
bench::Pasta& pasta() {
    static bench::Pasta p;
    return p;
}

// Fields go before types because they point to them through tipo_id. Both deletes share one
// commit, so no reader sees types without their fields.
void esvaziar() {
    auto s = database::nova_sessao();
    s.iniciar_escrita();
    s.executar("DELETE FROM campos_tipo_ordem_servico");
    s.executar("DELETE FROM tipos_ordem_servico");
    s.commit();
}

// The message belongs to the last call on this connection, so it has to be read before another
// call is made on it.
void conferir(int rc, sqlite3* db) {
    if (rc != SQLITE_OK && rc != SQLITE_DONE && rc != SQLITE_ROW) throw std::runtime_error(sqlite3_errmsg(db));
}

// A second connection to the file the active engine has open, so pasta() must run first. The
// 30-second timeout makes it wait for a lock held by a session instead of failing at once.
struct Bruto {
    sqlite3* db = nullptr;
    Bruto() { conferir(sqlite3_open(database::motor_ativo()->arquivo().c_str(), &db), db); sqlite3_busy_timeout(db, 30000); }
    ~Bruto() { sqlite3_close(db); }
};

void semear_arquivo_sem_tipos(benchmark::State& estado) {
    pasta();
    for (auto _ : estado) {
        // Emptying stays off the clock, but must happen on every pass: without it the second
        // iteration would find the types already there and measure the other case.
        estado.PauseTiming();
        esvaziar();
        estado.ResumeTiming();
        auto s = database::nova_sessao();
        benchmark::DoNotOptimize(ordem_servico_service::semear_tipos_os(s));
    }
}
BENCHMARK(semear_arquivo_sem_tipos)->Unit(benchmark::kMillisecond);

void piso_inserir_os_mesmos_tipos(benchmark::State& estado) {
    pasta();
    Bruto b;
    // The eight placeholders are bound by position below, so a column added here shifts the
    // numbers of those after it.
    const char* sql_tipo =
        "INSERT INTO tipos_ordem_servico (uuid, criado_em, alterado_em, pendente_sincronizacao, row_version, chave, nome, "
        "categoria, cnae_sugerido, ativo, descricao, etapas, documentos_fiscais) "
        "VALUES (?, datetime('now'), datetime('now'), 1, 1, ?, ?, ?, ?, 0, ?, ?, ?)";
    const char* sql_campo =
        "INSERT INTO campos_tipo_ordem_servico (uuid, criado_em, alterado_em, pendente_sincronizacao, row_version, tipo_id, "
        "nome, rotulo, tipo_campo, opcoes, obrigatorio, ordem, campo_condicional, valor_condicional) "
        "VALUES (?, datetime('now'), datetime('now'), 1, 1, ?, ?, ?, ?, ?, ?, ?, ?, ?)";
    // An absent value becomes NULL. SQLITE_TRANSIENT makes SQLite copy the bytes, so the source
    // string need not outlive the call.
    auto texto = [](sqlite3_stmt* st, int i, std::optional<std::string_view> v) {
        if (v)
            sqlite3_bind_text(st, i, v->data(), int(v->size()), SQLITE_TRANSIENT);
        else
            sqlite3_bind_null(st, i);
    };
    for (auto _ : estado) {
        estado.PauseTiming();
        esvaziar();
        estado.ResumeTiming();
        sqlite3_stmt *tipo = nullptr, *campo = nullptr;
        // Takes the write lock up front and holds all the inserts in one transaction, so only one
        // commit is paid for.
        conferir(sqlite3_exec(b.db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), b.db);
        conferir(sqlite3_prepare_v2(b.db, sql_tipo, -1, &tipo, nullptr), b.db);
        conferir(sqlite3_prepare_v2(b.db, sql_campo, -1, &campo, nullptr), b.db);
        for (auto& t : ordem_servico_service::CATALOGO_TIPOS_OS()) {
            auto u = novo_uuid();
            texto(tipo, 1, u);
            texto(tipo, 2, t.chave);
            texto(tipo, 3, t.nome);
            texto(tipo, 4, t.categoria);
            texto(tipo, 5, t.cnae);
            texto(tipo, 6, t.descricao);
            texto(tipo, 7, t.etapas);
            texto(tipo, 8, t.documentos);
            conferir(sqlite3_step(tipo), b.db);
            // A statement must be reset before it can be bound again. Old bindings survive the
            // reset, which is harmless here as each pass sets all eight.
            sqlite3_reset(tipo);
            // Must be read before the fields go in, since each field insert replaces this value on
            // the connection.
            auto id = sqlite3_last_insert_rowid(b.db);
            int ordem = 0;
            for (auto& c : t.campos) {
                auto uc = novo_uuid();
                texto(campo, 1, uc);
                sqlite3_bind_int64(campo, 2, id);
                texto(campo, 3, c.nome);
                texto(campo, 4, c.rotulo);
                texto(campo, 5, c.tipo_campo);
                texto(campo, 6, c.opcoes);
                sqlite3_bind_int(campo, 7, c.obrigatorio);
                // Position within the type, starting again at 0: three fields get 0, 1 and 2.
                sqlite3_bind_int(campo, 8, ordem++);
                texto(campo, 9, c.campo_condicional);
                texto(campo, 10, c.valor_condicional);
                conferir(sqlite3_step(campo), b.db);
                sqlite3_reset(campo);
            }
        }
        sqlite3_finalize(tipo);
        sqlite3_finalize(campo);
        conferir(sqlite3_exec(b.db, "COMMIT", nullptr, nullptr, nullptr), b.db);
    }
}
BENCHMARK(piso_inserir_os_mesmos_tipos)->Unit(benchmark::kMillisecond);

// The untimed seeding first makes the file current even when this benchmark runs alone or after
// one that emptied the tables.
void semear_arquivo_em_dia(benchmark::State& estado) {
    pasta();
    { auto s = database::nova_sessao(); ordem_servico_service::semear_tipos_os(s); }
    for (auto _ : estado) {
        auto s = database::nova_sessao();
        benchmark::DoNotOptimize(ordem_servico_service::semear_tipos_os(s));
    }
}
BENCHMARK(semear_arquivo_em_dia)->Unit(benchmark::kMillisecond);

void piso_ler_os_tipos_e_campos(benchmark::State& estado) {
    pasta();
    { auto s = database::nova_sessao(); ordem_servico_service::semear_tipos_os(s); }
    Bruto b;
    for (auto _ : estado) {
        int64_t linhas = 0;
        // Both reads run inside one transaction and so see the same state of the file.
        conferir(sqlite3_exec(b.db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), b.db);
        for (const char* sql : {"SELECT * FROM tipos_ordem_servico", "SELECT * FROM campos_tipo_ordem_servico ORDER BY ordem, id"}) {
            sqlite3_stmt* st = nullptr;
            conferir(sqlite3_prepare_v2(b.db, sql, -1, &st, nullptr), b.db);
            while (sqlite3_step(st) == SQLITE_ROW) {
                // Asking for text makes SQLite convert numeric columns too, so the cost of
                // decoding each value is counted along with stepping through the rows.
                for (int i = 0; i < sqlite3_column_count(st); ++i) benchmark::DoNotOptimize(sqlite3_column_text(st, i));
                ++linhas;
            }
            sqlite3_finalize(st);
        }
        // Nothing was written, so there is nothing to keep, but the transaction must end or the
        // next iteration's BEGIN would fail.
        conferir(sqlite3_exec(b.db, "ROLLBACK", nullptr, nullptr, nullptr), b.db);
        benchmark::DoNotOptimize(linhas);
    }
}
BENCHMARK(piso_ler_os_tipos_e_campos)->Unit(benchmark::kMillisecond);

}  // namespace
