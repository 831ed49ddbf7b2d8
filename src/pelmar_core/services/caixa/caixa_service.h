// The cash register: opening and closing an operator's cash session, withdrawals and supplies,
// the movements a sale or a return leaves in the drawer, and the balance and summaries derived
// from those movements. No balance is stored: every reading sums the session's movements, each
// recorded rounded to cents, so the balance is exact. A session belongs to the operator who
// opened it; an operator has at most one open (checked and created under one write lock).
// Operations marked "commits" begin their own transaction (services/comum/escrita.h), validate
// everything first and raise CaixaInvalidoError with the operator's message, writing nothing;
// the pieces a sale or a return calls only add to the caller's session.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "pelmar_core/base/decimal.h"
#include "pelmar_core/base/erros.h"
#include "pelmar_core/base/json.h"
#include "pelmar_core/dados/sessao.h"
#include "pelmar_core/models/caixa.h"
#include "pelmar_core/models/venda.h"

namespace pelmar::core::caixa_service {

PELMAR_ERRO_VALOR(CaixaInvalidoError);

// A refusal whose message names an amount (the difference at closing, the cash balance a
// withdrawal went beyond), written in its message as the exact text of the amount: the amount
// comes with it, so a screen can show it in the shop's own money form.
class QuantiaRecusadaError : public CaixaInvalidoError, public QuantiasNaMensagem {
public:
    QuantiaRecusadaError(std::string mensagem, const Decimal& quantia)
        : CaixaInvalidoError(std::move(mensagem)), QuantiasNaMensagem({quantia.texto()}) {}
};

// How a difference found at closing was dealt with; stored and audited, no other effect.
inline constexpr std::string_view TRATAMENTOS[] = {"Nenhum", "DescontarOperador", "CobrirComFundo", "RecolherSobra",
                                                  "Abonado"};

// The open session with the highest id: the operator's own, or anyone's without an operator id.
// caixa_sessoes.operador_id holds an account of this machine's installation file; this is the
// only place that reads it, so synchronization has one place to translate it.
std::shared_ptr<CaixaSessao> sessao_aberta(Sessao& sessao, std::optional<int64_t> operador_id);

// The session's movements in id order.
std::vector<std::shared_ptr<MovimentoCaixa>> movimentos(Sessao& sessao, const CaixaSessao& caixa);

// Commits. Refuses a second open session of the operator ("Você já tem um caixa aberto — feche-o
// antes de abrir outro."; without an operator id, any open session: "Já existe um caixa aberto
// — ..."), then reads the amount ("Valor de abertura") and refuses a negative one. The name is
// trimmed (null when empty); a fund above zero is recorded as an `Abertura` "Fundo de troco".
std::shared_ptr<CaixaSessao> abrir(Sessao& sessao, const Json& valor, std::string_view operador_nome,
                                   std::optional<int64_t> terminal_id, std::optional<int64_t> operador_id);

// Commits. The session must exist ("Sessão de caixa não encontrada.") and be open ("Esta sessão
// de caixa já está fechada."); the amount ("Valor da sangria") above zero and not above the
// cash balance ("Sangria maior que o dinheiro em caixa ({saldo})."). Empty reason: "Retirada de
// numerário". A reason is at most 300 characters.
std::shared_ptr<MovimentoCaixa> sangria(Sessao& sessao, int64_t caixa_sessao_id, const Json& valor,
                                        std::string_view motivo);

// Commits. As the withdrawal, without the balance check ("Valor do suprimento"; empty reason:
// "Entrada de numerário").
std::shared_ptr<MovimentoCaixa> suprimento(Sessao& sessao, int64_t caixa_sessao_id, const Json& valor,
                                           std::string_view motivo);

// Adds the `Venda` movements of a sale ("Venda {numero}"): one per payment, under its form (a
// cash part under "Dinheiro", whatever the form is called, so the drawer counts it), each what
// the part left with the shop once its change was handed back. The caller commits.
void registrar_venda(Sessao& sessao, const CaixaSessao& caixa, const Venda& venda,
                     const std::vector<std::shared_ptr<VendaPagamento>>& pagamentos);

// Adds the `Devolucao` movement of a cancelled sale or a return record ("Cancelamento da venda
// {numero}" unless a description is given); the caller commits. Nothing, and null, without a
// session or when it is no longer open: a closed session's count stays as it was.
std::shared_ptr<MovimentoCaixa> registrar_devolucao(Sessao& sessao, const std::shared_ptr<CaixaSessao>& caixa,
                                                    const Venda& venda,
                                                    std::optional<std::string> descricao = std::nullopt);

// The same for money handed back over several forms: one `Devolucao` movement per part (its
// net amount, under its form as for a sale), none for a part of nothing. Nothing without an
// open session.
std::vector<std::shared_ptr<MovimentoCaixa>> registrar_devolucao(
    Sessao& sessao, const std::shared_ptr<CaixaSessao>& caixa, const Venda& venda,
    const std::vector<std::shared_ptr<VendaPagamento>>& pagamentos, std::optional<std::string> descricao = std::nullopt);

// The form a payment's cash movement is recorded under.
std::string forma_do_movimento(const VendaPagamento& parte);

// Cash in the drawer: the session's movements summed by type (sales and returns only when paid
// in "Dinheiro"). Writes the session's pending changes first.
Decimal saldo_dinheiro(Sessao& sessao, const CaixaSessao& caixa);

// The session summary (amounts rounded to cents, as floating-point numbers). With
// `ocultar_esperado` the expected cash (`saldo_dinheiro`) is left out; a closed session's
// counted, expected and difference are shown regardless.
Json resumo(Sessao& sessao, const CaixaSessao& caixa, bool ocultar_esperado = false);

// Commits. Open session required; the treatment one of TRATAMENTOS ("Tratamento de diferença
// desconhecido: {t}"); the counted amount ("Valor contado") not negative; a difference other
// than zero needs a treatment other than "Nenhum" ("Há diferença de {d} — escolha como tratá-la
// antes de fechar."). Stores counted, expected and difference, records the `Fechamento`
// movement, audits a difference (`DiferencaCaixaTratada`) as the last step, and answers the
// summary of the closed session, never hidden. A remark is at most 500 characters.
Json fechar(Sessao& sessao, int64_t caixa_sessao_id, const Json& valor_contado, std::string_view tratamento = "Nenhum",
            std::string_view observacao = "");

// The most recent sessions, highest id first, at most `limite`.
Json historico(Sessao& sessao, int64_t limite = 50);

}  // namespace pelmar::core::caixa_service
