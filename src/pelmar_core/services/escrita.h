// One write of a service as a unit of work: the write lock taken before its first read, the
// work, the commit. Any failure rolls the session back and propagates, so a refused operation
// leaves nothing of itself behind, neither in the file nor in the session's records.
#pragma once

#include <type_traits>

#include "pelmar_core/dados/sessao.h"

namespace pelmar::core {

template <class F> auto escrever(Sessao& sessao, F&& trabalho) {
    sessao.iniciar_escrita();
    try {
        if constexpr (std::is_void_v<std::invoke_result_t<F&>>) {
            trabalho();
            sessao.commit();
        } else {
            auto resultado = trabalho();
            sessao.commit();
            return resultado;
        }
    } catch (...) {
        sessao.rollback();
        throw;
    }
}

}  // namespace pelmar::core
