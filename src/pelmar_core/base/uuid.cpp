#include "pelmar_core/base/uuid.h"

#include <openssl/evp.h>
#include <openssl/rand.h>
#include <pthread.h>
#include <uuid/uuid.h>

#include <atomic>
#include <cstring>
#include <mutex>
#include <stdexcept>

#include "pelmar_core/base/erros.h"

namespace pelmar {

namespace {

// Every new row takes a uuid, and asking the system (or libuuid, which re-seeds its own
// generator on every call) for 16 bytes each time costs more than the rest of the row's
// insert. So each thread draws its bytes from a reserve filled by OpenSSL's generator, which
// is seeded once from the system's random source. A forked child must never hand out what its
// parent already holds: a fork makes every reserve stale.
constexpr size_t RESERVA = 4096;

std::atomic<unsigned> bifurcacoes{0};

struct Reserva {
    unsigned char bytes[RESERVA];
    size_t usados = RESERVA;
    unsigned bifurcacao = 0;
};
thread_local Reserva reserva;

void aleatorio(unsigned char* destino, size_t n) {
    static std::once_flag registrado;
    std::call_once(registrado, [] {
        pthread_atfork(nullptr, nullptr, [] { bifurcacoes.fetch_add(1, std::memory_order_relaxed); });
    });
    const unsigned agora = bifurcacoes.load(std::memory_order_relaxed);
    if (reserva.bifurcacao != agora || reserva.usados + n > RESERVA) {
        if (RAND_bytes(reserva.bytes, int(RESERVA)) != 1) throw ErroRecurso("Gerador aleatório indisponível.");
        reserva.usados = 0;
        reserva.bifurcacao = agora;
    }
    std::memcpy(destino, reserva.bytes + reserva.usados, n);
    reserva.usados += n;
}

}  // namespace

std::string novo_uuid() {
    uuid_t u;
    aleatorio(u, sizeof u);
    u[6] = static_cast<unsigned char>((u[6] & 0x0F) | 0x40);  // version 4
    u[8] = static_cast<unsigned char>((u[8] & 0x3F) | 0x80);  // RFC 4122 variant
    char texto[37];
    uuid_unparse_lower(u, texto);
    return texto;
}

std::string uuid_v5(std::string_view espaco, std::string_view nome) {
    std::string e(espaco);
    uuid_t ns;
    if (uuid_parse(e.c_str(), ns) != 0) throw std::invalid_argument("UUID de espaço inválido: " + e);
    unsigned char hash[EVP_MAX_MD_SIZE];
    unsigned int tamanho = 0;
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    EVP_DigestInit_ex(ctx, EVP_sha1(), nullptr);
    // The namespace enters as its 16 binary bytes, before the name; hashing its text or swapping
    // the two would change the resulting identifiers.
    EVP_DigestUpdate(ctx, ns, sizeof ns);
    EVP_DigestUpdate(ctx, nome.data(), nome.size());
    EVP_DigestFinal_ex(ctx, hash, &tamanho);
    EVP_MD_CTX_free(ctx);
    uuid_t u;
    // SHA-1 yields 20 bytes; the last four are dropped.
    for (int i = 0; i < 16; ++i) u[i] = hash[i];
    u[6] = static_cast<unsigned char>((u[6] & 0x0F) | 0x50);  // version 5
    u[8] = static_cast<unsigned char>((u[8] & 0x3F) | 0x80);  // RFC 4122 variant
    char texto[37];
    uuid_unparse_lower(u, texto);
    return texto;
}

}  // namespace pelmar
