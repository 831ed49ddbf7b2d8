/*
 * Finds a media type by looking up a file name's extension in one of two tables, each built on
 * first use and unchanged afterwards. Both public functions share one lookup and differ only in
 * the table they pass. The system table replaces the built-in one instead of merging with it, so
 * an extension it lacks has no type there even when the built-in table knows it.
 */
#include "pelmar_core/base/mime.h"

#include <algorithm>
#include <cctype>
#include <fstream>
#include <sstream>
#include <unordered_map>

namespace pelmar {

namespace {

using Tabela = std::unordered_map<std::string, std::string>;

// Keys are lowercase and carry no dot, because the lookup strips the dot and falls back to
// lowercase.
Tabela embutida() {
    return {{"png", "image/png"},        {"jpg", "image/jpeg"},      {"jpeg", "image/jpeg"},
            {"jpe", "image/jpeg"},       {"gif", "image/gif"},       {"bmp", "image/bmp"},
            {"webp", "image/webp"},      {"svg", "image/svg+xml"},   {"ico", "image/vnd.microsoft.icon"},
            {"html", "text/html"},       {"htm", "text/html"},       {"css", "text/css"},
            {"js", "text/javascript"},   {"mjs", "text/javascript"}, {"json", "application/json"},
            {"txt", "text/plain"},       {"woff2", "font/woff2"},    {"pdf", "application/pdf"},
            {"xml", "application/xml"},  {"zip", "application/zip"}, {"csv", "text/csv"},
            {"xlsx", "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet"}};
}

// Each line of the system table is "type ext ext ...", '#' starting a comment.
Tabela ler_tabela_do_sistema(const char* caminho) {
    Tabela tabela;
    // A file that cannot be opened ends the loop at once and yields an empty table, which makes
    // the caller fall back.
    std::ifstream arquivo(caminho);
    std::string linha;
    while (std::getline(arquivo, linha)) {
        if (auto c = linha.find('#'); c != std::string::npos) linha.erase(c);
        std::istringstream campos(linha);
        std::string tipo, extensao;
        // Skips blank and comment-only lines. When an extension is listed twice, emplace keeps the
        // first type.
        if (!(campos >> tipo)) continue;
        while (campos >> extensao) tabela.emplace(extensao, tipo);
    }
    return tabela;
}

const Tabela& tabela() {
    static const Tabela t = [] {
        Tabela sistema = ler_tabela_do_sistema("/etc/mime.types");
        return sistema.empty() ? embutida() : sistema;
    }();
    return t;
}

std::optional<std::string> procurar(const Tabela& t, const std::filesystem::path& arquivo) {
    std::string extensao = arquivo.extension().string();
    // Covers a name without an extension ("") and one ending in a dot (".").
    if (extensao.size() < 2) return std::nullopt;
    extensao.erase(0, 1);
    // The exact case is tried first, so a table entry written in capitals can still match; "JPG"
    // then succeeds as "jpg".
    if (auto it = t.find(extensao); it != t.end()) return it->second;
    std::transform(extensao.begin(), extensao.end(), extensao.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    if (auto it = t.find(extensao); it != t.end()) return it->second;
    return std::nullopt;
}

}  // namespace

std::optional<std::string> tipo_mime(const std::filesystem::path& arquivo) { return procurar(tabela(), arquivo); }

std::optional<std::string> tipo_mime_embutido(const std::filesystem::path& arquivo) {
    static const Tabela t = embutida();
    return procurar(t, arquivo);
}

}  // namespace pelmar
