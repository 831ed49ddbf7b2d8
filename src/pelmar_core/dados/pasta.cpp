/*
 * Picks the user's base folder from the environment, or from the system's user record as a last
 * resort, and makes sure the data folder exists beneath it.
 */
#include "pelmar_core/dados/pasta.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <system_error>

#include <fmt/format.h>

#include "pelmar_core/base/erros.h"

namespace pelmar::core {

std::filesystem::path garantir_pasta(const std::filesystem::path& pasta) {
    std::error_code ec;
    std::filesystem::create_directories(pasta, ec);
    // An already existing folder sets no error, so the entry's type is checked as well.
    if (ec || !std::filesystem::is_directory(pasta))
        throw ErroRecurso(fmt::format("Não foi possível criar a pasta de dados {}: {}", pasta.string(),
                                      ec ? ec.message() : "não é uma pasta"));
    return pasta;
}

std::filesystem::path pasta_de_dados() {
    std::filesystem::path base;
    const char* local = std::getenv("LOCALAPPDATA");
    // An empty variable counts as unset; otherwise the path would become relative to the working
    // directory.
    if (local && *local) {
        base = local;
    } else if (const char* home = std::getenv("HOME"); home && *home) {
        base = home;
    } else if (const passwd* pw = getpwuid(getuid()); pw && pw->pw_dir) {
        base = pw->pw_dir;
    } else {
        throw ErroRecurso("Não foi possível determinar a pasta do usuário para os dados.");
    }
    return garantir_pasta(base / "PelmarPDV");
}

}  // namespace pelmar::core
