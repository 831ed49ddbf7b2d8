// The back office's sign-in, its permission gate and its catalogue.
#include "pelmar_pdv/gestao.h"

#include "pelmar_core/database.h"
#include "pelmar_core/models/acesso.h"
#include "pelmar_core/models/empresa.h"
#include "pelmar_core/services/acesso/usuario_service.h"

namespace pelmar::pdv {

using namespace core;
namespace us = core::usuario_service;

namespace {

// Signs an operator into the back office, gates its operations and publishes them under the names
// its pages call. Signing in stores just the account's id in `_usuario`; `_operador` turns that id
// back into an account on each request, and the gate, the session summary and the password change
// all start from it. Guarded work goes through `_guardado`, which opens the company and
// installation sessions, checks the permission and then runs the action it was given. `_recusa`
// runs the same gate with an action that does nothing. Signing in, asking for the current session
// and changing the password all answer with the summary built here.
Json resumo_gestao(Sessao& sessao_empresa, const std::shared_ptr<Usuario>& operador) {
    // Returns before `operador->id` is read below. The company is not looked up either, so this
    // function adds no `empresa` to a signed-out summary.
    if (!operador) return us::resumo(nullptr, core::ESCOPO_GESTAO, {});
    // The group is read through the company session, although the account itself comes from the
    // installation one: what an operator may do depends on the company that is open.
    auto resumo = us::resumo(operador, core::ESCOPO_GESTAO, us::grupo_do_usuario(sessao_empresa, operador->id));
    // The pages name the company they edit, as the counter's status does.
    auto empresa = sessao_empresa.primeiro<Empresa>("ORDER BY id");
    // A missing company row and a row with an empty `razao_social` both answer null, so a page has
    // one case to handle. Both branches are built as Json to give the conditional a single type.
    resumo["empresa"] = empresa && !empresa->razao_social.empty() ? Json(empresa->razao_social) : Json(nullptr);
    return resumo;
}

}  // namespace

// Keeps a plain pointer without taking ownership. The window has to outlive its use here, or be
// replaced by a null pointer, which turns the three window operations into no-ops.
void GestaoApi::definir_janela(Janela* janela) { _janela = janela; }

// The window operations skip `_guardado`, so they also work while nobody is signed in or the
// initial password is still to be changed.
void GestaoApi::alternar_tela_cheia() {
    if (_janela) _janela->alternar_tela_cheia();
}

void GestaoApi::minimizar() {
    if (_janela) _janela->minimizar();
}

void GestaoApi::fechar() {
    if (_janela) _janela->fechar();
}

// The result may be null and has to be tested before use, as the callers here do before reading
// `id`. Keep it for one request at most: holding it longer would miss a later change to the
// account.
std::shared_ptr<Usuario> GestaoApi::_operador() { return PdvApi::_conta_ativa(_usuario); }

// The checks run in a fixed order, and the first one that fails gives the answer: account, initial
// password, permission. An operator who must still change the password and also lacks the key is
// therefore told about the password, not the key. `executar` runs at most once, after all of them
// have passed.
Json GestaoApi::_guardado(const std::optional<std::string>& permissao, const Acao& executar) {
    auto operador = _operador();
    if (!operador) return PdvApi::_sem_login();
    // A first sign-in changes the initial password before it may do anything else.
    if (operador->primeiro_acesso)
        return {{"ok", false}, {"erro", "Troque a senha inicial antes de continuar."}, {"primeiro_acesso", true}};
    // Both sessions are opened even when no key is asked for, because the action takes both. They
    // are locals passed by reference, so an action must not keep them, or anything that refers to
    // them, past its return. This method calls no commit of its own.
    auto sessao = database::nova_sessao();
    auto global = database::nova_sessao_global();
    // Tests whether a key was given, not what it holds: an empty string still goes through the
    // check, and std::nullopt alone skips it.
    if (permissao) {
        // The try covers the gate and not the action. A PermissaoNegadaError thrown inside
        // `executar` is not turned into an envelope here; it reaches the caller like any other
        // exception.
        try {
            // `exigir` refuses by throwing, so simply returning from it means the operator holds
            // the key.
            us::exigir(operador, core::ESCOPO_GESTAO, *permissao, us::grupo_do_usuario(sessao, operador->id));
        } catch (const us::PermissaoNegadaError& e) {
            return PdvApi::_erro_permissao(e);
        }
        // What the gate read is not carried into the operation's own writes.
        sessao.rollback();
    }
    // The action's answer is passed on unchanged, which `_recusa` relies on to recognise its own
    // null. An empty `executar` would throw std::bad_function_call here.
    return executar(sessao, global);
}

std::optional<Json> GestaoApi::_recusa(const std::optional<std::string>& permissao) {
    // The action returns a null Json as its mark of success, while the refusals are envelopes.
    // With nobody signed in, `r` is the envelope from `_sem_login` and is returned; with the key
    // held, `r` is null and the caller gets std::nullopt. The sessions opened for the check end
    // with this call, so the long operation has to open its own.
    Json r = _guardado(permissao, [](Sessao&, Sessao&) { return Json(nullptr); });
    if (r.is_null()) return std::nullopt;
    return r;
}

// The account is checked on the installation session first, and the company session is opened once
// that has succeeded. `_usuario` changes between the two steps, so a failed attempt leaves it as
// it was.
Json GestaoApi::entrar(const std::string& login, const std::string& senha) {
    // Declared outside the try because it is used after the installation session has closed; the
    // shared pointer keeps the account object alive until the summary is built.
    std::shared_ptr<Usuario> usuario;
    try {
        auto global = database::nova_sessao_global();
        // Has to come before `autenticar`: on an empty installation there would otherwise be no
        // account to check the credential against.
        us::garantir_admin_inicial(global);
        usuario = us::autenticar(global, login, senha);
    } catch (const us::AutenticacaoError& e) {
        // AutenticacaoError is the one failure turned into an envelope here. Other exceptions,
        // such as a database error, go on to the caller.
        return PdvApi::_falha(e);
    }
    // The id is stored even when the account still has its initial password. `_guardado` then
    // refuses its operations until `trocar_senha` has been used, and that method finds the
    // operator through this id. Should building the summary below throw, the sign-in stays in
    // effect.
    _usuario = usuario->id;
    auto sessao = database::nova_sessao();
    return PdvApi::_sucesso(resumo_gestao(sessao, usuario));
}

// Forgets the id without looking at the account or opening a session, so it succeeds just the same
// when nobody was signed in.
Json GestaoApi::sair() {
    _usuario.reset();
    return PdvApi::_sucesso();
}

// Does not go through `_guardado`: a signed-out page gets a success envelope instead of a refusal,
// and an operator on a first sign-in gets the summary as well.
Json GestaoApi::sessao_atual() {
    auto operador = _operador();
    auto sessao = database::nova_sessao();
    return PdvApi::_sucesso(resumo_gestao(sessao, operador));
}

// Checks the operator itself instead of using `_guardado`, which refuses while `primeiro_acesso`
// is set and would block the very operation that clears it. No permission key is needed.
Json GestaoApi::trocar_senha(const std::string& senha_atual, const std::string& nova) {
    auto operador = _operador();
    if (!operador) return PdvApi::_sem_login();
    try {
        auto global = database::nova_sessao_global();
        // The account returned by the service replaces the one read before the change, so the
        // summary below shows the state after it. `_usuario` is untouched, and the operator stays
        // signed in whether the change succeeds or fails.
        operador = us::trocar_senha(global, operador->id, senha_atual, nova);
    } catch (const us::AutenticacaoError& e) {
        return PdvApi::_falha(e);
    }
    auto sessao = database::nova_sessao();
    return PdvApi::_sucesso(resumo_gestao(sessao, operador));
}

// Each entry ties a public name to a member function and lists its arguments in the order of that
// function's parameters; keep the two in step when a signature changes. A third value in an
// argument is its default: `listar_cadastro` called with `chave` alone runs with an empty
// `filtro`, `pagina` 1, `por_pagina` 50 and `incluir_inativos` true. A new method needs an entry
// here before pages can call it by name.
const CatalogoDe<GestaoApi>& catalogo_gestao() {
    using G = GestaoApi;
    // Null default for arguments that may be left out. It mostly stands for an empty
    // std::optional, as in `parcelas_sem_boleto`, where no `cliente_id` means no filter by
    // customer; `destinatarios` takes a Json and receives the null itself.
    const Json NENHUM = nullptr;
    // Built on the first call and shared afterwards. Initialising a local static is thread-safe in
    // C++, and the object lives until the program ends, so callers may keep the returned
    // reference.
    static const CatalogoDe<GestaoApi> catalogo({
        operacao("alternar_tela_cheia", &G::alternar_tela_cheia, {}),
        operacao("minimizar", &G::minimizar, {}),
        operacao("fechar", &G::fechar, {}),

        operacao("entrar", &G::entrar, {{"login", Tipo::Texto}, {"senha", Tipo::Texto}}),
        operacao("sair", &G::sair, {}),
        operacao("sessao_atual", &G::sessao_atual, {}),
        operacao("trocar_senha", &G::trocar_senha, {{"senha_atual", Tipo::Texto}, {"nova", Tipo::Texto}}),

        operacao("cadastros", &G::cadastros, {}),
        operacao("descrever_cadastro", &G::descrever_cadastro, {{"chave", Tipo::Texto}}),
        operacao("listar_cadastro", &G::listar_cadastro,
                 {{"chave", Tipo::Texto},
                  {"filtro", Tipo::Texto, Json("")},
                  {"pagina", Tipo::Inteiro, Json(1)},
                  {"por_pagina", Tipo::Inteiro, Json(50)},
                  {"incluir_inativos", Tipo::Booleano, Json(true)}}),
        operacao("obter_cadastro", &G::obter_cadastro, {{"chave", Tipo::Texto}, {"id", Tipo::Inteiro}}),
        operacao("salvar_cadastro", &G::salvar_cadastro, {{"chave", Tipo::Texto}, {"dados", Tipo::Dicionario}}),
        operacao("definir_ativo_cadastro", &G::definir_ativo_cadastro,
                 {{"chave", Tipo::Texto}, {"id", Tipo::Inteiro}, {"ativo", Tipo::Booleano}}),
        operacao("excluir_cadastro", &G::excluir_cadastro, {{"chave", Tipo::Texto}, {"id", Tipo::Inteiro}}),
        operacao("opcoes_referencia", &G::opcoes_referencia,
                 {{"chave", Tipo::Texto},
                  {"campo", Tipo::Texto},
                  {"termo", Tipo::Texto, Json("")},
                  {"limite", Tipo::Inteiro, Json(20)}}),

        operacao("descrever_configuracao", &G::descrever_configuracao, {{"chave", Tipo::Texto}}),
        operacao("ler_configuracao", &G::ler_configuracao, {{"chave", Tipo::Texto}}),
        operacao("salvar_configuracao", &G::salvar_configuracao,
                 {{"chave", Tipo::Texto}, {"dados", Tipo::Dicionario}}),
        operacao("checklist", &G::checklist, {}),

        operacao("contas_cobranca", &G::contas_cobranca, {}),
        operacao("parcelas_sem_boleto", &G::parcelas_sem_boleto,
                 {{"cliente_id", Tipo::Inteiro, NENHUM}, {"limite", Tipo::Inteiro, Json(200)}}),
        operacao("gerar_boleto_de_parcela", &G::gerar_boleto_de_parcela,
                 {{"parcela_id", Tipo::Inteiro},
                  {"conta_cobranca_id", Tipo::Inteiro, NENHUM},
                  {"emitir_agora", Tipo::Booleano, Json(true)}}),
        operacao("gerar_boletos_de_parcelas", &G::gerar_boletos_de_parcelas,
                 {{"parcelas", Tipo::Lista}, {"conta_cobranca_id", Tipo::Inteiro, NENHUM}}),
        operacao("boletos_pendentes", &G::boletos_pendentes, {{"conta_id", Tipo::Inteiro, NENHUM}}),
        operacao("boletos_emitidos", &G::boletos_emitidos, {{"conta_id", Tipo::Inteiro, NENHUM}}),
        operacao("obter_boleto", &G::obter_boleto, {{"boleto_id", Tipo::Inteiro}}),
        operacao("emitir_boleto", &G::emitir_boleto, {{"boleto_id", Tipo::Inteiro}}),
        operacao("emitir_boletos", &G::emitir_boletos, {{"ids", Tipo::Lista}}),
        operacao("pdf_boleto", &G::pdf_boleto, {{"boleto_id", Tipo::Inteiro}}),
        operacao("pdf_boletos", &G::pdf_boletos, {{"ids", Tipo::Lista}}),
        operacao("instrucao_boleto", &G::instrucao_boleto,
                 {{"boleto_id", Tipo::Inteiro}, {"movimento", Tipo::Texto}, {"motivo", Tipo::Texto, Json("")}}),
        operacao("acao_boleto", &G::acao_boleto, {{"boleto_id", Tipo::Inteiro}, {"acao", Tipo::Texto}}),
        operacao("pix_boleto", &G::pix_boleto, {{"boleto_id", Tipo::Inteiro}, {"payload", Tipo::Texto}}),
        operacao("remover_pix_boleto", &G::remover_pix_boleto, {{"boleto_id", Tipo::Inteiro}}),
        operacao("alterar_vencimento_boleto", &G::alterar_vencimento_boleto,
                 {{"boleto_id", Tipo::Inteiro}, {"novo_vencimento", Tipo::Texto}}),
        operacao("enviar_boleto_por_email", &G::enviar_boleto_por_email,
                 {{"boleto_id", Tipo::Inteiro}, {"destinatarios", Tipo::Qualquer, NENHUM}}),
        operacao("enviar_boletos_por_email", &G::enviar_boletos_por_email, {{"ids", Tipo::Lista}}),
        operacao("previa_remessa", &G::previa_remessa, {{"conta_id", Tipo::Inteiro}}),
        operacao("simular_remessa", &G::simular_remessa, {{"conta_id", Tipo::Inteiro}}),
        operacao("gerar_remessa", &G::gerar_remessa, {{"conta_id", Tipo::Inteiro}}),
        operacao("remessas", &G::remessas, {{"conta_id", Tipo::Inteiro}}),
        operacao("baixar_remessa", &G::baixar_remessa, {{"remessa_id", Tipo::Inteiro}}),
        operacao("testar_email", &G::testar_email, {}),
        operacao("executar_backup", &G::executar_backup, {{"diretorio", Tipo::Texto, Json("")}}),
        operacao("listar_backups", &G::listar_backups, {}),
        operacao("restaurar_backup", &G::restaurar_backup, {{"caminho", Tipo::Texto}}),

        operacao("registrar_entrada", &G::registrar_entrada,
                 {{"produto_id", Tipo::Inteiro}, {"quantidade", Tipo::Texto}, {"motivo", Tipo::Texto, Json("")}}),
        operacao("ajustar_estoque", &G::ajustar_estoque,
                 {{"produto_id", Tipo::Inteiro}, {"nova_quantidade", Tipo::Texto}, {"motivo", Tipo::Texto, Json("")}}),
        operacao("listar_movimentacoes", &G::listar_movimentacoes,
                 {{"produto_id", Tipo::Qualquer, Json(nullptr)}, {"limite", Tipo::Inteiro, Json(200)}}),
        operacao("produtos_abaixo_minimo", &G::produtos_abaixo_minimo, {}),

        operacao("listar_tipos_os", &G::listar_tipos_os, {}),
        operacao("alternar_tipo_os", &G::alternar_tipo_os, {{"tipo_id", Tipo::Inteiro}, {"ativo", Tipo::Booleano}}),
        operacao("campos_tipo_os", &G::campos_tipo_os, {{"tipo_id", Tipo::Inteiro}}),

        operacao("situacao_nfse", &G::situacao_nfse, {}),
        operacao("listar_nfse", &G::listar_nfse,
                 {{"operacao", Tipo::Texto, Json("Prestado")}, {"limite", Tipo::Inteiro, Json(200)}}),
        operacao("transmitir_nfse", &G::transmitir_nfse, {{"nfse_id", Tipo::Inteiro}, {"senha", Tipo::Texto, Json("")}}),
        operacao("consultar_nfse", &G::consultar_nfse, {{"nfse_id", Tipo::Inteiro}, {"senha", Tipo::Texto, Json("")}}),
        operacao("cancelar_nfse", &G::cancelar_nfse,
                 {{"nfse_id", Tipo::Inteiro}, {"motivo", Tipo::Texto}, {"senha", Tipo::Texto, Json("")}}),
        operacao("previa_nfse", &G::previa_nfse, {{"nfse_id", Tipo::Inteiro}}),
        operacao("documentos", &G::documentos, {}),
        operacao("descrever_documento", &G::descrever_documento, {{"chave", Tipo::Texto}}),
        operacao("listar_documentos", &G::listar_documentos,
                 {{"chave", Tipo::Texto},
                  {"filtro", Tipo::Texto, Json("")},
                  {"pagina", Tipo::Inteiro, Json(1)},
                  {"por_pagina", Tipo::Inteiro, Json(50)},
                  {"incluir_inativos", Tipo::Booleano, Json(true)}}),
        operacao("obter_documento", &G::obter_documento, {{"chave", Tipo::Texto}, {"id", Tipo::Inteiro}}),
        operacao("salvar_documento", &G::salvar_documento, {{"chave", Tipo::Texto}, {"dados", Tipo::Dicionario}}),
        operacao("executar_acao_documento", &G::executar_acao_documento,
                 {{"chave", Tipo::Texto}, {"id", Tipo::Inteiro}, {"acao", Tipo::Texto}}),
        operacao("excluir_documento", &G::excluir_documento, {{"chave", Tipo::Texto}, {"id", Tipo::Inteiro}}),
        operacao("opcoes_referencia_documento", &G::opcoes_referencia_documento,
                 {{"chave", Tipo::Texto},
                  {"campo", Tipo::Texto},
                  {"termo", Tipo::Texto, Json("")},
                  {"limite", Tipo::Inteiro, Json(20)}}),

        operacao("listar_parcelas", &G::listar_parcelas,
                 {{"tipo", Tipo::Texto, Json("")},
                  {"situacao", Tipo::Texto, Json("abertas")},
                  {"inicio", Tipo::Texto, Json("")},
                  {"fim", Tipo::Texto, Json("")},
                  {"pessoa_id", Tipo::Inteiro, Json(nullptr)}}),
        operacao("obter_parcela", &G::obter_parcela, {{"parcela_id", Tipo::Inteiro}}),
        operacao("liquidar_parcela", &G::liquidar_parcela, {{"parcela_id", Tipo::Inteiro}, {"dados", Tipo::Dicionario}}),
        operacao("estornar_liquidacao", &G::estornar_liquidacao, {{"liquidacao_id", Tipo::Inteiro}}),
        operacao("renegociar_parcelas", &G::renegociar_parcelas,
                 {{"parcela_ids", Tipo::Lista}, {"dados", Tipo::Dicionario, Json::object()}}),
        operacao("sugerir_encargos", &G::sugerir_encargos,
                 {{"parcela_id", Tipo::Inteiro}, {"data_pagamento", Tipo::Texto, Json(nullptr)}}),
        operacao("conciliar_lancamentos", &G::conciliar_lancamentos,
                 {{"liquidacao_ids", Tipo::Lista}, {"conciliado", Tipo::Booleano, Json(true)}}),
        operacao("lancamentos_conciliacao", &G::lancamentos_conciliacao,
                 {{"conta_id", Tipo::Inteiro, Json(nullptr)},
                  {"inicio", Tipo::Texto, Json("")},
                  {"fim", Tipo::Texto, Json("")},
                  {"somente_pendentes", Tipo::Booleano, Json(false)}}),
        operacao("saldos_contas", &G::saldos_contas, {}),
        operacao("fluxo_caixa", &G::fluxo_caixa, {{"inicio", Tipo::Texto, Json("")}, {"fim", Tipo::Texto, Json("")}}),

        operacao("apuracao_icms", &G::apuracao_icms, {{"ano", Tipo::Inteiro}, {"mes", Tipo::Inteiro}}),
        operacao("fechar_apuracao_icms", &G::fechar_apuracao_icms, {{"ano", Tipo::Inteiro}, {"mes", Tipo::Inteiro}}),
        operacao("ciap", &G::ciap, {{"ano", Tipo::Inteiro}, {"mes", Tipo::Inteiro}}),
        operacao("efd_contribuicoes", &G::efd_contribuicoes, {{"ano", Tipo::Inteiro}, {"mes", Tipo::Inteiro}}),

    });
    return catalogo;
}

}  // namespace pelmar::pdv
