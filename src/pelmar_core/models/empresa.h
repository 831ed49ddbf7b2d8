// The records that carry the identity of the business and of the machine: the company record,
// the installed-company index (installation database), the terminal and the appearance setting.
#pragma once

#include "pelmar_core/models/entidade.h"

namespace pelmar::core {

struct Empresa : EntidadeBase {
    std::string razao_social;
    std::optional<std::string> nome_fantasia, cnpj, inscricao_estadual, inscricao_municipal,
        inscricao_estadual_st;
    int64_t crt = 1;
    std::optional<std::string> email, telefone, logradouro, numero, complemento, bairro, cidade, uf, cep,
        codigo_ibge_municipio, logotipo_caminho;
    int64_t ambiente_nfe = 2;
    int64_t serie_nfe = 1;
    int64_t proximo_numero_nfe = 1;
    std::optional<std::string> caminho_certificado;
    std::optional<std::string> senha_certificado;  // protected at rest (segredos.h)
    bool nfe_55 = true;
    std::optional<std::string> impressora_nfe;
    bool nfce_65 = false;
    int64_t serie_nfce = 1;
    int64_t proximo_numero_nfce = 1;
    std::optional<std::string> csc;  // protected at rest (segredos.h)
    std::optional<std::string> impressora_nfce;
    // The offline NFC-e: how often its queue runs, its transmission window for the alerts and
    // whether its DANFCe prints a second copy for the shop.
    int64_t contingencia_intervalo_minutos = 2;
    int64_t contingencia_prazo_horas = 24;
    bool contingencia_via_loja = false;
    bool nfse_ativa = false;
    std::optional<std::string> nfse_padrao = "Nacional";
    int64_t nfse_ambiente = 2;
    std::optional<std::string> serie_rps = "1";
    int64_t proximo_numero_rps = 1;
    std::optional<std::string> id_token, csosn_padrao, cst_padrao, cst_pis_padrao, cst_cofins_padrao,
        cfop_venda_padrao;
    std::optional<Decimal> aliquota_credito_sn;
    std::optional<int64_t> regime_apuracao;
    std::optional<Decimal> juros_mora_mensal, multa_atraso;
    std::optional<int64_t> anexo;
    std::optional<Decimal> rbt12;
    bool mei = false;
    std::optional<Decimal> folha_salarios_12;
    bool fechamento_cego = false;
    int64_t modo_adicao_valor = 0;
    bool ativo = true;
    PELMAR_ENTIDADE(Empresa)
};

struct EmpresaInstalada : EntidadeBase {
    std::string cnpj;
    std::string razao_social;
    std::optional<std::string> nome_fantasia;
    std::string arquivo_banco;
    bool ativo = true;
    PELMAR_ENTIDADE(EmpresaInstalada)
};

struct Terminal : EntidadeBase {
    std::string nome;
    std::string identificador;
    std::string tipo = "PDV";
    std::string modo_estoque = "Bloquear";
    std::string modo_impressao = "Pdf";
    std::optional<std::string> nome_impressora;
    std::string protocolo_impressora = "EscPos";
    std::string modo_nfce = "TransmitirNfce";
    bool exigir_supervisor_desconto = false;
    std::optional<int64_t> timeout_inatividade;
    int64_t tempo_tela_ociosa = 30;
    std::string modo_tef = "SemTef";
    bool balanca_ativa = false;
    std::string balanca_porta = "COM2";
    int64_t balanca_baud = 9600;
    std::string balanca_protocolo = "Toledo";
    std::optional<Instante> ultimo_contato;
    bool caixa_aberto = false;
    std::optional<Decimal> caixa_saldo;
    std::optional<Instante> ultima_venda_em;
    int64_t vendas_dia_qtd = 0;
    Decimal vendas_dia_total = Decimal(0);
    std::optional<std::string> app_versao;
    bool ativo = true;
    PELMAR_ENTIDADE(Terminal)
};

struct ConfiguracaoAparencia : EntidadeBase {
    std::string cor_primaria = "#1E3A5F";
    PELMAR_ENTIDADE(ConfiguracaoAparencia)
};

// In dependency order.
std::vector<const Tabela*> tabelas_empresa();

}  // namespace pelmar::core
