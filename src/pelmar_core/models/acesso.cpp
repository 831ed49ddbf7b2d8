/*
 * Describes the operator accounts, the permission groups and the group assignments to the data
 * layer. A descriptor is built on the first call and is the same object afterwards, so the
 * pointers that tabelas_acesso() collects stay valid until the program ends. Accounts belong to
 * the installation file, groups and assignments to a company's.
 */
#include "pelmar_core/models/acesso.h"

namespace pelmar::core {

const Tabela& GrupoPermissao::descritor() {
    using G = GrupoPermissao;
    static const Tabela t = com_sql_adicional(definir_tabela<G>("grupos_permissao", {
        coluna("nome", &G::nome).texto(60),
        coluna("descricao", &G::descricao).texto(300),
        coluna("permissoes_gestao", &G::permissoes_gestao).texto(2000),
        coluna("permissoes_pdv", &G::permissoes_pdv).texto(1000),
        coluna("ativo", &G::ativo).com_padrao(),
    }), {sql_indice_de_ordem("grupos_permissao", "nome")});
    return t;
}

const Tabela& PermissaoUsuarioEmpresa::descritor() {
    using P = PermissaoUsuarioEmpresa;
    // The unique usuario_id allows one row per operator in a company file, hence one group at
    // most. It has no foreign key because SQLite cannot enforce one across two files.
    static const Tabela t = definir_tabela<P>("permissoes_usuario_empresa", {
        coluna("usuario_id", &P::usuario_id).unica_indexada(),
        coluna("grupo_permissao_id", &P::grupo_permissao_id).fk("grupos_permissao"),
    });
    return t;
}

const Tabela& Usuario::descritor() {
    using U = Usuario;
    static const Tabela t = com_sql_adicional(definir_tabela<U>("usuarios", {
        coluna("nome", &U::nome).texto(120),
        coluna("login", &U::login).texto(60).unica_indexada(),
        coluna("senha_hash", &U::senha_hash).texto(200).com_padrao(),
        coluna("email", &U::email).texto(150),
        coluna("primeiro_acesso", &U::primeiro_acesso).com_padrao(),
        coluna("suporte", &U::suporte).com_padrao(),
        coluna("ultimo_login", &U::ultimo_login),
        coluna("ativo", &U::ativo).com_padrao(),
    }), {sql_indice_de_ordem("usuarios", "nome")});
    return t;
}

std::vector<const Tabela*> tabelas_acesso() {
    return {&GrupoPermissao::descritor(), &PermissaoUsuarioEmpresa::descritor(), &Usuario::descritor()};
}

}  // namespace pelmar::core
