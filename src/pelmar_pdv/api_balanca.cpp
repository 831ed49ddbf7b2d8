// The counter scale: one weight for a product sold by the kilo. The read is bounded in time by
// the scale service (a silent scale costs about a second, an unsteady plate about two more) and
// its failures come back as the operator's message, so the page can let the weight be typed.
#include "pelmar_core/database.h"
#include "pelmar_core/models/empresa.h"
#include "pelmar_core/services/perifericos/balanca_service.h"
#include "pelmar_pdv/api.h"

namespace pelmar::pdv {

using namespace core;

Json PdvApi::ler_balanca() {
    if (!_usuario) return _sem_login();
    auto sessao = database::nova_sessao();
    auto terminal = _terminal_atual(sessao);
    auto leitura = balanca_service::ler_balanca(sessao, terminal ? std::optional<int64_t>(terminal->id) : std::nullopt);
    if (!leitura.ok) return _falha(leitura.erro);
    return _sucesso({{"peso", _json(*leitura.peso)}});
}

}  // namespace pelmar::pdv
