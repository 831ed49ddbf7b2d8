// The month's ICMS assessment over 50,000 invoice lines (5,000 outgoing invoices of 8 lines and
// 1,000 booked incoming ones of 10, in one month), beside the raw floor: prepared SQLite
// statements reading the same lines' ICMS.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <stdexcept>
#include <string>

#include <fmt/format.h>

#include "pasta_de_bench.h"
#include "piso_de_leitura.h"
#include "pelmar_core/base/uuid.h"
#include "pelmar_core/services/sistema/livros_fiscais.h"

using namespace pelmar;
using namespace pelmar::core;

namespace {


// Holds the raw connection and fills both sides of the assessment through inserir. The connection
// is closed in the destructor body, before the folder member is destroyed.
struct Notas {
    bench::Pasta pasta;
    sqlite3* db = nullptr;

    // Writes notas invoices with linhas lines each, for either direction. Table names, column
    // names and the status are formatted into the SQL, as SQLite cannot bind identifiers; the
    // uuid, the issue date and the parent id are bound for each row. It opens no transaction, so
    // the caller has to provide one.
    void inserir(const char* nota, const char* item, const char* fk, const char* status, int notas, int linhas) {
        const char* base = "uuid, criado_em, alterado_em, pendente_sincronizacao, row_version";
        // Already carries its SQL quotes and goes into the statement as it is, whereas status gets
        // its quotes from the format string.
        const char* agora = "'2026-03-01 00:00:00.000000'";
        sqlite3_stmt *n = nullptr, *i = nullptr;
        bench::conferir_sqlite(sqlite3_prepare_v2(db, fmt::format("INSERT INTO {} ({}, data_emissao, status) VALUES (?, {}, {}, 1, 1, ?, '{}')",
                                                    nota, base, agora, agora, status).c_str(),
                                    -1, &n, nullptr),
                 db);
        bench::conferir_sqlite(sqlite3_prepare_v2(db, fmt::format("INSERT INTO {} ({}, {}, descricao, valor_icms) VALUES (?, {}, {}, 1, 1, "
                                                    "?, 'Item', '1.23')", item, base, fk, agora, agora).c_str(),
                                    -1, &i, nullptr),
                 db);
        for (int k = 0; k < notas; ++k) {
            auto u = novo_uuid();
            // Invoice 30 is issued on 2026-03-03, as 30 % 28 + 1 is 3. The whole set stays inside
            // March, the month that both benchmarks ask for.
            auto emissao = fmt::format("2026-03-{:02} 12:00:00.000000", k % 28 + 1);
            sqlite3_bind_text(n, 1, u.c_str(), -1, SQLITE_TRANSIENT);
            sqlite3_bind_text(n, 2, emissao.c_str(), -1, SQLITE_TRANSIENT);
            bench::conferir_sqlite(sqlite3_step(n), db);
            sqlite3_reset(n);
            // Taken before the lines are inserted, because each of them changes the last row id.
            const int64_t id = sqlite3_last_insert_rowid(db);
            for (int j = 0; j < linhas; ++j) {
                auto ui = novo_uuid();
                sqlite3_bind_text(i, 1, ui.c_str(), -1, SQLITE_TRANSIENT);
                sqlite3_bind_int64(i, 2, id);
                bench::conferir_sqlite(sqlite3_step(i), db);
                sqlite3_reset(i);
            }
        }
        sqlite3_finalize(n);
        sqlite3_finalize(i);
    }

    Notas() {
        bench::conferir_sqlite(sqlite3_open(database::motor_ativo()->arquivo().c_str(), &db), db);
        sqlite3_busy_timeout(db, 30000);
        bench::conferir_sqlite(sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr), db);
        // 5,000 x 8 and 1,000 x 10 give 40,000 outgoing and 10,000 incoming lines. At 1.23 each,
        // the ICMS adds up to 49,200.00 and 12,300.00. Both statuses pass the filters in
        // piso_apuracao_icms.
        inserir("notas_saida", "itens_nota_saida", "nota_saida_id", "Autorizada", 5000, 8);
        inserir("notas_entrada", "itens_nota_entrada", "nota_entrada_id", "Escriturada", 1000, 10);
        bench::conferir_sqlite(sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr), db);
    }
    ~Notas() { sqlite3_close(db); }
};

// Filled once, on the first call, and kept until the program ends.
Notas& notas() {
    static Notas n;
    return n;
}

void apuracao_icms_do_mes(benchmark::State& estado) {
    // Keeps the filling out of the timed loop.
    notas();
    for (auto _ : estado) {
        auto s = database::nova_sessao();
        benchmark::DoNotOptimize(sistema_service::apuracao_icms(s, 2026, 3));
    }
}
BENCHMARK(apuracao_icms_do_mes)->Unit(benchmark::kMillisecond);

// The dates are compared as text over a half-open range, so any time on 31 March still counts and
// 1 April does not. Outgoing invoices are kept unless their status is on the excluded list;
// incoming ones need exactly Escriturada.
void piso_apuracao_icms(benchmark::State& estado) {
    bench::ler_tudo(estado, notas().db,
                    {"SELECT i.valor_icms FROM itens_nota_saida i JOIN notas_saida n ON n.id = i.nota_saida_id "
                     "WHERE n.data_emissao >= '2026-03-01' AND n.data_emissao < '2026-04-01' "
                     "AND n.status NOT IN ('Cancelada', 'Rejeitada', 'Denegada', 'Rascunho')",
                     "SELECT i.valor_icms FROM itens_nota_entrada i JOIN notas_entrada n ON n.id = i.nota_entrada_id "
                     "WHERE n.data_emissao >= '2026-03-01' AND n.data_emissao < '2026-04-01' "
                     "AND n.status = 'Escriturada'"});
}
BENCHMARK(piso_apuracao_icms)->Unit(benchmark::kMillisecond);

}  // namespace
