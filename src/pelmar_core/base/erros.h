// The error kinds every module builds on. A message carried by these is complete Portuguese
// text for the operator; the bridge shows it as it stands.
//   value errors (bad input)          derive from ErroValor   (std::invalid_argument)
//   unavailable resources             derive from ErroRecurso (std::runtime_error)
//   access refusals                   derive from PermissionError
// Each service declares its own kind with the macros below, so a catch names the service.
#pragma once

#include <stdexcept>
#include <string>
#include <vector>

namespace pelmar {

class ErroValor : public std::invalid_argument {
public:
    using std::invalid_argument::invalid_argument;
};

class ErroRecurso : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class PermissionError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// A failure of the database itself (SQLite). `operacional` marks the errors a retry may cure
// (locked, busy, I/O); the schema preparation retries only those whose text says "locked".
class ErroBanco : public std::runtime_error {
public:
    ErroBanco(const std::string& mensagem, int codigo, bool operacional)
        : std::runtime_error(mensagem), codigo_(codigo), operacional_(operacional) {}
    int codigo() const noexcept { return codigo_; }
    bool operacional() const noexcept { return operacional_; }

private:
    int codigo_;
    bool operacional_;
};

// Mixed into a refusal whose message names amounts as their exact text ("faltam 0.01", "Há
// diferença de -2.50"): the amounts travel beside the message, so a screen can show each in the
// shop's money form while the message stays as the service wrote it.
class QuantiasNaMensagem {
public:
    virtual ~QuantiasNaMensagem() = default;
    // Each amount exactly as the message writes it, in the message's order.
    const std::vector<std::string>& quantias() const noexcept { return quantias_; }

protected:
    explicit QuantiasNaMensagem(std::vector<std::string> quantias) : quantias_(std::move(quantias)) {}

private:
    std::vector<std::string> quantias_;
};

}  // namespace pelmar

#define PELMAR_ERRO_VALOR(Nome)                     \
    class Nome : public ::pelmar::ErroValor {       \
    public:                                         \
        using ::pelmar::ErroValor::ErroValor;       \
    }

#define PELMAR_ERRO_RECURSO(Nome)                   \
    class Nome : public ::pelmar::ErroRecurso {     \
    public:                                         \
        using ::pelmar::ErroRecurso::ErroRecurso;   \
    }
