/*
 * Gives the bridge its window commands, its back-office opener, the JSON answers shared by its
 * operations and the table through which the page calls them. Window commands and the back office
 * go through a borrowed pointer and a stored callable that the shell sets first; until then the
 * commands do nothing and the back office answers a refusal. Results leave as one flat object
 * whose `ok` tells success from failure, with decimals turned into plain numbers. The catalogue
 * ties each name the page may use to a member function and to the arguments it takes.
 */
#include "pelmar_pdv/api.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <system_error>
#include <vector>

#include "pelmar_core/base/base64.h"
#include "pelmar_core/base/mime.h"

namespace pelmar::pdv {

// Borrows the pointer: nothing here deletes it, so the caller keeps ownership. Passing null puts
// the bridge back in the state of a shell without a window.
void PdvApi::definir_janela(Janela* janela) { _window = janela; }

void PdvApi::alternar_tela_cheia() {
    // A shell without a window leaves the pointer null, so the page's request has to end quietly
    // here instead of dereferencing it.
    if (_window) _window->alternar_tela_cheia();
}

void PdvApi::minimizar() {
    if (_window) _window->minimizar();
}

void PdvApi::fechar() {
    if (_window) _window->fechar();
}

// Takes the callable by value and moves it in, replacing an earlier one; whatever it captures must
// stay valid as long as the bridge can call it. An empty callable makes the back office
// unavailable again.
void PdvApi::definir_retaguarda(AbrirRetaguarda abrir) { _retaguarda = std::move(abrir); }

Json PdvApi::abrir_retaguarda() {
    // Calling an empty std::function throws std::bad_function_call, so the missing shell is
    // answered as an ordinary refusal first.
    if (!_retaguarda) return _falha("A retaguarda não está disponível neste modo do programa.");
    // The shell's keys are merged beside `ok`: {"janela": true} becomes {"ok": true, "janela":
    // true}. Nothing is caught here, so an exception from the shell's callable goes on to the
    // caller.
    return _sucesso(_retaguarda());
}

// The conversion is for showing only: a binary double holds the nearest value to most cents and
// drops trailing zeros, so 12.30 reaches the page as 12.3. Sums and roundings must be finished in
// Decimal before this point.
Json PdvApi::_json(const Decimal& valor) { return valor.to_double(); }

Json PdvApi::_json(const std::optional<Decimal>& valor) {
    // Keeps an absent amount apart from zero: none becomes null, while a stored 0.00 becomes the
    // number 0.
    return valor ? _json(*valor) : Json(nullptr);
}

std::string PdvApi::_corrida_do_arquivo(std::string_view operacao, const core::Motor& motor) {
    std::error_code ec;
    // Resolves symbolic links and "." or ".." parts, so two spellings of one file give one key:
    // "/dados/./a.db" and "/dados/a.db" both end as "/dados/a.db". The weak form also accepts a
    // path whose last parts do not exist, and the error code keeps a file system failure from
    // throwing.
    auto arquivo = std::filesystem::weakly_canonical(motor.arquivo(), ec);
    // When the path cannot be resolved the key falls back to the engine's own spelling; calls then
    // share a run only if they spell the path identically. The operation's prefix keeps different
    // long calls on the same file from sharing one answer.
    return std::string(operacao) + ":" + (ec ? motor.arquivo() : arquivo).string();
}

Json PdvApi::_sem_login() {
    // `requer_login` is what sets this apart from a plain failure, so the page need not compare
    // the message text.
    return {{"ok", false}, {"erro", "Faça login para continuar."}, {"requer_login", true}};
}

Json PdvApi::_sucesso(Json campos) {
    Json resposta = {{"ok", true}};
    // `campos` is this function's own copy, so its values can be moved out. Keys are written after
    // `ok`, so a field named "ok" would replace the true set above; operations must not use that
    // name for their data.
    for (auto& [chave, valor] : campos.items()) resposta[chave] = std::move(valor);
    return resposta;
}

Json PdvApi::_falha(std::string_view erro) { return {{"ok", false}, {"erro", erro}}; }

// Unlike the text overload, this one hands over the exception object itself, so amounts carried
// beside the message are not lost. Passing e.what() instead would choose the other overload and
// drop them.
Json PdvApi::_falha(const std::exception& e) { return falha_de(e); }

std::string PdvApi::_logotipo_base64(const std::optional<std::string>& caminho) {
    if (!caminho || caminho->empty()) return "";
    const std::filesystem::path arquivo(*caminho);
    std::error_code ec;
    // The error code overload answers false instead of throwing for a missing or unreachable path.
    // Directories and special files such as pipes stop here too, before an open or a read that
    // could block.
    if (!std::filesystem::is_regular_file(arquivo, ec)) return "";
    // A logo that cannot be read is shown as no logo: the status bar must not fail for it.
    std::ifstream entrada(arquivo, std::ios::binary);
    if (!entrada) return "";
    // Stream buffer iterators copy every byte, whitespace included, which formatted reading would
    // skip. The extra parentheses around the first argument keep the line from being parsed as a
    // function declaration.
    std::vector<unsigned char> conteudo((std::istreambuf_iterator<char>(entrada)),
                                        std::istreambuf_iterator<char>());
    if (entrada.bad()) return "";

    // The bytes are viewed as text without copying, with an explicit length because an image may
    // contain zero bytes. A file whose extension gives no known type is labelled image/png.
    return "data:" + tipo_mime(arquivo).value_or("image/png") + ";base64," +
           base64(std::string_view(reinterpret_cast<const char*>(conteudo.data()), conteudo.size()));
}

// Arguments are listed in the order of the method's parameters, and the methods declare no default
// values of their own, so a default changed here changes what an omitted argument means.
// `Tipo::Qualquer` goes with parameters received as raw Json, such as a payment that may be a text
// or a list.
const Catalogo& catalogo_pdv() {
    // A null default is still a default: it marks an argument that may be left out, such as
    // `cliente_id`, unlike an entry that gives no third value.
    const Json NENHUM = nullptr;
    // Built on the first call and kept until the program ends; the language makes that first
    // construction happen once even if threads arrive together.
    static const Catalogo catalogo({
        operacao("alternar_tela_cheia", &PdvApi::alternar_tela_cheia, {}),
        operacao("minimizar", &PdvApi::minimizar, {}),
        operacao("fechar", &PdvApi::fechar, {}),
        operacao("abrir_retaguarda", &PdvApi::abrir_retaguarda, {}),

        operacao("listar_empresas_instaladas", &PdvApi::listar_empresas_instaladas, {}),
        operacao("trocar_empresa", &PdvApi::trocar_empresa, {{"empresa_id", Tipo::Inteiro}}),
        operacao("entrar", &PdvApi::entrar,
                 {{"login", Tipo::Texto}, {"senha", Tipo::Texto}, {"empresa_id", Tipo::Inteiro, NENHUM}}),
        operacao("sair", &PdvApi::sair, {}),
        operacao("trocar_senha", &PdvApi::trocar_senha, {{"senha_atual", Tipo::Texto}, {"nova", Tipo::Texto}}),
        operacao("sessao_atual", &PdvApi::sessao_atual, {}),
        operacao("autorizar", &PdvApi::autorizar,
                 {{"login", Tipo::Texto}, {"senha", Tipo::Texto}, {"chave", Tipo::Texto}}),
        operacao("status", &PdvApi::status, {}),

        operacao("abrir_caixa", &PdvApi::abrir_caixa, {{"valor", Tipo::Texto, Json("0")}}),
        operacao("resumo_caixa", &PdvApi::resumo_caixa, {}),
        operacao("sangria", &PdvApi::sangria,
                 {{"valor", Tipo::Texto}, {"motivo", Tipo::Texto, Json("")}, {"autorizacao", Tipo::Dicionario, NENHUM}}),
        operacao("suprimento", &PdvApi::suprimento,
                 {{"valor", Tipo::Texto}, {"motivo", Tipo::Texto, Json("")}, {"autorizacao", Tipo::Dicionario, NENHUM}}),
        operacao("fechar_caixa", &PdvApi::fechar_caixa,
                 {{"valor_informado", Tipo::Texto},
                  {"tratamento", Tipo::Texto, Json("Nenhum")},
                  {"observacao", Tipo::Texto, Json("")}}),

        operacao("buscar_produto", &PdvApi::buscar_produto,
                 {{"codigo_barras", Tipo::Texto}, {"quantidade", Tipo::Texto, Json("1")}}),
        operacao("ler_balanca", &PdvApi::ler_balanca, {}),
        operacao("buscar_produtos_por_descricao", &PdvApi::buscar_produtos_por_descricao, {{"termo", Tipo::Texto}}),
        operacao("consultar_preco", &PdvApi::consultar_preco, {{"termo", Tipo::Texto}}),
        operacao("conferir_documento", &PdvApi::conferir_documento, {{"documento", Tipo::Texto}}),
        operacao("calcular_venda", &PdvApi::calcular_venda,
                 {{"itens", Tipo::Lista},
                  {"cliente_id", Tipo::Inteiro, NENHUM},
                  {"desconto_manual", Tipo::Texto, Json("0")},
                  {"pontos_resgatar", Tipo::Qualquer, Json(0)}}),
        operacao("cancelar_item", &PdvApi::cancelar_item,
                 {{"itens", Tipo::Lista},
                  {"linha", Tipo::Qualquer},
                  {"cliente_id", Tipo::Inteiro, NENHUM},
                  {"desconto_manual", Tipo::Texto, Json("0")},
                  {"pontos_resgatar", Tipo::Qualquer, Json(0)}}),
        operacao("finalizar_venda", &PdvApi::finalizar_venda,
                 {{"itens", Tipo::Lista},
                  {"forma_pagamento", Tipo::Qualquer, Json("Dinheiro")},
                  {"cliente_id", Tipo::Inteiro, NENHUM},
                  {"cpf_cnpj", Tipo::Texto, Json("")},
                  {"desconto_manual", Tipo::Texto, Json("0")},
                  {"pontos_resgatar", Tipo::Qualquer, Json(0)},
                  {"condicao_pagamento_id", Tipo::Inteiro, NENHUM},
                  {"cliente_nfe_id", Tipo::Inteiro, NENHUM},
                  {"pedido_id", Tipo::Inteiro, NENHUM},
                  {"autorizacao", Tipo::Dicionario, NENHUM}}),

        operacao("gerar_pedido", &PdvApi::gerar_pedido,
                 {{"itens", Tipo::Lista}, {"cliente_id", Tipo::Inteiro, NENHUM}, {"desconto_manual", Tipo::Texto, Json("0")}}),
        operacao("buscar_pedido", &PdvApi::buscar_pedido, {{"numero", Tipo::Qualquer}}),
        operacao("cancelar_venda", &PdvApi::cancelar_venda,
                 {{"numero", Tipo::Qualquer}, {"motivo", Tipo::Texto}, {"autorizacao", Tipo::Dicionario, NENHUM}}),
        operacao("itens_disponiveis_devolucao", &PdvApi::itens_disponiveis_devolucao,
                 {{"numero_venda", Tipo::Qualquer}}),
        operacao("registrar_devolucao", &PdvApi::registrar_devolucao,
                 {{"numero_venda", Tipo::Qualquer},
                  {"itens", Tipo::Lista},
                  {"motivo", Tipo::Texto},
                  {"tipo", Tipo::Texto, Json("Devolucao")},
                  {"autorizacao", Tipo::Dicionario, NENHUM}}),
        operacao("ultimas_vendas", &PdvApi::ultimas_vendas, {{"limite", Tipo::Qualquer, Json(20)}}),
        operacao("buscar_clientes", &PdvApi::buscar_clientes, {{"termo", Tipo::Texto, Json("")}}),
        operacao("listar_condicoes_pagamento", &PdvApi::listar_condicoes_pagamento, {}),
        operacao("formas_pagamento", &PdvApi::formas_pagamento, {}),

        operacao("reimprimir", &PdvApi::reimprimir, {{"venda_id", Tipo::Qualquer}}),
        operacao("reimprimir_nfce", &PdvApi::reimprimir_nfce, {{"venda_id", Tipo::Qualquer}}),
        operacao("imprimir_teste", &PdvApi::imprimir_teste, {}),
        operacao("estado_impressora", &PdvApi::estado_impressora, {}),
        operacao("abrir_gaveta", &PdvApi::abrir_gaveta, {{"autorizacao", Tipo::Dicionario, NENHUM}}),

        operacao("emitir_nfce", &PdvApi::emitir_nfce, {{"venda_id", Tipo::Qualquer}}),
        operacao("transmitir_contingencia", &PdvApi::transmitir_contingencia, {}),
        operacao("estado_nfce", &PdvApi::estado_nfce, {}),
        operacao("nfe_habilitada", &PdvApi::nfe_habilitada, {}),
        operacao("buscar_cliente_nfe", &PdvApi::buscar_cliente_nfe, {{"documento", Tipo::Texto}}),
        operacao("criar_cliente_nfe", &PdvApi::criar_cliente_nfe, {{"dados", Tipo::Dicionario}}),

        operacao("ler_configuracao", &PdvApi::ler_configuracao, {{"chave", Tipo::Texto}}),
        operacao("salvar_configuracao", &PdvApi::salvar_configuracao,
                 {{"chave", Tipo::Texto}, {"dados", Tipo::Dicionario}, {"autorizacao", Tipo::Dicionario, NENHUM}}),
        operacao("estado_sincronizacao", &PdvApi::estado_sincronizacao, {}),
        operacao("sincronizar", &PdvApi::sincronizar, {}),
        operacao("obter_configuracoes", &PdvApi::obter_configuracoes, {}),
        operacao("salvar_configuracoes", &PdvApi::salvar_configuracoes,
                 {{"impressora", Tipo::Dicionario},
                  {"terminal", Tipo::Dicionario},
                  {"nfce", Tipo::Dicionario, NENHUM},
                  {"nfe", Tipo::Dicionario, NENHUM},
                  {"personalizacao", Tipo::Dicionario, NENHUM},
                  {"autorizacao", Tipo::Dicionario, NENHUM}}),
        operacao("selecionar_logotipo", &PdvApi::selecionar_logotipo, {{"autorizacao", Tipo::Dicionario, NENHUM}}),
        operacao("limpar_logotipo", &PdvApi::limpar_logotipo, {{"autorizacao", Tipo::Dicionario, NENHUM}}),
        operacao("descrever_configuracao", &PdvApi::descrever_configuracao, {{"chave", Tipo::Texto}}),
        operacao("enviar_certificado", &PdvApi::enviar_certificado,
                 {{"nome", Tipo::Texto},
                  {"conteudo_base64", Tipo::Texto},
                  {"senha", Tipo::Texto, Json("")},
                  {"autorizacao", Tipo::Dicionario, NENHUM}}),
        operacao("selecionar_certificado", &PdvApi::selecionar_certificado,
                 {{"senha", Tipo::Texto, Json("")}, {"autorizacao", Tipo::Dicionario, NENHUM}}),
        operacao("testar_certificado", &PdvApi::testar_certificado,
                 {{"senha", Tipo::Texto, Json("")}, {"autorizacao", Tipo::Dicionario, NENHUM}}),
        operacao("status_servico_nfe", &PdvApi::status_servico_nfe, {{"modelo", Tipo::Texto, Json("")}}),
        operacao("salvar_chave_portal", &PdvApi::salvar_chave_portal,
                 {{"chave", Tipo::Texto}, {"autorizacao", Tipo::Dicionario, NENHUM}}),
        operacao("buscar_mensagens", &PdvApi::buscar_mensagens, {}),
        operacao("listar_avisos", &PdvApi::listar_avisos, {}),
        operacao("marcar_mensagem_lida", &PdvApi::marcar_mensagem_lida, {{"mensagem_id", Tipo::Qualquer}}),
    });
    // Returning a reference is sound because the table is static; callers share this one instance
    // and cannot alter it.
    return catalogo;
}

}  // namespace pelmar::pdv
