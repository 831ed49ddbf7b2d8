// Helpers of the access tests: a cheap password hash in the stored format, written here with
// OpenSSL's PBKDF2 directly (not with the code under test), and a run of /usr/bin/python3.
#pragma once

#include <openssl/evp.h>

#include <array>
#include <cstdio>
#include <string>
#include <string_view>

namespace pelmar::teste {

inline std::string hex(const unsigned char* p, size_t n) {
    static const char* D = "0123456789abcdef";
    std::string r;
    for (size_t i = 0; i < n; ++i) r += {D[p[i] >> 4], D[p[i] & 15]};
    return r;
}

// "pbkdf2_sha256$<iteracoes>$<sal hex>$<chave hex>" with a fixed salt: enough for accounts whose
// test only needs some valid hash, at a small fraction of the cost of 200000 iterations.
inline std::string hash_rapido(std::string_view senha, int iteracoes = 1000, std::string_view sal = "sal-de-teste-16b") {
    std::array<unsigned char, 32> chave{};
    PKCS5_PBKDF2_HMAC(senha.data(), int(senha.size()), reinterpret_cast<const unsigned char*>(sal.data()),
                      int(sal.size()), iteracoes, EVP_sha256(), int(chave.size()), chave.data());
    return "pbkdf2_sha256$" + std::to_string(iteracoes) + "$" +
           hex(reinterpret_cast<const unsigned char*>(sal.data()), sal.size()) + "$" + hex(chave.data(), chave.size());
}

// Standard output of a command (its arguments are ours: hexadecimal texts only).
inline std::string saida_de(const std::string& comando) {
    std::string saida;
    if (FILE* f = popen(comando.c_str(), "r")) {
        char buf[512];
        while (size_t n = fread(buf, 1, sizeof buf, f)) saida.append(buf, n);
        pclose(f);
    }
    while (!saida.empty() && (saida.back() == '\n' || saida.back() == '\r')) saida.pop_back();
    return saida;
}

inline std::string hex_de_texto(std::string_view t) {
    return hex(reinterpret_cast<const unsigned char*>(t.data()), t.size());
}

}  // namespace pelmar::teste
