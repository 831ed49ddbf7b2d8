// Pieces the financial service's files share: reading a dictionary's keys and a period's bounds
// as the back-office forms send them. Not for other services.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "pelmar_core/base/json.h"
#include "pelmar_core/base/tempo.h"

namespace pelmar::core::financeiro_service {

// Null or blank text: the field was left empty.
bool vazio_digitado(const Json& v);
// The value under `chave` of a dictionary; null when absent or when `dados` is no dictionary.
const Json& valor_de(const Json& dados, std::string_view chave);

// A period typed as two bare ISO dates: `inicio` is 00:00 UTC of its day, `fim_exclusivo` 00:00
// UTC of the day after the end, so the end's whole day is inside. An empty bound is none; any
// other text "Data inválida (use AAAA-MM-DD).".
struct Periodo {
    std::optional<Instante> inicio, fim_exclusivo;
};
Periodo ler_periodo(std::string_view inicio, std::string_view fim);

}  // namespace pelmar::core::financeiro_service
