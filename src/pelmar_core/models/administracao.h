// The records of system administration in a company database: the audit trail of sensitive
// counter actions, internal alerts, the backup schedule and history, and the tax-ledger records
// (fixed assets with ICMS credit, closed ICMS months). Records only; the rules live in the
// system-administration service.
#pragma once

#include "pelmar_core/models/entidade.h"

namespace pelmar::core {

struct RegistroAuditoria : EntidadeBase {
    Instante data_hora{};  // now at insert
    std::string acao = "DescontoAutorizado";
    std::optional<std::string> usuario_nome;
    std::optional<std::string> autorizado_por_nome;
    std::optional<int64_t> terminal_id;
    std::string descricao = "";
    std::optional<std::string> documento;  // sale number, cash session id
    std::optional<Decimal> valor;
    bool ativo = true;
    PELMAR_ENTIDADE(RegistroAuditoria)
};

// Deduplicated by chave while unresolved.
struct AlertaSistema : EntidadeBase {
    std::string severidade = "Aviso";
    std::string origem = "";
    std::string chave = "";
    std::string titulo = "";
    std::string mensagem = "";
    bool resolvido = false;
    std::optional<Instante> resolvido_em;
    bool ativo = true;
    PELMAR_ENTIDADE(AlertaSistema)
};

// Single row: the first row is the schedule.
struct AgendamentoBackup : EntidadeBase {
    std::string nome = "Backup automático";
    std::optional<std::string> dias_semanais;
    std::optional<std::string> horarios;  // "HH:mm" separated by commas
    std::optional<std::string> diretorio_destino;
    int64_t reter_ultimos = 30;
    std::optional<Instante> ultima_execucao;
    bool ativo = false;
    PELMAR_ENTIDADE(AgendamentoBackup)
};

// One row per backup attempt, failed ones included.
struct HistoricoBackup : EntidadeBase {
    Instante data_hora{};  // now at insert
    std::string caminho_arquivo = "";
    int64_t tamanho_bytes = 0;
    bool sucesso = true;
    std::optional<std::string> mensagem;
    bool ativo = true;
    PELMAR_ENTIDADE(HistoricoBackup)
};

// A fixed asset whose ICMS credit is taken in monthly installments; the entry month is installment 1.
struct BemImobilizado : EntidadeBase {
    std::string descricao;
    std::optional<std::string> chave;
    std::optional<std::string> cfop;
    Instante data_entrada{};  // now at insert
    Decimal valor_icms_credito = Decimal(0);
    int64_t numero_parcelas = 48;
    bool encerrado = false;
    std::optional<Instante> data_encerramento;
    bool ativo = true;
    PELMAR_ENTIDADE(BemImobilizado)
};

// One row per closed month; its balance to carry is the next month's balance carried in.
struct ApuracaoIcms : EntidadeBase {
    int64_t ano = 0;
    int64_t mes = 0;
    Decimal total_debitos = Decimal(0);
    Decimal total_creditos = Decimal(0);
    Decimal saldo_credor_anterior = Decimal(0);
    Decimal icms_a_recolher = Decimal(0);
    Decimal saldo_credor_transportar = Decimal(0);
    std::optional<Instante> data_fechamento;
    bool fechada = false;
    bool ativo = true;
    PELMAR_ENTIDADE(ApuracaoIcms)
};

std::vector<const Tabela*> tabelas_administracao();

}  // namespace pelmar::core
