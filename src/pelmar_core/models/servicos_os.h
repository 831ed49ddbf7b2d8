// Service orders and what surrounds them: the catalogue of service-order types with their
// dynamic fields (seeded into every company file, kept on this machine), the orders with their
// lines, and the calendar entries, some of which mirror a scheduled order. A type owns its
// fields and an order its lines: deleting the parent deletes them.
#pragma once

#include "pelmar_core/models/entidade.h"

namespace pelmar::core {

// `ordem_servico_id` is set when the entry mirrors a service order; the order is then the
// source of truth and rewrites the entry at every save.
struct Compromisso : EntidadeBase {
    std::string titulo;
    std::optional<std::string> descricao;
    std::string categoria = "Geral";
    std::optional<std::string> orgao;
    Instante data_vencimento{};  // now at insert
    std::string recorrencia = "Nenhuma";
    std::optional<Decimal> valor;
    int64_t dias_antecedencia_alerta = 5;
    bool concluido = false;
    std::optional<Instante> data_conclusao;
    std::optional<std::string> observacao;
    bool ativo = true;
    std::optional<int64_t> ordem_servico_id;
    PELMAR_ENTIDADE(Compromisso)
};

struct TipoOrdemServico : EntidadeBase {
    std::string chave;  // catalogue key
    std::string nome;
    std::string categoria;
    std::optional<std::string> cnae_sugerido;  // a hint for grouping, never a key
    bool ativo = false;  // switched on when the company takes the type
    std::optional<std::string> descricao;
    std::optional<std::string> etapas;              // stage names, comma separated, in order
    std::optional<std::string> documentos_fiscais;  // NFSe, NFe, NFCe, comma separated
    PELMAR_ENTIDADE(TipoOrdemServico)
};

struct CampoTipoOrdemServico : EntidadeBase {
    int64_t tipo_id = 0;
    std::string nome;  // key of the value in the order's extra fields
    std::string rotulo;
    std::string tipo_campo = "texto";  // texto, selecao, numero, sim_nao or data
    std::optional<std::string> opcoes;  // choices of a selecao field, comma separated
    bool obrigatorio = false;
    int64_t ordem = 0;
    std::optional<std::string> campo_condicional;  // shown only when this field...
    std::optional<std::string> valor_condicional;  // ...holds this value
    PELMAR_ENTIDADE(CampoTipoOrdemServico)
};

struct OrdemServico : EntidadeBase {
    int64_t numero = 0;  // greatest number plus one, given by the document service
    std::string situacao = "Aberta";
    std::optional<int64_t> cliente_id, tecnico_id, tipo_os_id;
    std::optional<std::string> campos_extra;  // JSON object keyed by the type's field names
    std::optional<std::string> etapa_atual;
    std::optional<int64_t> servico_fiscal_id;
    std::optional<std::string> equipamento, numero_serie, marca_modelo, acessorios;
    Instante data_abertura{};  // now at insert
    std::optional<Instante> data_previsao;  // drives the calendar entry
    std::optional<Instante> data_conclusao;
    std::optional<std::string> defeito_relatado, defeito_constatado, solucao, observacoes;
    int64_t garantia_dias = 0;
    Decimal sub_total = Decimal(0);
    Decimal desconto = Decimal(0);
    Decimal total = Decimal(0);
    bool ativo = true;
    PELMAR_ENTIDADE(OrdemServico)
};

struct ItemOrdemServico : EntidadeBase {
    int64_t ordem_servico_id = 0;
    std::string tipo = "Servico";  // Servico or Peca
    std::optional<int64_t> produto_id;
    int64_t sequencia = 0;
    std::string descricao;
    Decimal quantidade = Decimal(1);
    Decimal preco_unitario = Decimal(0);
    Decimal desconto = Decimal(0);
    Decimal total = Decimal(0);
    PELMAR_ENTIDADE(ItemOrdemServico)
};

std::vector<const Tabela*> tabelas_ordens_servico();

}  // namespace pelmar::core
