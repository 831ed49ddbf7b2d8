// QR Code encoder for the PIX code printed on the bank slip: byte mode, error-correction level M,
// versions 1 to 15, following ISO/IEC 18004. Pure computation: a text in, the module matrix out
// (no quiet zone; whoever draws it adds the 4-module margin). The same text always gives the same
// matrix. Texts that do not fit version 15 fail with QrError.
#pragma once

#include "pelmar_core/boleto/nucleo.h"

#include <array>
#include <cstdint>
#include <cstddef>
#include <string_view>
#include <vector>

namespace pelmar::core::boleto::qrcode {

// A bank-slip error of its own, so a caller can tell the QR apart.
class QrError : public BoletoError {
public:
    using BoletoError::BoletoError;
};

// Square matrix of modules, row by row; side = 4 × version + 17.
struct Matriz {
    int tamanho = 0;
    std::vector<std::uint8_t> modulos;  // tamanho × tamanho, 1 dark, 0 light

    bool modulo(int linha, int coluna) const { return modulos[linha * tamanho + coluna] != 0; }
    int versao() const { return (tamanho - 17) / 4; }
};

// One level-M row of the error-correction table: codewords per block and the block groups,
// shorter blocks first.
struct GrupoBlocos {
    int quantidade;        // blocks in the group
    int dados_por_bloco;   // data codewords per block
};
struct BlocosVersao {
    int correcao_por_bloco;
    std::array<GrupoBlocos, 2> grupos;  // second group has quantidade 0 when absent
};

inline constexpr int VERSAO_MAXIMA = 15;
inline constexpr int BITS_NIVEL_M = 0;
inline constexpr int MODO_BYTE = 4;

// Indexed by version (entry 0 unused).
extern const std::array<BlocosVersao, VERSAO_MAXIMA + 1> BLOCOS_M;
extern const std::array<std::vector<int>, VERSAO_MAXIMA + 1> ALINHAMENTO;

// The module matrix of the text (UTF-8 bytes in one byte-mode segment).
Matriz gerar(std::string_view texto);

// The smallest version whose data capacity holds that many bytes plus the mode/count header.
int menor_versao(std::size_t quantidade_bytes);

// Reed-Solomon generator of that degree over GF(256), highest degree first (leading 1). A degree
// outside 0-254 fails with QrError.
std::vector<std::uint8_t> polinomio_gerador(int grau);

// The `quantidade` error-correction codewords of one data block (0-254, else QrError).
std::vector<std::uint8_t> correcao(const std::vector<std::uint8_t>& dados, int quantidade);

// Penalty of a finished matrix by the four mask-selection rules; lower is better.
int penalidade(const Matriz& m);

}  // namespace pelmar::core::boleto::qrcode
