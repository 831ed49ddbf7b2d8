// Helpers of the tests that load native libraries: an environment variable set (or unset) for a
// test's duration, and the message of whatever a call raises.
#pragma once

#include <cstdlib>
#include <exception>
#include <optional>
#include <string>

namespace pelmar::teste {

class Ambiente {
public:
    Ambiente(const char* nome, std::optional<std::string> valor) : nome_(nome) {
        if (const char* a = std::getenv(nome)) anterior_ = a;
        if (valor) setenv(nome, valor->c_str(), 1);
        else unsetenv(nome);
    }
    ~Ambiente() {
        if (anterior_) setenv(nome_, anterior_->c_str(), 1);
        else unsetenv(nome_);
    }
    Ambiente(const Ambiente&) = delete;
    Ambiente& operator=(const Ambiente&) = delete;

private:
    const char* nome_;
    std::optional<std::string> anterior_;
};

template <class F> std::string mensagem_de(F&& f) {
    try {
        f();
    } catch (const std::exception& e) {
        return e.what();
    }
    return "(nenhum erro)";
}

}  // namespace pelmar::teste
