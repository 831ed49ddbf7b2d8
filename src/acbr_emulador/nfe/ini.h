// INI text as the library reads and writes it: sections in brackets, "k = v" or "k=v", LF or CRLF,
// ";" and "#" comments. Names are compared ignoring letter case but kept as first written, and
// sections and keys keep their order, so a file written back reads like the one read.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace acbr_emulador {

class Ini {
public:
    struct Secao {
        std::string nome;
        std::vector<std::pair<std::string, std::string>> chaves;
    };

    static Ini ler(std::string_view texto);

    // The value, or nothing when the section or the key is absent.
    std::optional<std::string> valor(std::string_view secao, std::string_view chave) const;
    // The value, or `padrao` when absent.
    std::string texto(std::string_view secao, std::string_view chave, std::string_view padrao = {}) const;
    bool tem_secao(std::string_view secao) const;
    const Secao* secao(std::string_view nome) const;

    void definir(std::string_view secao, std::string_view chave, std::string_view valor);

    // "[S]\nk=v\n...\n" with a blank line after each section; the keys in `omitir` (section, key)
    // are left out.
    std::string escrever(const std::vector<std::pair<std::string, std::string>>& omitir = {}) const;

    const std::vector<Secao>& secoes() const { return secoes_; }

private:
    std::vector<Secao> secoes_;
};

bool iguais_sem_caixa(std::string_view a, std::string_view b);
std::string_view aparar(std::string_view s);

}  // namespace acbr_emulador
