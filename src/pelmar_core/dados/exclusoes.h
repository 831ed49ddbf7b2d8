// Deletions leave tombstones. Every table's rows are deleted in many ways (a service replacing a
// child list by delete and insert, a table-level DELETE, another program on the file, a deletion
// received from the central server), and a row deleted here but still held elsewhere would come
// back with the next synchronization. So the file itself records each deletion, by table and
// uuid, through a trigger on every table: no writer can forget it. The synchronizer sends the
// pending tombstones and marks them sent; it is the only reader.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "pelmar_core/models/entidade.h"

namespace pelmar::core {

// Columns: id, tabela, uuid, excluido_em (UTC storage text), pendente_sincronizacao (1 until sent).
// One row per deleted (tabela, uuid): deleting it again only marks it pending again.
inline constexpr std::string_view TABELA_EXCLUSOES = "exclusoes_sincronizacao";

// The idempotent statement creating the tombstone table.
std::string sql_tabela_exclusoes();
// The idempotent trigger that records the deletions of that table's rows.
std::string sql_gatilho_exclusao(const Tabela& tabela);

}  // namespace pelmar::core
