// The message of the error of kind Erro that `f` raises, or "(nada foi lançado)": tests compare
// operator messages word for word, and a call that raised nothing shows as such in the failure.
#pragma once

#include <string>

namespace pelmar::teste {

template <class Erro, class F> std::string mensagem_de(F&& f) {
    try {
        f();
    } catch (const Erro& e) {
        return e.what();
    }
    return "(nada foi lançado)";
}

}  // namespace pelmar::teste
