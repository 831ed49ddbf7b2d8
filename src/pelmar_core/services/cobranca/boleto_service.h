// The bank-slip service: the only bank-slip code that knows the database. It issues slips (the
// our-number drawn under the write lock, the barcode and digitable line stored), works out their
// charges and printed data, queues instructions to the bank about registered slips, attaches the
// bank's PIX code, e-mails slips, makes slips from receivable installments, and runs the
// remittances that register slips and carry instructions to the bank (CNAB files).
//
// Every operation takes the company session first. A public operation that writes is one commit,
// with the write lock taken before the first read the write depends on, so two programs on one
// file never draw one our-number or one remittance number twice, nor carry a slip in two files;
// a refusal writes nothing. Batches run each item in its own transaction and go on past a
// failure. Every refusal is a BoletoServiceError whose message goes to the screen as it stands
// (the bank-slip modules' and the e-mail service's errors become it with the same message).
// Dates in results and lists are day/month/year; amounts in lists and totals are plain numbers.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "pelmar_core/base/decimal.h"
#include "pelmar_core/base/erros.h"
#include "pelmar_core/base/json.h"
#include "pelmar_core/base/tempo.h"
#include "pelmar_core/dados/sessao.h"
#include "pelmar_core/models/cobranca.h"

namespace pelmar::core::boleto::remessa {
struct Validacao;
}

namespace pelmar::core::boleto_service {

PELMAR_ERRO_RECURSO(BoletoServiceError);

struct Par {
    std::string_view chave;
    std::string_view valor;
};

// The document actions that reach the bank, as the movement they queue.
inline constexpr std::array<Par, 4> MOVIMENTO_DA_ACAO{{
    {"cancelar", "Baixa"},
    {"baixar", "Baixa"},
    {"protestar", "Protestar"},
    {"sustar_protesto", "SustarProtesto"},
}};

// Each movement an instruction may carry, with the label the screens and messages use.
inline constexpr std::array<Par, 4> ROTULO_MOVIMENTO{{
    {"Baixa", "Baixa"},
    {"AlterarVencimento", "Alteração de vencimento"},
    {"Protestar", "Protesto"},
    {"SustarProtesto", "Sustação de protesto"},
}};

// The movement of a document action, or none when the action does not reach the bank.
std::optional<std::string_view> movimento_da_acao(std::string_view acao);
// The label of a movement, or none when the movement is unknown.
std::optional<std::string_view> rotulo_movimento(std::string_view movimento);

// ---- issuing ---------------------------------------------------------------------------------

// Issues a slip. Checks in order: the slip exists ("Boleto {id} não encontrado."); not "Pago" or
// "Cancelado" ("Boleto já está pago e não pode ser reemitido."); no digitable line yet ("Este
// boleto já foi emitido. Para alterar valor ou vencimento, cancele e emita outro."); an amount
// above zero ("Informe o valor do boleto antes de emitir."); the account (the slip's, else the
// first active: "Nenhuma conta de cobrança cadastrada. Cadastre o cedente em Cadastros ▸ Contas
// de Cobrança antes de emitir boletos."); its bank. The account's next our-number is taken and
// advanced first, under the lock; then the our-number, free field and barcode (a bank-slip error
// with its message). Stores bank key, portfolio, account, our-number, barcode and line; status
// "Emitido" unless "Remessa". Commits; a refusal gives the number back. Result: id, banco (bank
// name), nosso_numero (with the bank's check digit: "12345678901-P"), linha_digitavel,
// codigo_barras, conferido_com_boleto_real.
Json emitir(Sessao& sessao, int64_t boleto_id);

// Fine and monthly interest percents: the slip's own when not null (0 is an exemption for that
// customer, kept), else the account's defaults, else 0.
struct Encargos {
    Decimal multa;
    Decimal juros;
};
Encargos encargos(const Boleto& boleto, const ContaCobranca* conta);

// The charge texts printed first among the instructions: "Após o vencimento, multa de 2%." and
// "Juros de mora de 0,03% ao mês (pro rata die).", each only when above zero; the percent with
// two decimals (ties to even), trailing zeros and point removed, a comma for the point.
std::vector<std::string> _texto_dos_encargos(const Encargos& e);

// Whether the bank knows the slip: a remittance carried it.
bool foi_registrado(const Boleto& boleto);

// The slip PDF (bytes, one A4 page). The slip must have a barcode ("Emita o boleto antes de
// imprimir: sem código de barras não há o que pagar.").
std::string gerar_pdf(Sessao& sessao, int64_t boleto_id);

// ---- instructions to the bank ----------------------------------------------------------------

// Queues an instruction about a registered slip. Checks: the slip exists; the movement is one of
// ROTULO_MOVIMENTO ("Movimento desconhecido: {movimento}."). A slip no remittance carried needs
// none: instrucao false, detalhe "O título não chegou a ser registrado no banco; nada precisa ser
// instruído.". An active pending instruction of that movement already there adds nothing:
// instrucao true, ja_pendente true, detalhe "{rótulo} já estava pendente de envio.". Otherwise a
// pending instruction (reason trimmed, none when empty; the new due date when given) is added:
// instrucao true, ja_pendente false, detalhe "{rótulo} será enviada na próxima remessa.".
// Commits.
Json registrar_instrucao(Sessao& sessao, int64_t boleto_id, std::string_view movimento, std::string_view motivo = {},
                         std::optional<Instante> novo_vencimento = std::nullopt);

// The same as a piece of the caller's unit of work (a document action that cancels the slip and
// its document together): it only adds to the session and leaves the commit to the caller, who
// must hold the write lock (iniciar_escrita) before its first read. Same checks and result.
Json incluir_instrucao(Sessao& sessao, int64_t boleto_id, std::string_view movimento, std::string_view motivo = {},
                       std::optional<Instante> novo_vencimento = std::nullopt);

// The slip's most recent active pending instruction: movimento, rotulo and detalhe "{rótulo}
// pendente: será enviada na próxima remessa ao banco."; null Json when there is none.
Json instrucao_pendente(Sessao& sessao, int64_t boleto_id);

// ---- flow actions ------------------------------------------------------------------------------

// A flow action of a slip as the screens offer it: its key, label, the status it leads to and
// the statuses it may start from. Each reaches the bank through the instruction of its movement
// (MOVIMENTO_DA_ACAO).
struct AcaoBoleto {
    std::string_view chave;
    std::string_view rotulo;
    std::string_view destino;
    std::array<std::string_view, 5> origens;  // empty entries unused
};
inline constexpr std::array<AcaoBoleto, 4> ACOES_DO_BOLETO{{
    {"baixar", "Baixar manualmente", "BaixadoManual", {"Emitido", "Vencido", "Remessa", "Registrado", "Protestado"}},
    {"cancelar", "Cancelar", "Cancelado", {"Emitido", "Vencido", "Remessa", "Registrado", "Protestado"}},
    {"protestar", "Protestar", "Protestado", {"Remessa", "Registrado", "Vencido"}},
    {"sustar_protesto", "Sustar protesto", "Registrado", {"Protestado"}},
}};

// Runs a flow action on a slip, under the write lock. Checks in order: the action is one of
// ACOES_DO_BOLETO ("Ação desconhecida: {acao}"); the slip exists; its status is one the action
// starts from ("Ação '{rótulo}' não é permitida com o status atual ({status})."). Queues the
// instruction of the action's movement with the label as reason (incluir_instrucao: a slip the
// bank never knew needs none), sets the target status; one commit. Result: id, status, instrucao
// (whether one is pending for the bank), detalhe (the instruction's).
Json executar_acao(Sessao& sessao, int64_t boleto_id, std::string_view acao);

// ---- PIX -------------------------------------------------------------------------------------

// Attaches the bank's PIX code. The slip must have a barcode ("Emita o boleto antes de anexar o
// QR: o Pix acompanha o título, não o substitui."); the code must charge what the slip charges
// ("O código Pix não confere com este boleto:" and a line "· {problema}" for each). Stores the
// trimmed code and its txid (none when empty); commits. Result: id, txid, url, valor (the code's
// amount as written), detalhe "QR Pix anexado. O boleto passa a sair com o código impresso.".
Json registrar_pix(Sessao& sessao, int64_t boleto_id, std::string_view payload);
// Clears code and txid; commits. Result: id, detalhe "QR Pix removido.".
Json remover_pix(Sessao& sessao, int64_t boleto_id);

// ---- due date --------------------------------------------------------------------------------

// Moves the due date (the barcode holds it, so the barcode is rebuilt on the same our-number).
// Checks: the slip exists; not "Pago"/"Cancelado" ("Boleto já está pago; não há vencimento a
// alterar."); issued ("Emita o boleto antes: sem código de barras não há o que prorrogar."); the
// date (a text read from its first 10 characters as an ISO date: "Data inválida: {texto}."; an
// instant by its UTC date) differs from the current one ("O vencimento informado é o mesmo que
// já está no título."); a bank-slip error with its message. Stores date, barcode and line,
// removes the PIX code (it carries the old date) and queues an "AlterarVencimento" instruction
// ("Prorrogação de vencimento") when the slip is registered, an earlier pending one staying as it
// is; commits. Result: id, de, para, linha_digitavel, instrucao (the instruction's detalhe),
// avisos (the second copy must reach the customer; and, when a PIX code was removed, ask the bank
// for a new one).
Json alterar_vencimento(Sessao& sessao, int64_t boleto_id, const Json& novo_vencimento);

// ---- e-mail ----------------------------------------------------------------------------------

// The payer's registered e-mail addresses in their order (none without a payer).
std::vector<std::string> emails_do_cliente(Sessao& sessao, const Boleto& boleto);

// Sends the slip PDF by e-mail. Checks: the slip has a barcode ("Emita o boleto antes de enviar:
// sem código de barras não há o que pagar."); recipients: the given ones (a text split at ";" and
// ",", or a list; trimmed, empty ones dropped), else the payer's addresses, else "O cliente não
// tem e-mail cadastrado. Informe um endereço ou cadastre-o na ficha do cliente.". Subject
// "Boleto {documento, else our-number, else id} — vencimento {dd/mm/aaaa}", the body of the shop's
// template, attachment "boleto-{our-number, else id}.pdf". The e-mail service's refusals come with
// its message and leave the slip as it was. After the server took the message, the sending time
// and the addresses (joined by ", ", cut to 200) are stored on the slip under the write lock and
// committed; no transaction is open while talking to the server (whatever the session was doing
// is committed before the conversation). Result: id, para, assunto, anexo, detalhe "Boleto
// enviado para {para}.", destinatarios.
Json enviar_por_email(Sessao& sessao, int64_t boleto_id, const Json& destinatarios = Json());
// The same with sessions of its own on that file, for a worker off the main loop.
Json enviar_por_email(const std::shared_ptr<Motor>& motor, int64_t boleto_id, const Json& destinatarios = Json());

// ---- installments ----------------------------------------------------------------------------

// Makes a slip from a receivable installment. Checks in order: the installment exists ("Parcela
// {id} não encontrada."); its title is a receivable ("Boleto se emite para o que se recebe. Esta
// parcela é de uma conta a pagar."); "Aberta" or "Parcial" ("A parcela está {status} e não precisa
// de boleto."); no slip of it that is not "Cancelado" ("Esta parcela já tem o boleto
// {our-number, else id}. Cancele-o antes de emitir outro."); an open balance above zero ("A
// parcela não tem saldo em aberto."); a customer on the title ("O título não tem cliente
// vinculado — sem sacado não há boleto."); the account (the given one, "Conta de cobrança não
// encontrada." when it does not exist; else the first active: "Nenhuma conta de cobrança
// cadastrada. Cadastre o cedente em Cadastros ▸ Contas de Cobrança.").
// Creates the slip for the open balance (not the installment's first amount), due on the
// installment's date, document "{title's document, else id}/{number}" (20 characters), the
// title's description as instructions, links both ways and commits; then issues it unless told
// not to. A slip whose issue fails stays recorded and linked, pending issue, and the issue's
// refusal is raised. Result: the emitir result plus parcela_id; without issuing id, parcela_id,
// banco (the account's bank key).
Json gerar_de_parcela(Sessao& sessao, int64_t parcela_id, std::optional<int64_t> conta_cobranca_id = std::nullopt,
                      bool emitir_agora = true);

// Receivable installments "Aberta"/"Parcial", active, without a slip, whose title has a customer
// (only that customer's when given), by due date, at most `limite` read, those with a balance
// listed: id, cliente, documento, parcela, descricao, vencimento, valor.
Json parcelas_sem_boleto(Sessao& sessao, std::optional<int64_t> cliente_id = std::nullopt, int64_t limite = 200);

// gerar_de_parcela for each installment in order, each in its own transactions, going on past a
// failure. Result: gerados (the results of the slips made and issued), falhas (parcela_id, erro),
// quantidade (how many were made and issued), valor_total (their amounts).
Json gerar_em_lote(Sessao& sessao, const std::vector<int64_t>& parcelas,
                   std::optional<int64_t> conta_cobranca_id = std::nullopt);

// ---- lists and batches -----------------------------------------------------------------------

// Active slips without digitable line, not "Pago" or "Cancelado" (of one account when given), by
// due date, at most `limite`: id, documento, sacado, vencimento, valor.
Json pendentes_de_emissao(Sessao& sessao, std::optional<int64_t> conta_id = std::nullopt, int64_t limite = 300);
// Active slips with a digitable line, the same way, plus nosso_numero and enviado (e-mailed).
Json emitidos(Sessao& sessao, std::optional<int64_t> conta_id = std::nullopt, int64_t limite = 300);

// emitir / enviar_por_email for each id in order, each slip in its own transaction, going on past
// a failure (a refused issue gives its our-number back). Result: operacao ("emissão" or "envio
// por e-mail"), feitos (the results), falhas (id, documento, erro), quantidade (how many were
// done).
Json emitir_em_lote(Sessao& sessao, const std::vector<int64_t>& ids);
Json enviar_em_lote(Sessao& sessao, const std::vector<int64_t>& ids);
Json enviar_em_lote(const std::shared_ptr<Motor>& motor, const std::vector<int64_t>& ids);

// One PDF with a page per printable slip, in order; the others listed in falhas (id, documento,
// erro). None printable: "Nenhum dos boletos selecionados pode ser impresso. {first failure}".
struct LotePdf {
    std::string conteudo;  // the PDF bytes
    int64_t quantidade = 0;
    Json falhas = Json::array();
};
LotePdf pdf_em_lote(Sessao& sessao, const std::vector<int64_t>& ids);

// ---- remittances -----------------------------------------------------------------------------

// The account's active issued "Emitido" slips that no remittance carried, by id.
std::vector<std::shared_ptr<Boleto>> pendentes_de_remessa(Sessao& sessao, int64_t conta_id);
// The active pending instructions of the account's slips, by id.
std::vector<std::shared_ptr<InstrucaoBoleto>> instrucoes_pendentes(Sessao& sessao, int64_t conta_id);

// What the next remittance would carry, and whether it can go; writes nothing. The account must
// exist ("Conta de cobrança não encontrada."). Result: conta, banco, layout, avisos, impedimentos
// (what prevents the file), layout_suportado, layouts_disponiveis, quantidade, registros,
// instrucoes, valor_total (slips only), boletos (the first 200 lines: slips to register first,
// then instructions; id, movimento, rotulo, nosso_numero, sacado, vencimento, valor).
Json previa_remessa(Sessao& sessao, int64_t conta_id);

// Generates and records the next remittance file of the account, under the write lock. Checks in
// order: the account exists; something pending ("Nenhum boleto emitido e nenhuma instrução
// pendente nesta conta."); the layout offered by the bank ("O layout {layout} não está
// implementado para o {banco}. Use {layouts} em Cadastros ▸ Contas de Cobrança."); the file (the
// remittance module's refusal with its message, its check of payee and titles included: "A
// remessa não pode ser gerada:" and a line "· {problema}" for each); the file read back ("O
// arquivo gerado não passou na conferência interna:" and a line per problem). Records the remittance (number = the account's
// last + 1), links each slip ("Remessa") and instruction ("Enviada"), stores the number on the
// account; commits. Result: remessa_id, nome_arquivo, layout, quantidade, registros, instrucoes,
// valor_total, conteudo (the file as text). The file is not stored: caminho_arquivo stays empty
// until guardar_remessa.
Json gerar_remessa(Sessao& sessao, int64_t conta_id);

// Exactly the file generating would make now (the next number, now), for the bank's validator;
// records nothing, advances nothing. Nothing pending: "Nada pendente nesta conta para montar um
// arquivo de teste."; a layout not offered: "O layout {layout} não está implementado para o
// {banco}. Use {layouts}."; a file the module refuses, with its message. Result: nome_arquivo,
// layout, quantidade, conteudo, conferencia_ok, problemas (of the file read back, returned
// instead of raised).
Json simular_remessa(Sessao& sessao, int64_t conta_id);

// Test seam: the check of a generated file read back (the remittance module's by default; null
// puts it back).
void _definir_conferencia_do_arquivo(core::boleto::remessa::Validacao (*conferir)(std::string_view));

// Stores a generated remittance's file (as gerar_remessa returned it, Latin-1 on disk) under the
// data folder, owner-only (0600 in 0700 folders): remessas/{CNPJ}/conta-{id}/{nome_arquivo}, never
// over another file ("Já existe o arquivo {caminho} com outro conteúdo; nada foi substituído.");
// records the path in caminho_arquivo and commits. "Remessa {id} não encontrada." for an unknown
// id. Returns the path.
std::filesystem::path guardar_remessa(Sessao& sessao, int64_t remessa_id, std::string_view conteudo);

// The account's remittances, newest first, at most `limite` ("Conta de cobrança não encontrada."
// for an unknown account): id, numero, nome_arquivo, layout, data_geracao (dd/mm/aaaa),
// quantidade, valor_total, enviada, guardado (whether its file is stored on this computer).
Json remessas(Sessao& sessao, int64_t conta_id, int64_t limite = 100);

// A stored remittance file: its name and its bytes (Latin-1, as the bank reads them).
struct ArquivoRemessa {
    std::string nome;
    std::string conteudo;
};
// The file guardar_remessa stored. "Remessa {id} não encontrada."; a remittance without a stored
// file, or whose recorded path lies outside this computer's remittance folder (a row another
// terminal synchronized): "O arquivo da remessa {numero} não está guardado neste computador.";
// a stored file that cannot be read: "Não foi possível ler o arquivo {caminho}.".
ArquivoRemessa arquivo_da_remessa(Sessao& sessao, int64_t remessa_id);

// Stores a slip's PDF under the data folder, owner-only: boletos/{CNPJ}/boleto-{our-number, else
// id}.pdf (replaced when it exists). Returns the path.
std::filesystem::path guardar_pdf(Sessao& sessao, int64_t boleto_id);

}  // namespace pelmar::core::boleto_service
