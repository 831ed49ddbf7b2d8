// Operator accounts (installation database), permission groups and the group each operator has
// in a company (company database).
#pragma once

#include "pelmar_core/models/entidade.h"

namespace pelmar::core {

struct GrupoPermissao : EntidadeBase {
    std::string nome;
    std::optional<std::string> descricao;
    std::optional<std::string> permissoes_gestao;
    std::optional<std::string> permissoes_pdv;
    bool ativo = true;
    PELMAR_ENTIDADE(GrupoPermissao)
};

// usuario_id is a plain number: users live in the installation file, this row in the company's.
struct PermissaoUsuarioEmpresa : EntidadeBase {
    int64_t usuario_id = 0;
    std::optional<int64_t> grupo_permissao_id;
    PELMAR_ENTIDADE(PermissaoUsuarioEmpresa)
};

struct Usuario : EntidadeBase {
    std::string nome;
    std::string login;
    std::string senha_hash;  // empty never matches a password
    std::optional<std::string> email;
    bool primeiro_acesso = true;
    bool suporte = false;
    std::optional<Instante> ultimo_login;
    bool ativo = true;
    PELMAR_ENTIDADE(Usuario)
};

std::vector<const Tabela*> tabelas_acesso();

}  // namespace pelmar::core
