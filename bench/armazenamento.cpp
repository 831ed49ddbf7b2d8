// Storage costs on the counter's hot paths: one insert-and-commit, a product lookup by barcode
// in a catalogue of 100,000 items, and the flush of 1,000 loaded records nobody changed.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>

#include "pelmar_core/base/uuid.h"
#include "pelmar_core/database.h"
#include "pelmar_core/models/empresa.h"
#include "pelmar_core/models/produto.h"

using namespace pelmar;
using namespace pelmar::core;

namespace {

struct Pasta {
    std::filesystem::path caminho;
    Pasta() {
        std::string modelo = (std::filesystem::temp_directory_path() / "pelmar-bench-XXXXXX").string();
        caminho = mkdtemp(modelo.data());
        setenv("LOCALAPPDATA", caminho.c_str(), 1);
        database::inicializar_instalacao();
    }
    ~Pasta() {
        database::_reiniciar_estado();
        std::filesystem::remove_all(caminho);
    }
};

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
