// The system's own minimal PDF writer, shared by the listing export and the bank slip: Helvetica
// text metrics (one width table for regular and bold), string escaping into WinAnsi bytes and the
// object writer that turns page content streams into a complete PDF 1.4 file. Nothing is embedded
// or compressed, so every file reads with any viewer and its bytes can be checked by eye.
// Texts come in as UTF-8; a byte sequence that is not UTF-8 counts as one unknown character.
// It lives below both of its users, so the slip (a pure module) never includes a service; the
// functions keep the names the listing export gives them (exportacao_service::_montar_pdf...).
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace pelmar::core::exportacao_service {

// The characters (Unicode code points) of a UTF-8 text; each byte of a malformed sequence
// becomes U+FFFD, so nothing is dropped and nothing throws.
std::u32string _caracteres(std::string_view texto);

// Width in points of the text in Helvetica (or Helvetica-Bold) at `tamanho` points.
double _largura(std::string_view texto, double tamanho);

// The text whole when it fits in `limite` points at `tamanho`; otherwise its longest start that
// still fits together with "...", followed by "...".
std::string _cortar(std::string_view texto, double tamanho, double limite);

// The content of a PDF string literal: \ ( ) escaped, then encoded in Windows-1252, a character
// outside it becoming "?".
std::string _escapar_pdf(std::string_view texto);

// The whole PDF file (bytes) from one content stream per page, every page `largura` x `altura`
// points, with fonts F1 (Helvetica) and F2 (Helvetica-Bold) in WinAnsiEncoding.
std::string _montar_pdf(const std::vector<std::string>& paginas, double largura, double altura);

// One text object, "BT /F1 9 Tf x y Td (...) Tj ET", with the position already written as the
// caller's layout wants it; F2 (bold) when `negrito`.
std::string _texto_pdf(bool negrito, double tamanho, std::string_view x, std::string_view y, std::string_view texto);

// Numbers as content streams write them: the shortest text that reads back as the value
// (36, 187.33333333333334), and with exactly two decimals (36.00).
std::string _numero_curto(double valor);
std::string _numero_2casas(double valor);

}  // namespace pelmar::core::exportacao_service
