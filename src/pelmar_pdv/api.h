// The bridge between the page and the core: one PdvApi per process, whose public operations the
// page calls by name through the catalogue (catalogo_pdv). Every operation except the window
// ones answers the envelope: `ok`, and on failure `erro` plus, by kind, `requer_login` true or
// `requer_autorizacao` = the missing permission key. Between calls the bridge keeps only three
// fields: the window, the station's id and the signed-in operator's id; each operation opens
// the sessions it needs and closes them before it answers. No GUI type here.
#pragma once

#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "pelmar_core/base/decimal.h"
#include "pelmar_core/base/json.h"
#include "pelmar_core/dados/sessao.h"
#include "pelmar_core/services/acesso/usuario_service.h"
#include "pelmar_core/versao.h"
#include "pelmar_pdv/ponte.h"

namespace pelmar::core {
struct Campo;
struct Terminal;
struct Pessoa;
struct Venda;
namespace venda_service {
struct Calculo;
}
}  // namespace pelmar::core

namespace pelmar::pdv {

// One release: the program and the core it ships with carry the same version.
inline constexpr std::string_view VERSAO = core::VERSAO;
// Every permission check of this application is made in the "pdv" scope.
inline constexpr std::string_view ESCOPO = "pdv";

// What the bridge asks of its window. The desktop shell implements it; the browser shell has none.
class Janela {
public:
    virtual ~Janela() = default;
    virtual void alternar_tela_cheia() = 0;
    virtual void minimizar() = 0;
    virtual void fechar() = 0;  // destroys the window, which ends the event loop

    // One filter of the open-file dialog: its name and the name patterns it shows ("*.png").
    struct FiltroArquivo {
        std::string nome;
        std::vector<std::string> padroes;
    };
    // The shell's open-file dialog, modal over the window: the chosen file's path, or none when
    // the operator cancelled. Calls of the page may be answered while it is open.
    virtual std::optional<std::string> escolher_arquivo(const std::string& titulo,
                                                        const std::vector<FiltroArquivo>& filtros) = 0;
};

class PdvApi {
public:
    PdvApi() = default;
    PdvApi(const PdvApi&) = delete;
    PdvApi& operator=(const PdvApi&) = delete;

    // Called once by main with the window it created. Not in the catalogue: the page never
    // gets to swap the window. The window must outlive its use by the bridge.
    void definir_janela(Janela* janela);

    // Window operations: answer nothing, and do nothing while no window has been set.
    void alternar_tela_cheia();
    void minimizar();
    void fechar();

    // Set once by main: how this shell opens the back office (the desktop opens or raises its
    // window, the browser mode answers the address for a new tab). Not in the catalogue.
    using AbrirRetaguarda = std::function<Json()>;
    void definir_retaguarda(AbrirRetaguarda abrir);
    // No sign-in: the back office asks for its own. `ok` with the shell's keys: `janela` true
    // (the window is open and in front) or `endereco` ("/gestao/#token=..."), for the page to open.
    Json abrir_retaguarda();

    // ---- sign-in, company switch, status ---------------------------------------------------

    // `empresas`: id, cnpj, razao_social of the active installed companies by razao_social.
    Json listar_empresas_instaladas();
    // Selects the company (when given, before the credentials are checked), creates the first
    // administrator of an empty installation, signs in and answers the session summary. A bad
    // credential leaves whoever was signed in before.
    Json entrar(const std::string& login, const std::string& senha, std::optional<int64_t> empresa_id);
    Json sair();
    Json trocar_senha(const std::string& senha_atual, const std::string& nova);
    Json sessao_atual();
    // Only tells the page whether that supervisor may authorize `chave`; the guarded operation
    // still needs the credential itself.
    Json autorizar(const std::string& login, const std::string& senha, const std::string& chave);
    // Needs a signed-in operator; answers the status of the company now active.
    Json trocar_empresa(int64_t empresa_id);
    // What the status bar shows; refreshes the station's heartbeat when someone is signed in.
    Json status();

    // ---- cash register -------------------------------------------------------------------------

    // Opens the operator's cash session on this station with the change fund.
    Json abrir_caixa(const std::string& valor);
    // Needs LeituraX (no supervisor path). The expected cash is left out under blind closing.
    Json resumo_caixa();
    // Need Sangria / Suprimento or a supervisor who holds it; the supervisor's name is appended
    // to the movement's reason. Answer the new cash balance and `autorizado_por`.
    Json sangria(const std::string& valor, const std::string& motivo, const Json& autorizacao);
    Json suprimento(const std::string& valor, const std::string& motivo, const Json& autorizacao);
    // Closes the operator's open session; the answer shows every value, blind closing or not.
    Json fechar_caixa(const std::string& valor_informado, const std::string& tratamento,
                      const std::string& observacao);

    // ---- products and the sale -----------------------------------------------------------------

    // The product for a code read or typed, the quantity in sale units (a package barcode
    // multiplies it) and a notice: the package read, else the stock alert of the station.
    Json buscar_produto(const std::string& codigo_barras, const std::string& quantidade);
    // One weight from this station's scale: `peso` in kilograms, or the scale's message.
    Json ler_balanca();
    // At most 20 active products whose description holds the term.
    Json buscar_produtos_por_descricao(const std::string& termo);
    // The price check: needs ConsultarProdutos (no supervisor path). `produtos` (as the lookups
    // give them, stock included): the product of that code, else up to 20 whose description
    // holds the term. Never checks stock and never touches a cart.
    Json consultar_preco(const std::string& termo);
    // The consumer's CPF/CNPJ as the sale will take it: `documento` (its digits, empty for none)
    // and `tipo` ("CPF", "CNPJ" or empty), or the refusal of a count other than 11 or 14 digits
    // or of wrong check digits. Reads and writes nothing.
    Json conferir_documento(const std::string& documento);
    // The pricing of the cart, for the screen. No permission check: the preview shows a
    // discount or a redemption before anyone authorizes it. Besides the priced `itens` (one per
    // product where a promotion merged its lines), `linhas`: one per cart line in the cart's
    // order (linha, produto_id, descricao, quantidade, preco_unitario, desconto, total,
    // promocao), a merged line's total and discount shared back over its lines by quantity.
    Json calcular_venda(const Json& itens, std::optional<int64_t> cliente_id, const std::string& desconto_manual,
                        const Json& pontos_resgatar);
    // A line taken out of the sale under way, recorded in the audit trail (ItemCancelado: the
    // operator, the station, the open cash session, the line's quantity, product and amount as
    // the cart prices it now). `linha` counts from 1 in the cart sent. Sign-in required; a line
    // the cart has not, or a cart the pricing refuses, writes nothing. Answers `item` (the line).
    Json cancelar_item(const Json& itens, const Json& linha, std::optional<int64_t> cliente_id,
                       const std::string& desconto_manual, const Json& pontos_resgatar);
    // Checks Descontos (when the station demands a supervisor for a discount) and ResgatarPontos
    // (when redeeming), records the sale with the station's heartbeat in the same commit, then
    // converts the order it came from, issues the fiscal document and prints the receipt. What happens after the sale
    // is recorded comes back inside `impressao`, `nfce` and `nfe`, never as a failure.
    // `forma_pagamento` is one form's text or a list of parts {forma, valor, ...} (the sale
    // service's rules); the answer adds `troco` and `pagamentos` (forma, tipo, valor, troco).
    //
    // Refused before anything is read or written: a consumer document of wrong check digits
    // ("CPF inválido: confira os dígitos.", likewise the CNPJ), and a sale with a cash part when
    // the operator has no open cash session ("Abra o caixa antes de receber em dinheiro."), whose
    // money would be in no session's count.
    Json finalizar_venda(const Json& itens, const Json& forma_pagamento, std::optional<int64_t> cliente_id,
                         const std::string& cpf_cnpj, const std::string& desconto_manual, const Json& pontos_resgatar,
                         std::optional<int64_t> condicao_pagamento_id, std::optional<int64_t> cliente_nfe_id,
                         std::optional<int64_t> pedido_id, const Json& autorizacao);

    // ---- orders, cancellation, returns ---------------------------------------------------------

    // Creates the order from the cart (no permission check, no points, stock or cash) and prints
    // it whatever the printer's finalize setting.
    Json gerar_pedido(const Json& itens, std::optional<int64_t> cliente_id, const std::string& desconto_manual);
    // The open order with that number, its lines at the prices stored in it and the customer's
    // card; the page prices the lines again and passes `pedido_id` to finalizar_venda.
    Json buscar_pedido(const Json& numero);
    // Needs CancelarCupom or a supervisor who holds it. A number that two rows carry, or that
    // belongs to a return or exchange, is refused: nothing is cancelled.
    Json cancelar_venda(const Json& numero, const std::string& motivo, const Json& autorizacao);
    // What is still returnable of that sale, with no permission check.
    Json itens_disponiveis_devolucao(const Json& numero_venda);
    // Needs DevolucaoProdutos for a return ("Devolucao"), TrocarProdutos otherwise; prints the
    // record's voucher when the printer prints on finalize. Answers numero, venda_id, total,
    // credito, pontos (loyalty points given back), autorizado_por and impressao.
    Json registrar_devolucao(const Json& numero_venda, const Json& itens, const std::string& motivo,
                             const std::string& tipo, const Json& autorizacao);

    // ---- history and pick-lists -----------------------------------------------------------------

    // The last `limite` rows of type Venda, highest number first (returns and exchanges left out).
    Json ultimas_vendas(const Json& limite);
    // Active customers matching the term, the first 30 by name, each as its card.
    Json buscar_clientes(const std::string& termo);
    // Active credit conditions by name.
    Json listar_condicoes_pagamento();
    // The payment forms this station accepts (without a station, those for every station).
    Json formas_pagamento();

    // ---- the receipt printer and the drawer -----------------------------------------------------

    // Sign-in required: the sale's receipt printed again (its id, a whole number), whatever the
    // printer's finalize setting; the printing service's answer unchanged.
    Json reimprimir(const Json& venda_id);
    // Sign-in required: the sale's DANFCe printed again through the NF-e library (its NFC-e
    // authorized, or issued offline and waiting), nothing sent to the authority.
    Json reimprimir_nfce(const Json& venda_id);
    // Sign-in required: the printer's test page; the printing service's answer unchanged.
    Json imprimir_teste();
    // `configurada` (a record with a port), `ativa`, `porta`, `automatica` (prints when a sale
    // is finished), `portas` (what the printer library sees). No sign-in.
    Json estado_impressora();
    // The drawer opened with no sale: needs Sangria or a supervisor who holds it; once it opened,
    // audited (GavetaAberta: operator, supervisor, station, open cash session). `autorizado_por`.
    Json abrir_gaveta(const Json& autorizacao);

    // ---- fiscal documents at the counter ---------------------------------------------------------

    // Issues the NFC-e of a recorded sale (its id, a whole number) with the stored certificate
    // password and the DANFCe printed, answering the dictionary unchanged; serves the
    // sale left without a note by a failed issue. An id that is no number: `ok` false.
    Json emitir_nfce(const Json& venda_id);
    // Sign-in required: one run of the offline NFC-e queue now (ok, transmitidas, autorizadas,
    // rejeitadas, pendentes, recusas with each refusal's reason; erro when the authority is down).
    Json transmitir_contingencia();
    // `ok` true merged with the NFC-e status: biblioteca, habilitada, pronta, pendencias, ambiente, serie.
    Json estado_nfce();
    // `ok` true, `habilitada`: whether the counter offers the NF-e to a customer.
    Json nfe_habilitada();
    // Both recipient operations need a signed-in operator: they read and change a person's data.
    // The person holding the digits of `documento`, whatever its roles or active state:
    // `encontrado`, and when found `apto`, `pendencias` (what the NF-e still lacks) and `cliente`
    // (id, nome, cpf_cnpj, ie_rg and the first address, for the completion form).
    Json buscar_cliente_nfe(const std::string& documento);
    // Creates the customer (no `id`) or completes the one named: name, document, customer role,
    // ie_rg and the first address (cep, logradouro, numero, bairro, cidade, uf, cod_municipal);
    // every other datum of an existing person stays. `apto`, `pendencias`, `cliente`.
    Json criar_cliente_nfe(const Json& dados);

    // ---- configuration records and synchronization --------------------------------------------

    // The records the counter's screens edit, by key: "impressora", "sincronizacao", "empresa",
    // "parametros", "personalizacao". Sign-in required. `valores`: every field of the record by
    // name, secrets as the empty text. Another key: `ok` false with the reason (unknown, or kept
    // by the back office).
    Json ler_configuracao(const std::string& chave);
    // Needs Configuracoes or a supervisor who holds it (the supervisor's refusal answers as every
    // guarded call does). Converts, checks and stores the fields present in `dados`, a secret sent
    // empty keeping the stored one, and answers `valores` as read back; a value the record refuses
    // answers `ok` false with its message and saves nothing of that record.
    Json salvar_configuracao(const std::string& chave, const Json& dados, const Json& autorizacao);
    // No sign-in needed: the status bar reads it. `ok` true and the synchronization status of the
    // active company's file: configurado, ativo, servidor, dispositivo, intervalo_minutos,
    // ultima_sincronizacao, ultimo_erro, pendentes, and em_andamento with the progresso of a run
    // of this file in course (etapa, tabela, enviados, recebidos, tabela_atual, tabelas).
    Json estado_sincronizacao();
    // Sign-in required. One run on the active company's file, off the main loop; it keeps that
    // file whatever company is chosen meanwhile, and a call made while a run of the file goes on
    // gets that run's answer. `ok` true with enviados, recebidos, restam_pendentes, momento and
    // recusados, or `ok` false with the synchronizer's message.
    Longa sincronizar();

    // ---- settings and the provider's messages -----------------------------------------------------

    // Sign-in required, no permission: the blocks impressora, terminal (the current station),
    // geral (logotipo_base64, cor_primaria), nfce, nfe, portas and modelos, defaults where a
    // record is missing. The CSC is always the empty text.
    Json obter_configuracoes();
    // Needs Configuracoes or a supervisor who holds it. In order, each committed on its own: the
    // printer record, the company parameters (nfce and nfe merged, nfe winning; an empty csc is
    // dropped so the stored one stays), the appearance record, then the station (modo_estoque and
    // exigir_supervisor_desconto when present, timeout_inatividade from the dictionary or null,
    // tempo_tela_ociosa when present, at least 5). A refusal answers ok false with its message
    // and keeps the records saved before it; the station changes only when everything passed.
    // A timeout_inatividade that is no whole number from 0 to 600 is refused like any field.
    Json salvar_configuracoes(const Json& impressora, const Json& terminal, const Json& nfce, const Json& nfe,
                              const Json& personalizacao, const Json& autorizacao);
    // Only with the window: its file dialog first, then Configuracoes (or the supervisor), then
    // the company row; the path is stored (the file is never copied) and its logo answered.
    // `cancelado` true when nothing was chosen; in the browser "Disponível apenas no aplicativo.".
    Json selecionar_logotipo(const Json& autorizacao);
    // Needs Configuracoes: the company forgets its logo path (the file stays where it is).
    Json limpar_logotipo(const Json& autorizacao);
    // Sign-in required: the form of a configuration record (chave, titulo, aba, grupo, campos with
    // nome, rotulo, tipo, obrigatorio, opcoes, secao, aba, grupo, largura, padrao, minimo, maximo,
    // somente_leitura) and `configuracoes`, the keys shown on the same screen. "terminal"
    // describes the station's four counter settings.
    Json descrever_configuracao(const std::string& chave);
    // Needs Configuracoes: the A1 certificate's bytes (Base64, as a browser reads a file) opened
    // with `senha` when one is typed (then stored as the company's certificate password,
    // protected, in the same commit), else with the stored one; then kept owner-only in the
    // company's fiscal folder and its path recorded. `caminho_certificado`, never the password.
    Json enviar_certificado(const std::string& nome, const std::string& conteudo_base64, const std::string& senha,
                            const Json& autorizacao);
    // Only with the window: its file dialog first (.pfx, .p12), then Configuracoes, then the
    // chosen file taken in as enviar_certificado takes its bytes. `cancelado` true when nothing
    // was chosen; in the browser "Disponível apenas no aplicativo.".
    Json selecionar_certificado(const std::string& senha, const Json& autorizacao);
    // Needs Configuracoes (it opens the certificate with the stored password and shows its
    // holder): the certificate description (numero_serie, titular, cnpj, validade, emissor,
    // valido, dias_para_vencer, vencido, cnpj_confere, cnpj_empresa), opened with `senha` when
    // typed, else the stored one; the fiscal service's message otherwise.
    Json testar_certificado(const std::string& senha, const Json& autorizacao);
    // Sign-in required: the fiscal service's status of the tax authority for `modelo` ("55" or
    // "65"; empty: "65" when the company issues NFC-e, else "55"), off the main loop (the
    // authority may take long to answer): `ok` true with modelo and the interpreted result
    // (codigo, motivo, situacao, ...), or `ok` false with the message.
    Longa status_servico_nfe(const std::string& modelo);
    // Needs Configuracoes: the installation's portal access key, stored protected; empty keeps
    // the stored one. Answers `configurada`, never the key.
    Json salvar_chave_portal(const std::string& chave, const Json& autorizacao);
    // No sign-in: one fetch from the portal; `novas` (how many arrived) and `mensagens` (them).
    // Off the main loop (the portal may take its 8 s); a call made while a fetch for this company
    // file goes on gets that fetch's answer.
    Longa buscar_mensagens();
    // No sign-in: `mensagens`, the unread ones, newest first (id, titulo, corpo, tipo, criado_em).
    Json listar_avisos();
    // No sign-in: marks one read; "Mensagem não encontrada." for an id that names none.
    Json marcar_mensagem_lida(const Json& mensagem_id);

    // ---- private steps (never in the catalogue) ------------------------------------------------

    // A form field as the pages build it: nome, rotulo, tipo, obrigatorio, opcoes, secao, aba,
    // grupo, largura, padrao, minimo, maximo, somente_leitura, and `referencia` (the registry it
    // picks from) for a field that has one. A field without a tab or group of its own is shown
    // where its whole form is (`aba`, `grupo`).
    static Json _campo_json(const core::Campo& campo, const std::string& aba = "", const std::string& grupo = "");

    // The key of a long call's run on a company file ("operacao:" + the file's canonical path):
    // calls for the same run of the same file while it goes on share it.
    static std::string _corrida_do_arquivo(std::string_view operacao, const core::Motor& motor);

    // The portal fetch itself, on sessions of its own on that engine (none open while waiting),
    // so a worker can run it off the main loop; the answer of buscar_mensagens.
    static Json _buscar_mensagens_agora(const std::shared_ptr<core::Motor>& motor);
    // The status query itself, on a session of its own on that engine; the answer of
    // status_servico_nfe for an already chosen model.
    static Json _status_servico_agora(const std::shared_ptr<core::Motor>& motor, const std::string& modelo);

    // The customer's card: id, nome, cpf_cnpj, pontos, limite_credito and credito_disponivel
    // (the limit less what the customer owes, never below 0).
    static Json _cliente_dict(core::Sessao& sessao, const core::Pessoa& pessoa);
    // "Item {n} do carrinho sem produto_id." for the first line that names no product.
    static std::optional<std::string> _conferir_carrinho(const Json& itens);

    // One line of the cart as the operator read it, priced.
    struct LinhaDoCarrinho {
        int64_t produto_id = 0;
        std::string descricao;
        Decimal quantidade, preco_unitario, desconto, total;
        std::string promocao;
    };
    // The pricing `c` of `itens` (already accepted by the pricing) back on the cart's own lines.
    static std::vector<LinhaDoCarrinho> _linhas_do_carrinho(const Json& itens, const core::venda_service::Calculo& c);
    static Json _linhas_json(const std::vector<LinhaDoCarrinho>& linhas);
    // Whether any part of the payment is cash, the parts read as the sale reads them (raises
    // the sale's own refusals of a cart or a payment).
    static bool _recebe_dinheiro(core::Sessao& sessao, const Json& itens, const Json& forma_pagamento,
                                 std::optional<int64_t> cliente_id, const std::string& desconto_manual,
                                 const Json& pontos_resgatar, const std::shared_ptr<core::Terminal>& terminal);
    // A whole number above zero sent as a number or typed as text; none otherwise.
    static std::optional<int64_t> _inteiro_positivo(const Json& valor);

    // The fiscal document of a recorded sale: each result null when not attempted, else a
    // dictionary with its own `ok`. Never raises.
    struct DocumentoFiscal {
        Json nfce = nullptr;
        Json nfe = nullptr;
    };
    // The sale's payments into the answer: `pagamentos` (forma, tipo, valor, troco) and `troco`.
    static void _pagamentos_da_resposta(core::Sessao& sessao, const core::Venda& venda, Json& resposta);
    // What follows a recorded sale, in order: order conversion, fiscal document, receipt; the answer's keys (the cash balance and the points asked filled by the caller).
    Json _concluir_venda(core::Sessao& sessao, const core::Venda& venda, std::optional<int64_t> pedido_id,
                         std::optional<int64_t> cliente_nfe_id);
    // Marks the open order converted into the sale; nothing for an order already converted,
    // cancelled or gone. A warning for the answer when the database refused it.
    std::optional<std::string> _converter_pedido(core::Sessao& sessao, std::optional<int64_t> pedido_id,
                                                 int64_t venda_id);
    // The NF-e to `cliente_nfe_id` when one is given, else the NFC-e when the company issues it,
    // else nothing; both with the stored password and printing on.
    // The sale's NFC-e, offline when the authority cannot be reached or the station's modo_nfce is
    // "ModoContingencia".
    Json _emitir_nfce(core::Sessao& sessao, int64_t venda_id);
    // The status of the sale's NFC-e ("Autorizada", "Contingencia", "Rejeitada", ...), null without one.
    static Json _situacao_nfce(core::Sessao& sessao, const core::Venda& venda);
    // nfce_pendentes and nfce_ultima_transmissao for the status bar.
    static Json _estado_contingencia(core::Sessao& sessao);
    DocumentoFiscal _emitir_documento_fiscal(core::Sessao& sessao, const core::Venda& venda,
                                             std::optional<int64_t> cliente_nfe_id);

    // Empty text when the operator holds `chave`; the supervisor's name when a non-empty
    // `autorizacao` ({login, senha}) authorizes it. Raises AutenticacaoError (nobody signed in),
    // AutorizacaoRecusadaError or PermissaoNegadaError. Runs in the caller's session, inside the
    // action's own transaction.
    std::string _permitir(core::Sessao& sessao, std::string_view chave, const Json& autorizacao = nullptr);
    // The station this bridge speaks for: the remembered one, else the first active "PDV" by id
    // (then remembered); null without one. Never creates a station. A restore of a backup in this
    // process since it was remembered makes it look again.
    std::shared_ptr<core::Terminal> _terminal_atual(core::Sessao& sessao);
    // Refreshes the station's heartbeat: commits what the session held, forgets the records it had
    // loaded, writes the snapshot and commits. Nothing without a station; a database failure is
    // swallowed (the next action writes the snapshot again), since what came before is committed.
    void _pulsar(core::Sessao& sessao, const std::shared_ptr<core::Terminal>& terminal);
    // The signed-in account read afresh from the installation file; null when nobody is signed
    // in or the account has been deleted or deactivated since.
    std::shared_ptr<core::Usuario> _operador();
    // That account read afresh from the installation file; null for none, or one deleted or
    // deactivated since (both bridges' operators go through it).
    static std::shared_ptr<core::Usuario> _conta_ativa(std::optional<int64_t> usuario_id);
    // None without an operator; otherwise the operator's group in the company of `sessao_empresa`.
    std::optional<core::usuario_service::GrupoResolvido> _grupo_do_operador(
        core::Sessao& sessao_empresa, const std::shared_ptr<core::Usuario>& operador);
    // A permission refusal (a supervisor's too): its message and `requer_autorizacao` = its key;
    // an authentication error: the sign-in envelope; anything else: its message.
    static Json _erro_permissao(const std::exception& erro);

    // A decimal leaves the bridge as the floating-point number of the same value; anything
    // else passes unchanged (an absent decimal becomes null).
    static Json _json(const Decimal& valor);
    static Json _json(const std::optional<Decimal>& valor);
    template <typename T>
        requires(!std::is_same_v<std::remove_cvref_t<T>, Decimal> &&
                 !std::is_same_v<std::remove_cvref_t<T>, std::optional<Decimal>>)
    static Json _json(T&& valor) {
        return Json(std::forward<T>(valor));
    }

    // ok false, "Faça login para continuar.", requer_login true.
    static Json _sem_login();
    // The envelope of a success with the operation's keys merged at the top level, and of a
    // plain failure.
    static Json _sucesso(Json campos = Json::object());
    static Json _falha(std::string_view erro);
    // The refusal's message as it stands, and the amounts it names as numbers (`quantias`) when
    // the error carries them, so the page shows them as money.
    static Json _falha(const std::exception& e);

    // "data:<type>;base64,<content>" of the file, or empty text when the path is none or empty,
    // or names no readable regular file. The type comes from the extension, "image/png" when unknown.
    static std::string _logotipo_base64(const std::optional<std::string>& caminho);

private:
    // Runs a guarded action: a refused permission or supervisor, nobody signed in, or one of the
    // service's error kinds `Erros` becomes the envelope of _erro_permissao; anything else escapes.
    template <class... Erros, class F> static Json _guardado(F&& acao) {
        try {
            return acao();
        } catch (const core::usuario_service::AutenticacaoError& e) {
            return _erro_permissao(e);
        } catch (const core::usuario_service::PermissaoNegadaError& e) {
            return _erro_permissao(e);
        } catch (const std::exception& e) {
            if ((dynamic_cast<const Erros*>(&e) || ...)) return _erro_permissao(e);
            throw;
        }
    }

    Json _movimentar_caixa(bool retirada, const std::string& valor, const std::string& motivo,
                           const Json& autorizacao);
    // Selects the installed company and forgets the station, which belongs to the old file.
    // False when the id names no active installed company.
    bool _selecionar_empresa(int64_t empresa_id);

    // The station, with the count of restores of this process when it was found: a restore
    // puts other rows in the file, and the station is looked for again.
    struct EstacaoLembrada {
        int64_t id;
        uint64_t restauracoes;
    };

    Janela* _window = nullptr;
    AbrirRetaguarda _retaguarda;
    std::optional<EstacaoLembrada> _terminal;
    std::optional<int64_t> _usuario;
};

// The operations the page may call, with their arguments and defaults. An operation joins the
// table when it works; until then the page gets "Operação desconhecida".
const Catalogo& catalogo_pdv();

}  // namespace pelmar::pdv
