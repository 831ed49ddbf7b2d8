// The financial service: accounts payable and receivable beyond entering them. Splitting an
// amount into installments (pure arithmetic, nothing read or written); settling an installment in
// full or in part, reversing a settlement, renegotiating open balances into a new title,
// reconciling settlements with the bank statement; and the readings: account balances, the cash
// flow, the installment listing with overdue detection and the suggested late charges.
//
// Statuses of installments and titles are derived from their settlements here and never taken
// from a caller. A balance lives in exactly one open installment: every writing operation is one
// commit that takes the write lock before its first read (so two programs on one file never
// settle or renegotiate the same balance twice) and, refused or failed, writes nothing. Every
// refusal is a FinanceiroInvalidoError with the operator's message. Operations take the company
// session first; what the session had pending is committed before a write begins.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "pelmar_core/base/decimal.h"
#include "pelmar_core/base/erros.h"
#include "pelmar_core/base/json.h"
#include "pelmar_core/base/tempo.h"
#include "pelmar_core/dados/sessao.h"
#include "pelmar_core/models/financeiro.h"

namespace pelmar::core::financeiro_service {

PELMAR_ERRO_VALOR(FinanceiroInvalidoError);

inline constexpr int64_t MAXIMO_PARCELAS = 360;

// The financial service's readings, each refusal naming the field:
//   amount: as valor_digitado (null or empty is 0, comma means Brazilian form), at most what a
//           money column keeps, else "{campo}: valor numérico inválido.";
//   date:   an ISO 8601 date or date-time text, without zone taken as UTC, else
//           "{campo}: data inválida (use AAAA-MM-DD).".
Decimal ler_valor(const Json& valor, std::string_view campo);
Instante ler_data(const Json& valor, std::string_view campo);

// The installment descriptions of `total` ("Valor total"): a list of {numero (from 1),
// data_vencimento (ISO 8601 in UTC), valor (text with two places), forma_pagamento}.
// Checks in order: total above zero ("O valor total deve ser maior que zero."); the count
// (null or empty is 1) a whole number ("Número de parcelas inválido.") from 1 to 360 ("Número
// de parcelas deve estar entre 1 e 360."); the first due date ("Primeiro vencimento"; a bare
// date is midnight UTC). Every installment but the last is total ÷ n rounded half-up to cents;
// the last takes what is left, so the sum is the total exactly. A split whose last installment
// would be zero or negative (1.00 in 60) is refused with a message saying so. A total with
// fractions of a cent is first rounded to cents. Due date k = first + intervalo × (k − 1) days.
Json gerar_parcelas(const Json& total, const Json& numero_parcelas, const Json& primeiro_vencimento,
                    int64_t intervalo_dias = 30, std::string_view forma_pagamento = "Dinheiro");

// The same split for values already read (the credit sale's own call).
Json gerar_parcelas(const Decimal& total, int64_t numero_parcelas, Instante primeiro_vencimento,
                    int64_t intervalo_dias = 30, std::string_view forma_pagamento = "Dinheiro");

// ---- titles and settlements (each commits) ----------------------------------------------------

// A new title with its installments split from `valor_total` (gerar_parcelas) by
// `quantidade_parcelas` (default 1), `primeiro_vencimento` (default today, UTC), `intervalo_dias`
// (empty or 0: 30) and `forma_pagamento` (default "Dinheiro"; one of the title grid's forms, as
// the form offers them, else "Valor inválido em Forma: {texto}"). The rest of `dados` is the
// title's header as the document "titulos" takes it (`tipo` Pagar/Receber and `descricao`
// required, `documento`, `pessoa_id`, `plano_conta_id`, `data_emissao`, `data_competencia`,
// `observacoes`), saved through the document service with the split as its installments: they
// start Aberta and the title's total is their sum. A refusal of the document service is raised
// again as FinanceiroInvalidoError with its message; a person or chart-of-accounts entry that
// does not exist: "Fornecedor / Cliente não encontrado.", "Plano de contas não encontrado.".
// Commits.
std::shared_ptr<TituloFinanceiro> criar_titulo_parcelado(Sessao& sessao, const Json& dados);
// The same title added to the session (documento_service::incluir_documento), not committed: the
// caller holds the write lock and commits it with the rest of its work (a renegotiation), or
// rolls it back on any failure.
std::shared_ptr<TituloFinanceiro> montar_titulo_parcelado(Sessao& sessao, const Json& dados);

// Settles part or all of an installment. `dados`: `valor_principal` ("Valor"), `juros`, `multa`,
// `desconto` (each empty = 0, never negative: "{campo}: valor não pode ser negativo."),
// `data_pagamento` (empty: today, UTC), `forma_pagamento` (default "Dinheiro"), `conta_caixa_id`
// (empty: none; else an existing account), `observacoes` (trimmed, empty = none). Checks in order:
// "Parcela não encontrada."; a Cancelada or Renegociada one "Parcela {status} não pode ser
// baixada."; no balance "Parcela já está quitada."; the principal above zero ("O valor da baixa
// deve ser maior que zero.") and at most the balance ("Valor maior que o saldo da parcela
// ({saldo}). Use o saldo ou menos."); the discount at most principal + interest + fine
// ("Desconto maior que o valor da baixa."). Records the settlement, derives the installment's and
// the title's status, commits and answers the installment as stored.
std::shared_ptr<ParcelaFinanceira> liquidar(Sessao& sessao, int64_t parcela_id, const Json& dados);

// Deletes a settlement and derives the statuses again; commits and answers its installment.
// "Baixa não encontrada."; a reconciled one "Baixa conciliada não pode ser estornada — desfaça a
// conciliação antes."; one of a renegotiated installment is refused, since its balance already
// lives in the renegotiation's title ("Baixa de parcela renegociada não pode ser estornada: o
// saldo já está no título da renegociação.").
std::shared_ptr<ParcelaFinanceira> estornar_liquidacao(Sessao& sessao, int64_t liquidacao_id);

// Moves the open balances of the installments (repeated ids count once) into one new title, in
// one commit: the new title and its installments, the old installments Renegociada pointing at
// it, and each old title Quitado once nothing of it is owed. Checks in order: "Selecione ao menos
// uma parcela."; "Alguma parcela não foi encontrada."; none Paga, Cancelada or Renegociada
// ("Parcela {numero} está {status} e não pode ser renegociada."); one type ("Não é possível
// renegociar contas a pagar e a receber juntas."); a positive balance ("As parcelas selecionadas
// não têm saldo em aberto."). `dados`: `acrescimo` (may be negative), `descricao` (default
// "Renegociação — " + the first installment's title), `documento`, `observacoes`,
// `quantidade_parcelas`, `primeiro_vencimento`, `intervalo_dias`, `forma_pagamento` (default
// "Boleto"); person and chart-of-accounts entry come from the first installment's title.
std::shared_ptr<TituloFinanceiro> renegociar(Sessao& sessao, const std::vector<int64_t>& parcela_ids,
                                             const Json& dados);

// Marks the settlements reconciled (now, UTC) or not; unknown ids are skipped. "Selecione ao
// menos um lançamento." for none. Commits and answers how many were found and set.
int64_t conciliar(Sessao& sessao, const std::vector<int64_t>& liquidacao_ids, bool conciliado = true);

// ---- readings (nothing written) ---------------------------------------------------------------
// A period bound is a bare ISO date ("Data inválida (use AAAA-MM-DD)." otherwise): the start is
// 00:00 UTC of its day, the end takes its whole day. Amounts are rounded to cents and answered as
// floating-point numbers.

// Settlements, latest payment first, by account, payment day and pending flag: {linhas: [{id,
// data_pagamento, descricao, parcela, tipo ("Entrada"/"Saída"), conta, forma_pagamento, valor,
// conciliado}], total, conciliados, pendentes, valor_pendente}. `valor` is what was paid.
Json lancamentos_conciliacao(Sessao& sessao, std::optional<int64_t> conta_id = std::nullopt,
                             std::string_view inicio = {}, std::string_view fim = {}, bool somente_pendentes = false);

// Each active account by name: {contas: [{id, nome, tipo, saldo_inicial, entradas, saidas,
// saldo}], saldo_total}; entries are what was paid on receivables (and settlements without a
// title), exits what was paid on payables.
Json saldos_contas(Sessao& sessao);

// The forecast and the realized flow by day, from `inicio` (default the first day of this month)
// to `fim` (default today + 90 days), UTC: {linhas: [{dia, receber_previsto, pagar_previsto,
// recebido, pago, resultado_previsto, resultado_realizado, saldo_projetado}], saldo_inicial,
// a_receber, a_pagar, recebido, pago, saldo_projetado}. The opening balance is the accounts'
// balance before the period's start, so a settlement inside the period is counted once, on its
// day. "A data final não pode ser anterior à inicial.".
Json fluxo_caixa(Sessao& sessao, std::string_view inicio = {}, std::string_view fim = {});
Json fluxo_caixa(Sessao& sessao, std::string_view inicio, std::string_view fim, Instante agora);

// Installments of titles not Cancelado by due date: `tipo` Pagar, Receber or empty ("Tipo
// desconhecido: {tipo}"), `situacao` abertas, vencidas, liquidadas or todas ("Situação
// desconhecida: {situacao}"), due within the period, of the person. Overdue: Aberta or Parcial and
// due (midnight UTC) before now, so one due today is overdue with 0 days late. {linhas: [{id,
// titulo_id, tipo, descricao, documento, pessoa, numero, data_vencimento, valor, liquidado, saldo,
// status, vencida, dias_atraso, forma_pagamento}], total, valor_total, saldo_total, vencidas,
// valor_vencido}.
Json listar_parcelas(Sessao& sessao, std::string_view tipo = {}, std::string_view situacao = "abertas",
                     std::string_view inicio = {}, std::string_view fim = {},
                     std::optional<int64_t> pessoa_id = std::nullopt);
Json listar_parcelas(Sessao& sessao, std::string_view tipo, std::string_view situacao, std::string_view inicio,
                     std::string_view fim, std::optional<int64_t> pessoa_id, Instante agora);

// Late charges for paying the installment's balance on `data_pagamento` (empty: today, UTC) at the
// company's `juros_mora_mensal` (pro rata, 30-day month) and `multa_atraso`: {dias_atraso, juros,
// multa, saldo, total}; nothing late or nothing owed gives zeros and the balance, without total.
// "Parcela não encontrada.".
Json sugerir_encargos(Sessao& sessao, int64_t parcela_id, const Json& data_pagamento = nullptr);

// What has been settled of each installment (the sum of the principal of its settlements).
Decimal valor_liquidado(Sessao& sessao, int64_t parcela_id);

}  // namespace pelmar::core::financeiro_service
