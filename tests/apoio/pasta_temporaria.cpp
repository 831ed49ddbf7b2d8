/*
 * Makes and deletes a test's folder, redirects an environment variable to it, and checks file
 * modes under a tree. The folder is a member of DadosTemporarios, so it exists before the variable
 * is set and goes after the variable is restored. The environment is process-wide: overlapping
 * objects must end in reverse order.
 */
#include "apoio/pasta_temporaria.h"

#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <system_error>

namespace pelmar::teste {

PastaTemporaria::PastaTemporaria() {
    std::string modelo = (std::filesystem::temp_directory_path() / "pelmar-teste-XXXXXX").string();
    // mkdtemp replaces the X's in place, so modelo holds the real name only afterwards.
    if (!mkdtemp(modelo.data())) throw std::runtime_error("mkdtemp falhou");
    caminho_ = modelo;
}

PastaTemporaria::~PastaTemporaria() {
    std::error_code ec;
    std::filesystem::permissions(caminho_, std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::add, ec);
    std::filesystem::remove_all(caminho_, ec);
}

DadosTemporarios::DadosTemporarios() {
    if (const char* v = std::getenv("LOCALAPPDATA")) {
        // Copied, since setenv may invalidate v; the flag tells unset from empty.
        anterior_ = v;
        havia_anterior_ = true;
    }
    setenv("LOCALAPPDATA", pasta_.caminho().c_str(), 1);
}

DadosTemporarios::~DadosTemporarios() {
    if (havia_anterior_)
        setenv("LOCALAPPDATA", anterior_.c_str(), 1);
    else
        unsetenv("LOCALAPPDATA");
}

std::vector<std::string> abertos_a_outros(const std::filesystem::path& raiz) {
    std::vector<std::string> r;
    auto olhar = [&](const std::filesystem::path& p) {
        struct stat st{};
        if (lstat(p.c_str(), &st) != 0 || S_ISLNK(st.st_mode)) return;
        // Keeps the setuid, setgid and sticky bits: a 02700 folder is listed as " 2700".
        const unsigned modo = st.st_mode & 07777;
        const unsigned esperado = S_ISDIR(st.st_mode) ? 0700 : 0600;
        if ((S_ISDIR(st.st_mode) || S_ISREG(st.st_mode)) && modo != esperado) {
            char m[16];
            std::snprintf(m, sizeof m, " %04o", modo);
            r.push_back(p.string() + m);
        }
    };
    // The iterator below never yields raiz itself.
    olhar(raiz);
    std::error_code ec;
    for (auto it = std::filesystem::recursive_directory_iterator(raiz, ec);
         !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec))
        olhar(it->path());
    return r;
}

}  // namespace pelmar::teste
