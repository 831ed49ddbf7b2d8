// The back office's bridge: the operations its pages call through their own catalogue
// (catalogo_gestao), served by the browser shell at /gestao/api/ and by the desktop's second
// window. It keeps its own signed-in operator: signing in here never replaces the counter's
// operator (nor signing out), and offers no company choice, since the company selection is the
// process's and switching it would move the counter too. Every operation but entrar and
// sessao_atual needs that operator and the "gestao" key of what it opens; a refusal answers the
// envelope with `erro` ("Sem permissão para Produtos.") and `requer_autorizacao` = the key, and
// there is no supervisor path. Answers follow the counter's envelope (`ok`, `erro`, `requer_login`).
//
// Operations are split by area in gestao_*.cpp: sign-in here, the registries in gestao_cadastros,
// the configuration records and the first-run checklist in gestao_configuracao, bank slips and
// remittances in gestao_cobranca, e-mail in gestao_email, backups in gestao_backup, stock in
// gestao_estoque, service-order types in gestao_tipos_os, NFS-e in gestao_nfse, the documents in
// gestao_documentos, receivables and payables in gestao_financeiro, the tax ledgers in gestao_livros.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "pelmar_core/base/json.h"
#include "pelmar_pdv/api.h"
#include "pelmar_pdv/ponte.h"

namespace pelmar::core {
class Sessao;
struct Usuario;
}  // namespace pelmar::core

namespace pelmar::pdv {

class GestaoApi {
public:
    GestaoApi() = default;
    GestaoApi(const GestaoApi&) = delete;
    GestaoApi& operator=(const GestaoApi&) = delete;

    // Called by main with the back office's window, or none. Not in the catalogue.
    void definir_janela(Janela* janela);
    // Window operations of the back office's own window: nothing without one.
    void alternar_tela_cheia();
    void minimizar();
    void fechar();

    // ---- sign-in -----------------------------------------------------------------------------

    // Creates the first administrator of an empty installation, checks the credential and answers
    // the session summary in scope "gestao" (with `primeiro_acesso`: the page asks for a new
    // password before anything else). A bad credential leaves whoever was signed in here.
    Json entrar(const std::string& login, const std::string& senha);
    Json sair();
    // No sign-in needed: the summary, `autenticado` false when nobody is signed in here.
    Json sessao_atual();
    // The signed-in operator's password; clears `primeiro_acesso`.
    Json trocar_senha(const std::string& senha_atual, const std::string& nova);

    // ---- registries (gestao_cadastros.cpp) ---------------------------------------------------

    // The menu the operator may open: `cadastros`, each {chave, titulo, singular, grupo} — the
    // eighteen registries, `produtos` and `pessoas:<papel>` for the roles with a shortcut — and
    // `configuracoes` {chave, titulo}, only those whose key the operator holds.
    // `paginas` {chave, titulo, grupo}: the back office's own pages ("estoque", "tipos_os", "backup") the
    // operator may open.
    Json cadastros();
    // The form: chave, titulo, singular, campo_rotulo, colunas, campos (the field descriptors,
    // `referencia` naming the registry a picker searches), filhos (each with its fields),
    // tem_ativo, ordenar_por.
    Json descrever_cadastro(const std::string& chave);
    // One page: `linhas` (`id` + the listing columns; a reference column also as
    // `<coluna>_texto`, the naming field of what it names), `total`, `pagina`, `por_pagina`.
    Json listar_cadastro(const std::string& chave, const std::string& filtro, int64_t pagina, int64_t por_pagina,
                         bool incluir_inativos);
    // `registro`: every field of the record with its child lists.
    Json obter_cadastro(const std::string& chave, int64_t id);
    // Creates (no `id`) or edits, and answers `registro` read again. A refusal writes nothing.
    Json salvar_cadastro(const std::string& chave, const Json& dados);
    Json definir_ativo_cadastro(const std::string& chave, int64_t id, bool ativo);
    Json excluir_cadastro(const std::string& chave, int64_t id);
    // The search picker of a `referencia` field: `opcoes` {id, texto} of the registry `referencia`
    // (a registry key, `produtos` or `pessoas:<papel>`), active ones only, whose naming field
    // holds the term, at most `limite` (1 to 50). Needs the key of the registry being edited
    // (`chave`), which must have that field.
    Json opcoes_referencia(const std::string& chave, const std::string& campo, const std::string& termo,
                           int64_t limite);

    // ---- configuration records and the checklist (gestao_configuracao.cpp) -------------------

    // The back office's records: those with a "configuracao:<chave>" shortcut (empresa,
    // parametros, email, pix, sincronizacao, impressora, agendamento_backup).
    Json descrever_configuracao(const std::string& chave);
    Json ler_configuracao(const std::string& chave);
    // Stores the fields present in `dados` and answers `valores` as read back. The "empresa"
    // answer adds `aviso` when a CNPJ is stored while the default company file is in use: the
    // next start moves that file to the company's own.
    Json salvar_configuracao(const std::string& chave, const Json& dados);
    // The first-run home page: `itens`, each {chave, titulo, feito, abre: {tipo, chave}}, in the
    // order a new shop works down (company, fiscal data, station, payment forms, printer,
    // operators and groups, products); `pendentes` counts those not done. Read from the data.
    Json checklist();

    // ---- bank slips and remittances (gestao_cobranca.cpp) ------------------------------------
    // Slips need Boletos, remittances Remessas (the keys of their shortcuts); the slip service's
    // refusals answer ok false with its message as it stands. Files travel as `nome` and
    // `conteudo_base64`. A list of ids holding anything but whole numbers above zero is refused.

    // The active collection accounts (Boletos or Remessas): `contas` {id, nome, banco, layout}.
    Json contas_cobranca();
    // `parcelas`: receivable installments without a slip (of that customer when given).
    Json parcelas_sem_boleto(std::optional<int64_t> cliente_id, int64_t limite);
    // A slip from an installment, issued unless told not to (the account's first when none).
    Json gerar_boleto_de_parcela(int64_t parcela_id, std::optional<int64_t> conta_cobranca_id, bool emitir_agora);
    // Each installment in its own transaction, going on past a failure: gerados, falhas, ...
    Json gerar_boletos_de_parcelas(const Json& parcelas, std::optional<int64_t> conta_cobranca_id);
    // `boletos`: those waiting to be issued / those issued, of one account or of all.
    Json boletos_pendentes(std::optional<int64_t> conta_id);
    Json boletos_emitidos(std::optional<int64_t> conta_id);
    // `boleto`: what the slip's page shows, with the flow actions its status allows (`acoes`),
    // the payer's registered e-mails and the instruction still to go to the bank.
    Json obter_boleto(int64_t boleto_id);
    Json emitir_boleto(int64_t boleto_id);
    Json emitir_boletos(const Json& ids);
    // The slip PDF; for several, one PDF with a page each plus `quantidade` and `falhas`.
    Json pdf_boleto(int64_t boleto_id);
    Json pdf_boletos(const Json& ids);
    // An instruction to the bank (Baixa, Protestar, SustarProtesto); a due-date change goes
    // through alterar_vencimento_boleto, which rebuilds the barcode.
    Json instrucao_boleto(int64_t boleto_id, const std::string& movimento, const std::string& motivo);
    // A flow action: baixar, cancelar, protestar, sustar_protesto.
    Json acao_boleto(int64_t boleto_id, const std::string& acao);
    Json pix_boleto(int64_t boleto_id, const std::string& payload);
    Json remover_pix_boleto(int64_t boleto_id);
    // `novo_vencimento` as "AAAA-MM-DD".
    Json alterar_vencimento_boleto(int64_t boleto_id, const std::string& novo_vencimento);
    // Off the main loop (the SMTP server may take its time-out): the slip by e-mail, to the
    // given recipients (a text or a list) or the payer's registered ones; and a batch of slips.
    Longa enviar_boleto_por_email(int64_t boleto_id, const Json& destinatarios);
    Longa enviar_boletos_por_email(const Json& ids);
    // The next remittance of the account: the preview, and the test file (nothing recorded).
    Json previa_remessa(int64_t conta_id);
    Json simular_remessa(int64_t conta_id);
    // Needs Remessas. Generates and records the file, keeps it owner-only on this computer
    // (`caminho`) and answers it; when it cannot be kept, `aviso` says so and the file is still
    // answered, since its slips will go in no other file.
    Json gerar_remessa(int64_t conta_id);
    // `remessas`: the account's, newest first; and one's stored file again.
    Json remessas(int64_t conta_id);
    Json baixar_remessa(int64_t remessa_id);

    // ---- e-mail (gestao_email.cpp) -------------------------------------------------------------

    // Needs ConfiguracoesSistema. Off the main loop: connects and authenticates with the SMTP
    // settings ("email" configuration) without sending: servidor, remetente, mensagem.
    Longa testar_email();
    // ---- backups (gestao_backup.cpp), key of "backup" / "restaurar" --------------------------

    // A copy of the company file into `diretorio` (empty: `backups` in the data folder), off the
    // main loop: `caminho`, `tamanho_bytes`, `mensagem`. The schedule's form is the configuration
    // record "agendamento_backup".
    Longa executar_backup(const std::string& diretorio);
    // `backups`: the newest history rows (data_hora, caminho_arquivo, tamanho_mb, sucesso,
    // mensagem, existe).
    Json listar_backups();
    // Puts the backup at `caminho` in place of the company file's content, off the main loop:
    // `restaurado_de`, `copia_seguranca`, `tabelas`, `reiniciar` true (the program must start
    // again). A refused restore changes nothing.
    Longa restaurar_backup(const std::string& caminho);

    // ---- stock (gestao_estoque.cpp) ---------------------------------------------------------

    // An entry of goods / an adjustment to a counted quantity, the quantity as typed ("2,5"):
    // `movimentacao` and `produto` (with its stock after it). Under the products' key.
    Json registrar_entrada(int64_t produto_id, const std::string& quantidade, const std::string& motivo);
    Json ajustar_estoque(int64_t produto_id, const std::string& nova_quantidade, const std::string& motivo);
    // `movimentacoes`, newest first, of one product (an id) or of all (null), at most `limite`.
    Json listar_movimentacoes(const Json& produto_id, int64_t limite);
    // `produtos`: the active products below their minimum, by description.
    Json produtos_abaixo_minimo();

    // ---- service-order types (gestao_tipos_os.cpp), the modules screen -----------------------

    // `tipos`: the built-in catalogue by category and name, each with `etapas`, `documentos`
    // (lists), `agendado` and `ativo`.
    Json listar_tipos_os();
    // Switches a type on or off: `tipo`.
    Json alternar_tipo_os(int64_t tipo_id, bool ativo);
    // `campos`: the fields a type's orders ask for, in display order.
    Json campos_tipo_os(int64_t tipo_id);

    // ---- service invoices (gestao_nfse.cpp), key of the invoice's kind -----------------------

    // The library's diagnosis: biblioteca, configuracao, pode_emitir, instrucoes.
    Json situacao_nfse();
    // `nfse`: the invoices of `operacao` ("Prestado" or "Tomado"), newest first.
    Json listar_nfse(const std::string& operacao, int64_t limite);
    // Off the main loop, through the library: `resultado` (the interpreted answer) and `nfse`
    // (the invoice as it stands after it). `senha`: the certificate's, empty for the stored one.
    Longa transmitir_nfse(int64_t nfse_id, const std::string& senha);
    Longa consultar_nfse(int64_t nfse_id, const std::string& senha);
    Longa cancelar_nfse(int64_t nfse_id, const std::string& motivo, const std::string& senha);
    // `ini`: the document the invoice would be issued with; nothing is sent.
    Json previa_nfse(int64_t nfse_id);
    // ---- documents (gestao_documentos.cpp) ---------------------------------------------------
    // A document is named by its key ("pedidos"), or, for one split by its shortcuts, by key and
    // value: "notas_saida:55" / ":65", "nfse:Prestado" / ":Tomado", "titulos:Pagar" / ":Receber",
    // each under its own key; such a page lists, reads, saves and acts only on its value's records.

    // The menu: `documentos`, each {chave, documento, titulo, singular}, those the operator may open.
    Json documentos();
    // The form in the registries' shape (chave, titulo, singular, campo_rotulo, campos, colunas,
    // ordenar_por, campos_busca, filhos: the item grid {nome, campos, colunas, campo_chave},
    // tem_ativo) and what a document adds: campo_numero, campo_status, totais {tipo: padrao, nota,
    // parcelas, itens or nfse, and the fields taking part} or null, acoes {chave, rotulo,
    // status_destino, campo_status, de, confirmar, efeito}, variante {campo, valor} or null.
    Json descrever_documento(const std::string& chave);
    // One page, newest first: `linhas` (`id` + columns, references also as `<coluna>_texto`),
    // `total`, `pagina`, `por_pagina`.
    Json listar_documentos(const std::string& chave, const std::string& filtro, int64_t pagina, int64_t por_pagina,
                           bool incluir_inativos);
    // `registro`: the document with its items.
    Json obter_documento(const std::string& chave, int64_t id);
    // Creates or edits and answers `registro` read again; a refusal writes nothing.
    Json salvar_documento(const std::string& chave, const Json& dados);
    Json executar_acao_documento(const std::string& chave, int64_t id, const std::string& acao);
    Json excluir_documento(const std::string& chave, int64_t id);
    // The search picker of a document's `referencia` field, of its header or of its item grid:
    // `opcoes` {id, texto} as opcoes_referencia answers them, under the document's key.
    Json opcoes_referencia_documento(const std::string& chave, const std::string& campo, const std::string& termo,
                                     int64_t limite);

    // ---- receivables and payables (gestao_financeiro.cpp) ------------------------------------
    // Installments under ContasPagar / ContasReceber by their title's type (the listing of both
    // types needs both; of settled ones, Liquidados); reconciliation Conciliacao; balances
    // ContasCaixa; cash flow FluxoCaixa. Answers are the financial service's.

    Json listar_parcelas(const std::string& tipo, const std::string& situacao, const std::string& inicio,
                         const std::string& fim, std::optional<int64_t> pessoa_id);
    // `parcela`: its columns, `liquidado`, `saldo` and `baixas` (its settlements).
    Json obter_parcela(int64_t parcela_id);
    Json liquidar_parcela(int64_t parcela_id, const Json& dados);
    Json estornar_liquidacao(int64_t liquidacao_id);
    // `titulo`: the new title as the "titulos" document reads it.
    Json renegociar_parcelas(const Json& parcela_ids, const Json& dados);
    Json sugerir_encargos(int64_t parcela_id, const Json& data_pagamento);
    // `alterados`: how many settlements were found and set.
    Json conciliar_lancamentos(const Json& liquidacao_ids, bool conciliado);
    Json lancamentos_conciliacao(std::optional<int64_t> conta_id, const std::string& inicio, const std::string& fim,
                                 bool somente_pendentes);
    Json saldos_contas();
    Json fluxo_caixa(const std::string& inicio, const std::string& fim);

    // ---- tax ledgers (gestao_livros.cpp) -----------------------------------------------------
    // ApuracaoIcms for the ICMS assessment and its closing, Ciap, SpedContribuicoes.
    Json apuracao_icms(int64_t ano, int64_t mes);
    Json fechar_apuracao_icms(int64_t ano, int64_t mes);
    Json ciap(int64_t ano, int64_t mes);
    Json efd_contribuicoes(int64_t ano, int64_t mes);

    // ---- private steps (never in the catalogue) ----------------------------------------------

    // The choices of a picker over `referencia` (a registry key, `produtos`, `pessoas` or
    // `pessoas:<papel>`), guarded by the key of the page that asks.
    Json _opcoes_da_referencia(const std::optional<std::string>& permissao, const std::string& referencia,
                               const std::string& termo, int64_t limite);

    // The signed-in account read afresh; null when nobody is signed in here or the account has
    // been deleted or deactivated since.
    std::shared_ptr<core::Usuario> _operador();
    // Runs an operation on the company and installation sessions once the gate let it through:
    // nobody signed in here answers requer_login; an operator who must still change the initial
    // password, `ok` false with `primeiro_acesso` true; an operator whose group in the active
    // company lacks `permissao`, its message with requer_autorizacao (no key: any operator).
    // Whatever the action lets escape is the catalogue's to answer.
    using Acao = std::function<Json(core::Sessao& empresa, core::Sessao& instalacao)>;
    Json _guardado(const std::optional<std::string>& permissao, const Acao& executar);
    // The refusal _guardado would answer for `acao`, or none when the operator may go on: the
    // gate of a long operation, checked on the loop before its work is handed over.
    std::optional<Json> _recusa_do_portao(std::string_view acao);
    // The same gate alone, for a long operation that prepares its work on the loop: the envelope
    // of the refusal, or none when the operator may go on.
    std::optional<Json> _recusa(const std::optional<std::string>& permissao);

private:
    Janela* _janela = nullptr;
    std::optional<int64_t> _usuario;
};

// The back office's operations, with their arguments and defaults.
const CatalogoDe<GestaoApi>& catalogo_gestao();

}  // namespace pelmar::pdv
