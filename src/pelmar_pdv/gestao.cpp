// The back office's sign-in, its permission gate and its catalogue.
#include "pelmar_pdv/gestao.h"

#include "pelmar_core/database.h"
#include "pelmar_core/models/acesso.h"
#include "pelmar_core/services/acesso/usuario_service.h"

namespace pelmar::pdv {

using namespace core;
namespace us = core::usuario_service;

namespace {

Json resumo_gestao(Sessao& sessao_empresa, const std::shared_ptr<Usuario>& operador) {
    if (!operador) return us::resumo(nullptr, core::ESCOPO_GESTAO, {});
    auto resumo = us::resumo(operador, core::ESCOPO_GESTAO, us::grupo_do_usuario(sessao_empresa, operador->id));
    return resumo;
}

}  // namespace

void GestaoApi::definir_janela(Janela* janela) { _janela = janela; }

void GestaoApi::alternar_tela_cheia() {
    if (_janela) _janela->alternar_tela_cheia();
}

void GestaoApi::minimizar() {
    if (_janela) _janela->minimizar();
}

void GestaoApi::fechar() {
    if (_janela) _janela->fechar();
}

std::shared_ptr<Usuario> GestaoApi::_operador() { return PdvApi::_conta_ativa(_usuario); }

Json GestaoApi::_guardado(const std::optional<std::string>& permissao, const Acao& executar) {
    auto operador = _operador();
    if (!operador) return PdvApi::_sem_login();
    // A first sign-in changes the initial password before it may do anything else.
    if (operador->primeiro_acesso)
        return {{"ok", false}, {"erro", "Troque a senha inicial antes de continuar."}, {"primeiro_acesso", true}};
    auto sessao = database::nova_sessao();
    auto global = database::nova_sessao_global();
    if (permissao) {
        try {
            us::exigir(operador, core::ESCOPO_GESTAO, *permissao, us::grupo_do_usuario(sessao, operador->id));
        } catch (const us::PermissaoNegadaError& e) {
            return PdvApi::_erro_permissao(e);
        }
        // What the gate read is not carried into the operation's own writes.
        sessao.rollback();
    }
    return executar(sessao, global);
}

Json GestaoApi::entrar(const std::string& login, const std::string& senha) {
    std::shared_ptr<Usuario> usuario;
    try {
        auto global = database::nova_sessao_global();
        us::garantir_admin_inicial(global);
        usuario = us::autenticar(global, login, senha);
    } catch (const us::AutenticacaoError& e) {
        return PdvApi::_falha(e);
    }
    _usuario = usuario->id;
    auto sessao = database::nova_sessao();
    return PdvApi::_sucesso(resumo_gestao(sessao, usuario));
}

Json GestaoApi::sair() {
    _usuario.reset();
    return PdvApi::_sucesso();
}

Json GestaoApi::sessao_atual() {
    auto operador = _operador();
    auto sessao = database::nova_sessao();
    return PdvApi::_sucesso(resumo_gestao(sessao, operador));
}

Json GestaoApi::trocar_senha(const std::string& senha_atual, const std::string& nova) {
    auto operador = _operador();
    if (!operador) return PdvApi::_sem_login();
    try {
        auto global = database::nova_sessao_global();
        operador = us::trocar_senha(global, operador->id, senha_atual, nova);
    } catch (const us::AutenticacaoError& e) {
        return PdvApi::_falha(e);
    }
    auto sessao = database::nova_sessao();
    return PdvApi::_sucesso(resumo_gestao(sessao, operador));
}

const CatalogoDe<GestaoApi>& catalogo_gestao() {
    using G = GestaoApi;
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
