// Cost of verifying one stored password (200000 iterations of PBKDF2-HMAC-SHA256) next to the
// cost of OpenSSL's own derivation with the same parameters: the two should be nearly equal,
// since parsing and the constant-time comparison add next to nothing.
#include <benchmark/benchmark.h>
#include <openssl/evp.h>

#include <array>

#include "pelmar_core/services/acesso/senha.h"

namespace {

void conferir_senha_200000(benchmark::State& estado) {
    const std::string hash = pelmar::core::gerar_hash_senha("senha do caixa");
    for (auto _ : estado) benchmark::DoNotOptimize(pelmar::core::conferir_senha("senha do caixa", hash));
}
BENCHMARK(conferir_senha_200000)->Unit(benchmark::kMillisecond);

void pbkdf2_do_openssl_200000(benchmark::State& estado) {
    const std::string senha = "senha do caixa";
    const std::array<unsigned char, 16> sal{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
    std::array<unsigned char, 32> chave{};
    for (auto _ : estado) {
        PKCS5_PBKDF2_HMAC(senha.data(), int(senha.size()), sal.data(), int(sal.size()), 200000, EVP_sha256(),
                          int(chave.size()), chave.data());
        benchmark::DoNotOptimize(chave);
    }
}
BENCHMARK(pbkdf2_do_openssl_200000)->Unit(benchmark::kMillisecond);

}  // namespace
