#include "pelmar_core/models/marca_indice.h"

#include <fmt/format.h>

namespace pelmar::core {

namespace {

// The three triggers of `tabela` named "tg_<tabela>_<nome>_...": `novo` runs for an inserted row,
// `antigo` for a deleted one, `alterado` for a row whose id or one of `colunas` changed. In each
// text, "{linha}" stands for NEW or OLD as the trigger has them.
std::vector<std::string> gatilhos(std::string_view nome, std::string_view tabela,
                                  const std::vector<std::string_view>& colunas, const std::string& acao,
                                  const std::string& alterado) {
    std::string de = "\"id\"", quando = "OLD.\"id\" IS NOT NEW.\"id\"";
    for (auto c : colunas) {
        de += fmt::format(", \"{}\"", c);
        quando += fmt::format(" OR OLD.\"{0}\" IS NOT NEW.\"{0}\"", c);
    }
    return {
        fmt::format("CREATE TRIGGER IF NOT EXISTS \"tg_{0}_{1}_inclusao\" AFTER INSERT ON \"{0}\" BEGIN {2} END",
                    tabela, nome, fmt::format(fmt::runtime(acao), fmt::arg("linha", "NEW"))),
        fmt::format("CREATE TRIGGER IF NOT EXISTS \"tg_{0}_{1}_exclusao\" AFTER DELETE ON \"{0}\" BEGIN {2} END",
                    tabela, nome, fmt::format(fmt::runtime(acao), fmt::arg("linha", "OLD"))),
        fmt::format("CREATE TRIGGER IF NOT EXISTS \"tg_{0}_{1}_alteracao\" AFTER UPDATE OF {2} ON \"{0}\" "
                    "WHEN {3} BEGIN {4} END",
                    tabela, nome, de, quando, alterado),
    };
}

// A table of one row (id 1) with one more column, `definicao`, first holding `inicial`.
std::vector<std::string> uma_linha(std::string_view tabela, std::string_view definicao, std::string_view inicial) {
    std::string coluna(definicao.substr(0, definicao.find(' ')));
    return {
        fmt::format("CREATE TABLE IF NOT EXISTS \"{}\" (\"id\" INTEGER PRIMARY KEY CHECK (\"id\" = 1), {})", tabela,
                    definicao),
        fmt::format("INSERT OR IGNORE INTO \"{}\" (\"id\", {}) VALUES (1, {})", tabela, coluna, inicial),
    };
}

}  // namespace

std::vector<std::string> sql_marca_indice(std::string_view tabela_marca, std::string_view tabela,
                                          const std::vector<std::string_view>& colunas) {
    const std::string renovar = fmt::format("UPDATE \"{}\" SET \"marca\" = lower(hex(randomblob(8)));", tabela_marca);
    auto r = uma_linha(tabela_marca, "\"marca\" TEXT NOT NULL", "lower(hex(randomblob(8)))");
    for (auto& g : gatilhos("marca", tabela, colunas, renovar, renovar)) r.push_back(std::move(g));
    return r;
}

std::vector<std::string> sql_contador_mudancas(std::string_view tabela_contador, std::string_view tabela,
                                               const std::vector<std::string_view>& colunas) {
    const std::string somar = fmt::format("UPDATE \"{}\" SET \"versao\" = \"versao\" + 1;", tabela_contador);
    auto r = uma_linha(tabela_contador, "\"versao\" INTEGER NOT NULL", "0");
    for (auto& g : gatilhos("contador", tabela, colunas, somar, somar)) r.push_back(std::move(g));
    return r;
}

std::vector<std::string> sql_registro_mudancas(std::string_view tabela_registro, std::string_view tabela,
                                               const std::vector<std::string_view>& colunas) {
    // The oldest entries go in the same statement that adds one, so the log never grows past
    // what a reader that has fallen behind would rather rebuild from.
    auto anotar = [&](std::string_view linha) {
        return fmt::format(
            "INSERT INTO \"{0}\" (\"registro_id\") VALUES ({1}.\"id\"); "
            "DELETE FROM \"{0}\" WHERE \"seq\" <= (SELECT MAX(\"seq\") FROM \"{0}\") - {2};",
            tabela_registro, linha, MANTIDAS_NO_REGISTRO);
    };
    std::string alterado = anotar("OLD") + fmt::format(
        " INSERT INTO \"{0}\" (\"registro_id\") SELECT NEW.\"id\" WHERE NEW.\"id\" IS NOT OLD.\"id\";", tabela_registro);
    std::vector<std::string> r = {
        fmt::format("CREATE TABLE IF NOT EXISTS \"{}\" "
                    "(\"seq\" INTEGER PRIMARY KEY, \"registro_id\" INTEGER NOT NULL)",
                    tabela_registro),
    };
    for (auto& g : gatilhos("registro", tabela, colunas, anotar("{linha}"), alterado)) r.push_back(std::move(g));
    return r;
}

}  // namespace pelmar::core
