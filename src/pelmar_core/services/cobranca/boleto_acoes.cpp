// The slip's flow actions (write-off, cancelling, protest and its withdrawal): the status rules
// and the order to the bank that goes with them, in one commit, so a slip the bank knows never
// changes status here without the instruction that tells the bank.
#include <fmt/format.h>

#include <algorithm>

#include "pelmar_core/services/cobranca/boleto_interno.h"
#include "pelmar_core/services/comum/escrita.h"

namespace pelmar::core::boleto_service {

using namespace detalhe;

Json executar_acao(Sessao& sessao, int64_t boleto_id, std::string_view acao) {
    const auto a = std::find_if(ACOES_DO_BOLETO.begin(), ACOES_DO_BOLETO.end(),
                                [&](const AcaoBoleto& x) { return x.chave == acao; });
    if (a == ACOES_DO_BOLETO.end()) falhar(fmt::format("Ação desconhecida: {}", acao));
    return escrever_do_arquivo(sessao, [&] {
        // Status read under the lock: two screens acting on one slip never both pass the check.
        auto b = boleto(sessao, boleto_id);
        const bool permitida = std::any_of(a->origens.begin(), a->origens.end(),
                                           [&](std::string_view o) { return !o.empty() && o == b->status; });
        if (!permitida)
            falhar(fmt::format("Ação '{}' não é permitida com o status atual ({}).", a->rotulo, b->status));
        Json instrucao = incluir_instrucao(sessao, b->id, *movimento_da_acao(a->chave), a->rotulo);
        b->status = a->destino;
        return Json{{"id", b->id},
                    {"status", b->status},
                    {"instrucao", instrucao["instrucao"]},
                    {"detalhe", instrucao["detalhe"]}};
    });
}

}  // namespace pelmar::core::boleto_service
