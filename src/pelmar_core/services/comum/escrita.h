// One write of a service as a unit of work: whatever the session was doing is committed, the
// write lock is taken before the write's first read, then the work and the commit. Any failure
// of the work rolls the session back and propagates, so a refused operation leaves nothing of
// itself behind, neither in the file nor in the session's records. Committing first lets a caller
// read with the same session before it writes (the data layer never upgrades a read transaction),
// and a refusal never takes the caller's earlier work down with it.
//
// A caller that already holds the lock (it called iniciar_escrita() before its first read, as
// the counter does to check a permission and then act on it) is not committed first: the work
// joins that transaction, so nothing another program commits can fall between the caller's
// reads and the work. The commit at the end, or the rollback of a refusal, is then the whole
// unit's, the caller's reads and writes included.
#pragma once

#include <type_traits>
#include <utility>

#include "pelmar_core/dados/sessao.h"

namespace pelmar::core {

inline void tomar_escrita(Sessao& sessao) {
    if (sessao.em_escrita()) return;
    sessao.commit();
    sessao.iniciar_escrita();
}

template <class F> auto escrever(Sessao& sessao, F&& trabalho) {
    tomar_escrita(sessao);
    // Any failure rolls the unit back whole, so a flush inside it needs no savepoint of its own.
    sessao.escrita_inteira();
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
// before are left behind: read them again afterwards. A caller whose every record was read
// under the lock it still holds keeps its transaction and its records (see the top).
template <class F> auto escrever_do_arquivo(Sessao& sessao, F&& trabalho) {
    if (!sessao.lendo_sob_a_trava()) {
        sessao.commit();
        sessao.rollback();  // with no transaction open this only empties the identity map
    }
    return escrever(sessao, std::forward<F>(trabalho));
}

}  // namespace pelmar::core
