// System administration: the single-row configuration records (company, parameters, e-mail,
// PIX, backup schedule, printer, appearance, synchronization) read and saved by key through one
// declarative catalogue, the audit trail of sensitive counter actions, internal alerts kept once
// per open key, and a summary of this computer. Operations take the company session first;
// those that write commit what the session held, take the write lock before their first read
// and commit themselves. Every refusal is a SistemaInvalidoError with the operator's message; a
// refused save leaves the stored row as it was. Secrets (every "senha" field and `csc`) are never
// answered in clear.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "pelmar_core/base/decimal.h"
#include "pelmar_core/base/erros.h"
#include "pelmar_core/base/json.h"
#include "pelmar_core/dados/sessao.h"
#include "pelmar_core/models/administracao.h"
#include "pelmar_core/services/comum/campo.h"

namespace pelmar::core::sistema_service {

PELMAR_ERRO_VALOR(SistemaInvalidoError);

// One configuration record: its key, its table, the form title and fields, and where the whole
// form is shown (tab and group, empty by default).
struct Configuracao {
    std::string chave;
    const Tabela* modelo = nullptr;
    std::string titulo;
    std::vector<Campo> campos;
    std::string aba;
    std::string grupo;
};

// The catalogue, in screen order: empresa, parametros, email, pix, agendamento_backup,
// impressora, personalizacao, sincronizacao.
const std::vector<Configuracao>& CONFIGURACOES();
// Screens made of several configurations: "empresa" -> the keys shown on the company screen,
// in order. A key not listed here is a screen of its own.
const std::map<std::string, std::vector<std::string>, std::less<>>& GRUPOS_CONFIGURACAO();
// Week-day names of the backup schedule, Sunday first.
const std::vector<std::string>& DIAS_SEMANA();
// A time of day of the backup schedule, "HH:mm" (or "H:mm") on the 24-hour clock, as minutes
// after midnight; none when it is not one.
std::optional<int> minuto_do_horario(std::string_view horario);

// The descriptor; "Configuração desconhecida: " + key for a key not in the catalogue.
const Configuracao& obter_configuracao(std::string_view chave);
// The keys of the configurations shown together with it.
std::vector<std::string> grupo_da_configuracao(std::string_view chave);

// The first row of the table by id; when there is none, a new one with the column defaults
// (`razao_social` "Minha Empresa" for `empresas`) is added and the session committed. Creating
// it ends whatever the session was reading, and commits what the caller had pending.
std::shared_ptr<EntidadeBase> _registro_unico(Sessao& sessao, const Tabela& modelo);

// Every field of the configuration (read-only ones included) by name, creating the row first
// when missing. Texts and integers as stored, booleans as true/false, decimals as exact text,
// instants as ISO 8601, none as null; secret fields always as the empty text.
Json ler_configuracao(Sessao& sessao, std::string_view chave);

// Converts and stores the fields present in `dados`, skipping read-only fields and secrets sent
// empty (the stored secret stays), then checks the assembled row (company name, colour, backup
// schedule). The row is created and committed first when missing; any refusal rolls back the
// values only. Commits and returns the row. Commits what the session held before and takes the
// write lock before its first read.
std::shared_ptr<EntidadeBase> salvar_configuracao(Sessao& sessao, std::string_view chave, const Json& dados);

// Action codes of the audit trail.
const std::vector<std::string>& ACOES_AUDITORIA();

// The optional columns of an audit row.
struct DadosAuditoria {
    std::optional<std::string> usuario_nome;
    std::optional<std::string> autorizado_por_nome;
    std::optional<int64_t> terminal_id;
    std::optional<std::string> documento;
    std::optional<Decimal> valor;
};
// Adds the audit row and commits the caller's session, which commits whatever the caller has
// pending in it (the sale, the closing, the return): call it as the last step of a write.
// "Ação desconhecida: " + code records nothing. Texts longer than their column are cut and the
// amount is rounded to cents, so an audit row can never be what makes a sale fail.
std::shared_ptr<RegistroAuditoria> registrar_auditoria(Sessao& sessao, std::string_view acao,
                                                       std::string_view descricao, const DadosAuditoria& dados = {});

// Rows of the audit trail, newest first, at most `limite`: `inicio` and `fim` are days
// "AAAA-MM-DD" in UTC (empty: no bound; else "Data inválida (use AAAA-MM-DD)."), `acao` one of
// the codes (empty: all). Answers `linhas`, `total` and `por_acao` (count per code).
Json auditoria(Sessao& sessao, std::string_view inicio = {}, std::string_view fim = {}, std::string_view acao = {},
               int limite = 500);

// Creates the alert, or refreshes the open one with the same key (title, message, origin and
// severity), and commits. Commits what the session held before and takes the write lock before
// looking for the open alert, so two programs never open two alerts for one key.
std::shared_ptr<AlertaSistema> registrar_alerta(Sessao& sessao, std::string_view chave, std::string_view titulo,
                                                std::string_view mensagem, std::string_view origem = "Sistema",
                                                std::string_view severidade = "Aviso");

// Alerts newest first (`id`, `severidade`, `origem`, `chave`, `titulo`, `mensagem`, `resolvido`,
// `criado_em`), open ones only unless asked.
Json listar_alertas(Sessao& sessao, bool incluir_resolvidos = false);

// Marks it resolved now and commits; "Alerta não encontrado." for an unknown id.
std::shared_ptr<AlertaSistema> resolver_alerta(Sessao& sessao, int64_t alerta_id);

// Host name, network, operating system, the disk holding the data folder and the memory, each
// block read defensively (zeros or "—" where the system will not say). Reads no database.
Json resumo_computador();

// ---- the stations' heartbeat and monitor ---------------------------------------------------------

// A station whose last contact is at most this old is online.
inline constexpr std::chrono::minutes LIMITE_ONLINE{5};

// Refreshes the station's snapshot in `terminais`: last contact now, its open cash session (by
// `terminal_id`, highest id) and that session's cash balance, the count and total of today's
// sales (type Venda, not cancelled, received by a session of this station, at or after the
// machine's local midnight), and the version unless empty. Commits the caller's session first
// (what it had pending goes with it) and forgets the records it had loaded, then writes under
// the write lock and commits. An unknown id changes nothing and commits nothing. `agora`
// stands for the clock.
void heartbeat(Sessao& sessao, int64_t terminal_id, std::string_view app_versao = "");
void heartbeat(Sessao& sessao, int64_t terminal_id, std::string_view app_versao, Instante agora);

// Every station by `identificador`, classified against now (or `agora`): {terminais: [{id,
// identificador, nome, tipo, situacao ("Online", "Offline", "Nunca conectou"),
// minutos_sem_contato, ultimo_contato (ISO 8601), caixa_aberto, caixa_saldo, vendas_dia_qtd,
// vendas_dia_total, app_versao ("—" when none)}], online, offline, caixas_abertos, vendas_dia}.
// Amounts as floating-point numbers. Reads only.
Json monitor(Sessao& sessao);
Json monitor(Sessao& sessao, Instante agora);

}  // namespace pelmar::core::sistema_service
