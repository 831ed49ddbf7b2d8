/*
 * Talks to PostgreSQL through libpq's non-blocking calls, so that a thread waiting on the server
 * can still notice a stop request. conectar drives the handshake and fixes the session's text
 * formats; afterwards executar and comando send a statement, wait in esperar_resultado and read
 * the results to the end. They share one connection and its stop token, and one statement must be
 * finished before the next is sent. The free functions at the end write SQL text and array
 * literals.
 */
#include "pelmar_core/services/sincronizacao/servidor.h"

#include <libpq-fe.h>
#include <poll.h>

#include <algorithm>

namespace pelmar::core::sync_service {

// Owns the PGconn. PQfinish is also due for an attempt that failed, so the throws inside conectar
// rely on this destructor.
struct Servidor::Conexao {
    PGconn* pg = nullptr;
    ~Conexao() {
        if (pg) PQfinish(pg);
    }
};

namespace {

std::string aparado(const char* t) {
    std::string s = t ? t : "";
    while (!s.empty() && (s.back() == '\n' || s.back() == ' ')) s.pop_back();
    return s;
}

// Waits for the socket, in slices, so a stop request or the deadline is seen within 100 ms.
// Answers false when the deadline passed.
bool esperar_socket(PGconn* pg, bool escrita, std::chrono::steady_clock::time_point limite, const std::stop_token& parar) {
    for (;;) {
        if (parar.stop_requested()) throw Interrompida();
        auto resta = std::chrono::duration_cast<std::chrono::milliseconds>(limite - std::chrono::steady_clock::now());
        if (resta.count() <= 0) return false;
        // The socket is asked for at each pass because libpq may change it while connecting, for
        // example when it tries the host's next address.
        pollfd p{PQsocket(pg), short(escrita ? POLLOUT : POLLIN), 0};
        // Waits for the time left, at most 100 ms: 250 ms become slices of about 100, 100 and 50.
        // An empty slice or an EINTR goes round to the checks above.
        int r = poll(&p, 1, int(std::min<int64_t>(resta.count(), 100)));
        if (r > 0) return true;
        if (r < 0 && errno != EINTR) return true;  // let libpq report the socket's failure
    }
}

}  // namespace

Servidor::Servidor(std::unique_ptr<Conexao> c) : c_(std::move(c)) {}
Servidor::~Servidor() = default;

std::unique_ptr<Servidor> Servidor::conectar(const std::vector<std::pair<std::string, std::string>>& parametros,
                                             std::chrono::milliseconds prazo, std::stop_token parar) {
    std::vector<const char*> chaves, valores;
    for (auto& [k, v] : parametros) chaves.push_back(k.c_str()), valores.push_back(v.c_str());
    chaves.push_back(nullptr);
    valores.push_back(nullptr);
    auto c = std::make_unique<Conexao>();
    // The final 0 makes libpq take dbname as a plain name instead of expanding it as a connection
    // string.
    c->pg = PQconnectStartParams(chaves.data(), valores.data(), 0);
    if (!c->pg) throw FalhaServidor("out of memory");
    if (PQstatus(c->pg) == CONNECTION_BAD) throw FalhaServidor(aparado(PQerrorMessage(c->pg)));
    auto limite = std::chrono::steady_clock::now() + prazo;
    // libpq asks that a new connection be treated as if the last poll had answered WRITING, so the
    // first wait is for a writable socket.
    PostgresPollingStatusType estado = PGRES_POLLING_WRITING;
    for (;;) {
        if (estado == PGRES_POLLING_OK) break;
        if (estado == PGRES_POLLING_FAILED) throw FalhaServidor(aparado(PQerrorMessage(c->pg)));
        if (!esperar_socket(c->pg, estado == PGRES_POLLING_WRITING, limite, parar))
            throw FalhaServidor("connection to server failed: timeout expired");
        estado = PQconnectPoll(c->pg);
    }
    std::unique_ptr<Servidor> s(new Servidor(std::move(c)));
    s->parar_ = parar;
    // Instants always come back as UTC text; nothing the server's own zone says reaches a row.
    s->comando("SET TimeZone = 'UTC'; SET DateStyle = 'ISO, YMD'; SET IntervalStyle = 'iso_8601'; "
               "SET client_encoding = 'UTF8'; SET extra_float_digits = 3");
    return s;
}

int Servidor::versao_servidor() const { return PQserverVersion(c_->pg); }

bool Servidor::em_transacao() const { return PQtransactionStatus(c_->pg) != PQTRANS_IDLE; }

void Servidor::esperar_resultado() {
    // No deadline: a statement may run as long as it needs, and only a result, a stop or a socket
    // failure ends the wait.
    auto sem_limite = std::chrono::steady_clock::time_point::max();
    while (PQisBusy(c_->pg)) {
        try {
            esperar_socket(c_->pg, false, sem_limite, parar_);
        } catch (const Interrompida&) {
            // Asks the server to stop the statement, then lets the results drain.
            if (PGcancel* cancelar = PQgetCancel(c_->pg)) {
                char erro[256];
                PQcancel(cancelar, erro, sizeof erro);
                PQfreeCancel(cancelar);
            }
            while (PGresult* r = PQgetResult(c_->pg)) PQclear(r);
            // The stop goes on to the caller with no result left unread, since libpq takes no
            // other command before that.
            throw;
        }
        if (!PQconsumeInput(c_->pg)) throw FalhaServidor(aparado(PQerrorMessage(c_->pg)));
    }
}

Resposta Servidor::executar(std::string_view sql, const std::vector<Texto>& parametros) {
    std::string texto(sql);
    std::vector<const char*> valores;
    valores.reserve(parametros.size());
    for (auto& p : parametros) valores.push_back(p ? p->c_str() : nullptr);
    if (!PQsendQueryParams(c_->pg, texto.c_str(), int(valores.size()), nullptr, valores.data(), nullptr, nullptr, 0))
        throw FalhaServidor(aparado(PQerrorMessage(c_->pg)));
    esperar_resultado();
    Resposta resposta;
    // The first error is held until the results are read to the end, since throwing at once would
    // leave the rest unread on the connection.
    std::optional<FalhaServidor> falha;
    while (PGresult* r = PQgetResult(c_->pg)) {
        auto st = PQresultStatus(r);
        if (st == PGRES_TUPLES_OK || st == PGRES_COMMAND_OK) {
            int n = PQntuples(r), m = PQnfields(r);
            resposta.linhas.reserve(size_t(n));
            for (int i = 0; i < n; ++i) {
                std::vector<Texto> l;
                l.reserve(size_t(m));
                for (int j = 0; j < m; ++j)
                    l.push_back(PQgetisnull(r, i, j) ? Texto{} : Texto{std::string(PQgetvalue(r, i, j), size_t(PQgetlength(r, i, j)))});
                resposta.linhas.push_back(std::move(l));
            }
            // Empty for commands without a row count, such as BEGIN; for a SELECT it is the number
            // of rows returned.
            const char* afetadas = PQcmdTuples(r);
            if (afetadas && *afetadas) resposta.afetadas = std::stoll(afetadas);
        } else if (!falha) {
            const char* estado = PQresultErrorField(r, PG_DIAG_SQLSTATE);
            falha.emplace(aparado(PQresultErrorMessage(r)), estado ? estado : "");
        }
        PQclear(r);
        if (PQstatus(c_->pg) == CONNECTION_BAD) break;
    }
    if (falha) throw *falha;
    if (PQstatus(c_->pg) == CONNECTION_BAD) throw FalhaServidor(aparado(PQerrorMessage(c_->pg)));
    return resposta;
}

// Uses the simple query protocol, which takes several statements in one text. Without an explicit
// BEGIN they run as one transaction, and the server skips the rest after an error.
void Servidor::comando(std::string_view sql) {
    std::string texto(sql);
    if (!PQsendQuery(c_->pg, texto.c_str())) throw FalhaServidor(aparado(PQerrorMessage(c_->pg)));
    esperar_resultado();
    std::optional<FalhaServidor> falha;
    while (PGresult* r = PQgetResult(c_->pg)) {
        auto st = PQresultStatus(r);
        if (st != PGRES_TUPLES_OK && st != PGRES_COMMAND_OK && !falha) {
            const char* estado = PQresultErrorField(r, PG_DIAG_SQLSTATE);
            falha.emplace(aparado(PQresultErrorMessage(r)), estado ? estado : "");
        }
        PQclear(r);
        if (PQstatus(c_->pg) == CONNECTION_BAD) break;
    }
    if (falha) throw *falha;
    if (PQstatus(c_->pg) == CONNECTION_BAD) throw FalhaServidor(aparado(PQerrorMessage(c_->pg)));
}

// Doubles each single quote: d'agua becomes 'd''agua'.
std::string literal(std::string_view texto) {
    std::string s = "'";
    for (char c : texto) {
        if (c == '\'') s += '\'';
        s += c;
    }
    return s + "'";
}

// Quotes every element, so commas, braces, empty texts and the word NULL stay plain text: a,b and
// x"y give {"a,b","x\"y"}, and an empty vector gives {}.
std::string matriz(const std::vector<std::string>& valores) {
    std::string s = "{";
    for (size_t i = 0; i < valores.size(); ++i) {
        if (i) s += ',';
        s += '"';
        for (char c : valores[i]) {
            if (c == '"' || c == '\\') s += '\\';
            s += c;
        }
        s += '"';
    }
    return s + "}";
}

std::string matriz(const std::vector<Texto>& valores) {
    std::string s = "{";
    for (size_t i = 0; i < valores.size(); ++i) {
        if (i) s += ',';
        if (!valores[i]) {
            // Left without quotes, because PostgreSQL reads NULL as a null element only when it is
            // unquoted.
            s += "NULL";
            continue;
        }
        s += '"';
        for (char c : *valores[i]) {
            if (c == '"' || c == '\\') s += '\\';
            s += c;
        }
        s += '"';
    }
    return s + "}";
}

}  // namespace pelmar::core::sync_service
