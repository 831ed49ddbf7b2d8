/*
 * Maps the catalogue (categories, products, services, promotions and the products linked to them)
 * to SQLite tables. Each descritor() builds its description once, on the first call, and passes to
 * com_sql_adicional the SQL that the column list does not express: indexes and, for products, the
 * triggers behind the description search. Foreign keys give their target table as text, so no
 * descriptor calls another. tabelas_catalogo() lists the tables so that targets come before those
 * that refer to them.
 */
#include "pelmar_core/models/produto.h"

#include "pelmar_core/models/marca_indice.h"

namespace pelmar::core {

// categoria_pai_id points back to this same table, so categories can nest. Giving the target as
// text matters here: calling Categoria::descritor() from inside its own static initialiser would
// be undefined behaviour.
const Tabela& Categoria::descritor() {
    using C = Categoria;
    static const Tabela t = com_sql_adicional(definir_tabela<C>("categorias", {
        coluna("nome", &C::nome).texto(100),
        coluna("descricao", &C::descricao).texto(300),
        coluna("cor", &C::cor).texto(9),
        coluna("categoria_pai_id", &C::categoria_pai_id).fk("categorias"),
        coluna("ativo", &C::ativo).com_padrao(),
    }), {sql_indice_de_ordem("categorias", "nome")});
    return t;
}

namespace {

// Beyond the columns: indexes for the counter's lookups by internal code and by package barcode
// (files made before them get them at the next start), and the mark of the description search
// with the triggers that renew it.
std::vector<std::string> sql_adicional_produtos() {
    // Neither index is unique, so an internal code or a package barcode may repeat across
    // products; codigo_barras is the one declared unique. On a file that already has an index of
    // the same name these statements do nothing, so an index over other columns needs a new name.
    std::vector<std::string> r = {
        "CREATE INDEX IF NOT EXISTS \"ix_produtos_codigo\" ON \"produtos\" (\"codigo\")",
        "CREATE INDEX IF NOT EXISTS \"ix_produtos_conversao_cod_barras\" ON \"produtos\" (\"conversao_cod_barras\")",
    };
    // Stock moves with every sale: only what the search reads renews the mark.
    for (auto& sql : sql_marca_indice(TABELA_MARCA_DESCRICOES, "produtos", {"descricao", "ativo"})) r.push_back(sql);
    // Seven statements result: two indexes, the mark's table and row, and three triggers. A sale
    // that takes estoque from 10 to 9 leaves the mark alone. So does saving a whole row with a new
    // preco and the same descricao, because the trigger compares old and new values. An insert, a
    // delete or a switch of ativo renews it.
    return r;
}

}  // namespace

// Scale follows the kind of number: 2 decimals for money, 3 for stock, weights and package
// quantity, 4 for rates and fator_conversao_tributavel. decimal(7, 4) leaves three digits before
// the point, so 999.9999 is the largest rate. Tax codes are text because their leading zeros
// count. cst_icms and csosn are separate here, while an invoice line keeps either one in its
// single cst_icms, told apart by length.
const Tabela& Produto::descritor() {
    using P = Produto;
    static const Tabela t = com_sql_adicional(definir_tabela<P>("produtos", {
        coluna("codigo", &P::codigo).texto(30),
        coluna("codigo_barras", &P::codigo_barras).texto(20).unica_indexada(),
        coluna("descricao", &P::descricao).texto(200),
        coluna("descricao_completa", &P::descricao_completa).texto(500),
        coluna("referencia", &P::referencia).texto(60),
        coluna("marca", &P::marca).texto(60),
        coluna("unidade", &P::unidade).texto(6).com_padrao(),
        coluna("categoria_id", &P::categoria_id).fk("categorias"),
        coluna("preco", &P::preco).decimal(18, 2),
        coluna("preco_custo", &P::preco_custo).decimal(18, 2).com_padrao(),
        coluna("estoque", &P::estoque).decimal(12, 3).com_padrao().de_saldo(),
        coluna("estoque_minimo", &P::estoque_minimo).decimal(12, 3).com_padrao(),
        coluna("estoque_maximo", &P::estoque_maximo).decimal(12, 3),
        coluna("controla_estoque", &P::controla_estoque).com_padrao(),
        coluna("localizacao", &P::localizacao).texto(60),
        coluna("peso_liquido", &P::peso_liquido).decimal(12, 3),
        coluna("peso_bruto", &P::peso_bruto).decimal(12, 3),
        coluna("ncm", &P::ncm).texto(8),
        coluna("cest", &P::cest).texto(7),
        coluna("ex_tipi", &P::ex_tipi).texto(3),
        coluna("cfop_padrao", &P::cfop_padrao).texto(4),
        coluna("cfop_fora_uf", &P::cfop_fora_uf).texto(4),
        coluna("codigo_beneficio_fiscal", &P::codigo_beneficio_fiscal).texto(10),
        coluna("unidade_tributavel", &P::unidade_tributavel).texto(6),
        coluna("codigo_barras_tributavel", &P::codigo_barras_tributavel).texto(20),
        coluna("fator_conversao_tributavel", &P::fator_conversao_tributavel).decimal(12, 4).com_padrao(),
        coluna("origem", &P::origem).com_padrao(),
        coluna("cst_icms", &P::cst_icms).texto(2),
        coluna("csosn", &P::csosn).texto(3),
        coluna("modalidade_bc", &P::modalidade_bc).com_padrao(),
        coluna("icms", &P::icms).decimal(7, 4),
        coluna("reducao_base_icms", &P::reducao_base_icms).decimal(7, 4),
        coluna("aliquota_fcp", &P::aliquota_fcp).decimal(7, 4),
        coluna("aliquota_credito_sn", &P::aliquota_credito_sn).decimal(7, 4),
        coluna("modalidade_bc_st", &P::modalidade_bc_st).com_padrao(),
        coluna("mva", &P::mva).decimal(7, 4),
        coluna("aliquota_icms_st", &P::aliquota_icms_st).decimal(7, 4),
        coluna("reducao_base_icms_st", &P::reducao_base_icms_st).decimal(7, 4),
        coluna("aliquota_fcp_st", &P::aliquota_fcp_st).decimal(7, 4),
        coluna("cst_ipi", &P::cst_ipi).texto(2),
        coluna("aliquota_ipi", &P::aliquota_ipi).decimal(7, 4),
        coluna("codigo_enquadramento_ipi", &P::codigo_enquadramento_ipi).texto(3).com_padrao(),
        coluna("cst_pis", &P::cst_pis).texto(2),
        coluna("pis", &P::pis).decimal(7, 4),
        coluna("cst_cofins", &P::cst_cofins).texto(2),
        coluna("cofins", &P::cofins).decimal(7, 4),
        coluna("aliquota_ibs", &P::aliquota_ibs).decimal(7, 4),
        coluna("aliquota_cbs", &P::aliquota_cbs).decimal(7, 4),
        coluna("aliquota_is", &P::aliquota_is).decimal(7, 4),
        coluna("percentual_tributos", &P::percentual_tributos).decimal(7, 4),
        coluna("conversao_ativa", &P::conversao_ativa).com_padrao(),
        coluna("conversao_cod_barras", &P::conversao_cod_barras).texto(20),
        coluna("conversao_unidade", &P::conversao_unidade).texto(6),
        coluna("conversao_quantidade", &P::conversao_quantidade).decimal(12, 3).com_padrao(),
        coluna("conversao_divide", &P::conversao_divide).com_padrao(),
        coluna("ativo", &P::ativo).com_padrao(),
    }), sql_adicional_produtos());
    return t;
}

// The ordering index is on descricao because this table has no nome column.
const Tabela& Servico::descritor() {
    using S = Servico;
    static const Tabela t = com_sql_adicional(definir_tabela<S>("servicos", {
        coluna("codigo", &S::codigo).texto(30),
        coluna("descricao", &S::descricao).texto(200),
        coluna("descricao_complementar", &S::descricao_complementar).texto(1000),
        coluna("item_lista_servico", &S::item_lista_servico).texto(10),
        coluna("codigo_tributacao_municipio", &S::codigo_tributacao_municipio).texto(20),
        coluna("cnae_servico", &S::cnae_servico).texto(10),
        coluna("valor_padrao", &S::valor_padrao).decimal(18, 2).com_padrao(),
        coluna("aliquota_iss", &S::aliquota_iss).decimal(7, 4).com_padrao(),
        coluna("iss_retido_padrao", &S::iss_retido_padrao).com_padrao(),
        coluna("exigibilidade", &S::exigibilidade).com_padrao(),
        coluna("ativo", &S::ativo).com_padrao(),
    }), {sql_indice_de_ordem("servicos", "descricao")});
    return t;
}

// Two separate keys lead to produtos, so a product has to be stored before a promotion that names
// it as condition or benefit. The point values have money scale: 0.01 is the smallest non-zero
// amount they can hold.
const Tabela& Promocao::descritor() {
    using P = Promocao;
    static const Tabela t = com_sql_adicional(definir_tabela<P>("promocoes", {
        coluna("nome", &P::nome).texto(120),
        coluna("descricao", &P::descricao).texto(500),
        coluna("tipo", &P::tipo).texto(20).com_padrao(),
        coluna("publico", &P::publico).texto(20).com_padrao(),
        coluna("inicio_em", &P::inicio_em).padrao_gerado(),
        coluna("fim_em", &P::fim_em).padrao_gerado(),
        coluna("quantidade_leva", &P::quantidade_leva),
        coluna("quantidade_paga", &P::quantidade_paga),
        coluna("desconto_percentual", &P::desconto_percentual).decimal(7, 4),
        coluna("desconto_valor", &P::desconto_valor).decimal(18, 2),
        coluna("produto_condicao_id", &P::produto_condicao_id).fk("produtos"),
        coluna("produto_beneficio_id", &P::produto_beneficio_id).fk("produtos"),
        coluna("valor_por_ponto", &P::valor_por_ponto).decimal(18, 2),
        coluna("pontos_concedidos", &P::pontos_concedidos),
        coluna("valor_resgate_ponto", &P::valor_resgate_ponto).decimal(18, 2),
        coluna("ativo", &P::ativo).com_padrao(),
    }), {sql_indice_de_ordem("promocoes", "nome")});
    return t;
}

// produto_id leads the index so that it can be searched by product alone; with promocao_id beside
// it, SQLite can go from product 7 to its promotions without reading the link rows. The opposite
// direction uses the index on promocao_id, which also spares the cascade a full scan when a
// promotion is deleted. Neither index is declared unique, so this description does not rule out a
// repeated pair.
const Tabela& PromocaoProduto::descritor() {
    using P = PromocaoProduto;
    // Pricing starts from the products of the cart: this index finds the links that reach them,
    // with their promotions, without reading the links of every promotion in force.
    static const Tabela t = com_sql_adicional(definir_tabela<P>("promocao_produtos", {
        coluna("promocao_id", &P::promocao_id).indice().fk("promocoes", "CASCADE"),
        coluna("produto_id", &P::produto_id).fk("produtos"),
    }), {"CREATE INDEX IF NOT EXISTS \"ix_promocao_produtos_produto_id\" ON \"promocao_produtos\" (\"produto_id\", "
                             "\"promocao_id\")"});
    return t;
}

std::vector<const Tabela*> tabelas_catalogo() {
    // Products refer to categories, promotions refer to products, and the links refer to both
    // promotions and products, so those four must keep this relative order. Services have no
    // foreign key and could stand anywhere.
    return {&Categoria::descritor(), &Produto::descritor(), &Servico::descritor(), &Promocao::descritor(),
            &PromocaoProduto::descritor()};
}

}  // namespace pelmar::core
