#include "pelmar_core/models/venda.h"

namespace pelmar::core {

const Tabela& MeioPagamento::descritor() {
    using M = MeioPagamento;
    static const Tabela t = definir_tabela<M>("meios_pagamento", {
        coluna("nome", &M::nome).texto(60),
        coluna("tipo", &M::tipo).texto(20).com_padrao(),
        coluna("ordem", &M::ordem).com_padrao(),
        coluna("aceita_parcelas", &M::aceita_parcelas).com_padrao(),
        coluna("escopo", &M::escopo).texto(12).com_padrao(),
        coluna("terminais", &M::terminais).texto(2000),
        coluna("ativo", &M::ativo).com_padrao(),
    });
    return t;
}

namespace {

// Indexes that files made before them must get too: schema preparation runs these on every start.
Tabela com_indices(Tabela t, std::vector<std::string> sql) {
    t.sql_adicional = std::move(sql);
    return t;
}

}  // namespace

// nota_saida_id is a reference like any other so that synchronization translates it through the
// invoice's uuid: a bare local id would point at the wrong invoice on every other database.
const Tabela& Venda::descritor() {
    using V = Venda;
    // The station's heartbeat counts today's sales on every status call: by date it reads only
    // today's rows, not a station's whole past.
    static const Tabela t = com_indices(definir_tabela<V>("vendas", {
        coluna("numero", &V::numero).indice(),
        coluna("data", &V::data).padrao_gerado(),
        coluna("sub_total", &V::sub_total).decimal(18, 2).com_padrao(),
        coluna("desconto", &V::desconto).decimal(18, 2).com_padrao(),
        coluna("total", &V::total).decimal(18, 2).com_padrao(),
        coluna("forma_pagamento", &V::forma_pagamento).texto(40).com_padrao(),
        coluna("status", &V::status).texto(20).com_padrao(),
        coluna("caixa_sessao_id", &V::caixa_sessao_id).indice().fk("caixa_sessoes"),
        coluna("cliente_id", &V::cliente_id).fk("pessoas"),
        coluna("cpf_cnpj_consumidor", &V::cpf_cnpj_consumidor).texto(14),
        coluna("pontos_gerados", &V::pontos_gerados).com_padrao(),
        coluna("nota_saida_id", &V::nota_saida_id).indice().fk("notas_saida"),
        coluna("chave_nfce", &V::chave_nfce).texto(44).indice(),
        coluna("tipo", &V::tipo).texto(12).com_padrao(),
        coluna("venda_origem_id", &V::venda_origem_id).indice().fk("vendas"),
        coluna("motivo", &V::motivo).texto(200),
        coluna("pontos_resgatados", &V::pontos_resgatados).com_padrao(),
    }), {"CREATE INDEX IF NOT EXISTS \"ix_vendas_data\" ON \"vendas\" (\"data\")"});
    return t;
}

const Tabela& VendaItem::descritor() {
    using I = VendaItem;
    // A cancellation, a return and the receipt read one sale's lines: by sale, not by scanning
    // every line ever sold.
    static const Tabela t = com_indices(definir_tabela<I>("venda_itens", {
        coluna("venda_id", &I::venda_id).fk("vendas", "CASCADE"),
        coluna("produto_id", &I::produto_id).fk("produtos"),
        coluna("descricao", &I::descricao).texto(200),
        coluna("quantidade", &I::quantidade).decimal(12, 3),
        coluna("preco_unitario", &I::preco_unitario).decimal(18, 2),
        coluna("desconto", &I::desconto).decimal(18, 2).com_padrao(),
        coluna("total", &I::total).decimal(18, 2),
        coluna("promocao_id", &I::promocao_id).fk("promocoes"),
        coluna("promocao_descricao", &I::promocao_descricao).texto(150),
    }), {"CREATE INDEX IF NOT EXISTS \"ix_venda_itens_venda_id\" ON \"venda_itens\" (\"venda_id\")"});
    return t;
}

const Tabela& VendaPagamento::descritor() {
    using P = VendaPagamento;
    static const Tabela t = definir_tabela<P>(
        "venda_pagamentos", colunas_parte_de_pagamento(coluna("venda_id", &P::venda_id).indice().fk("vendas", "CASCADE")));
    return t;
}

const Tabela& MovimentacaoEstoque::descritor() {
    using M = MovimentacaoEstoque;
    static const Tabela t = definir_tabela<M>("movimentacoes_estoque", {
        coluna("produto_id", &M::produto_id).indice().fk("produtos"),
        coluna("tipo", &M::tipo).texto(10),
        coluna("quantidade", &M::quantidade).decimal(12, 3),
        coluna("estoque_apos", &M::estoque_apos).decimal(12, 3),
        coluna("motivo", &M::motivo).texto(200).com_padrao(),
        coluna("venda_id", &M::venda_id).fk("vendas"),
    });
    return t;
}

const Tabela& Pedido::descritor() {
    using P = Pedido;
    static const Tabela t = definir_tabela<P>("pedidos", {
        coluna("numero", &P::numero).indice(),
        coluna("data_emissao", &P::data_emissao).padrao_gerado(),
        coluna("data_validade", &P::data_validade),
        coluna("status", &P::status).texto(12).com_padrao(),
        coluna("cliente_id", &P::cliente_id).fk("pessoas"),
        coluna("cliente_nome", &P::cliente_nome).texto(150),
        coluna("cliente_documento", &P::cliente_documento).texto(14),
        coluna("vendedor_id", &P::vendedor_id).fk("pessoas"),
        coluna("sub_total", &P::sub_total).decimal(18, 2).com_padrao(),
        coluna("desconto", &P::desconto).decimal(18, 2).com_padrao(),
        coluna("total", &P::total).decimal(18, 2).com_padrao(),
        coluna("observacao", &P::observacao).texto(1000),
        coluna("ativo", &P::ativo).com_padrao(),
        coluna("venda_id", &P::venda_id).fk("vendas"),
    });
    return t;
}

const Tabela& ItemPedido::descritor() {
    using I = ItemPedido;
    static const Tabela t = definir_tabela<I>("itens_pedido", {
        coluna("pedido_id", &I::pedido_id).indice().fk("pedidos", "CASCADE"),
        coluna("produto_id", &I::produto_id).fk("produtos"),
        coluna("sequencia", &I::sequencia).com_padrao(),
        coluna("descricao", &I::descricao).texto(200),
        coluna("unidade", &I::unidade).texto(6).com_padrao(),
        coluna("codigo_barras", &I::codigo_barras).texto(20),
        coluna("quantidade", &I::quantidade).decimal(12, 3).com_padrao(),
        coluna("preco_unitario", &I::preco_unitario).decimal(18, 2).com_padrao(),
        coluna("desconto", &I::desconto).decimal(18, 2).com_padrao(),
        coluna("total", &I::total).decimal(18, 2).com_padrao(),
        coluna("observacao", &I::observacao).texto(300),
    });
    return t;
}

std::vector<const Tabela*> tabelas_venda() {
    return {&MeioPagamento::descritor(), &Venda::descritor(), &VendaItem::descritor(),
            &VendaPagamento::descritor(), &MovimentacaoEstoque::descritor(), &Pedido::descritor(), &ItemPedido::descritor()};
}

}  // namespace pelmar::core
