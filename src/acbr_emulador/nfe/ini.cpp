/*
 * Parses INI text into ordered sections of key and value pairs, looks values up and writes them
 * back. The parser hands each pair to definir, which creates the section or key when absent and
 * otherwise replaces the value, so names stay unique without regard to ASCII case. Lookups compare
 * the same way, and the first spelling seen is the one written out. Comments and blank lines are
 * not kept.
 */
#include "ini.h"

namespace acbr_emulador {

namespace {
char minuscula(char c) { return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c; }
}  // namespace

bool iguais_sem_caixa(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (minuscula(a[i]) != minuscula(b[i])) return false;
    return true;
}

std::string_view aparar(std::string_view s) {
    constexpr std::string_view BRANCOS = " \t\r\n\f\v";
    size_t i = s.find_first_not_of(BRANCOS);
    if (i == std::string_view::npos) return {};
    return s.substr(i, s.find_last_not_of(BRANCOS) - i + 1);
}

Ini Ini::ler(std::string_view texto) {
    constexpr std::string_view BOM = "\xEF\xBB\xBF";
    if (texto.substr(0, BOM.size()) == BOM) texto.remove_prefix(BOM.size());
    Ini ini;
    std::string atual;
    while (!texto.empty()) {
        size_t fim = texto.find('\n');
        std::string_view linha = aparar(texto.substr(0, fim));
        texto.remove_prefix(fim == std::string_view::npos ? texto.size() : fim + 1);
        if (linha.empty() || linha.front() == ';' || linha.front() == '#') continue;
        if (linha.front() == '[' && linha.back() == ']') {
            atual = std::string(aparar(linha.substr(1, linha.size() - 2)));
            // A header seen twice reopens the section already there; the push also makes a section
            // with no keys visible to tem_secao.
            if (!ini.secao(atual)) ini.secoes_.push_back({atual, {}});
            continue;
        }
        // The first '=' splits the line, so "a=b=c" gives key a and value b=c; a line without '='
        // or without a key is skipped.
        size_t igual = linha.find('=');
        if (igual == std::string_view::npos) continue;
        std::string_view chave = aparar(linha.substr(0, igual));
        if (chave.empty()) continue;
        ini.definir(atual, chave, aparar(linha.substr(igual + 1)));
    }
    return ini;
}

const Ini::Secao* Ini::secao(std::string_view nome) const {
    for (auto& s : secoes_)
        if (iguais_sem_caixa(s.nome, nome)) return &s;
    return nullptr;
}

bool Ini::tem_secao(std::string_view nome) const { return secao(nome) != nullptr; }

// An absent section or key gives nothing, while a key written with no value gives an empty string.
std::optional<std::string> Ini::valor(std::string_view nome, std::string_view chave) const {
    const Secao* s = secao(nome);
    if (!s) return std::nullopt;
    for (auto& [k, v] : s->chaves)
        if (iguais_sem_caixa(k, chave)) return v;
    return std::nullopt;
}

// The default replaces an absent key, not a value that is present but empty.
std::string Ini::texto(std::string_view secao, std::string_view chave, std::string_view padrao) const {
    auto v = valor(secao, chave);
    return v ? *v : std::string(padrao);
}

void Ini::definir(std::string_view nome, std::string_view chave, std::string_view valor) {
    Secao* s = nullptr;
    for (auto& x : secoes_)
        if (iguais_sem_caixa(x.nome, nome)) s = &x;
    if (!s) {
        secoes_.push_back({std::string(nome), {}});
        s = &secoes_.back();
    }
    for (auto& [k, v] : s->chaves)
        if (iguais_sem_caixa(k, chave)) {
            v = valor;
            return;
        }
    s->chaves.emplace_back(std::string(chave), std::string(valor));
}

std::string Ini::escrever(const std::vector<std::pair<std::string, std::string>>& omitir) const {
    std::string t;
    for (auto& s : secoes_) {
        t += "[" + s.nome + "]\n";
        for (auto& [k, v] : s.chaves) {
            // omitir pairs section and key, so a key is left out just in the section named with
            // it.
            bool fora = false;
            for (auto& [os, ok] : omitir) fora = fora || (iguais_sem_caixa(os, s.nome) && iguais_sem_caixa(ok, k));
            if (!fora) t += k + "=" + v + "\n";
        }
        t += "\n";
    }
    return t;
}

}  // namespace acbr_emulador
