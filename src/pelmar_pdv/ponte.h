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

// Gets the arguments already checked and completed: one per parameter, in order. `Api` is the
// object the table is bound to: the counter's PdvApi or the back office's GestaoApi.
template <class Api>
using ExecutorDe = std::function<Json(Api&, const std::vector<Json>&)>;
// The same for a long operation: runs on the loop and answers at once or hands over its work.
template <class Api>
using PreparadorDe = std::function<Longa(Api&, const std::vector<Json>&)>;

// Exactly one of `executar` (a quick operation) and `preparar` (a long one) is set.
template <class Api>
struct OperacaoDe {
    std::string nome;
    std::vector<Parametro> parametros;
    ExecutorDe<Api> executar;
    PreparadorDe<Api> preparar = nullptr;
};

using Executor = ExecutorDe<PdvApi>;
using Preparador = PreparadorDe<PdvApi>;
using Operacao = OperacaoDe<PdvApi>;

// What the table does without knowing the API type, written once in ponte.cpp.
namespace despacho {
// Throws std::logic_error on an empty, private or repeated name, or a row with no method or two.
void conferir(std::string_view nome, bool rapida, bool longa, std::vector<std::string_view>& vistos);
[[noreturn]] void desconhecida(std::string_view nome);
// The page's arguments checked against the parameters and completed with the defaults.
std::vector<Json> completar(const std::string& nome, const std::vector<Parametro>& parametros, const Json& argumentos);
// Runs a quick operation (`rapida`) or prepares a long one (`longa`) under the envelope of failures
// described at Catalogo::chamar; a long one's work is wrapped the same way.
Longa preparar(const std::string& nome, const std::function<Json()>& rapida, const std::function<Longa()>& longa);
Json ate_o_fim(Longa resposta);
void entregar(Longa resposta, ChamadasLongas& longas, ChamadasLongas::Entrega entregar);
Json descrever_parametros(const std::vector<Parametro>& parametros);
}  // namespace despacho

template <class Api>
class CatalogoDe {
public:
    using Linha = OperacaoDe<Api>;

    // Throws std::logic_error on an empty, private (leading underscore) or repeated name.
    explicit CatalogoDe(std::vector<Linha> operacoes) : operacoes_(std::move(operacoes)) {
        std::vector<std::string_view> vistos;
        for (const auto& op : operacoes_) despacho::conferir(op.nome, bool(op.executar), bool(op.preparar), vistos);
    }

    const Linha* procurar(std::string_view nome) const {
        for (const auto& op : operacoes_)
            if (op.nome == nome) return &op;
        return nullptr;
    }

    // Checks `argumentos` (a JSON array of positional arguments), fills the defaults and runs
    // the operation on the calling thread, a long one's work included (for callers without a
    // main loop: tests and tools). Throws OperacaoDesconhecidaError or ArgumentosInvalidosError.
    // Any other error of the operation answers {ok: false, erro}: a value error, permission
    // refusal or concurrent write of the core with its own message; an unavailable resource with
    // its own message, also logged; anything else "Erro inesperado em {nome}. ...", its detail
    // logged with the time on the standard error.
    Json chamar(Api& api, std::string_view nome, const Json& argumentos) const {
        return despacho::ate_o_fim(preparar(api, nome, argumentos));
    }

    // What the shells call. A quick operation, a refusal of the name or the arguments and a long
    // operation that answers at once are delivered before this returns; a long operation's work
    // goes to `longas` and its outcome is delivered on the loop when it ends. Never throws: an
    // error is the Desfecho's `erro` (OperacaoDesconhecidaError, ArgumentosInvalidosError, or
    // whatever escaped the operation).
    void atender(Api& api, std::string_view nome, const Json& argumentos, ChamadasLongas& longas,
                 ChamadasLongas::Entrega entregar) const {
        Longa resposta;
        try {
            resposta = preparar(api, nome, argumentos);
        } catch (...) {
            entregar(Desfecho{nullptr, std::current_exception()});
            return;
        }
        despacho::entregar(std::move(resposta), longas, std::move(entregar));
    }

    // What the page needs to repeat a call: every operation with its parameters' names and
    // defaults ({"sangria": [{"nome": "valor"}, {"nome": "motivo", "padrao": ""}, ...]}).
    Json descrever() const {
        Json todas = Json::object();
        for (const auto& op : operacoes_) todas[op.nome] = despacho::descrever_parametros(op.parametros);
        return todas;
    }

    const std::vector<Linha>& operacoes() const { return operacoes_; }

private:
    Longa preparar(Api& api, std::string_view nome, const Json& argumentos) const {
        const Linha* op = procurar(nome);
        if (!op) despacho::desconhecida(nome);
        const std::vector<Json> completos = despacho::completar(op->nome, op->parametros, argumentos);
        if (op->executar) return despacho::preparar(op->nome, [&] { return op->executar(api, completos); }, nullptr);
        return despacho::preparar(op->nome, nullptr, [&] { return op->preparar(api, completos); });
    }

    std::vector<Linha> operacoes_;
};

using Catalogo = CatalogoDe<PdvApi>;

// A catalogue bound to the object it dispatches to: what a shell serves, whichever API it is.
// Holds references; the catalogue and the object must outlive it.
class Ponte {
public:
    template <class Api>
    Ponte(Api& api, const CatalogoDe<Api>& catalogo)
        : conhece_([&catalogo](std::string_view nome) { return catalogo.procurar(nome) != nullptr; }),
          atender_([&api, &catalogo](std::string_view nome, const Json& argumentos, ChamadasLongas& longas,
                                     ChamadasLongas::Entrega entregar) {
              catalogo.atender(api, nome, argumentos, longas, std::move(entregar));
          }),
          descrever_([&catalogo] { return catalogo.descrever(); }) {}

    bool conhece(std::string_view nome) const { return conhece_(nome); }
    void atender(std::string_view nome, const Json& argumentos, ChamadasLongas& longas,
                 ChamadasLongas::Entrega entregar) const {
        atender_(nome, argumentos, longas, std::move(entregar));
    }
    Json descrever() const { return descrever_(); }

private:
    std::function<bool(std::string_view)> conhece_;
    std::function<void(std::string_view, const Json&, ChamadasLongas&, ChamadasLongas::Entrega)> atender_;
    std::function<Json()> descrever_;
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

template <class Api, typename R, typename... A, std::size_t... I>
auto invocar(Api& api, R (Api::*metodo)(A...), const std::vector<Json>& args,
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

// One row of the table bound to a method of the API object. The method's arity must match the
// parameter list (std::logic_error otherwise), so a row cannot silently drop or shift an argument.
// A method answering Longa makes the row a long operation.
template <class Api, typename R, typename... A>
OperacaoDe<Api> operacao(std::string nome, R (Api::*metodo)(A...), std::vector<Parametro> parametros) {
    if (parametros.size() != sizeof...(A))
        throw std::logic_error("a operação " + nome + " declara " + std::to_string(parametros.size()) +
                               " parâmetros, mas o método recebe " + std::to_string(sizeof...(A)));
    auto chamar = [metodo](Api& api, const std::vector<Json>& args) {
        return detalhe::invocar(api, metodo, args, std::index_sequence_for<A...>{});
    };
    if constexpr (std::is_same_v<R, Longa>)
        return OperacaoDe<Api>{std::move(nome), std::move(parametros), nullptr, std::move(chamar)};
    else
        return OperacaoDe<Api>{std::move(nome), std::move(parametros), std::move(chamar)};
}

}  // namespace pelmar::pdv
