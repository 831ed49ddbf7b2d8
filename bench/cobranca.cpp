// The slip service's batches beside their raw floor in the same program: a remittance of 10,000
// issued slips generated and recorded (one commit), 1,000 slips issued one transaction each, and
// the PDF of 100 slips. Each floor does the same work with nothing of the service: the same rows
// read and written through prepared SQLite statements in the same transactions, and the same
// bank-slip modules (CNAB file, barcode, PDF) fed directly. The figure to read is the ratio.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "pasta_de_bench.h"
#include "pelmar_core/boleto/bancos.h"
#include "pelmar_core/boleto/pdf.h"
#include "pelmar_core/boleto/remessa.h"
#include "pelmar_core/dados/conexao.h"
#include "pelmar_core/database.h"
#include "pelmar_core/models/cobranca.h"
#include "pelmar_core/models/pessoa.h"
#include "pelmar_core/services/cobranca/boleto_service.h"

using namespace pelmar;
using namespace pelmar::core;
namespace bs = pelmar::core::boleto_service;
namespace bb = pelmar::core::boleto;

namespace {

using bench::Pasta;

// The bank, agency, account, check digit, wallet, issuer, interest and fine set here are typed
// again in `boletos` and in the floors. A value changed in one place only makes the service and
// its floor work on different slips.
int64_t conta_itau() {
    auto s = database::nova_sessao();
    auto c = std::make_shared<ContaCobranca>();
    c->nome = "Itaú da loja";
    c->banco = "Itau";
    c->agencia = "0057";
    c->conta = "12345";
    c->conta_dv = "7";
    c->carteira = "109";
    c->cedente_nome = "Padaria Pão Quente Ltda";
    c->cedente_cpf_cnpj = "11222333000181";
    c->juros_mora_mensal = Decimal(1);
    c->multa_percentual = Decimal(2);
    s.adicionar(c);
    s.commit();
    return c->id;
}

// Returns the id of the single payer that every slip of a case shares, so the floors' payer and
// address queries yield one row each.
int64_t pagador() {
    auto s = database::nova_sessao();
    auto p = std::make_shared<Pessoa>();
    p->nome_razao_social = "João Conceição da Silva";
    p->cpf_cnpj = "12345678909";
    s.adicionar(p);
    // The flush gives the person its id before the address needs it as `pessoa_id`; both rows
    // still go in with the one commit below.
    s.flush();
    auto e = std::make_shared<PessoaEndereco>();
    e->pessoa_id = p->id;
    e->logradouro = "Rua São João";
    e->numero = "1000";
    e->bairro = "Água Branca";
    e->cep = "01310100";
    e->cidade = "São Paulo";
    e->uf = "SP";
    s.adicionar(e);
    s.commit();
    return p->id;
}

// `n` slips of the account, issued (our-number, barcode, line as the bank computes them) or not,
// written in one transaction.
std::vector<int64_t> boletos(int64_t conta, int64_t cliente, int n, bool emitidos) {
    // These values are fed to the bank module directly instead of being read from the row made by
    // `conta_itau`, so they have to stay equal to it.
    const auto& banco = bb::bancos::obter("Itau");
    bb::bancos::Cedente ced{.banco = "Itau", .agencia = "0057", .conta = "12345", .carteira = "109"};
    auto s = database::nova_sessao();
    s.iniciar_escrita();
    std::vector<std::shared_ptr<Boleto>> r;
    for (int i = 0; i < n; ++i) {
        auto b = std::make_shared<Boleto>();
        b->conta_cobranca_id = conta;
        b->cliente_id = cliente;
        b->valor = Decimal::de_texto("150.75");
        // The same due date, 10 April 2025, goes into the barcode below as a calendar date; the
        // two have to move together.
        b->data_vencimento = instante_utc(2025, 4, 10);
        b->numero_documento = "NF-" + std::to_string(i);
        if (emitidos) {
            // Our-numbers run from 1 to `n` while the document numbers run from NF-0 to NF-(n-1).
            // The barcode takes its free field from this number and the typed line is derived from
            // the barcode, so the three are computed in this order.
            const std::string nn = banco.nosso_numero(ced, i + 1);
            const std::string barras = bb::montar_codigo_barras(banco.codigo, std::chrono::year{2025} / 4 / 10, b->valor,
                                                                banco.campo_livre(ced, nn));
            b->nosso_numero = nn;
            b->codigo_barras = barras;
            b->linha_digitavel = bb::linha_digitavel(barras);
        }
        s.adicionar(b);
        r.push_back(b);
    }
    s.commit();
    // The ids are read through the kept pointers once the commit is done, and come back in
    // creation order: `ids[0]` is the slip of NF-0.
    std::vector<int64_t> ids;
    for (auto& b : r) ids.push_back(b->id);
    return ids;
}

// Runs one command in a writing session of its own and commits it, so several calls are several
// transactions.
void sql(const std::string& comando) {
    auto s = database::nova_sessao();
    s.iniciar_escrita();
    s.executar(comando);
    s.commit();
}

// A second connection to the file of the active engine, with the statements prepared on it. It has
// to be made while an engine is active, because the path is asked of it at construction. It owns
// what `preparar` returns, so the cases never finalize a statement themselves.
struct Bruto {
    std::unique_ptr<Conexao> conexao = std::make_unique<Conexao>(database::motor_ativo()->arquivo());
    sqlite3* db() { return conexao->bruto(); }
    // The persistent flag tells SQLite that the statement will be kept and run many times. Text
    // that does not compile, such as a renamed column, throws here during preparation, before the
    // timed loop starts.
    sqlite3_stmt* preparar(const std::string& texto) {
        sqlite3_stmt* st = nullptr;
        if (sqlite3_prepare_v3(db(), texto.c_str(), -1, SQLITE_PREPARE_PERSISTENT, &st, nullptr) != SQLITE_OK)
            throw std::runtime_error(sqlite3_errmsg(db()));
        stmts.push_back(st);
        return st;
    }
    // `sqlite3_exec` runs all the statements of a text separated by semicolons, which
    // `VOLTAR_REMESSA` and `DESEMITIR` rely on; a prepared statement would hold only the first
    // one.
    void exec(const char* t) { sqlite3_exec(db(), t, nullptr, nullptr, nullptr); }
    // The body of the destructor runs before the members are destroyed, so the statements are
    // finalized while `conexao` is still open.
    ~Bruto() {
        for (auto* st : stmts) sqlite3_finalize(st);
    }
    std::vector<sqlite3_stmt*> stmts;
};

// Every column of each row read out, as the record path reads them.
void ler_linhas(sqlite3_stmt* st) {
    // Parameters have to be bound before the call. Reading each column as text makes SQLite
    // produce the value, and `DoNotOptimize` keeps the compiler from dropping the read.
    const int n = sqlite3_column_count(st);
    while (sqlite3_step(st) == SQLITE_ROW)
        for (int k = 0; k < n; ++k) benchmark::DoNotOptimize(sqlite3_column_text(st, k));
    // Without the reset the statement could not be bound again in the next iteration: SQLite
    // refuses a bind on a statement that was stepped and not reset.
    sqlite3_reset(st);
}

// Puts the database back to before the remittance. The slips let go of their remittance before its
// row is deleted, so none points at a missing one, and the account returns to 0 so that the next
// remittance is number 1 again.
const char* const VOLTAR_REMESSA =
    "UPDATE boletos SET status = 'Emitido', remessa_boleto_id = NULL; DELETE FROM remessas_boleto; "
    "UPDATE contas_cobranca SET numero_remessa_atual = 0";

// ---- gerar_remessa of 10,000 slips -------------------------------------------------------------

void BM_gerar_remessa_10000(benchmark::State& st) {
    // Declared first and therefore destroyed last, after the sessions and connections opened
    // further down. The other cases here keep the same order.
    Pasta pasta;
    const int64_t conta = conta_itau();
    // The slips are made already issued, with a barcode, so the timing holds the remittance alone
    // and none of the issuing.
    boletos(conta, pagador(), 10000, true);
    for (auto _ : st) {
        // The session is opened inside the timing. It and the result are destroyed at the end of
        // the loop body, when the clock is running again, so their teardown is part of the figure
        // too.
        auto s = database::nova_sessao();
        auto r = bs::gerar_remessa(s, conta);
        // A remittance with fewer slips would look faster than it is, so any count but 10,000 is
        // reported as an error.
        if (r["registros"] != 10000) st.SkipWithError("remessa incompleta");
        st.PauseTiming();
        // The same three commands as `VOLTAR_REMESSA`, one at a time because `sql` is given a
        // single statement. Without them the second iteration would find the slips already in a
        // remittance.
        for (const char* c : {"UPDATE boletos SET status = 'Emitido', remessa_boleto_id = NULL",
                              "DELETE FROM remessas_boleto", "UPDATE contas_cobranca SET numero_remessa_atual = 0"})
            sql(c);
        st.ResumeTiming();
    }
}
// The count is fixed at 5, as in the floor, so both means come from the same number of runs.
BENCHMARK(BM_gerar_remessa_10000)->Unit(benchmark::kMillisecond)->Iterations(5);

// The floor: in one raw transaction, the pending slips, the payer and its address read, the same
// CNAB file built by the module from titles made beforehand, the remittance row inserted, each
// slip updated with its stamps, the account's number moved; then the commit.
void BM_gerar_remessa_10000_piso(benchmark::State& st) {
    Pasta pasta;
    const int64_t conta = conta_itau();
    const auto ids = boletos(conta, pagador(), 10000, true);
    // Typed by hand from the values of `conta_itau`; the file built here is comparable only while
    // the two agree.
    bb::remessa::CedenteRemessa ced{.banco_codigo = "341", .banco_nome = "Itaú Unibanco",
                                    .nome = "Padaria Pão Quente Ltda", .documento = "11222333000181",
                                    .agencia = "0057", .conta = "12345", .conta_dv = "7", .carteira = "109"};
    // The titles are built before the clock starts and reused by each iteration, so the timing has
    // the CNAB module's work without the cost of filling its input. Title `i` carries our-number
    // `i + 1` and document NF-`i`, as slip `i` of `boletos` does.
    std::vector<bb::remessa::TituloRemessa> titulos;
    for (int i = 0; i < 10000; ++i) {
        bb::remessa::TituloRemessa t;
        t.nosso_numero = bb::bancos::obter("Itau").nosso_numero({}, i + 1);
        t.numero_documento = "NF-" + std::to_string(i);
        t.vencimento = std::chrono::year{2025} / 4 / 10;
        t.emissao = std::chrono::year{2025} / 3 / 5;
        t.valor = Decimal::de_texto("150.75");
        t.sacado_nome = "João Conceição da Silva";
        t.sacado_documento = "12345678909";
        t.sacado_endereco = "Rua São João, 1000";
        t.sacado_bairro = "Água Branca";
        t.sacado_cep = "01310100";
        t.sacado_cidade = "São Paulo";
        t.sacado_uf = "SP";
        t.juros_mensal = Decimal(1);
        t.multa_percentual = Decimal(2);
        titulos.push_back(std::move(t));
    }
    Bruto b;
    std::string colunas;
    // Builds the quoted list of columns the model declares, such as `"id", "uuid"`, with no
    // separator before the first. The floor then reads the columns of the record and follows the
    // model when a column is added.
    for (auto& c : Boleto::descritor().colunas) colunas += std::string(colunas.empty() ? "" : ", ") + '"' + c.nome + '"';
    // Selects the slips that are issued, have a barcode and are in no remittance. `VOLTAR_REMESSA`
    // restores the status and clears the link, so all 10,000 match again in each iteration.
    auto* pendentes = b.preparar("SELECT " + colunas +
                                 " FROM boletos WHERE conta_cobranca_id = ? AND ativo = 1 AND status = 'Emitido' AND "
                                 "codigo_barras IS NOT NULL AND remessa_boleto_id IS NULL ORDER BY id");
    auto* pessoa = b.preparar("SELECT * FROM pessoas WHERE id IN (SELECT cliente_id FROM boletos WHERE conta_cobranca_id = ?)");
    auto* endereco = b.preparar("SELECT * FROM pessoa_enderecos WHERE pessoa_id IN (SELECT cliente_id FROM boletos WHERE conta_cobranca_id = ?)");
    // The constants follow from the data: 10,000 slips of 150.75 add up to 1507500.00, and the
    // sequence is 1 because the account is put back to 0 after each iteration. Changing the number
    // of slips or their value means changing this text.
    auto* inserir = b.preparar("INSERT INTO remessas_boleto (uuid, criado_em, alterado_em, conta_cobranca_id, "
                               "numero_sequencial, nome_arquivo, data_geracao, quantidade_boletos, valor_total) "
                               "VALUES (?, ?, ?, ?, 1, 'CB0101.REM', ?, 10000, '1507500.00')");
    // Besides the status and the link, it writes the change time, the pending mark and the row
    // version, which are the stamps counted as part of the floor's work.
    auto* atualizar = b.preparar("UPDATE boletos SET status = 'Remessa', remessa_boleto_id = ?, alterado_em = ?, "
                                 "pendente_sincronizacao = 1, row_version = row_version + 1 WHERE id = ?");
    auto* numero = b.preparar("UPDATE contas_cobranca SET numero_remessa_atual = 1, alterado_em = ?, "
                              "row_version = row_version + 1 WHERE id = ?");
    for (auto _ : st) {
        // IMMEDIATE takes the write lock at the start, so the transaction does not have to turn
        // from reader into writer after the selects.
        b.exec("BEGIN IMMEDIATE");
        sqlite3_bind_int64(pendentes, 1, conta);
        ler_linhas(pendentes);
        sqlite3_bind_int64(pessoa, 1, conta);
        ler_linhas(pessoa);
        sqlite3_bind_int64(endereco, 1, conta);
        ler_linhas(endereco);
        // The file is built from the titles made beforehand and not from the rows just read; those
        // reads are there for their cost.
        benchmark::DoNotOptimize(bb::remessa::gerar("cnab240", ced, titulos));
        // One time serves every row of the transaction. It is bound with `SQLITE_STATIC`, which
        // makes SQLite keep the pointer without copying, so the string has to live until the last
        // step that uses it.
        const std::string agora = texto_armazenado(agora_utc());
        // A constant uuid is enough because the row is deleted before the next iteration inserts
        // its own.
        sqlite3_bind_text(inserir, 1, "u", -1, SQLITE_STATIC);
        for (int k = 2; k <= 3; ++k) sqlite3_bind_text(inserir, k, agora.c_str(), -1, SQLITE_STATIC);
        sqlite3_bind_int64(inserir, 4, conta);
        sqlite3_bind_text(inserir, 5, agora.c_str(), -1, SQLITE_STATIC);
        sqlite3_step(inserir);
        sqlite3_reset(inserir);
        // Read right after the insert: the value belongs to this connection and would change with
        // another insert. The updates below link the slips to it.
        const int64_t remessa = sqlite3_last_insert_rowid(b.db());
        // 10,000 updates by id inside the one transaction, so the disk commit is paid once and not
        // per slip.
        for (int64_t id : ids) {
            sqlite3_bind_int64(atualizar, 1, remessa);
            sqlite3_bind_text(atualizar, 2, agora.c_str(), -1, SQLITE_STATIC);
            sqlite3_bind_int64(atualizar, 3, id);
            sqlite3_step(atualizar);
            sqlite3_reset(atualizar);
        }
        sqlite3_bind_text(numero, 1, agora.c_str(), -1, SQLITE_STATIC);
        sqlite3_bind_int64(numero, 2, conta);
        sqlite3_step(numero);
        sqlite3_reset(numero);
        b.exec("COMMIT");
        st.PauseTiming();
        // Runs after the COMMIT and off the clock, outside any explicit transaction, so each of
        // its three statements commits by itself.
        b.exec(VOLTAR_REMESSA);
        st.ResumeTiming();
    }
}
BENCHMARK(BM_gerar_remessa_10000_piso)->Unit(benchmark::kMillisecond)->Iterations(5);

// ---- emitir_em_lote of 1,000 ---------------------------------------------------------------------

const char* const DESEMITIR =
    "UPDATE boletos SET nosso_numero = NULL, codigo_barras = NULL, linha_digitavel = NULL; "
    "UPDATE contas_cobranca SET proximo_nosso_numero = 1";

// The slips start without number, barcode or line, which is the work being timed. After each
// iteration `DESEMITIR` clears the three fields and sets the account's counter to 1, so every
// iteration issues the same 1,000 slips again from the same starting number.
void BM_emitir_em_lote_1000(benchmark::State& st) {
    Pasta pasta;
    const int64_t conta = conta_itau();
    const auto ids = boletos(conta, pagador(), 1000, false);
    for (auto _ : st) {
        auto s = database::nova_sessao();
        auto r = bs::emitir_em_lote(s, ids);
        // Slips left out of the batch would shorten the time, so a quantity other than 1,000 is
        // reported as an error.
        if (r["quantidade"] != 1000) st.SkipWithError("lote incompleto");
        st.PauseTiming();
        Bruto b;
        b.exec(DESEMITIR);
        st.ResumeTiming();
    }
}
BENCHMARK(BM_emitir_em_lote_1000)->Unit(benchmark::kMillisecond)->Iterations(3);

// The floor: per slip one raw transaction that reads the slip and the account, moves the
// account's counter, computes the same our-number, free field and barcode, and writes the slip.
void BM_emitir_em_lote_1000_piso(benchmark::State& st) {
    Pasta pasta;
    const int64_t conta = conta_itau();
    const auto ids = boletos(conta, pagador(), 1000, false);
    const auto& banco = bb::bancos::obter("Itau");
    // Has to match the account's row: the number and the free field are computed from this, while
    // the row itself is read only for the cost of reading it.
    bb::bancos::Cedente ced{.banco = "Itau", .agencia = "0057", .conta = "12345", .carteira = "109"};
    Bruto b;
    std::string colunas;
    for (auto& c : Boleto::descritor().colunas) colunas += std::string(colunas.empty() ? "" : ", ") + '"' + c.nome + '"';
    auto* ler_boleto = b.preparar("SELECT " + colunas + " FROM boletos WHERE id = ?");
    auto* ler_conta = b.preparar("SELECT * FROM contas_cobranca WHERE id = ?");
    auto* contador = b.preparar("UPDATE contas_cobranca SET proximo_nosso_numero = ?, alterado_em = ?, "
                                "row_version = row_version + 1 WHERE id = ?");
    auto* gravar = b.preparar("UPDATE boletos SET nosso_numero = ?, codigo_barras = ?, linha_digitavel = ?, "
                              "banco = 'Itau', carteira = '109', alterado_em = ?, pendente_sincronizacao = 1, "
                              "row_version = row_version + 1 WHERE id = ?");
    for (auto _ : st) {
        // Starts again at 1 in each iteration, in step with the counter that `DESEMITIR` puts
        // back.
        int64_t sequencial = 1;
        for (int64_t id : ids) {
            // The transaction is inside the loop over the slips, so an iteration pays 1,000
            // commits. Moving it outside would turn the floor into a single-commit batch and
            // change what the ratio means.
            b.exec("BEGIN IMMEDIATE");
            sqlite3_bind_int64(ler_boleto, 1, id);
            ler_linhas(ler_boleto);
            sqlite3_bind_int64(ler_conta, 1, conta);
            ler_linhas(ler_conta);
            const std::string agora = texto_armazenado(agora_utc());
            // The account stores the next free number: the first slip takes 1 and leaves 2, the
            // last takes 1000 and leaves 1001. `sequencial` is incremented only further down, when
            // the our-number is made, so this bind has to come before it.
            sqlite3_bind_int64(contador, 1, sequencial + 1);
            sqlite3_bind_text(contador, 2, agora.c_str(), -1, SQLITE_STATIC);
            sqlite3_bind_int64(contador, 3, conta);
            sqlite3_step(contador);
            sqlite3_reset(contador);
            const std::string nn = banco.nosso_numero(ced, sequencial++);
            const std::string barras = bb::montar_codigo_barras(banco.codigo, std::chrono::year{2025} / 4 / 10,
                                                                Decimal::de_texto("150.75"), banco.campo_livre(ced, nn));
            const std::string linha = bb::linha_digitavel(barras);
            // The four texts are bound without a copy and live until the end of this pass, after
            // the step. The reset leaves the old pointers bound, but each one is bound anew before
            // the next step.
            sqlite3_bind_text(gravar, 1, nn.c_str(), -1, SQLITE_STATIC);
            sqlite3_bind_text(gravar, 2, barras.c_str(), -1, SQLITE_STATIC);
            sqlite3_bind_text(gravar, 3, linha.c_str(), -1, SQLITE_STATIC);
            sqlite3_bind_text(gravar, 4, agora.c_str(), -1, SQLITE_STATIC);
            sqlite3_bind_int64(gravar, 5, id);
            sqlite3_step(gravar);
            sqlite3_reset(gravar);
            b.exec("COMMIT");
        }
        st.PauseTiming();
        b.exec(DESEMITIR);
        st.ResumeTiming();
    }
}
BENCHMARK(BM_emitir_em_lote_1000_piso)->Unit(benchmark::kMillisecond)->Iterations(3);

// ---- pdf_em_lote of 100 ------------------------------------------------------------------------

void BM_pdf_em_lote_100(benchmark::State& st) {
    // Nothing is put back between iterations, unlike the remittance and issuing cases, and the
    // number of iterations is left to the library.
    Pasta pasta;
    const int64_t conta = conta_itau();
    const auto ids = boletos(conta, pagador(), 100, true);
    for (auto _ : st) {
        auto s = database::nova_sessao();
        auto r = bs::pdf_em_lote(s, ids);
        if (r.quantidade != 100) st.SkipWithError("lote incompleto");
        benchmark::DoNotOptimize(r.conteudo);
    }
}
BENCHMARK(BM_pdf_em_lote_100)->Unit(benchmark::kMillisecond);

// The floor: the same 100 rows, their payer and address read raw, and the PDF module fed the
// same printed data made beforehand.
void BM_pdf_em_lote_100_piso(benchmark::State& st) {
    Pasta pasta;
    const int64_t conta = conta_itau();
    const auto ids = boletos(conta, pagador(), 100, true);
    std::vector<bb::pdf::DadosBoleto> paginas;
    {
        // The block closes this session before the raw connection is opened and the timing begins.
        auto s = database::nova_sessao();
        for (int64_t id : ids) {
            auto b = s.obter<Boleto>(id);
            bb::pdf::DadosBoleto d;
            d.banco_codigo = "341";
            d.banco_nome = "Itaú Unibanco";
            // Dereferencing the line, the barcode and our-number relies on `boletos` having been
            // called with `true`; slips not issued have none of them.
            d.linha_digitavel = *b->linha_digitavel;
            d.codigo_barras = *b->codigo_barras;
            d.vencimento = std::chrono::year{2025} / 4 / 10;
            d.valor = b->valor;
            d.nosso_numero = *b->nosso_numero + "-0";
            d.agencia_codigo = "0057 / 12345-7";
            d.carteira = "109";
            d.numero_documento = *b->numero_documento;
            d.beneficiario = "Padaria Pão Quente Ltda";
            d.beneficiario_documento = "11222333000181";
            d.pagador = "João Conceição da Silva";
            d.pagador_documento = "12345678909";
            d.pagador_endereco = "Rua São João, 1000 — Água Branca — São Paulo/SP";
            d.instrucoes = {"Após o vencimento, multa de 2%.", "Juros de mora de 1% ao mês (pro rata die)."};
            paginas.push_back(std::move(d));
        }
    }
    Bruto b;
    std::string colunas;
    for (auto& c : Boleto::descritor().colunas) colunas += std::string(colunas.empty() ? "" : ", ") + '"' + c.nome + '"';
    std::string marcas;
    // One mark per id, so three ids give `?,?,?`. SQLite limits the parameters of a statement; 100
    // is well within it, but a much larger batch could fail to prepare.
    for (std::size_t i = 0; i < ids.size(); ++i) marcas += i ? ",?" : "?";
    auto* ler = b.preparar("SELECT " + colunas + " FROM boletos WHERE id IN (" + marcas + ")");
    auto* pessoa = b.preparar("SELECT * FROM pessoas WHERE id IN (SELECT cliente_id FROM boletos WHERE conta_cobranca_id = ?)");
    auto* endereco = b.preparar("SELECT * FROM pessoa_enderecos WHERE pessoa_id IN (SELECT cliente_id FROM boletos WHERE conta_cobranca_id = ?)");
    for (auto _ : st) {
        // SQLite numbers parameters from 1, so `ids[0]` goes to parameter 1 and `ids[99]` to
        // parameter 100.
        for (std::size_t i = 0; i < ids.size(); ++i) sqlite3_bind_int64(ler, static_cast<int>(i + 1), ids[i]);
        ler_linhas(ler);
        sqlite3_bind_int64(pessoa, 1, conta);
        ler_linhas(pessoa);
        sqlite3_bind_int64(endereco, 1, conta);
        ler_linhas(endereco);
        // The pages come from `paginas`, in the order of `ids`; the order in which the rows above
        // were read does not matter.
        benchmark::DoNotOptimize(bb::pdf::gerar_varios(paginas));
    }
}
BENCHMARK(BM_pdf_em_lote_100_piso)->Unit(benchmark::kMillisecond);

}  // namespace
