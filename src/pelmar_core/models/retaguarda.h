// Back-office records: the simple registries kept by the generic registry service (tasks,
// contracts with their items, billing tasks, card-payment operators and transactions) and the
// business documents kept by the document service (billing orders, quotes, incoming invoices,
// transport documents, recipient manifestations). A header owns its items: deleting the header
// deletes them. Statuses and numbers are set by the services; these records only store them.
#pragma once

#include "pelmar_core/models/entidade.h"
#include "pelmar_core/models/linha_de_nota.h"

namespace pelmar::core {

// ---- registries -------------------------------------------------------------------------------

struct Tarefa : EntidadeBase {
    std::string titulo;
    std::optional<std::string> descricao;
    std::string categoria = "Geral";
    std::string modelo = "NFe";
    std::optional<std::string> responsavel;
    int64_t dia_execucao = 1;
    int64_t intervalo_meses = 1;
    std::optional<Decimal> valor;
    int64_t dias_antecedencia_alerta = 3;
    bool concluida = false;
    std::optional<Instante> data_conclusao;
    std::optional<std::string> observacao;
    bool ativo = true;
    PELMAR_ENTIDADE(Tarefa)
};

struct Contrato : EntidadeBase {
    int64_t pessoa_id = 0;
    std::string titulo;
    std::optional<std::string> descricao;
    std::string tipo_valor = "Fixo";  // Fixo, PorItens or Livre
    Decimal valor = Decimal(0);
    int64_t dia_vencimento = 1;
    std::string periodicidade = "Mensal";
    Instante data_inicio{};  // now at insert
    std::optional<Instante> data_fim;
    std::string status = "Ativo";
    std::optional<Instante> ultima_cobranca;
    std::optional<std::string> observacao;
    bool automacao_ativa = false;
    std::optional<int64_t> servico_id;
    std::optional<Decimal> aliquota_iss_override;
    std::optional<std::string> texto_resumo_trabalho;
    bool ativo = true;
    PELMAR_ENTIDADE(Contrato)
};

struct ItemContrato : EntidadeBase {
    int64_t contrato_id = 0;
    std::string descricao;
    std::string unidade = "un";
    Decimal preco_unitario = Decimal(0);
    std::optional<Decimal> quantidade_contratada;
    int64_t ordem = 0;
    PELMAR_ENTIDADE(ItemContrato)
};

struct TarefaFaturamento : EntidadeBase {
    std::string nome;
    std::string tipo = "NfseComBoleto";  // NfseComBoleto, SomenteNfse or SomenteBoleto
    int64_t dia_execucao = 5;
    std::optional<Instante> ultima_execucao, competencia_atual;
    std::optional<std::string> observacao;
    bool ativo = true;
    PELMAR_ENTIDADE(TarefaFaturamento)
};

struct TarefaFaturamentoItem : EntidadeBase {
    int64_t tarefa_faturamento_id = 0;
    int64_t contrato_id = 0;
    PELMAR_ENTIDADE(TarefaFaturamentoItem)
};

struct OperadoraTef : EntidadeBase {
    std::string nome;
    std::string tipo = "SiTef";
    std::optional<std::string> codigo_estabelecimento, terminal, endereco_servidor;
    int64_t timeout_segundos = 120;
    bool suporta_debito = true;
    bool suporta_credito = true;
    bool suporta_voucher = false;
    bool suporta_parcelamento = true;
    bool suporta_cancelamento = true;
    int64_t parcelas_maximas = 12;
    Decimal valor_minimo_parcelar = Decimal(100);
    bool homologacao = false;
    bool habilitada_pdv = true;
    bool ativo = true;
    PELMAR_ENTIDADE(OperadoraTef)
};

struct TransacaoTef : EntidadeBase {
    std::optional<int64_t> operadora_tef_id, venda_id;
    std::optional<std::string> nsu, codigo_autorizacao;
    std::string tipo_operacao = "CreditoAVista";
    std::string tipo_cartao = "Credito";
    std::string status = "Pendente";
    std::optional<std::string> bandeira, cartao_mascarado;
    Decimal valor_total = Decimal(0);
    int64_t numero_parcelas = 1;
    Instante data_transacao{};  // now at insert
    std::optional<std::string> mensagem_operadora;
    bool ativo = true;
    PELMAR_ENTIDADE(TransacaoTef)
};

// ---- documents --------------------------------------------------------------------------------

// What a contract bills in one cycle; links the contract to its service invoice and bank slip.
struct OrdemFaturamento : EntidadeBase {
    int64_t contrato_id = 0;
    Instante competencia{};  // now at insert
    Decimal valor_total = Decimal(0);
    std::optional<std::string> observacao;
    std::string status = "Rascunho";
    std::optional<int64_t> nfse_id;
    std::optional<Instante> transmitida_em, email_enviado_em;
    std::optional<int64_t> boleto_id;
    std::optional<Instante> boleto_gerado_em;
    bool ativo = true;
    PELMAR_ENTIDADE(OrdemFaturamento)
};

struct ItemOrdemFaturamento : EntidadeBase {
    int64_t ordem_id = 0;
    std::optional<int64_t> item_contrato_id;
    std::string descricao = "";
    Decimal quantidade = Decimal(0);
    Decimal preco_unitario = Decimal(0);
    Decimal total = Decimal(0);
    PELMAR_ENTIDADE(ItemOrdemFaturamento)
};

struct OrcamentoVenda : EntidadeBase {
    int64_t numero = 0;  // greatest number plus one, given by the document service
    Instante data_emissao{};  // now at insert
    std::optional<Instante> data_validade;
    std::string status = "Rascunho";
    std::optional<int64_t> orcamento_origem_id;  // the quote this one was copied from
    std::optional<int64_t> cliente_id;
    std::optional<std::string> cliente_nome, cliente_documento, cliente_email, cliente_telefone;
    std::optional<int64_t> vendedor_id;
    std::optional<std::string> condicoes_pagamento, forma_pagamento, prazo_entrega;
    std::optional<std::string> introducao, observacao, conclusao;
    Decimal sub_total = Decimal(0);
    Decimal desconto = Decimal(0);
    Decimal total = Decimal(0);
    bool ativo = true;
    PELMAR_ENTIDADE(OrcamentoVenda)
};

struct ItemOrcamento : EntidadeBase {
    int64_t orcamento_id = 0;
    std::optional<int64_t> produto_id;
    int64_t sequencia = 0;
    std::string descricao;
    std::optional<std::string> unidade = "UN";
    std::optional<std::string> codigo_barras;
    Decimal quantidade = Decimal(1);
    Decimal preco_unitario = Decimal(0);
    Decimal perc_desconto = Decimal(0);
    Decimal desconto = Decimal(0);
    Decimal total = Decimal(0);
    std::optional<std::string> observacao;
    PELMAR_ENTIDADE(ItemOrcamento)
};

// Incoming invoice from a supplier; posting it adds its items to stock.
struct NotaEntrada : EntidadeBase {
    std::optional<std::string> numero, serie, chave;
    std::string modelo = "55";
    std::optional<std::string> cfop, natureza;
    std::string finalidade = "Normal";
    std::optional<std::string> forma_pagamento;
    std::optional<int64_t> fornecedor_id;
    Instante data_emissao{};  // now at insert
    std::optional<Instante> data_entrada;
    std::string status = "Rascunho";
    Decimal valor_produtos = Decimal(0);
    Decimal valor_desconto = Decimal(0);
    Decimal valor_total = Decimal(0);
    std::optional<std::string> observacao;
    std::optional<std::string> xml_original;  // the imported XML, whole
    bool ativo = true;
    PELMAR_ENTIDADE(NotaEntrada)
};

struct ItemNotaEntrada : LinhaDeNota {
    int64_t nota_entrada_id = 0;
    PELMAR_ENTIDADE(ItemNotaEntrada)
};

// Electronic transport document (model 57), received or issued.
struct CteDocumento : EntidadeBase {
    std::optional<std::string> chave, numero, serie, cfop, natureza_operacao;
    Instante data_emissao{};  // now at insert
    std::optional<std::string> protocolo;
    int64_t status_sefaz = 0;
    std::optional<std::string> papel_empresa;  // the company's role in the transport
    std::optional<std::string> transportadora_cnpj, transportadora_nome, remetente_nome, destinatario_nome;
    Decimal valor_prestacao = Decimal(0);
    Decimal valor_carga = Decimal(0);
    std::optional<std::string> chave_nfe_referenciada;
    std::optional<std::string> xml_original;
    bool ativo = true;
    PELMAR_ENTIDADE(CteDocumento)
};

// The recipient's manifestation on an NF-e issued against the company.
struct ManifestacaoDestinatario : EntidadeBase {
    std::string chave;
    std::string tipo_evento = "CienciaOperacao";
    std::optional<std::string> justificativa;
    int64_t sequencia = 1;
    Instante data_evento{};  // now at insert
    std::string status = "Pendente";
    std::optional<std::string> protocolo, mensagem_retorno, nome_emitente, cnpj_emitente;
    std::optional<Decimal> valor_nfe;
    std::optional<Instante> data_emissao_nfe;
    std::optional<std::string> nsu;
    bool ativo = true;
    PELMAR_ENTIDADE(ManifestacaoDestinatario)
};

std::vector<const Tabela*> tabelas_retaguarda();

}  // namespace pelmar::core
