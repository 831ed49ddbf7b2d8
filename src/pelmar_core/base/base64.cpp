#include "pelmar_core/base/base64.h"

#include <openssl/evp.h>

#include <algorithm>
#include <cstdint>

namespace pelmar {

std::string base64(std::string_view bytes) {
    // Whole groups of three bytes per call, so any size fits the library's int and no padding
    // lands in the middle.
    constexpr std::size_t BLOCO = 3 * 16384;
    std::string r(4 * ((bytes.size() + 2) / 3), '\0');
    std::size_t escrito = 0;
    for (std::size_t i = 0; i < bytes.size(); i += BLOCO) {
        const std::size_t n = std::min(BLOCO, bytes.size() - i);
        escrito += static_cast<std::size_t>(EVP_EncodeBlock(reinterpret_cast<unsigned char*>(r.data() + escrito),
                                                            reinterpret_cast<const unsigned char*>(bytes.data() + i),
                                                            static_cast<int>(n)));
    }
    r.resize(escrito);
    return r;
}

std::optional<std::string> de_base64(std::string_view texto) {
    if (texto.starts_with("data:")) {
        const auto virgula = texto.find(',');
        if (virgula == std::string_view::npos || texto.substr(0, virgula).find(";base64") == std::string_view::npos)
            return std::nullopt;
        texto.remove_prefix(virgula + 1);
    }
    std::string r;
    r.reserve(texto.size() / 4 * 3 + 3);
    uint32_t acumulado = 0;
    int bits = 0, preenchimento = 0, simbolos = 0;
    for (char c : texto) {
        int v;
        if (c >= 'A' && c <= 'Z') v = c - 'A';
        else if (c >= 'a' && c <= 'z') v = c - 'a' + 26;
        else if (c >= '0' && c <= '9') v = c - '0' + 52;
        else if (c == '+') v = 62;
        else if (c == '/') v = 63;
        else if (c == '=') { ++preenchimento; continue; }
        else if (c == ' ' || c == '\n' || c == '\r' || c == '\t') continue;
        else return std::nullopt;
        if (preenchimento) return std::nullopt;  // nothing after the padding
        ++simbolos;
        acumulado = (acumulado << 6) | static_cast<uint32_t>(v);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            r.push_back(static_cast<char>((acumulado >> bits) & 0xFF));
        }
    }
    // A last group of one symbol holds no whole byte; padding beyond a group's end is not Base64.
    if (simbolos % 4 == 1 || preenchimento > 2 || (preenchimento && (simbolos + preenchimento) % 4 != 0))
        return std::nullopt;
    return r;
}

}  // namespace pelmar
