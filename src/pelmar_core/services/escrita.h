// How a service operation that writes begins and how it fails. It ends whatever the caller's
// session was reading (committing anything the caller had written), forgets the records that
// session had loaded, takes the write lock and only then reads: so every stock, balance or
// number the operation writes from was read under the lock, never from an earlier transaction
// (the data layer does not reload a record it already holds). Records the caller loaded before
// are left behind: read them again afterwards. Any failure rolls the whole operation back.
#pragma once

#include "pelmar_core/dados/sessao.h"

namespace pelmar::core {

template <class Corpo> auto em_escrita(Sessao& sessao, Corpo&& corpo) -> decltype(corpo()) {
    sessao.commit();
    sessao.rollback();  // with no transaction open this only empties the identity map
    sessao.iniciar_escrita();
    try {
        return corpo();
    } catch (...) {
        try {
            sessao.rollback();
        } catch (...) {
            // The session is discarded by the caller; the failure to report is the first one.
        }
        throw;
    }
}

}  // namespace pelmar::core
