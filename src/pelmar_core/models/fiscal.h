// The fiscal records of a company database: outgoing NF-e/NFC-e invoices and their lines, the
// CFOP table, service invoices (NFS-e) and the IBPT tax-burden table. Records only: issuing,
// numbering and the status rules live in the fiscal services.
#pragma once

#include "pelmar_core/models/entidade.h"
#include "pelmar_core/models/linha_de_nota.h"
#include "pelmar_core/models/parte_de_pagamento.h"

namespace pelmar::core {

// One outgoing NF-e (model "55") or NFC-e (model "65"); it owns its lines and payment parts
// (deleted with it).
struct NotaSaida : EntidadeBase {
    std::optional<std::string> numero;
    std::optional<std::string> serie;
    std::optional<std::string> chave;
    std::string modelo = "55";
    std::optional<std::string> cfop;
    std::optional<std::string> natureza;
    std::string finalidade = "Normal";
    std::optional<std::string> forma_pagamento;
    int64_t ind_presenca = 1;
    std::optional<int64_t> cliente_id;
    std::optional<int64_t> vendedor_id;
    std::string status = "Rascunho";
    std::optional<std::string> protocolo;
    std::optional<Instante> data_autorizacao;
    std::optional<std::string> motivo_rejeicao;
    Instante data_emissao{};  // now at insert
    std::optional<Instante> data_saida;
    Decimal valor_produtos = Decimal(0);
    Decimal valor_desconto = Decimal(0);
    Decimal valor_total = Decimal(0);
    std::optional<std::string> observacao;
    std::optional<std::string> xml_autorizado;
    bool ativo = true;
    // The signed XML of an NFC-e issued in offline contingency (status "Contingencia"), byte for
    // byte: its printed QR Code carries this signature's digest, so it is sent as it stands.
    std::optional<std::string> xml_contingencia;
    // The queue's claim on a contingency note while a program sends it ("host|pid|instant"); a
    // claim left behind (a killed program, a lost answer) means: consult before sending again.
    std::optional<std::string> transmissao_reservada;
    // The earlier attempt of the same sale that may have reached the authority (a timeout): once
    // this contingency note is authorized it is cancelled by substitution or its number voided.
    std::optional<int64_t> tentativa_aberta_id;
    // The counter sale this note was drawn for, written in the commit that takes the note's
    // number and key: a program killed before the sale learns of its note still finds it here.
    std::optional<int64_t> venda_id;
    PELMAR_ENTIDADE(NotaSaida)
};

struct ItemNotaSaida : LinhaDeNota {
    int64_t nota_saida_id = 0;
    PELMAR_ENTIDADE(ItemNotaSaida)
};

// One payment of the note, copied from its sale's parts when the note is built from a sale; a
// note without parts declares its own `forma_pagamento` over the whole total. Deleted with the note.
struct NotaSaidaPagamento : ParteDePagamento {
    int64_t nota_saida_id = 0;
    PELMAR_ENTIDADE(NotaSaidaPagamento)
};

struct Cfop : EntidadeBase {
    std::string codigo;
    std::string descricao;
    std::string tipo = "Saida";
    std::string escopo = "Estadual";
    bool gera_estoque = true;
    bool gera_financeiro = true;
    bool ativo = true;
    PELMAR_ENTIDADE(Cfop)
};

// A service invoice, issued by the company ("Prestado") or received from a third party ("Tomado").
struct NfseDocumento : EntidadeBase {
    std::string operacao = "Prestado";
    std::string padrao = "Nacional";
    std::string status = "Rascunho";
    int64_t numero = 0;
    std::optional<std::string> serie;
    std::optional<std::string> codigo_verificacao;
    std::optional<std::string> chave;
    std::optional<std::string> protocolo;
    int64_t rps_numero = 0;  // 0 while no RPS number was drawn
    std::optional<std::string> rps_serie;
    Instante data_emissao{};      // now at insert
    Instante data_competencia{};  // now at insert
    std::optional<std::string> prestador_nome;
    std::optional<std::string> prestador_cpf_cnpj;
    std::optional<std::string> tomador_nome;
    std::optional<std::string> tomador_cpf_cnpj;
    std::optional<std::string> tomador_email;
    std::optional<int64_t> cliente_id;
    std::optional<int64_t> fornecedor_id;
    std::optional<int64_t> servico_id;
    std::optional<std::string> item_lista_servico;
    std::optional<std::string> ctiss_codigo;
    std::string discriminacao = "";
    Decimal valor_servicos = Decimal(0);
    Decimal valor_deducoes = Decimal(0);
    Decimal desconto_incondicionado = Decimal(0);
    Decimal base_calculo = Decimal(0);
    Decimal aliquota_iss = Decimal(0);
    Decimal valor_iss = Decimal(0);
    bool iss_retido = false;
    int64_t exigibilidade = 1;
    Decimal valor_pis = Decimal(0);
    Decimal valor_cofins = Decimal(0);
    Decimal valor_inss = Decimal(0);
    Decimal valor_ir = Decimal(0);
    Decimal valor_csll = Decimal(0);
    Decimal valor_liquido = Decimal(0);
    std::optional<std::string> motivo_rejeicao;
    bool ativo = true;
    std::optional<int64_t> ordem_servico_id;
    std::optional<std::string> numero_lote;
    std::optional<std::string> xml_rps;
    std::optional<std::string> xml_nfse;
    std::optional<Instante> data_autorizacao;
    std::optional<Instante> data_cancelamento;
    PELMAR_ENTIDADE(NfseDocumento)
};

// One NCM row of a state's IBPT table; rates are percentages.
struct TabelaIbpt : EntidadeBase {
    std::string ncm;
    std::string excecao = "0";
    std::string uf = "";
    std::optional<std::string> descricao;
    Decimal nacional_federal = Decimal(0);
    Decimal importados_federal = Decimal(0);
    Decimal estadual = Decimal(0);
    Decimal municipal = Decimal(0);
    std::optional<std::string> versao;
    std::optional<Instante> vigencia_inicio;
    std::optional<Instante> vigencia_fim;
    bool ativo = true;
    PELMAR_ENTIDADE(TabelaIbpt)
};

// In dependency order.
std::vector<const Tabela*> tabelas_fiscal();

}  // namespace pelmar::core
