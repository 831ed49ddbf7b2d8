// The free field (barcode positions 20-44), the our-number and its check digit of each supported
// bank, and the bank table the rest of the system reaches them through. Pure digit arithmetic:
// every free field has exactly 25 digits whatever the lengths of the account data, because every
// part is cut or filled to its width. An unknown bank key fails with BoletoError.
#pragma once

#include "pelmar_core/base/json.h"
#include "pelmar_core/boleto/nucleo.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace pelmar::core::boleto::bancos {

// The collection account's data as the free field needs it (mirrors the stored account so the
// arithmetic runs without a database).
struct Cedente {
    std::string banco;
    std::string agencia;
    std::string conta;
    std::string carteira;
    std::string convenio;        // agreement (Banco do Brasil; its length picks the our-number)
    std::string codigo_cedente;  // beneficiary code given by the bank (Caixa, Sicoob)
    std::string modalidade = "01";
};

struct Banco {
    std::string chave;
    std::string codigo;
    std::string nome;
    std::string (*campo_livre)(const Cedente&, std::string_view nosso_numero);
    std::string (*nosso_numero)(const Cedente&, std::int64_t sequencial);
    // None when the bank has no our-number check digit here.
    std::optional<std::string> (*dv_nosso_numero)(const Cedente&, std::string_view nosso_numero);
    std::string procedencia;
    bool conferido_com_boleto_real;
    std::vector<std::string> layouts_remessa;  // the first is the default
};

// The five supported banks, in the order the screens list them.
extern const std::vector<Banco> BANCOS;

// The bank of that key (blanks around it ignored); BoletoError naming the banks available.
const Banco& obter(std::string_view chave);

// One dictionary per bank, in table order, for the screen: chave, codigo, nome, procedencia,
// conferido_com_boleto_real, layouts_remessa.
Json suportados();

}  // namespace pelmar::core::boleto::bancos
