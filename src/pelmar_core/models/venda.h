// Counter sales and what they leave behind: payment forms offered at the counter, sales (returns
// and exchanges are sales too) with their lines, the stock history, and orders priced from a cart
// to be sold later. A sale owns its lines and an order owns its lines: removing the head removes them.
#pragma once

#include "pelmar_core/models/entidade.h"
#include "pelmar_core/models/parte_de_pagamento.h"

namespace pelmar::core {

struct MeioPagamento : EntidadeBase {
    std::string nome;
    std::string tipo = "Outros";
    int64_t ordem = 0;
    bool aceita_parcelas = false;
    std::string escopo = "Todos";
    std::optional<std::string> terminais;  // comma-separated terminal ids; read only when escopo != "Todos"
    bool ativo = true;
    PELMAR_ENTIDADE(MeioPagamento)
};

// `numero` is one sequence for sales, returns and exchanges; `desconto` holds the promotional,
// manual and redemption discounts together, the lines only the promotional one.
struct Venda : EntidadeBase {
    int64_t numero = 0;
    Instante data{};
    Decimal sub_total = Decimal(0);
    Decimal desconto = Decimal(0);
    Decimal total = Decimal(0);
    std::string forma_pagamento = "Dinheiro";
    std::string status = "Finalizada";
    std::optional<int64_t> caixa_sessao_id;
    std::optional<int64_t> cliente_id;
    std::optional<std::string> cpf_cnpj_consumidor;  // digits only
    int64_t pontos_gerados = 0;  // earned - redeemed; may be negative
    // Points the sale redeemed as a discount, so a return can give back the part paid with
    // them; on a return or exchange record, the points it gave back.
    int64_t pontos_resgatados = 0;
    std::optional<int64_t> nota_saida_id;
    std::optional<std::string> chave_nfce;
    std::string tipo = "Venda";
    std::optional<int64_t> venda_origem_id;
    // The reason of a return or exchange, on its own record: the audit row names only the sale's
    // number, so two returns of one sale are told apart here. Null on a sale.
    std::optional<std::string> motivo;
    PELMAR_ENTIDADE(Venda)
};

// Description and price are copied at the time of sale, so later catalogue edits leave it intact.
struct VendaItem : EntidadeBase {
    int64_t venda_id = 0;
    int64_t produto_id = 0;
    std::string descricao;
    Decimal quantidade;
    Decimal preco_unitario;
    Decimal desconto = Decimal(0);
    Decimal total;
    std::optional<int64_t> promocao_id;
    std::optional<std::string> promocao_descricao;
    PELMAR_ENTIDADE(VendaItem)
};

// One payment of a sale, in the order the operator entered them. A sale paid by one form has one
// row. The card fields are what the fiscal document declares (brand code, slip authorization, acquirer).
// A return or exchange record keeps here how its refund was split over the sale's forms.
struct VendaPagamento : ParteDePagamento {
    int64_t venda_id = 0;
    PELMAR_ENTIDADE(VendaPagamento)
};

// `quantidade` is always positive; `tipo` (Entrada, Saida, Ajuste) gives the direction. The file
// keeps each product's `estoque` as the sum of its movements (triggers): a service writes the
// movement, never the stock. An adjustment's direction is taken against the stock when it is
// written (so it is written before anything else changes that product) and kept, by uuid, in
// TABELA_SINAIS_AJUSTE, from where it travels with the movement.
inline constexpr std::string_view TABELA_SINAIS_AJUSTE = "sinais_ajuste_estoque";
struct MovimentacaoEstoque : EntidadeBase {
    int64_t produto_id = 0;
    std::string tipo;
    Decimal quantidade;
    Decimal estoque_apos;
    std::string motivo;
    std::optional<int64_t> venda_id;
    PELMAR_ENTIDADE(MovimentacaoEstoque)
};

struct Pedido : EntidadeBase {
    int64_t numero = 0;
    Instante data_emissao{};
    std::optional<Instante> data_validade;
    std::string status = "Aberto";
    std::optional<int64_t> cliente_id;
    std::optional<std::string> cliente_nome, cliente_documento;
    std::optional<int64_t> vendedor_id;
    Decimal sub_total = Decimal(0);
    Decimal desconto = Decimal(0);
    Decimal total = Decimal(0);
    std::optional<std::string> observacao;
    bool ativo = true;
    std::optional<int64_t> venda_id;
    PELMAR_ENTIDADE(Pedido)
};

// `produto_id` is null for a free-text line entered in the back office.
struct ItemPedido : EntidadeBase {
    int64_t pedido_id = 0;
    std::optional<int64_t> produto_id;
    int64_t sequencia = 0;
    std::string descricao;
    std::optional<std::string> unidade = "UN";
    std::optional<std::string> codigo_barras;
    Decimal quantidade = Decimal(1);
    Decimal preco_unitario = Decimal(0);
    Decimal desconto = Decimal(0);
    Decimal total = Decimal(0);
    std::optional<std::string> observacao;
    PELMAR_ENTIDADE(ItemPedido)
};

// In dependency order.
std::vector<const Tabela*> tabelas_venda();

}  // namespace pelmar::core
