// The error kinds every module builds on. A message carried by these is complete Portuguese
// text for the operator; the bridge shows it as it stands.
//   value errors (bad input)          derive from ErroValor   (std::invalid_argument)
//   unavailable resources             derive from ErroRecurso (std::runtime_error)
//   access refusals                   derive from PermissionError
// Each service declares its own kind with the macros below, so a catch names the service.
#pragma once

#include <stdexcept>
#include <string>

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
