// Turns the tagged receipt text into the bytes a printer takes: ESC/POS command sequences for
// the ESC/POS family, or plain text without any control byte for model 0. Text goes out in
// Windows-1252 (ESC/POS code table 16), one byte for each character in, a "?" for a character
// the page lacks or for a control character of the input, so laid-out columns stay aligned and
// text from a record can never smuggle a printer command in. Pure: no port, no state.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>

namespace pelmar::emulador {

inline constexpr int MODELO_TEXTO = 0;

// Whether this library speaks the model: 0 (plain text) or a member of the Epson-compatible
// ESC/POS family (1 Epson, 6 Epson P2, 9 ZJiang, 10 GPrinter, 12 Sunmi). The others have command
// sets of their own that this library does not write.
bool modelo_suportado(int modelo);
inline constexpr std::string_view MODELOS_SUPORTADOS = "0 (texto puro), 1, 6, 9, 10 e 12 (ESC/POS)";

enum class Tags { Traduzir, Ignorar, Literal };

struct Formato {
    int modelo = 1;
    int colunas = 48;
    int espaco_entre_linhas = 0;  // dots; 0 keeps the printer's default spacing
    int linhas_entre_cupons = 3;  // lines fed after each copy
    bool cortar_papel = true;
    Tags tags = Tags::Traduzir;
};

// A text the printer cannot take (a QR code longer than the symbol holds).
class TextoRecusado : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

inline constexpr size_t QR_MAXIMO = 2331;  // bytes a version-40 symbol holds at level M

// One copy: initialisation, the text, the feed and the cut (ESC/POS); the plain text and the feed
// as blank lines (model 0). `pula_linha` ends the text with a line break when it has none;
// `codificar_pagina` false sends the characters as UTF-8 instead of the code page.
std::string renderizar(std::string_view texto, const Formato& formato, bool pula_linha, bool codificar_pagina);

// The drawer pulse (pin 2) for ESC/POS; nothing for plain text.
std::string pulso_gaveta(int modelo);

// The Windows-1252 byte of a code point, or 0 when the page has none.
unsigned char byte_cp1252(char32_t cp);

}  // namespace pelmar::emulador
