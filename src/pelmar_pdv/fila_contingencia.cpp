#include "pelmar_pdv/fila_contingencia.h"

#include <algorithm>
#include <exception>

#include "pelmar_core/services/fiscal/nfce_contingencia_service.h"
#include "pelmar_core/services/sistema/backup_service.h"

namespace pelmar::pdv {

// linha_ is the last member, so the thread starts once everything it uses exists, and is joined
// before any of it is destroyed.
FilaContingencia::FilaContingencia(std::chrono::milliseconds primeiro, MotorAtivo motor_ativo, Intervalo intervalo)
    : intervalo_(primeiro),
      motor_ativo_(std::move(motor_ativo)),
      intervalo_configurado_(std::move(intervalo)),
      linha_([this](std::stop_token p) { laco(p); }) {}

FilaContingencia::~FilaContingencia() {
    linha_.request_stop();
    acordar_.notify_all();
}

void FilaContingencia::rodar(const std::shared_ptr<core::Motor>& motor) {
    if (!motor) return;
    namespace nc = core::nfce_contingencia;
    try {
        // A run claims a note, sends it and records the answer in separate commits: a restore in
        // between would take the claim away and receive an answer for a note it does not have.
        auto uso = core::backup_service::usar_banco(motor->arquivo());
        core::Sessao sessao(motor);
        if (nc::offline_desde() && !nc::sondar_servico(sessao)) return;
        core::Sessao fila(motor);
        if (nc::nfce_pendentes(fila) > 0 || nc::a_resolver(fila) > 0) nc::transmitir_contingencia(fila);
    } catch (const std::exception&) {
        // A database or library that refuses now is tried again at the next interval.
    }
}

std::optional<std::chrono::milliseconds> FilaContingencia::intervalo_configurado(const std::shared_ptr<core::Motor>& motor) {
    if (!motor) return std::nullopt;
    try {
        core::Sessao sessao(motor);
        // At least one minute: a setting of 0 would otherwise make laco spin without waiting.
        return std::chrono::minutes(std::max(1, core::nfce_contingencia::ajustes(sessao).intervalo_minutos));
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

void FilaContingencia::laco(std::stop_token parar) {
    while (!parar.stop_requested()) {
        {
            std::unique_lock<std::mutex> g(mutex_);
            // The predicate is never true, so a stray wake-up does not start a run early; only the
            // elapsed time or a stop request ends the wait.
            acordar_.wait_for(g, parar, intervalo_, [] { return false; });
        }
        if (parar.stop_requested()) return;
        std::shared_ptr<core::Motor> motor;
        try {
            motor = motor_ativo_();
        } catch (const std::exception&) {
            continue;
        }
        rodar(motor);
        if (intervalo_configurado_)
            if (auto proximo = intervalo_configurado_(motor)) intervalo_ = *proximo;
    }
}

}  // namespace pelmar::pdv
