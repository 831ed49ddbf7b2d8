/*
 * Builds the columns that incoming and outgoing invoice lines have in common, bound to the members
 * of LinhaDeNota. The caller hands in its own invoice reference, which becomes the first column.
 */
#include "pelmar_core/models/linha_de_nota.h"

namespace pelmar::core {

// A new field of LinhaDeNota needs its column here as well, and then reaches every table built
// from this list.
std::vector<Coluna> colunas_linha_de_nota(Coluna primeira) {
    using L = LinhaDeNota;
    std::vector<Coluna> c;
    // Taken by value and moved in, so the caller's index and foreign key settings arrive with it.
    c.push_back(std::move(primeira));
    c.push_back(coluna("produto_id", &L::produto_id).fk("produtos"));
    c.push_back(coluna("sequencia", &L::sequencia).com_padrao());
    c.push_back(coluna("descricao", &L::descricao).texto(200));
    c.push_back(coluna("cfop", &L::cfop).texto(4));
    // Three decimals allow fractional quantities such as 1.255.
    c.push_back(coluna("quantidade", &L::quantidade).decimal(12, 3).com_padrao());
    // Four decimals, against two for the line's amounts: a unit price of 0.0375 is kept whole,
    // while totals are held in cents.
    c.push_back(coluna("valor_unitario", &L::valor_unitario).decimal(18, 4).com_padrao());
    c.push_back(coluna("desconto", &L::desconto).decimal(18, 2).com_padrao());
    c.push_back(coluna("frete", &L::frete).decimal(18, 2).com_padrao());
    c.push_back(coluna("seguro", &L::seguro).decimal(18, 2).com_padrao());
    c.push_back(coluna("outras_despesas", &L::outras_despesas).decimal(18, 2).com_padrao());
    c.push_back(coluna("valor_total", &L::valor_total).decimal(18, 2).com_padrao());
    c.push_back(coluna("ncm", &L::ncm).texto(8));
    c.push_back(coluna("cest", &L::cest).texto(7));
    c.push_back(coluna("cst_icms", &L::cst_icms).texto(3));
    c.push_back(coluna("origem", &L::origem));
    c.push_back(coluna("base_calculo_icms", &L::base_calculo_icms).decimal(18, 2).com_padrao());
    c.push_back(coluna("valor_icms", &L::valor_icms).decimal(18, 2).com_padrao());
    // Optional and without a default, so a missing rate stays null and differs from a rate of 0.
    c.push_back(coluna("aliquota_icms", &L::aliquota_icms).decimal(7, 4));
    c.push_back(coluna("valor_icms_st", &L::valor_icms_st).decimal(18, 2).com_padrao());
    c.push_back(coluna("valor_ipi", &L::valor_ipi).decimal(18, 2).com_padrao());
    c.push_back(coluna("valor_pis", &L::valor_pis).decimal(18, 2).com_padrao());
    c.push_back(coluna("valor_cofins", &L::valor_cofins).decimal(18, 2).com_padrao());
    return c;
}

}  // namespace pelmar::core
