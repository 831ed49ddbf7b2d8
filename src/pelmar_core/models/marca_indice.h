// The schema half of what the services keep in memory about a table (a search index, a running
// sum): small local tables that triggers keep in the same transaction as every insert, delete
// and change of a column that matters, whoever writes the file, so that what is kept in memory
// can tell it is still true of the file. Local to the file; never synchronized.
//   - a mark: a random text renewed by every change (services/comum/indice_texto.h);
//   - a change counter: a number raised by one for each row changed (services/comum/agregado.h);
//   - a change log: the id of each row changed, in order, the oldest entries dropped.
// Each list of statements is idempotent (for Tabela::sql_adicional). The update trigger fires only
// when `id` or one of `colunas` really takes another value, so the columns nobody reads (stock,
// points) move freely.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace pelmar::core {

// The mark table `tabela_marca` (one row, `marca`) with its triggers "tg_<tabela>_marca_inclusao",
// "_exclusao", "_alteracao".
std::vector<std::string> sql_marca_indice(std::string_view tabela_marca, std::string_view tabela,
                                          const std::vector<std::string_view>& colunas);

// The counter table `tabela_contador` (one row, `versao`, from 0) with its triggers
// "tg_<tabela>_contador_inclusao", "_exclusao", "_alteracao": one more for each row inserted,
// deleted or changed.
std::vector<std::string> sql_contador_mudancas(std::string_view tabela_contador, std::string_view tabela,
                                               const std::vector<std::string_view>& colunas);

// The log table `tabela_registro` (`seq` ascending, `registro_id`) with its triggers
// "tg_<tabela>_registro_inclusao", "_exclusao", "_alteracao": each changed row's id (its old
// and its new id when the id itself changes). Only the last MANTIDAS_NO_REGISTRO entries are
// kept; a reader that finds a gap after the entry it last saw knows it has missed some.
inline constexpr int MANTIDAS_NO_REGISTRO = 20000;
std::vector<std::string> sql_registro_mudancas(std::string_view tabela_registro, std::string_view tabela,
                                               const std::vector<std::string_view>& colunas);

}  // namespace pelmar::core
