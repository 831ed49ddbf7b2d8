/*
 * Looks up the fault set for a function and the CSC set for a CNPJ, both through one helper that
 * loads the INI. An unset variable, an unreadable file or an absent entry yields nothing, so no
 * fault applies.
 */
#include "falhas.h"

#include <cstdlib>

#include "ini.h"
#include "util.h"

namespace acbr_emulador {

namespace {
std::optional<Ini> ler_falhas() {
    const char* caminho = std::getenv("PELMAR_EMULADOR_NFE");
    if (!caminho || !*caminho) return std::nullopt;
    auto texto = ler_arquivo(caminho);
    if (!texto) return std::nullopt;
    return Ini::ler(*texto);
}
}  // namespace

std::optional<FalhaSimulada> falha_de(std::string_view funcao) {
    auto ini = ler_falhas();
    if (!ini) return std::nullopt;
    auto v = ini->valor("Falhas", funcao);
    if (!v || v->empty()) return std::nullopt;
    FalhaSimulada f;
    size_t dois = v->find(':');
    f.tipo = std::string(aparar(v->substr(0, dois)));
    // With "denegar:302", tipo is "denegar" and argumento "302"; without a colon argumento stays
    // empty.
    if (dois != std::string::npos) f.argumento = std::string(aparar(v->substr(dois + 1)));
    return f;
}

std::optional<std::pair<std::string, std::string>> csc_registrado(std::string_view cnpj) {
    auto ini = ler_falhas();
    if (!ini) return std::nullopt;
    auto v = ini->valor("CSC", cnpj);
    if (!v) return std::nullopt;
    size_t dois = v->find(':');
    if (dois == std::string::npos) return std::nullopt;
    return std::make_pair(std::string(aparar(v->substr(0, dois))), std::string(aparar(v->substr(dois + 1))));
}

}  // namespace acbr_emulador
