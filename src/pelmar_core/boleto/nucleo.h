// Bank-slip arithmetic shared by every bank: the 44-digit barcode, the due-date factor, the
// amount field, the check digits and the 47-digit digitable line. Pure digit work, no database.
// Every failure is a BoletoError whose message names the datum that is missing or wrong; a
// barcode that comes from outside is checked with conferir, which answers and never raises.
#pragma once

#include "pelmar_core/base/decimal.h"
#include "pelmar_core/base/erros.h"

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

namespace pelmar::core::boleto {

PELMAR_ERRO_VALOR(BoletoError);

namespace nucleo {

using boleto::BoletoError;

// The day before factor 1 of the due-date count.
inline constexpr std::chrono::year_month_day BASE_FATOR{std::chrono::year{1997}, std::chrono::October,
                                                        std::chrono::day{7}};
inline constexpr std::string_view MOEDA_REAL = "9";

// "22/02/2025": day, month and four-digit year, as slips, their files and their screens show a date.
std::string data_br(std::chrono::year_month_day data);

// The text with every character that is not an ASCII digit removed.
std::string apenas_digitos(std::string_view valor);

// The text without the ASCII blanks (space, tab, line breaks) around it.
std::string_view aparado(std::string_view texto);

// The digits of the value right-aligned in `tamanho` positions: zero-filled on the left when
// short, the leftmost digits dropped when too long.
std::string num(std::string_view valor, std::size_t tamanho);
std::string num(std::int64_t valor, std::size_t tamanho);

// The 4-digit due-date factor, cycling through 1000-9999 after 21/02/2025. Due dates before
// 03/07/2000 cannot be represented and fail.
int fator_vencimento(std::chrono::year_month_day vencimento);

// The amount in cents in 10 digits, rounded half up. Negative amounts and amounts of
// R$ 100.000.000,00 or more (which the field cannot hold) fail.
std::string centavos(const Decimal& valor);

// Check digit of the digitable-line fields (weights 2, 1 from the right).
int modulo10(std::string_view digitos);

// General check digit over exactly 43 digits; 1 where the remainder gives 0, 10 or 11.
int modulo11_barras(std::string_view digitos);

// Bank check digit, weights 2..peso_maximo from the right; remainders 0 and 1 give the bank's
// own results (a bank may use a letter).
std::string modulo11(std::string_view digitos, int peso_maximo = 9, std::string_view resto_zero = "0",
                     std::string_view resto_um = "0");

// The 44-digit barcode from the bank code, due date, amount and the bank's 25-digit free field.
std::string montar_codigo_barras(std::string_view codigo_banco, std::chrono::year_month_day vencimento,
                                 const Decimal& valor, std::string_view campo_livre);

// The digitable line of a 44-digit barcode (other characters ignored): formatted
// "5.5 5.6 5.6 1 14" (54 characters) or the 47 digits run together.
std::string linha_digitavel(std::string_view codigo_barras, bool formatada = true);

// True when the text holds exactly 44 digits, is not a utility bill (those begin with 8) and the
// general check digit is right.
bool conferir(std::string_view codigo_barras) noexcept;

}  // namespace nucleo

// What the rest of the system reaches as the bank-slip package itself.
using nucleo::conferir;
using nucleo::fator_vencimento;
using nucleo::linha_digitavel;
using nucleo::modulo10;
using nucleo::modulo11;
using nucleo::modulo11_barras;
using nucleo::montar_codigo_barras;

}  // namespace pelmar::core::boleto
