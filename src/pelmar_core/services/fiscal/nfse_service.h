// Service invoices (NFS-e) against the fiscal library: the diagnosis of the settings screen, and
// transmit, consult, cancel and preview with the rules that move an invoice from one status to
// another, and the draft invoice a service order is invoiced into. An RPS number is drawn under
// the write lock and committed before the library is called, so two terminals never share one and
// a failure after it keeps it; an answer that is no verdict ("processando", empty) leaves the
// invoice "EmProcessamento" with its RPS, and the next transmission consults that RPS before
// sending anything, so the municipality never converts two RPS for one service. Operations that
// talk to the library end the session's transaction before the conversation, so they are called
// with nothing pending in the session. Same error kinds as the outgoing notes.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "pelmar_core/acbr/nfse.h"
#include "pelmar_core/base/json.h"
#include "pelmar_core/dados/sessao.h"
#include "pelmar_core/models/fiscal.h"
#include "pelmar_core/models/servicos_os.h"
#include "pelmar_core/services/fiscal/fiscal_service.h"

namespace pelmar::core::fiscal_service {

// biblioteca, configuracao, pode_emitir, instrucoes. Never fails.
Json situacao_nfse(Sessao& sessao);

// In order: the invoice exists ("NFS-e não encontrada."), is not authorized or cancelled, is
// issued by the company; the company may issue NFS-e; the library is present. An invoice whose
// RPS was already sent ("EmProcessamento", or a draft whose earlier attempt failed) has its RPS
// consulted first: authorized, that is recorded and nothing is sent; still pending, FiscalError;
// refused, an invoice in processing goes on as a refused one and a draft sends its own RPS again
// (the provider does not know it). A new RPS number is
// drawn for an invoice without one or refused (the counter raised and committed), the document
// is issued, and the verdict recorded: "Autorizada" with the number, verification code,
// protocol, lot and time; "Rejeitada" with the reason; no verdict, "EmProcessamento". A library
// failure leaves the status unchanged (the RPS and the counter stay advanced). Answers the
// interpreted result.
Json transmitir_nfse(Sessao& sessao, int64_t nfse_id, std::string_view senha = {});

// Consults the invoice's RPS; an authorization is recorded whole, as transmit records it.
Json consultar_nfse(Sessao& sessao, int64_t nfse_id, std::string_view senha = {});

// Cancels an authorized invoice with the reason (cut to 255 characters).
Json cancelar_nfse(Sessao& sessao, int64_t nfse_id, std::string_view motivo, std::string_view senha = {});

// One line of the service-invoice list: the invoice and the name of whom it was issued to (its
// customer's name, else the recipient typed on it; empty when neither).
struct NfseListada {
    std::shared_ptr<NfseDocumento> nfse;
    std::string tomador;
};

// The active invoices of one kind ("Prestado" or "Tomado"), newest first (highest id), at most
// `limite` (1 to 1000). Reads only.
std::vector<NfseListada> listar_nfse(Sessao& sessao, std::string_view operacao, int64_t limite = 200);

// The document INI of the invoice, without library, certificate or validation.
std::string previa_documento_nfse(Sessao& sessao, int64_t nfse_id);

// The invoice with its customer (addresses and e-mails), the company and its service record.
// FiscalError "NFS-e não encontrada.".
acbr::nfse::DadosNfse carregar_nfse(Sessao& sessao, int64_t nfse_id);

// The invoice's computed values from what was typed: base = the larger of 0 and (services −
// deductions − unconditional discount); ISS = base × rate ÷ 100; net = base − the federal
// withholdings (PIS, COFINS, INSS, IR, CSLL), less the ISS too when it is withheld. Each rounded to
// cents half-up. Pure.
void calcular_valores_nfse(NfseDocumento& nota);

// The draft ("Rascunho") service invoice of a service order being invoiced, inside the caller's
// transaction (the caller commits; it has taken the write lock). The order's existing invoice
// when there is one; null when its service lines sum to 0 or less (parts are not on it).
// documento_service::DocumentoInvalidoError when the order names no fiscal service, or one that
// no longer exists.
std::shared_ptr<NfseDocumento> gerar_nfse_de_os(Sessao& sessao, const OrdemServico& ordem);

}  // namespace pelmar::core::fiscal_service
