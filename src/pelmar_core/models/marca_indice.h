// The schema half of an in-memory search index: a one-row table whose `marca`, a random text, is
// renewed by triggers in the same transaction as every insert, delete, and change of a column the
// index reads, whoever writes the file. A search compares the file's mark with the one its index
// was built under (services/comum/indice_texto.h), so it never answers from rows that changed since.
// Local to the file; never synchronized.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace pelmar::core {

// The idempotent statements (for Tabela::sql_adicional) that create the mark table `tabela_marca`
// with its row and the three triggers on `tabela` ("tg_<tabela>_marca_inclusao", "_exclusao",
// "_alteracao"); the last fires only when `id` or one of `colunas` really takes another value, so
// the columns nobody searches (stock, points) move freely.
std::vector<std::string> sql_marca_indice(std::string_view tabela_marca, std::string_view tabela,
                                          const std::vector<std::string_view>& colunas);

}  // namespace pelmar::core
