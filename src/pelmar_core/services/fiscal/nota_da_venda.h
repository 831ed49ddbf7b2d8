// The road shared by the NFC-e and the NF-e of a counter sale: the model's settings, the next
// number (taken under the write lock, so two programs never share one), the note built from the
// sale, the fiscal-data check, and the issue in its named steps (build, number, check, commit,
// transmit, record on the sale). The two services differ only in their model and recipient.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "pelmar_core/base/erros.h"
#include "pelmar_core/acbr/nfe.h"
#include "pelmar_core/base/json.h"
#include "pelmar_core/dados/sessao.h"
#include "pelmar_core/models/empresa.h"
#include "pelmar_core/models/fiscal.h"
#include "pelmar_core/models/produto.h"
#include "pelmar_core/models/venda.h"

namespace pelmar::core::nota_da_venda {

// Building the note failed; each service answers the message as its own.
PELMAR_ERRO_RECURSO(NotaDaVendaError);

struct Modelo {
    std::string_view codigo;    // "65" or "55"
    std::string_view nome;      // "NFC-e" or "NF-e"
    std::string_view natureza;  // natureza of the note
    bool Empresa::*habilitado;
    int64_t Empresa::*serie;
    int64_t Empresa::*proximo;
};
inline constexpr Modelo NFCE{"65", "NFC-e", "VENDA AO CONSUMIDOR", &Empresa::nfce_65, &Empresa::serie_nfce,
                             &Empresa::proximo_numero_nfce};
inline constexpr Modelo NFE{"55", "NF-e", "VENDA DE MERCADORIA", &Empresa::nfe_55, &Empresa::serie_nfe,
                            &Empresa::proximo_numero_nfe};

// The greater of (number of the model's last created note + 1) and the company's counter.
// Call it under the write lock.
int64_t _proximo_numero(Sessao& sessao, const Modelo& modelo, const Empresa& empresa);

// The CFOP of a counter line: product, company default, else "5102"; trimmed.
std::string cfop_do_item(const VendaItem& item, const Produto* produto, const Empresa& empresa);

struct NotaMontada {
    std::shared_ptr<NotaSaida> nota;
    std::vector<std::shared_ptr<ItemNotaSaida>> itens;
    std::vector<std::shared_ptr<Produto>> produtos;  // each line's product (null when gone)
    std::shared_ptr<Empresa> empresa;
    std::vector<std::shared_ptr<NotaSaidaPagamento>> pagamentos;
};

// The note of the sale with its lines, added to the session (flushed: it has its id), not
// committed; each line carries its ICMS, substitution, PIS and COFINS as its document declares
// them. NotaDaVendaError for a missing company or a model not enabled.
NotaMontada montar_nota(Sessao& sessao, const Venda& venda, const std::vector<std::shared_ptr<VendaItem>>& itens,
                        const Modelo& modelo, std::optional<int64_t> cliente_id);

// The sale's open attempt: a draft committed with its number and key whose outcome is unknown
// (killed before or during its send, a timeout, a lost answer), found by the sale's
// nota_saida_id or by the note's venda_id; of `modelo` when there is one, else of the other.
std::shared_ptr<NotaSaida> tentativa_aberta(Sessao& sessao, const Venda& venda, std::string_view modelo);

// The missing NCM, CFOP and CST/CSOSN of the lines and, with the company, every value the
// line's tax groups need that its product lacks (its rate, reduction, credit, margin...) and a
// code that charges substitution on top of what the sale charged; each once, at most six.
std::vector<std::string> _faltando_para_emitir(const std::vector<std::shared_ptr<ItemNotaSaida>>& itens,
                                               const std::vector<std::shared_ptr<Produto>>& produtos = {},
                                               const Empresa* empresa = nullptr);
std::vector<std::string> _faltando_para_emitir(const NotaMontada& nota);

// The operator's message for an error of the issue.
std::string traduzir_erro(std::string_view texto);

// The whole issue from the sale. `antes_de_montar` (may be empty) is the recipient's check of
// the NF-e: it answers a message when the note must not be built. The draft is committed with
// its number, key, sale (venda_id) and this program's claim before anything is sent, and an open
// attempt of the sale is settled (consulted; sent again with its number and key when the
// authority never got it) before any new number is drawn. An open attempt another program is
// sending right now answers ok false with `em_transmissao` true and touches nothing. A failed
// send whose outcome is unknown, or that reached nobody, adds `alcance` "talvez" or "ninguem".
using Verificacao = std::optional<std::string> (*)(Sessao&, std::optional<int64_t>);
Json emitir(Sessao& sessao, int64_t venda_id, const Modelo& modelo, std::optional<int64_t> cliente_id,
            std::string_view senha, bool imprimir, Verificacao antes_de_montar = nullptr);

// The draft of the sale's note drawn inside the sale's own transaction (its write lock held,
// the sale, its lines and its payment parts written), so that the sale and its note's number and
// key commit together: built and checked in memory first, then stored with its number, key,
// venda_id and this program's claim, its customer and the sale's consumer document kept for the
// send. Null, with nothing added to the session, when the note cannot be built (company, model,
// a document its key cannot be made of) or lacks fiscal data: the issue after the commit then
// runs as `emitir` and answers why. Only a failed write of the draft itself propagates (it
// fails the transaction, as a failed write of the sale would).
struct Rascunho {
    NotaMontada montada;
    acbr::nfe::DadosDocumento documento;
    std::string ini;  // the document as the library takes it
};
std::shared_ptr<Rascunho> rascunho_na_venda(Sessao& sessao, const Venda& venda,
                                            const std::vector<std::shared_ptr<VendaItem>>& itens,
                                            const std::vector<std::shared_ptr<VendaPagamento>>& partes,
                                            const Modelo& modelo);

// Sends a draft committed with its sale (rascunho_na_venda), from the document built then:
// nothing of the note is read again, and its result (on the note, the company's counter and
// the sale) is recorded in one commit. Answers as `emitir` does.
Json emitir_rascunho(Sessao& sessao, const Rascunho& rascunho, const Modelo& modelo, std::string_view senha,
                     bool imprimir);

// Whether the model is attempted/offered: library present, company with the model enabled, the
// fiscal summary ready.
bool habilitada(Sessao& sessao, const Modelo& modelo);

}  // namespace pelmar::core::nota_da_venda
