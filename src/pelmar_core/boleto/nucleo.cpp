/*
 * Turns a bank code, due date, amount and free field into the 44-digit barcode, and that barcode
 * into the digitable line. montar_codigo_barras brings the parts to fixed widths with num,
 * fator_vencimento and centavos, computes the general check digit over them and inserts it.
 * linha_digitavel reorders the finished barcode and adds a modulo 10 digit to three of its fields,
 * while conferir recomputes the general digit of a barcode received from elsewhere. The functions
 * keep no state.
 */
#include "pelmar_core/boleto/nucleo.h"

#include <fmt/format.h>

namespace pelmar::core::boleto::nucleo {

namespace {

// A plain range test does not depend on the locale and is well defined for the negative char
// values that UTF-8 bytes may have.
bool digito(char c) { return c >= '0' && c <= '9'; }

// Sum of digit × weight from the rightmost digit leftwards, weights 2..peso_maximo repeating.
int soma_pesos_2_ate(std::string_view digitos, int peso_maximo) {
    int soma = 0;
    int peso = 2;
    for (auto it = digitos.rbegin(); it != digitos.rend(); ++it) {
        soma += (*it - '0') * peso;
        peso = peso == peso_maximo ? 2 : peso + 1;
    }
    return soma;
}

}  // namespace

std::string data_br(std::chrono::year_month_day d) {
    return fmt::format("{:02}/{:02}/{:04}", static_cast<unsigned>(d.day()), static_cast<unsigned>(d.month()),
                       static_cast<int>(d.year()));
}

std::string apenas_digitos(std::string_view valor) {
    std::string r;
    r.reserve(valor.size());
    for (char c : valor)
        if (digito(c)) r.push_back(c);
    return r;
}

std::string_view aparado(std::string_view texto) {
    const auto branco = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
    while (!texto.empty() && branco(texto.front())) texto.remove_prefix(1);
    while (!texto.empty() && branco(texto.back())) texto.remove_suffix(1);
    return texto;
}

std::string num(std::string_view valor, std::size_t tamanho) {
    std::string d = apenas_digitos(valor);
    // Keeps the low-order end: "12345" in 3 positions gives "345", while "7" in 4 gives "0007".
    if (d.size() >= tamanho) return d.substr(d.size() - tamanho);
    return std::string(tamanho - d.size(), '0') + d;
}

std::string num(std::int64_t valor, std::size_t tamanho) { return num(std::to_string(valor), tamanho); }

int fator_vencimento(std::chrono::year_month_day vencimento) {
    if (!vencimento.ok()) throw BoletoError("Data de vencimento inválida.");
    // Whole calendar days since the base: 03/07/2000 is day 1000, the first accepted, and
    // 22/02/2025 is day 10000, which wraps to (10000 - 1000) % 9000 + 1000 = 1000.
    const auto dias = (std::chrono::sys_days{vencimento} - std::chrono::sys_days{BASE_FATOR}).count();
    if (dias < 1000)
        throw BoletoError("Vencimento " + data_br(vencimento) +
                          " fora da faixa aceita pelo boleto (a partir de 03/07/2000).");
    // The factor restarts at 1000 after 9999 (21/02/2025) and cycles every 9000 days.
    if (dias > 9999) return static_cast<int>((dias - 1000) % 9000 + 1000);
    return static_cast<int>(dias);
}

std::string centavos(const Decimal& valor) {
    // Rounding comes before the limit test, so 99999999.995 becomes 100000000.00 and is refused
    // instead of overflowing the ten digits.
    const Decimal v = valor.quantizar(2, Arredondamento::MeioParaCima);
    if (v.negativo()) throw BoletoError("Boleto não aceita valor negativo.");
    // Ten digits of cents: from R$ 100 million on, the barcode would silently carry another amount.
    if (v >= Decimal(int64_t{100'000'000}))
        throw BoletoError("Valor de R$ " + v.texto() +
                          " não cabe no código de barras do boleto (máximo R$ 99999999.99).");
    return num((v * Decimal(100)).inteiro(), 10);
}

int modulo10(std::string_view digitos) {
    const std::string d = apenas_digitos(digitos);
    if (d.empty()) throw BoletoError("Módulo 10 recebeu campo vazio.");
    int soma = 0;
    int peso = 2;
    for (auto it = d.rbegin(); it != d.rend(); ++it) {
        int p = (*it - '0') * peso;
        // Subtracting 9 equals adding the two digits of the product: 7 × 2 = 14 counts as 1 + 4 =
        // 5.
        soma += p >= 10 ? p - 9 : p;
        peso = peso == 2 ? 1 : 2;
    }
    // The outer remainder turns 10 into 0 when the sum is already a multiple of 10. For "237" the
    // sum is 5 + 3 + 4 = 12, so the digit is 8.
    return (10 - soma % 10) % 10;
}

int modulo11_barras(std::string_view digitos) {
    const std::string d = apenas_digitos(digitos);
    if (d.size() != 43)
        throw BoletoError("O DV geral é calculado sobre os 43 dígitos sem ele; vieram " + std::to_string(d.size()) +
                          ".");
    const int dv = 11 - soma_pesos_2_ate(d, 9) % 11;
    return dv >= 10 ? 1 : dv;  // never 0: remainders 0 and 1 give 1
}

std::string modulo11(std::string_view digitos, int peso_maximo, std::string_view resto_zero,
                     std::string_view resto_um) {
    const std::string d = apenas_digitos(digitos);
    if (d.empty()) throw BoletoError("Módulo 11 recebeu campo vazio.");
    // The weight starts at 2 and restarts only on reaching peso_maximo; with a smaller maximum it
    // would never match and would keep growing.
    if (peso_maximo < 2) throw BoletoError("Módulo 11 precisa de peso máximo de pelo menos 2.");
    const int r = soma_pesos_2_ate(d, peso_maximo) % 11;
    if (r == 0) return std::string(resto_zero);
    if (r == 1) return std::string(resto_um);
    // Here r is 2 to 10, so the result is one digit from 1 to 9. For "237" the sum is 7×2 + 3×3 +
    // 2×4 = 31, the remainder 9 and the digit 2.
    return std::to_string(11 - r);
}

std::string montar_codigo_barras(std::string_view codigo_banco, std::chrono::year_month_day vencimento,
                                 const Decimal& valor, std::string_view campo_livre) {
    const std::string livre = apenas_digitos(campo_livre);
    if (livre.size() != 25)
        throw BoletoError("O campo livre tem que ter 25 dígitos; veio com " + std::to_string(livre.size()) +
                          ". É montado por banco em bancos.");
    const std::string sem_dv = num(codigo_banco, 3) + std::string(MOEDA_REAL) +
                               num(fator_vencimento(vencimento), 4) + centavos(valor) + livre;
    // The 43 digits are 3 + 1 + 4 + 10 + 25. The check digit goes in fifth place, after bank and
    // currency, which is why linha_digitavel and conferir look for it at index 4.
    return sem_dv.substr(0, 4) + std::to_string(modulo11_barras(sem_dv)) + sem_dv.substr(4);
}

std::string linha_digitavel(std::string_view codigo_barras, bool formatada) {
    const std::string b = apenas_digitos(codigo_barras);
    if (b.size() != 44)
        throw BoletoError("O código de barras tem 44 dígitos; vieram " + std::to_string(b.size()) + ".");
    // The free field starts after bank, currency, check digit, factor and amount: 3 + 1 + 1 + 4 +
    // 10 = 19.
    const std::string livre = b.substr(19, 25);
    auto com_dv = [](const std::string& s) { return s + std::to_string(modulo10(s)); };
    const std::string c1 = com_dv(b.substr(0, 4) + livre.substr(0, 5));
    const std::string c2 = com_dv(livre.substr(5, 10));
    const std::string c3 = com_dv(livre.substr(15, 10));
    const std::string c4 = b.substr(4, 1);
    const std::string c5 = b.substr(5, 14);
    if (!formatada) return c1 + c2 + c3 + c4 + c5;
    auto ponto = [](const std::string& s) { return s.substr(0, 5) + "." + s.substr(5); };
    return ponto(c1) + " " + ponto(c2) + " " + ponto(c3) + " " + c4 + " " + c5;
}

bool conferir(std::string_view codigo_barras) noexcept {
    const std::string b = apenas_digitos(codigo_barras);
    if (b.size() != 44) return false;
    // A code that begins with 8 is a utility or tax bill (arrecadação): another layout, with other
    // check digits, never a bank slip.
    if (b[0] == '8') return false;
    // Dropping index 4 leaves exactly the 43 digits modulo11_barras demands, so the length test
    // above keeps its BoletoError from escaping this noexcept function.
    return b[4] - '0' == modulo11_barras(b.substr(0, 4) + b.substr(5));
}

}  // namespace pelmar::core::boleto::nucleo
