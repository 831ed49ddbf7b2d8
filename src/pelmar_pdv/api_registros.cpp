// The single-row configuration records the counter's screens edit, read and saved by key through
// the configuration catalogue: the receipt printer, the synchronization, the company's issuer and
// fiscal data, its parameters and the appearance. The records of the back office (e-mail, PIX,
// the backup schedule) are not reachable from here. Secrets never come back in clear.
#include <algorithm>
#include <array>
#include <string_view>

#include <fmt/format.h>

#include "pelmar_core/database.h"
#include "pelmar_core/services/sistema/sistema_service.h"
#include "pelmar_pdv/api.h"

namespace pelmar::pdv {

using namespace core;

namespace {

// What the counter edits, all under the one key of the counter's settings.
constexpr std::array<std::string_view, 5> REGISTROS_DO_BALCAO = {"impressora", "sincronizacao", "empresa",
                                                                 "parametros", "personalizacao"};
constexpr std::string_view PERMISSAO_REGISTROS = "Configuracoes";

// None when the counter may use the record; otherwise the refusal. A key the catalogue does not
// know gets the catalogue's own message.
std::optional<std::string> _recusa_do_registro(const std::string& chave) {
    if (std::find(REGISTROS_DO_BALCAO.begin(), REGISTROS_DO_BALCAO.end(), chave) != REGISTROS_DO_BALCAO.end())
        return std::nullopt;
    try {
        sistema_service::obter_configuracao(chave);
    } catch (const sistema_service::SistemaInvalidoError& e) {
        return e.what();
    }
    return fmt::format("A configuração '{}' é mantida na retaguarda.", chave);
}

}  // namespace

Json PdvApi::ler_configuracao(const std::string& chave) {
    if (!_operador()) return _sem_login();
    if (auto recusa = _recusa_do_registro(chave)) return _falha(*recusa);
    auto sessao = database::nova_sessao();
    return _sucesso({{"valores", sistema_service::ler_configuracao(sessao, chave)}});
}

Json PdvApi::salvar_configuracao(const std::string& chave, const Json& dados, const Json& autorizacao) {
    if (!_operador()) return _sem_login();
    if (auto recusa = _recusa_do_registro(chave)) return _falha(*recusa);
    auto sessao = database::nova_sessao();
    // The permission is read under the lock the save then writes with.
    sessao.iniciar_escrita();
    return _guardado<sistema_service::SistemaInvalidoError>([&]() -> Json {
        _permitir(sessao, PERMISSAO_REGISTROS, autorizacao);
        sistema_service::salvar_configuracao(sessao, chave, dados);
        return _sucesso({{"valores", sistema_service::ler_configuracao(sessao, chave)}});
    });
}

}  // namespace pelmar::pdv
