// Synchronization at the counter: the status bar's state, with the progress of a run in course,
// and a run asked for by the operator. The run leaves the main loop through the long-call
// facility, so the counter goes on selling while it talks to the server (twenty seconds just to
// give up on one that does not answer); it keeps the company file it started on.
#include "pelmar_core/database.h"
#include "pelmar_core/services/sincronizacao/sync_service.h"
#include "pelmar_pdv/api.h"

namespace pelmar::pdv {

using namespace core;

Json PdvApi::estado_sincronizacao() {
    auto sessao = database::nova_sessao();
    return _sucesso(sync_service::estado(sessao));
}

Longa PdvApi::sincronizar() {
    if (!_operador()) return _sem_login();
    // Taken here, on the loop: a company switch meanwhile leaves the run on this file.
    auto motor = database::motor_ativo();
    return Trabalho{_corrida_do_arquivo("sincronizar", *motor), [motor](std::stop_token parar) -> Json {
                        Sessao local(motor);
                        sync_service::Opcoes opcoes;
                        opcoes.parar = std::move(parar);
                        try {
                            return _sucesso(sync_service::sincronizar(local, opcoes));
                        } catch (const sync_service::SincronizacaoError& e) {
                            return _falha(e.what());
                        }
                    }};
}

}  // namespace pelmar::pdv
