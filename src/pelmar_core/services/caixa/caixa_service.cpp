/*
 * Keeps a cash session as one row plus a list of movements, and derives the drawer's cash by
 * summing those movements at each reading. Opening, withdrawal, supply and closing run inside
 * escrever_do_arquivo, where they check the session and the typed values before adding a movement.
 * Sales and returns instead add movements to a transaction that their caller commits. One helper
 * builds the movements and one function decides what a type does to the cash, so the withdrawal
 * limit, the summary and the closing agree on the balance. Closing stores the counted and expected
 * amounts on the session, and nothing here reopens it.
 */
#include "pelmar_core/services/caixa/caixa_service.h"

#include <algorithm>
#include <map>
#include <set>

#include <fmt/format.h>

#include "pelmar_core/base/tempo.h"
#include "pelmar_core/base/texto.h"
#include "pelmar_core/models/empresa.h"
#include "pelmar_core/services/comum/escrita.h"
#include "pelmar_core/services/sistema/sistema_service.h"
#include "pelmar_core/services/comum/valor_digitado.h"

namespace pelmar::core::caixa_service {

namespace {

constexpr size_t MAXIMO_MOTIVO = 300;      // movimentos_caixa.descricao
constexpr size_t MAXIMO_OBSERVACAO = 500;  // caixa_sessoes.observacao

// An amount beyond what a money column keeps is no amount of a drawer (and 1e308 would not
// even round to cents).
Decimal _valor(const Json& valor, std::string_view campo) {
    // The limit is on the absolute value, so a large negative is refused here while a small one
    // passes: each caller checks the sign itself, with its own message. Rounding to cents is also
    // left to the caller.
    auto d = valor_digitado(valor);
    if (!d || d->abs() > maximo_valor()) throw CaixaInvalidoError(fmt::format("{}: valor numérico inválido.", campo));
    return *d;
}

// Text of nothing but blanks counts as absent, so the column gets null and readers can fall back
// to their dash.
std::optional<std::string> _texto_ou_nulo(std::string_view t) {
    auto a = texto::aparar(t);
    if (a.empty()) return std::nullopt;
    return std::string(a);
}

// Rounds while still decimal and converts last, so arithmetic never runs on floating point. The
// overload for an optional amount turns a missing one into a JSON null instead of zero.
double _json(const Decimal& d) { return d.quantizar(2).to_double(); }
Json _json(const std::optional<Decimal>& d) { return d ? Json(_json(*d)) : Json(nullptr); }
Json _iso(const std::optional<Instante>& t) { return t ? Json(iso8601(*t)) : Json(nullptr); }

// What a movement does to the cash in the drawer: only money counts, so sales and returns
// move it only when paid in cash, and the closing count is a record, not a movement of money.
Decimal _efeito_no_dinheiro(const MovimentoCaixa& m) {
    // Amounts are stored positive for withdrawals and returns too; the sign is applied here alone.
    // A type not named below, such as "Fechamento", counts as zero, so a new type that moves cash
    // needs its own line.
    const std::string& t = m.tipo;
    bool dinheiro = m.forma_pagamento && *m.forma_pagamento == "Dinheiro";
    if (t == "Abertura" || t == "Suprimento" || t == "Recebimento") return m.valor;
    if (t == "Sangria") return -m.valor;
    if (t == "Venda") return dinheiro ? m.valor : Decimal(0);
    if (t == "Devolucao") return dinheiro ? -m.valor : Decimal(0);
    return Decimal(0);
}

// Opening 100.00, cash sale 50.00, card sale 80.00 and withdrawal 30.00 give 100 + 50 + 0 - 30 =
// 120.00. Without movements the result is zero.
Decimal _soma(const std::vector<std::shared_ptr<MovimentoCaixa>>& movs) {
    Decimal saldo;
    for (auto& m : movs) saldo += _efeito_no_dinheiro(*m);
    return saldo;
}

// Adds the movement to the session without committing and without looking at the status, which
// lets closing record its count after marking the session closed. The session's id is copied at
// once, so a new cash session must have been flushed before this is called.
std::shared_ptr<MovimentoCaixa> _movimento(Sessao& sessao, const CaixaSessao& caixa, std::string tipo,
                                           const Decimal& valor, std::string descricao,
                                           std::optional<std::string> forma = std::nullopt,
                                           std::optional<int64_t> venda_id = std::nullopt) {
    auto m = std::make_shared<MovimentoCaixa>();
    m->caixa_sessao_id = caixa.id;
    m->tipo = std::move(tipo);
    m->forma_pagamento = std::move(forma);
    m->valor = valor.quantizar(2);  // every movement is kept in cents; the balance sums them exactly
    m->descricao = std::move(descricao);
    m->venda_id = venda_id;
    sessao.adicionar(m);
    return m;
}

// Callers run this inside their write lock, so the session cannot be closed by another program
// between this check and the movement that relies on it.
std::shared_ptr<CaixaSessao> _exigir_aberta(Sessao& sessao, int64_t caixa_sessao_id) {
    auto caixa = sessao.obter<CaixaSessao>(caixa_sessao_id);
    if (!caixa) throw CaixaInvalidoError("Sessão de caixa não encontrada.");
    if (caixa->status != "Aberta") throw CaixaInvalidoError("Esta sessão de caixa já está fechada.");
    return caixa;
}

// The length is measured after trimming and in characters, so surrounding blanks do not use up the
// limit. A blank reason takes the default text.
std::string _motivo(std::string_view motivo, std::string_view padrao) {
    auto m = texto::aparar(motivo);
    if (texto::caracteres(m) > MAXIMO_MOTIVO)
        throw CaixaInvalidoError(fmt::format("O motivo pode ter no máximo {} caracteres.", MAXIMO_MOTIVO));
    return std::string(m.empty() ? padrao : m);
}

// Withdrawal and supply share everything but the balance check and their words.
struct Entrada {
    // Stored as the movement's type, so it also selects the sign in _efeito_no_dinheiro.
    const char* tipo;
    // Label put before the message when the typed value is not a valid amount.
    const char* campo;
    const char* nao_positivo;
    const char* motivo_padrao;
};

// Checks run in a fixed order: session, amount, balance, reason. The first failure throws before a
// movement exists, so nothing is left pending.
std::shared_ptr<MovimentoCaixa> _movimentar(Sessao& sessao, int64_t caixa_sessao_id, const Json& valor,
                                            std::string_view motivo, const Entrada& e, bool limitar_ao_saldo) {
    return escrever_do_arquivo(sessao, [&] {
        auto caixa = _exigir_aberta(sessao, caixa_sessao_id);
        // Rounded before the comparison with zero: 0.004 becomes 0.00 and is refused, instead of
        // leaving a movement of nothing.
        Decimal v = _valor(valor, e.campo).quantizar(2);
        if (v <= Decimal(0)) throw CaixaInvalidoError(e.nao_positivo);
        if (limitar_ao_saldo) {
            // Read under the same lock as the insert, so two withdrawals cannot both spend the
            // same cash. An amount equal to the balance is accepted and empties the drawer: with
            // 120.00 in it, 120.00 passes and 120.01 does not.
            Decimal saldo = saldo_dinheiro(sessao, *caixa);
            if (v > saldo)
                throw QuantiaRecusadaError(
                    fmt::format("Sangria maior que o dinheiro em caixa ({}).", saldo.quantizar(2).texto()),
                    saldo.quantizar(2));
        }
        // The reason is validated while the arguments are evaluated, before _movimento adds
        // anything to the session.
        return _movimento(sessao, *caixa, e.tipo, v, _motivo(motivo, e.motivo_padrao));
    });
}

}  // namespace

std::shared_ptr<CaixaSessao> sessao_aberta(Sessao& sessao, std::optional<int64_t> operador_id) {
    // Without an operator id the second query takes an open session of any operator, which is also
    // what makes abrir refuse in that case.
    if (operador_id)
        return sessao.primeiro<CaixaSessao>("WHERE status = ? AND operador_id = ? ORDER BY id DESC",
                                            {"Aberta", *operador_id});
    return sessao.primeiro<CaixaSessao>("WHERE status = ? ORDER BY id DESC", {"Aberta"});
}

std::vector<std::shared_ptr<MovimentoCaixa>> movimentos(Sessao& sessao, const CaixaSessao& caixa) {
    return sessao.consultar<MovimentoCaixa>("WHERE caixa_sessao_id = ? ORDER BY id", {caixa.id});
}

std::shared_ptr<CaixaSessao> abrir(Sessao& sessao, const Json& valor, std::string_view operador_nome,
                                   std::optional<int64_t> terminal_id, std::optional<int64_t> operador_id) {
    // The check and the insert share one write lock, so two programs opening for one operator
    // at the same moment give one session and one refusal.
    return escrever_do_arquivo(sessao, [&] {
        if (sessao_aberta(sessao, operador_id))
            throw CaixaInvalidoError(operador_id ? "Você já tem um caixa aberto — feche-o antes de abrir outro."
                                                 : "Já existe um caixa aberto — feche-o antes de abrir outro.");
        Decimal fundo = _valor(valor, "Valor de abertura");
        // The sign is tested before rounding, so -0.004 is refused even though it would round to
        // zero.
        if (fundo.negativo()) throw CaixaInvalidoError("O valor de abertura não pode ser negativo.");
        fundo = fundo.quantizar(2);
        auto caixa = std::make_shared<CaixaSessao>();
        caixa->terminal_id = terminal_id;
        caixa->operador_id = operador_id;
        caixa->operador_nome = _texto_ou_nulo(operador_nome);
        caixa->valor_abertura = fundo;
        sessao.adicionar(caixa);
        // The flush gives the new session its id, which the opening movement below copies.
        sessao.flush();
        // A drawer opened with zero has no opening movement; its balance is then the sum of an
        // empty list, also zero.
        if (fundo > Decimal(0)) _movimento(sessao, *caixa, "Abertura", fundo, "Fundo de troco");
        return caixa;
    });
}

std::shared_ptr<MovimentoCaixa> sangria(Sessao& sessao, int64_t caixa_sessao_id, const Json& valor,
                                        std::string_view motivo) {
    static const Entrada e{"Sangria", "Valor da sangria", "O valor da sangria deve ser maior que zero.",
                           "Retirada de numerário"};
    // The last argument turns on the balance check: a withdrawal cannot take out more cash than
    // the movements account for.
    return _movimentar(sessao, caixa_sessao_id, valor, motivo, e, true);
}

std::shared_ptr<MovimentoCaixa> suprimento(Sessao& sessao, int64_t caixa_sessao_id, const Json& valor,
                                           std::string_view motivo) {
    static const Entrada e{"Suprimento", "Valor do suprimento", "O valor do suprimento deve ser maior que zero.",
                           "Entrada de numerário"};
    // No balance check, since a supply can only raise the cash.
    return _movimentar(sessao, caixa_sessao_id, valor, motivo, e, false);
}

// The payment's type decides, not its label: a cash part whose form has another name is still
// recorded as "Dinheiro", the exact text _efeito_no_dinheiro compares with.
std::string forma_do_movimento(const VendaPagamento& parte) {
    return parte.tipo == "Dinheiro" ? std::string("Dinheiro") : parte.forma;
}

void registrar_venda(Sessao& sessao, const CaixaSessao& caixa, const Venda& venda,
                     const std::vector<std::shared_ptr<VendaPagamento>>& pagamentos) {
    // A cash part of 50.00 with 8.00 of change is recorded as 42.00, the sum that stayed in the
    // drawer. The sale's id goes on every part so that resumo can count them as one sale.
    for (auto& p : pagamentos)
        _movimento(sessao, caixa, "Venda", p->valor - p->troco, fmt::format("Venda {}", venda.numero),
                   forma_do_movimento(*p), venda.id);
}

std::shared_ptr<MovimentoCaixa> registrar_devolucao(Sessao& sessao, const std::shared_ptr<CaixaSessao>& caixa,
                                                    const Venda& venda, std::optional<std::string> descricao) {
    // The record's whole total under its own form: "Dinheiro" is the only form the drawer counts.
    auto parte = std::make_shared<VendaPagamento>();
    parte->forma = venda.forma_pagamento;
    parte->tipo = venda.forma_pagamento == "Dinheiro" ? "Dinheiro" : "Outros";
    parte->valor = venda.total;
    // Goes through the overload for several parts, so the open-session check and the default
    // description exist once.
    auto r = registrar_devolucao(sessao, caixa, venda, {parte}, std::move(descricao));
    // Empty when there is no open session or when the total is zero, since a part of nothing adds
    // no movement.
    return r.empty() ? nullptr : r.front();
}

std::vector<std::shared_ptr<MovimentoCaixa>> registrar_devolucao(
    Sessao& sessao, const std::shared_ptr<CaixaSessao>& caixa, const Venda& venda,
    const std::vector<std::shared_ptr<VendaPagamento>>& pagamentos, std::optional<std::string> descricao) {
    std::vector<std::shared_ptr<MovimentoCaixa>> r;
    // A missing or closed session is not an error: the return goes on without a drawer movement,
    // and the caller sees an empty list.
    if (!caixa || caixa->status != "Aberta") return r;
    // An empty description is treated like a missing one.
    std::string d = descricao && !descricao->empty() ? *descricao : fmt::format("Cancelamento da venda {}", venda.numero);
    for (auto& p : pagamentos) {
        Decimal valor = p->valor - p->troco;
        if (valor.zero()) continue;
        // The amount stays positive; _efeito_no_dinheiro subtracts it when the form is cash, and
        // resumo subtracts it from the form's total.
        r.push_back(_movimento(sessao, *caixa, "Devolucao", valor, d, forma_do_movimento(*p), venda.id));
    }
    return r;
}

Decimal saldo_dinheiro(Sessao& sessao, const CaixaSessao& caixa) { return _soma(movimentos(sessao, caixa)); }

// One pass over the movements builds the totals and the list, so both describe the same reading.
Json resumo(Sessao& sessao, const CaixaSessao& caixa, bool ocultar_esperado) {
    auto movs = movimentos(sessao, caixa);
    std::set<int64_t> vendas_vistas;  // a sale paid in several forms has a movement per form
    int64_t vendas = 0;
    Decimal total_vendas, devolucoes, sangrias, suprimentos;
    std::map<std::string, Decimal> por_forma;  // ordered: the keys leave in ascending text order
    Json lista = Json::array();
    for (auto& m : movs) {
        // A movement without a form is grouped under "Outros" in the totals but listed with a dash
        // below.
        std::string forma = m->forma_pagamento ? *m->forma_pagamento : "Outros";
        if (m->tipo == "Venda") {
            // insert answers true only for an id not seen yet: sale 7 paid part in cash and part
            // by card has two movements and adds one. A sale movement without an id cannot be
            // matched to another, so it counts by itself.
            if (!m->venda_id || vendas_vistas.insert(*m->venda_id).second) ++vendas;
            total_vendas += m->valor;
            por_forma[forma] += m->valor;
        } else if (m->tipo == "Devolucao") {
            devolucoes += m->valor;
            // Totals per form are net, so a form can end below zero when this session returns more
            // than it sold under it, as with a sale made in an earlier session.
            por_forma[forma] -= m->valor;
        } else if (m->tipo == "Sangria") {
            sangrias += m->valor;
        } else if (m->tipo == "Suprimento") {
            suprimentos += m->valor;
        }
        lista.push_back({
            {"id", m->id},
            {"data_hora", iso8601(m->data_hora)},
            {"tipo", m->tipo},
            {"forma_pagamento", m->forma_pagamento ? *m->forma_pagamento : "—"},
            {"valor", _json(m->valor)},
            {"descricao", m->descricao.value_or("")},
        });
    }
    Json formas = Json::object();
    for (auto& [forma, valor] : por_forma) formas[forma] = _json(valor);
    Json r = {
        {"id", caixa.id},
        {"status", caixa.status},
        {"operador", caixa.operador_nome.value_or("—")},
        {"data_abertura", iso8601(caixa.data_abertura)},
        {"valor_abertura", _json(caixa.valor_abertura)},
        {"vendas", vendas},
        {"total_vendas", _json(total_vendas)},
        {"devolucoes", _json(devolucoes)},
        {"total_liquido", _json(total_vendas - devolucoes)},
        {"sangrias", _json(sangrias)},
        {"suprimentos", _json(suprimentos)},
        {"por_forma", std::move(formas)},
        {"movimentos", std::move(lista)},
        {"cego", ocultar_esperado},
    };
    // When hidden, the key is absent rather than null, and "cego" tells the reader why. The
    // movements already read are summed, without a second query.
    if (!ocultar_esperado) r["saldo_dinheiro"] = _json(_soma(movs));
    if (caixa.status == "Fechada") {
        r["data_fechamento"] = _iso(caixa.data_fechamento);
        r["valor_informado"] = _json(caixa.valor_fechamento_informado);
        r["valor_calculado"] = _json(caixa.valor_fechamento_calculado);
        r["diferenca"] = _json(caixa.diferenca);
        r["tratamento_diferenca"] = caixa.tratamento_diferenca;
    }
    return r;
}

Json fechar(Sessao& sessao, int64_t caixa_sessao_id, const Json& valor_contado, std::string_view tratamento,
            std::string_view observacao) {
    return escrever_do_arquivo(sessao, [&] {
        auto caixa = _exigir_aberta(sessao, caixa_sessao_id);
        // The comparison is exact, including case, because this text is stored and audited as it
        // stands.
        if (std::find(std::begin(TRATAMENTOS), std::end(TRATAMENTOS), tratamento) == std::end(TRATAMENTOS))
            throw CaixaInvalidoError(fmt::format("Tratamento de diferença desconhecido: {}", tratamento));
        Decimal contado = _valor(valor_contado, "Valor contado");
        if (contado.negativo()) throw CaixaInvalidoError("O valor contado não pode ser negativo.");
        contado = contado.quantizar(2);
        auto obs = _texto_ou_nulo(observacao);
        if (obs && texto::caracteres(*obs) > MAXIMO_OBSERVACAO)
            throw CaixaInvalidoError(
                fmt::format("A observação pode ter no máximo {} caracteres.", MAXIMO_OBSERVACAO));
        // Computed under the write lock, so no sale or withdrawal from another program can slip in
        // between the expected amount and the closing.
        Decimal esperado = saldo_dinheiro(sessao, *caixa);
        // Positive is a surplus, negative a shortage: 195.00 counted against 200.00 expected gives
        // -5.00, audited below as "falta" of 5.00.
        Decimal diferenca = contado - esperado;
        // Only a difference forces a choice; a drawer that matches may close with any listed
        // treatment, and that one is stored.
        if (!diferenca.zero() && tratamento == "Nenhum")
            throw QuantiaRecusadaError(fmt::format("Há diferença de {} — escolha como tratá-la antes de fechar.",
                                                   diferenca.quantizar(2).texto()),
                                       diferenca.quantizar(2));
        caixa->valor_fechamento_informado = contado;
        caixa->valor_fechamento_calculado = esperado.quantizar(2);
        caixa->diferenca = diferenca.quantizar(2);
        caixa->tratamento_diferenca = std::string(tratamento);
        caixa->data_fechamento = agora_utc();
        caixa->status = "Fechada";
        caixa->observacao = obs;
        // This type has no effect on the cash, so the summary taken next still sums to the
        // expected amount and not to twice the count.
        _movimento(sessao, *caixa, "Fechamento", contado, "Conferência de fechamento");
        // Read before the commit, so the caller's session is left with no transaction open.
        Json r = resumo(sessao, *caixa, false);
        if (!diferenca.zero()) {
            // The audit row commits the closing with it: the last step.
            Decimal valor = diferenca.abs().quantizar(2);
            sistema_service::registrar_auditoria(
                sessao, "DiferencaCaixaTratada",
                fmt::format("Caixa {}: {} de {} tratada como {}", caixa->id, diferenca.negativo() ? "falta" : "sobra",
                            valor.texto(), tratamento),
                {.usuario_nome = caixa->operador_nome,
                 .terminal_id = caixa->terminal_id,
                 .documento = std::to_string(caixa->id),
                 .valor = valor});
        }
        return r;
    });
}

Json historico(Sessao& sessao, int64_t limite) {
    auto caixas = sessao.consultar<CaixaSessao>("ORDER BY id DESC LIMIT ?", {limite});
    std::map<int64_t, std::string> identificadores;
    // Each terminal is looked up once, however many sessions it has; one no longer found is
    // remembered as a dash.
    for (auto& c : caixas)
        if (c->terminal_id && !identificadores.count(*c->terminal_id)) {
            auto t = sessao.obter<Terminal>(*c->terminal_id);
            identificadores[*c->terminal_id] = t ? t->identificador : "—";
        }
    Json r = Json::array();
    for (auto& c : caixas) {
        // An open session has no closing yet, so its closing date, count and difference go out as
        // null.
        bool aberta = c->status == "Aberta";
        r.push_back({
            {"id", c->id},
            {"terminal", c->terminal_id ? identificadores[*c->terminal_id] : "—"},
            {"operador", c->operador_nome.value_or("—")},
            {"data_abertura", iso8601(c->data_abertura)},
            {"data_fechamento", aberta ? Json(nullptr) : _iso(c->data_fechamento)},
            {"valor_abertura", _json(c->valor_abertura)},
            {"valor_informado", aberta ? Json(nullptr) : _json(c->valor_fechamento_informado)},
            {"diferenca", aberta ? Json(nullptr) : _json(c->diferenca)},
            {"tratamento_diferenca", c->tratamento_diferenca},
            {"status", c->status},
        });
    }
    return r;
}

}  // namespace pelmar::core::caixa_service
