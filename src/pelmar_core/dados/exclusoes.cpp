/*
 * Builds the SQL text of the tombstone table and of each table's deletion trigger without running
 * it. The tombstone table has to exist before a trigger fires, or the DELETE that fired it fails.
 */
#include "pelmar_core/dados/exclusoes.h"

#include <fmt/format.h>

namespace pelmar::core {

std::string sql_tabela_exclusoes() {
    return fmt::format(
        "CREATE TABLE IF NOT EXISTS \"{}\" (\"id\" INTEGER PRIMARY KEY, \"tabela\" TEXT NOT NULL, \"uuid\" TEXT NOT NULL, "
        "\"excluido_em\" TEXT NOT NULL, \"pendente_sincronizacao\" INTEGER NOT NULL DEFAULT 1, UNIQUE (\"tabela\", \"uuid\"))",
        TABELA_EXCLUSOES);
}

// ON CONFLICT relies on the UNIQUE (tabela, uuid) declared above; SQLite rejects a conflict target
// that no unique constraint matches.
std::string sql_gatilho_exclusao(const Tabela& tabela) {
    // strftime's %f has milliseconds; the three zeros give the stored form's six places.
    return fmt::format(
        "CREATE TRIGGER IF NOT EXISTS \"tg_{0}_exclusao_sincronizacao\" AFTER DELETE ON \"{0}\" WHEN OLD.\"uuid\" IS NOT "
        "NULL BEGIN INSERT INTO \"{1}\" (\"tabela\", \"uuid\", \"excluido_em\", \"pendente_sincronizacao\") VALUES ('{0}', "
        "OLD.\"uuid\", strftime('%Y-%m-%d %H:%M:%f000', 'now'), 1) ON CONFLICT (\"tabela\", \"uuid\") DO UPDATE SET "
        "\"pendente_sincronizacao\" = 1, \"excluido_em\" = excluded.\"excluido_em\"; END",
        tabela.nome, TABELA_EXCLUSOES);
}

}  // namespace pelmar::core
