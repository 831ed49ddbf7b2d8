// The cash register at the counter: opening, the summary (blind when the company asks),
// withdrawal and supply with a supervisor's authorization, and closing. Each writing call takes
// the write lock before its first read, so the station and the permission are read in the
// action's own transaction.
#include "pelmar_core/base/texto.h"
#include "pelmar_core/database.h"
#include "pelmar_core/models/caixa.h"
#include "pelmar_core/models/empresa.h"
#include "pelmar_core/services/caixa/caixa_service.h"
#include "pelmar_core/services/perifericos/impressao_service.h"
#include "pelmar_core/services/sistema/sistema_service.h"
#include "pelmar_pdv/api.h"

namespace pelmar::pdv {

using namespace core;

namespace {

constexpr std::string_view NENHUM_CAIXA = "Nenhum caixa aberto.";

// A missing station becomes nullopt, so the services receive no station id instead of this code
// dereferencing a null pointer.
std::optional<int64_t> _id(const std::shared_ptr<Terminal>& terminal) {
    return terminal ? std::optional(terminal->id) : std::nullopt;
}

}  // namespace

// The login is checked before the session exists, so a call without an operator never asks for the
// write lock. The register is opened in the name and id of the logged operator, and a value the
// service refuses comes back as its message.
Json PdvApi::abrir_caixa(const std::string& valor) {
    auto operador = _operador();
    if (!operador) return _sem_login();
    auto sessao = database::nova_sessao();
    sessao.iniciar_escrita();
    auto terminal = _terminal_atual(sessao);
    std::shared_ptr<CaixaSessao> caixa;
    try {
        caixa = caixa_service::abrir(sessao, valor, operador->nome, _id(terminal), operador->id);
    } catch (const caixa_service::CaixaInvalidoError& e) {
        return _falha(e);
    }
    _pulsar(sessao, terminal);
    return _sucesso({{"id", caixa->id}, {"operador", operador->nome}, {"valor_abertura", _json(caixa->valor_abertura)}});
}

Json PdvApi::resumo_caixa() {
    auto sessao = database::nova_sessao();
    return _guardado<>([&]() -> Json {
        // The permission comes before the login and the lookup, so a refused operator does not
        // learn whether a register is open.
        _permitir(sessao, "LeituraX");
        auto operador = _operador();
        if (!operador) return _sem_login();
        // Looked up by operator id: the summary is of the operator's own open register, not of
        // whichever one is open at the station.
        auto caixa = caixa_service::sessao_aberta(sessao, operador->id);
        if (!caixa) return _falha(NENHUM_CAIXA);
        auto empresa = sessao.primeiro<Empresa>("ORDER BY id");
        // The last argument asks for the blind summary. It is false when no company is registered,
        // so the summary is then the full one.
        return _sucesso(caixa_service::resumo(sessao, *caixa, empresa && empresa->fechamento_cego));
    });
}

// Common path of withdrawal and supply: the flag picks the permission asked for and the service
// call, and the rest is the same for both. The movement goes to the operator's own open register,
// even when a supervisor authorized it.
Json PdvApi::_movimentar_caixa(bool retirada, const std::string& valor, const std::string& motivo,
                               const Json& autorizacao) {
    auto sessao = database::nova_sessao();
    sessao.iniciar_escrita();
    auto terminal = _terminal_atual(sessao);
    return _guardado<caixa_service::CaixaInvalidoError>([&]() -> Json {
        // The returned name is empty when no supervisor had to step in; the description and the
        // answer below both depend on that.
        const std::string supervisor = _permitir(sessao, retirada ? "Sangria" : "Suprimento", autorizacao);
        auto operador = _operador();
        if (!operador) return _sem_login();
        auto caixa = caixa_service::sessao_aberta(sessao, operador->id);
        if (!caixa) return _falha(NENHUM_CAIXA);
        // Who let the operator move the money stays with the movement itself.
        std::string descricao = motivo;
        // With the reason "Troco" and the supervisor "Gerente" this gives "Troco (autorizado por
        // Gerente)". With an empty reason the text starts with a space, which the trimming on the
        // next line removes.
        if (!supervisor.empty()) descricao += " (autorizado por " + supervisor + ")";
        descricao = std::string(texto::aparar(descricao));
        try {
            if (retirada)
                caixa_service::sangria(sessao, caixa->id, valor, descricao);
            else
                caixa_service::suprimento(sessao, caixa->id, valor, descricao);
        } catch (const caixa_service::CaixaInvalidoError& e) {
            return _falha(e);
        }
        _pulsar(sessao, terminal);
        // Read after the movement, so the balance already includes it; it is rounded to two
        // decimals for the page.
        return _sucesso({{"saldo", _json(caixa_service::saldo_dinheiro(sessao, *caixa).quantizar(2))},
                         {"autorizado_por", supervisor}});
    });
}

Json PdvApi::sangria(const std::string& valor, const std::string& motivo, const Json& autorizacao) {
    return _movimentar_caixa(true, valor, motivo, autorizacao);
}

Json PdvApi::suprimento(const std::string& valor, const std::string& motivo, const Json& autorizacao) {
    return _movimentar_caixa(false, valor, motivo, autorizacao);
}

// Runs in three steps: permission and login, then the printer, then the audit under the write
// lock. The drawer has no permission of its own and asks for the one of a withdrawal.
Json PdvApi::abrir_gaveta(const Json& autorizacao) {
    auto sessao = database::nova_sessao();
    std::string supervisor;
    std::shared_ptr<Usuario> operador;
    {
        // The lambda returns null to go on and an answer to stop; the supervisor and the operator
        // leave it through the captured variables, since the later steps need both.
        Json recusa = _guardado<>([&]() -> Json {
            supervisor = _permitir(sessao, "Sangria", autorizacao);
            operador = _operador();
            return operador ? Json() : _sem_login();
        });
        if (!recusa.is_null()) return recusa;
    }
    // The printer answers while no transaction is open: a slow port never holds the file.
    sessao.rollback();
    Json gaveta = impressao_service::abrir_gaveta(sessao);
    // An answer without "ok" counts as a failure. The printer's own answer goes back unchanged and
    // no audit is recorded, since the drawer was not reported open.
    if (!gaveta.value("ok", false)) return gaveta;
    sessao.rollback();  // the printer's settings were read: the audit's write starts afresh
    sessao.iniciar_escrita();
    auto terminal = _terminal_atual(sessao);
    // An open register is not required here: without one the audit is recorded with no document
    // number.
    auto caixa = caixa_service::sessao_aberta(sessao, operador->id);
    sistema_service::registrar_auditoria(
        sessao, "GavetaAberta", supervisor.empty() ? "Gaveta aberta sem venda" : "Gaveta aberta sem venda, autorizada",
        {.usuario_nome = operador->nome,
         .autorizado_por_nome = supervisor.empty() ? std::nullopt : std::optional(supervisor),
         .terminal_id = _id(terminal),
         .documento = caixa ? std::optional(std::to_string(caixa->id)) : std::nullopt});
    return _sucesso({{"autorizado_por", supervisor}, {"porta", gaveta["porta"]}});
}

Json PdvApi::fechar_caixa(const std::string& valor_informado, const std::string& tratamento,
                          const std::string& observacao) {
    auto operador = _operador();
    if (!operador) return _sem_login();
    auto sessao = database::nova_sessao();
    sessao.iniciar_escrita();
    auto terminal = _terminal_atual(sessao);
    auto caixa = caixa_service::sessao_aberta(sessao, operador->id);
    if (!caixa) return _falha(NENHUM_CAIXA);
    Json resumo;
    try {
        // The closing itself returns the summary, so the page gets the figures of this closing
        // without a second read.
        resumo = caixa_service::fechar(sessao, caixa->id, valor_informado, tratamento, observacao);
    } catch (const caixa_service::CaixaInvalidoError& e) {
        return _falha(e);
    }
    _pulsar(sessao, terminal);
    return _sucesso(std::move(resumo));
}

}  // namespace pelmar::pdv
