// The monthly tax ledgers of the company file: the CIAP statement (ICMS credit on fixed assets
// taken 1/48 a month by default), the ICMS assessment (debits of the outgoing invoices against the
// credits of the booked incoming ones, the CIAP credit and the balance carried from a closed
// previous month) with its closing, and the PIS/COFINS assessment. Summaries for the screens; no
// file for the tax authority. A period is a year (2000 to 2100, "Ano inválido.") and a month (1 to
// 12, "Mês inválido (use 1 a 12)."), from its first instant up to, not including, the first
// instant of the next month, in UTC. Figures are always recomputed from the documents; only the
// closing writes (one commit under the write lock). Amounts are rounded half-up to cents and
// answered as floating-point numbers. Refusals are SistemaInvalidoError.
#pragma once

#include <cstdint>

#include "pelmar_core/base/decimal.h"
#include "pelmar_core/base/json.h"
#include "pelmar_core/dados/sessao.h"
#include "pelmar_core/models/administracao.h"

namespace pelmar::core::sistema_service {

// Installment `indice` (from 1) of the asset's credit: credit ÷ count rounded half-to-even, the
// last one taking what rounding left; 0 outside 1 to `numero_parcelas` or with no installments.
Decimal valor_parcela(const BemImobilizado& bem, int64_t indice);

// Which installment the month is for the asset: its entry month is 1.
int64_t indice_no_mes(const BemImobilizado& bem, int ano, int mes);

// The asset's credit in that month: its installment, 0 outside the window and after the month an
// asset that left (encerrado with a date) left in.
Decimal credito_no_mes(const BemImobilizado& bem, int ano, int mes);

// {competencia ("MM/AAAA"), linhas: [{descricao, data_entrada, valor_icms_credito,
// numero_parcelas, parcela_atual, credito_mes, situacao ("Encerrado", "Apropriando", "Fora da
// janela")}], total_credito_mes, bens}, over the active assets by entry date.
Json ciap(Sessao& sessao, int ano, int mes);

// {competencia, ano, mes, total_debitos, creditos_entradas, credito_ciap, saldo_credor_anterior,
// total_creditos, icms_a_recolher, saldo_credor_transportar, fechada, data_fechamento}. Debits:
// ICMS of the items of outgoing invoices issued in the month and not Cancelada, Rejeitada,
// Denegada or Rascunho; credits: ICMS of the items of incoming invoices Escriturada. The balance
// carried in is the one stored by the previous month's closing (0 when it was not closed). A
// month with several rows (closed on two terminals offline) is closed when any row is, and the
// earliest closing is the one that counts.
Json apuracao_icms(Sessao& sessao, int ano, int mes);

// Closes the month: stores its five figures as answered, the closing time (now, UTC) and the flag,
// commits, and answers the assessment again. "A apuração de MM/AAAA já está fechada." when it is.
Json fechar_apuracao_icms(Sessao& sessao, int ano, int mes);

// {competencia, receita_bruta, pis_debito, pis_credito, pis_a_recolher, cofins_debito,
// cofins_credito, cofins_a_recolher, total_a_recolher} over the same documents as the ICMS.
Json efd_contribuicoes(Sessao& sessao, int ano, int mes);

}  // namespace pelmar::core::sistema_service
