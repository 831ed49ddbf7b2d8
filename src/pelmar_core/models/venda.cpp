#include "pelmar_core/models/venda.h"

#include <fmt/format.h>

namespace pelmar::core {

const Tabela& MeioPagamento::descritor() {
    using M = MeioPagamento;
    static const Tabela t = com_sql_adicional(definir_tabela<M>("meios_pagamento", {
        coluna("nome", &M::nome).texto(60),
        coluna("tipo", &M::tipo).texto(20).com_padrao(),
        coluna("ordem", &M::ordem).com_padrao(),
        coluna("aceita_parcelas", &M::aceita_parcelas).com_padrao(),
        coluna("escopo", &M::escopo).texto(12).com_padrao(),
        coluna("terminais", &M::terminais).texto(2000),
        coluna("ativo", &M::ativo).com_padrao(),
    }), {sql_indice_de_ordem("meios_pagamento", "ordem")});
    return t;
}

// nota_saida_id is a reference like any other so that synchronization translates it through the
// invoice's uuid: a bare local id would point at the wrong invoice on every other database.
const Tabela& Venda::descritor() {
    using V = Venda;
    // The station's heartbeat counts today's sales on every status call: by date it reads only
    // today's rows, not a station's whole past.
    static const Tabela t = com_sql_adicional(definir_tabela<V>("vendas", {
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
    static const Tabela t = com_sql_adicional(definir_tabela<I>("venda_itens", {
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
    // The helper takes the owner column and returns the full column list, so the payment columns
    // are defined in one place and only the link to the sale is given here. CASCADE removes the
    // payments together with their sale.
    static const Tabela t = definir_tabela<P>(
        "venda_pagamentos", colunas_parte_de_pagamento(coluna("venda_id", &P::venda_id).indice().fk("vendas", "CASCADE")));
    return t;
}

namespace {

// The signed effect of movement X ("NEW" or "OLD") on its product's stock. An adjustment's
// quantity carries no sign: its direction is kept apart, taken when it is written (or received).
std::string efeito_no_estoque(const char* x) {
    return fmt::format("(CASE {0}.\"tipo\" WHEN 'Entrada' THEN {0}.\"quantidade\" WHEN 'Saida' THEN -{0}.\"quantidade\" "
                       "WHEN 'Ajuste' THEN {0}.\"quantidade\" * COALESCE((SELECT \"sinal\" FROM \"{1}\" WHERE \"uuid\" = "
                       "{0}.\"uuid\"), 0) ELSE 0 END)",
                       x, TABELA_SINAIS_AJUSTE);
}

// The stock of a product is the sum of its movements, kept by the file itself for whoever writes
// a movement: a sale, a return, another program, or synchronization applying a movement made at
// another counter. round() to the column's three places keeps the stored value exact.
std::vector<std::string> sql_estoque_por_movimento() {
    const std::string somar = "UPDATE \"produtos\" SET \"estoque\" = round(\"estoque\" + {}, 3) WHERE \"id\" = {}.\"produto_id\";";
    const std::string tirar = "UPDATE \"produtos\" SET \"estoque\" = round(\"estoque\" - {}, 3) WHERE \"id\" = {}.\"produto_id\";";
    return {
        fmt::format("CREATE TABLE IF NOT EXISTS \"{}\" (\"uuid\" TEXT PRIMARY KEY, \"sinal\" INTEGER NOT NULL)",
                    TABELA_SINAIS_AJUSTE),
        // The direction of an adjustment against the stock the file has when it is written; a
        // received adjustment brings its own, written first (OR IGNORE keeps it).
        fmt::format("CREATE TRIGGER IF NOT EXISTS \"tg_movimentacoes_estoque_sinal\" BEFORE INSERT ON "
                    "\"movimentacoes_estoque\" WHEN NEW.\"tipo\" = 'Ajuste' BEGIN INSERT OR IGNORE INTO \"{0}\" "
                    "(\"uuid\", \"sinal\") SELECT NEW.\"uuid\", CASE WHEN NEW.\"estoque_apos\" > p.\"estoque\" THEN 1 "
                    "WHEN NEW.\"estoque_apos\" < p.\"estoque\" THEN -1 ELSE 0 END FROM \"produtos\" p WHERE p.\"id\" = "
                    "NEW.\"produto_id\"; END",
                    TABELA_SINAIS_AJUSTE),
        "CREATE TRIGGER IF NOT EXISTS \"tg_movimentacoes_estoque_inclusao\" AFTER INSERT ON \"movimentacoes_estoque\" BEGIN " +
            fmt::format(fmt::runtime(somar), efeito_no_estoque("NEW"), "NEW") + " END",
        "CREATE TRIGGER IF NOT EXISTS \"tg_movimentacoes_estoque_exclusao\" AFTER DELETE ON \"movimentacoes_estoque\" BEGIN " +
            fmt::format(fmt::runtime(tirar), efeito_no_estoque("OLD"), "OLD") + " END",
        "CREATE TRIGGER IF NOT EXISTS \"tg_movimentacoes_estoque_alteracao\" AFTER UPDATE OF \"produto_id\", \"tipo\", "
        "\"quantidade\" ON \"movimentacoes_estoque\" BEGIN " +
            fmt::format(fmt::runtime(tirar), efeito_no_estoque("OLD"), "OLD") + " " +
            fmt::format(fmt::runtime(somar), efeito_no_estoque("NEW"), "NEW") + " END",
    };
}

}  // namespace

const Tabela& MovimentacaoEstoque::descritor() {
    using M = MovimentacaoEstoque;
    static const Tabela t = [] {
        Tabela t = definir_tabela<M>("movimentacoes_estoque", {
            coluna("produto_id", &M::produto_id).indice().fk("produtos"),
            coluna("tipo", &M::tipo).texto(10),
            coluna("quantidade", &M::quantidade).decimal(12, 3),
            coluna("estoque_apos", &M::estoque_apos).decimal(12, 3),
            coluna("motivo", &M::motivo).texto(200).com_padrao(),
            coluna("venda_id", &M::venda_id).fk("vendas"),
        });
        t.sql_adicional = sql_estoque_por_movimento();
        t.move_saldo_de = "produtos";
        return t;
    }();
    return t;
}

const Tabela& Pedido::descritor() {
    using P = Pedido;
    // The client's name and document are stored beside cliente_id, so an order can name a client
    // who has no record in pessoas. The 14 characters of cliente_documento fit a CNPJ without
    // punctuation, not a formatted one of 18. venda_id is null until the order is tied to a sale.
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
    // Only pedido_id cascades. produto_id may be null, so descricao, unidade and preco_unitario
    // are kept on the line itself and do not depend on a product row.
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
    // Venda precedes the four tables that refer to it: its lines, its payments, the stock
    // movements and Pedido. Pedido in turn precedes ItemPedido. The reference from vendas to
    // itself through venda_origem_id puts no demand on the order.
    return {&MeioPagamento::descritor(), &Venda::descritor(), &VendaItem::descritor(),
            &VendaPagamento::descritor(), &MovimentacaoEstoque::descritor(), &Pedido::descritor(), &ItemPedido::descritor()};
}

}  // namespace pelmar::core
