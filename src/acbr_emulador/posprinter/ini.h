// The libraries' configuration (the NF-e library reads its documents with it too): INI text with sections and `key = value` lines, read leniently
// (comments, CR LF, a byte-order mark, blanks around names and values) and looked up ignoring
// the case of section and key names. Order and spelling are kept, so writing it back gives the
// same file. Never fails on content: a broken line is skipped.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace pelmar::emulador {

class Ini {
public:
    static Ini ler(std::string_view texto);

    std::optional<std::string> valor(std::string_view secao, std::string_view chave) const;
    void definir(std::string_view secao, std::string_view chave, std::string_view valor);
    std::string texto() const;  // "[Secao]" then "chave = valor" lines, a blank line after each section
    bool tem_secao(std::string_view secao) const;  // a section holding at least one key
    bool vazio() const;                            // no key at all
    void remover(std::string_view secao, std::string_view chave);

private:
    struct Secao {
        std::string nome;
        std::vector<std::pair<std::string, std::string>> chaves;
    };
    Secao* achar(std::string_view secao);
    const Secao* achar(std::string_view secao) const;
    std::vector<Secao> secoes_;
};

// ASCII case-insensitive equality (names in these files are ASCII).
bool iguais_sem_caixa(std::string_view a, std::string_view b);

}  // namespace pelmar::emulador
