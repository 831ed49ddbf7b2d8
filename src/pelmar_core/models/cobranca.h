// Bank-slip records: the collection accounts (the payee's bank data), the slips, the
// instructions queued to the bank about registered slips, the remittance files that carry
// them, the PIX settings and the bank API credentials. Client secrets are protected at rest;
// the credentials never leave this machine.
#pragma once

#include "pelmar_core/models/entidade.h"

namespace pelmar::core {

struct ContaCobranca : EntidadeBase {
    std::string nome;
    std::string banco = "Itau";  // bank key of the free-field rules
    std::string agencia = "";
    std::optional<std::string> agencia_dv;
    std::string conta = "";
    std::optional<std::string> conta_dv;
    std::string carteira = "";
    std::optional<std::string> variacao_carteira;  // Banco do Brasil's portfolio variation, sent in its CNAB 240 headers
    std::optional<std::string> convenio, codigo_cedente;
    std::string cedente_nome = "";
    std::string cedente_cpf_cnpj = "";  // digits only
    std::string layout = "Cnab240";  // Cnab240 or Cnab400
    std::string especie_documento = "DM";
    std::optional<std::string> local_pagamento = "Pagável em qualquer banco até o vencimento.";
    std::optional<std::string> instrucao1, instrucao2;
    int64_t dias_protesto = 0;  // 0: never protested
    std::optional<Decimal> juros_mora_mensal, multa_percentual;
    int64_t proximo_nosso_numero = 1;
    int64_t numero_remessa_atual = 0;  // number of the last remittance generated
    bool ativo = true;
    PELMAR_ENTIDADE(ContaCobranca)
};

// A CNAB file generated for the bank.
struct RemessaBoleto : EntidadeBase {
    std::optional<int64_t> conta_cobranca_id;
    int64_t numero_sequencial = 1;
    std::string layout = "Cnab240";
    std::string nome_arquivo = "";
    std::optional<std::string> caminho_arquivo;
    Instante data_geracao{};  // now at insert
    int64_t quantidade_boletos = 0;  // slips plus instructions carried
    Decimal valor_total = Decimal(0);
    bool enviada = false;
    std::optional<Instante> data_envio;
    bool ativo = true;
    PELMAR_ENTIDADE(RemessaBoleto)
};

// `linha_digitavel` set means issued; `remessa_boleto_id` set means the bank knows the slip.
// `parcela_id` is a plain number on purpose: the installment already refers to its slip.
struct Boleto : EntidadeBase {
    std::optional<int64_t> cliente_id, conta_cobranca_id, parcela_id;
    std::string banco = "Itau";
    std::optional<std::string> carteira, nosso_numero, numero_documento, linha_digitavel, codigo_barras;
    Decimal valor = Decimal(0);
    Instante data_emissao{};     // now at insert
    Instante data_vencimento{};  // now at insert
    std::optional<Decimal> desconto;
    std::optional<Decimal> multa, juros;  // percents for this slip; null: the account's
    std::string status = "Emitido";
    std::optional<std::string> motivo_rejeicao;
    std::optional<Instante> data_pagamento;
    std::optional<Decimal> valor_pago;
    std::optional<int64_t> remessa_boleto_id;
    std::optional<std::string> instrucoes, pix_payload, pix_txid;
    std::optional<Instante> email_enviado_em;
    std::optional<std::string> email_enviado_para, sacado, sacado_cpf_cnpj;
    bool ativo = true;
    PELMAR_ENTIDADE(Boleto)
};

// An order to the bank about a registered slip; one row per order, so the history stays.
struct InstrucaoBoleto : EntidadeBase {
    int64_t boleto_id = 0;
    std::string movimento = "Baixa";
    std::optional<Instante> novo_vencimento;
    std::optional<std::string> motivo;
    std::string status = "Pendente";  // Enviada once a remittance carries it
    std::optional<int64_t> remessa_boleto_id;
    bool ativo = true;
    PELMAR_ENTIDADE(InstrucaoBoleto)
};

struct ConfiguracaoPix : EntidadeBase {
    std::string psp = "EfiBank";
    std::string chave_pix;
    std::string nome_recebedor;
    std::string cidade_recebedor;
    std::string client_id;
    std::string client_secret;  // protected at rest (segredos.h)
    bool homologacao = true;
    bool ativo = true;
    PELMAR_ENTIDADE(ConfiguracaoPix)
};

// Access to a bank's collection API, one per collection account; local to this machine.
struct CredencialApiBanco : EntidadeBase {
    int64_t conta_cobranca_id = 0;
    std::string ambiente = "Homologacao";
    std::string client_id;
    std::string client_secret;  // protected at rest (segredos.h)
    std::string url_token, url_base;
    std::string escopos;
    std::string certificado_pem, chave_pem;  // paths of the PEM certificate and private key
    bool ativo = false;
    PELMAR_ENTIDADE(CredencialApiBanco)
};

std::vector<const Tabela*> tabelas_cobranca();

}  // namespace pelmar::core
