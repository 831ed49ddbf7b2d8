// The back office's e-mail: the test of the SMTP settings, which connects and authenticates with
// the company's server. The server may take its time-out per step, so the test runs off the main
// loop on sessions of its own while the pages go on being served. The settings themselves are
// the "email" configuration record (its password stored protected, never answered).
#include "pelmar_core/database.h"
#include "pelmar_core/services/comunicacao/email_service.h"
#include "pelmar_pdv/gestao.h"

namespace pelmar::pdv {

using namespace core;

Longa GestaoApi::testar_email() {
    if (auto recusa = _recusa_do_portao("configuracao:email")) return *recusa;
    auto motor = database::motor_ativo();
    return Trabalho{"", [motor](std::stop_token) {
                        try {
                            return PdvApi::_sucesso(email_service::testar(motor));
                        } catch (const email_service::EmailInvalidoError& e) {
                            return PdvApi::_falha(e);
                        }
                    }};
}

}  // namespace pelmar::pdv
