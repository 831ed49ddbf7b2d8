// The queue of NFC-e issued in offline contingency: each waiting note (status "Contingencia")
// is sent later, as the XML it was signed and printed with, and its answer recorded. Oldest
// first, each note once: a note is claimed under the write lock and committed before its send,
// the answer recorded under the lock again, and the lock is never held across the network, so
// sales go on while the queue runs. A claim left by a killed program, or a send whose answer was
// lost, is consulted before anything is sent again. Once a note is authorized, the earlier
// attempt of its sale that may have reached the authority is cancelled by substitution (or its
// number voided). The queue never blocks a sale and never raises for what the network does.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "pelmar_core/base/json.h"
#include "pelmar_core/base/tempo.h"
#include "pelmar_core/dados/sessao.h"
#include "pelmar_core/models/venda.h"

namespace pelmar::core::nota_da_venda {
struct Rascunho;
}

namespace pelmar::core::nfce_contingencia {

// The company's settings of the offline NFC-e: how often the queue runs off the main loop, the
// transmission window (hours from emission) its alerts count, and whether the offline DANFCe
// prints a second copy for the shop. Without a company row: the record's defaults (2 minutes,
// 24 hours, one copy).
struct Ajustes {
    int intervalo_minutos = 0;
    int prazo_horas = 0;
    bool via_loja = false;
};
Ajustes ajustes(Sessao& sessao);

struct OpcoesFila {
    // A claim older than this is taken over even when its program still runs (hung on a send).
    std::chrono::seconds validade_reserva = std::chrono::minutes(10);
    // The transmission window for the alerts; none: the company's setting.
    std::optional<int> prazo_horas;
};

// One queue run: ok, transmitidas (notes sent or consulted at the authority), autorizadas,
// rejeitadas, pendentes (still waiting after the run) and recusas (id, numero, serie, chave,
// motivo of each note refused in this run). After the waiting notes, the drafts of counter sales
// whose send was cut off (a program killed before the sale learned of its note) are settled:
// consulted, recorded on the note and its sale when the authority has them, sent again with the
// same number and key when it never got them, or, when the sale has another document, kept as
// the attempt its offline note replaces or voided. The authority unreachable ends the run: ok
// false and erro "Sem comunicação com a SEFAZ: {detalhe}" with the counts so far; a
// configuration or library that cannot issue: ok false and its message. A run that got any
// answer from the authority marks the station online. One run at a time per process.
Json transmitir_contingencia(Sessao& sessao, const OpcoesFila& opcoes = {});

// The station's view of the authority, for this process: offline since the first failed send,
// until a service probe answers 107. While offline the next sales go straight to contingency,
// with no wait each. Safe from any thread.
void marcar_offline(Instante desde);
void marcar_online();
std::optional<Instante> offline_desde();

// The probe (a StatusServico of the NFC-e model): 107 marks the station online and answers
// true; anything else, or a library that cannot be reached, keeps it offline.
bool sondar_servico(Sessao& sessao);

// The NFC-e of a finished sale, with offline contingency. "ModoContingencia" (the station's
// `modo_nfce`), or a station already offline, issues offline at once. Otherwise the note is
// sent as always; when that send reached nobody (refused connection, 108/109) the note itself
// becomes the contingency note (same number and cNF, tpEmis 9, a new key); when it may have
// reached the authority (timeout) it stays the sale's open attempt and the contingency note takes
// the next number. Offline: signed here, printed at once (`vias` copies; none: one, two when the
// company keeps a copy for the shop), stored byte for byte,
// and recorded on the sale (nota_saida_id, chave_nfce). Answers, offline: ok, contingencia,
// situacao "Contingencia", chave, nota_id, numero, serie; otherwise what the ordinary issue
// answers (a note that cannot be signed leaves the sale without a note, as before). A sale whose
// note waits in contingency answers ja_emitida with situacao "Contingencia" and sends nothing.
Json emitir_da_venda(Sessao& sessao, int64_t venda_id, std::string_view modo_nfce, std::string_view senha = {},
                     bool imprimir = true, std::optional<int> vias = std::nullopt);

// The NFC-e of a sale being finalized at the counter, its number and key taken in the sale's own
// commit. `passo` is the sale's step of that commit (venda_service::DadosVenda::no_mesmo_commit):
// it decides whether the NFC-e is issued (nfce_service::habilitada, read in the sale's
// transaction) and, when the station sends at once (`modo_nfce` not "ModoContingencia", the
// station not offline), draws the draft with its number under the sale's write lock
// (nota_da_venda::rascunho_na_venda). `emitir`, after the commit, sends that draft and records
// its result in one more commit, going offline exactly as emitir_da_venda does when the send
// reaches nobody or may have reached the authority; without a draft (offline, a note that cannot
// be built, fiscal data missing) it is emitir_da_venda itself. A program killed between the two
// commits leaves the draft with its number, the sale and this program's claim: the queue
// settles it (consulted, sent again with the same number and key, or kept). Not issued: null.
class EmissaoNaVenda {
public:
    explicit EmissaoNaVenda(std::string modo_nfce);
    std::function<void(Sessao&, const Venda&, const std::vector<std::shared_ptr<VendaItem>>&,
                       const std::vector<std::shared_ptr<VendaPagamento>>&)>
    passo();
    Json emitir(Sessao& sessao, int64_t venda_id, std::string_view senha = {}, bool imprimir = true);

private:
    std::string modo_;
    bool avaliada_ = false, emite_ = false;
    std::shared_ptr<nota_da_venda::Rascunho> rascunho_;
};

// What the queue still has to settle besides the waiting notes: drafts of counter NFC-e still
// open (committed with their key, the outcome of their send unknown) and earlier attempts of
// authorized offline notes not yet cancelled or voided. Its timer runs while there are any.
int64_t a_resolver(Sessao& sessao);

// Notes still waiting for the authority (status "Contingencia", model 65).
int64_t nfce_pendentes(Sessao& sessao);

// When a contingency note was last authorized; none while none has been.
std::optional<Instante> nfce_ultima_transmissao(Sessao& sessao);

// Refreshes the window alert: "Aviso" while notes wait, "Critico" once one is in the last quarter
// of its window or past it (the authority then still authorizes it, late: 150). Nothing waiting:
// nothing written. Commits (the alert service commits what the session holds).
void alertar_prazo(Sessao& sessao, Instante agora, int prazo_horas);

}  // namespace pelmar::core::nfce_contingencia
