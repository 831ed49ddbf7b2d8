#include "pelmar_core/dados/pasta.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <system_error>

#include <fmt/format.h>

#include "pelmar_core/base/erros.h"

namespace pelmar::core {

namespace fs = std::filesystem;

namespace {

// The mode bits (permissions only) an entry of this account should have, or none to leave it.
void _fechar(const fs::path& p, mode_t desejado) {
    struct stat st{};
    if (::lstat(p.c_str(), &st) != 0 || S_ISLNK(st.st_mode) || st.st_uid != ::geteuid()) return;
    if ((st.st_mode & 07777) != desejado) ::chmod(p.c_str(), desejado);
}

}  // namespace

fs::path garantir_pasta(const fs::path& pasta) {
    fs::path atual;
    int erro = 0;
    for (const auto& parte : pasta) {
        atual /= parte;
        if (atual.empty() || atual == atual.root_path()) continue;
        if (::mkdir(atual.c_str(), 0700) != 0 && errno != EEXIST) erro = errno;
    }
    std::error_code ec;
    if (!fs::is_directory(pasta, ec))
        throw ErroRecurso(fmt::format("Não foi possível criar a pasta de dados {}: {}", pasta.string(),
                                      erro ? std::system_category().message(erro) : "não é uma pasta"));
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

void criar_arquivo_privado(const fs::path& arquivo) {
    int fd = ::open(arquivo.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd >= 0) ::close(fd);
    // EEXIST (or a folder that refuses): whoever opens the file next reports what is wrong.
}

void gravar_arquivo_privado(const fs::path& destino, std::string_view conteudo, bool sincronizar) {
    static std::atomic<unsigned> sequencia{0};
    fs::path temporario = destino;
    temporario += fmt::format(".{}.{}.tmp", ::getpid(), sequencia++);
    int fd = ::open(temporario.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) throw std::system_error(errno, std::generic_category(), "criar " + temporario.string());
    auto desistir = [&](int erro, const std::string& etapa) {
        ::unlink(temporario.c_str());
        return std::system_error(erro, std::generic_category(), etapa + temporario.string());
    };
    size_t escrito = 0;
    while (escrito < conteudo.size()) {
        ssize_t n = ::write(fd, conteudo.data() + escrito, conteudo.size() - escrito);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            int erro = n < 0 ? errno : EIO;
            ::close(fd);
            throw desistir(erro, "gravar ");
        }
        escrito += size_t(n);
    }
    if (sincronizar && ::fsync(fd) != 0) {
        int erro = errno;
        ::close(fd);
        throw desistir(erro, "gravar ");
    }
    if (::close(fd) != 0) throw desistir(errno, "gravar ");
    if (::rename(temporario.c_str(), destino.c_str()) != 0) throw desistir(errno, "renomear para " + destino.string() + ": ");
}

void restringir_ao_dono(const fs::path& raiz) {
    std::error_code ec;
    if (!fs::is_directory(fs::symlink_status(raiz, ec))) return;
    _fechar(raiz, 0700);
    for (auto it = fs::recursive_directory_iterator(raiz, fs::directory_options::skip_permission_denied, ec);
         !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
        const auto estado = it->symlink_status(ec);
        if (ec) {
            ec.clear();
            continue;
        }
        if (fs::is_directory(estado)) _fechar(it->path(), 0700);
        else if (fs::is_regular_file(estado)) _fechar(it->path(), 0600);
    }
}

fs::path pasta_de_dados() {
    fs::path base;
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
        if (n <= 0) erro = n < 0 ? errno : EIO;
        else conteudo.remove_prefix(static_cast<std::size_t>(n));
    }
    if (!erro && ::fsync(fd) != 0) erro = errno;
    if (::close(fd) != 0 && !erro) erro = errno;
    return erro;
}

}  // namespace

std::filesystem::path gravar_arquivo_privado(const std::filesystem::path& base, const std::filesystem::path& relativo,
                                             std::string_view conteudo, bool substituir) {
    namespace fs = std::filesystem;
    fs::path pasta = base;
    for (const auto& parte : relativo.parent_path()) {
        pasta /= parte;
        if (::mkdir(pasta.c_str(), 0700) != 0 && errno != EEXIST) _falha_ao_gravar(pasta, errno);
        if (::chmod(pasta.c_str(), 0700) != 0) _falha_ao_gravar(pasta, errno);
    }
    const fs::path arquivo = base / relativo;
    if (!substituir) {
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
    try {
        gravar_arquivo_privado(arquivo, conteudo, true);
    } catch (const std::system_error& e) {
        _falha_ao_gravar(arquivo, e.code().value());
    }
    return arquivo;
}

}  // namespace pelmar::core
