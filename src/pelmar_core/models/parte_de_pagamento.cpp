/*
 * Holds the column list and the field-by-field copy of a payment part; a new payment field has to
 * be added to both.
 */
#include "pelmar_core/models/parte_de_pagamento.h"

namespace pelmar::core {

std::vector<Coluna> colunas_parte_de_pagamento(Coluna primeira) {
    using P = ParteDePagamento;
    std::vector<Coluna> c;
    // The owner's reference leads, with the index and cascade its caller gave it.
    c.push_back(std::move(primeira));
    c.push_back(coluna("sequencia", &P::sequencia).com_padrao());
    c.push_back(coluna("forma", &P::forma).texto(40));
    c.push_back(coluna("tipo", &P::tipo).texto(20).com_padrao());
    c.push_back(coluna("valor", &P::valor).decimal(18, 2).com_padrao());
    c.push_back(coluna("troco", &P::troco).decimal(18, 2).com_padrao());
    c.push_back(coluna("bandeira", &P::bandeira).texto(2));
    c.push_back(coluna("codigo_autorizacao", &P::codigo_autorizacao).texto(20));
    c.push_back(coluna("cnpj_credenciadora", &P::cnpj_credenciadora).texto(14));
    return c;
}

// Assigning the whole object would also overwrite the base record's identity, so the fields are
// copied one by one. A part already attached to a note keeps its own id and its `nota_saida_id`,
// which this base type cannot even reach.
void copiar_parte_de_pagamento(ParteDePagamento& destino, const ParteDePagamento& origem) {
    destino.sequencia = origem.sequencia;
    destino.forma = origem.forma;
    destino.tipo = origem.tipo;
    destino.valor = origem.valor;
    destino.troco = origem.troco;
    destino.bandeira = origem.bandeira;
    destino.codigo_autorizacao = origem.codigo_autorizacao;
    destino.cnpj_credenciadora = origem.cnpj_credenciadora;
}

}  // namespace pelmar::core
