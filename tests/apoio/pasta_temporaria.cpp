/*
 * Creates a uniquely named folder under the system's temporary path and deletes it on destruction;
 * DadosTemporarios points LOCALAPPDATA at such a folder and puts the old value back afterwards.
 */
#include "apoio/pasta_temporaria.h"

#include <cstdlib>
#include <stdexcept>
#include <system_error>

namespace pelmar::teste {

PastaTemporaria::PastaTemporaria() {
    std::string modelo = (std::filesystem::temp_directory_path() / "pelmar-teste-XXXXXX").string();
    if (!mkdtemp(modelo.data())) throw std::runtime_error("mkdtemp falhou");
    caminho_ = modelo;
}

PastaTemporaria::~PastaTemporaria() {
    // Owner rights come back first, since a folder left read-only could not be emptied; ec keeps
    // failures from throwing.
    std::error_code ec;
    std::filesystem::permissions(caminho_, std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::add, ec);
    std::filesystem::remove_all(caminho_, ec);
}

DadosTemporarios::DadosTemporarios() {
    if (const char* v = std::getenv("LOCALAPPDATA")) {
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

}  // namespace pelmar::teste
