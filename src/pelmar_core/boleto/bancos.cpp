/*
 * Turns account data and an our-number into the 25-digit free field that the barcode assembly
 * demands, with one group of functions per bank behind a shared table. A caller takes a row from
 * obter, makes the our-number from a sequential, then hands that text to the row's free-field and
 * check-digit functions. Fixed widths come from num, which fills with zeros on the left and keeps
 * the rightmost digits of longer input. The constant table is the sole shared state.
 */
#include "pelmar_core/boleto/bancos.h"

#include <fmt/format.h>

namespace pelmar::core::boleto::bancos {

using nucleo::aparado;
using nucleo::apenas_digitos;
using nucleo::num;

namespace {

// Lets Caixa and Sicoob use the account number when no beneficiary code is filled in.
std::string primeiro_nao_vazio(const std::string& a, const std::string& b) { return a.empty() ? b : a; }

// ---- Itaú (341) ----

std::string dac_nosso_numero_itau(const Cedente& c, std::string_view nosso_numero) {
    // The four parts are filled to 20 digits before the sum, so a missing leading zero cannot
    // change the result. Branch 0057, account 12345, portfolio 110 and our-number 12345678 sum to
    // 72, which gives digit 8.
    return std::to_string(
        modulo10(num(c.agencia, 4) + num(c.conta, 5) + num(c.carteira, 3) + num(nosso_numero, 8)));
}

// The widths 3 + 8 + 1 + 4 + 5 + 1 + 3 add up to 25; changing one means changing another.
std::string campo_livre_itau(const Cedente& c, std::string_view nosso_numero) {
    // The our-number digit covers branch, account, portfolio and our-number; the account digit
    // only branch and account.
    return num(c.carteira, 3) + num(nosso_numero, 8) + dac_nosso_numero_itau(c, nosso_numero) + num(c.agencia, 4) +
           num(c.conta, 5) + std::to_string(modulo10(num(c.agencia, 4) + num(c.conta, 5))) + "000";
}

// Eight digits keep sequentials distinct up to 99,999,999.
std::string nosso_numero_itau(const Cedente&, std::int64_t sequencial) { return num(sequencial, 8); }

std::optional<std::string> dv_itau(const Cedente& c, std::string_view nosso_numero) {
    return dac_nosso_numero_itau(c, nosso_numero);
}

// ---- Banco do Brasil (001) ----

std::string campo_livre_bb(const Cedente& c, std::string_view nosso_numero) {
    // Punctuation is dropped first, so the length that selects the layout counts digits alone.
    const std::string convenio = apenas_digitos(c.convenio);
    switch (convenio.size()) {
        // Both layouts reach 25 digits: 11 + 4 + 8 + 2 here, and 6 zeros + 17 + 2 for the longer
        // agreements, whose our-number already contains the agreement.
        case 6: return num(nosso_numero, 11) + num(c.agencia, 4) + num(c.conta, 8) + num(c.carteira, 2);
        case 7:
        case 8: return "000000" + num(nosso_numero, 17) + num(c.carteira, 2);
        default:
            throw BoletoError(fmt::format("Convênio do Banco do Brasil com {} dígitos não é aceito — informe o "
                                          "convênio de 6, 7 ou 8 dígitos em Cadastros ▸ Contas de Cobrança.",
                                          convenio.size()));
    }
}

// The lengths must match what campo_livre_bb expects: 11 digits for a 6-digit agreement, 17 for
// the others. Agreement 1234567 with sequential 42 gives 12345670000000042.
std::string nosso_numero_bb(const Cedente& c, std::int64_t sequencial) {
    const std::string convenio = apenas_digitos(c.convenio);
    switch (convenio.size()) {
        case 6: return convenio + num(sequencial, 5);
        case 7: return convenio + num(sequencial, 10);
        case 8: return convenio + num(sequencial, 9);
        default:
            throw BoletoError(fmt::format("Convênio do Banco do Brasil com {} dígitos não é aceito.", convenio.size()));
    }
}

// With a 6-digit agreement the 11-digit our-number has a check digit (in the remittance file and
// on the face of the slip, never in the barcode): modulo 11 with weights 9 down to 2 from the
// right, repeating; the digit is the remainder itself, and remainder 10 is the letter X. The
// 17-digit our-numbers of 7- and 8-digit agreements have none.
std::optional<std::string> dv_bb(const Cedente& c, std::string_view nosso_numero) {
    if (apenas_digitos(c.convenio).size() != 6) return std::nullopt;
    const std::string d = num(nosso_numero, 11);
    // For 12345600042 the weighted sum is 147, and 147 % 11 leaves 4, so the digit is 4. Unlike
    // modulo11, the remainder is not subtracted from 11.
    int soma = 0;
    int peso = 9;
    for (auto it = d.rbegin(); it != d.rend(); ++it) {
        soma += (*it - '0') * peso;
        peso = peso == 2 ? 9 : peso - 1;
    }
    const int r = soma % 11;
    return r == 10 ? std::string("X") : std::to_string(r);
}

// ---- Bradesco (237) ----

std::string campo_livre_bradesco(const Cedente& c, std::string_view nosso_numero) {
    // The widths 4 + 2 + 11 + 7 and the closing zero make 25.
    return num(c.agencia, 4) + num(c.carteira, 2) + num(nosso_numero, 11) + num(c.conta, 7) + "0";
}

std::string nosso_numero_bradesco(const Cedente&, std::int64_t sequencial) { return num(sequencial, 11); }

std::optional<std::string> dv_bradesco(const Cedente& c, std::string_view nosso_numero) {
    // The portfolio is part of the sum, and weights run from 2 to 7. Portfolio 19 with sequential
    // 1 sums to 67, remainder 1, hence the letter P; sequential 2 sums to 69, remainder 3, hence
    // 8.
    return modulo11(num(c.carteira, 2) + num(nosso_numero, 11), 7, "0", "P");
}

// ---- Caixa (104), SIGCB ----

std::string campo_livre_caixa(const Cedente& c, std::string_view nosso_numero) {
    // Six digits are kept, because the substrings below assume the beneficiary and its check digit
    // fill positions 1 to 7.
    const std::string beneficiario = num(primeiro_nao_vazio(c.codigo_cedente, c.conta), 6);
    const std::string n = num(nosso_numero, 17);
    // The two modality digits of the our-number land apart, at free-field positions 11 and 15.
    const std::string campo = beneficiario + modulo11(beneficiario) + n.substr(2, 3) + n.substr(0, 1) +
                              n.substr(5, 3) + n.substr(1, 1) + n.substr(8, 9);
    // Computed last, since it covers the 24 digits before it, including the beneficiary's own
    // check digit.
    return campo + modulo11(campo);
}

// The fixed 14 occupies the two leading digits, which campo_livre_caixa places at positions 11 and
// 15, so there they read 1 and 4.
std::string nosso_numero_caixa(const Cedente&, std::int64_t sequencial) { return "14" + num(sequencial, 15); }

std::optional<std::string> dv_caixa(const Cedente&, std::string_view nosso_numero) {
    // The digit covers all 17 digits, the leading 14 included.
    return modulo11(num(nosso_numero, 17));
}

// ---- Sicoob (756) ----

constexpr std::string_view PESOS_SICOOB = "319731973197319731973";

std::string nosso_numero_sicoob(const Cedente&, std::int64_t sequencial) { return num(sequencial, 7); }

std::optional<std::string> dv_sicoob(const Cedente& c, std::string_view nosso_numero) {
    // The 4 + 10 + 7 digits must equal the 21 weights, which are paired by index from the left.
    // Branch 1, beneficiary 19 and our-number 21 sum to 36, remainder 3, digit 8.
    const std::string base =
        num(c.agencia, 4) + num(primeiro_nao_vazio(c.codigo_cedente, c.conta), 10) + num(nosso_numero, 7);
    int soma = 0;
    for (std::size_t i = 0; i < base.size(); ++i) soma += (base[i] - '0') * (PESOS_SICOOB[i] - '0');
    const int r = soma % 11;
    // Remainders 0 and 1 would give 11 and 10, which do not fit in one digit, so both become 0.
    return r <= 1 ? std::string("0") : std::to_string(11 - r);
}

// The beneficiary takes 7 digits here but 10 inside the check digit. The widths are 1 + 4 + 2 + 7
// + 7 + 1 + 3, and dv_sicoob returns a value on every path, so dereferencing it holds.
std::string campo_livre_sicoob(const Cedente& c, std::string_view nosso_numero) {
    const std::string modalidade = c.modalidade.empty() ? "01" : c.modalidade;
    // The last three digits are the installment number: 001 for a single-installment title.
    return num(c.carteira, 1) + num(c.agencia, 4) + num(modalidade, 2) +
           num(primeiro_nao_vazio(c.codigo_cedente, c.conta), 7) + num(nosso_numero, 7) +
           *dv_sicoob(c, nosso_numero) + "001";
}


}  // namespace

// Rows call through function pointers, so each function keeps the common signature even when it
// ignores the account. The vector is filled during static initialization; static objects in other
// source files must not read it while they are being constructed.
const std::vector<Banco> BANCOS = {
    {"Itau", "341", "Itaú Unibanco", campo_livre_itau, nosso_numero_itau, dv_itau,
     "O campo livre e os dois dígitos verificadores (módulo 10) conferem no manual de cobrança do banco e em "
     "outras duas fontes independentes.",
     false, {"Cnab400", "Cnab240"}},
    {"BancoDoBrasil", "001", "Banco do Brasil", campo_livre_bb, nosso_numero_bb, dv_bb,
     "O leiaute conforme o tamanho do convênio é confirmado por duas bibliotecas independentes.", false, {"Cnab240"}},
    {"Bradesco", "237", "Bradesco", campo_livre_bradesco, nosso_numero_bradesco, dv_bradesco,
     "A ordem agência, carteira, nosso número, conta é confirmada por uma biblioteca e um boleto real do Bradesco "
     "se decompõe de forma coerente, mas sem conhecer a conta emissora: é um indício, não uma confirmação.",
     false, {"Cnab240", "Cnab400"}},
    {"Caixa", "104", "Caixa Econômica Federal", campo_livre_caixa, nosso_numero_caixa, dv_caixa,
     "O leiaute SIGCB, com os dígitos do nosso número espalhados pelo campo livre, é idêntico em duas bibliotecas "
     "independentes.",
     false, {"Cnab240"}},
    {"Sicoob", "756", "Sicoob", campo_livre_sicoob, nosso_numero_sicoob, dv_sicoob,
     "Duas bibliotecas confirmam o leiaute, inclusive os pesos 3197; as três últimas posições são o número da "
     "parcela, 001 para título de parcela única.",
     false, {"Cnab240"}},
};

// The match is exact after trimming: " Itau " is found, while "itau" and "341" throw. The returned
// reference points into the table, so callers need not own or free it.
const Banco& obter(std::string_view chave) {
    const std::string_view k = aparado(chave);
    for (const auto& b : BANCOS)
        if (b.chave == k) return b;
    // The list of names is built only after the search fails, and follows table order.
    std::string nomes;
    for (const auto& b : BANCOS) nomes += (nomes.empty() ? "" : ", ") + b.nome;
    throw BoletoError("Emissão de boleto ainda não implementada para “" + std::string(k) +
                      "”. Bancos disponíveis: " + nomes + ".");
}

// Copies the descriptive columns and leaves the function pointers out, since they have no JSON
// form.
Json suportados() {
    Json lista = Json::array();
    for (const auto& b : BANCOS)
        lista.push_back({{"chave", b.chave},
                         {"codigo", b.codigo},
                         {"nome", b.nome},
                         {"procedencia", b.procedencia},
                         {"conferido_com_boleto_real", b.conferido_com_boleto_real},
                         {"layouts_remessa", b.layouts_remessa}});
    return lista;
}

}  // namespace pelmar::core::boleto::bancos
