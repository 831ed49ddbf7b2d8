// One connection to the company's central PostgreSQL server, over libpq, for the synchronizer.
// Values go and come as text (parameters typed by the statement); the session's time zone is UTC
// so every instant comes back with offset +00. Every wait on the network can be cut short: a
// stop request cancels the statement in course, and a connection that cannot be made gives up
// at its deadline. Nothing here logs or keeps a password.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <stdexcept>
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace pelmar::core::sync_service {

// The server's or libpq's own text (English), with the SQLSTATE when the server gave one; the
// synchronizer turns it into the operator's message.
class FalhaServidor : public std::runtime_error {
public:
    FalhaServidor(const std::string& texto, std::string estado = {})
        : std::runtime_error(texto), estado_(std::move(estado)) {}
    const std::string& estado() const noexcept { return estado_; }  // SQLSTATE, empty when none

private:
    std::string estado_;
};

// A stop request reached a wait on the server.
class Interrompida : public std::runtime_error {
public:
    Interrompida() : std::runtime_error("interrompida") {}
};

using Texto = std::optional<std::string>;  // a value as text; none is SQL NULL

struct Resposta {
    std::vector<std::vector<Texto>> linhas;
    int64_t afetadas = 0;  // rows changed by an INSERT, UPDATE or DELETE
};

class Servidor {
public:
    // Connects with the keyword parameters (sync_service::url_do_servidor) within `prazo`.
    // FalhaServidor with libpq's text on failure ("timeout expired" at the deadline).
    static std::unique_ptr<Servidor> conectar(const std::vector<std::pair<std::string, std::string>>& parametros,
                                              std::chrono::milliseconds prazo, std::stop_token parar = {});
    ~Servidor();
    Servidor(const Servidor&) = delete;
    Servidor& operator=(const Servidor&) = delete;

    // One statement with text parameters ($1, $2, ...). FalhaServidor on an error.
    Resposta executar(std::string_view sql, const std::vector<Texto>& parametros = {});
    // Statements without parameters or results, several separated by ";" allowed.
    void comando(std::string_view sql);

    // The stop request the waits watch (a run sets it once connected).
    void vigiar(std::stop_token parar) { parar_ = std::move(parar); }
    int versao_servidor() const;  // e.g. 150004
    bool em_transacao() const;

private:
    struct Conexao;
    explicit Servidor(std::unique_ptr<Conexao> c);
    void esperar_resultado();
    std::unique_ptr<Conexao> c_;
    std::stop_token parar_;
};

// A text literal for SQL built from our own names and constants only (never from input).
std::string literal(std::string_view texto);
// A PostgreSQL array literal of texts for one parameter ("{...}" with quoting).
std::string matriz(const std::vector<std::string>& valores);
// The same with none as NULL elements.
std::string matriz(const std::vector<Texto>& valores);

}  // namespace pelmar::core::sync_service
