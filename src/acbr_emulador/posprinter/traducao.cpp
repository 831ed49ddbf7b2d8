#include "traducao.h"

#include <algorithm>
#include <array>
#include <optional>

namespace pelmar::emulador {

namespace {

constexpr char ESC = '\x1b';
constexpr char GS = '\x1d';

// Windows-1252 0x80-0x9F; 0 where the page has no character.
constexpr std::array<char32_t, 32> CP1252_80 = {
    0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0,      0x017D, 0,      0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178,
};

// The next code point of UTF-8 text at `i`, advancing `i`. A byte that starts no valid sequence
// is taken together with the continuation bytes after it and gives nullopt: one stand-in for
// what the layout counted as one character.
std::optional<char32_t> proximo(std::string_view s, size_t& i) {
    auto c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
        ++i;
        return c;
    }
    size_t n = 0;
    char32_t cp = 0;
    // Bounds of the second byte: no overlong forms, no surrogates, nothing past U+10FFFF.
    unsigned char menor = 0x80, maior = 0xBF;
    if (c >= 0xC2 && c <= 0xDF) n = 1, cp = c & 0x1F;
    else if (c >= 0xE0 && c <= 0xEF) {
        n = 2, cp = c & 0x0F;
        if (c == 0xE0) menor = 0xA0;
        if (c == 0xED) maior = 0x9F;
    } else if (c >= 0xF0 && c <= 0xF4) {
        n = 3, cp = c & 0x07;
        if (c == 0xF0) menor = 0x90;
        if (c == 0xF4) maior = 0x8F;
    }
    bool valido = n > 0 && i + n < s.size();  // the n continuation bytes are there
    for (size_t k = 1; valido && k <= n; ++k) {
        auto d = static_cast<unsigned char>(s[i + k]);
        valido = k == 1 ? (d >= menor && d <= maior) : (d >= 0x80 && d <= 0xBF);
        cp = (cp << 6) | (d & 0x3F);
    }
    if (valido) {
        i += n + 1;
        return cp;
    }
    ++i;
    while (i < s.size() && (static_cast<unsigned char>(s[i]) & 0xC0) == 0x80) ++i;
    return std::nullopt;
}

void utf8(char32_t cp, std::string& r) {
    if (cp < 0x80) r += static_cast<char>(cp);
    else if (cp < 0x800) {
        r += static_cast<char>(0xC0 | (cp >> 6));
        r += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        r += static_cast<char>(0xE0 | (cp >> 12));
        r += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        r += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        r += static_cast<char>(0xF0 | (cp >> 18));
        r += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        r += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        r += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

bool comeca_com(std::string_view s, size_t i, std::string_view tag) {
    if (s.size() - i < tag.size()) return false;
    for (size_t k = 0; k < tag.size(); ++k) {
        char a = s[i + k];
        if (a >= 'A' && a <= 'Z') a = static_cast<char>(a + 32);
        if (a != tag[k]) return false;
    }
    return true;
}

size_t achar_sem_caixa(std::string_view s, size_t de, std::string_view tag) {
    for (size_t i = de; i < s.size(); ++i)
        if (comeca_com(s, i, tag)) return i;
    return std::string_view::npos;
}

enum class Tag { Centro, NegritoLiga, NegritoDesliga, ExpandidoLiga, ExpandidoDesliga, CondensadoLiga,
                 CondensadoDesliga, Linha, QrCode };

struct TagConhecida {
    std::string_view texto;
    Tag tag;
};

// Longest first where one tag is the start of another.
constexpr std::array<TagConhecida, 9> TAGS = {{
    {"</linha_simples>", Tag::Linha},
    {"<qrcode>", Tag::QrCode},
    {"</ce>", Tag::Centro},
    {"<n>", Tag::NegritoLiga},
    {"</n>", Tag::NegritoDesliga},
    {"<e>", Tag::ExpandidoLiga},
    {"</e>", Tag::ExpandidoDesliga},
    {"<c>", Tag::CondensadoLiga},
    {"</c>", Tag::CondensadoDesliga},
}};

constexpr std::string_view FIM_QR = "</qrcode>";

class Escritor {
public:
    Escritor(const Formato& f, bool codificar) : f_(f), escpos_(f.modelo != MODELO_TEXTO), codificar_(codificar) {}

    void texto(std::string_view s) {
        size_t i = 0;
        while (i < s.size()) {
            auto cp = proximo(s, i);
            if (!cp) {
                r_ += '?';
                continue;
            }
            caractere(*cp);
        }
    }

    void tag(Tag t, std::string_view dados_qr) {
        if (f_.tags == Tags::Ignorar) {
            if (t == Tag::QrCode) texto(dados_qr);
            return;
        }
        if (!escpos_) {  // plain text keeps what the tags carry, not how it looks
            if (t == Tag::Linha) r_.append(static_cast<size_t>(std::max(f_.colunas, 0)), '-');
            else if (t == Tag::QrCode) texto(dados_qr);
            return;
        }
        switch (t) {
            case Tag::Centro:
                centro_ = !centro_;
                alinhar();
                break;
            case Tag::NegritoLiga: comando({ESC, 'E', '\x01'}); break;
            case Tag::NegritoDesliga: comando({ESC, 'E', '\x00'}); break;
            case Tag::ExpandidoLiga: comando({GS, '!', '\x10'}); break;
            case Tag::ExpandidoDesliga: comando({GS, '!', '\x00'}); break;
            case Tag::CondensadoLiga: comando({ESC, 'M', '\x01'}); break;
            case Tag::CondensadoDesliga: comando({ESC, 'M', '\x00'}); break;
            case Tag::Linha:
                r_.append(static_cast<size_t>(std::max(f_.colunas, 0)), '-');
                inicio_de_linha_ = false;
                break;
            case Tag::QrCode: qrcode(dados_qr); break;
        }
    }

    void inicio() {
        if (!escpos_) return;
        comando({ESC, '@'});
        comando({ESC, 't', '\x10'});  // code table 16: WPC1252
        if (f_.espaco_entre_linhas > 0) comando({ESC, '3', static_cast<char>(std::min(f_.espaco_entre_linhas, 255))});
    }

    void fim(bool pula_linha) {
        if (pula_linha && (r_.empty() || r_.back() != '\n')) quebra();
        int linhas = std::clamp(f_.linhas_entre_cupons, 0, 255);
        if (escpos_) {
            if (linhas > 0) comando({ESC, 'd', static_cast<char>(linhas)});
            if (f_.cortar_papel) comando({GS, 'V', '\x01'});  // partial cut: the receipt stays for the hand to take
        } else {
            for (int k = 0; k < linhas; ++k) quebra();
        }
    }

    std::string resultado() && { return std::move(r_); }

private:
    void comando(std::initializer_list<char> bytes) { r_.append(std::data(bytes), bytes.size()); }

    void quebra() {
        r_ += escpos_ ? "\n" : "\r\n";
        inicio_de_linha_ = true;
        if (escpos_) alinhar();
    }

    // The printer takes a justification only at the start of a line: one asked for in the middle
    // (the closing </ce> of a centred line) is sent right after the line break, so the next line
    // is not centred by mistake.
    void alinhar() {
        if (!inicio_de_linha_ || alinhado_ == centro_) return;
        comando({ESC, 'a', centro_ ? '\x01' : '\x00'});
        alinhado_ = centro_;
    }

    void caractere(char32_t cp) {
        if (cp != '\n' && cp != '\r') inicio_de_linha_ = false;
        if (cp == '\n') {
            if (escpos_) quebra();
            else r_ += '\n';  // plain text keeps the text's own line breaks (CR LF stays CR LF)
        }
        else if (cp == '\t') r_ += ' ';  // a tab is a printer command too; a blank keeps the column
        else if (cp == '\r') {
            if (!escpos_) r_ += '\r';  // the printer breaks lines on LF; a CR would be one more command
        } else if (cp < 0x20 || cp == 0x7F || (cp >= 0x80 && cp < 0xA0)) r_ += '?';
        else if (cp < 0x80) r_ += static_cast<char>(cp);
        else if (!codificar_) utf8(cp, r_);
        else {
            unsigned char b = byte_cp1252(cp);
            r_ += b ? static_cast<char>(b) : '?';
        }
    }

    // Model 2, module of 4 dots, level M; the data bytes go as they are (UTF-8), the way readers
    // expect a URL or an access key.
    void qrcode(std::string_view dados) {
        if (dados.empty()) return;
        if (dados.size() > QR_MAXIMO)
            throw TextoRecusado("QR Code com " + std::to_string(dados.size()) + " bytes; o máximo é " +
                                std::to_string(QR_MAXIMO));
        comando({GS, '(', 'k', '\x04', '\x00', '1', 'A', '2', '\x00'});
        comando({GS, '(', 'k', '\x03', '\x00', '1', 'C', '\x04'});
        comando({GS, '(', 'k', '\x03', '\x00', '1', 'E', '1'});
        const size_t n = dados.size() + 3;
        comando({GS, '(', 'k', static_cast<char>(n & 0xFF), static_cast<char>(n >> 8), '1', 'P', '0'});
        r_.append(dados);
        comando({GS, '(', 'k', '\x03', '\x00', '1', 'Q', '0'});
        inicio_de_linha_ = false;
    }

    const Formato& f_;
    bool escpos_;
    bool codificar_;
    bool centro_ = false;           // what the text asks for
    bool alinhado_ = false;         // what the printer was last told
    bool inicio_de_linha_ = true;
    std::string r_;
};

}  // namespace

bool modelo_suportado(int modelo) {
    switch (modelo) {
        case 0: case 1: case 6: case 9: case 10: case 12: return true;
        default: return false;
    }
}

unsigned char byte_cp1252(char32_t cp) {
    if (cp < 0x80 || (cp >= 0xA0 && cp <= 0xFF)) return static_cast<unsigned char>(cp);
    for (size_t i = 0; i < CP1252_80.size(); ++i)
        if (CP1252_80[i] == cp && cp != 0) return static_cast<unsigned char>(0x80 + i);
    return 0;
}

std::string renderizar(std::string_view texto, const Formato& formato, bool pula_linha, bool codificar_pagina) {
    Escritor e(formato, codificar_pagina);
    e.inicio();
    size_t i = 0, trecho = 0;
    auto soltar = [&](size_t ate) {
        if (ate > trecho) e.texto(texto.substr(trecho, ate - trecho));
    };
    while (i < texto.size()) {
        if (texto[i] != '<' || formato.tags == Tags::Literal) {
            ++i;
            continue;
        }
        const TagConhecida* achada = nullptr;
        for (const auto& t : TAGS)
            if (comeca_com(texto, i, t.texto)) {
                achada = &t;
                break;
            }
        if (!achada) {
            ++i;
            continue;
        }
        soltar(i);
        i += achada->texto.size();
        std::string_view dados;
        if (achada->tag == Tag::QrCode) {
            size_t fim = achar_sem_caixa(texto, i, FIM_QR);
            dados = texto.substr(i, fim == std::string_view::npos ? std::string_view::npos : fim - i);
            i = fim == std::string_view::npos ? texto.size() : fim + FIM_QR.size();
        }
        e.tag(achada->tag, dados);
        trecho = i;
    }
    soltar(texto.size());
    e.fim(pula_linha);
    return std::move(e).resultado();
}

std::string pulso_gaveta(int modelo) {
    if (modelo == MODELO_TEXTO) return {};
    return std::string{ESC, 'p', '\x00', '\x19', '\x64'};  // pin 2, 50 ms on, 200 ms off
}

}  // namespace pelmar::emulador
