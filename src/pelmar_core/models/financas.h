// The chart of accounts (a tree that classifies titles) and the cash and bank accounts money
// comes in and goes out of. Both are kept through the registries; the balances are derived
// from the settlements by the financial services, never stored here.
#pragma once

#include "pelmar_core/models/entidade.h"

namespace pelmar::core {

struct PlanoConta : EntidadeBase {
    std::string codigo;
    std::string nome;
    std::optional<std::string> descricao;
    std::string tipo = "Despesa";  // Receita or Despesa
    std::optional<int64_t> plano_conta_pai_id;
    bool aceita_lancamentos = true;  // analytic account that takes entries
    bool ativo = true;
    PELMAR_ENTIDADE(PlanoConta)
};

struct ContaCaixa : EntidadeBase {
    std::string nome;
    std::string tipo = "Caixa";  // Caixa, Banco or Carteira
    std::optional<std::string> banco, agencia, conta;
    Decimal saldo_inicial = Decimal(0);
    bool ativo = true;
    PELMAR_ENTIDADE(ContaCaixa)
};

std::vector<const Tabela*> tabelas_financas();

}  // namespace pelmar::core
