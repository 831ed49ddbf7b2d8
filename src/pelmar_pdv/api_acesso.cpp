// Sign-in, supervisor authorization, company switch and status, with the private steps every
// guarded counter operation relies on: the permission gate, the station and the heartbeat.

#include "pelmar_core/database.h"
#include "pelmar_core/models/acesso.h"
#include "pelmar_core/models/caixa.h"
#include "pelmar_core/models/empresa.h"
#include "pelmar_core/services/caixa/caixa_service.h"
#include "pelmar_core/services/sistema/backup_service.h"
#include "pelmar_core/services/sistema/sistema_service.h"
#include "pelmar_pdv/api.h"

namespace pelmar::pdv {

using namespace core;
namespace us = core::usuario_service;

namespace {

// Used by status when the company's settings hold no primary colour or an empty one.
constexpr std::string_view COR_PADRAO = "#1E3A5F";

// A credential key the page left out, or sent as something other than text, counts as empty.
std::string _campo_texto(const Json& autorizacao, const char* chave) {
    auto it = autorizacao.find(chave);
    return it != autorizacao.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// With nobody signed in both arguments are empty and an empty group stands in, which lets
// sessao_atual and status answer a summary instead of failing.
Json _resumo(const std::shared_ptr<Usuario>& operador, const std::optional<us::GrupoResolvido>& grupo) {
    return us::resumo(operador, ESCOPO, grupo.value_or(us::GrupoResolvido{}));
}

}  // namespace

// ---- private steps ---------------------------------------------------------------------------

std::shared_ptr<Usuario> PdvApi::_conta_ativa(std::optional<int64_t> usuario_id) {
    if (!usuario_id) return nullptr;
    auto global = database::nova_sessao_global();
    auto usuario = global.obter<Usuario>(*usuario_id);
    global.fechar();
    // A deactivated account can no longer sign in; the bridge must not keep it working either.
    if (!usuario || !usuario->ativo) return nullptr;
    return usuario;
}

std::shared_ptr<Usuario> PdvApi::_operador() { return _conta_ativa(_usuario); }

// Accounts live in the installation file but groups in each company's file, hence the separate
// company session: the group must be looked up again after a company switch.
std::optional<us::GrupoResolvido> PdvApi::_grupo_do_operador(Sessao& sessao_empresa,
                                                             const std::shared_ptr<Usuario>& operador) {
    if (!operador) return std::nullopt;
    return us::grupo_do_usuario(sessao_empresa, operador->id);
}

std::string PdvApi::_permitir(Sessao& sessao, std::string_view chave, const Json& autorizacao) {
    auto operador = _operador();
    // Checked before the supervisor's credential is looked at: a supervisor can lend a permission
    // to a signed-in operator, but cannot replace the sign-in.
    if (!operador) throw us::AutenticacaoError("Faça login para continuar.");
    auto grupo = _grupo_do_operador(sessao, operador);
    // The group can be dereferenced because the operator was found above. When the operator holds
    // the permission, any credential sent along is ignored and the empty name says that no
    // supervisor took part.
    if (us::pode(operador, ESCOPO, chave, *grupo)) return "";
    // Null and {} both count as no credential and fall through to the refusal below. For
    // "Sangria", that refusal becomes an envelope with `requer_autorizacao` = "Sangria", from
    // which the page knows what to ask a supervisor for.
    if (autorizacao.is_object() && !autorizacao.empty()) {
        auto global = database::nova_sessao_global();
        // Needs both sessions, the installation's for the account and the company's for the group.
        // `_usuario` is not touched, so the operator stays the one signed in.
        auto supervisor = us::autorizar(global, sessao, _campo_texto(autorizacao, "login"),
                                        _campo_texto(autorizacao, "senha"), ESCOPO, chave);
        return supervisor->nome;
    }
    throw us::PermissaoNegadaError(std::string(ESCOPO), std::string(chave));
}

std::shared_ptr<Terminal> PdvApi::_terminal_atual(Sessao& sessao) {
    const uint64_t restauracoes = backup_service::restauracoes();
    if (_terminal && _terminal->restauracoes == restauracoes) return sessao.obter<Terminal>(_terminal->id);
    _terminal.reset();
    auto terminal = sessao.primeiro<Terminal>("WHERE tipo = ? AND ativo = 1 ORDER BY id", {"PDV"});
    if (terminal) _terminal = EstacaoLembrada{terminal->id, restauracoes};
    return terminal;
}

void PdvApi::_pulsar(Sessao& sessao, const std::shared_ptr<Terminal>& terminal) {
    if (!terminal) return;
    // The snapshot is advisory and the next action writes it again; a database that refuses it
    // now must not make the page think the sale or the movement just committed has failed.
    try {
        sistema_service::heartbeat(sessao, terminal->id, VERSAO);
    } catch (const ErroBanco&) {
        // Leaves the session usable for the caller, since status goes on reading from it. Errors
        // other than ErroBanco are not caught here.
        sessao.rollback();
    }
}

Json PdvApi::_erro_permissao(const std::exception& erro) {
    if (auto* negada = dynamic_cast<const us::PermissaoNegadaError*>(&erro))
        return {{"ok", false}, {"erro", negada->what()}, {"requer_autorizacao", negada->chave()}};
    if (dynamic_cast<const us::AutenticacaoError*>(&erro)) return _sem_login();
    return _falha(erro);
}

bool PdvApi::_selecionar_empresa(int64_t empresa_id) {
    std::shared_ptr<EmpresaInstalada> empresa;
    {
        auto global = database::nova_sessao_global();
        empresa = global.obter<EmpresaInstalada>(empresa_id);
    }
    // Refused before anything changes, so the active company and the remembered station stay as
    // they were.
    if (!empresa || !empresa->ativo) return false;
    // The remembered station is a row of the old company's file; the next call looks again.
    if (database::empresa_ativa_cnpj() != empresa->cnpj) {
        database::selecionar_empresa(empresa->cnpj);
        _terminal.reset();
    }
    // Also reached when the company was already active; the remembered station is then kept.
    return true;
}

// ---- operations ------------------------------------------------------------------------------

Json PdvApi::listar_empresas_instaladas() {
    // Starts as an array so that an installation without companies answers [] and not null.
    Json empresas = Json::array();
    for (auto& e : database::listar_empresas())
        empresas.push_back({{"id", e->id}, {"cnpj", e->cnpj}, {"razao_social", e->razao_social}});
    return _sucesso({{"empresas", std::move(empresas)}});
}

Json PdvApi::entrar(const std::string& login, const std::string& senha, std::optional<int64_t> empresa_id) {
    if (empresa_id && !_selecionar_empresa(*empresa_id)) return _falha("Empresa não encontrada.");
    std::shared_ptr<Usuario> usuario;
    try {
        auto global = database::nova_sessao_global();
        us::garantir_admin_inicial(global);
        usuario = us::autenticar(global, login, senha);
    } catch (const us::AutenticacaoError& e) {
        return _falha(e);
    }
    _usuario = usuario->id;
    auto sessao = database::nova_sessao();
    return _sucesso(_resumo(usuario, _grupo_do_operador(sessao, usuario)));
}

Json PdvApi::sair() {
    // The company and the station stay selected for the next operator. Signing out with nobody
    // signed in succeeds as well.
    _usuario.reset();
    return _sucesso();
}

Json PdvApi::trocar_senha(const std::string& senha_atual, const std::string& nova) {
    auto operador = _operador();
    if (!operador) return _falha("Ninguém está autenticado.");
    try {
        auto global = database::nova_sessao_global();
        us::trocar_senha(global, operador->id, senha_atual, nova);
    } catch (const us::AutenticacaoError& e) {
        return _falha(e);
    }
    return _sucesso();
}

Json PdvApi::sessao_atual() {
    auto operador = _operador();
    auto sessao = database::nova_sessao();
    return _sucesso(_resumo(operador, _grupo_do_operador(sessao, operador)));
}

Json PdvApi::autorizar(const std::string& login, const std::string& senha, const std::string& chave) {
    try {
        auto global = database::nova_sessao_global();
        auto sessao = database::nova_sessao();
        auto supervisor = us::autorizar(global, sessao, login, senha, ESCOPO, chave);
        return _sucesso({{"nome", supervisor->nome}, {"id", supervisor->id}});
    } catch (const us::AutenticacaoError& e) {
        return _falha(e);
    } catch (const us::PermissaoNegadaError& e) {
        return _falha(e);
    }
}

Json PdvApi::trocar_empresa(int64_t empresa_id) {
    if (!_operador()) return _sem_login();
    if (!_selecionar_empresa(empresa_id)) return _falha("Empresa não encontrada.");
    // After a change of company the station has been forgotten, so status finds the new file's
    // station and the operator's group there.
    return status();
}

Json PdvApi::status() {
    std::optional<int64_t> empresa_ativa_id;
    {
        auto global = database::nova_sessao_global();
        us::garantir_admin_inicial(global);
        // Without an active company, or when no installed row has its cnpj, the id stays empty and
        // is answered as null.
        if (auto cnpj = database::empresa_ativa_cnpj())
            if (auto instalada = global.primeiro<EmpresaInstalada>("WHERE cnpj = ? ORDER BY id", {*cnpj}))
                empresa_ativa_id = instalada->id;
    }
    auto operador = _operador();

    auto sessao = database::nova_sessao();
    auto terminal = _terminal_atual(sessao);
    // Runs before the register, company and group are read, because the heartbeat commits and
    // makes the session forget the records it had loaded.
    if (operador) _pulsar(sessao, terminal);
    auto caixa = caixa_service::sessao_aberta(sessao, operador ? std::optional(operador->id) : std::nullopt);
    auto empresa = sessao.primeiro<Empresa>("ORDER BY id");
    auto grupo = _grupo_do_operador(sessao, operador);
    auto cor = sistema_service::ler_configuracao(sessao, "personalizacao").value("cor_primaria", "");
    // The constant object is indexed below, and that is only valid for keys that exist:
    // _estado_contingencia has to supply both, even if null.
    const Json contingencia = _estado_contingencia(sessao);

    return _sucesso({
        {"terminal", terminal ? terminal->identificador : "PDV (sem cadastro)"},
        {"terminal_nome", terminal ? terminal->nome : "Caixa"},
        {"operador", operador ? operador->nome : "—"},
        {"sessao", _resumo(operador, grupo)},
        {"versao", VERSAO},
        {"empresa", empresa ? empresa->razao_social : "—"},
        {"modo_estoque", terminal ? terminal->modo_estoque : "Ignorar"},
        {"exigir_supervisor_desconto", terminal ? terminal->exigir_supervisor_desconto : false},
        {"tempo_tela_ociosa", terminal ? terminal->tempo_tela_ociosa : 30},
        {"caixa_aberto", caixa != nullptr},
        {"caixa_id", caixa ? Json(caixa->id) : Json(nullptr)},
        {"fechamento_cego", empresa ? empresa->fechamento_cego : false},
        {"cor_primaria", cor.empty() ? std::string(COR_PADRAO) : cor},
        {"logotipo_base64", _logotipo_base64(empresa ? empresa->logotipo_caminho : std::nullopt)},
        {"empresa_ativa_id", empresa_ativa_id ? Json(*empresa_ativa_id) : Json(nullptr)},
        {"nfce_pendentes", contingencia["nfce_pendentes"]},
        {"nfce_ultima_transmissao", contingencia["nfce_ultima_transmissao"]},
    });
}

}  // namespace pelmar::pdv
