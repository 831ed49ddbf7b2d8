// The NFC-e in offline contingency at the counter: the sale's NFC-e issued offline when the
// authority cannot be reached (or the station always issues offline), the queue run the operator
// forces, and what the status bar and the last sales show about notes still waiting.
#include "pelmar_core/database.h"
#include "pelmar_core/models/empresa.h"
#include "pelmar_core/models/fiscal.h"
#include "pelmar_core/models/venda.h"
#include "pelmar_core/services/fiscal/nfce_contingencia_service.h"
#include "pelmar_pdv/api.h"

namespace pelmar::pdv {

using namespace core;

Json PdvApi::_emitir_nfce(Sessao& sessao, int64_t venda_id) {
    auto terminal = _terminal_atual(sessao);
    const std::string modo = terminal ? terminal->modo_nfce : "TransmitirNfce";
    sessao.rollback();
    // The stored certificate password, and the DANFCe printed as after a sale.
    return nfce_contingencia::emitir_da_venda(sessao, venda_id, modo, "", true);
}

Json PdvApi::transmitir_contingencia() {
    if (!_operador()) return _sem_login();
    auto sessao = database::nova_sessao();
    Json r = nfce_contingencia::transmitir_contingencia(sessao);
    // The authority down is the answer of this run, not a fault of the bridge: the counts go along.
    if (r.value("ok", false)) return _sucesso(r);
    return r;
}

Json PdvApi::_situacao_nfce(Sessao& sessao, const Venda& venda) {
    if (!venda.nota_saida_id) return nullptr;
    auto n = sessao.obter<NotaSaida>(*venda.nota_saida_id);
    if (!n || n->modelo != "65") return nullptr;
    return n->status;
}

Json PdvApi::_estado_contingencia(Sessao& sessao) {
    auto ultima = nfce_contingencia::nfce_ultima_transmissao(sessao);
    return {{"nfce_pendentes", nfce_contingencia::nfce_pendentes(sessao)},
            {"nfce_ultima_transmissao", ultima ? Json(iso8601(*ultima)) : Json(nullptr)}};
}

}  // namespace pelmar::pdv
