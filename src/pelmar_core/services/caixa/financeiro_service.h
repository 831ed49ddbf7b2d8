// The financial service: splitting an amount into installments with their due dates. Pure
// arithmetic over exact decimals, nothing read or written: a caller (a credit sale, a document)
// turns the descriptions into installment rows inside its own transaction. Every refusal is a
// FinanceiroInvalidoError raised before anything is produced; the installments always add up
// to the total to the cent, and none of them is ever zero or negative.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "pelmar_core/base/decimal.h"
#include "pelmar_core/base/erros.h"
#include "pelmar_core/base/json.h"
#include "pelmar_core/base/tempo.h"

namespace pelmar::core::financeiro_service {

PELMAR_ERRO_VALOR(FinanceiroInvalidoError);

inline constexpr int64_t MAXIMO_PARCELAS = 360;

// The financial service's readings, each refusal naming the field:
//   amount: as valor_digitado (null or empty is 0, comma means Brazilian form), at most what a
//           money column keeps, else "{campo}: valor numérico inválido.";
//   date:   an ISO 8601 date or date-time text, without zone taken as UTC, else
//           "{campo}: data inválida (use AAAA-MM-DD).".
Decimal ler_valor(const Json& valor, std::string_view campo);
Instante ler_data(const Json& valor, std::string_view campo);

// The installment descriptions of `total` ("Valor total"): a list of {numero (from 1),
// data_vencimento (ISO 8601 in UTC), valor (text with two places), forma_pagamento}.
// Checks in order: total above zero ("O valor total deve ser maior que zero."); the count
// (null or empty is 1) a whole number ("Número de parcelas inválido.") from 1 to 360 ("Número
// de parcelas deve estar entre 1 e 360."); the first due date ("Primeiro vencimento"; a bare
// date is midnight UTC). Every installment but the last is total ÷ n rounded half-up to cents;
// the last takes what is left, so the sum is the total exactly. A split whose last installment
// would be zero or negative (1.00 in 60) is refused with a message saying so. A total with
// fractions of a cent is first rounded to cents. Due date k = first + intervalo × (k − 1) days.
Json gerar_parcelas(const Json& total, const Json& numero_parcelas, const Json& primeiro_vencimento,
                    int64_t intervalo_dias = 30, std::string_view forma_pagamento = "Dinheiro");

// The same split for values already read (the credit sale's own call).
Json gerar_parcelas(const Decimal& total, int64_t numero_parcelas, Instante primeiro_vencimento,
                    int64_t intervalo_dias = 30, std::string_view forma_pagamento = "Dinheiro");

}  // namespace pelmar::core::financeiro_service
