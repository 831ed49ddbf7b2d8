// The records of synchronization and of the provider's portal: this terminal's server settings
// and the portal messages it received. Both stay on this machine (they hold its credential, its
// receive watermark and what its operator has read); the synchronizer leaves them out by name.
#pragma once

#include "pelmar_core/models/entidade.h"

namespace pelmar::core {

// Single row: the first row is the configuration.
struct ConfiguracaoSincronizacao : EntidadeBase {
    bool ativo = false;
    std::optional<std::string> host;
    int64_t porta = 5432;
    std::optional<std::string> banco;    // empty means "pelmar"
    std::optional<std::string> usuario;  // empty means no credential at all
    std::optional<std::string> senha;    // protected at rest (segredos.h)
    bool exigir_ssl = true;
    std::optional<std::string> dispositivo;
    int64_t intervalo_minutos = 5;
    std::optional<Instante> ultima_sincronizacao;  // receive watermark, server time minus the margin
    std::optional<std::string> ultimo_erro;
    int64_t enviados = 0;
    int64_t recebidos = 0;
    PELMAR_ENTIDADE(ConfiguracaoSincronizacao)
};

// The base column criado_em is when this terminal received it; criado_em_portal when it was published.
struct MensagemRecebida : EntidadeBase {
    int64_t portal_id = 0;
    std::string titulo;
    std::string corpo;
    std::string tipo = "Informativo";
    Instante criado_em_portal{};
    bool lida = false;
    PELMAR_ENTIDADE(MensagemRecebida)
};

std::vector<const Tabela*> tabelas_sincronizacao();

}  // namespace pelmar::core
