// A folder of its own for each test, removed when the test ends, and a way to point the data
// folder of the program at it (LOCALAPPDATA) for the test's duration.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace pelmar::teste {

class PastaTemporaria {
public:
    PastaTemporaria();
    ~PastaTemporaria();
    PastaTemporaria(const PastaTemporaria&) = delete;
    PastaTemporaria& operator=(const PastaTemporaria&) = delete;

    const std::filesystem::path& caminho() const { return caminho_; }
    std::filesystem::path operator/(const std::string& nome) const { return caminho_ / nome; }

private:
    std::filesystem::path caminho_;
};

// Sets LOCALAPPDATA to a fresh folder while it lives and restores the old value afterwards.
class DadosTemporarios {
public:
    DadosTemporarios();
    ~DadosTemporarios();
    const std::filesystem::path& base() const { return pasta_.caminho(); }
    std::filesystem::path pelmar() const { return pasta_.caminho() / "PelmarPDV"; }

private:
    PastaTemporaria pasta_;
    std::string anterior_;
    bool havia_anterior_ = false;
};

// Every folder under `raiz` (itself included) whose mode is not 0700 and every regular file
// whose mode is not 0600, as "path mode" in octal; symbolic links are skipped, not followed.
std::vector<std::string> abertos_a_outros(const std::filesystem::path& raiz);

}  // namespace pelmar::teste
