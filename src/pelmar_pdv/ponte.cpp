#include "pelmar_pdv/ponte.h"

#include <algorithm>
#include <optional>
#include <set>
#include <variant>

#include <fmt/format.h>

namespace pelmar::pdv {

namespace {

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
std::vector<Json> completar(const Operacao& op, const Json& argumentos) {
    if (!argumentos.is_array())
        throw ArgumentosInvalidosError(
            fmt::format("Os argumentos de {} devem vir numa lista.", op.nome));
    const auto& params = op.parametros;
    if (argumentos.size() > params.size())
        throw ArgumentosInvalidosError(fmt::format("{} aceita no máximo {}, mas recebeu {}.", op.nome,
                                                   argumentos_no_plural(params.size()),
                                                   argumentos.size()));
    std::vector<Json> completos;
    completos.reserve(params.size());
    for (std::size_t i = 0; i < params.size(); ++i) {
        const Parametro& p = params[i];
        if (i >= argumentos.size()) {
            if (!p.padrao)
                throw ArgumentosInvalidosError(
                    fmt::format("Falta o argumento '{}' de {}.", p.nome, op.nome));
            completos.push_back(*p.padrao);
            continue;
        }
        const Json& valor = argumentos[i];
        const bool nulo_permitido = p.padrao && p.padrao->is_null();
        if (!(valor.is_null() && nulo_permitido) && !aceita(p.tipo, valor))
            throw ArgumentosInvalidosError(fmt::format("O argumento '{}' de {} deve ser {}.", p.nome,
                                                       op.nome, descricao(p.tipo)));
        completos.push_back(valor);
    }
    return completos;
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
            if (abre && profundidade >= PROFUNDIDADE_MAXIMA) fundo_demais = true;
            return !fundo_demais;  // past the limit nothing more is kept
        },
        false);
    if (fundo_demais)
        throw ArgumentosInvalidosError(fmt::format(
            "A chamada passa de {} níveis de listas e dicionários.", PROFUNDIDADE_MAXIMA));
    return valor;
}

Catalogo::Catalogo(std::vector<Operacao> operacoes) : operacoes_(std::move(operacoes)) {
    std::set<std::string_view> vistos;
    for (const auto& op : operacoes_) {
        if (op.nome.empty() || op.nome.front() == '_')
            throw std::logic_error("nome de operação privado ou vazio no catálogo: '" + op.nome + "'");
        if (!vistos.insert(op.nome).second)
            throw std::logic_error("operação repetida no catálogo: " + op.nome);
        if (!op.executar == !op.preparar) throw std::logic_error("operação sem método, ou com dois: " + op.nome);
    }
}

const Operacao* Catalogo::procurar(std::string_view nome) const {
    auto it = std::find_if(operacoes_.begin(), operacoes_.end(),
                           [&](const Operacao& op) { return op.nome == nome; });
    return it == operacoes_.end() ? nullptr : &*it;
}

Json Catalogo::chamar(PdvApi& api, std::string_view nome, const Json& argumentos) const {
    const Operacao* op = procurar(nome);
    if (!op) throw OperacaoDesconhecidaError(fmt::format("Operação desconhecida: {}.", nome));
    if (op->executar) return op->executar(api, completar(*op, argumentos));
    Longa longa = op->preparar(api, completar(*op, argumentos));
    if (auto* trabalho = std::get_if<Trabalho>(&longa)) return trabalho->executar(std::stop_token());
    return std::get<Json>(std::move(longa));
}

void Catalogo::atender(PdvApi& api, std::string_view nome, const Json& argumentos, ChamadasLongas& longas,
                       ChamadasLongas::Entrega entregar) const {
    Desfecho imediato;
    std::optional<Trabalho> trabalho;
    try {
        const Operacao* op = procurar(nome);
        if (!op) throw OperacaoDesconhecidaError(fmt::format("Operação desconhecida: {}.", nome));
        if (op->executar) {
            imediato.resposta = op->executar(api, completar(*op, argumentos));
        } else {
            Longa longa = op->preparar(api, completar(*op, argumentos));
            if (auto* t = std::get_if<Trabalho>(&longa))
                trabalho = std::move(*t);
            else
                imediato.resposta = std::get<Json>(std::move(longa));
        }
    } catch (...) {
        imediato.erro = std::current_exception();
    }
    if (trabalho)
        longas.iniciar(std::move(*trabalho), std::move(entregar));
    else
        entregar(std::move(imediato));
}

Json Catalogo::descrever() const {
    Json todas = Json::object();
    for (const auto& op : operacoes_) {
        Json params = Json::array();
        for (const auto& p : op.parametros) {
            Json d = {{"nome", p.nome}};
            if (p.padrao) d["padrao"] = *p.padrao;
            params.push_back(std::move(d));
        }
        todas[op.nome] = std::move(params);
    }
    return todas;
}

}  // namespace pelmar::pdv
