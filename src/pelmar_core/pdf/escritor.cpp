#include "pelmar_core/pdf/escritor.h"

#include <fmt/format.h>

#include <cstdint>

namespace pelmar::core::exportacao_service {

namespace {

constexpr char32_t SUBSTITUTO = U'\uFFFD';

// Reads the character that starts at `pos` and moves `pos` past it. A malformed or truncated
// sequence, an overlong form or a surrogate reads as one U+FFFD for its first byte only, so the
// next byte gets its own chance to start a character.
char32_t _proximo(std::string_view t, std::size_t& pos) {
    const auto b0 = static_cast<unsigned char>(t[pos]);
    if (b0 < 0x80) {
        ++pos;
        return b0;
    }
    int extra = 0;
    char32_t cp = 0;
    char32_t minimo = 0;
    if ((b0 & 0xE0) == 0xC0) {
        extra = 1, cp = b0 & 0x1F, minimo = 0x80;
    } else if ((b0 & 0xF0) == 0xE0) {
        extra = 2, cp = b0 & 0x0F, minimo = 0x800;
    } else if ((b0 & 0xF8) == 0xF0) {
        extra = 3, cp = b0 & 0x07, minimo = 0x10000;
    } else {
        ++pos;
        return SUBSTITUTO;
    }
    if (pos + extra >= t.size()) {
        ++pos;
        return SUBSTITUTO;
    }
    for (int i = 1; i <= extra; ++i) {
        const auto b = static_cast<unsigned char>(t[pos + i]);
        if ((b & 0xC0) != 0x80) {
            ++pos;
            return SUBSTITUTO;
        }
        cp = (cp << 6) | (b & 0x3F);
    }
    if (cp < minimo || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
        ++pos;
        return SUBSTITUTO;
    }
    pos += extra + 1;
    return cp;
}

// Glyph widths of Helvetica in thousandths of the font size; regular and bold share the table,
// which keeps a bold header and its regular cells measured alike.
int _glifo(char32_t c) {
    switch (c) {
        case U'\'': return 191;
        case U'i': case U'j': case U'l': return 222;
        case U'|': return 260;
        case U' ': case U'!': case U',': case U'.': case U'/': case U':': case U';': case U'[':
        case U'\\': case U']': case U'f': case U't': case U'I': return 278;
        case U'(': case U')': case U'-': case U'`': case U'r': return 333;
        case U'{': case U'}': return 334;
        case U'"': return 355;
        case U'*': return 389;
        case U'^': return 469;
        case U'J': return 500;
        case U'+': case U'<': case U'=': case U'>': case U'~': return 584;
        case U'w': return 722;
        case U'm': case U'M': return 833;
        case U'%': return 889;
        case U'W': return 944;
        case U'@': return 1015;
        case U'&': return 667;
        default: break;
    }
    if (c >= U'A' && c <= U'Z') return 667;  // I, J, M and W were answered above
    return 556;
}

long _milesimos(std::string_view texto) {
    long soma = 0;
    for (std::size_t pos = 0; pos < texto.size();) soma += _glifo(_proximo(texto, pos));
    return soma;
}

// Windows-1252 byte of a character, or 0 when the code page has none (the caller writes "?").
// Byte 0 itself is U+0000, which the caller handles before asking.
unsigned char _cp1252(char32_t c) {
    if (c < 0x80 || (c >= 0xA0 && c <= 0xFF)) return static_cast<unsigned char>(c);
    switch (c) {
        case 0x20AC: return 0x80;
        case 0x201A: return 0x82;
        case 0x0192: return 0x83;
        case 0x201E: return 0x84;
        case 0x2026: return 0x85;
        case 0x2020: return 0x86;
        case 0x2021: return 0x87;
        case 0x02C6: return 0x88;
        case 0x2030: return 0x89;
        case 0x0160: return 0x8A;
        case 0x2039: return 0x8B;
        case 0x0152: return 0x8C;
        case 0x017D: return 0x8E;
        case 0x2018: return 0x91;
        case 0x2019: return 0x92;
        case 0x201C: return 0x93;
        case 0x201D: return 0x94;
        case 0x2022: return 0x95;
        case 0x2013: return 0x96;
        case 0x2014: return 0x97;
        case 0x02DC: return 0x98;
        case 0x2122: return 0x99;
        case 0x0161: return 0x9A;
        case 0x203A: return 0x9B;
        case 0x0153: return 0x9C;
        case 0x017E: return 0x9E;
        case 0x0178: return 0x9F;
        default: return 0;
    }
}

}  // namespace

std::u32string _caracteres(std::string_view texto) {
    std::u32string r;
    r.reserve(texto.size());
    for (std::size_t pos = 0; pos < texto.size();) r.push_back(_proximo(texto, pos));
    return r;
}

double _largura(std::string_view texto, double tamanho) {
    return static_cast<double>(_milesimos(texto)) * tamanho / 1000.0;
}

std::string _cortar(std::string_view texto, double tamanho, double limite) {
    if (_largura(texto, tamanho) <= limite) return std::string(texto);
    const double reticencias = _largura("...", tamanho);
    long soma = 0;
    std::size_t fim = 0;
    for (std::size_t pos = 0; pos < texto.size();) {
        std::size_t depois = pos;
        const long com = soma + _glifo(_proximo(texto, depois));
        if (static_cast<double>(com) * tamanho / 1000.0 + reticencias > limite) break;
        soma = com;
        pos = fim = depois;
    }
    return std::string(texto.substr(0, fim)) + "...";
}

std::string _escapar_pdf(std::string_view texto) {
    std::string r;
    r.reserve(texto.size() + 8);
    for (std::size_t pos = 0; pos < texto.size();) {
        const char32_t c = _proximo(texto, pos);
        if (c == U'\\' || c == U'(' || c == U')') r.push_back('\\');
        const unsigned char b = _cp1252(c);
        r.push_back(b == 0 && c != 0 ? '?' : static_cast<char>(b));
    }
    return r;
}

std::string _numero_curto(double valor) {
    std::string r = fmt::format("{}", valor);
    // Content streams have no exponent notation; only absurd coordinates would get here.
    if (r.find('e') != std::string::npos) {
        r = fmt::format("{:.6f}", valor);
        while (r.back() == '0') r.pop_back();
        if (r.back() == '.') r.pop_back();
    }
    return r;
}

std::string _numero_2casas(double valor) { return fmt::format("{:.2f}", valor); }

std::string _texto_pdf(bool negrito, double tamanho, std::string_view x, std::string_view y, std::string_view texto) {
    return fmt::format("BT /{} {} Tf {} {} Td ({}) Tj ET", negrito ? "F2" : "F1", _numero_curto(tamanho), x, y,
                       _escapar_pdf(texto));
}

std::string _montar_pdf(const std::vector<std::string>& paginas, double largura, double altura) {
    // Objects 1-4 are fixed; each page adds its content stream and then its page object.
    std::vector<std::string> corpos(4);
    corpos[0] = "<< /Type /Catalog /Pages 2 0 R >>";
    corpos[2] = "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>";
    corpos[3] = "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica-Bold /Encoding /WinAnsiEncoding >>";
    const std::string caixa = fmt::format("[0 0 {} {}]", _numero_curto(largura), _numero_curto(altura));
    std::string filhos;
    for (const auto& conteudo : paginas) {
        const std::size_t n_conteudo = corpos.size() + 1;
        corpos.push_back(fmt::format("<< /Length {} >>\nstream\n", conteudo.size()) + conteudo + "\nendstream");
        corpos.push_back(fmt::format(
            "<< /Type /Page /Parent 2 0 R /MediaBox {} /Resources << /Font << /F1 3 0 R /F2 4 0 R >> >> "
            "/Contents {} 0 R >>",
            caixa, n_conteudo));
        if (!filhos.empty()) filhos += ' ';
        filhos += fmt::format("{} 0 R", corpos.size());
    }
    // The page tree goes in last because it lists the page objects made above.
    corpos[1] = fmt::format("<< /Type /Pages /Kids [{}] /Count {} >>", filhos, paginas.size());

    std::string pdf = "%PDF-1.4\n";
    std::vector<std::size_t> posicoes;
    posicoes.reserve(corpos.size());
    for (std::size_t i = 0; i < corpos.size(); ++i) {
        posicoes.push_back(pdf.size());
        pdf += fmt::format("{} 0 obj\n", i + 1);
        pdf += corpos[i];
        pdf += "\nendobj\n";
    }
    const std::size_t xref = pdf.size();
    pdf += fmt::format("xref\n0 {}\n0000000000 65535 f \n", corpos.size() + 1);
    for (std::size_t p : posicoes) pdf += fmt::format("{:010d} 00000 n \n", p);
    pdf += fmt::format("trailer\n<< /Size {} /Root 1 0 R >>\nstartxref\n{}\n%%EOF\n", corpos.size() + 1, xref);
    return pdf;
}

}  // namespace pelmar::core::exportacao_service
