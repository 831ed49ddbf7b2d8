// A fresh data folder for one benchmark program: LOCALAPPDATA points into it and the storage is
// opened there; everything is forgotten and removed at the end.
#pragma once

#include <stdlib.h>

#include <filesystem>
#include <string>

#include "pelmar_core/database.h"

namespace pelmar::bench {

struct Pasta {
    std::filesystem::path caminho;
    Pasta() {
        std::string modelo = (std::filesystem::temp_directory_path() / "pelmar-bench-XXXXXX").string();
        caminho = mkdtemp(modelo.data());
        setenv("LOCALAPPDATA", caminho.c_str(), 1);
        core::database::inicializar_instalacao();
    }
    ~Pasta() {
        core::database::_reiniciar_estado();
        std::filesystem::remove_all(caminho);
    }
};

}  // namespace pelmar::bench
