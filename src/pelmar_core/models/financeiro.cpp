/*
 * Maps titles, installments, settlements and payment conditions to their tables. Each descriptor
 * is a static built on first use, and tabelas_financeiro passes their addresses to the schema.
 * Cascading keys link settlement to installment and installment to title, so deleting a title
 * removes both levels below it.
 */
#include "pelmar_core/models/financeiro.h"

namespace pelmar::core {

const Tabela& TituloFinanceiro::descritor() {
    using T = TituloFinanceiro;
    // The six foreign keys name no delete action: these rows are referred to, not owned. `tipo`
    // has no com_padrao(), so whoever creates a title must set it, while `status` falls back to
    // Aberto. data_emissao is filled by code and gets no DEFAULT clause.
    static const Tabela t = definir_tabela<T>("titulos_financeiros", {
        coluna("tipo", &T::tipo).texto(8).indice(),
        coluna("descricao", &T::descricao).texto(200),
        coluna("documento", &T::documento).texto(40),
        coluna("pessoa_id", &T::pessoa_id).fk("pessoas"),
        coluna("plano_conta_id", &T::plano_conta_id).fk("planos_conta"),
        coluna("contrato_id", &T::contrato_id).fk("contratos"),
        coluna("nota_entrada_id", &T::nota_entrada_id).fk("notas_entrada"),
        coluna("nota_saida_id", &T::nota_saida_id).fk("notas_saida"),
        coluna("venda_id", &T::venda_id).fk("vendas"),
        coluna("data_emissao", &T::data_emissao).padrao_gerado(),
        coluna("data_competencia", &T::data_competencia),
        coluna("valor_total", &T::valor_total).decimal(18, 2).com_padrao(),
        coluna("status", &T::status).texto(12).com_padrao(),
        coluna("observacoes", &T::observacoes).texto(1000),
        coluna("ativo", &T::ativo).com_padrao(),
    });
    return t;
}

const Tabela& ParcelaFinanceira::descritor() {
    using P = ParcelaFinanceira;
    // Two columns reference titulos_financeiros, but only titulo_id owns the installment and
    // cascades; titulo_renegociacao_id is a plain link. Because boleto_id is an ordinary key,
    // boletos is placed before this table. A key from boletos to this table would have to use
    // fk_de_volta, or `ordenar` would report a cycle.
    static const Tabela t = definir_tabela<P>("parcelas_financeiras", {
        coluna("titulo_id", &P::titulo_id).indice().fk("titulos_financeiros", "CASCADE"),
        coluna("numero", &P::numero).com_padrao(),
        coluna("data_vencimento", &P::data_vencimento).padrao_gerado(),
        coluna("valor", &P::valor).decimal(18, 2).com_padrao(),
        coluna("forma_pagamento", &P::forma_pagamento).texto(20).com_padrao(),
        coluna("status", &P::status).texto(12).com_padrao(),
        coluna("boleto_id", &P::boleto_id).fk("boletos"),
        coluna("titulo_renegociacao_id", &P::titulo_renegociacao_id).fk("titulos_financeiros"),
        coluna("observacoes", &P::observacoes).texto(500),
        coluna("ativo", &P::ativo).com_padrao(),
    });
    return t;
}

const Tabela& LiquidacaoParcela::descritor() {
    using L = LiquidacaoParcela;
    // Principal, interest, fine and discount are separate amounts with two decimals, each 0 by
    // default. A new settlement starts with `conciliado` false and no data_conciliacao.
    static const Tabela t = definir_tabela<L>("liquidacoes_parcela", {
        coluna("parcela_id", &L::parcela_id).indice().fk("parcelas_financeiras", "CASCADE"),
        coluna("data_pagamento", &L::data_pagamento).padrao_gerado(),
        coluna("valor_principal", &L::valor_principal).decimal(18, 2).com_padrao(),
        coluna("juros", &L::juros).decimal(18, 2).com_padrao(),
        coluna("multa", &L::multa).decimal(18, 2).com_padrao(),
        coluna("desconto", &L::desconto).decimal(18, 2).com_padrao(),
        coluna("forma_pagamento", &L::forma_pagamento).texto(20).com_padrao(),
        coluna("conta_caixa_id", &L::conta_caixa_id).fk("contas_caixa"),
        coluna("conciliado", &L::conciliado).com_padrao(),
        coluna("data_conciliacao", &L::data_conciliacao),
        coluna("observacoes", &L::observacoes).texto(500),
        coluna("ativo", &L::ativo).com_padrao(),
    });
    return t;
}

const Tabela& CondicaoPagamento::descritor() {
    using C = CondicaoPagamento;
    // The two rates are percentages with four decimals: 2.5 percent is held as 2.5, not 0.025, and
    // decimal(7, 4) leaves three digits before the point. A condition left at its defaults has one
    // installment, due in 30 days.
    static const Tabela t = com_sql_adicional(definir_tabela<C>("condicoes_pagamento", {
        coluna("nome", &C::nome).texto(60),
        coluna("numero_parcelas", &C::numero_parcelas).com_padrao(),
        coluna("primeiro_vencimento_dias", &C::primeiro_vencimento_dias).com_padrao(),
        coluna("intervalo_dias", &C::intervalo_dias).com_padrao(),
        coluna("taxa_juros_mensal", &C::taxa_juros_mensal).decimal(7, 4).com_padrao(),
        coluna("percentual_entrada", &C::percentual_entrada).decimal(7, 4).com_padrao(),
        coluna("ativo", &C::ativo).com_padrao(),
    }), {sql_indice_de_ordem("condicoes_pagamento", "nome")});
    return t;
}

std::vector<const Tabela*> tabelas_financeiro() {
    // Title, installment and settlement already stand parent first, so `ordenar` keeps them in
    // this sequence.
    return {&TituloFinanceiro::descritor(), &ParcelaFinanceira::descritor(), &LiquidacaoParcela::descritor(),
            &CondicaoPagamento::descritor()};
}

}  // namespace pelmar::core
