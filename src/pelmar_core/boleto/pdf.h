// The printable bank slip: an A4 page with the payer's receipt, a cutting line and the
// compensation slip with its field grid, the PIX QR Code when there is one and the Interleaved
// 2 of 5 barcode drawn as rectangles, so the bars keep their exact widths on any printer.
// Everything printed comes in DadosBoleto; nothing is read from records. A PIX payload the
// encoder refuses leaves the slip without QR Code and without error: the barcode still pays it.
#pragma once

#include "pelmar_core/base/decimal.h"
#include "pelmar_core/boleto/nucleo.h"

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace pelmar::core::boleto::pdf {

// The document's own error (an empty batch, a barcode with an odd number of digits).
class LayoutError : public BoletoError {
public:
    using BoletoError::BoletoError;
};

using Data = std::chrono::year_month_day;

struct DadosBoleto {
    std::string banco_codigo;
    std::string banco_nome;
    std::string linha_digitavel;  // formatted, as printed in the header
    std::string codigo_barras;    // the 44 digits, drawn as bars
    Data vencimento;
    Decimal valor;
    std::string nosso_numero;  // as the caller formats it
    std::string agencia_codigo;
    std::string carteira;
    std::string numero_documento;
    std::optional<Data> data_documento;
    std::optional<Data> data_processamento;
    std::string especie_documento = "DM";
    std::string aceite = "N";
    std::string especie_moeda = "R$";
    std::string local_pagamento = "Pagável em qualquer banco até o vencimento.";
    std::string beneficiario;
    std::string beneficiario_documento;
    std::string pagador;
    std::string pagador_documento;
    std::string pagador_endereco;
    std::vector<std::string> instrucoes;  // only the first five are printed
    std::optional<Decimal> desconto;
    std::optional<Decimal> mora_multa;
    std::string pix_payload;  // empty: no QR Code
};

// Measures in points (1 mm = 72 / 25.4 points).
inline constexpr double MM = 72.0 / 25.4;
inline constexpr double LARGURA_PAGINA = 595;  // 210 mm, truncated
inline constexpr double ALTURA_PAGINA = 841;   // 297 mm, truncated
inline constexpr double MODULO_ESTREITO = 0.8; // about 0.282 mm, inside what banks accept
inline constexpr int FATOR_LARGA = 3;          // a wide element is 2.4
inline constexpr double ALTURA_BARRAS = 13 * MM;
inline constexpr double LADO_QR = 24 * MM;     // the QR Code's square, its quiet zone included

// The PDF (bytes) of one slip on one page.
std::string gerar(const DadosBoleto& dados);

// One PDF with a page per slip, in order, each page as gerar draws it. An empty batch fails
// with LayoutError "Nenhum boleto para imprimir.".
std::string gerar_varios(const std::vector<DadosBoleto>& lote);

// "1.234,50": an amount as the slip prints it (two decimals, ties to even, "." between groups of
// three digits, a leading "-" when negative, no currency sign).
std::string valor_impresso(const Decimal& valor);

// "237" gives "237-2": the first three digits (zero-filled) and their modulo-11 check digit.
std::string codigo_banco_com_dv(std::string_view codigo);

struct Barra {
    double x;        // from the symbol's left edge
    double largura;
};

// The black bars of the Interleaved 2 of 5 symbol of the digits (other characters ignored);
// an odd digit count fails with LayoutError.
std::vector<Barra> barras_i25(std::string_view digitos);

// The symbol's width: where its last bar ends (324 points for 44 digits).
double largura_barras(std::string_view digitos);

}  // namespace pelmar::core::boleto::pdf
