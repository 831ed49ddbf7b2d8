// Export of a 10,000-row listing to each format, the size of a large back-office report.
#include "pelmar_core/services/sistema/exportacao_service.h"

#include <benchmark/benchmark.h>

#include <fmt/format.h>

namespace ex = pelmar::core::exportacao_service;

namespace {

// Each entry pairs a heading with the kind of its values. The order must match the seven cells
// that linhas() puts in each row.
const std::vector<ex::Coluna> COLUNAS = {
    {"Documento", "texto"}, {"Cliente", "texto"},   {"Vencimento", "texto"},
    {"Valor", "moeda"},     {"Quantidade", "inteiro"}, {"Juros", "percentual"}, {"Situação", "texto"}};

const std::vector<ex::Linha>& linhas() {
    static const std::vector<ex::Linha> l = [] {
        std::vector<ex::Linha> r;
        r.reserve(10000);
        // Row 1234 becomes "NF 001234", client 534, 03/11/2026, "R$ 65.234,34", 34, "4,4%" and
        // "Aberto". Days stop at 28, so each date is valid in its month.
        for (int i = 0; i < 10000; ++i)
            r.push_back({fmt::format("NF {:06}", i), fmt::format("Cliente Exemplo nº {} Ltda", i % 700),
                         fmt::format("{:02}/{:02}/2026", i % 28 + 1, i % 12 + 1),
                         fmt::format("R$ {}.{:03},{:02}", i % 90 + 1, i % 1000, i % 100), fmt::format("{}", i % 50),
                         fmt::format("{},{}%", i % 10, i % 10), i % 3 ? "Aberto" : "Liquidado"});
        return r;
    }();
    return l;
}

void exportar(benchmark::State& estado, const char* formato) {
    // Fetched before the loop, so building the rows is not timed; later formats reuse the same
    // rows.
    const auto& l = linhas();
    std::size_t bytes = 0;
    for (auto _ : estado) {
        const std::string arquivo = ex::exportar(formato, "Títulos a receber", COLUNAS, l);
        bytes = arquivo.size();
        benchmark::DoNotOptimize(arquivo.data());
    }
    estado.counters["bytes"] = static_cast<double>(bytes);
    // Counts rows, not files: each iteration adds 10,000 items, so the reported rate is rows
    // exported per second.
    estado.SetItemsProcessed(estado.iterations() * static_cast<int64_t>(l.size()));
}

}  // namespace

BENCHMARK_CAPTURE(exportar, csv, "csv")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(exportar, xlsx, "xlsx")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(exportar, pdf, "pdf")->Unit(benchmark::kMillisecond);
