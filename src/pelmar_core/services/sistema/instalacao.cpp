#include "pelmar_core/services/sistema/instalacao.h"

#include <fstream>
#include <sstream>
#include <system_error>

#include <fmt/format.h>

#include "pelmar_core/base/erros.h"
#include "pelmar_core/database.h"

namespace pelmar::core::instalacao {

namespace {

std::string_view aparado(std::string_view s) {
    constexpr std::string_view BRANCOS = " \t\r\n\f\v";
    size_t i = s.find_first_not_of(BRANCOS);
    if (i == std::string_view::npos) return {};
    return s.substr(i, s.find_last_not_of(BRANCOS) - i + 1);
}

std::string minusculas(std::string_view s) {
    std::string r(s);
    for (char& c : r)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return r;
}

// The value of a key, or the default when the key is absent or empty: an empty initial
// password, for one, would create an administrator nobody can sign in as.
void ler_texto(const Ini& ini, std::string_view chave, std::string& destino) {
    auto secao = ini.find(std::string(SECAO));
    if (secao == ini.end()) return;
    auto valor = secao->second.find(std::string(chave));
    if (valor != secao->second.end() && !valor->second.empty()) destino = valor->second;
}

}  // namespace

Ini ler_ini(std::string_view texto) {
    constexpr std::string_view BOM = "\xEF\xBB\xBF";
    if (texto.substr(0, BOM.size()) == BOM) texto.remove_prefix(BOM.size());
    Ini ini;
    std::string secao;
    while (!texto.empty()) {
        size_t fim = texto.find('\n');
        std::string_view linha = aparado(texto.substr(0, fim));
        texto.remove_prefix(fim == std::string_view::npos ? texto.size() : fim + 1);
        if (linha.empty() || linha.front() == ';' || linha.front() == '#') continue;
        if (linha.front() == '[' && linha.back() == ']') {
            secao = std::string(aparado(linha.substr(1, linha.size() - 2)));
            ini[secao];
            continue;
        }
        size_t igual = linha.find('=');
        if (igual == std::string_view::npos) continue;
        std::string chave = minusculas(aparado(linha.substr(0, igual)));
        if (chave.empty()) continue;
        ini[secao][chave] = std::string(aparado(linha.substr(igual + 1)));
    }
    return ini;
}

std::filesystem::path arquivo_configuracao() { return database::diretorio_dados() / NOME_ARQUIVO; }

Configuracao ler() {
    Configuracao config;
    auto caminho = arquivo_configuracao();
    std::error_code ec;
    if (!std::filesystem::exists(caminho, ec)) return config;
    std::ifstream arquivo;
    if (!std::filesystem::is_directory(caminho, ec)) arquivo.open(caminho, std::ios::binary);
    std::ostringstream conteudo;
    if (arquivo) conteudo << arquivo.rdbuf();
    if (!arquivo.is_open() || arquivo.bad())
        throw ErroRecurso(fmt::format("Não foi possível ler as configurações da instalação em {}.", caminho.string()));
    Ini ini = ler_ini(conteudo.str());
    ler_texto(ini, "senha_inicial", config.senha_inicial);
    ler_texto(ini, "site_ibpt", config.site_ibpt);
    ler_texto(ini, "site_acbr", config.site_acbr);
    return config;
}

}  // namespace pelmar::core::instalacao
