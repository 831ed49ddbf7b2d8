// The back office's receivables screens over 100,000 installments (10,000 titles, half payable)
// with 50,000 settlements: the year's cash flow and the listing of every installment, each call on
// a fresh session as a screen makes it, beside the raw floor: prepared SQLite statements reading
// the same rows (the installments with their titles, and the settlements).
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <stdexcept>
#include <string>

#include <fmt/format.h>

#include "pasta_de_bench.h"
#include "piso_de_leitura.h"
#include "pelmar_core/base/uuid.h"
#include "pelmar_core/services/caixa/financeiro_service.h"

using namespace pelmar;
using namespace pelmar::core;
namespace fin = pelmar::core::financeiro_service;

namespace {

// 10,000 titles of 10 installments give 100,000 rows, and ten installments of 100.00 add up to the
// title's 1000.00.
constexpr int TITULOS = 10000;
constexpr int PARCELAS_POR_TITULO = 10;
constexpr int BAIXAS = 50000;


// The five leading columns shared by the three prepared inserts. Each VALUES list must therefore
// begin with the uuid parameter, two timestamps and the two ones, in that order.
const char* BASE = "uuid, criado_em, alterado_em, pendente_sincronizacao, row_version";

// Fills the database on a raw connection that the floor benchmarks then read from. The folder
// member comes before the connection, so it outlives it on destruction.
struct Livros {
    bench::Pasta pasta;
    sqlite3* db = nullptr;
    Livros() {
        bench::conferir_sqlite(sqlite3_open(database::motor_ativo()->arquivo().c_str(), &db), db);
        sqlite3_busy_timeout(db, 30000);
        // Groups more than 160,000 inserts into one commit.
        bench::conferir_sqlite(sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr), db);
        // Goes in before the settlements, which all carry conta_caixa_id 1; the first row of an
        // empty table receives that id.
        bench::conferir_sqlite(sqlite3_exec(db, "INSERT INTO contas_caixa (uuid, criado_em, alterado_em, pendente_sincronizacao, "
                                  "row_version, nome, saldo_inicial) VALUES ('c1', '2026-01-01 00:00:00.000000', "
                                  "'2026-01-01 00:00:00.000000', 1, 1, 'Caixa', '1000.00')",
                              nullptr, nullptr, nullptr),
                 db);
        // The three statements stay prepared through both loops, because titles, installments and
        // settlements are inserted interleaved, each parent before its children.
        sqlite3_stmt *t = nullptr, *p = nullptr, *l = nullptr;
        bench::conferir_sqlite(sqlite3_prepare_v2(db, fmt::format("INSERT INTO titulos_financeiros ({}, tipo, descricao, data_emissao, "
                                                    "valor_total, status) VALUES (?, '2026-01-01 00:00:00.000000', "
                                                    "'2026-01-01 00:00:00.000000', 1, 1, ?, ?, '2026-01-01 00:00:00.000000', "
                                                    "'1000.00', 'PagoParcial')", BASE).c_str(),
                                    -1, &t, nullptr),
                 db);
        bench::conferir_sqlite(sqlite3_prepare_v2(db, fmt::format("INSERT INTO parcelas_financeiras ({}, titulo_id, numero, "
                                                    "data_vencimento, valor, status) VALUES (?, '2026-01-01 00:00:00.000000', "
                                                    "'2026-01-01 00:00:00.000000', 1, 1, ?, ?, ?, '100.00', ?)", BASE).c_str(),
                                    -1, &p, nullptr),
                 db);
        bench::conferir_sqlite(sqlite3_prepare_v2(db, fmt::format("INSERT INTO liquidacoes_parcela ({}, parcela_id, data_pagamento, "
                                                    "valor_principal, juros, conta_caixa_id) VALUES (?, "
                                                    "'2026-01-01 00:00:00.000000', '2026-01-01 00:00:00.000000', 1, 1, ?, ?, "
                                                    "'50.00', '1.50', 1)", BASE).c_str(),
                                    -1, &l, nullptr),
                 db);
        // Runs on across titles from 1 to 100,000 and only drives the choice of dates and
        // settlements. The foreign keys use the ids that SQLite reports.
        int64_t parcela_id = 0;
        for (int i = 0; i < TITULOS; ++i) {
            auto u = novo_uuid();
            auto descricao = "Título " + std::to_string(i);
            sqlite3_bind_text(t, 1, u.c_str(), -1, SQLITE_TRANSIENT);
            // Literals live as long as the program, so SQLITE_STATIC lets SQLite keep the pointer.
            // The local strings are bound with SQLITE_TRANSIENT, which makes SQLite copy them.
            sqlite3_bind_text(t, 2, i % 2 ? "Pagar" : "Receber", -1, SQLITE_STATIC);
            sqlite3_bind_text(t, 3, descricao.c_str(), -1, SQLITE_TRANSIENT);
            bench::conferir_sqlite(sqlite3_step(t), db);
            sqlite3_reset(t);
            // Must be read before the inner loop, since the first installment inserted replaces
            // the connection's last row id.
            const int64_t titulo_id = sqlite3_last_insert_rowid(db);
            for (int k = 1; k <= PARCELAS_POR_TITULO; ++k) {
                // Even numbers are settled. Each title takes ten consecutive numbers and so gets
                // five settlements, which agrees with its PagoParcial status. With these constants
                // the BAIXAS limit is reached exactly at installment 100,000.
                ++parcela_id;
                // Every other installment has one settlement of half of it: 50,000 in all.
                const bool baixada = parcela_id % 2 == 0 && parcela_id / 2 <= BAIXAS;
                auto up = novo_uuid();
                // Installment 25 falls due on 2026-02-26: 25 % 12 + 1 is month 2 and 25 % 28 + 1
                // is day 26. Days never pass 28, and zero padding lets the text sort in date
                // order.
                auto vencimento = fmt::format("2026-{:02}-{:02} 00:00:00.000000", (parcela_id % 12) + 1, (parcela_id % 28) + 1);
                sqlite3_bind_text(p, 1, up.c_str(), -1, SQLITE_TRANSIENT);
                sqlite3_bind_int64(p, 2, titulo_id);
                sqlite3_bind_int(p, 3, k);
                sqlite3_bind_text(p, 4, vencimento.c_str(), -1, SQLITE_TRANSIENT);
                sqlite3_bind_text(p, 5, baixada ? "Parcial" : "Aberta", -1, SQLITE_STATIC);
                bench::conferir_sqlite(sqlite3_step(p), db);
                sqlite3_reset(p);
                if (!baixada) continue;
                auto ul = novo_uuid();
                // The month is that of the due date, but the day cycles over 27, so the two days
                // drift apart: installment 56 is due on 2026-09-01 and paid on 2026-09-03.
                auto pagamento = fmt::format("2026-{:02}-{:02} 10:00:00.000000", (parcela_id % 12) + 1, (parcela_id % 27) + 1);
                sqlite3_bind_text(l, 1, ul.c_str(), -1, SQLITE_TRANSIENT);
                // The last insert on this connection is still the installment just written, so
                // this is its id. Another insert placed in between would attach the settlement to
                // the wrong row.
                sqlite3_bind_int64(l, 2, sqlite3_last_insert_rowid(db));
                sqlite3_bind_text(l, 3, pagamento.c_str(), -1, SQLITE_TRANSIENT);
                bench::conferir_sqlite(sqlite3_step(l), db);
                sqlite3_reset(l);
            }
        }
        sqlite3_finalize(t);
        sqlite3_finalize(p);
        sqlite3_finalize(l);
        // Other connections see none of these rows until this commit, so it has to come before any
        // session reads them.
        bench::conferir_sqlite(sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr), db);
    }
    ~Livros() { sqlite3_close(db); }
};

// One set of books for the whole run, filled on first use and shared by the service benchmarks and
// their floors.
Livros& livros() {
    static Livros l;
    return l;
}

void fluxo_caixa_do_ano(benchmark::State& estado) {
    // Fills the books before timing starts; the returned reference is not needed because the
    // sessions reach the database by themselves.
    livros();
    for (auto _ : estado) {
        auto s = database::nova_sessao();
        // Due dates and payments were all generated within 2026, so this range spans the complete
        // data.
        benchmark::DoNotOptimize(fin::fluxo_caixa(s, "2026-01-01", "2026-12-31"));
    }
}
BENCHMARK(fluxo_caixa_do_ano)->Unit(benchmark::kMillisecond);

void listar_todas_as_parcelas(benchmark::State& estado) {
    livros();
    for (auto _ : estado) {
        auto s = database::nova_sessao();
        benchmark::DoNotOptimize(fin::listar_parcelas(s, "", "todas"));
    }
}
BENCHMARK(listar_todas_as_parcelas)->Unit(benchmark::kMillisecond);

// The status filters drop nothing here: installments are Aberta or Parcial and titles are
// PagoParcial. The two statements thus read 100,000 installments and 50,000 settlements.
void piso_fluxo_caixa(benchmark::State& estado) {
    bench::ler_tudo(estado, livros().db, {"SELECT p.id, p.data_vencimento, p.valor, t.tipo FROM parcelas_financeiras p JOIN titulos_financeiros t "
                  "ON t.id = p.titulo_id WHERE p.status IN ('Aberta', 'Parcial') AND t.status <> 'Cancelado'",
                  "SELECT l.parcela_id, l.data_pagamento, l.valor_principal, l.juros, l.multa, l.desconto "
                  "FROM liquidacoes_parcela l"});
}
BENCHMARK(piso_fluxo_caixa)->Unit(benchmark::kMillisecond);

// The due dates repeat every 84 installments, the least common multiple of 12 and 28, so over a
// thousand rows share each date and p.id settles their order. The sort is part of the cost
// measured.
void piso_listar_parcelas(benchmark::State& estado) {
    bench::ler_tudo(estado, livros().db, {"SELECT p.*, t.tipo, t.descricao, t.documento FROM parcelas_financeiras p JOIN titulos_financeiros t "
                  "ON t.id = p.titulo_id WHERE t.status <> 'Cancelado' ORDER BY p.data_vencimento, p.id",
                  "SELECT l.parcela_id, l.valor_principal FROM liquidacoes_parcela l"});
}
BENCHMARK(piso_listar_parcelas)->Unit(benchmark::kMillisecond);

}  // namespace
