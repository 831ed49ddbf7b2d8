// What the back office's listings share, whatever they list (registries, products, persons,
// documents): the row a page shows, `id` and the listing's columns, where a column that picks from
// another registry also carries the text of what it names, so the page never asks once per row.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "pelmar_core/base/json.h"

namespace pelmar::core {
class Sessao;
struct Campo;
}  // namespace pelmar::core

namespace pelmar::pdv::listagem {

// The naming text of referenced records, each read once per listing: a product's description, a
// person's name (`pessoas` or `pessoas:<papel>`), a registry's naming field; null for a record
// deleted since or a reference to nothing the back office names.
class Nomes {
public:
    Nomes(core::Sessao& empresa, core::Sessao& instalacao) : empresa_(empresa), instalacao_(instalacao) {}
    Json de(const std::string& referencia, int64_t id);

private:
    core::Sessao& empresa_;
    core::Sessao& instalacao_;
    std::map<std::pair<std::string, int64_t>, Json> vistos_;
};

// Beside each of these fields that picks from another registry, `<campo>_texto`: the name of
// the record it picks. A form's picker offers only the first active choices, so a record
// inactive or far down the list would otherwise show as a bare number.
void nomear_referencias(Json& registro, const std::vector<core::Campo>& campos, Nomes& nomes);

// `id` and the listing columns of a record, a `referencia` column also as `<coluna>_texto`, and
// `ativo` for a record that has it, shown or not: a list with the inactive ones must tell them apart.
Json linha(const Json& registro, const std::vector<std::string>& colunas, const std::vector<core::Campo>& campos,
           Nomes& nomes);

}  // namespace pelmar::pdv::listagem
