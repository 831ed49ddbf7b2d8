// The product line of an invoice, the same in both directions: an outgoing invoice's items and
// an incoming invoice's items carry one set of quantity, price and tax columns, declared once.
#pragma once

#include "pelmar_core/models/entidade.h"

namespace pelmar::core {

struct LinhaDeNota : EntidadeBase {
    std::optional<int64_t> produto_id;
    int64_t sequencia = 0;
    std::string descricao;
    std::optional<std::string> cfop;
    Decimal quantidade = Decimal(1);
    Decimal valor_unitario = Decimal(0);
    Decimal desconto = Decimal(0);
    Decimal frete = Decimal(0);
    Decimal seguro = Decimal(0);
    Decimal outras_despesas = Decimal(0);
    Decimal valor_total = Decimal(0);
    std::optional<std::string> ncm;
    std::optional<std::string> cest;
    std::optional<std::string> cst_icms;  // 2 characters: CST; 3 characters: CSOSN
    std::optional<int64_t> origem;
    Decimal base_calculo_icms = Decimal(0);
    Decimal valor_icms = Decimal(0);
    std::optional<Decimal> aliquota_icms;
    Decimal valor_icms_st = Decimal(0);
    Decimal valor_ipi = Decimal(0);
    Decimal valor_pis = Decimal(0);
    Decimal valor_cofins = Decimal(0);
};

// The line's columns in their table order, after the invoice reference: `primeira` first.
std::vector<Coluna> colunas_linha_de_nota(Coluna primeira);

}  // namespace pelmar::core
