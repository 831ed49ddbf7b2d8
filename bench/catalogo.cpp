// The counter's two catalogue lookups over 100,000 products (PELMAR_BENCH_PRODUTOS for another
// size), each call on a fresh session as the bridge makes it: by barcode (buscar_produto) and by
// part of the description (buscar_por_descricao: a common three-letter term, a term that matches
// nothing, an accented term). Beside each, the raw floor on the same file: one prepared SQLite
// statement doing the same lookup (for the description, in SQL with ASCII-only case folding, which
// is all SQLite offers). Also the first description search after a product was renamed: the
// in-memory index mended with that product, and rebuilt whole when the change log cannot say
// which (beside a raw read of what that rebuild reads); and the memory the index holds.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "pelmar_core/database.h"
#include "pelmar_core/services/catalogo/produto_service.h"
#include "pelmar_core/services/comum/indice_texto.h"

using namespace pelmar;
using namespace pelmar::core;

namespace {

const int PRODUTOS = [] {
    const char* n = std::getenv("PELMAR_BENCH_PRODUTOS");
    return n ? std::atoi(n) : 100000;
}();

const char* const BASES[] = {"Arroz", "Feijão", "Café", "Açúcar", "Leite", "Biscoito", "Macarrão", "Óleo de soja",
                             "Sabão em pó", "Detergente", "Refrigerante", "Suco", "Farinha de trigo", "Sal", "Margarina",
                             "Queijo", "Presunto", "Iogurte", "Chocolate", "Pão de forma", "Molho de tomate", "Atum",
                             "Sardinha", "Milho verde", "Ervilha", "Shampoo", "Condicionador", "Sabonete",
                             "Creme dental", "Papel higiênico", "Água sanitária", "Amaciante", "Esponja", "Vinagre",
                             "Azeite", "Maionese", "Ketchup", "Mostarda", "Gelatina", "Fermento"};
const char* const VARIANTES[] = {"tradicional", "integral", "light", "tipo 1", "premium", "zero", "extra", "caseiro"};
const char* const MARCAS[] = {"Bom Dia", "Da Terra", "Sabor Real", "Vale Verde", "Estrela", "Primavera", "Boa Mesa"};
const char* const TAMANHOS[] = {"1kg", "500g", "2L", "1L", "200g", "5kg", "350ml", "90g", "12un"};

std::string codigo(int i) { return std::to_string(7890000000000LL + i); }

std::string descricao(int i) {
    return std::string(BASES[i % 40]) + " " + VARIANTES[(i / 40) % 8] + " " + MARCAS[(i / 320) % 7] + " " +
           TAMANHOS[(i / 7) % 9] + " " + std::to_string(i);
}

void conferir(int rc, sqlite3* db) {
    if (rc != SQLITE_OK && rc != SQLITE_DONE && rc != SQLITE_ROW) throw std::runtime_error(sqlite3_errmsg(db));
}

// One company file with the catalogue, shared by every benchmark of the program.
struct Catalogo {
    std::filesystem::path pasta;
    std::filesystem::path arquivo;

    Catalogo() {
        std::string modelo = (std::filesystem::temp_directory_path() / "pelmar-bench-XXXXXX").string();
        pasta = mkdtemp(modelo.data());
        setenv("LOCALAPPDATA", pasta.c_str(), 1);
        database::inicializar_instalacao();
        arquivo = database::motor_ativo()->arquivo();
        sqlite3* db = nullptr;
        conferir(sqlite3_open(arquivo.c_str(), &db), db);
        conferir(sqlite3_exec(db, "BEGIN; DELETE FROM produtos;", nullptr, nullptr, nullptr), db);
        sqlite3_stmt* st = nullptr;
        conferir(sqlite3_prepare_v2(
                     db,
                     "INSERT INTO produtos (uuid, criado_em, alterado_em, pendente_sincronizacao, row_version, "
                     "codigo, codigo_barras, descricao, unidade, preco, preco_custo, estoque, estoque_minimo, "
                     "controla_estoque, fator_conversao_tributavel, origem, modalidade_bc, modalidade_bc_st, "
                     "conversao_ativa, conversao_cod_barras, conversao_quantidade, conversao_divide, ativo) "
                     "VALUES (?, '2026-01-01 00:00:00.000000', '2026-01-01 00:00:00.000000', 1, 1, ?, ?, ?, 'UN', "
                     "'9.99', '5.00', '10.000', '0.000', 1, '1.0000', 0, 3, 4, ?, ?, '12.000', 0, ?)",
                     -1, &st, nullptr),
                 db);
        for (int i = 0; i < PRODUTOS; ++i) {
            std::string uuid = "bench-" + std::to_string(i), barras = codigo(i), desc = descricao(i);
            std::string caixa = "1" + barras;
            sqlite3_bind_text(st, 1, uuid.c_str(), -1, SQLITE_TRANSIENT);
            sqlite3_bind_text(st, 2, std::to_string(i + 1).c_str(), -1, SQLITE_TRANSIENT);
            sqlite3_bind_text(st, 3, barras.c_str(), -1, SQLITE_TRANSIENT);
            sqlite3_bind_text(st, 4, desc.c_str(), -1, SQLITE_TRANSIENT);
            sqlite3_bind_int(st, 5, i % 10 == 0);  // one in ten sold by the box too
            if (i % 10 == 0) sqlite3_bind_text(st, 6, caixa.c_str(), -1, SQLITE_TRANSIENT);
            else sqlite3_bind_null(st, 6);
            sqlite3_bind_int(st, 7, i % 20 != 0);  // one in twenty inactive
            conferir(sqlite3_step(st), db);
            sqlite3_reset(st);
        }
        sqlite3_finalize(st);
        conferir(sqlite3_exec(db, "COMMIT; ANALYZE;", nullptr, nullptr, nullptr), db);
        sqlite3_close(db);
    }
    ~Catalogo() {
        database::_reiniciar_estado();
        std::filesystem::remove_all(pasta);
    }
};

Catalogo& catalogo() {
    static Catalogo c;
    return c;
}

// A connection of its own on the same file, for the raw floor.
struct Bruto {
    sqlite3* db = nullptr;
    sqlite3_stmt* st = nullptr;
    Bruto(const char* sql) {
        conferir(sqlite3_open(catalogo().arquivo.c_str(), &db), db);
        conferir(sqlite3_prepare_v2(db, sql, -1, &st, nullptr), db);
    }
    ~Bruto() {
        sqlite3_finalize(st);
        sqlite3_close(db);
    }
    // Steps every row, reading every column as text (what our layer does too), and resets.
    int rodar() {
        int linhas = 0;
        while (sqlite3_step(st) == SQLITE_ROW) {
            for (int c = 0, n = sqlite3_column_count(st); c < n; ++c) benchmark::DoNotOptimize(sqlite3_column_text(st, c));
            ++linhas;
        }
        sqlite3_reset(st);
        return linhas;
    }
};

// Every column of a product, as our layer reads it.
std::string todas_as_colunas() {
    std::string s;
    for (auto& c : Produto::descritor().colunas) s += (s.empty() ? "\"" : ", \"") + c.nome + "\"";
    return s;
}

void BM_codigo_de_barras(benchmark::State& st) {
    catalogo();
    int i = 0, achados = 0;
    for (auto _ : st) {
        auto s = database::nova_sessao();
        auto p = produto_service::buscar_produto(s, codigo((i++ * 7919) % PRODUTOS | 1));
        achados += p != nullptr;
        benchmark::DoNotOptimize(p);
    }
    st.counters["achados"] = achados;
}
BENCHMARK(BM_codigo_de_barras)->Unit(benchmark::kMicrosecond);

void BM_codigo_de_barras_sqlite_bruto(benchmark::State& st) {
    catalogo();
    Bruto b(("SELECT " + todas_as_colunas() + " FROM produtos WHERE codigo_barras = ? AND ativo = 1 ORDER BY id LIMIT 1")
                .c_str());
    int i = 0, achados = 0;
    for (auto _ : st) {
        std::string c = codigo((i++ * 7919) % PRODUTOS | 1);
        sqlite3_bind_text(b.st, 1, c.c_str(), -1, SQLITE_TRANSIENT);
        achados += b.rodar();
    }
    st.counters["achados"] = achados;
}
BENCHMARK(BM_codigo_de_barras_sqlite_bruto)->Unit(benchmark::kMicrosecond);

// A code typed by hand: no barcode, no package barcode, then the internal code (three lookups).
void BM_codigo_interno_digitado(benchmark::State& st) {
    catalogo();
    int i = 0, achados = 0;
    for (auto _ : st) {
        auto s = database::nova_sessao();
        auto p = produto_service::buscar_produto(s, "00" + std::to_string((i++ * 7919) % PRODUTOS + 1));
        achados += p != nullptr;
    }
    st.counters["achados"] = achados;
}
BENCHMARK(BM_codigo_interno_digitado)->Unit(benchmark::kMicrosecond);

const char* const TERMOS[] = {"lei", "xyzw", "açúcar"};

void BM_descricao(benchmark::State& st) {
    catalogo();
    const char* termo = TERMOS[st.range(0)];
    st.SetLabel(termo);
    {  // the index is built once per catalogue change; this benchmark measures the searches after it
        auto s = database::nova_sessao();
        produto_service::buscar_por_descricao(s, termo);
    }
    size_t achados = 0;
    for (auto _ : st) {
        auto s = database::nova_sessao();
        achados = produto_service::buscar_por_descricao(s, termo).size();
    }
    st.counters["achados"] = double(achados);
}
BENCHMARK(BM_descricao)->DenseRange(0, 2)->Unit(benchmark::kMicrosecond);

void BM_descricao_sqlite_bruto(benchmark::State& st) {
    catalogo();
    const char* termo = TERMOS[st.range(0)];
    st.SetLabel(termo);
    Bruto b(("SELECT " + todas_as_colunas() +
             " FROM produtos WHERE ativo = 1 AND instr(lower(descricao), lower(?)) > 0 ORDER BY descricao, id LIMIT 20")
                .c_str());
    int achados = 0;
    for (auto _ : st) {
        sqlite3_bind_text(b.st, 1, termo, -1, SQLITE_STATIC);
        achados = b.rodar();
    }
    st.counters["achados"] = achados;
}
BENCHMARK(BM_descricao_sqlite_bruto)->DenseRange(0, 2)->Unit(benchmark::kMicrosecond);

// The first search after a product was renamed elsewhere: the index is mended with that product.
// Arg 1: the change log is emptied too, as if it had dropped what came after the index, so the
// index is read and built again (what every change cost before the log).
void BM_descricao_depois_de_mudanca(benchmark::State& st) {
    catalogo();
    Bruto renomear("UPDATE produtos SET descricao = descricao || '.' WHERE id = 2");
    Bruto esquecer("DELETE FROM produtos_registro_descricoes");
    {
        auto s = database::nova_sessao();
        produto_service::buscar_por_descricao(s, "lei");
    }
    for (auto _ : st) {
        st.PauseTiming();
        renomear.rodar();
        if (st.range(0)) esquecer.rodar();
        st.ResumeTiming();
        auto s = database::nova_sessao();
        benchmark::DoNotOptimize(produto_service::buscar_por_descricao(s, "lei").size());
    }
    st.SetLabel(st.range(0) ? "refeito" : "remendado");
}
BENCHMARK(BM_descricao_depois_de_mudanca)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// What the description index holds in memory once built, per product (it holds the inactive ones
// too, flagged, for the back office's listing).
void BM_memoria_do_indice(benchmark::State& st) {
    catalogo();
    double retido = 0;
    for (auto _ : st) {
        database::_reiniciar_estado();
        database::inicializar_instalacao();
        auto s = database::nova_sessao();
        produto_service::buscar_produto(s, codigo(1));  // the connection's own caches first
        benchmark::DoNotOptimize(produto_service::buscar_por_descricao(s, "xyzw").size());
        retido = double(indice_texto::memoria(database::motor_ativo()));
    }
    st.counters["produtos"] = PRODUTOS;
    st.counters["bytes_por_produto"] = retido / PRODUTOS;
    st.counters["MiB"] = retido / (1024.0 * 1024.0);
}
BENCHMARK(BM_memoria_do_indice)->Iterations(1)->Repetitions(1)->Unit(benchmark::kMillisecond);

void BM_leitura_das_descricoes_sqlite_bruto(benchmark::State& st) {
    catalogo();
    Bruto b("SELECT id, descricao, ativo = 1 FROM produtos");
    int linhas = 0;
    for (auto _ : st) linhas = b.rodar();
    st.counters["linhas"] = linhas;
}
BENCHMARK(BM_leitura_das_descricoes_sqlite_bruto)->Unit(benchmark::kMillisecond);

}  // namespace
