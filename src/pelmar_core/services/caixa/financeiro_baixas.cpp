// Settling, reversing, renegotiating and reconciling: the writes of the financial service, each one
// commit under the write lock taken before the balance it depends on is read.
#include <algorithm>
#include <map>
#include <set>

#include <fmt/format.h>

#include "pelmar_core/base/texto.h"
#include "pelmar_core/models/financas.h"
#include "pelmar_core/services/caixa/financeiro_interno.h"
#include "pelmar_core/services/caixa/financeiro_service.h"
#include "pelmar_core/services/comum/escrita.h"
#include "pelmar_core/services/comum/valor_digitado.h"

namespace pelmar::core::financeiro_service {

namespace {

using Erro = FinanceiroInvalidoError;

// An amount of a settlement: in cents, since every one of them is stored in cents and a fraction
// silently rounded would pay something else than what was typed.
Decimal valor_em_centavos(const Json& v, std::string_view campo) {
    // The value is compared with its own rounding: 10.50 passes, 10.505 is refused.
    Decimal d = ler_valor(v, campo);
    if (d.quantizar(2) != d) throw Erro(fmt::format("{}: use no máximo duas casas decimais.", campo));
    return d;
}

// For interest, fine and discount: zero is allowed and the sign is fixed, so a discount cannot be
// entered as a negative charge or the reverse.
Decimal encargo(const Json& v, std::string_view campo) {
    Decimal d = valor_em_centavos(v, campo);
    if (d.negativo()) throw Erro(fmt::format("{}: valor não pode ser negativo.", campo));
    return d;
}

// A blank value gives null, and a value that is not text is refused rather than converted. The
// limit applies to the trimmed text, in characters.
std::optional<std::string> texto_opcional(const Json& v, std::string_view rotulo, size_t maximo) {
    if (vazio_digitado(v)) return std::nullopt;
    if (!v.is_string()) throw Erro(fmt::format("Valor inválido em {}.", rotulo));
    std::string t(texto::aparar(v.get_ref<const std::string&>()));
    if (texto::caracteres(t) > maximo) throw Erro(fmt::format("{} aceita no máximo {} caracteres.", rotulo, maximo));
    return t;
}

// Both statuses take the installment out of collection: it accepts no settlement, cannot be
// renegotiated, and derivar_status leaves it alone.
bool renegociada_ou_cancelada(const ParcelaFinanceira& p) { return p.status == "Renegociada" || p.status == "Cancelada"; }

// The title's status from its installments: those cancelled do not count.
std::string status_do_titulo(Sessao& sessao, int64_t titulo_id) {
    int contadas = 0, resolvidas = 0, com_pagamento = 0;
    for (const auto& p : sessao.consultar<ParcelaFinanceira>("WHERE titulo_id = ?", {titulo_id})) {
        // Installments "Paga", "Renegociada" and "Cancelada" give two counted and two resolved, so
        // the title is "Quitado".
        if (p->status == "Cancelada") continue;
        ++contadas;
        if (p->status == "Paga" || p->status == "Renegociada") ++resolvidas;
        // A renegotiated installment is resolved but is no payment: beside an "Aberta" one it
        // leaves the title "Aberto", not "PagoParcial".
        if (p->status == "Paga" || p->status == "Parcial") ++com_pagamento;
    }
    // The test for at least one counted installment keeps a title whose installments are all
    // cancelled from reading as settled.
    if (contadas > 0 && resolvidas == contadas) return "Quitado";
    return com_pagamento > 0 ? "PagoParcial" : "Aberto";
}

// After a settlement or a reversal. A cancelled or renegotiated installment keeps its status:
// what it owed is no longer owed here (the renegotiation's title holds it).
void derivar_status(Sessao& sessao, ParcelaFinanceira& parcela) {
    if (!renegociada_ou_cancelada(parcela)) {
        // The sum comes from the stored rows, so callers flush the added or deleted settlement
        // before coming here.
        Decimal liquidado = valor_liquidado(sessao, parcela.id);
        if (parcela.valor - liquidado <= Decimal(0)) parcela.status = "Paga";
        else parcela.status = liquidado > Decimal(0) ? "Parcial" : "Aberta";
    }
    auto titulo = sessao.obter<TituloFinanceiro>(parcela.titulo_id);
    // Cancelling a title is final for this derivation; settlements under it do not bring it back
    // to another status.
    if (!titulo || titulo->status == "Cancelado") return;
    // Runs after the installment's own status is set, because the title's status is built from
    // those of its installments.
    titulo->status = status_do_titulo(sessao, titulo->id);
}

std::shared_ptr<ParcelaFinanceira> _liquidar(Sessao& sessao, int64_t parcela_id, const Json& dados) {
    if (!dados.is_null() && !dados.is_object()) throw Erro("Dados da baixa inválidos.");
    auto parcela = sessao.obter<ParcelaFinanceira>(parcela_id);
    if (!parcela) throw Erro("Parcela não encontrada.");
    if (renegociada_ou_cancelada(*parcela))
        throw Erro(fmt::format("Parcela {} não pode ser baixada.", texto::minusculas(parcela->status)));
    // Only principal reduces the balance. With 100.00 owed and 60.00 already settled, 40.00 is
    // left, whatever interest or fine was charged along the way.
    const Decimal saldo = parcela->valor - valor_liquidado(sessao, parcela->id);
    if (saldo <= Decimal(0)) throw Erro("Parcela já está quitada.");

    const Decimal principal = valor_em_centavos(valor_de(dados, "valor_principal"), "Valor");
    if (principal <= Decimal(0)) throw Erro("O valor da baixa deve ser maior que zero.");
    // Paying exactly the balance is accepted and makes the installment "Paga"; an excess is
    // refused, so the balance never goes below zero through this path.
    if (principal > saldo)
        throw Erro(fmt::format("Valor maior que o saldo da parcela ({}). Use o saldo ou menos.", saldo.quantizar(2).texto()));
    const Decimal juros = encargo(valor_de(dados, "juros"), "Juros");
    const Decimal multa = encargo(valor_de(dados, "multa"), "Multa");
    const Decimal desconto = encargo(valor_de(dados, "desconto"), "Desconto");
    // The discount may cancel the whole settlement but not exceed it: principal 100.00, interest
    // 2.00 and fine 1.00 allow up to 103.00.
    if (desconto > principal + juros + multa) throw Erro("Desconto maior que o valor da baixa.");

    auto baixa = std::make_shared<LiquidacaoParcela>();
    baixa->parcela_id = parcela->id;
    const Json& data = valor_de(dados, "data_pagamento");
    // Without a date the settlement falls on the start of the current day.
    baixa->data_pagamento = vazio_digitado(data) ? inicio_do_dia(agora_utc()) : ler_data(data, "Data do pagamento");
    baixa->valor_principal = principal;
    baixa->juros = juros;
    baixa->multa = multa;
    baixa->desconto = desconto;
    baixa->forma_pagamento = texto_opcional(valor_de(dados, "forma_pagamento"), "Forma de pagamento", 20).value_or("Dinheiro");
    const Json& conta = valor_de(dados, "conta_caixa_id");
    if (!vazio_digitado(conta)) {
        auto id = inteiro_digitado(conta, 0);
        if (!id) throw Erro("Conta de caixa inválida.");
        // A settlement into an account that does not exist would be money no balance shows.
        if (!sessao.obter<ContaCaixa>(*id)) throw Erro("Conta de caixa não encontrada.");
        baixa->conta_caixa_id = *id;
    }
    baixa->observacoes = texto_opcional(valor_de(dados, "observacoes"), "Observações", 500);
    sessao.adicionar(baixa);
    // The new row must be in the table before derivar_status, which sums settlements with a query.
    sessao.flush();
    derivar_status(sessao, *parcela);
    return parcela;
}

std::shared_ptr<ParcelaFinanceira> _estornar(Sessao& sessao, int64_t liquidacao_id) {
    auto baixa = sessao.obter<LiquidacaoParcela>(liquidacao_id);
    if (!baixa) throw Erro("Baixa não encontrada.");
    // A reconciled settlement has to be released through conciliar first, so a reconciled entry
    // does not vanish.
    if (baixa->conciliado) throw Erro("Baixa conciliada não pode ser estornada — desfaça a conciliação antes.");
    auto parcela = sessao.obter<ParcelaFinanceira>(baixa->parcela_id);
    if (!parcela) throw Erro("Parcela não encontrada.");
    // Giving the settlement back would owe the amount twice: once here, once in the new title.
    if (parcela->status == "Renegociada")
        throw Erro("Baixa de parcela renegociada não pode ser estornada: o saldo já está no título da renegociação.");
    // Deletes the row instead of adding an opposite one; the flush lets the next sum miss it. For
    // 100.00 settled as 60.00 and 40.00, reversing the second takes the installment from "Paga" to
    // "Parcial", and reversing both to "Aberta".
    sessao.excluir(baixa);
    sessao.flush();
    derivar_status(sessao, *parcela);
    return parcela;
}

// Everything selected is checked before the new title is built, so one unsuitable installment
// refuses the whole group.
std::shared_ptr<TituloFinanceiro> _renegociar(Sessao& sessao, const std::vector<int64_t>& ids, const Json& dados) {
    if (!dados.is_null() && !dados.is_object()) throw Erro("Dados da renegociação inválidos.");
    // An id repeated in the list is one installment: counting its balance twice would create debt.
    std::set<int64_t> unicos(ids.begin(), ids.end());
    if (unicos.empty()) throw Erro("Selecione ao menos uma parcela.");
    std::vector<std::shared_ptr<ParcelaFinanceira>> parcelas;
    std::map<int64_t, std::shared_ptr<TituloFinanceiro>> titulos;
    for (int64_t id : unicos) {  // ascending: the first is the lowest id
        auto p = sessao.obter<ParcelaFinanceira>(id);
        auto t = p ? sessao.obter<TituloFinanceiro>(p->titulo_id) : nullptr;
        if (!p || !t) throw Erro("Alguma parcela não foi encontrada.");
        parcelas.push_back(p);
        // Keyed by id, so a title with several selected installments is compared and updated once.
        titulos[t->id] = t;
    }
    for (const auto& p : parcelas)
        if (p->status == "Paga" || renegociada_ou_cancelada(*p))
            throw Erro(fmt::format("Parcela {} está {} e não pode ser renegociada.", p->numero,
                                   texto::minusculas(p->status)));
    const std::string tipo = titulos.begin()->second->tipo;
    // All titles must share one type, since the new title has a single one and a debt cannot be
    // added to a credit.
    for (const auto& [id, t] : titulos)
        if (t->tipo != tipo) throw Erro("Não é possível renegociar contas a pagar e a receber juntas.");
    Decimal saldo;
    // Only what is still owed moves over: 100.00 with 30.00 settled plus an untouched 50.00 makes
    // 120.00, and an increase of 6.00 brings the new title to 126.00.
    for (const auto& p : parcelas) saldo += p->valor - valor_liquidado(sessao, p->id);
    if (saldo <= Decimal(0)) throw Erro("As parcelas selecionadas não têm saldo em aberto.");

    // The title of the lowest selected installment id lends its description, person and account
    // plan to the new one.
    const auto& referencia = titulos.at(parcelas.front()->titulo_id);
    const Decimal acrescimo = valor_em_centavos(valor_de(dados, "acrescimo"), "Acréscimo");
    auto descricao = texto_opcional(valor_de(dados, "descricao"), "Descrição", 200);
    // Takes the shape of typed input, with the total as decimal text so that it does not pass
    // through floating point.
    Json novo = {
        {"tipo", tipo},
        {"descricao", descricao ? *descricao : texto::prefixo("Renegociação — " + referencia->descricao, 200)},
        {"documento", valor_de(dados, "documento")},
        {"pessoa_id", referencia->pessoa_id ? Json(*referencia->pessoa_id) : Json()},
        {"plano_conta_id", referencia->plano_conta_id ? Json(*referencia->plano_conta_id) : Json()},
        {"observacoes", valor_de(dados, "observacoes")},
        {"valor_total", (saldo + acrescimo).texto()},
        {"quantidade_parcelas", valor_de(dados, "quantidade_parcelas")},
        {"primeiro_vencimento", valor_de(dados, "primeiro_vencimento")},
        {"intervalo_dias", valor_de(dados, "intervalo_dias")},
        {"forma_pagamento", vazio_digitado(valor_de(dados, "forma_pagamento")) ? Json("Boleto")
                                                                              : valor_de(dados, "forma_pagamento")},
    };
    // Built before the installments are marked, because each of them stores the new title's id.
    auto titulo = montar_titulo_parcelado(sessao, novo);
    for (const auto& p : parcelas) {
        p->status = "Renegociada";
        p->titulo_renegociacao_id = titulo->id;
    }
    // An original title changes only when nothing in it is left to collect; one with another
    // installment still open keeps its status.
    for (const auto& [id, t] : titulos) {
        if (t->status == "Cancelado") continue;
        if (status_do_titulo(sessao, id) == "Quitado") t->status = "Quitado";
    }
    return titulo;
}

int64_t _conciliar(Sessao& sessao, const std::vector<int64_t>& ids, bool conciliado) {
    std::set<int64_t> unicos(ids.begin(), ids.end());
    if (unicos.empty()) throw Erro("Selecione ao menos um lançamento.");
    // One instant for the whole call, so entries reconciled together carry the same date.
    const Instante agora = agora_utc();
    int64_t n = 0;
    for (int64_t id : unicos) {
        auto l = sessao.obter<LiquidacaoParcela>(id);
        // An unknown id is skipped, not refused, so the answer can be lower than the number of ids
        // given.
        if (!l) continue;
        l->conciliado = conciliado;
        // Undoing a reconciliation clears its date; reconciling an entry again replaces it.
        l->data_conciliacao = conciliado ? std::optional<Instante>(agora) : std::nullopt;
        // Counts the entries found, including those already in the requested state.
        ++n;
    }
    return n;
}

}  // namespace

// The principal settled so far, the base of each balance here; interest, fine and discount are
// left out. An installment without settlements gives zero.
Decimal valor_liquidado(Sessao& sessao, int64_t parcela_id) {
    // Summed here, not in SQL: the file keeps amounts as text and SQL would add them as floats.
    Decimal total;
    for (const auto& linha : sessao.linhas("SELECT valor_principal FROM liquidacoes_parcela WHERE parcela_id = ?",
                                           {parcela_id}))
        total += detalhe::decimal_de(linha[0]);
    return total;
}

std::shared_ptr<ParcelaFinanceira> liquidar(Sessao& sessao, int64_t parcela_id, const Json& dados) {
    // The balance is read inside the lock, so two settlements at the same moment cannot both use
    // the same remaining amount.
    return escrever_do_arquivo(sessao, [&] { return _liquidar(sessao, parcela_id, dados); });
}

std::shared_ptr<ParcelaFinanceira> estornar_liquidacao(Sessao& sessao, int64_t liquidacao_id) {
    return escrever_do_arquivo(sessao, [&] { return _estornar(sessao, liquidacao_id); });
}

std::shared_ptr<TituloFinanceiro> renegociar(Sessao& sessao, const std::vector<int64_t>& parcela_ids, const Json& dados) {
    // The new title and the marks on the old installments share one commit, so the debt is never
    // in both places or in neither.
    return escrever_do_arquivo(sessao, [&] { return _renegociar(sessao, parcela_ids, dados); });
}

int64_t conciliar(Sessao& sessao, const std::vector<int64_t>& liquidacao_ids, bool conciliado) {
    return escrever_do_arquivo(sessao, [&] { return _conciliar(sessao, liquidacao_ids, conciliado); });
}

}  // namespace pelmar::core::financeiro_service
