// One payment of a sale as both the sale and its fiscal note keep it: the form the operator
// chose, its kind, what was tendered, the change handed back from it and the card slip's fields.
// Declared once so the note's copy of the sale's parts can never drift from the sale's columns.
#pragma once

#include "pelmar_core/models/entidade.h"

namespace pelmar::core {

// `valor` is what was tendered, `troco` the change handed back from it (cash only).
struct ParteDePagamento : EntidadeBase {
    int64_t sequencia = 0;
    std::string forma;
    std::string tipo = "Outros";
    Decimal valor = Decimal(0);
    Decimal troco = Decimal(0);
    std::optional<std::string> bandeira;            // tBand code: "01" Visa, ..., "99" Outros
    std::optional<std::string> codigo_autorizacao;  // the slip's authorization code
    std::optional<std::string> cnpj_credenciadora;  // digits only
};

// The part's columns in their table order, after the owner's reference: `primeira` first.
std::vector<Coluna> colunas_parte_de_pagamento(Coluna primeira);

// The payment fields of `origem` written over `destino`'s (identity and owner untouched).
void copiar_parte_de_pagamento(ParteDePagamento& destino, const ParteDePagamento& origem);

}  // namespace pelmar::core
