// The station's heartbeat on a file with history: 10,000 sales over a year of daily cash
// sessions, today's session open with its movements. Beside it, the raw floor: one raw SQLite
// transaction on the same file doing the same reads and the same update with prepared
// statements, and the day's figures read without the date index (what walking a station's whole
// past costs).
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>

#include "pelmar_core/database.h"
#include "pelmar_core/models/caixa.h"
#include "pelmar_core/models/empresa.h"
#include "pelmar_core/models/venda.h"
#include "pelmar_core/services/sistema/sistema_service.h"

using namespace pelmar;
using namespace pelmar::core;
using namespace std::chrono_literals;

namespace {

// Times the service's heartbeat against the same work done through bare SQLite calls, on one
// temporary file. Loja creates and fills that file at the first call to loja(), before the
// caller's timed loop starts, and the benchmarks share it. BM_heartbeat opens a database session
// per iteration, while BM_heartbeat_bruto keeps one connection in Bruto and repeats pulsar with
// statements prepared beforehand. pulsar writes nothing but the station's own row, so the sales it
// reads stay the same from one iteration to the next.
constexpr int VENDAS = 10'000;
constexpr int DIAS = 365;

struct Loja {
    std::filesystem::path pasta, arquivo;
    int64_t terminal_id = 0;

    Loja() {
        // mkdtemp writes the generated name over the XXXXXX, so it needs a writable string that
        // outlives the call.
        std::string modelo = (std::filesystem::temp_directory_path() / "pelmar-bench-XXXXXX").string();
        pasta = mkdtemp(modelo.data());
        arquivo = pasta / "empresa.db";
        database::_reiniciar_estado();
        // nova_sessao takes no path and works on the file set here, so popular has to come
        // afterwards.
        database::inicializar(arquivo);
        popular();
    }
    // The global state is reset first, while the file it refers to still exists.
    ~Loja() {
        database::_reiniciar_estado();
        std::filesystem::remove_all(pasta);
    }

    // Runs as one write transaction, with a flush wherever the next rows need generated ids:
    // stations before sessions, sessions before sales, sales before movements.
    void popular() {
        auto s = database::nova_sessao();
        s.iniciar_escrita();
        auto outro = std::make_shared<Terminal>();
        outro->nome = "Caixa 2";
        outro->identificador = "PDV-02";
        s.adicionar(outro);
        auto t = std::make_shared<Terminal>();
        t->nome = "Caixa 1";
        t->identificador = "PDV-01";
        s.adicionar(t);
        s.flush();
        terminal_id = t->id;

        // One session a day for a year, alternating between the two stations; the last one,
        // today's, stays open. Sales spread evenly over the sessions, each with its movement.
        Instante hoje = agora_utc();
        std::vector<std::shared_ptr<CaixaSessao>> caixas;
        // Both ends are included, so 366 sessions are made, oldest first, and the open one is the
        // last in caixas.
        for (int d = DIAS; d >= 0; --d) {
            auto c = std::make_shared<CaixaSessao>();
            c->terminal_id = d % 2 == 0 ? t->id : outro->id;
            if (d == 0) c->terminal_id = t->id;
            c->data_abertura = hoje - std::chrono::hours(24 * d) - 1h;
            c->status = d == 0 ? "Aberta" : "Fechada";
            s.adicionar(c);
            caixas.push_back(c);
        }
        s.flush();
        std::vector<std::pair<std::shared_ptr<Venda>, int64_t>> vendas;
        for (int i = 0; i < VENDAS; ++i) {
            // Integer scaling maps the sales onto the 366 sessions in order, 27 or 28 to a
            // session: sale 0 gives 0, and sale 9,999 gives 9,999 * 366 / 10,000 = 365, the open
            // one.
            size_t k = size_t(i) * caixas.size() / VENDAS;
            auto& c = caixas[k];
            auto v = std::make_shared<Venda>();
            v->numero = i + 1;
            // Sales fall 5 to 54 minutes after an opening that was set one hour back, so today's
            // are recent but not in the future.
            v->data = c->data_abertura + std::chrono::minutes(5 + i % 50);
            v->total = v->sub_total = Decimal::de_texto("23.45");
            v->forma_pagamento = i % 3 ? "Dinheiro" : "Cartao Debito";
            // Today's session takes i from 9,973 to 9,999: 27 sales, none a multiple of 40 and so
            // none cancelled, nine of them by card. The cash sales add up to 18 * 23.45 = 422.10.
            v->status = i % 40 == 0 ? "Cancelada" : "Finalizada";
            v->caixa_sessao_id = c->id;
            s.adicionar(v);
            vendas.emplace_back(v, c->id);
        }
        s.flush();
        for (auto& [v, caixa_id] : vendas) {
            auto m = std::make_shared<MovimentoCaixa>();
            m->caixa_sessao_id = caixa_id;
            m->tipo = "Venda";
            m->forma_pagamento = v->forma_pagamento;
            m->valor = v->total;
            m->venda_id = v->id;
            s.adicionar(m);
        }
        s.commit();
    }
};

// The static local is built once and destroyed at program exit, which also removes the folder.
Loja& loja() {
    static Loja l;
    return l;
}

void BM_heartbeat(benchmark::State& st) {
    auto& l = loja();
    for (auto _ : st) {
        auto s = database::nova_sessao();
        sistema_service::heartbeat(s, l.terminal_id, "0.1.0");
    }
}
BENCHMARK(BM_heartbeat)->Unit(benchmark::kMicrosecond);

// ---- the raw floor ------------------------------------------------------------------------------

struct Bruto {
    sqlite3* db = nullptr;
    sqlite3_stmt *existe = nullptr, *caixa = nullptr, *movimentos = nullptr, *dia = nullptr, *gravar = nullptr;

    // sql_dia must take the starting instant and the station id, in that order, and return the
    // sale's total as its first column, because pulsar binds and reads by position.
    explicit Bruto(const std::filesystem::path& arquivo, const char* sql_dia) {
        if (sqlite3_open(arquivo.c_str(), &db) != SQLITE_OK) throw std::runtime_error("open");
        sqlite3_exec(db, "PRAGMA journal_mode=WAL", nullptr, nullptr, nullptr);
        // The service's connections use the same file, so a held lock is waited for, up to 30
        // seconds, instead of failing at once.
        sqlite3_busy_timeout(db, 30000);
        preparar("SELECT 1 FROM terminais WHERE id = ?", &existe);
        preparar("SELECT id FROM caixa_sessoes WHERE status = 'Aberta' AND terminal_id = ? ORDER BY id DESC LIMIT 1",
                 &caixa);
        preparar("SELECT tipo, forma_pagamento, valor FROM movimentos_caixa WHERE caixa_sessao_id = ? ORDER BY id",
                 &movimentos);
        preparar(sql_dia, &dia);
        preparar("UPDATE terminais SET ultimo_contato = ?, caixa_aberto = ?, caixa_saldo = ?, vendas_dia_qtd = ?, "
                 "vendas_dia_total = ?, app_versao = ?, alterado_em = ?, pendente_sincronizacao = 1, "
                 "row_version = row_version + 1 WHERE id = ?",
                 &gravar);
    }
    ~Bruto() {
        // Statements go before the connection, since sqlite3_close refuses to close while any is
        // left. Finalizing a null pointer does nothing.
        for (auto* st : {existe, caixa, movimentos, dia, gravar}) sqlite3_finalize(st);
        sqlite3_close(db);
    }
    void preparar(const char* sql, sqlite3_stmt** st) {
        if (sqlite3_prepare_v3(db, sql, -1, SQLITE_PREPARE_PERSISTENT, st, nullptr) != SQLITE_OK)
            throw std::runtime_error(sqlite3_errmsg(db));
    }

    // The same work as the heartbeat: the station, its open session and balance, today's sales,
    // the update, one transaction. Amounts are added as exact decimals, as the service does.
    void pulsar(int64_t terminal_id, const std::string& inicio, const std::string& agora) {
        // IMMEDIATE takes the write lock before the reads, so no other writer can get in between
        // them and the update.
        sqlite3_exec(db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr);
        sqlite3_bind_int64(existe, 1, terminal_id);
        sqlite3_step(existe);
        // SQLite refuses new bindings on a statement that was stepped and not reset, so the resets
        // are what let the next pulse reuse it.
        sqlite3_reset(existe);
        sqlite3_bind_int64(caixa, 1, terminal_id);
        // Zero stands for no open session and later becomes caixa_aberto = 0. The column is read
        // before the reset, which discards the row.
        int64_t caixa_id = sqlite3_step(caixa) == SQLITE_ROW ? sqlite3_column_int64(caixa, 0) : 0;
        sqlite3_reset(caixa);
        Decimal saldo;
        sqlite3_bind_int64(movimentos, 1, caixa_id);
        while (sqlite3_step(movimentos) == SQLITE_ROW) {
            std::string_view tipo(reinterpret_cast<const char*>(sqlite3_column_text(movimentos, 0)));
            auto* forma = reinterpret_cast<const char*>(sqlite3_column_text(movimentos, 1));
            Decimal valor = Decimal::de_texto(reinterpret_cast<const char*>(sqlite3_column_text(movimentos, 2)));
            // The payment form may be NULL, and building a string_view from a null pointer is
            // undefined, hence the check first.
            bool dinheiro = forma && std::string_view(forma) == "Dinheiro";
            if (tipo == "Venda" && dinheiro) saldo += valor;
        }
        sqlite3_reset(movimentos);
        sqlite3_bind_text(dia, 1, inicio.c_str(), -1, SQLITE_STATIC);
        sqlite3_bind_int64(dia, 2, terminal_id);
        int64_t qtd = 0;
        Decimal total;
        while (sqlite3_step(dia) == SQLITE_ROW) {
            ++qtd;
            total += Decimal::de_texto(reinterpret_cast<const char*>(sqlite3_column_text(dia, 0)));
        }
        sqlite3_reset(dia);
        // SQLITE_STATIC makes SQLite keep the pointer without copying the text, so both strings
        // need names that live until the update has been stepped.
        std::string saldo_t = saldo.texto(), total_t = total.texto();
        sqlite3_bind_text(gravar, 1, agora.c_str(), -1, SQLITE_STATIC);
        sqlite3_bind_int(gravar, 2, caixa_id != 0);
        sqlite3_bind_text(gravar, 3, saldo_t.c_str(), -1, SQLITE_STATIC);
        sqlite3_bind_int64(gravar, 4, qtd);
        sqlite3_bind_text(gravar, 5, total_t.c_str(), -1, SQLITE_STATIC);
        sqlite3_bind_text(gravar, 6, "0.1.0", -1, SQLITE_STATIC);
        sqlite3_bind_text(gravar, 7, agora.c_str(), -1, SQLITE_STATIC);
        sqlite3_bind_int64(gravar, 8, terminal_id);
        sqlite3_step(gravar);
        sqlite3_reset(gravar);
        sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
    }
};

// Local midnight is what the service computes; any recent instant serves the floor equally.
std::string inicio_de_hoje() { return texto_armazenado(agora_utc() - 12h); }

// The connection, the prepared statements and the starting instant are made once outside the loop;
// the current time is formatted anew in each iteration and is part of the figure.
void BM_heartbeat_bruto(benchmark::State& st, const char* sql_dia) {
    auto& l = loja();
    Bruto b(l.arquivo, sql_dia);
    std::string inicio = inicio_de_hoje();
    for (auto _ : st) b.pulsar(l.terminal_id, inicio, texto_armazenado(agora_utc()));
}
// The unary plus keeps SQLite from using an index on caixa_sessao_id for the join, which leaves
// the date condition as the way into vendas; the session is then looked up by its id.
BENCHMARK_CAPTURE(BM_heartbeat_bruto, com_indice_do_dia,
                  "SELECT v.total FROM vendas v JOIN caixa_sessoes c ON c.id = +v.caixa_sessao_id "
                  "WHERE v.data >= ? AND v.tipo = 'Venda' AND v.status <> 'Cancelada' AND c.terminal_id = ?")
    ->Unit(benchmark::kMicrosecond);
// The day's figures found the natural way without the date index: every session of the
// station, then every sale of each session.
BENCHMARK_CAPTURE(BM_heartbeat_bruto, sem_indice_do_dia,
                  "SELECT v.total FROM vendas v INDEXED BY ix_vendas_caixa_sessao_id "
                  "JOIN caixa_sessoes c ON c.id = v.caixa_sessao_id "
                  "WHERE v.data >= ? AND v.tipo = 'Venda' AND v.status <> 'Cancelada' AND c.terminal_id = ?")
    ->Unit(benchmark::kMicrosecond);

}  // namespace
