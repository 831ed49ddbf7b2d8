#include "pelmar_core/services/comum/agregado.h"

namespace pelmar::core::agregado {

std::optional<int64_t> versao(Sessao& sessao, std::string_view tabela_contador) {
    sessao.flush();  // outside the catch: a write that fails must not read as a missing counter
    try {
        auto v = sessao.escalar("SELECT versao FROM \"" + std::string(tabela_contador) + "\" WHERE id = 1");
        if (v) return detalhe::inteiro_de(*v);
    } catch (const ErroBanco&) {
        // A file prepared by an older version has no counter yet.
    }
    return std::nullopt;
}

}  // namespace pelmar::core::agregado
