// Cost of a remittance file of 10,000 titles (every record built field by field, texts made
// plain through Unicode decomposition), and of re-reading it.
#include "pelmar_core/boleto/remessa.h"

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

using namespace pelmar::core::boleto::remessa;
using namespace std::chrono;

namespace {

// Times gerar for two layouts and validar_arquivo for one, all on the same synthetic batch. The
// issuer, the titles and the file to validate are built before the timed loops, so the
// measurements cover the library calls alone. Dates, amounts and the generation moment are fixed,
// which makes the input identical from run to run.
CedenteRemessa cedente() {
    return {.banco_codigo = "341",
            .banco_nome = "Itaú Unibanco",
            .nome = "Padaria Pão Quente Ltda",
            .documento = "12345678000195",
            .agencia = "0057",
            .conta = "12345",
            .conta_dv = "7",
            .carteira = "109"};
}

std::vector<TituloRemessa> titulos(int n) {
    std::vector<TituloRemessa> r;
    r.reserve(static_cast<std::size_t>(n));
    for (int i = 0; i < n; ++i) {
        TituloRemessa t;
        // Starting at 10000000 keeps the number at eight digits for the whole batch, up to
        // 10009999.
        t.nosso_numero = std::to_string(10000000 + i);
        t.numero_documento = "NF-" + std::to_string(i);
        t.vencimento = year{2025} / April / day{10};
        t.emissao = year{2025} / March / day{5};
        t.valor = pelmar::Decimal::de_texto("150.75");
        t.sacado_nome = "João Conceição da Silva";
        t.sacado_documento = "12345678909";
        t.sacado_endereco = "Rua São João, 1000 — apto 12";
        t.sacado_bairro = "Água Branca";
        t.sacado_cep = "01310100";
        t.sacado_cidade = "São Paulo";
        t.sacado_uf = "SP";
        t.juros_mensal = pelmar::Decimal(1);
        // Even titles carry a fine and odd ones leave the field at its default, so a batch of
        // 10,000 has 5,000 of each.
        if (i % 2 == 0) t.multa_percentual = pelmar::Decimal(2);
        r.push_back(std::move(t));
    }
    return r;
}

const Momento MOMENTO = local_days{year{2025} / March / day{5}} + hours{14};

void remessa_de_10000_titulos(benchmark::State& estado, const char* layout) {
    const auto c = cedente();
    const auto ts = titulos(10000);
    // DoNotOptimize keeps the compiler from dropping a result nobody reads. Destroying that result
    // is timed too.
    for (auto _ : estado) benchmark::DoNotOptimize(gerar(layout, c, ts, MOMENTO));
}
BENCHMARK_CAPTURE(remessa_de_10000_titulos, cnab240, "cnab240")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(remessa_de_10000_titulos, cnab400, "cnab400")->Unit(benchmark::kMillisecond);

void validar_remessa_de_10000_titulos(benchmark::State& estado) {
    // Only the cnab240 layout is read back, from one text generated once and reused by each
    // iteration.
    const std::string arquivo = gerar("cnab240", cedente(), titulos(10000), MOMENTO);
    for (auto _ : estado) benchmark::DoNotOptimize(validar_arquivo(arquivo));
}
BENCHMARK(validar_remessa_de_10000_titulos)->Unit(benchmark::kMillisecond);

}  // namespace
