// The one list of every table of the system, in dependency order: each table comes after every
// table its foreign keys reference. Storage creates and migrates tables in this order and
// synchronization sends them in it.
#pragma once

#include <string_view>
#include <vector>

#include "pelmar_core/models/entidade.h"

namespace pelmar::core {

const std::vector<const Tabela*>& esquema();
const Tabela* tabela_por_nome(std::string_view nome);  // null when unknown

}  // namespace pelmar::core
