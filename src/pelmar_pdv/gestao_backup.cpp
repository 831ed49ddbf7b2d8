// The back office's backups: copy now, the history, a restore, each under the "gestao" key of
// backups. The copy and the restore run off the main loop (a 200 MB file takes a second or
// more), so the counter keeps answering while they work; each takes the company file's engine on
// the loop, and a company switch meanwhile leaves it on its own file. The schedule's form is the
// configuration record "agendamento_backup" of the shell's configuration operations.
#include "pelmar_core/database.h"
#include "pelmar_core/services/sistema/backup_service.h"
#include "pelmar_core/services/acesso/usuario_service.h"
#include "pelmar_pdv/gestao.h"

namespace pelmar::pdv {

using namespace core;
namespace us = core::usuario_service;

Longa GestaoApi::executar_backup(const std::string& diretorio) {
    if (auto recusa = _recusa(us::chave_da_acao("backup"))) return *recusa;
    auto motor = database::motor_ativo();
    // Two requests for the same folder while a copy runs get that copy, not a second one.
    return Trabalho{PdvApi::_corrida_do_arquivo("executar_backup:" + diretorio, *motor),
                    [motor, diretorio](std::stop_token) {
                        return PdvApi::_sucesso(backup_service::executar_backup(motor, diretorio));
                    }};
}

Json GestaoApi::listar_backups() {
    return _guardado(us::chave_da_acao("backup"), [](Sessao& sessao, Sessao&) {
        return PdvApi::_sucesso({{"backups", backup_service::listar_backups(sessao)}});
    });
}

Longa GestaoApi::restaurar_backup(const std::string& caminho) {
    if (auto recusa = _recusa(us::chave_da_acao("restaurar"))) return *recusa;
    auto motor = database::motor_ativo();
    return Trabalho{PdvApi::_corrida_do_arquivo("restaurar_backup:" + caminho, *motor),
                    [motor, caminho](std::stop_token) {
                        return PdvApi::_sucesso(backup_service::restaurar_backup(motor, caminho));
                    }};
}

}  // namespace pelmar::pdv
