// Offline-first synchronization of a company file with the company's central PostgreSQL server.
// Every row the change hook flagged travels to the server in dependency order, its foreign keys
// translated through uuids, and the rows other terminals wrote come back in the same run; the
// higher `row_version` wins a conflict and the server wins a tie. Deletions travel as tombstones
// and stock and loyalty points as the movements that make them, so two counters selling one
// product both count.
//
// A run is made to leave the GLib main loop: it opens short sessions of its own on the file of
// the session it is given, never holds SQLite's write lock while it talks to the server (sales go
// on at the counter meanwhile), reports its progress through a callback and stops at the next
// step when asked. One run per company file at a time, across programs: a second one waits, as
// does a restore of the file. Whatever stops a run (an error, the server going away, the program
// killed) loses nothing: what was committed on both sides stays, the rest is sent again.
//
// Every failure reaches the caller as SincronizacaoError with a Portuguese message for the
// operator; a failure inside the transfer is also recorded in the configuration (`ultimo_erro`).
// A row the server refuses does not stop the run: it stays pending and raises an alert that names
// its table, uuid and reason.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "pelmar_core/base/erros.h"
#include "pelmar_core/base/json.h"
#include "pelmar_core/base/tempo.h"
#include "pelmar_core/dados/sessao.h"
#include "pelmar_core/models/sincronizacao.h"

namespace pelmar::core::sync_service {

// Connection, credential or schema failure at the server, missing configuration, a run stopped.
PELMAR_ERRO_RECURSO(SincronizacaoError);

// Columns that never travel as they are: the receiving side assigns its own id, and the flag is
// set to false on the copy.
const std::set<std::string, std::less<>>& CONTROLE();
// Tables that never travel: the installation index, the built-in catalogues seeded on every
// terminal, this terminal's own settings, the messages it received, the bank API credentials,
// and the operator accounts with the rights keyed by their local ids.
const std::set<std::string, std::less<>>& LOCAIS();
inline constexpr int LOTE = 500;                                  // most rows sent per table per run
inline constexpr std::chrono::seconds MARGEM_MARCA{30};           // taken off the server time for the watermark
inline constexpr std::chrono::seconds TEMPO_CONEXAO{20};          // to give up on an unreachable server

// The tables that travel, in dependency order (parents first): every table of the schema that
// is not in LOCAIS.
const std::vector<const Tabela*>& _tabelas();
// Columns declared unique, other than id and uuid, in declaration order (a twin made on another
// terminal is found by them).
std::vector<std::string> _chaves_naturais(const Tabela& tabela);
// Column -> referenced table, for every column that holds the id of a row of another database
// (declared foreign keys, and the few ids the declarations leave as plain numbers).
std::map<std::string, std::string> _chaves_estrangeiras(const Tabela& tabela);

// The configuration row (the first one), or null.
std::shared_ptr<ConfiguracaoSincronizacao> configuracao(Sessao& sessao);

// "Sincronização não configurada. ..." without a row or with a blank host; "A sincronização está
// desativada nas configurações." when not active. Answers the row.
std::shared_ptr<ConfiguracaoSincronizacao> _exigir_configuracao(Sessao& sessao);

// The connection parameters as libpq keywords (host, port, dbname, user, password, sslmode,
// connect_timeout, ...), never an address text, so no character of a password is reread. An empty
// `usuario` sends no user and no password, and no credential is ever taken from the environment,
// a password file or a client certificate. Holds the password in clear: never log it.
std::vector<std::pair<std::string, std::string>> url_do_servidor(const ConfiguracaoSincronizacao& config);

// host + ":" + port, as the messages name the server.
std::string _alvo(const ConfiguracaoSincronizacao& config);
// The operator's message for a server error text (first matching rule: credentials, missing
// database, unreachable, TLS, anything else with the first 200 characters of the text).
std::string _traduzir(std::string_view erro, const ConfiguracaoSincronizacao& config);

// Connection test: preconditions, connection (creating what the server lacks), the server's
// version and the rows of every synchronized table there. Answers servidor (host:port/database),
// versao (up to its first comma), registros_no_servidor, mensagem "Conexão estabelecida e esquema
// conferido.". Transfers nothing; raises SincronizacaoError.
Json testar(Sessao& sessao);

// Rows waiting to be sent: flagged rows of every synchronized table the file has, plus the
// deletions not yet sent. Never fails on a table the file lacks.
int64_t pendentes(Sessao& sessao);

// Where a run is.
struct Progresso {
    std::string etapa;        // "conectando", "enviando", "recebendo", "concluindo"
    std::string tabela;       // the table in course, empty between tables
    int64_t enviados = 0;     // rows sent so far in this run
    int64_t recebidos = 0;    // rows received so far in this run
    int tabela_atual = 0;     // 1-based position of `tabela` in the pass
    int tabelas = 0;          // tables in the pass
};

struct Opcoes {
    // Called from the run's thread at each step; must not block. Never called after the run ends.
    std::function<void(const Progresso&)> progresso;
    // A request to stop (the program closing, the company being switched): the run rolls back
    // what it has not committed and raises SincronizacaoError with "A sincronização foi
    // interrompida antes do fim; a próxima continua de onde esta parou.".
    std::stop_token parar;
};

// One run on the file of `local` (the session itself is only used to find the file; the run
// works in sessions of its own). Preconditions and connection failures are raised as they are;
// a failure inside the transfer is recorded in `ultimo_erro` first and the watermark stays.
// Answers enviados, recebidos, restam_pendentes (pending after the run), momento (the server's
// time of the run, ISO 8601) and recusados (rows the server refused in this run, each with an
// alert). Waits while another run or a restore holds the file.
Json sincronizar(Sessao& local, const Opcoes& opcoes = {});

// The status: configurado, ativo, servidor, dispositivo, intervalo_minutos, ultima_sincronizacao
// (ISO 8601, empty when none), ultimo_erro (empty when none), pendentes; and, for a run in course
// on this file in this process, em_andamento true and progresso {etapa, tabela, enviados,
// recebidos, tabela_atual, tabelas} (em_andamento false and progresso null otherwise).
Json estado(Sessao& local);

// The progress of a run in course on that file in this process, or none.
std::optional<Progresso> progresso_em_curso(const std::filesystem::path& arquivo);

// ---- the steps of a run, for tests and benchmarks ---------------------------------------------

class Servidor;  // one connection to the central server (services/sincronizacao/servidor.h)

// Rows accepted by the server in a send pass (committed on both sides when it returns).
int64_t enviar(Sessao& local, Servidor& remoto, std::string_view dispositivo);
// Rows received in a receive pass since the server's mark `desde` (all rows when none).
int64_t receber(Sessao& local, Servidor& remoto, std::optional<int64_t> desde);
// The server's wall-clock time (not its transaction's start), in UTC.
Instante relogio_do_servidor(Servidor& remoto);

// Tests shorten the connection timeout (20 s in production).
void _definir_tempo_conexao(std::chrono::milliseconds tempo);

}  // namespace pelmar::core::sync_service
