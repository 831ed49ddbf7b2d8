// A program's claim on a note while it sends it to the authority: "host|pid|instant", written in
// the commit that precedes the send and cleared when the answer is recorded. Another program
// (or this one's queue, on its own thread) leaves a note alone while its claim is alive; a claim
// whose program is gone (killed, crashed) or that is too old means the outcome of that send is
// unknown: the note is consulted before anything is sent again.
#pragma once

#include <chrono>
#include <string>

#include "pelmar_core/base/tempo.h"

namespace pelmar::core::reserva_de_envio {

// A claim older than this is taken over even when its program still runs (hung on a send).
inline constexpr std::chrono::seconds VALIDADE = std::chrono::minutes(10);

// This process's claim, made now.
std::string minha(Instante agora);

// A claim nobody holds any more (pid 0), kept so the next sender consults first.
std::string abandonada(Instante agora);

// Whether the claim was made by this very process.
bool desta(const std::string& reserva);

// Whether the claim is still held: younger than `validade` and, when made on this machine, its
// program still runs. A claim of this very process counts as held only with `deste_processo`
// (another thread of it may be sending); otherwise it is a leftover of an earlier attempt.
bool viva(const std::string& reserva, Instante agora, std::chrono::seconds validade, bool deste_processo = false);

}  // namespace pelmar::core::reserva_de_envio
