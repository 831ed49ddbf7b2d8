// Outgoing invoices (NF-e and NFC-e) against the fiscal library: the diagnosis of the fiscal
// settings screen, the certificate test, the configuration warnings, the choice of the
// certificate password, and transmit, consult, cancel and preview with the rules that move a
// note from one status to another. Every operation fails with the system's own message when the
// library is absent or the company's fiscal data are incomplete. Each status change is committed
// by the operation that makes it. A note's access key, and the sending program's claim, are
// committed before each send, so an unknown outcome (a timeout, a lost answer, a program killed
// meanwhile) is consulted later instead of issuing a second document; a document the library
// itself refused never left and is closed as refused. Operations that talk to the library end
// the session's transaction before the conversation (no lock or snapshot held meanwhile), so
// they are called with nothing pending in the session.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "pelmar_core/acbr/nfe.h"
#include "pelmar_core/base/erros.h"
#include "pelmar_core/base/json.h"
#include "pelmar_core/dados/sessao.h"
#include "pelmar_core/models/fiscal.h"
#include "pelmar_core/models/venda.h"
#include "pelmar_core/services/fiscal/nfce_contingencia.h"

namespace pelmar::core::fiscal_service {

// The library is absent or the company's fiscal configuration is incomplete.
PELMAR_ERRO_RECURSO(FiscalIndisponivelError);
// The authority was unreachable, the note is in the wrong state, or the document was refused.
PELMAR_ERRO_RECURSO(FiscalError);

// A send that may have reached the authority (`Talvez`: a timeout, a lost answer, a consult that
// could not be made of an attempt whose outcome is unknown) or that reached nobody (`Ninguem`):
// the note stays open with its key, and whoever sends it next consults first.
class EnvioIncertoError : public FiscalError {
public:
    EnvioIncertoError(const std::string& mensagem, nfce_contingencia::Alcance alcance)
        : FiscalError(mensagem), alcance_(alcance) {}
    nfce_contingencia::Alcance alcance() const { return alcance_; }

private:
    nfce_contingencia::Alcance alcance_;
};

// biblioteca, configuracao, pode_emitir, instrucoes. Never fails.
Json situacao(Sessao& sessao);

// numero_serie, titular, cnpj, validade, emissor, valido, dias_para_vencer, vencido,
// cnpj_confere, cnpj_empresa.
Json testar_certificado(Sessao& sessao, std::string_view senha = {});

// itens (titulo, ok, detalhe), tem_erro.
Json avisos_configuracao(Sessao& sessao);

// The password given when not empty, else the company's stored one, else empty.
std::string senha_do_certificado(Sessao& sessao, std::string_view senha = {});

// The library's service status for that model, interpreted.
Json status_servico(Sessao& sessao, std::string_view modelo = "55", std::string_view senha = {});

// Sends the note (a note whose key is known is consulted first and sent only when the authority
// does not know it) and applies the result. Answers the interpreted result. The commit before the
// send puts the note back to "Rascunho" with this program's claim and no reason, so a program
// killed during the send leaves an open attempt; a refusal of the library itself (nothing left
// the machine) marks it "Rejeitada" with the library's reason; EnvioIncertoError for a send
// whose outcome is unknown or that reached nobody; the key already registered (204) takes the
// authority's registered answer.
Json transmitir(Sessao& sessao, int64_t nota_id, std::string_view senha = {}, bool imprimir = false);

// transmitir for a note the caller has just created and committed with its key in this same
// operation, so it cannot have reached the authority yet: no consult first.
Json transmitir_recem_criada(Sessao& sessao, int64_t nota_id, std::string_view senha = {}, bool imprimir = false);

// transmitir_recem_criada for a note committed with its key and this program's claim in the
// caller's own transaction (a sale's draft), whose document the caller built then (`documento`,
// `ini`): nothing of the note is read again, only the library's settings.
Json transmitir_documento(Sessao& sessao, const acbr::nfe::DadosDocumento& documento, const std::string& ini,
                          std::string_view senha = {}, bool imprimir = false);

// Consults the note's key; an authorization is recorded on the note (and its sale).
Json consultar(Sessao& sessao, int64_t nota_id, std::string_view senha = {});

// Cancels an authorized note; the sale it came from is not touched.
Json cancelar(Sessao& sessao, int64_t nota_id, std::string_view justificativa, std::string_view senha = {});

// The document INI of the note, without library, certificate or validation.
std::string previa_documento(Sessao& sessao, int64_t nota_id);

// The note with its lines, their products, its customer with addresses and the consumer's
// document of the sale it came from. FiscalError "Nota não encontrada.".
acbr::nfe::DadosDocumento carregar_nota(Sessao& sessao, int64_t nota_id);

// The sale whose note this is (its nota_saida_id, or the number in the note's observation).
std::shared_ptr<Venda> venda_da_nota(Sessao& sessao, const NotaSaida& nota);

}  // namespace pelmar::core::fiscal_service
