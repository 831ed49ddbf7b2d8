// One write of a service as a unit of work: the write lock taken before its first read, the
// work, the commit. Any failure rolls the session back and propagates, so a refused operation
// leaves nothing of itself behind, neither in the file nor in the session's records.
#pragma once

#include <type_traits>
#include <utility>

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

// The same for a write whose every input must come from the file as it is under the lock (a
// stock, a balance, a point total, the last number): it first ends whatever the session was
// reading (committing anything the caller had written) and forgets the records the session had
// loaded, since the data layer never reloads a record it holds. Records the caller loaded
// before are left behind: read them again afterwards.
template <class F> auto escrever_do_arquivo(Sessao& sessao, F&& trabalho) {
    sessao.commit();
    sessao.rollback();  // with no transaction open this only empties the identity map
    return escrever(sessao, std::forward<F>(trabalho));
}

}  // namespace pelmar::core
