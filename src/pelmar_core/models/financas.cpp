/*
 * Maps the chart of accounts and the cash accounts to planos_conta and contas_caixa. Each
 * descriptor is built once, on first use, and carries an extra index for listing by code or by
 * name.
 */
#include "pelmar_core/models/financas.h"

namespace pelmar::core {

const Tabela& PlanoConta::descritor() {
    using P = PlanoConta;
    // plano_conta_pai_id references this same table and is optional, so a top-level account leaves
    // it null. It names no delete action, so removing a parent does not cascade to its children.
    static const Tabela t = com_sql_adicional(definir_tabela<P>("planos_conta", {
        coluna("codigo", &P::codigo).texto(20).indice(),
        coluna("nome", &P::nome).texto(120),
        coluna("descricao", &P::descricao).texto(300),
        coluna("tipo", &P::tipo).texto(8).com_padrao(),
        coluna("plano_conta_pai_id", &P::plano_conta_pai_id).fk("planos_conta"),
        coluna("aceita_lancamentos", &P::aceita_lancamentos).com_padrao(),
        coluna("ativo", &P::ativo).com_padrao(),
    }), {sql_indice_de_ordem("planos_conta", "codigo")});
    return t;
}

const Tabela& ContaCaixa::descritor() {
    using C = ContaCaixa;
    static const Tabela t = com_sql_adicional(definir_tabela<C>("contas_caixa", {
        coluna("nome", &C::nome).texto(80),
        coluna("tipo", &C::tipo).texto(10).com_padrao(),
        coluna("banco", &C::banco).texto(60),
        coluna("agencia", &C::agencia).texto(12),
        coluna("conta", &C::conta).texto(20),
        coluna("saldo_inicial", &C::saldo_inicial).decimal(18, 2).com_padrao(),
        coluna("ativo", &C::ativo).com_padrao(),
    }), {sql_indice_de_ordem("contas_caixa", "nome")});
    return t;
}

std::vector<const Tabela*> tabelas_financas() {
    // Neither table references the other, so their order here is free.
    return {&PlanoConta::descritor(), &ContaCaixa::descritor()};
}

}  // namespace pelmar::core
