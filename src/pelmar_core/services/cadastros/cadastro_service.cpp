#include "pelmar_core/services/cadastros/cadastro_service.h"

#include <string>
#include <string_view>

#include "pelmar_core/base/texto.h"

namespace pelmar::core::cadastro_service {

namespace {

// The list is comma-separated ids as text; blanks around an entry and empty entries mean
// nothing, so " 3, ,12" names terminals 3 and 12.
bool _lista_tem(std::string_view lista, std::string_view id) {
    for (auto item : texto::itens_da_lista(lista))
        if (item == id) return true;
    return false;
}

}  // namespace

std::vector<std::shared_ptr<MeioPagamento>> formas_pagamento_do_terminal(Sessao& sessao,
                                                                         std::optional<int64_t> terminal_id) {
    auto ativas = sessao.consultar<MeioPagamento>("WHERE ativo = 1 ORDER BY ordem, id");
    std::string id = terminal_id ? std::to_string(*terminal_id) : std::string();
    std::vector<std::shared_ptr<MeioPagamento>> r;
    for (auto& f : ativas) {
        bool todos = f->escopo == "Todos";
        if (todos || (terminal_id && f->terminais && _lista_tem(*f->terminais, id))) r.push_back(f);
    }
    return r;
}

}  // namespace pelmar::core::cadastro_service
