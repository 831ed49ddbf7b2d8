#include "pelmar_core/base/texto.h"

#include <utf8proc.h>

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <vector>

namespace pelmar::texto {

namespace {

// Applies `mapa` to each valid code point; an invalid byte is copied as it stands.
template <class Mapa>
std::string _por_caractere(std::string_view s, Mapa mapa) {
    std::string r;
    r.reserve(s.size());
    auto* p = reinterpret_cast<const utf8proc_uint8_t*>(s.data());
    auto resta = static_cast<utf8proc_ssize_t>(s.size());
    while (resta > 0) {
        utf8proc_int32_t cp = 0;
        utf8proc_ssize_t n = utf8proc_iterate(p, resta, &cp);
        if (n <= 0) {
            r += static_cast<char>(*p);
            ++p, --resta;
            continue;
        }
        mapa(cp, r);
        p += n, resta -= n;
    }
    return r;
}

void _anexar(utf8proc_int32_t cp, std::string& r) {
    utf8proc_uint8_t buf[4];
    utf8proc_ssize_t m = utf8proc_encode_char(cp, buf);
    r.append(reinterpret_cast<const char*>(buf), static_cast<size_t>(m));
}

bool _ascii(std::string_view s) {
    for (unsigned char c : s)
        if (c >= 0x80) return false;
    return true;
}

// Decomposes one character with case folding and the marks stripped; what is left is the base
// letter(s) ("É" -> "e", "ß" -> "ss").
void _dobrar_caractere(utf8proc_int32_t cp, std::string& r) {
    utf8proc_int32_t saida[8];
    utf8proc_ssize_t n = utf8proc_decompose_char(
        cp, saida, 8,
        static_cast<utf8proc_option_t>(UTF8PROC_CASEFOLD | UTF8PROC_DECOMPOSE | UTF8PROC_STRIPMARK | UTF8PROC_COMPAT),
        nullptr);
    if (n < 0 || n > 8) {
        _anexar(utf8proc_tolower(cp), r);
        return;
    }
    for (utf8proc_ssize_t i = 0; i < n; ++i) _anexar(saida[i], r);
}

// The folded form of every code point below LIMITE_TABELA (Latin, Greek, Cyrillic, the general
// punctuation and number forms), computed once by _dobrar_caractere itself: searching a file of
// names folds tens of thousands of them, and a lookup costs a fraction of a decomposition.
constexpr utf8proc_int32_t LIMITE_TABELA = 0x2500;

class TabelaDobrada {
public:
    TabelaDobrada() {
        inicios_.reserve(LIMITE_TABELA + 1);
        for (utf8proc_int32_t cp = 0; cp < LIMITE_TABELA; ++cp) {
            inicios_.push_back(static_cast<uint32_t>(textos_.size()));
            _dobrar_caractere(cp, textos_);
        }
        inicios_.push_back(static_cast<uint32_t>(textos_.size()));
    }
    std::string_view de(utf8proc_int32_t cp) const {
        return std::string_view(textos_).substr(inicios_[cp], inicios_[cp + 1] - inicios_[cp]);
    }

private:
    std::string textos_;
    std::vector<uint32_t> inicios_;
};

const TabelaDobrada& _tabela_dobrada() {
    static const TabelaDobrada tabela;
    return tabela;
}

}  // namespace

std::string_view aparar(std::string_view s) {
    constexpr std::string_view BRANCOS = " \t\r\n\f\v";
    size_t i = s.find_first_not_of(BRANCOS);
    if (i == std::string_view::npos) return {};
    return s.substr(i, s.find_last_not_of(BRANCOS) - i + 1);
}

std::vector<std::string_view> itens_da_lista(std::string_view lista) {
    std::vector<std::string_view> r;
    while (true) {
        size_t virgula = lista.find(',');
        r.push_back(aparar(lista.substr(0, virgula)));
        if (virgula == std::string_view::npos) return r;
        lista.remove_prefix(virgula + 1);
    }
}

std::size_t caracteres(std::string_view s) {
    std::size_t n = 0;
    for (unsigned char c : s)
        if ((c & 0xC0) != 0x80) ++n;
    return n;
}

std::string prefixo(std::string_view s, std::size_t n) {
    std::size_t vistos = 0;
    for (std::size_t i = 0; i < s.size(); ++i) {
        if ((static_cast<unsigned char>(s[i]) & 0xC0) != 0x80) {
            if (vistos == n) return std::string(s.substr(0, i));
            ++vistos;
        }
    }
    return std::string(s);
}

std::string minusculas(std::string_view s) {
    return _por_caractere(s, [](utf8proc_int32_t cp, std::string& r) { _anexar(utf8proc_tolower(cp), r); });
}

std::string maiusculas(std::string_view s) {
    return _por_caractere(s, [](utf8proc_int32_t cp, std::string& r) { _anexar(utf8proc_toupper(cp), r); });
}

std::string dobrar(std::string_view s) {
    // Plain ASCII is the common case at the counter (barcodes, most descriptions): no allocation
    // inside utf8proc for it.
    if (_ascii(s)) {
        std::string r(s);
        for (char& c : r)
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        return r;
    }
    const TabelaDobrada& tabela = _tabela_dobrada();
    std::string r;
    r.reserve(s.size());
    auto* p = reinterpret_cast<const utf8proc_uint8_t*>(s.data());
    auto resta = static_cast<utf8proc_ssize_t>(s.size());
    while (resta > 0) {
        if (*p < 0x80) {
            char c = static_cast<char>(*p);
            r += (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
            ++p, --resta;
            continue;
        }
        utf8proc_int32_t cp = 0;
        utf8proc_ssize_t n = utf8proc_iterate(p, resta, &cp);
        if (n <= 0) {  // an invalid byte is copied as it stands
            r += static_cast<char>(*p);
            ++p, --resta;
            continue;
        }
        if (cp < LIMITE_TABELA) r.append(tabela.de(cp));
        else _dobrar_caractere(cp, r);
        p += n, resta -= n;
    }
    return r;
}

bool contem_dobrado(std::string_view palheiro, std::string_view agulha) {
    if (agulha.empty()) return true;
    return dobrar(palheiro).find(dobrar(agulha)) != std::string::npos;
}

bool iguais_dobrados(std::string_view a, std::string_view b) { return dobrar(a) == dobrar(b); }

}  // namespace pelmar::texto
