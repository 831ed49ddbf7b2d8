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

// The notes this file received from other terminals (by uuid): another station's offline NFC-e
// is that station's to send, never this one's. Local to the file; never synchronized.
inline constexpr std::string_view TABELA_NOTAS_DE_FORA = "notas_recebidas_de_fora";
// The condition, on a query of notas_saida, that keeps only the notes issued at this station.
inline constexpr std::string_view SO_NOTAS_DESTA_ESTACAO =
    "\"uuid\" NOT IN (SELECT \"uuid\" FROM \"notas_recebidas_de_fora\")";

std::vector<const Tabela*> tabelas_sincronizacao();

}  // namespace pelmar::core
