// The catalogue: product categories (a tree), sellable products with their fiscal columns,
// rendered services, and the promotions tied to products. The counter reads these records and
// changes only a product's stock; everything else is maintained from the back office.
#pragma once

#include "pelmar_core/models/entidade.h"

namespace pelmar::core {

struct Categoria : EntidadeBase {
    std::string nome;
    std::optional<std::string> descricao;
    std::optional<std::string> cor;  // "#RRGGBB"
    std::optional<int64_t> categoria_pai_id;
    bool ativo = true;
    PELMAR_ENTIDADE(Categoria)
};

// `codigo` is the internal code kept without leading zeros, so 0053 and 53 compare equal.
struct Produto : EntidadeBase {
    std::optional<std::string> codigo;
    std::string codigo_barras;
    std::string descricao;
    std::optional<std::string> descricao_completa, referencia, marca;
    std::string unidade = "UN";
    std::optional<int64_t> categoria_id;
    Decimal preco;
    Decimal preco_custo = Decimal(0);
    Decimal estoque = Decimal(0);
    Decimal estoque_minimo = Decimal(0);
    std::optional<Decimal> estoque_maximo;
    bool controla_estoque = true;
    std::optional<std::string> localizacao;
    std::optional<Decimal> peso_liquido, peso_bruto;
    std::optional<std::string> ncm, cest, ex_tipi, cfop_padrao, cfop_fora_uf, codigo_beneficio_fiscal,
        unidade_tributavel, codigo_barras_tributavel;
    Decimal fator_conversao_tributavel = Decimal(1);
    int64_t origem = 0;
    std::optional<std::string> cst_icms, csosn;
    int64_t modalidade_bc = 3;
    std::optional<Decimal> icms, reducao_base_icms, aliquota_fcp, aliquota_credito_sn;
    int64_t modalidade_bc_st = 4;
    std::optional<Decimal> mva, aliquota_icms_st, reducao_base_icms_st, aliquota_fcp_st;
    std::optional<std::string> cst_ipi;
    std::optional<Decimal> aliquota_ipi;
    std::optional<std::string> codigo_enquadramento_ipi = "999";
    std::optional<std::string> cst_pis;
    std::optional<Decimal> pis;
    std::optional<std::string> cst_cofins;
    std::optional<Decimal> cofins, aliquota_ibs, aliquota_cbs, aliquota_is, percentual_tributos;
    bool conversao_ativa = false;
    std::optional<std::string> conversao_cod_barras, conversao_unidade;
    Decimal conversao_quantidade = Decimal(1);
    bool conversao_divide = false;
    bool ativo = true;
    PELMAR_ENTIDADE(Produto)
};

struct Servico : EntidadeBase {
    std::string codigo;
    std::string descricao;
    std::optional<std::string> descricao_complementar, item_lista_servico, codigo_tributacao_municipio,
        cnae_servico;
    Decimal valor_padrao = Decimal(0);
    Decimal aliquota_iss = Decimal(0);
    bool iss_retido_padrao = false;
    int64_t exigibilidade = 1;
    bool ativo = true;
    PELMAR_ENTIDADE(Servico)
};

// Validity is inclusive at both ends; both bounds start at the creation time.
struct Promocao : EntidadeBase {
    std::string nome;
    std::optional<std::string> descricao;
    std::string tipo = "DescontoProduto";
    std::string publico = "Todos";
    Instante inicio_em{};
    Instante fim_em{};
    std::optional<int64_t> quantidade_leva, quantidade_paga;
    std::optional<Decimal> desconto_percentual, desconto_valor;
    std::optional<int64_t> produto_condicao_id, produto_beneficio_id;
    std::optional<Decimal> valor_por_ponto;
    std::optional<int64_t> pontos_concedidos;
    std::optional<Decimal> valor_resgate_ponto;
    bool ativo = true;
    PELMAR_ENTIDADE(Promocao)
};

// Owned by its promotion: removing the promotion removes its links.
struct PromocaoProduto : EntidadeBase {
    int64_t promocao_id = 0;
    int64_t produto_id = 0;
    PELMAR_ENTIDADE(PromocaoProduto)
};

// One row kept by triggers on `produtos`: its `marca`, a random text, is renewed in the same
// transaction whenever a product is added, removed, renamed or switched on or off, by whatever
// program writes the file. The description search compares it with the mark of what it holds in
// memory, so it never answers from a catalogue that changed. Local to the file; never synchronized.
inline constexpr std::string_view TABELA_MARCA_DESCRICOES = "produtos_marca_descricoes";
// The ids of the products added, removed, renamed or switched on or off, in order, kept by
// triggers beside the mark (models/marca_indice.h): what lets the search's index mend only those.
inline constexpr std::string_view TABELA_REGISTRO_DESCRICOES = "produtos_registro_descricoes";

// In dependency order.
std::vector<const Tabela*> tabelas_catalogo();

}  // namespace pelmar::core
