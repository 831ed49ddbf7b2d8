// The DANFCe of a counter sale printed again, for the consumer whose paper jammed or was lost:
// the sale's own NFC-e (authorized, or issued offline and still waiting) loaded into the NF-e
// library from its XML and printed as the issue printed it (the fiscal printer of the company's
// settings and the PDF). Nothing is sent to the authority and nothing is written; the answer
// says what happened and never raises.
#pragma once

#include <cstdint>

#include "pelmar_core/base/json.h"
#include "pelmar_core/dados/sessao.h"

namespace pelmar::core::danfce_service {

// {ok true, numero (the sale's), nota (the note's number), chave} once the library printed it;
// otherwise {ok false, erro}: "Venda {id} não encontrada.", "A venda {n} não tem NFC-e
// autorizada para reimprimir." (none, another model, or a note refused or cancelled), or the
// library's or the fiscal settings' own message. Ends the session's transaction before talking
// to the library, so it is called with nothing pending in the session.
Json reimprimir(Sessao& sessao, int64_t venda_id);

}  // namespace pelmar::core::danfce_service
