// The one way a call of the page runs off the main loop. A long operation (synchronization, the
// portal, a backup, an e-mail) is prepared on the loop from the bridge's state, runs on a thread of
// its own with sessions of its own, and its outcome is handed back to the main loop that owns the
// facility, which answers the page. Meanwhile the loop goes on serving every other call, and
// several long calls may be in flight at once, each outcome reaching the call it belongs to.
//
// Calls that name the same run (`Trabalho::chave`) while it is in course share it: the later ones
// start nothing and get that run's outcome. Destroying the facility asks its runs to stop (their
// stop token) where stopping loses nothing and waits for them, so closing the program never cuts a
// run between its writes; outcomes not yet delivered then are dropped, since the page that asked
// is gone. A run reports its own progress where its service keeps it.
#pragma once

#include <cstddef>
#include <exception>
#include <functional>
#include <memory>
#include <stop_token>
#include <string>
#include <variant>

#include "pelmar_core/base/json.h"

namespace pelmar::pdv {

// A long call's work, prepared on the main loop. It runs on another thread, so it must not touch
// the bridge (its fields belong to the loop): whatever it needs it took when it was prepared, the
// company file's engine first, so a company switch meanwhile leaves it on its own file.
struct Trabalho {
    // Non-empty: the run this call asks for (one synchronization per company file); a call naming
    // a run in course joins it.
    std::string chave;
    // Gets the request to stop: the program is closing, and the run should end at its next point
    // where stopping loses nothing.
    std::function<Json(std::stop_token)> executar;
};

// What a long operation answers on the loop: the envelope at once (nobody signed in, a bad
// argument), or the work to run off the loop.
using Longa = std::variant<Json, Trabalho>;

// How a call ended: its answer, or the error that escaped the operation (then `erro` is set).
struct Desfecho {
    Json resposta;
    std::exception_ptr erro;
};

class ChamadasLongas {
public:
    // Runs on the loop with the call's outcome.
    using Entrega = std::function<void(Desfecho)>;

    // Outcomes go to the main context that is the calling thread's default.
    ChamadasLongas();
    // Asks the runs it started to stop, waits for them, and drops the outcomes not yet delivered.
    ~ChamadasLongas();
    ChamadasLongas(const ChamadasLongas&) = delete;
    ChamadasLongas& operator=(const ChamadasLongas&) = delete;

    // Starts the work on a thread of its own, or, when a run under the same non-empty key is in
    // course in this process, waits for that one. Never runs `entregar` before returning.
    void iniciar(Trabalho trabalho, Entrega entregar);

    // Calls started here whose outcome has not been delivered yet.
    std::size_t pendentes() const;

    // Implementation state, shared with the runs' threads and the loop's sources.
    struct Destino;

private:
    std::shared_ptr<Destino> destino_;
};

}  // namespace pelmar::pdv
