// Cash sessions and the movements inside them. No balance is stored: every reading sums the
// movements of the session, so a movement is the only record of money entering or leaving the
// drawer. A session owns its movements: removing it removes them.
#pragma once

#include "pelmar_core/models/entidade.h"

namespace pelmar::core {

// operador_id is a plain number: operators live in the installation file, this row in the company's.
struct CaixaSessao : EntidadeBase {
    std::optional<int64_t> terminal_id;
    std::optional<int64_t> operador_id;
    std::optional<std::string> operador_nome;
    Instante data_abertura{};
    Decimal valor_abertura = Decimal(0);
    std::optional<Instante> data_fechamento;
    std::optional<Decimal> valor_fechamento_informado;
    std::optional<Decimal> valor_fechamento_calculado;
    std::optional<Decimal> diferenca;  // counted - expected
    std::string status = "Aberta";
    std::string tratamento_diferenca = "Nenhum";
    std::optional<std::string> observacao;
    bool ativo = true;
    PELMAR_ENTIDADE(CaixaSessao)
};

// `valor` is always positive; `tipo` gives the direction.
struct MovimentoCaixa : EntidadeBase {
    int64_t caixa_sessao_id = 0;
    std::string tipo;
    std::optional<std::string> forma_pagamento;
    Decimal valor = Decimal(0);
    std::optional<std::string> descricao;
    std::optional<int64_t> venda_id;
    Instante data_hora{};
    bool ativo = true;
    PELMAR_ENTIDADE(MovimentoCaixa)
};

// Change counters kept by triggers (models/marca_indice.h), so a balance or a day's figures kept in
// memory know whether the rows under them are still the same: one for the movements (what the
// balance reads of them) and one for which station each session belongs to.
inline constexpr std::string_view TABELA_CONTADOR_MOVIMENTOS = "movimentos_caixa_contador";
inline constexpr std::string_view TABELA_CONTADOR_CAIXAS = "caixa_sessoes_contador";

// In dependency order.
std::vector<const Tabela*> tabelas_caixa();

}  // namespace pelmar::core
