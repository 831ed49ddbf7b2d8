// Storage costs on the counter's hot paths: one insert-and-commit, a product lookup by barcode
// in a catalogue of 100,000 items, and the flush of 1,000 loaded records nobody changed. The
// first two run beside their raw floor in the same program: the same work through one prepared
// SQLite statement on the same file and index, so the figure to read is the ratio.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <cstdlib>
#include <filesystem>

#include "pelmar_core/base/uuid.h"
#include "pelmar_core/dados/conexao.h"
#include "pelmar_core/database.h"
#include "pasta_de_bench.h"
#include "pelmar_core/models/empresa.h"
#include "pelmar_core/models/produto.h"

using namespace pelmar;
using namespace pelmar::core;

namespace {

using bench::Pasta;

std::string codigo(int i) { return std::to_string(7890000000000LL + i); }

void popular(int n) {
    auto s = database::nova_sessao();
    s.iniciar_escrita();
    for (int i = 0; i < n; ++i) {
        auto p = std::make_shared<Produto>();
        p->codigo_barras = codigo(i);
        p->descricao = "Produto " + std::to_string(i);
        p->preco = Decimal::de_texto("9.99");
        s.adicionar(p);
    }
    s.commit();
}

void BM_inserir_e_confirmar(benchmark::State& st) {
    Pasta pasta;
    for (auto _ : st) {
        auto s = database::nova_sessao();
        auto t = std::make_shared<Terminal>();
        t->nome = "Caixa";
        t->identificador = novo_uuid().substr(0, 30);
        s.adicionar(t);
        s.commit();
    }
}
BENCHMARK(BM_inserir_e_confirmar)->Unit(benchmark::kMicrosecond);

// A statement prepared once on a connection of the same file, with the connection settings the
// data layer uses (WAL, busy timeout); nothing of the data layer runs inside the loop.
struct Preparado {
    std::unique_ptr<Conexao> conexao;
    sqlite3_stmt* st = nullptr;
    Preparado(const std::filesystem::path& arquivo, const std::string& sql) : conexao(std::make_unique<Conexao>(arquivo)) {
        if (sqlite3_prepare_v3(conexao->bruto(), sql.c_str(), -1, SQLITE_PREPARE_PERSISTENT, &st, nullptr) != SQLITE_OK)
            throw std::runtime_error(sqlite3_errmsg(conexao->bruto()));
    }
    ~Preparado() { sqlite3_finalize(st); }
};

// The same row as the record path writes: every column of Terminal, one transaction per row.
void BM_inserir_e_confirmar_sqlite_bruto(benchmark::State& st) {
    Pasta pasta;
    const Tabela& t = Terminal::descritor();
    std::string nomes, marcas;
    for (auto& c : t.colunas) {
        if (c.chave_primaria) continue;
        nomes += std::string(nomes.empty() ? "" : ", ") + '"' + c.nome + '"';
        marcas += marcas.empty() ? "?" : ", ?";
    }
    Preparado ins(database::motor_ativo()->arquivo(),
                  "INSERT INTO terminais (" + nomes + ") VALUES (" + marcas + ")");
    sqlite3* db = ins.conexao->bruto();
    Terminal modelo;
    modelo.nome = "Caixa";
    for (auto _ : st) {
        sqlite3_exec(db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr);
        modelo.uuid = novo_uuid();
        modelo.identificador = modelo.uuid.substr(0, 30);
        modelo.criado_em = modelo.alterado_em = agora_utc();
        int pos = 1;
        for (auto& c : t.colunas) {
            if (c.chave_primaria) continue;
            Valor v = c.ler(modelo);
            if (auto* n = std::get_if<int64_t>(&v))
                sqlite3_bind_int64(ins.st, pos, *n);
            else if (auto* s = std::get_if<std::string>(&v))
                sqlite3_bind_text(ins.st, pos, s->data(), int(s->size()), SQLITE_TRANSIENT);
            else
                sqlite3_bind_null(ins.st, pos);
            ++pos;
        }
        if (sqlite3_step(ins.st) != SQLITE_DONE) st.SkipWithError(sqlite3_errmsg(db));
        sqlite3_reset(ins.st);
        sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
    }
}
BENCHMARK(BM_inserir_e_confirmar_sqlite_bruto)->Unit(benchmark::kMicrosecond);

void BM_buscar_por_codigo_de_barras_em_100_mil(benchmark::State& st) {
    Pasta pasta;
    popular(100000);
    int i = 0;
    for (auto _ : st) {
        auto s = database::nova_sessao();
        auto p = s.primeiro<Produto>("WHERE codigo_barras = ? AND ativo = 1", {codigo((i++ * 7919) % 100000)});
        benchmark::DoNotOptimize(p);
    }
}
BENCHMARK(BM_buscar_por_codigo_de_barras_em_100_mil)->Unit(benchmark::kMicrosecond);

// The same lookup through one prepared statement on the same file and index: every column of
// the product read out of the row, as the record path reads them.
void BM_buscar_por_codigo_de_barras_em_100_mil_sqlite_bruto(benchmark::State& st) {
    Pasta pasta;
    popular(100000);
    std::string colunas;
    for (auto& c : Produto::descritor().colunas) colunas += std::string(colunas.empty() ? "" : ", ") + '"' + c.nome + '"';
    Preparado busca(database::motor_ativo()->arquivo(),
                    "SELECT " + colunas + " FROM produtos WHERE codigo_barras = ? AND ativo = 1 LIMIT 1");
    int n = sqlite3_column_count(busca.st);
    int i = 0;
    size_t lidos = 0;
    for (auto _ : st) {
        std::string c = codigo((i++ * 7919) % 100000);
        sqlite3_bind_text(busca.st, 1, c.data(), int(c.size()), SQLITE_STATIC);
        if (sqlite3_step(busca.st) == SQLITE_ROW) {
            for (int k = 0; k < n; ++k) {
                if (sqlite3_column_type(busca.st, k) == SQLITE_INTEGER)
                    benchmark::DoNotOptimize(sqlite3_column_int64(busca.st, k));
                else
                    benchmark::DoNotOptimize(sqlite3_column_text(busca.st, k));
            }
            ++lidos;
        }
        sqlite3_reset(busca.st);
    }
    if (lidos == 0) st.SkipWithError("nenhum produto encontrado");
}
BENCHMARK(BM_buscar_por_codigo_de_barras_em_100_mil_sqlite_bruto)->Unit(benchmark::kMicrosecond);

void BM_flush_de_1000_registros_sem_mudanca(benchmark::State& st) {
    Pasta pasta;
    popular(1000);
    auto s = database::nova_sessao();
    auto todos = s.consultar<Produto>();
    for (auto _ : st) s.flush();
    st.counters["registros"] = double(todos.size());
}
BENCHMARK(BM_flush_de_1000_registros_sem_mudanca)->Unit(benchmark::kMicrosecond);

}  // namespace
