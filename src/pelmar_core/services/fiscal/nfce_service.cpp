/*
 * Puts the NFC-e names on the shared issue in nota_da_venda, fixing the model to NFCE so the NF-e
 * can take the same road. No issuing rule lives here; only estado gathers something of its own,
 * from the library, the company row and the configuration summary.
 */
#include "pelmar_core/services/fiscal/nfce_service.h"

#include "pelmar_core/acbr/biblioteca.h"
#include "pelmar_core/acbr/config.h"
#include "pelmar_core/services/fiscal/nota_da_venda.h"

namespace pelmar::core::nfce_service {

Json emitir_da_venda(Sessao& sessao, int64_t venda_id, std::string_view senha, bool imprimir) {
    // The NFC-e names the sale's own customer, when it has one.
    return nota_da_venda::emitir(sessao, venda_id, nota_da_venda::NFCE, std::nullopt, senha, imprimir);
}

std::string cfop_do_item(const VendaItem& item, const Produto* produto, const Empresa& empresa) {
    return nota_da_venda::cfop_do_item(item, produto, empresa);
}

std::string traduzir_erro(std::string_view texto) { return nota_da_venda::traduzir_erro(texto); }
std::string traduzir_erro(const std::exception& erro) { return nota_da_venda::traduzir_erro(erro.what()); }

bool habilitada(Sessao& sessao) { return nota_da_venda::habilitada(sessao, nota_da_venda::NFCE); }

// "habilitada" is the company's switch alone, while "pronta" is the test the counter uses before
// issuing. Without a company row the environment answers empty and the series 0, whatever the
// summary holds.
Json estado(Sessao& sessao) {
    auto e = sessao.primeiro<Empresa>("ORDER BY id");
    Json resumo = acbr::config::resumo_configuracao(sessao);
    return Json{{"biblioteca", acbr::disponivel("nfe")},
                {"habilitada", e && e->nfce_65},
                {"pronta", habilitada(sessao)},
                {"pendencias", resumo.contains("pendencias") ? resumo["pendencias"] : Json::array()},
                {"ambiente", e ? resumo.value("ambiente", std::string()) : std::string()},
                {"serie", e ? resumo.value("serie_nfce", int64_t{0}) : int64_t{0}}};
}

}  // namespace pelmar::core::nfce_service
