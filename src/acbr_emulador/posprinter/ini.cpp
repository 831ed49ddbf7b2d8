/*
 * Parses INI text into an ordered list of sections, each with an ordered list of keys, and writes
 * it back. Reading stores each pair through the same setter callers use, so repeated sections
 * merge and a repeated key keeps its first position with the last value. Lookups scan the lists in
 * order, ignoring ASCII case.
 */
#include "ini.h"

namespace pelmar::emulador {

namespace {

// The result is a view into the caller's text, valid only as long as that text.
std::string_view aparado(std::string_view s) {
    constexpr std::string_view BRANCOS = " \t\r\n\f\v";
    size_t i = s.find_first_not_of(BRANCOS);
    if (i == std::string_view::npos) return {};
    return s.substr(i, s.find_last_not_of(BRANCOS) - i + 1);
}

}  // namespace

// Only A to Z are folded, independently of the locale; accented letters must match byte for byte.
bool iguais_sem_caixa(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        auto x = static_cast<unsigned char>(a[i]), y = static_cast<unsigned char>(b[i]);
        if (x >= 'A' && x <= 'Z') x = static_cast<unsigned char>(x + 32);
        if (y >= 'A' && y <= 'Z') y = static_cast<unsigned char>(y + 32);
        if (x != y) return false;
    }
    return true;
}

Ini Ini::ler(std::string_view texto) {
    if (texto.substr(0, 3) == "\xEF\xBB\xBF") texto.remove_prefix(3);
    Ini ini;
    // Keys found before the first header go into a section with an empty name.
    std::string secao;
    size_t inicio = 0;
    while (inicio < texto.size()) {
        size_t fim = texto.find('\n', inicio);
        if (fim == std::string_view::npos) fim = texto.size();
        std::string_view linha = aparado(texto.substr(inicio, fim - inicio));
        inicio = fim + 1;
        if (linha.empty() || linha.front() == ';' || linha.front() == '#') continue;
        if (linha.front() == '[') {
            size_t fecha = linha.find(']');
            if (fecha == std::string_view::npos) continue;  // a broken header: its keys join the previous section
            secao = std::string(aparado(linha.substr(1, fecha - 1)));
            continue;
        }
        // The first equals sign splits the line, so "a = b=c" stores "b=c". A semicolon after the
        // value is kept as part of it.
        size_t igual = linha.find('=');
        if (igual == std::string_view::npos) continue;
        std::string_view chave = aparado(linha.substr(0, igual));
        if (chave.empty()) continue;
        ini.definir(secao, chave, aparado(linha.substr(igual + 1)));
    }
    return ini;
}

// The pointer goes stale once a section is added, because secoes_ may move its elements.
Ini::Secao* Ini::achar(std::string_view secao) {
    for (auto& s : secoes_)
        if (iguais_sem_caixa(s.nome, secao)) return &s;
    return nullptr;
}

const Ini::Secao* Ini::achar(std::string_view secao) const {
    for (const auto& s : secoes_)
        if (iguais_sem_caixa(s.nome, secao)) return &s;
    return nullptr;
}

std::optional<std::string> Ini::valor(std::string_view secao, std::string_view chave) const {
    if (const Secao* s = achar(secao))
        for (const auto& [k, v] : s->chaves)
            if (iguais_sem_caixa(k, chave)) return v;
    return std::nullopt;
}

void Ini::definir(std::string_view secao, std::string_view chave, std::string_view valor) {
    Secao* s = achar(secao);
    if (!s) {
        secoes_.push_back({std::string(secao), {}});
        // Taken again after the insertion, as there was no section to point to before.
        s = &secoes_.back();
    }
    for (auto& [k, v] : s->chaves)
        if (iguais_sem_caixa(k, chave)) {
            v = std::string(valor);  // the later value wins, as when the file is read again
            return;
        }
    s->chaves.emplace_back(std::string(chave), std::string(valor));
}

bool Ini::tem_secao(std::string_view secao) const {
    const Secao* s = achar(secao);
    // A section emptied by remover stays in the list, so its presence alone is not enough.
    return s && !s->chaves.empty();
}

bool Ini::vazio() const {
    for (const auto& s : secoes_)
        if (!s.chaves.empty()) return false;
    return true;
}

void Ini::remover(std::string_view secao, std::string_view chave) {
    if (Secao* s = achar(secao))
        for (auto it = s->chaves.begin(); it != s->chaves.end(); ++it)
            if (iguais_sem_caixa(it->first, chave)) {
                s->chaves.erase(it);
                // Returning at once avoids using the iterator that erase invalidated; definir
                // keeps names unique, so no second match is left.
                return;
            }
}

std::string Ini::texto() const {
    std::string r;
    for (const auto& s : secoes_) {
        // The nameless section needs no header at the top. Further down it gets "[]", which reads
        // back as an empty name; without it, its keys would join the section before.
        if (!s.nome.empty() || !r.empty()) r += "[" + s.nome + "]\r\n";
        for (const auto& [k, v] : s.chaves) r += k + " = " + v + "\r\n";
        r += "\r\n";
    }
    return r;
}

}  // namespace pelmar::emulador
