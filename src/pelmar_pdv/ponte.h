// The bridge's dispatch: the table of operations the page may call by name, with parameters and
// defaults, and the one entry point both shells go through. A name not in the table is unknown,
// whatever PdvApi holds: private helpers and definir_janela are never listed. Arguments are
// checked and completed before the method runs; whatever else the method lets escape is answered
// as the envelope of a failure: the core's own error kinds with their message for the operator,
// anything else with a generic message and its detail written to the program's log. An operation
// whose method answers `Longa` is long: the shells run its work off the main loop through
// ChamadasLongas and answer when it ends, while every other call goes on being served; what its
// work lets escape is answered the same way.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "pelmar_core/base/erros.h"
#include "pelmar_core/base/json.h"
#include "pelmar_pdv/chamadas_longas.h"

namespace pelmar::pdv {

class PdvApi;

// The name does not belong to the page (unknown or private). The shells answer 404.
PELMAR_ERRO_VALOR(OperacaoDesconhecidaError);
// Arguments of the wrong number or kind. The shells answer `ok` false with the message.
PELMAR_ERRO_VALOR(ArgumentosInvalidosError);

// A call nests its arguments at most this deep. Values are copied, compared and written out
// recursively, so a deeper text could exhaust the stack; no operation needs more than a few.
inline constexpr int PROFUNDIDADE_MAXIMA = 32;

// The page's JSON text as a value, or a discarded value when it is not JSON. Throws
// ArgumentosInvalidosError when it nests deeper than PROFUNDIDADE_MAXIMA. Both shells read with it.
Json ler_json_da_pagina(std::string_view texto);

// The envelope of a refusal: `ok` false with the error's message as it stands, and, when the
// error names amounts in its message (QuantiasNaMensagem), those amounts as numbers
// (`quantias`), so the page shows them in the shop's money form.
Json falha_de(const std::exception& e);

// What a parameter accepts from the page. Money and quantities travel as Texto.
enum class Tipo { Texto, Inteiro, Numero, Booleano, Lista, Dicionario, Qualquer };

struct Parametro {
    std::string nome;
    Tipo tipo = Tipo::Qualquer;
    // Absent: the page must send it. Json(nullptr): "none", and then null is also accepted.
    std::optional<Json> padrao;
};

// Gets the arguments already checked and completed: one per parameter, in order.
using Executor = std::function<Json(PdvApi&, const std::vector<Json>&)>;
// The same for a long operation: runs on the loop and answers at once or hands over its work.
using Preparador = std::function<Longa(PdvApi&, const std::vector<Json>&)>;

// Exactly one of `executar` (a quick operation) and `preparar` (a long one) is set.
struct Operacao {
    std::string nome;
    std::vector<Parametro> parametros;
    Executor executar;
    Preparador preparar = nullptr;
};

class Catalogo {
public:
    // Throws std::logic_error on an empty, private (leading underscore) or repeated name.
    explicit Catalogo(std::vector<Operacao> operacoes);

    const Operacao* procurar(std::string_view nome) const;

    // Checks `argumentos` (a JSON array of positional arguments), fills the defaults and runs
    // the operation on the calling thread, a long one's work included (for callers without a
    // main loop: tests and tools). Throws OperacaoDesconhecidaError or ArgumentosInvalidosError.
    // Any other error of the operation answers {ok: false, erro}: a value error, permission
    // refusal or concurrent write of the core with its own message; an unavailable resource with
    // its own message, also logged; anything else "Erro inesperado em {nome}. ...", its detail
    // logged with the time on the standard error.
    Json chamar(PdvApi& api, std::string_view nome, const Json& argumentos) const;

    // What the shells call. A quick operation, a refusal of the name or the arguments and a long
    // operation that answers at once are delivered before this returns; a long operation's work
    // goes to `longas` and its outcome is delivered on the loop when it ends. Never throws: an
    // error is the Desfecho's `erro` (OperacaoDesconhecidaError, ArgumentosInvalidosError, or
    // whatever escaped the operation).
    void atender(PdvApi& api, std::string_view nome, const Json& argumentos, ChamadasLongas& longas,
                 ChamadasLongas::Entrega entregar) const;

    // What the page needs to repeat a call: every operation with its parameters' names and
    // defaults ({"sangria": [{"nome": "valor"}, {"nome": "motivo", "padrao": ""}, ...]}).
    Json descrever() const;

    const std::vector<Operacao>& operacoes() const { return operacoes_; }

private:
    std::vector<Operacao> operacoes_;
};

namespace detalhe {

template <typename T>
struct eh_optional : std::false_type {};
template <typename T>
struct eh_optional<std::optional<T>> : std::true_type {};

template <typename T>
T converter(const Json& valor) {
    if constexpr (std::is_same_v<T, Json>) {
        return valor;
    } else if constexpr (eh_optional<T>::value) {
        if (valor.is_null()) return std::nullopt;
        return converter<typename T::value_type>(valor);
    } else {
        return valor.get<T>();
    }
}

template <typename R, typename... A, std::size_t... I>
auto invocar(PdvApi& api, R (PdvApi::*metodo)(A...), const std::vector<Json>& args,
             std::index_sequence<I...>) {
    if constexpr (std::is_void_v<R>) {
        (api.*metodo)(converter<std::remove_cvref_t<A>>(args[I])...);
        return Json(nullptr);  // window operations answer nothing
    } else if constexpr (std::is_same_v<R, Longa>) {
        return (api.*metodo)(converter<std::remove_cvref_t<A>>(args[I])...);
    } else {
        return Json((api.*metodo)(converter<std::remove_cvref_t<A>>(args[I])...));
    }
}

}  // namespace detalhe

// One row of the table bound to a PdvApi method. The method's arity must match the parameter
// list (std::logic_error otherwise), so a row cannot silently drop or shift an argument. A method
// answering Longa makes the row a long operation.
template <typename R, typename... A>
Operacao operacao(std::string nome, R (PdvApi::*metodo)(A...), std::vector<Parametro> parametros) {
    if (parametros.size() != sizeof...(A))
        throw std::logic_error("a operação " + nome + " declara " + std::to_string(parametros.size()) +
                               " parâmetros, mas o método recebe " + std::to_string(sizeof...(A)));
    auto chamar = [metodo](PdvApi& api, const std::vector<Json>& args) {
        return detalhe::invocar(api, metodo, args, std::index_sequence_for<A...>{});
    };
    if constexpr (std::is_same_v<R, Longa>)
        return Operacao{std::move(nome), std::move(parametros), nullptr, std::move(chamar)};
    else
        return Operacao{std::move(nome), std::move(parametros), std::move(chamar)};
}

}  // namespace pelmar::pdv
