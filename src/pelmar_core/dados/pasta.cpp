/*
 * Finds and creates folders and writes private files through POSIX calls, keeping no state between
 * calls. The data folder is worked out from the environment each time and passed to
 * garantir_pasta, which throws on failure, while criar_pastas_privadas returns the error for its
 * caller to handle. Private files go through one helper that writes, syncs and closes, either
 * straight into a newly created file or into a temporary one that is then renamed.
 */
#include "pelmar_core/dados/pasta.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include <cstdlib>
#include <cerrno>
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
    // An error in this check is dropped and counts as "not a folder"; the mkdir below then reports
    // the cause.
    if (std::filesystem::is_directory(pasta, ec)) return {};
    const auto acima = pasta.parent_path();
    // The recursion ends at an empty parent or at the root, which is its own parent: "a/b" makes
    // "a" first, then "a/b".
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

namespace {

[[noreturn]] void _falha_ao_gravar(const std::filesystem::path& caminho, int erro) {
    throw ErroRecurso(fmt::format("Não foi possível gravar {}: {}", caminho.string(), std::generic_category().message(erro)));
}

// Writes everything, flushes it to the disk and closes: 0, or the errno of the first failure.
int _escrever_e_fechar(int fd, std::string_view conteudo) {
    int erro = 0;
    while (!conteudo.empty() && !erro) {
        const ssize_t n = ::write(fd, conteudo.data(), conteudo.size());
        if (n < 0 && errno == EINTR) continue;
        // A write that returns 0 sets no errno and would repeat forever, so it becomes EIO.
        if (n <= 0) erro = n < 0 ? errno : EIO;
        else conteudo.remove_prefix(static_cast<std::size_t>(n));
    }
    if (!erro && ::fsync(fd) != 0) erro = errno;
    // The descriptor is closed even after a failure, but an earlier error is the one reported.
    if (::close(fd) != 0 && !erro) erro = errno;
    return erro;
}

}  // namespace

std::filesystem::path gravar_arquivo_privado(const std::filesystem::path& base, const std::filesystem::path& relativo,
                                             std::string_view conteudo, bool substituir) {
    namespace fs = std::filesystem;
    fs::path pasta = base;
    // `base` itself is neither created nor changed: for "a/b/c.txt" only base/a and base/a/b are
    // handled.
    for (const auto& parte : relativo.parent_path()) {
        pasta /= parte;
        if (::mkdir(pasta.c_str(), 0700) != 0 && errno != EEXIST) _falha_ao_gravar(pasta, errno);
        // mkdir leaves the mode of an existing folder alone, so it is set here in both cases.
        if (::chmod(pasta.c_str(), 0700) != 0) _falha_ao_gravar(pasta, errno);
    }
    const fs::path arquivo = base / relativo;
    if (!substituir) {
        // O_EXCL makes the existence check and the creation one step, so a file appearing
        // meanwhile is not overwritten.
        const int fd = ::open(arquivo.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd < 0) {
            if (errno == EEXIST) throw ErroRecurso(fmt::format("Já existe o arquivo {}; nada foi substituído.", arquivo.string()));
            _falha_ao_gravar(arquivo, errno);
        }
        if (const int e = _escrever_e_fechar(fd, conteudo)) {
            ::unlink(arquivo.c_str());
            _falha_ao_gravar(arquivo, e);
        }
        return arquivo;
    }
    // The temporary file sits in the target's own folder because rename cannot cross file systems.
    fs::path temporario = arquivo;
    temporario += ".XXXXXX";
    std::string modelo = temporario.string();
    // mkostemp fills in the X's inside `modelo`, which from here on holds the real name;
    // `temporario` does not.
    const int fd = ::mkostemp(modelo.data(), O_CLOEXEC);  // created 0600
    if (fd < 0) _falha_ao_gravar(arquivo, errno);
    int e = _escrever_e_fechar(fd, conteudo);
    if (!e && ::rename(modelo.c_str(), arquivo.c_str()) != 0) e = errno;
    if (e) {
        ::unlink(modelo.c_str());
        _falha_ao_gravar(arquivo, e);
    }
    return arquivo;
}

}  // namespace pelmar::core
