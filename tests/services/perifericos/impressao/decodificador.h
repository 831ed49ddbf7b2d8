// Renders ESC/POS bytes back to the paper as a person would see it, in plain UTF-8 text, so a
// printed receipt can be kept and looked at: centred lines padded to the middle of the paper
// (a justification counts only when it comes at the start of a line, as on the printer),
// double-width characters followed by a blank (they take two columns), a QR code as
// "[QR Code: data]", the cut as a dashed "corte" line, the drawer pulse as "[gaveta]", and the
// Windows-1252 text turned back into UTF-8. Written from the ESC/POS command reference alone.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace pelmar::teste {

inline std::string de_cp1252(unsigned char c) {
    if (c < 0x80) return std::string(1, static_cast<char>(c));
    if (c == 0x85) return "…";
    if (c == 0x80) return "€";
    if (c < 0xA0) return "?";
    std::string r;  // 0xA0-0xFF: the same code points as Latin-1
    r += static_cast<char>(0xC0 | (c >> 6));
    r += static_cast<char>(0x80 | (c & 0x3F));
    return r;
}

inline std::string decodificar_escpos(std::string_view bytes, int colunas) {
    std::vector<std::string> linhas;
    std::string atual;
    int largura = 0;
    bool centro = false, duplo = false;
    std::string qr;  // stored by one command, printed by the next
    auto terminar = [&](const std::string& texto, int w) {
        const int margem = centro && w < colunas ? (colunas - w) / 2 : 0;
        linhas.push_back(std::string(static_cast<size_t>(margem), ' ') + texto);
    };
    auto quebra = [&] {
        terminar(atual, largura);
        atual.clear();
        largura = 0;
    };
    auto byte = [&](size_t i) { return i < bytes.size() ? static_cast<unsigned char>(bytes[i]) : 0; };
    for (size_t i = 0; i < bytes.size(); ++i) {
        const unsigned char c = byte(i);
        if (c == 0x1B) {
            const unsigned char cmd = byte(++i);
            if (cmd == '@') centro = duplo = false;
            else if (cmd == 'a') {
                // Taken only at the start of a line, as the printer does; in the middle it is ignored.
                const bool pedido = byte(++i) == 1;
                if (atual.empty()) centro = pedido;
            }
            else if (cmd == 'd') {
                if (!atual.empty()) quebra();
                for (int k = byte(++i); k > 0; --k) linhas.emplace_back();
            } else if (cmd == 'p') {
                i += 3;
                linhas.emplace_back("[gaveta]");
            } else if (cmd == 'E' || cmd == 'M' || cmd == 't' || cmd == '3') ++i;
        } else if (c == 0x1D) {
            const unsigned char cmd = byte(++i);
            if (cmd == '!') duplo = (byte(++i) & 0x10) != 0;
            else if (cmd == 'V') {
                const unsigned char m = byte(++i);
                if (m == 65 || m == 66) ++i;
                linhas.emplace_back("- - - - - - corte - - - - - -");
            } else if (cmd == '(' && byte(i + 1) == 'k') {
                const size_t n = byte(i + 2) + 256u * byte(i + 3);
                std::string_view dados = bytes.substr(i + 4, n);
                i += 3 + n;
                if (dados.substr(0, 3) == "1P0") qr = std::string(dados.substr(3));
                if (dados.substr(0, 2) == "1Q") {
                    const std::string t = "[QR Code: " + qr + "]";
                    terminar(t, static_cast<int>(t.size()));
                }
            }
        } else if (c == '\n') {
            quebra();
        } else {
            atual += de_cp1252(c);
            if (duplo) atual += ' ';
            largura += duplo ? 2 : 1;
        }
    }
    if (!atual.empty()) quebra();
    std::string r;
    for (const auto& l : linhas) r += l + "\n";
    return r;
}

}  // namespace pelmar::teste
