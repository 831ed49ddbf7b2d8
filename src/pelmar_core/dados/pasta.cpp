#include "pelmar_core/dados/pasta.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include <cstdlib>
#include <system_error>

#include <fmt/format.h>

#include "pelmar_core/base/erros.h"

namespace pelmar::core {

std::filesystem::path garantir_pasta(const std::filesystem::path& pasta) {
    std::error_code ec;
    std::filesystem::create_directories(pasta, ec);
    if (ec || !std::filesystem::is_directory(pasta))
        throw ErroRecurso(fmt::format("Não foi possível criar a pasta de dados {}: {}", pasta.string(),
                                      ec ? ec.message() : "não é uma pasta"));
    return pasta;
}

std::error_code criar_pastas_privadas(const std::filesystem::path& pasta) {
    std::error_code ec;
    if (std::filesystem::is_directory(pasta, ec)) return {};
    const auto acima = pasta.parent_path();
    if (!acima.empty() && acima != pasta)
        if (auto erro = criar_pastas_privadas(acima)) return erro;
    if (::mkdir(pasta.c_str(), 0700) == 0) return {};
    const int erro = errno;
    // Another program may have made it meanwhile; a file of that name is no folder.
    if (erro == EEXIST && std::filesystem::is_directory(pasta, ec)) return {};
    return {erro == EEXIST ? ENOTDIR : erro, std::generic_category()};
}

std::filesystem::path pasta_de_dados() {
    std::filesystem::path base;
    const char* local = std::getenv("LOCALAPPDATA");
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
