/*
 * Reads the installation's settings from an INI text and changes a single key of it in place.
 * Reading takes the whole file through a section map into a Configuracao whose members start at
 * their defaults and are overwritten only by non-empty values. Writing does not go through that
 * map, which would lose comments, blank lines and order: it finds the offset of the line in the
 * raw text and writes the edited text back. Nothing is kept between calls.
 */
#include "pelmar_core/services/sistema/instalacao.h"

#include <fstream>
#include <stdexcept>
#include <sstream>
#include <system_error>

#include <fmt/format.h>

#include "pelmar_core/base/erros.h"
#include "pelmar_core/dados/pasta.h"
#include "pelmar_core/database.h"

namespace pelmar::core::instalacao {

namespace {

// The result is a view into the argument's own characters, so it must not outlive them. Text made
// only of blanks gives an empty view.
std::string_view aparado(std::string_view s) {
    constexpr std::string_view BRANCOS = " \t\r\n\f\v";
    size_t i = s.find_first_not_of(BRANCOS);
    if (i == std::string_view::npos) return {};
    return s.substr(i, s.find_last_not_of(BRANCOS) - i + 1);
}

// Only ASCII letters change; the bytes of an accented UTF-8 letter pass through untouched,
// whatever the locale.
std::string minusculas(std::string_view s) {
    std::string r(s);
    for (char& c : r)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return r;
}

// The value of a key, or the default when the key is absent or empty: an empty initial
// password, for one, would create an administrator nobody can sign in as.
void ler_texto(const Ini& ini, std::string_view chave, std::string& destino, std::string_view nome_secao = SECAO) {
    auto secao = ini.find(std::string(nome_secao));
    if (secao == ini.end()) return;
    auto valor = secao->second.find(std::string(chave));
    // The destination is left alone unless a non-empty value is found, which is how the member's
    // default survives.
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
        // A last line without a line feed consumes all that remains, so the loop ends.
        texto.remove_prefix(fim == std::string_view::npos ? texto.size() : fim + 1);
        if (linha.empty() || linha.front() == ';' || linha.front() == '#') continue;
        if (linha.front() == '[' && linha.back() == ']') {
            secao = std::string(aparado(linha.substr(1, linha.size() - 2)));
            // Indexing creates the section even when no key follows it.
            ini[secao];
            continue;
        }
        // Only the first "=" separates, so "a = b=c" gives the key "a" and the value "b=c".
        size_t igual = linha.find('=');
        if (igual == std::string_view::npos) continue;
        std::string chave = minusculas(aparado(linha.substr(0, igual)));
        if (chave.empty()) continue;
        ini[secao][chave] = std::string(aparado(linha.substr(igual + 1)));
    }
    return ini;
}

std::filesystem::path arquivo_configuracao() { return database::diretorio_dados() / NOME_ARQUIVO; }

// The file's text; empty when there is no file.
std::string texto_do_arquivo(const std::filesystem::path& caminho) {
    std::error_code ec;
    if (!std::filesystem::exists(caminho, ec)) return {};
    std::ifstream arquivo;
    // A directory is left unopened on purpose, so that the is_open test below reports it as
    // unreadable. Binary mode keeps CR LF intact for gravar to write back.
    if (!std::filesystem::is_directory(caminho, ec)) arquivo.open(caminho, std::ios::binary);
    std::ostringstream conteudo;
    if (arquivo) conteudo << arquivo.rdbuf();
    // The file stream is tested, not the string stream: inserting an empty file sets the fail bit
    // of the latter, and an empty file is valid.
    if (!arquivo.is_open() || arquivo.bad())
        throw ErroRecurso(fmt::format("Não foi possível ler as configurações da instalação em {}.", caminho.string()));
    return conteudo.str();
}

Configuracao ler() {
    Configuracao config;
    Ini ini = ler_ini(texto_do_arquivo(arquivo_configuracao()));
    ler_texto(ini, "senha_inicial", config.senha_inicial);
    ler_texto(ini, "site_ibpt", config.site_ibpt);
    ler_texto(ini, "site_acbr", config.site_acbr);
    ler_texto(ini, "url", config.portal_url, "portal");
    ler_texto(ini, "chave", config.portal_chave, "portal");
    return config;
}

void gravar(std::string_view secao, std::string_view chave, std::string_view valor) {
    // The section and the key are checked as well, since a line break in either would also split
    // the text written.
    for (std::string_view parte : {secao, chave, valor})
        if (parte.find_first_of("\r\n") != std::string_view::npos)
            throw std::invalid_argument("Uma configuração da instalação não pode ter quebra de linha.");
    const auto caminho = arquivo_configuracao();
    std::string texto = texto_do_arquivo(caminho);
    const std::string linha_nova = fmt::format("{} = {}", chave, valor);
    const std::string chave_min = minusculas(chave);

    // Walk the lines as ler_ini does, remembering where the section's last line ends.
    std::string atual;
    bool dentro = false, achou_secao = false;
    size_t fim_da_secao = std::string::npos;
    size_t pos = 0;
    while (pos < texto.size()) {
        size_t fim = texto.find('\n', pos);
        size_t proxima = fim == std::string::npos ? texto.size() : fim + 1;
        std::string_view linha = aparado(std::string_view(texto).substr(pos, proxima - pos));
        if (!linha.empty() && linha.front() == '[' && linha.back() == ']') {
            atual = std::string(aparado(linha.substr(1, linha.size() - 2)));
            dentro = atual == secao;
            if (dentro) {
                achou_secao = true;
                // Until a line of the section is seen, a new key would go right below the header.
                fim_da_secao = proxima;
            }
        } else if (dentro) {
            size_t igual = linha.find('=');
            if (!linha.empty() && linha.front() != ';' && linha.front() != '#' && igual != std::string_view::npos &&
                minusculas(aparado(linha.substr(0, igual))) == chave_min) {
                size_t fim_conteudo = fim == std::string::npos ? texto.size() : fim;
                // The replaced range stops before the CR, so a CR LF line keeps its ending.
                if (fim_conteudo > pos && texto[fim_conteudo - 1] == '\r') --fim_conteudo;
                texto.replace(pos, fim_conteudo - pos, linha_nova);
                gravar_arquivo_privado(caminho.parent_path(), caminho.filename(), texto, true);
                return;
            }
            // Blank lines do not move the insertion point: a new key lands after the last key or
            // comment, above the gap that precedes the next section.
            if (!linha.empty()) fim_da_secao = proxima;
        }
        pos = proxima;
    }
    if (achou_secao) {
        std::string inserir = linha_nova + "\n";
        // A last line without a line feed would otherwise run into the new key.
        if (fim_da_secao > 0 && texto[fim_da_secao - 1] != '\n') inserir = "\n" + inserir;
        texto.insert(fim_da_secao, inserir);
    } else {
        if (!texto.empty() && texto.back() != '\n') texto += '\n';
        texto += fmt::format("[{}]\n{}\n", secao, linha_nova);
    }
    gravar_arquivo_privado(caminho.parent_path(), caminho.filename(), texto, true);
}

}  // namespace pelmar::core::instalacao
