// What the declarative records (the registries and the business documents) share over a table's
// column descriptors: a stored row as the dictionary the screens read, and the listing filter.
// Both services answer in one shape, so a form reads a registry and a document alike.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "pelmar_core/base/json.h"
#include "pelmar_core/dados/sessao.h"
#include "pelmar_core/models/entidade.h"
#include "pelmar_core/services/comum/campo.h"

namespace pelmar::core {

// The synchronization columns (uuid, stamps, version, origin): the data layer's business.
bool coluna_de_base(const Coluna& coluna);

// A stored value as the screens read it: null, booleans as true/false, whole numbers (a select
// keeps its values as text even when the column stores the number), decimals as exact text,
// instants as ISO 8601 text.
Json valor_em_json(const Campo* campo, const Coluna& coluna, const Valor& valor);

// `id`, then the table's own columns in table order; a secret column and `senha_hash` never
// appear. `campos` (may be null) tells a select from a plain number.
Json registro_em_json(const Tabela& tabela, const EntidadeBase& registro, const std::vector<Campo>* campos);

// The `id` of a form's input: 0 when absent (a new record), the id when it is a whole number of 0
// or more; none otherwise, which names no record (the caller says so in its own words).
std::optional<int64_t> id_da_entrada(const Json& dados);

// The condition keeping rows where one of `campos` contains the filter (trimmed), ignoring case
// and accents, `%` and `_` meaning themselves; its parameters are appended to `params`. Empty
// when the filter is blank or there is no field to search.
std::string condicao_de_busca(std::string_view filtro, const std::vector<std::string>& campos,
                              std::vector<Parametro>& params);

}  // namespace pelmar::core
