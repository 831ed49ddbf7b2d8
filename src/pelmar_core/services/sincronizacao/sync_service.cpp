/*
 * Runs a synchronization between the company's SQLite file and the central PostgreSQL server, and
 * answers the questions around it: connection test, pending count, state and progress. sincronizar
 * takes the file's lock, connects, sends the local changes, then receives in one server snapshot
 * and records the result together with the mark where the next receive starts. The rows are
 * handled by the enviar and receber that take a Corrida, which carries what one pass leaves to the
 * next. Progress lives in a map of this process, guarded by a mutex, which estado reads.
 */
#include "pelmar_core/services/sincronizacao/sync_service.h"

#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <mutex>
#include <random>
#include <thread>

#include <fmt/format.h>

#include "pelmar_core/base/texto.h"
#include "pelmar_core/dados/exclusoes.h"
#include "pelmar_core/dados/trava_arquivo.h"
#include "pelmar_core/models/esquema.h"
#include "pelmar_core/services/sincronizacao/regras.h"
#include "pelmar_core/services/sincronizacao/servidor.h"
#include "pelmar_core/services/sistema/backup_service.h"
#include "pelmar_core/services/sistema/sistema_service.h"

namespace pelmar::core::sync_service {

namespace {

// The server's settings come from the terminal's configuration alone: libpq reads the
// environment for anything a connection leaves out (a password in PGPASSWORD, a user in PGUSER,
// a service file), and a configuration with no user must send no credential. Cleared once,
// before main, while the program has a single thread.
const bool ambiente_sem_pg = [] {
    // PGHOST, PGPORT and PGDATABASE are not in the list: url_do_servidor passes host, port and
    // dbname itself, and a value passed wins over the environment.
    for (const char* v : {"PGPASSWORD", "PGPASSFILE", "PGUSER", "PGSERVICE", "PGSERVICEFILE", "PGSSLCERT", "PGSSLKEY",
                          "PGSSLMODE", "PGREQUIRESSL", "PGGSSENCMODE", "PGOPTIONS", "PGTARGETSESSIONATTRS",
                          "PGSYSCONFDIR", "PGKRBSRVNAME", "PGGSSLIB", "PGCONNECT_TIMEOUT"})
        unsetenv(v);
    return true;
}();

std::atomic<int64_t> tempo_conexao_ms{std::chrono::milliseconds(TEMPO_CONEXAO).count()};

// Runs in course in this process, by company file.
std::mutex mutex_progresso;
// Hold mutex_progresso for as long as the returned reference is in use, as publicar, esquecer and
// progresso_em_curso do.
std::map<std::string, Progresso>& em_curso() {
    static std::map<std::string, Progresso> m;
    return m;
}

std::string minusculas(std::string s) {
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    return s;
}

bool vazio(const std::optional<std::string>& s) { return !s || texto::aparar(*s).empty(); }

std::string banco_em_uso(const ConfiguracaoSincronizacao& c) {
    return vazio(c.banco) ? "pelmar" : std::string(texto::aparar(*c.banco));
}

int64_t porta_de(const ConfiguracaoSincronizacao& c) { return c.porta > 0 ? c.porta : 5432; }

// A path that can never exist: it points libpq's password file and client certificate at
// nothing, so none is ever read from the user's home folder.
constexpr const char* NENHUM_ARQUIVO = "/dev/null/pelmar-nenhum";

// preparar_servidor runs at every connection, the test included, so the callers can count on the
// server's tables. Both failures leave as SincronizacaoError in the operator's words.
std::unique_ptr<Servidor> conectar(const ConfiguracaoSincronizacao& c, std::stop_token parar) {
    try {
        auto s = Servidor::conectar(url_do_servidor(c), std::chrono::milliseconds(tempo_conexao_ms.load()), parar);
        preparar_servidor(*s);
        return s;
    } catch (const FalhaServidor& e) {
        throw SincronizacaoError(_traduzir(e.what(), c));
    } catch (const Interrompida&) {
        throw SincronizacaoError("A sincronização foi interrompida antes do fim; a próxima continua de onde esta parou.");
    }
}

void publicar(const std::string& arquivo, const Progresso& p) {
    std::lock_guard g(mutex_progresso);
    em_curso()[arquivo] = p;
}

void esquecer(const std::string& arquivo) {
    std::lock_guard g(mutex_progresso);
    em_curso().erase(arquivo);
}

// One mark per server and database: host srv with no port and no banco gives
// marca|srv|5432|pelmar. Pointing the terminal elsewhere looks for another key, and the old mark
// stays for a return.
std::string chave_marca(const ConfiguracaoSincronizacao& c) {
    return fmt::format("marca|{}|{}|{}", texto::aparar(c.host.value_or("")), porta_de(c), banco_em_uso(c));
}

// None means that no run was completed with this server yet. The table must already exist, so
// preparar_local comes first.
std::optional<int64_t> ler_marca(Sessao& s, const ConfiguracaoSincronizacao& c) {
    auto v = s.escalar("SELECT valor FROM " + aspas(LOC_ESTADO) + " WHERE chave = ?", {chave_marca(c)});
    if (!v) return std::nullopt;
    return std::stoll(detalhe::texto_de(*v));
}

// Called from the handlers of sincronizar, when the run's own session is already gone, so it opens
// another. MIN(id) picks the same row that configuracao reads.
void anotar_erro(const std::shared_ptr<Motor>& motor, const std::string& mensagem) {
    try {
        Sessao s(motor);
        s.iniciar_escrita();
        s.executar("UPDATE configuracoes_sincronizacao SET ultimo_erro = ?, pendente_sincronizacao = 0 WHERE id = (SELECT "
                   "MIN(id) FROM configuracoes_sincronizacao)",
                   {texto::prefixo(mensagem, 400)});
        s.commit();
    } catch (...) {
        // Recording the failure must not hide it.
    }
}

// Refused rows: one alert per row, refreshed while it stays refused.
void alertar_recusas(const std::shared_ptr<Motor>& motor, const std::vector<Corrida::Recusada>& recusadas) {
    // Each alert has its own session and its own catch, so a failure to record one neither drops
    // the others nor turns a finished run into an error.
    for (auto& r : recusadas) {
        try {
            Sessao s(motor);
            sistema_service::registrar_alerta(
                s, fmt::format("sincronizacao:{}:{}", r.tabela, r.uuid), "Registro recusado na sincronização",
                texto::prefixo(fmt::format("O registro {} da tabela {} não foi sincronizado: {}. Ele continua "
                                           "pendente até ser corrigido.",
                                           r.uuid, r.tabela, r.motivo),
                               1000),
                "Sincronizacao", "Aviso");
        } catch (...) {
        }
    }
}

}  // namespace

const std::set<std::string, std::less<>>& CONTROLE() {
    static const std::set<std::string, std::less<>> c{"id", "pendente_sincronizacao"};
    return c;
}

const std::set<std::string, std::less<>>& LOCAIS() {
    static const std::set<std::string, std::less<>> l{
        "empresas_instaladas",        "tipos_ordem_servico", "configuracoes_aparencia", "campos_tipo_ordem_servico",
        "configuracoes_sincronizacao", "mensagens_recebidas", "configuracoes_impressora", "credenciais_api_banco",
        // Accounts live in the installation and stay on the machine, with the rights keyed by them.
        "usuarios",                   "permissoes_usuario_empresa"};
    return l;
}

const std::vector<const Tabela*>& _tabelas() {
    static const std::vector<const Tabela*> t = [] {
        std::vector<const Tabela*> r;
        for (auto& p : planos()) r.push_back(p.t);
        return r;
    }();
    return t;
}

std::vector<std::string> _chaves_naturais(const Tabela& tabela) {
    std::vector<std::string> r;
    for (auto& c : tabela.colunas)
        if (c.unico && c.nome != "id" && c.nome != "uuid") r.push_back(c.nome);
    return r;
}

// A synchronized table answers with the references of its plan, lists and local catalogues
// included; any other answers with the references declared in its columns.
std::map<std::string, std::string> _chaves_estrangeiras(const Tabela& tabela) {
    std::map<std::string, std::string> r;
    if (auto* p = plano_de(tabela.nome)) {
        for (auto& ref : p->refs) r[tabela.colunas[ref.coluna].nome] = ref.alvo->nome;
        return r;
    }
    for (auto& c : tabela.colunas)
        if (!c.referencia.empty()) r[c.nome] = c.referencia;
    return r;
}

// Null both when the file has no such table and when the table is empty; with several rows, the
// lowest id is used.
std::shared_ptr<ConfiguracaoSincronizacao> configuracao(Sessao& sessao) {
    if (!sessao.tem_tabela("configuracoes_sincronizacao")) return nullptr;
    return sessao.primeiro<ConfiguracaoSincronizacao>("ORDER BY id");
}

// The host is checked before the active flag, so a terminal that was not set up is told to fill in
// the server, not that synchronization is turned off.
std::shared_ptr<ConfiguracaoSincronizacao> _exigir_configuracao(Sessao& sessao) {
    auto c = configuracao(sessao);
    if (!c || vazio(c->host))
        throw SincronizacaoError(
            "Sincronização não configurada. Preencha o servidor em Sistema → Configurações → Sincronização.");
    if (!c->ativo) throw SincronizacaoError("A sincronização está desativada nas configurações.");
    return c;
}

std::vector<std::pair<std::string, std::string>> url_do_servidor(const ConfiguracaoSincronizacao& c) {
    (void)ambiente_sem_pg;
    std::vector<std::pair<std::string, std::string>> p{
        {"host", std::string(texto::aparar(c.host.value_or("")))},
        {"port", std::to_string(porta_de(c))},
        {"dbname", banco_em_uso(c)},
    };
    if (!vazio(c.usuario)) {
        p.emplace_back("user", std::string(texto::aparar(*c.usuario)));
        // Sent only along with a configured user, and not trimmed, since spaces may belong to a
        // password.
        if (c.senha && !c.senha->empty()) p.emplace_back("password", *c.senha);
    } else if (auto* pw = getpwuid(geteuid())) {
        // No user configured: libpq's own default (the system account), never one from elsewhere.
        p.emplace_back("user", pw->pw_name);
    }
    // require fails when the server offers no SSL; prefer tries SSL first and goes on without it.
    p.emplace_back("sslmode", c.exigir_ssl ? "require" : "prefer");
    // Whole seconds, rounded up, and at least 2: 2500 ms gives 3, and 300 ms gives 1, raised to 2.
    // The deadline in Servidor::conectar uses the exact milliseconds.
    p.emplace_back("connect_timeout", std::to_string(std::max<int64_t>(2, (tempo_conexao_ms.load() + 999) / 1000)));
    p.emplace_back("passfile", NENHUM_ARQUIVO);
    p.emplace_back("sslcert", NENHUM_ARQUIVO);
    p.emplace_back("sslkey", NENHUM_ARQUIVO);
    p.emplace_back("gssencmode", "disable");
    p.emplace_back("application_name", "pelmar_pdv");
    // A server that vanishes mid-run (cable pulled) is noticed in about half a minute.
    p.emplace_back("keepalives", "1");
    // On an idle connection the first probe goes after 10 s, then 3 probes 5 s apart, about 25 s
    // in all. tcp_user_timeout covers data sent and not acknowledged, for up to 30 s.
    p.emplace_back("keepalives_idle", "10");
    p.emplace_back("keepalives_interval", "5");
    p.emplace_back("keepalives_count", "3");
    p.emplace_back("tcp_user_timeout", "30000");
    return p;
}

std::string _alvo(const ConfiguracaoSincronizacao& c) {
    return fmt::format("{}:{}", texto::aparar(c.host.value_or("")), porta_de(c));
}

// Works on the English text of the error, and the first match wins, so the order of the tests
// matters.
std::string _traduzir(std::string_view erro, const ConfiguracaoSincronizacao& c) {
    const std::string texto(erro);
    const std::string baixo = minusculas(texto);
    const std::string alvo = _alvo(c);
    // Must come before the database test: with a database also called pelmar, the error role
    // "pelmar" does not exist would satisfy both.
    if (texto.find("password authentication failed") != std::string::npos ||
        (texto.find("role") != std::string::npos && texto.find("does not exist") != std::string::npos))
        return "Usuário ou senha recusados pelo servidor " + alvo + ".";
    if (texto.find("does not exist") != std::string::npos && texto.find(banco_em_uso(c)) != std::string::npos)
        return "O banco '" + banco_em_uso(c) + "' não existe em " + alvo + ".";
    // libpq 15 says "Connection refused" for a server that is down, and names no "could not
    // connect": both, and an address that does not resolve, are the same advice to the operator.
    if (baixo.find("timeout") != std::string::npos || baixo.find("could not connect") != std::string::npos ||
        baixo.find("connection refused") != std::string::npos ||
        baixo.find("could not translate host name") != std::string::npos ||
        baixo.find("no route to host") != std::string::npos || baixo.find("network is unreachable") != std::string::npos)
        return "Não foi possível conectar em " + alvo +
               ". Verifique a internet, o endereço e se o servidor aceita conexões externas.";
    if (baixo.find("ssl") != std::string::npos)
        return "Falha de SSL com " + alvo + ". Se o servidor não exige SSL, desmarque a opção.";
    return "Falha ao falar com " + alvo + ": " + texto::prefixo(texto, 200);
}

// Connecting already creates what the server lacks, so the count below can name every planned
// table.
Json testar(Sessao& sessao) {
    auto c = _exigir_configuracao(sessao);
    auto s = conectar(*c, {});
    try {
        auto versao = s->executar("SELECT version()").linhas.at(0).at(0).value_or("");
        // Keeps what comes before the first comma and drops the compiler details after it; with no
        // comma the text stays whole.
        versao = versao.substr(0, versao.find(','));
        std::string soma = "SELECT 0";
        for (auto& p : planos()) soma += " + (SELECT count(*) FROM " + aspas(p.t->nome) + ")";
        int64_t registros = std::stoll(s->executar(soma).linhas.at(0).at(0).value_or("0"));
        return Json{{"servidor", fmt::format("{}/{}", _alvo(*c), banco_em_uso(*c))},
                    {"versao", versao},
                    {"registros_no_servidor", registros},
                    {"mensagem", "Conexão estabelecida e esquema conferido."}};
    } catch (const FalhaServidor& e) {
        throw SincronizacaoError(_traduzir(e.what(), *c));
    }
}

int64_t pendentes(Sessao& sessao) {
    int64_t total = 0;
    std::set<std::string> presentes;
    for (auto& l : sessao.linhas("SELECT name FROM sqlite_master WHERE type = 'table'"))
        presentes.insert(detalhe::texto_de(l[0]));
    for (auto& p : planos()) {
        // A local file may not have this table yet, and counting it would then fail the whole
        // answer.
        if (!presentes.count(p.t->nome)) continue;
        auto v = sessao.escalar("SELECT COUNT(*) FROM " + aspas(p.t->nome) + " WHERE pendente_sincronizacao = 1");
        total += v ? detalhe::inteiro_de(*v) : 0;
    }
    if (presentes.count(std::string(TABELA_EXCLUSOES)))
        for (auto& l : sessao.linhas("SELECT tabela, COUNT(*) FROM " + aspas(TABELA_EXCLUSOES) +
                                     " WHERE pendente_sincronizacao = 1 GROUP BY tabela"))
            if (plano_de(detalhe::texto_de(l[0]))) total += detalhe::inteiro_de(l[1]);
    return total;
}

// clock_timestamp is the time of the call, where now() would be the start of the transaction. If
// the text cannot be read, the terminal's clock is used.
Instante relogio_do_servidor(Servidor& remoto) {
    auto r = remoto.executar("SELECT clock_timestamp()");
    auto t = ler_iso8601(r.linhas.at(0).at(0).value_or(""));
    return t ? *t : agora_utc();
}

// For a pass on its own: the fresh Corrida has no stop token and no progress callback, and the
// refusals gathered in it are dropped on return.
int64_t enviar(Sessao& local, Servidor& remoto, std::string_view dispositivo) {
    Corrida c;
    preparar_local(local);
    local.commit();
    return enviar(local, remoto, dispositivo, c);
}

int64_t receber(Sessao& local, Servidor& remoto, std::optional<int64_t> desde) {
    Corrida c;
    preparar_local(local);
    local.commit();
    // The receive needs one snapshot for all its queries, and opening it is left to the caller;
    // sincronizar does the same.
    remoto.comando("BEGIN ISOLATION LEVEL REPEATABLE READ");
    auto n = receber(local, remoto, desde, c);
    remoto.comando("COMMIT");
    return n;
}

Json sincronizar(Sessao& local, const Opcoes& opcoes) {
    auto motor = local.motor();
    const std::string arquivo = motor->arquivo().string();
    std::shared_ptr<ConfiguracaoSincronizacao> config;
    {
        Sessao s(motor);
        config = _exigir_configuracao(s);
    }
    Corrida corrida;
    corrida.parar = opcoes.parar;
    // Publishes for other threads first, then calls the caller's function, which runs outside the
    // mutex and so may call estado itself.
    corrida.aviso = [&](const Progresso& p) {
        publicar(arquivo, p);
        if (opcoes.progresso) opcoes.progresso(p);
    };
    const std::string interrompida = "A sincronização foi interrompida antes do fim; a próxima continua de onde esta parou.";
    corrida.progresso.etapa = "conectando";
    corrida.avisar();
    // Removes the progress on every way out, exceptions included; otherwise estado would go on
    // answering em_andamento.
    struct Fim {
        std::string a;
        ~Fim() { esquecer(a); }
    } fim{arquivo};

    // The send marks rows sent only after the server committed them, and the receive writes what
    // it read against the rows it found: a restore in between would be marked and mixed into.
    // A restore under way in this program is waited for, and a restore waits for the run.
    auto uso = backup_service::usar_banco(motor->arquivo());
    std::unique_ptr<TravaDeArquivo> trava;
    try {
        trava = std::make_unique<TravaDeArquivo>(motor->arquivo(), opcoes.parar);
    } catch (const ErroRecurso& e) {
        // ErroRecurso brings its own text for the operator; any other runtime_error from the lock
        // is reported as a stop while waiting.
        throw SincronizacaoError(e.what());
    } catch (const std::runtime_error&) {
        throw SincronizacaoError(interrompida);
    }
    auto remoto = conectar(*config, opcoes.parar);

    int64_t enviados = 0, recebidos = 0;
    Instante momento{};
    try {
        Sessao s(motor);
        s.iniciar_escrita();
        preparar_local(s);
        auto desde = ler_marca(s, *config);
        // Ends the local write before the first exchange with the server, so the network is not
        // waited for inside this transaction.
        s.commit();

        // Two terminals sending at once may deadlock on the server, which then undoes one of the
        // two passes whole: that pass is simply sent again (nothing of it was marked sent here).
        for (int tentativa = 1;; ++tentativa) {
            try {
                enviados = enviar(s, *remoto, config->dispositivo.value_or(""), corrida);
                break;
            } catch (const FalhaServidor& e) {
                // 40P01 is a deadlock and 40001 a serialization failure. Any other error, or
                // either of these at the fifth attempt, ends the run.
                if ((e.estado() != "40P01" && e.estado() != "40001") || tentativa >= 5) throw;
                remoto->comando("ROLLBACK");
                // What the undone pass gathered would count twice: a row refused in both attempts
                // would be listed twice.
                corrida.buscar_de_novo.clear();
                corrida.recusadas.clear();
                corrida.progresso.enviados = 0;
                thread_local std::minstd_rand sorte(std::random_device{}());
                // A random wait that widens at each attempt, 50 to 249 ms after the first and 50
                // to 846 ms after the fourth, so that two terminals are unlikely to collide again
                // in step.
                std::this_thread::sleep_for(std::chrono::milliseconds(50 + int(sorte() % 200) * tentativa));
            }
        }
        momento = relogio_do_servidor(*remoto);
        // The receive runs in one snapshot; its oldest running transaction is the next mark:
        // every row written by a transaction not finished by then is fetched again next time.
        remoto->comando("BEGIN ISOLATION LEVEL REPEATABLE READ");
        // This first query fixes the snapshot that receber then reads in. With transaction 100
        // still running and 101 finished, the mark is 100, so the next run covers what 101 wrote
        // once more.
        auto marca = std::stoll(remoto->executar("SELECT pg_snapshot_xmin(pg_current_snapshot())::text").linhas.at(0).at(0).value_or("0"));
        // Starts from the mark of the last completed run, not from the one just read, which serves
        // the next.
        recebidos = receber(s, *remoto, desde, corrida);
        remoto->comando("COMMIT");

        corrida.progresso.etapa = "concluindo";
        corrida.avisar();
        corrida.conferir_parada();
        // Result and mark go in one transaction. A failure before its commit leaves the old mark,
        // and the next run covers the same stretch again.
        Sessao fim_s(motor);
        fim_s.iniciar_escrita();
        fim_s.executar("UPDATE configuracoes_sincronizacao SET ultima_sincronizacao = ?, ultimo_erro = NULL, enviados = ?, "
                       "recebidos = ?, pendente_sincronizacao = 0 WHERE id = ?",
                       {momento - std::chrono::duration_cast<std::chrono::microseconds>(MARGEM_MARCA), enviados, recebidos,
                        config->id});
        fim_s.executar("INSERT INTO " + aspas(LOC_ESTADO) + " (chave, valor) VALUES (?, ?) ON CONFLICT (chave) DO UPDATE SET "
                       "valor = excluded.valor",
                       {chave_marca(*config), std::to_string(marca)});
        fim_s.commit();
    } catch (const Interrompida&) {
        anotar_erro(motor, interrompida);
        throw SincronizacaoError(interrompida);
    } catch (const FalhaServidor& e) {
        auto m = _traduzir(e.what(), *config);
        anotar_erro(motor, m);
        throw SincronizacaoError(m);
    } catch (const SincronizacaoError& e) {
        // The text is already meant for the operator, so it is recorded and passed on without the
        // prefix of the general handler below.
        anotar_erro(motor, e.what());
        throw;
    } catch (const std::exception& e) {
        auto m = fmt::format("Falha ao sincronizar: {}", texto::prefixo(e.what(), 300));
        anotar_erro(motor, m);
        throw SincronizacaoError(m);
    }
    int64_t restam;
    {
        Sessao s(motor);
        restam = pendentes(s);
    }
    // After the count: the answer tells what the run left, not the alerts about it.
    alertar_recusas(motor, corrida.recusadas);
    return Json{{"enviados", enviados},
                {"recebidos", recebidos},
                {"restam_pendentes", restam},
                {"momento", iso8601(momento == Instante{} ? agora_utc() : momento)},
                {"recusados", int64_t(corrida.recusadas.size())}};
}

// Reads only the local file and this process's map, never the server, and answers with defaults
// when there is no configuration.
Json estado(Sessao& local) {
    auto c = configuracao(local);
    Json r{{"configurado", c && !vazio(c->host)},
           {"ativo", c ? c->ativo : false},
           {"servidor", c && !vazio(c->host) ? _alvo(*c) : std::string()},
           {"dispositivo", c ? c->dispositivo.value_or("") : std::string()},
           {"intervalo_minutos", c ? c->intervalo_minutos : int64_t{5}},
           {"ultima_sincronizacao", c && c->ultima_sincronizacao ? iso8601(*c->ultima_sincronizacao) : std::string()},
           {"ultimo_erro", c ? c->ultimo_erro.value_or("") : std::string()},
           {"pendentes", pendentes(local)}};
    // Only runs of this process appear; one made by another process on the same file leaves
    // em_andamento false.
    auto p = progresso_em_curso(local.motor()->arquivo());
    r["em_andamento"] = p.has_value();
    r["progresso"] = p ? Json{{"etapa", p->etapa},
                              {"tabela", p->tabela},
                              {"enviados", p->enviados},
                              {"recebidos", p->recebidos},
                              {"tabela_atual", p->tabela_atual},
                              {"tabelas", p->tabelas}}
                       : Json(nullptr);
    return r;
}

// Returns a copy, so the caller can read it while the run publishes the next. The path must be
// written as the engine gives it: another spelling of the same file finds nothing.
std::optional<Progresso> progresso_em_curso(const std::filesystem::path& arquivo) {
    std::lock_guard g(mutex_progresso);
    auto it = em_curso().find(arquivo.string());
    if (it == em_curso().end()) return std::nullopt;
    return it->second;
}

void _definir_tempo_conexao(std::chrono::milliseconds tempo) { tempo_conexao_ms = tempo.count(); }

}  // namespace pelmar::core::sync_service
