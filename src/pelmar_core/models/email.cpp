/*
 * Describes how the SMTP settings record is stored, by binding its members to the columns of
 * configuracoes_email, and hands that table to the schema list.
 */
#include "pelmar_core/models/email.h"

namespace pelmar::core {

const Tabela& ConfiguracaoEmail::descritor() {
    using C = ConfiguracaoEmail;
    // smtp_host, smtp_usuario, smtp_senha and remetente start empty and take no default, so they
    // are null unless set, while smtp_porta starts at 587.
    static const Tabela t = definir_tabela<C>("configuracoes_email", {
        coluna("smtp_host", &C::smtp_host).texto(120),
        coluna("smtp_porta", &C::smtp_porta).com_padrao(),
        coluna("smtp_usuario", &C::smtp_usuario).texto(120),
        // Long enough for the protected form (segredos.h); the clear password is up to 200.
        coluna("smtp_senha", &C::smtp_senha).texto(464).secreta(),
        coluna("usar_ssl", &C::usar_ssl).com_padrao(),
        coluna("remetente", &C::remetente).texto(150),
        coluna("nome_remetente", &C::nome_remetente).texto(80).com_padrao(),
        coluna("ativo", &C::ativo).com_padrao(),
    });
    return t;
}

std::vector<const Tabela*> tabelas_email() {
    return {&ConfiguracaoEmail::descritor()};
}

}  // namespace pelmar::core
