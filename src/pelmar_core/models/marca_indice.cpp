/*
 * Generates the SQLite statements that keep a search index's change mark, for a descriptor to run
 * as additional SQL.
 */
#include "pelmar_core/models/marca_indice.h"

#include <fmt/format.h>

namespace pelmar::core {

std::vector<std::string> sql_marca_indice(std::string_view tabela_marca, std::string_view tabela,
                                          const std::vector<std::string_view>& colunas) {
    // Needs no WHERE: the CHECK on `id` allows a single row. Eight random bytes give a mark of 16
    // hex digits.
    const std::string renovar =
        fmt::format("BEGIN UPDATE \"{}\" SET \"marca\" = lower(hex(randomblob(8))); END", tabela_marca);
    std::string de = "\"id\"", quando = "OLD.\"id\" IS NOT NEW.\"id\"";
    // With the single column "nome", the trigger lists "id", "nome" and compares both. IS NOT also
    // catches a change from or to NULL, where <> would yield NULL and not fire.
    for (auto c : colunas) {
        de += fmt::format(", \"{}\"", c);
        quando += fmt::format(" OR OLD.\"{0}\" IS NOT NEW.\"{0}\"", c);
    }
    // The mark's row must exist before a trigger can renew it; on later runs OR IGNORE keeps the
    // current mark. IF NOT EXISTS also keeps an existing trigger, so a changed column list does
    // not reach files that already have one.
    return {
        fmt::format("CREATE TABLE IF NOT EXISTS \"{}\" "
                    "(\"id\" INTEGER PRIMARY KEY CHECK (\"id\" = 1), \"marca\" TEXT NOT NULL)",
                    tabela_marca),
        fmt::format("INSERT OR IGNORE INTO \"{}\" (\"id\", \"marca\") VALUES (1, lower(hex(randomblob(8))))",
                    tabela_marca),
        fmt::format("CREATE TRIGGER IF NOT EXISTS \"tg_{0}_marca_inclusao\" AFTER INSERT ON \"{0}\" {1}",
                    tabela, renovar),
        fmt::format("CREATE TRIGGER IF NOT EXISTS \"tg_{0}_marca_exclusao\" AFTER DELETE ON \"{0}\" {1}",
                    tabela, renovar),
        fmt::format("CREATE TRIGGER IF NOT EXISTS \"tg_{0}_marca_alteracao\" AFTER UPDATE OF {1} ON \"{0}\" "
                    "WHEN {2} {3}",
                    tabela, de, quando, renovar),
    };
}

}  // namespace pelmar::core
