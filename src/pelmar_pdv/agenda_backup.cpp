#include "pelmar_pdv/agenda_backup.h"

#include <glib.h>

#include <exception>

#include "pelmar_core/database.h"
#include "pelmar_core/services/sistema/backup_service.h"

namespace pelmar::pdv {

namespace {

constexpr unsigned PRIMEIRA_OLHADA_S = 2;
constexpr unsigned INTERVALO_S = 60;

}  // namespace

AgendaBackup::AgendaBackup() { fonte_ = g_timeout_add_seconds(PRIMEIRA_OLHADA_S, tique, this); }

AgendaBackup::~AgendaBackup() {
    if (fonte_) g_source_remove(fonte_);
    if (linha_.joinable()) linha_.join();
}

int AgendaBackup::tique(void* dados) {
    auto* self = static_cast<AgendaBackup*>(dados);
    self->olhar();
    if (!self->primeira_) return G_SOURCE_CONTINUE;
    self->primeira_ = false;
    self->fonte_ = g_timeout_add_seconds(INTERVALO_S, tique, self);
    return G_SOURCE_REMOVE;
}

void AgendaBackup::olhar() {
    if (rodando_) return;
    if (linha_.joinable()) linha_.join();
    // The active file is read here, on the loop, where the storage swaps it.
    auto motor = core::database::motor_ativo();
    if (!motor) return;
    rodando_ = true;
    linha_ = std::thread([this, motor] {
        try {
            core::backup_service::executar_agendamento(motor, agora_utc());
        } catch (const std::exception&) {
            // A database that refuses now is looked at again at the next minute.
        }
        rodando_ = false;
    });
}

}  // namespace pelmar::pdv
