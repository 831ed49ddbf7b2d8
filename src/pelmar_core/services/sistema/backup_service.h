// Backups of the company database: a consistent copy of the live file while the counter keeps
// selling, a history row for every attempt, retention of the newest copies, the history list, a
// restore that checks the chosen file before anything is replaced and cannot tear, and the
// schedule that runs the copy by itself. Every refusal is SistemaInvalidoError with the
// operator's message. Only the company database is copied: accounts live in the installation
// file and are not in a backup. Files written here are owner-only (0600; folders made here 0700).
//
// Threads: the forms that take a Motor open their own sessions and may run off the main loop (a
// worker captures the active file's engine on the loop and hands it over). A restore and any
// other long run of this program on the same file keep out of each other's way through
// usar_banco(); other programs are kept out by SQLite's write lock.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>

#include "pelmar_core/base/json.h"
#include "pelmar_core/base/tempo.h"
#include "pelmar_core/dados/sessao.h"
#include "pelmar_core/services/sistema/sistema_service.h"

namespace pelmar::core {
struct AgendamentoBackup;
}

namespace pelmar::core::backup_service {

using sistema_service::SistemaInvalidoError;

// How many backup files are kept when the company has no schedule row.
inline constexpr int64_t RETENCAO_PADRAO = 30;
// How many history rows listar_backups answers.
inline constexpr int LIMITE_HISTORICO = 100;
// The alert key of a failed scheduled backup (or a schedule that cannot run).
inline constexpr std::string_view CHAVE_ALERTA = "backup";

// Copies the session's database file into `diretorio` (empty: `backups` in the data folder):
//   1. the file must exist, else "Banco de dados não encontrado.";
//   2. the folder is made with its missing parents and a file is created in it, else "Não foi
//      possível usar o diretório: " + the system's error (no history row);
//   3. the copy: SQLite's online backup from one read transaction (the counter keeps
//      committing), a self-contained rollback-journal file synced to disk, written under a
//      temporary name and given the name "pelmar_AAAAMMDD_HHMMSS.db" (local time of the copy)
//      only when whole; a name already taken is never overwritten: the next free second is;
//   4. a history row (path, size, success, "Backup gerado em " + path or "Falha no backup: " +
//      the error), committed in either case; a failed copy leaves no file and raises
//      SistemaInvalidoError with that message;
//   5. retention: of the folder's files named as above, newest modification first, all after
//      the first `reter_ultimos` of the schedule (RETENCAO_PADRAO without one; never fewer than
//      one, the copy just made) are deleted, silently skipping any that resist. No file of
//      another form is ever deleted.
// Answers `caminho`, `tamanho_bytes`, `mensagem`. Commits what the session held first.
Json executar_backup(Sessao& sessao, const std::string& diretorio = "");
Json executar_backup(const std::shared_ptr<Motor>& motor, const std::string& diretorio = "");

// The LIMITE_HISTORICO newest history rows, newest first: `data_hora` (ISO 8601),
// `caminho_arquivo`, `tamanho_mb` (bytes / 1048576 to two places), `sucesso`, `mensagem` (empty
// text when none) and `existe` (the file is still there). Reads only.
Json listar_backups(Sessao& sessao);

// Puts the content of the backup at `caminho` into the active company's file (or the file of
// `motor`). Checked first, and a refusal writes nothing, no safety copy either:
//   1. a regular file, else "Arquivo não encontrado: " + path; the live file itself is refused;
//   2. opened read-only and left as it is: unreadable as SQLite gives "O arquivo não é um banco
//      SQLite válido: " + error, no table "O arquivo não contém tabelas — backup inválido.";
//   3. PRAGMA integrity_check: "O arquivo de backup está danificado: " + the first problem
//      (also when SQLite finds it malformed on the way);
//   4. it holds `empresas` and `produtos`, else "O arquivo não é um backup do banco da empresa.".
// Then, holding the live file's write lock throughout (waiting up to espera_banco() for it, and
// for usar_banco's other holders in this program): the safety copy "pelmar_pre_restauracao_" +
// timestamp + ".db" beside the live file, a consistent snapshot (log included) named like a
// backup; then the replacement, one write transaction through the online backup: every
// connection sees the old content or the new, and a failure or a kill leaves the old. Any
// failure from the lock on: "Falha ao restaurar: " + the error, old content kept and the safety
// copy removed. The live file keeps its own timestamps.
// Afterwards the log is folded, the schema prepared (an older backup gains the columns it
// lacks; a failure there is answered in `aviso`, the next start prepares it again), and
// restauracoes() grows. Answers `restaurado_de`, `copia_seguranca`, `tabelas` (tables of the
// backup) and `reiniciar` true: the program should start again so everything reopens the file.
Json restaurar_backup(const std::filesystem::path& caminho);
Json restaurar_backup(const std::shared_ptr<Motor>& motor, const std::filesystem::path& caminho);

// Held (shared) by a run of this program that keeps a transaction open across a long call on
// the file: the synchronization, the offline NFC-e queue. A restore of that file waits until no
// one holds it (up to espera_banco(), then fails), and new holders wait while a restore runs.
using UsoDoBanco = std::shared_lock<std::shared_timed_mutex>;
UsoDoBanco usar_banco(const std::filesystem::path& arquivo);

// Restores completed by this process: whoever remembers rows of a file across calls (the
// counter's station) compares it with the value it saw, and forgets them when it grew.
uint64_t restauracoes();

// ---- the schedule ----------------------------------------------------------------------------------
//
// `dias_semanais`: names of DIAS_SEMANA separated by commas, compared ignoring case and accents
// ("Terça" is "Terca"); blank means every day. `horarios`: "HH:mm" separated by commas, local
// time. A slot is one of those times on one of those days.

// The most recent slot at or before `agora`, looking back one week; none when the schedule
// names no valid day or time.
std::optional<Instante> ultima_vaga(const AgendamentoBackup& agenda, Instante agora);

// Whether the schedule is active and a slot has come since `ultima_execucao` (a slot missed
// while the program was closed is due once, at the next look). A last run more than an hour
// after `agora` (stamped while the clock was ahead) does not hold the schedule back.
bool backup_devido(const AgendamentoBackup& agenda, Instante agora);

// One look at the schedule of the file: under the write lock, a due slot is claimed by stamping
// `ultima_execucao` = `agora` and committing, so two programs on one file run it once; then the
// backup into `diretorio_destino`. A failed backup keeps its history row and raises the alert
// CHAVE_ALERTA; so does an active schedule with no valid day or time (once, while that alert is
// open). Answers the backup's answer (with `ok` true), `{ok: false, erro}` after a failure, or
// null when nothing was due. Raises nothing but the database's own failures.
Json executar_agendamento(const std::shared_ptr<Motor>& motor, Instante agora);

// Test seam: called at the named points, on the thread doing the work: "leitura_aberta" (the
// backup's read transaction is open, no page copied yet), "trava_tomada" (a restore holds the
// live file's write lock, nothing copied), "copia_de_seguranca" (the safety copy is whole, the
// replacement not started). Empty: nothing.
using Etapa = std::function<void(std::string_view etapa)>;
void _definir_etapa(Etapa etapa);

}  // namespace pelmar::core::backup_service
