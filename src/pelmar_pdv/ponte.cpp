#include "pelmar_pdv/ponte.h"

#include <algorithm>
#include <cstdio>
#include <set>
#include <variant>

#include <fmt/format.h>

#include "pelmar_core/base/decimal.h"
#include "pelmar_core/base/erros.h"
#include "pelmar_core/base/tempo.h"
#include "pelmar_core/dados/sessao.h"

namespace pelmar::pdv {

namespace {

// An integer also passes as Numero, but 2.0 is a float to the parser and fails Inteiro. Among the
// types, null passes here only as Qualquer; completar adds the exception for null defaults.
bool aceita(Tipo tipo, const Json& valor) {
    switch (tipo) {
        case Tipo::Texto: return valor.is_string();
        case Tipo::Inteiro: return valor.is_number_integer();
        case Tipo::Numero: return valor.is_number();
        case Tipo::Booleano: return valor.is_boolean();
        case Tipo::Lista: return valor.is_array();
        case Tipo::Dicionario: return valor.is_object();
        case Tipo::Qualquer: return true;
    }
    return false;
}

const char* descricao(Tipo tipo) {
    switch (tipo) {
        case Tipo::Texto: return "um texto";
        case Tipo::Inteiro: return "um número inteiro";
        case Tipo::Numero: return "um número";
        case Tipo::Booleano: return "verdadeiro ou falso";
        case Tipo::Lista: return "uma lista";
        case Tipo::Dicionario: return "um dicionário";
        case Tipo::Qualquer: return "um valor";
    }
    return "um valor";
}

std::string argumentos_no_plural(std::size_t n) {
    return fmt::format("{} argumento{}", n, n == 1 ? "" : "s");
}

// The page's arguments, checked one by one and completed with the defaults it left out.
std::vector<Json> completar_argumentos(const std::string& nome, const std::vector<Parametro>& params,
                                      const Json& argumentos) {
    if (!argumentos.is_array())
        throw ArgumentosInvalidosError(
            fmt::format("Os argumentos de {} devem vir numa lista.", nome));
    if (argumentos.size() > params.size())
        throw ArgumentosInvalidosError(fmt::format("{} aceita no máximo {}, mas recebeu {}.", nome,
                                                   argumentos_no_plural(params.size()),
                                                   argumentos.size()));
    std::vector<Json> completos;
    completos.reserve(params.size());
    for (std::size_t i = 0; i < params.size(); ++i) {
        const Parametro& p = params[i];
        if (i >= argumentos.size()) {
            if (!p.padrao)
                throw ArgumentosInvalidosError(
                    fmt::format("Falta o argumento '{}' de {}.", p.nome, nome));
            completos.push_back(*p.padrao);
            continue;
        }
        const Json& valor = argumentos[i];
        const bool nulo_permitido = p.padrao && p.padrao->is_null();
        if (!(valor.is_null() && nulo_permitido) && !aceita(p.tipo, valor))
            throw ArgumentosInvalidosError(fmt::format("O argumento '{}' de {} deve ser {}.", p.nome,
                                                       nome, descricao(p.tipo)));
        completos.push_back(valor);
    }
    return completos;
}

// The detail of a failure no operation foresaw goes to the program's log (its standard error,
// one line with the time), never to the page: the raw text of a library or the database means
// nothing to an operator and may show what the page should not see.
void registrar_erro_inesperado(std::string_view operacao, std::string_view detalhe) {
    std::string linha = fmt::format("{} pelmar_pdv: erro inesperado em {}: {}\n", iso8601(agora_utc()), operacao, detalhe);
    std::fputs(linha.c_str(), stderr);
    std::fflush(stderr);
}

Json falha(std::string_view mensagem) { return {{"ok", false}, {"erro", mensagem}}; }

Json erro_inesperado(const std::string& operacao, std::string_view detalhe) {
    registrar_erro_inesperado(operacao, detalhe);
    return falha(fmt::format("Erro inesperado em {}. O detalhe ficou registrado no log do programa; "
                             "tente de novo e, se repetir, chame o suporte.",
                             operacao));
}

// Runs what an operation does; whatever escapes it, but the dispatch's own refusals, becomes
// the envelope of a failure.
template <class F>
auto protegido(const std::string& operacao, F&& acao) -> decltype(acao()) {
    try {
        return acao();
    } catch (const OperacaoDesconhecidaError&) {
        throw;
    } catch (const ArgumentosInvalidosError&) {
        throw;
    } catch (const ErroValor& e) {
        // The error kinds of the core carry a message written for the operator: shown as it
        // stands even when the operation did not name the kind.
        return falha_de(e);
    } catch (const PermissionError& e) {
        return falha(e.what());
    } catch (const core::EscritaConcorrenteError& e) {
        return falha(e.what());  // another program wrote first: the operator tries again
    } catch (const ErroRecurso& e) {
        registrar_erro_inesperado(operacao, e.what());
        return falha(e.what());
    } catch (const std::exception& e) {
        return erro_inesperado(operacao, e.what());
    } catch (...) {
        return erro_inesperado(operacao, "exceção sem mensagem");
    }
}

}  // namespace

Json ler_json_da_pagina(std::string_view texto) {
    // The parser itself does not recurse; only what is done with the value afterwards would.
    bool fundo_demais = false;
    Json valor = Json::parse(
        texto.begin(), texto.end(),
        [&](int profundidade, Json::parse_event_t evento, Json&) {
            const bool abre = evento == Json::parse_event_t::object_start ||
                              evento == Json::parse_event_t::array_start;
            // The outermost list has depth 0, so 32 nested levels reach 31 and pass, and the 33rd
            // trips the flag.
            if (abre && profundidade >= PROFUNDIDADE_MAXIMA) fundo_demais = true;
            return !fundo_demais;  // past the limit nothing more is kept
        },
        false);
    if (fundo_demais)
        throw ArgumentosInvalidosError(fmt::format(
            "A chamada passa de {} níveis de listas e dicionários.", PROFUNDIDADE_MAXIMA));
    return valor;
}

namespace despacho {

void conferir(std::string_view nome, bool rapida, bool longa, std::vector<std::string_view>& vistos) {
    const std::string texto(nome);
    if (nome.empty() || nome.front() == '_')
        throw std::logic_error("nome de operação privado ou vazio no catálogo: '" + texto + "'");
    if (std::find(vistos.begin(), vistos.end(), nome) != vistos.end())
        throw std::logic_error("operação repetida no catálogo: " + texto);
    vistos.push_back(nome);
    if (rapida == longa) throw std::logic_error("operação sem método, ou com dois: " + texto);
}

void desconhecida(std::string_view nome) {
    throw OperacaoDesconhecidaError(fmt::format("Operação desconhecida: {}.", nome));
}

std::vector<Json> completar(const std::string& nome, const std::vector<Parametro>& parametros, const Json& argumentos) {
    return completar_argumentos(nome, parametros, argumentos);
}

// The operation run up to its answer, or, for a long one, up to the work it hands over, whose own
// failures will be answered the same way on the worker's thread.
Longa preparar(const std::string& nome, const std::function<Json()>& rapida, const std::function<Longa()>& longa) {
    if (rapida) return protegido(nome, [&] { return rapida(); });
    Longa resposta = protegido(nome, [&] { return longa(); });
    if (auto* trabalho = std::get_if<Trabalho>(&resposta)) {
        trabalho->executar = [nome, executar = std::move(trabalho->executar)](std::stop_token parar) {
            return protegido(nome, [&] { return executar(parar); });
        };
    }
    return resposta;
}

Json ate_o_fim(Longa resposta) {
    if (auto* trabalho = std::get_if<Trabalho>(&resposta)) return trabalho->executar(std::stop_token());
    return std::get<Json>(std::move(resposta));
}

void entregar(Longa resposta, ChamadasLongas& longas, ChamadasLongas::Entrega entregar) {
    if (auto* trabalho = std::get_if<Trabalho>(&resposta))
        longas.iniciar(std::move(*trabalho), std::move(entregar));
    else
        entregar(Desfecho{std::get<Json>(std::move(resposta)), nullptr});
}

Json descrever_parametros(const std::vector<Parametro>& parametros) {
    Json params = Json::array();
    for (const auto& p : parametros) {
        Json d = {{"nome", p.nome}};
        if (p.padrao) d["padrao"] = *p.padrao;
        params.push_back(std::move(d));
    }
    return params;
}

}  // namespace despacho

Json falha_de(const std::exception& e) {
    Json r = falha(e.what());
    if (auto* q = dynamic_cast<const QuantiasNaMensagem*>(&e)) {
        Json quantias = Json::array();
        for (auto& t : q->quantias()) quantias.push_back(Decimal::de_texto(t).to_double());
        r["quantias"] = std::move(quantias);
    }
    return r;
}

}  // namespace pelmar::pdv
