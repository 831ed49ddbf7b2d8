// The company's SMTP settings (the first row is the one used), edited among the system
// settings. The password is protected at rest and never shown back in clear.
#pragma once

#include "pelmar_core/models/entidade.h"

namespace pelmar::core {

struct ConfiguracaoEmail : EntidadeBase {
    std::optional<std::string> smtp_host;
    int64_t smtp_porta = 587;
    std::optional<std::string> smtp_usuario;  // empty: no authentication
    std::optional<std::string> smtp_senha;    // protected at rest (segredos.h)
    bool usar_ssl = true;  // direct TLS from the first byte, when the port does not decide
    std::optional<std::string> remetente;     // empty: the user name
    std::string nome_remetente = "Pelmar Sistema";
    bool ativo = true;
    PELMAR_ENTIDADE(ConfiguracaoEmail)
};

std::vector<const Tabela*> tabelas_email();

}  // namespace pelmar::core
