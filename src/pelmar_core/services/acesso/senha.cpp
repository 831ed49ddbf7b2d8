/*
 * Creates and checks password hashes written as four fields joined by "$". gerar_hash_senha draws
 * a salt, derives the key and writes both in hexadecimal; conferir_senha splits the stored text,
 * derives a key again from the fields it finds and compares the two as text. Both go through
 * derivar, which casts lengths to int, so each tests the password's size first. A failure throws
 * while creating a hash, but while checking one it only gives false.
 */
#include "pelmar_core/services/acesso/senha.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <array>
#include <climits>
#include <optional>
#include <vector>

#include <fmt/format.h>

#include "pelmar_core/base/erros.h"

namespace pelmar::core {

namespace {

// Used for new hashes only; checking takes the salt at whatever length the stored field has.
constexpr size_t BYTES_SAL = 16;
// conferir_senha demands a stored key of exactly twice this many hex digits, so another value here
// would stop the existing hashes from matching.
constexpr size_t BYTES_CHAVE = 32;  // the SHA-256 digest size

// Two lower-case digits per byte, high half first: 0xAF becomes "af". The case matters, because
// conferir_senha compares keys as text.
std::string para_hex(const unsigned char* dados, size_t n) {
    static constexpr char DIGITOS[] = "0123456789abcdef";
    std::string hex(n * 2, '0');
    for (size_t i = 0; i < n; ++i) {
        hex[2 * i] = DIGITOS[dados[i] >> 4];
        hex[2 * i + 1] = DIGITOS[dados[i] & 0x0F];
    }
    return hex;
}

int valor_hex(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// The bytes of a hexadecimal text; none when it is empty, of odd length or not hexadecimal.
std::optional<std::vector<unsigned char>> de_hex(std::string_view hex) {
    if (hex.empty() || hex.size() % 2 != 0) return std::nullopt;
    std::vector<unsigned char> bytes(hex.size() / 2);
    for (size_t i = 0; i < bytes.size(); ++i) {
        // Both digits are read before either is used, since -1 marks a character that is not
        // hexadecimal. "Af" gives 10 and 15, hence 10 * 16 + 15 = 175.
        int alto = valor_hex(hex[2 * i]), baixo = valor_hex(hex[2 * i + 1]);
        if (alto < 0 || baixo < 0) return std::nullopt;
        bytes[i] = static_cast<unsigned char>(alto * 16 + baixo);
    }
    return bytes;
}

// A count written in decimal digits only, from 1 up to what the derivation accepts.
std::optional<int> iteracoes_de(std::string_view texto) {
    // INT_MAX has ten digits where int has 32 bits. The limit also keeps n at 9999999999 or less,
    // so the sum below cannot overflow a long long before the range test.
    if (texto.empty() || texto.size() > 10) return std::nullopt;
    long long n = 0;
    for (char c : texto) {
        if (c < '0' || c > '9') return std::nullopt;
        n = n * 10 + (c - '0');
    }
    if (n < 1 || n > INT_MAX) return std::nullopt;
    return static_cast<int>(n);
}

bool derivar(std::string_view senha, const unsigned char* sal, size_t n_sal, int iteracoes,
             std::array<unsigned char, BYTES_CHAVE>& chave) {
    return PKCS5_PBKDF2_HMAC(senha.data(), static_cast<int>(senha.size()), sal, static_cast<int>(n_sal), iteracoes,
                             EVP_sha256(), static_cast<int>(chave.size()), chave.data()) == 1;
}

// The pieces are views into texto, so it must outlive them. Empty pieces are kept: "a$$b" gives
// "a", "" and "b", and a text without "$" gives one piece, so the caller can rely on the count.
std::vector<std::string_view> campos(std::string_view texto) {
    std::vector<std::string_view> r;
    size_t inicio = 0;
    while (true) {
        size_t fim = texto.find('$', inicio);
        r.push_back(texto.substr(inicio, fim == std::string_view::npos ? std::string_view::npos : fim - inicio));
        if (fim == std::string_view::npos) return r;
        inicio = fim + 1;
    }
}

}  // namespace

std::string gerar_hash_senha(std::string_view senha) {
    std::array<unsigned char, BYTES_SAL> sal{};
    if (RAND_bytes(sal.data(), static_cast<int>(sal.size())) != 1)
        throw ErroRecurso("Não foi possível gerar a senha: o gerador aleatório do sistema não respondeu.");
    std::array<unsigned char, BYTES_CHAVE> chave{};
    // The size is tested before derivar runs, because the cast to int inside it would alter a
    // larger value.
    if (senha.size() > INT_MAX || !derivar(senha, sal.data(), sal.size(), ITERACOES_SENHA, chave))
        throw ErroRecurso("Não foi possível gerar a senha: falha no cálculo do hash.");
    return fmt::format("{}${}${}${}", ALGORITMO_SENHA, ITERACOES_SENHA, para_hex(sal.data(), sal.size()),
                       para_hex(chave.data(), chave.size()));
}

bool conferir_senha(std::string_view senha, std::string_view hash_armazenado) {
    auto partes = campos(hash_armazenado);
    if (partes.size() != 4 || partes[0] != ALGORITMO_SENHA) return false;
    auto iteracoes = iteracoes_de(partes[1]);
    auto sal = de_hex(partes[2]);
    if (!iteracoes || !sal || sal->size() > INT_MAX || senha.size() > INT_MAX) return false;
    std::array<unsigned char, BYTES_CHAVE> chave{};
    if (!derivar(senha, sal->data(), sal->size(), *iteracoes, chave)) return false;
    std::string calculada = para_hex(chave.data(), chave.size());
    // The length of a stored key is no secret; only the comparison of equal lengths must not
    // reveal where the texts differ.
    if (partes[3].size() != calculada.size()) return false;
    return CRYPTO_memcmp(calculada.data(), partes[3].data(), calculada.size()) == 0;
}

}  // namespace pelmar::core
