// Cost of drawing the PIX QR Code of a slip (a typical 120-byte payload, version 7) and of
// reading a payload back.
#include "pelmar_core/boleto/brcode.h"
#include "pelmar_core/boleto/qrcode.h"

#include <benchmark/benchmark.h>

#include <string>

namespace {

const std::string PAYLOAD =
    "00020101021226870014br.gov.bcb.pix2565qr.banco.example/pix/v2/cobv/7d9f0335-8dcc-4054-9bf9-0dbd61d36906"
    "5204000053039865406150.005802BR5914Joao Conceicao6009SAO PAULO62170513TITULO000012363046196";

void qr_de_payload_pix_de_120_bytes(benchmark::State& estado) {
    const std::string texto = PAYLOAD.substr(0, 120);
    for (auto _ : estado) benchmark::DoNotOptimize(pelmar::core::boleto::qrcode::gerar(texto));
}
BENCHMARK(qr_de_payload_pix_de_120_bytes)->Unit(benchmark::kMicrosecond);

void ler_payload_pix(benchmark::State& estado) {
    for (auto _ : estado) benchmark::DoNotOptimize(pelmar::core::boleto::brcode::ler(PAYLOAD));
}
BENCHMARK(ler_payload_pix)->Unit(benchmark::kMicrosecond);

}  // namespace
