// The counter's two hot calls as the page makes them: the program started in browser mode (as
// bench/inicio_navegador.cpp starts it), signed in with an open cash session, and each call a
// POST on one kept-alive loopback connection. calcular_venda of a 30-line cart (the preview at
// every change of the cart) and finalizar_venda of a 10-line cash sale at a registered station
// (committed with the station's heartbeat, receipt check), beside the floors in the same program:
// an empty call through the same shell (the HTTP round trip alone), one prepared SQLite statement
// reading the 30 products, and one raw transaction writing the rows of the same 10-line sale and
// the station's snapshot.
// The program is the pelmar_pdv beside this benchmark, or PELMAR_PROGRAMA.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "balcao_navegador.h"
#include "piso_venda.h"
#include "pelmar_core/database.h"
#include "pelmar_core/models/empresa.h"
#include "pelmar_core/models/produto.h"

using namespace pelmar;
using namespace pelmar::core;

namespace {

using Balcao = bench::BalcaoNavegador;

Balcao& balcao() {
    static Balcao b;
    return b;
}

void BM_chamada_vazia_pelo_navegador(benchmark::State& st) {
    auto& b = balcao();
    for (auto _ : st) benchmark::DoNotOptimize(b.pdv->post("minimizar", "[]"));
}
BENCHMARK(BM_chamada_vazia_pelo_navegador)->Unit(benchmark::kMillisecond);

void BM_calcular_venda_30_linhas_pelo_navegador(benchmark::State& st) {
    auto& b = balcao();
    const std::string corpo = Json::array({b.carrinho(30)}).dump();
    b.exigir(Json::parse(b.pdv->post("calcular_venda", corpo).corpo));  // warm, and proves the call works
    for (auto _ : st) benchmark::DoNotOptimize(b.pdv->post("calcular_venda", corpo));
}
BENCHMARK(BM_calcular_venda_30_linhas_pelo_navegador)->Unit(benchmark::kMillisecond);

void BM_finalizar_venda_10_linhas_pelo_navegador(benchmark::State& st) {
    auto& b = balcao();
    int rodada = 0;
    for (auto _ : st) {
        const std::string corpo = Json::array({b.carrinho(10, rodada++)}).dump();
        auto r = b.pdv->post("finalizar_venda", corpo);
        if (r.corpo.find("\"ok\":true") == std::string::npos) {
            st.SkipWithError(("finalizar_venda recusou: " + r.corpo).c_str());
            break;
        }
    }
}
// Every sale adds a movement to the one cash session and a sale to the station's day: five runs
// of 200 sales show the cost from an empty session to one of a thousand sales.
BENCHMARK(BM_finalizar_venda_10_linhas_pelo_navegador)->Unit(benchmark::kMillisecond)->Iterations(200)->Repetitions(5);

// ---- the floors ------------------------------------------------------------------------------

void BM_piso_consulta_preparada_30_produtos(benchmark::State& st) {
    auto& b = balcao();
    bench::PisoVenda piso(b.banco());
    const auto ids = b.ids(30);
    for (auto _ : st) benchmark::DoNotOptimize(piso.ler_produtos(ids));
}
BENCHMARK(BM_piso_consulta_preparada_30_produtos)->Unit(benchmark::kMillisecond);

void BM_piso_transacao_crua_venda_10_linhas(benchmark::State& st) {
    auto& b = balcao();
    bench::PisoVenda piso(b.banco());
    piso.registrar_estacao(b.terminal_id, Decimal(100));
    int rodada = 0;
    for (auto _ : st) piso.vender(b.ids(10, rodada++), "1.250", b.caixa_id);
}
BENCHMARK(BM_piso_transacao_crua_venda_10_linhas)->Unit(benchmark::kMillisecond);

}  // namespace
