// Reader of PIX BR Code payloads (EMV QR fields ID + LENGTH + VALUE, CRC16 at the end): reads and
// checks a payload the bank generated, never builds one. Any text gives either a BrCode or a
// BrCodeError with a Portuguese message: lengths are exactly two ASCII digits, counted in
// characters of valid UTF-8, and templates are read at most three levels deep.
#pragma once

#include "pelmar_core/base/decimal.h"
#include "pelmar_core/base/json.h"
#include "pelmar_core/boleto/nucleo.h"

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace pelmar::core::boleto::brcode {

class BrCodeError : public BoletoError {
public:
    using BoletoError::BoletoError;
};

// Field IDs whose values are read as templates.
inline constexpr std::array<int, 11> COMPOSTOS = {26, 27, 28, 29, 30, 31, 62, 64, 80, 81, 82};
inline constexpr int ID_MERCHANT_PIX = 26;
inline constexpr int ID_ADICIONAIS = 62;
inline constexpr int ID_CRC = 63;
inline constexpr std::string_view GUI_PIX = "br.gov.bcb.pix";

struct BrCode {
    std::string payload;       // trimmed
    std::string chave;         // 26/01, "" when absent
    std::string url;           // 26/25, location of a dynamic charge
    std::string txid;          // 62/05
    std::string valor;         // 54, as written
    std::string beneficiario;  // 59
    std::string cidade;        // 60
    Json campos;               // ID -> text, or ID -> object for a template

    // Only a dynamic code carries the txid the bank uses to write the title off.
    bool dinamico() const { return !url.empty(); }
};

// CRC-16/CCITT-FALSE of the bytes as 4 upper-case hexadecimal digits.
std::string crc16(std::string_view dados);

// True when the payload ends with "6304" and the right CRC (either case).
bool conferir_crc(std::string_view payload);

BrCode ler(std::string_view payload);

struct ConferenciaBoleto {
    bool ok = false;
    std::vector<std::string> problemas;
    std::optional<BrCode> brcode;  // none when the payload could not be read
};

// Whether the QR charges what the slip charges and can write it off. Never raises.
ConferenciaBoleto conferir_contra_boleto(std::string_view payload, const Decimal& valor) noexcept;

}  // namespace pelmar::core::boleto::brcode
