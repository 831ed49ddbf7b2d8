// Saving a 200-line incoming invoice through the document service (conversion of every field,
// totals, the header and its lines in one commit, read back) on a fresh session as the form
// makes it, beside the raw floor: one raw SQLite transaction writing the same header and 200 lines
// with prepared statements. Each iteration writes a new invoice, as a day of entries would.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <stdexcept>
#include <string>

#include "pasta_de_bench.h"
#include "pelmar_core/base/uuid.h"
#include "pelmar_core/models/pessoa.h"
#include "pelmar_core/services/documentos/documento_service.h"

using namespace pelmar;
using namespace pelmar::core;

namespace {

// The floor's header totals are typed for 200 lines, so changing this number means recomputing
// them.
constexpr int LINHAS = 200;

// Accepts DONE and ROW besides OK, so one check serves prepare, exec and step. Anything else
// throws with the connection's last message, so a failed write cannot pass as a fast one.
void conferir(int rc, sqlite3* db) {
    if (rc != SQLITE_OK && rc != SQLITE_DONE && rc != SQLITE_ROW) throw std::runtime_error(sqlite3_errmsg(db));
}

// `pasta` is the first member, so it is ready before the constructor's body opens a session.
struct Base {
    bench::Pasta pasta;
    int64_t fornecedor = 0;
    Json nota;
    Base() {
        auto s = database::nova_sessao();
        s.iniciar_escrita();
        auto p = std::make_shared<Pessoa>();
        p->nome_razao_social = "Distribuidora";
        s.adicionar(p);
        s.commit();
        // The supplier is committed first because the invoice below carries its id.
        fornecedor = p->id;
        Json itens = Json::array();
        // The numbers are text as a form sends them, one with a decimal comma and others with a
        // point, so the service has to convert them.
        for (int i = 0; i < LINHAS; ++i)
            itens.push_back({{"descricao", "Item " + std::to_string(i)}, {"cfop", "1102"}, {"ncm", "48201000"},
                             {"quantidade", "3"}, {"valor_unitario", "12,3456"}, {"desconto", "0.50"},
                             {"cst_icms", "102"}, {"aliquota_icms", "18"}, {"valor_icms", "6.57"}});
        nota = {{"numero", "1234"}, {"serie", "1"}, {"fornecedor_id", fornecedor}, {"itens", itens}};
    }
};

// Built at the first call and shared by both cases, which therefore write to the same database;
// invoices pile up in it from one iteration to the next.
Base& base() {
    static Base b;
    return b;
}

void salvar_nota_de_200_linhas(benchmark::State& estado) {
    auto& b = base();
    for (auto _ : estado) {
        auto s = database::nova_sessao();
        benchmark::DoNotOptimize(documento_service::salvar(s, "notas_entrada", b.nota));
    }
    // The library divides the total by the time of the run: 10 iterations in half a second would
    // show 4,000 lines per second.
    estado.counters["linhas/s"] = benchmark::Counter(double(LINHAS) * estado.iterations(), benchmark::Counter::kIsRate);
}
BENCHMARK(salvar_nota_de_200_linhas)->Unit(benchmark::kMillisecond);

void piso_transacao_crua(benchmark::State& estado) {
    auto& b = base();
    sqlite3* db = nullptr;
    conferir(sqlite3_open(database::motor_ativo()->arquivo().c_str(), &db), db);
    // Waits up to 30 s for a lock held by another connection to the file instead of failing at
    // once.
    sqlite3_busy_timeout(db, 30000);
    sqlite3_stmt *cab = nullptr, *item = nullptr;
    conferir(sqlite3_prepare_v2(db,
                                "INSERT INTO notas_entrada (uuid, criado_em, alterado_em, pendente_sincronizacao, "
                                "row_version, numero, serie, fornecedor_id, data_emissao, valor_produtos, valor_total) "
                                "VALUES (?, datetime('now'), datetime('now'), 1, 1, '1234', '1', ?, datetime('now'), ?, ?)",
                                -1, &cab, nullptr),
             db);
    // Only the uuid, header id, sequence and description vary. The line total is 3 × 12.3456 =
    // 37.0368, rounded to 37.04, less 0.50, which gives 36.54.
    conferir(sqlite3_prepare_v2(db,
                                "INSERT INTO itens_nota_entrada (uuid, criado_em, alterado_em, pendente_sincronizacao, "
                                "row_version, nota_entrada_id, sequencia, descricao, cfop, ncm, quantidade, valor_unitario, "
                                "desconto, valor_total, cst_icms, aliquota_icms, valor_icms) VALUES (?, datetime('now'), "
                                "datetime('now'), 1, 1, ?, ?, ?, '1102', '48201000', '3', '12.3456', '0.50', '36.54', '102', "
                                "'18', '6.57')",
                                -1, &item, nullptr),
             db);
    for (auto _ : estado) {
        conferir(sqlite3_exec(db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), db);
        auto u = novo_uuid();
        sqlite3_bind_text(cab, 1, u.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_int64(cab, 2, b.fornecedor);
        // 200 lines of 36.54 make 7308.00.
        sqlite3_bind_text(cab, 3, "7308.00", -1, SQLITE_STATIC);
        sqlite3_bind_text(cab, 4, "7308.00", -1, SQLITE_STATIC);
        conferir(sqlite3_step(cab), db);
        sqlite3_reset(cab);
        // Has to be read before the lines are written, since each of their inserts replaces the
        // connection's last row id.
        int64_t id = sqlite3_last_insert_rowid(db);
        for (int i = 0; i < LINHAS; ++i) {
            auto ui = novo_uuid();
            auto descricao = "Item " + std::to_string(i);
            sqlite3_bind_text(item, 1, ui.c_str(), -1, SQLITE_TRANSIENT);
            sqlite3_bind_int64(item, 2, id);
            // The sequence runs from 1 to 200 while the descriptions run from Item 0 to Item 199,
            // as in the invoice given to the service.
            sqlite3_bind_int(item, 3, i + 1);
            sqlite3_bind_text(item, 4, descricao.c_str(), -1, SQLITE_TRANSIENT);
            conferir(sqlite3_step(item), db);
            sqlite3_reset(item);
        }
        conferir(sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr), db);
    }
    // Both statements go before the close, because `sqlite3_close` refuses a connection that still
    // has statements.
    sqlite3_finalize(cab);
    sqlite3_finalize(item);
    sqlite3_close(db);
    estado.counters["linhas/s"] = benchmark::Counter(double(LINHAS) * estado.iterations(), benchmark::Counter::kIsRate);
}
BENCHMARK(piso_transacao_crua)->Unit(benchmark::kMillisecond);

}  // namespace
