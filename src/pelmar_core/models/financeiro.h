// Accounts payable and receivable: a title, its installments and the settlements that pay them,
// plus the installment plans offered for store credit. A title owns its installments and an
// installment its settlements: removing the parent removes them. Status values are derived from
// the settlements by the financial services; these records only store them.
#pragma once

#include "pelmar_core/models/entidade.h"

namespace pelmar::core {

struct TituloFinanceiro : EntidadeBase {
    std::string tipo;  // Pagar or Receber
    std::string descricao;
    std::optional<std::string> documento;
    std::optional<int64_t> pessoa_id, plano_conta_id, contrato_id, nota_entrada_id, nota_saida_id, venda_id;
    Instante data_emissao{};
    std::optional<Instante> data_competencia;
    Decimal valor_total = Decimal(0);
    std::string status = "Aberto";
    std::optional<std::string> observacoes;
    bool ativo = true;
    PELMAR_ENTIDADE(TituloFinanceiro)
};

// `data_vencimento` is midnight UTC of the due day.
struct ParcelaFinanceira : EntidadeBase {
    int64_t titulo_id = 0;
    int64_t numero = 1;
    Instante data_vencimento{};
    Decimal valor = Decimal(0);
    std::string forma_pagamento = "Dinheiro";
    std::string status = "Aberta";
    std::optional<int64_t> boleto_id;
    std::optional<int64_t> titulo_renegociacao_id;
    std::optional<std::string> observacoes;
    bool ativo = true;
    PELMAR_ENTIDADE(ParcelaFinanceira)
};

// One payment towards an installment; several partial ones may settle it.
struct LiquidacaoParcela : EntidadeBase {
    int64_t parcela_id = 0;
    Instante data_pagamento{};
    Decimal valor_principal = Decimal(0);
    Decimal juros = Decimal(0);
    Decimal multa = Decimal(0);
    Decimal desconto = Decimal(0);
    std::string forma_pagamento = "Dinheiro";
    std::optional<int64_t> conta_caixa_id;
    bool conciliado = false;
    std::optional<Instante> data_conciliacao;
    std::optional<std::string> observacoes;
    bool ativo = true;
    PELMAR_ENTIDADE(LiquidacaoParcela)
};

struct CondicaoPagamento : EntidadeBase {
    std::string nome;
    int64_t numero_parcelas = 1;
    int64_t primeiro_vencimento_dias = 30;
    int64_t intervalo_dias = 30;
    Decimal taxa_juros_mensal = Decimal(0);   // percent per month
    Decimal percentual_entrada = Decimal(0);  // percent
    bool ativo = true;
    PELMAR_ENTIDADE(CondicaoPagamento)
};

// In dependency order.
std::vector<const Tabela*> tabelas_financeiro();

}  // namespace pelmar::core
