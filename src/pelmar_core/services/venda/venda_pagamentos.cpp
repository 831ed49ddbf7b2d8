// How a sale was paid: the parts the operator entered, checked against the sale's total and the
// terminal's forms and card mode before anything is written, the change taken out of the cash.
#include <algorithm>
#include <array>
#include <utility>

#include <fmt/format.h>

#include "pelmar_core/base/texto.h"
#include "pelmar_core/models/empresa.h"
#include "pelmar_core/services/cadastros/cadastro_service.h"
#include "pelmar_core/services/comum/valor_digitado.h"
#include "pelmar_core/services/venda/venda_service.h"

namespace pelmar::core::venda_service {

namespace {

constexpr size_t MAXIMO_FORMA = 40;        // venda_pagamentos.forma and vendas.forma_pagamento
constexpr size_t MAXIMO_AUTORIZACAO = 20;  // venda_pagamentos.codigo_autorizacao

// Used twice: _tipo_aceito falls back to this list when the station has no forms registered, and
// tipo_de_forma maps a sale's form name onto it. Both compare exactly, so case and accents count.
constexpr std::array<std::string_view, 7> TIPOS{DINHEIRO, CARTAO_CREDITO, CARTAO_DEBITO, PIX,
                                                CREDIARIO, "Vale", "Outros"};

// The card brands a fiscal document can name, by code; matched by code or by name.
struct Bandeira {
    std::string_view codigo;
    std::string_view nome;
};
constexpr std::array<Bandeira, 28> BANDEIRAS{{
    {"01", "Visa"},        {"02", "Mastercard"}, {"03", "American Express"}, {"04", "Sorocred"},
    {"05", "Diners Club"}, {"06", "Elo"},        {"07", "Hipercard"},        {"08", "Aura"},
    {"09", "Cabal"},       {"10", "Alelo"},      {"11", "Banes Card"},       {"12", "CalCard"},
    {"13", "Credz"},       {"14", "Discover"},   {"15", "GoodCard"},         {"16", "GreenCard"},
    {"17", "Hiper"},       {"18", "JcB"},        {"19", "Mais"},             {"20", "MaxVan"},
    {"21", "Policard"},    {"22", "RedeCompras"}, {"23", "Sodexo"},          {"24", "ValeCard"},
    {"25", "Verocheque"},  {"26", "VR"},         {"27", "Ticket"},           {"99", "Outros"},
}};

// A missing key and a value that is not a string both read as empty, so a brand sent as the number
// 1 counts as not given.
std::string _texto(const Json& parte, const char* chave) {
    auto it = parte.find(chave);
    if (it == parte.end() || !it->is_string()) return {};
    return std::string(texto::aparar(it->get_ref<const std::string&>()));
}

// Turns "left empty" into no value, which is what the Manual check in _dados_do_cartao tests for.
std::optional<std::string> _opcional(std::string t) {
    if (t.empty()) return std::nullopt;
    return t;
}

// The form's kind on this station: by name first, then by kind; "Dinheiro" is always accepted.
std::optional<std::string> _tipo_na_estacao(const std::vector<std::shared_ptr<MeioPagamento>>& formas,
                                            std::string_view forma) {
    // All names are tried before any kind, so a form whose name matches wins even when an earlier
    // one has that kind. The kind returned is the registered one, which may differ from the name
    // typed.
    for (auto& f : formas)
        if (texto::dobrar(f->nome) == texto::dobrar(forma)) return f->tipo;
    // Unlike the names, the kind is compared exactly, without folding.
    for (auto& f : formas)
        if (f->tipo == forma) return f->tipo;
    if (forma == DINHEIRO) return std::string(DINHEIRO);
    return std::nullopt;
}

bool _tem_controle(std::string_view t) {
    // The cast matters where char is signed: the bytes of an accented UTF-8 letter would be
    // negative, compare below 0x20 and get the name refused.
    return std::any_of(t.begin(), t.end(), [](char c) { return (unsigned char)c < 0x20 || c == 0x7f; });
}

// A form the sale may take: one of the station's (by name, then by kind) or "Dinheiro"; with no
// form registered for the station, the kinds the counter offers by default. An empty name or one
// with control characters names no form, whatever is registered.
std::optional<std::string> _tipo_aceito(const std::vector<std::shared_ptr<MeioPagamento>>& formas,
                                        std::string_view forma) {
    if (forma.empty() || _tem_controle(forma)) return std::nullopt;
    if (!formas.empty()) return _tipo_na_estacao(formas, forma);
    for (auto t : TIPOS)
        if (t == forma) return std::string(t);
    return std::nullopt;
}

// "Forma de pagamento não aceita neste terminal: {forma}.", the form shown without the control
// characters it may carry; a form left empty is asked for.
ItemInvalidoError _forma_recusada(std::string_view forma) {
    if (forma.empty()) return ItemInvalidoError("Informe a forma de pagamento.");
    std::string mostrada(forma);
    // Replacing byte by byte keeps the text valid UTF-8, since the bytes of a multi-byte character
    // are all 0x80 or above and are never touched.
    for (char& c : mostrada)
        if ((unsigned char)c < 0x20 || c == 0x7f) c = '?';
    return ItemInvalidoError(fmt::format("Forma de pagamento não aceita neste terminal: {}.", mostrada));
}

// Returns the two-digit code whichever way the brand was typed: "1", "01" and "visa" all give
// "01". An empty text gives no brand, an unknown one throws.
std::optional<std::string> _bandeira(std::string_view digitada) {
    if (digitada.empty()) return std::nullopt;
    std::string t(digitada);
    // Only a single digit is padded; "10" already has the table's form.
    if (t.size() == 1 && t[0] >= '1' && t[0] <= '9') t = "0" + t;
    for (auto& b : BANDEIRAS)
        if (b.codigo == t || texto::dobrar(b.nome) == texto::dobrar(digitada)) return std::string(b.codigo);
    throw ItemInvalidoError(fmt::format("Bandeira do cartão desconhecida: {}.", digitada));
}

std::optional<std::string> _cnpj(std::string_view digitado) {
    std::string d;
    for (char c : digitado)
        if (c >= '0' && c <= '9') d += c;
        else if (c != '.' && c != '/' && c != '-' && c != ' ')
            throw ItemInvalidoError("CNPJ da credenciadora inválido.");
    if (digitado.empty()) return std::nullopt;
    // Text that held only separators arrives here with no digits and is refused, while a text left
    // empty has already returned as not given.
    if (d.size() != 14) throw ItemInvalidoError("CNPJ da credenciadora inválido.");
    return d;
}

// The card fields of a part and the card mode's rule on them.
void _dados_do_cartao(VendaPagamento& p, const Json& parte, std::string_view modo_tef) {
    // e_cartao counts PIX as a card, so a PIX part is also refused under "Integrado" and also
    // needs a brand and an authorization under "Manual".
    if (!e_cartao(p.tipo)) return;
    if (modo_tef == "Integrado")
        throw ItemInvalidoError("Pagamento com cartão integrado (TEF) não está disponível neste terminal.");
    // _parte_unica passes a null Json, so its card fields stay unset; in "Manual" mode a card sale
    // sent as a plain text form is therefore refused just below.
    if (parte.is_object()) {
        p.bandeira = _bandeira(_texto(parte, "bandeira"));
        p.codigo_autorizacao = _opcional(_texto(parte, "codigo_autorizacao"));
        p.cnpj_credenciadora = _cnpj(_texto(parte, "cnpj_credenciadora"));
    }
    if (modo_tef == "Manual" && (!p.bandeira || !p.codigo_autorizacao))
        throw ItemInvalidoError("Informe a bandeira e a autorização do cartão.");
    if (p.codigo_autorizacao && texto::caracteres(*p.codigo_autorizacao) > MAXIMO_AUTORIZACAO)
        throw ItemInvalidoError(
            fmt::format("O código de autorização pode ter no máximo {} caracteres.", MAXIMO_AUTORIZACAO));
}

// Without a terminal, or with an id that finds none, the mode is "SemTef", under which the card
// fields are optional.
std::string _modo_tef(Sessao& sessao, std::optional<int64_t> terminal_id) {
    if (!terminal_id) return "SemTef";
    auto t = sessao.obter<Terminal>(*terminal_id);
    return t ? t->modo_tef : "SemTef";
}

// A text form pays the whole total; it is checked as a part of a list is.
std::shared_ptr<VendaPagamento> _parte_unica(Sessao& sessao, const DadosVenda& d, const Decimal& total,
                                             std::string_view modo_tef) {
    auto p = std::make_shared<VendaPagamento>();
    p->sequencia = 1;
    p->forma = std::string(texto::aparar(d.forma_pagamento));
    if (texto::caracteres(p->forma) > MAXIMO_FORMA)
        throw ItemInvalidoError(fmt::format("A forma de pagamento pode ter no máximo {} caracteres.", MAXIMO_FORMA));
    auto formas = cadastro_service::formas_pagamento_do_terminal(sessao, d.terminal_id);
    auto tipo = _tipo_aceito(formas, p->forma);
    if (!tipo) throw _forma_recusada(p->forma);
    p->tipo = *tipo;
    // The single part equals the total, so there is no shortage or change to work out on this
    // path.
    p->valor = total;
    _dados_do_cartao(*p, Json(), modo_tef);
    return p;
}

// The change comes out of the cash parts, the last entered first.
void _troco(std::vector<std::shared_ptr<VendaPagamento>>& partes, Decimal troco) {
    // With a total of 100 paid as cash 50, cash 20 and card 60, the change is 30: the cash 20
    // gives back all 20, then the cash 50 gives the remaining 10.
    for (auto it = partes.rbegin(); it != partes.rend() && troco > Decimal(0); ++it) {
        if ((*it)->tipo != DINHEIRO) continue;
        (*it)->troco = std::min(troco, (*it)->valor);
        troco -= (*it)->troco;
    }
}

}  // namespace

bool e_cartao(std::string_view tipo) { return tipo == CARTAO_CREDITO || tipo == CARTAO_DEBITO || tipo == PIX; }

Decimal liquido(const ParteDePagamento& parte) { return parte.valor - parte.troco; }

// Compares what each part leaves after change: for a total of 90, card 50 beats cash 100 with 60
// of change, which nets 40. A tie keeps the earlier part, and an empty list throws from at(0).
const VendaPagamento& parte_principal(const std::vector<std::shared_ptr<VendaPagamento>>& pagamentos) {
    const VendaPagamento* maior = pagamentos.at(0).get();
    for (auto& p : pagamentos)
        if (liquido(*p) > liquido(*maior)) maior = p.get();
    return *maior;
}

std::string tipo_de_forma(std::string_view forma) {
    for (auto t : TIPOS)
        if (t == forma) return std::string(t);
    return "Outros";
}

// Only reads and checks. The parts come back without venda_id, which finalizar_venda fills in once
// the flush has given the sale its id.
std::vector<std::shared_ptr<VendaPagamento>> _ler_pagamentos(Sessao& sessao, const DadosVenda& d,
                                                            const Decimal& total) {
    const std::string modo_tef = _modo_tef(sessao, d.terminal_id);
    // Null means the caller sent only the text form; an empty list is a different case and is
    // refused below.
    if (d.pagamentos.is_null()) return {_parte_unica(sessao, d, total, modo_tef)};
    if (!d.pagamentos.is_array() || d.pagamentos.empty()) throw ItemInvalidoError("Informe a forma de pagamento.");

    auto formas = cadastro_service::formas_pagamento_do_terminal(sessao, d.terminal_id);
    std::vector<std::shared_ptr<VendaPagamento>> partes;
    Decimal soma, fora_do_dinheiro;
    int credito = 0;
    for (auto& parte : d.pagamentos) {
        auto p = std::make_shared<VendaPagamento>();
        p->sequencia = static_cast<int64_t>(partes.size()) + 1;
        // A part that is not an object gets an empty name and is refused at once, so parte.value
        // below, which throws on other Json types, only sees objects.
        p->forma = parte.is_object() ? _texto(parte, "forma") : std::string();
        auto tipo = _tipo_aceito(formas, p->forma);
        if (!tipo) throw _forma_recusada(p->forma);
        if (texto::caracteres(p->forma) > MAXIMO_FORMA)
            throw ItemInvalidoError(
                fmt::format("A forma de pagamento pode ter no máximo {} caracteres.", MAXIMO_FORMA));
        p->tipo = *tipo;
        auto valor = valor_digitado(parte.value("valor", Json()));
        // The order counts: presence is tested before the value is read, and the upper bound
        // before rounding to two places. An amount with a fraction of a cent, such as 10.005, is
        // refused rather than rounded.
        if (!valor || *valor <= Decimal(0) || *valor > maximo_valor() || valor->quantizar(2) != *valor)
            throw ItemInvalidoError(fmt::format("Valor de pagamento inválido: {}.", p->forma));
        p->valor = valor->quantizar(2);
        _dados_do_cartao(*p, parte, modo_tef);
        soma += p->valor;
        if (p->tipo != DINHEIRO) fora_do_dinheiro += p->valor;
        // finalizar_venda looks up one CREDIARIO part and builds the credit check and the
        // installments from its amount alone, so a second one would go uncollected.
        if (p->tipo == CREDIARIO) ++credito;
        partes.push_back(std::move(p));
    }
    if (credito > 1) throw ItemInvalidoError("Só uma parte pode ser no crediário.");
    // This also guarantees that the cash covers the change: if the other parts do not exceed the
    // total, soma - total is at most the cash entered. Card parts equal to the total still pass.
    if (fora_do_dinheiro > total) throw ItemInvalidoError("Só o pagamento em dinheiro pode ter troco.");
    if (soma < total) {
        std::string falta = (total - soma).quantizar(2).texto();
        throw ValoresRecusadosError(fmt::format("Os pagamentos não cobrem o total: faltam {}.", falta), {falta});
    }
    // soma is at least total here, so the change is never negative; at zero _troco leaves the
    // parts as they are.
    _troco(partes, soma - total);
    return partes;
}

// A sale with no payment rows gets one part built from its own form and total, so callers always
// receive at least one, as parte_principal requires. That part is not added to the session.
std::vector<std::shared_ptr<VendaPagamento>> pagamentos_da_venda(Sessao& sessao, const Venda& venda) {
    auto partes = sessao.consultar<VendaPagamento>("WHERE venda_id = ? ORDER BY sequencia, id", {venda.id});
    if (!partes.empty()) return partes;
    auto p = std::make_shared<VendaPagamento>();
    p->venda_id = venda.id;
    p->sequencia = 1;
    p->forma = venda.forma_pagamento;
    // The kind comes from the fixed list, not from the station's forms, so a form registered under
    // a name of its own reads as "Outros" here.
    p->tipo = tipo_de_forma(venda.forma_pagamento);
    p->valor = venda.total;
    return {p};
}

}  // namespace pelmar::core::venda_service
