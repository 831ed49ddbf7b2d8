// The sale: pricing a cart from the catalogue (promotions per line, then the manual discount over
// what is left, then loyalty points over what is left after that, every rounding half-up to
// cents) and recording it. The front end sends product ids and quantities only; every price,
// discount and total comes from here. Pricing reads and never writes, so the live preview and
// the finalization answer alike. Finalizing is one transaction taken under the write lock before
// anything it depends on is read (services/comum/escrita.h): two programs on one file never share a
// number or lose a stock decrement, and a failure at any step leaves no trace at all.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "pelmar_core/base/decimal.h"
#include "pelmar_core/base/erros.h"
#include "pelmar_core/base/json.h"
#include "pelmar_core/dados/sessao.h"
#include "pelmar_core/models/financeiro.h"
#include "pelmar_core/models/produto.h"
#include "pelmar_core/models/venda.h"
#include "pelmar_core/services/venda/promocao_service.h"

namespace pelmar::core::venda_service {

// A cart, a discount, points or a credit sale the rules refuse; the message is shown as it stands.
PELMAR_ERRO_VALOR(ItemInvalidoError);
// The same, for a refusal whose message names amounts (what is missing, the credit available),
// which travel beside it so a screen can show them as money.
class ValoresRecusadosError : public ItemInvalidoError, public QuantiasNaMensagem {
public:
    ValoresRecusadosError(const std::string& mensagem, std::vector<std::string> quantias)
        : ItemInvalidoError(mensagem), QuantiasNaMensagem(std::move(quantias)) {}
};

// The two payment kinds the back end acts on; any other text is stored as it arrives.
inline constexpr std::string_view DINHEIRO = "Dinheiro";    // the only kind that reaches the drawer
inline constexpr std::string_view CREDIARIO = "Crediario";  // store credit with installments

// The pricing of a cart.
struct Calculo {
    std::vector<promocao_service::ItemCarrinho> itens;  // after promotions (one product's lines may be merged)
    std::map<int64_t, std::shared_ptr<Produto>> produtos;
    Decimal sub_total;         // sum of the lines' gross amounts
    Decimal desconto;          // promotional + manual + redemption, rounded once
    Decimal desconto_manual;   // granted: never more than what the promotions left
    Decimal desconto_resgate;  // bought with points
    int64_t pontos_resgatados = 0;
    Decimal total;             // sub_total - desconto (unrounded manual), rounded
    int64_t pontos = 0;        // earned by the promotions
    std::vector<promocao_service::PromocaoAplicada> promocoes;
};

// The counter's lookup by code: the catalogue's own (barcode, package barcode, internal code).
std::shared_ptr<Produto> buscar_produto(Sessao& sessao, std::string_view codigo);

// Empty when the product does not control stock, the mode is "Ignorar" or its stored stock covers
// the quantity; otherwise "Estoque insuficiente de {descricao}: disponível {estoque}, pedido
// {quantidade}.", raised as ItemInvalidoError in "Bloquear" and returned in any other mode.
std::string conferir_estoque(Sessao& sessao, const Produto& produto, const Decimal& quantidade,
                             std::string_view modo = "Bloquear");

// Prices `itens` (a list of {produto_id, quantidade}); each line's unit price is the product's
// rounded half up to cents, as the sale line keeps it. Refuses, in order: no lines ("Venda sem
// itens."); per line a quantity that is not a dot-decimal number ("Quantidade inválida."; "1,5"
// too), not above zero, with more than 3 places or beyond what a sale line keeps; a missing or
// inactive product ("Produto {id} nao encontrado."), a price beyond what a sale keeps; a cart
// worth more than a sale can keep; a
// manual discount that is not a number ("Desconto inválido.": commas become dots, so a grouping
// dot as in "1.234,00" is refused) or negative; points that are no whole number or negative;
// points without a customer, beyond the customer's balance, or with no redemption in force.
Calculo calcular(Sessao& sessao, const Json& itens, std::optional<int64_t> cliente_id,
                 const Json& desconto_manual = nullptr, const Json& pontos_resgatar = 0);

// The kinds of card payment: recorded by hand or declared without integration; an integrated
// (TEF) payment needs a card provider's client this terminal does not have, and is refused.
inline constexpr std::string_view CARTAO_CREDITO = "Cartao Credito";
inline constexpr std::string_view CARTAO_DEBITO = "Cartao Debito";
inline constexpr std::string_view PIX = "Pix";
bool e_cartao(std::string_view tipo);  // one of the three above

// What the counter sends to record a sale.
struct DadosVenda {
    Json itens;
    std::string forma_pagamento = std::string(DINHEIRO);  // at most 40 characters
    std::optional<int64_t> cliente_id;
    std::string cpf_cnpj;                 // consumer's document as typed; its digits are stored
    std::string modo_estoque = "Ignorar";  // the terminal's: Ignorar, Alertar or Bloquear
    Json desconto_manual;
    std::string autorizado_por;  // supervisor who authorized the discount, for the audit
    std::string operador_nome;
    Json pontos_resgatar = 0;
    std::optional<int64_t> condicao_pagamento_id;  // required for a credit sale
    std::optional<int64_t> operador_id;            // whose open cash session receives the sale
    // Null: the text form above pays the whole total. Otherwise a list of parts {forma, valor}
    // (a card part also `bandeira`, `codigo_autorizacao`, `cnpj_credenciadora`), amounts as text
    // in Brazilian or dot form; `forma_pagamento` is then ignored.
    Json pagamentos;
    std::optional<int64_t> terminal_id;  // whose payment forms and card mode apply
    // A step of the sale's own commit, run once the sale, its lines and its payment parts are
    // written (the fiscal draft of a counter that issues at once). What it throws refuses the
    // sale, so it answers its own expected failures by writing nothing.
    std::function<void(Sessao&, const Venda&, const std::vector<std::shared_ptr<VendaItem>>&,
                       const std::vector<std::shared_ptr<VendaPagamento>>&)>
        no_mesmo_commit;
};

// Commits. Prices the cart again; refuses a customer id that names nobody ("Cliente não
// encontrado."); checks each product's stock against its total across the
// cart in the given mode; reads the payments (below); for a credit sale checks the customer, the payment condition and the
// credit limit ("Limite de crédito insuficiente: disponível {d}, venda {t}."); numbers the sale
// (the greatest number plus one); writes the sale and its lines and lowers stock; creates the
// title and installments of a credit sale (FinanceiroInvalidoError refuses it); one `Saida`
// movement per line with the stock after the whole sale; moves the net points; records the
// movement in the operator's open cash session when there is one; audits a manual discount.
// One commit; any failure rolls everything back, so no number, stock or point moves.
//
// Payments. A text form (trimmed) is one part of the whole total, at most 40 characters and
// checked as a part of a list is. A list is checked in this order, whatever the order of its
// parts: each part's form is "Dinheiro" or a form of the terminal by name, else by kind (with no
// form registered for the terminal: one of the seven kinds the counter offers by default; never
// one with control characters: "Forma de pagamento não aceita neste terminal: {forma}."; an
// empty one: "Informe a forma de pagamento."), at most 40 characters, its amount a number of
// cents above zero
// ("Valor de pagamento inválido: {forma}."); at most one credit part ("Só uma parte pode ser no
// crediário."); the parts other than cash at most the total ("Só o pagamento em dinheiro pode
// ter troco."); all parts at least the total ("Os pagamentos não cobrem o total: faltam {v}.").
// The change (parts - total) comes out of the cash parts, last first. A card, debit or Pix part
// under the terminal's card mode "Manual" must carry the brand and the slip's authorization
// ("Informe a bandeira e a autorização do cartão."); under "Integrado" it is refused
// ("Pagamento com cartão integrado (TEF) não está disponível neste terminal."). The sale's
// `forma_pagamento` is the form of the part that paid most net of change (first on a tie); a
// credit part carries the installments and the limit check on its own amount; the cash session
// gets one movement per part, cash net of change.
std::shared_ptr<Venda> finalizar_venda(Sessao& sessao, const DadosVenda& dados);

// The payments of a sale or a return record in their order. A sale recorded before payments were
// kept reads as one part of its total under its form.
std::vector<std::shared_ptr<VendaPagamento>> pagamentos_da_venda(Sessao& sessao, const Venda& venda);

// A piece of finalizar_venda: the payments of `dados` read and checked against the sale's total
// as said above, with the change placed, not yet added to the session (venda_id unset).
std::vector<std::shared_ptr<VendaPagamento>> _ler_pagamentos(Sessao& sessao, const DadosVenda& dados,
                                                            const Decimal& total);

// What a part left with the shop: the tendered amount less its change.
Decimal liquido(const ParteDePagamento& parte);

// The part that paid most of the sale once the change is handed back; the first on a tie.
// `pagamentos` must not be empty.
const VendaPagamento& parte_principal(const std::vector<std::shared_ptr<VendaPagamento>>& pagamentos);

// The kind of a form as the sale knew it: "Dinheiro" and the other kinds stand for themselves,
// any other text is "Outros".
std::string tipo_de_forma(std::string_view forma);

// What the customer still owes: the unsettled part of every open or partly paid installment of
// the customer's receivable titles that are not cancelled.
Decimal saldo_devedor(Sessao& sessao, int64_t cliente_id);

// The receivable title of a credit sale and its installments, added to the session for the
// sale's commit. With a monthly rate the total carries Price-table interest (equal installments
// on the rounded total); the first due date is the sale day plus the condition's offset, and an
// offset or interval of 0 counts as 30 days. The sale's own total stays the price of the goods.
std::shared_ptr<TituloFinanceiro> _parcelas_credito(Sessao& sessao, int64_t cliente_id, const Decimal& total,
                                                    const CondicaoPagamento& condicao, const Venda& venda);

// ---- cancellation, and the number a return or exchange takes -------------------------------------

// The next number of the one sequence of sales, returns and exchanges: the greatest of `vendas`
// plus one. Call it under the write lock of the transaction that writes the record.
int64_t proximo_numero(Sessao& sessao);

// Commits. Cancels the whole sale with that id. Refuses, in order: a missing sale ("Venda não
// encontrada."), one already cancelled ("Esta venda já está cancelada."), a return or exchange
// record, an empty reason ("Informe o motivo do cancelamento.") or one too long for the audit,
// a sale with returns or exchanges registered (they already took goods and money back: the
// rest is returned instead), a credit sale with anything of its title paid or renegotiated
// (the back office's). Then: stock back with an `Entrada` movement per line of a stocked
// product, the net points reversed (never below 0), the refund in the sale's cash session while
// it is open, status Cancelada, the credit title and its installments cancelled, the
// `CupomCancelado` audit. Takes the write lock first and forgets what the session had loaded;
// any refusal leaves nothing.
std::shared_ptr<Venda> cancelar_venda(Sessao& sessao, int64_t venda_id, std::string_view motivo,
                                      std::string_view supervisor_nome = {}, std::string_view operador_nome = {});

}  // namespace pelmar::core::venda_service
