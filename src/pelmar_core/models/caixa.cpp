/*
 * Maps cash sessions and their movements to tables and attaches a change counter to both. Triggers
 * in the database keep the counters, so balances held in memory can be checked against them
 * without summing the movements again.
 */
#include "pelmar_core/models/caixa.h"

#include "pelmar_core/models/marca_indice.h"

namespace pelmar::core {

namespace {

// Works on its own copy of the table and assigns sql_adicional, replacing whatever was there. A
// table that also needs an order index must have both pieces of SQL combined here. colunas names
// the columns that the cached figures depend on.
Tabela com_contador(Tabela t, std::string_view contador, const std::vector<std::string_view>& colunas) {
    t.sql_adicional = sql_contador_mudancas(contador, t.nome, colunas);
    return t;
}

}  // namespace

const Tabela& CaixaSessao::descritor() {
    using C = CaixaSessao;
    static const Tabela t = com_contador(definir_tabela<C>("caixa_sessoes", {
        coluna("terminal_id", &C::terminal_id).fk("terminais"),
        coluna("operador_id", &C::operador_id).indice(),
        coluna("operador_nome", &C::operador_nome).texto(120),
        coluna("data_abertura", &C::data_abertura).padrao_gerado(),
        coluna("valor_abertura", &C::valor_abertura).decimal(18, 2).com_padrao(),
        coluna("data_fechamento", &C::data_fechamento),
        coluna("valor_fechamento_informado", &C::valor_fechamento_informado).decimal(18, 2),
        coluna("valor_fechamento_calculado", &C::valor_fechamento_calculado).decimal(18, 2),
        coluna("diferenca", &C::diferenca).decimal(18, 2),
        coluna("status", &C::status).texto(8).com_padrao(),
        coluna("tratamento_diferenca", &C::tratamento_diferenca).texto(20).com_padrao(),
        coluna("observacao", &C::observacao).texto(500),
        coluna("ativo", &C::ativo).com_padrao(),
    }), TABELA_CONTADOR_CAIXAS, {"terminal_id"});
    return t;
}

const Tabela& MovimentoCaixa::descritor() {
    using M = MovimentoCaixa;
    // The counter lists what a balance reads; descricao is left out because it changes no sum. If
    // a balance starts to read another column, add it here, or cached figures will miss its
    // changes.
    static const Tabela t = com_contador(definir_tabela<M>("movimentos_caixa", {
        coluna("caixa_sessao_id", &M::caixa_sessao_id).indice().fk("caixa_sessoes", "CASCADE"),
        coluna("tipo", &M::tipo).texto(12),
        coluna("forma_pagamento", &M::forma_pagamento).texto(40),
        coluna("valor", &M::valor).decimal(18, 2).com_padrao(),
        coluna("descricao", &M::descricao).texto(300),
        coluna("venda_id", &M::venda_id).fk("vendas"),
        coluna("data_hora", &M::data_hora).padrao_gerado(),
        coluna("ativo", &M::ativo).com_padrao(),
    }), TABELA_CONTADOR_MOVIMENTOS, {"caixa_sessao_id", "tipo", "forma_pagamento", "valor"});
    return t;
}

std::vector<const Tabela*> tabelas_caixa() {
    // Sessions come first because movements have a foreign key to them.
    return {&CaixaSessao::descritor(), &MovimentoCaixa::descritor()};
}

}  // namespace pelmar::core
