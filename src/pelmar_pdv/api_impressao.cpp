// The receipt printer at the counter: a sale's receipt or DANFCe printed again, the test page
// and the printer's state for the settings screen. The printing services never raise and answer
// the page's envelope themselves; the bridge only checks who asks and reads the sale's id.
#include "pelmar_core/base/texto.h"
#include "pelmar_core/database.h"
#include "pelmar_core/models/impressora.h"
#include "pelmar_core/services/fiscal/danfce_service.h"
#include "pelmar_core/services/perifericos/impressao_service.h"
#include "pelmar_pdv/api.h"

namespace pelmar::pdv {

using namespace core;

namespace {

constexpr std::string_view VENDA_INVALIDA =
    "Venda inválida: informe o identificador da venda (número inteiro maior que zero).";

}  // namespace

Json PdvApi::reimprimir(const Json& venda_id) {
    if (!_operador()) return _sem_login();
    auto id = _inteiro_positivo(venda_id);
    if (!id) return _falha(VENDA_INVALIDA);
    auto sessao = database::nova_sessao();
    return impressao_service::imprimir_venda(sessao, *id);
}

Json PdvApi::reimprimir_nfce(const Json& venda_id) {
    if (!_operador()) return _sem_login();
    auto id = _inteiro_positivo(venda_id);
    if (!id) return _falha(VENDA_INVALIDA);
    auto sessao = database::nova_sessao();
    return danfce_service::reimprimir(sessao, *id);
}

Json PdvApi::imprimir_teste() {
    if (!_operador()) return _sem_login();
    auto sessao = database::nova_sessao();
    return impressao_service::imprimir_teste(sessao);
}

Json PdvApi::estado_impressora() {
    auto sessao = database::nova_sessao();
    auto config = impressao_service::configuracao(sessao);
    const std::string porta = config ? config->porta.value_or("") : std::string();
    sessao.fechar();
    Json portas = Json::array();
    for (auto& p : impressao_service::portas_disponiveis()) portas.push_back(p);
    return _sucesso({{"configurada", !texto::aparar(porta).empty()},
                     {"ativa", config ? config->ativo : false},
                     {"porta", porta},
                     {"automatica", config ? config->imprimir_ao_finalizar : false},
                     {"portas", std::move(portas)}});
}

}  // namespace pelmar::pdv
