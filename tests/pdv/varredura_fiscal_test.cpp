// A fiscal shop killed at random: the shop fixture in fiscal mode, its counter run in a program of
// its own (the bridge with the offline queue's thread) that sells, cancels, returns, issues NFC-e
// again and runs the queue while the test authority is slow, times out or cannot be reached,
// killed with SIGKILL at a random moment and started again on the same folder, round after
// round. After the last restart and one queue run: every sale holds at most one authorized
// document and every key the authority authorized is the note of the sale that holds it, no
// number is used twice, and no sale, line, payment part, cash movement, stock movement or
// installment is lost or doubled. PELMAR_VARREDURA_RODADAS sets the rounds (CI runs fewer).
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <algorithm>
#include <map>
#include <random>
#include <set>
#include <thread>

#include <fmt/format.h>

#include "acbr_emulador/nfe/apoio_nfe.h"
#include "apoio/pasta_temporaria.h"
#include "pdv/emitente_de_teste.h"
#include "pelmar_core/database.h"
#include "pelmar_core/models/acesso.h"
#include "pelmar_core/models/caixa.h"
#include "pelmar_core/models/financeiro.h"
#include "pelmar_core/models/fiscal.h"
#include "pelmar_core/models/pessoa.h"
#include "pelmar_core/models/produto.h"
#include "pelmar_core/models/venda.h"
#include "pelmar_core/services/fiscal/nfce_contingencia_service.h"
#include "pelmar_pdv/api.h"
#include "pelmar_pdv/fila_contingencia.h"
#include "services/acesso/apoio_acesso.h"

using namespace pelmar;
using namespace pelmar::core;
namespace fs = std::filesystem;
namespace nfe = pelmar::teste::nfe;

namespace {

// Program that montar_loja runs once to create the shop folder, taken from the same build tree as
// this test.
const fs::path FIXTURE = fs::path(PELMAR_DIR_BUILD) / "loja_fixture";
// Set on each product before the rounds and used again as the base of the final stock check, so
// the two must stay the same value. It is far more than the counter can sell in a run.
const Decimal ESTOQUE_INICIAL(1000000);

// Unset, non-numeric, zero and negative values all give 24 rounds: "abc" converts to 0 and falls
// back, while "5" gives 5.
int rodadas() {
    const char* v = std::getenv("PELMAR_VARREDURA_RODADAS");
    return v && std::atoi(v) > 0 ? std::atoi(v) : 24;
}

// LOCALAPPDATA is set in the command itself, so the setting reaches just the fixture's process.
// Its standard output is read to the end before pclose and must be a single JSON document. A
// non-zero exit throws with that output as the message.
Json montar_loja(const fs::path& base) {
    std::string saida;
    const std::string comando = "LOCALAPPDATA='" + base.string() + "' '" + FIXTURE.string() + "' fiscal";
    FILE* f = popen(comando.c_str(), "r");
    if (!f) throw std::runtime_error("loja_fixture não executou");
    char bloco[4096];
    for (size_t n; (n = fread(bloco, 1, sizeof bloco, f)) > 0;) saida.append(bloco, n);
    if (pclose(f) != 0) throw std::runtime_error("loja_fixture falhou: " + saida);
    return Json::parse(saida);
}

// Two decimals with a point: 22.9 becomes "22.90".
std::string dinheiro(double v) { return fmt::format("{:.2f}", v); }

// One operation of the counter, drawn at random, through the page's catalogue as the page calls it.
class Balcao {
public:
    // The seed fixes the sequence of draws, not the outcome, since what a draw picks depends on
    // the sales the shop holds at that moment.
    Balcao(const Json& loja, unsigned semente) : loja_(loja), sorte_(semente) {}

    // A refusal comes back as an ordinary answer, and uma_operacao goes on to the next draw
    // whatever it says. An exception is different: it leaves through programa, ends the process by
    // itself and fails the round.
    Json chamar(const std::string& op, Json args = Json::array()) { return pdv::catalogo_pdv().chamar(api_, op, args); }

    void abrir() {
        chamar("status");
        Json e = chamar("entrar", {loja_["caixa"]["login"], loja_["caixa"]["senha"]});
        if (e["ok"] != true) throw std::runtime_error(e.dump());
        chamar("abrir_caixa", {"100"});  // already open after a restart: refused, and the session goes on
    }

    // The thresholds are cumulative: 0 to 57 sells, 58 to 69 cancels, 70 to 83 returns, 84 to 93
    // issues again and 94 to 99 runs the queue. Sales lead, so that the other operations have
    // something to act on.
    void uma_operacao() {
        const int r = int(sorte_() % 100);
        if (r < 58) vender();
        else if (r < 70) cancelar();
        else if (r < 84) devolver();
        else if (r < 94) emitir_de_novo();
        else chamar("transmitir_contingencia");
    }

private:
    Json supervisor() const { return {{"login", loja_["supervisor"]["login"]}, {"senha", loja_["supervisor"]["senha"]}}; }

    // One to three lines. Products are drawn with replacement, so the same one can fill two lines,
    // which is why the later checks count movements by line but add quantities by product.
    Json carrinho() {
        Json itens = Json::array();
        const Json& produtos = loja_["produtos"];
        const int linhas = 1 + int(sorte_() % 3);
        for (int i = 0; i < linhas; ++i) {
            const Json& p = produtos[sorte_() % produtos.size()];
            // This barcode is the one product given fractional quantities, 0.375 or 1.250; the
            // others get 1, 2 or 3.
            const bool kg = p["codigo_barras"] == "2000000000015";
            const std::string q = kg ? (sorte_() % 2 ? "0.375" : "1.250") : std::to_string(1 + sorte_() % 3);
            itens.push_back({{"produto_id", p["id"]}, {"quantidade", q}});
        }
        return itens;
    }

    // The answer of finalizar_venda is not examined. The final checks judge the records on disk
    // instead, because a kill can fall between the commit and the answer.
    void vender() {
        Json itens = carrinho();
        // One sale in ten carries a discount of 0.50, and those are the ones sent with the
        // supervisor's credentials.
        const bool desconto = sorte_() % 10 == 0;
        const std::string manual = desconto ? "0,50" : "0";
        Json forma = "Dinheiro";
        Json cliente = nullptr, condicao = nullptr;
        // Draws 4 and 5 keep the default, so at least a third of the sales are plain cash.
        switch (sorte_() % 6) {
            case 0: forma = "Pix"; break;
            case 1: forma = "Cartão de Débito"; break;
            case 2:
                forma = "Crediário";
                cliente = loja_["cliente"]["id"];
                condicao = loja_["condicao_crediario"]["id"];
                break;
            // The total is asked for with the same cart and discount that finalizar_venda
            // receives. For 18.90 the parts are 1.00 by Pix and 22.90 in cash, that is 23.90
            // tendered and 5.00 of change. With a total of 1.00 or less nothing would be left for
            // the cash part, so the sale stays plain cash.
            case 3: {  // two parts: 1.00 by Pix and the rest in cash, with change
                Json c = chamar("calcular_venda", {itens, nullptr, manual});
                if (c["ok"] != true) return;
                const double total = c["total"].get<double>();
                if (total <= 1.0) break;
                forma = Json::array({{{"forma", "Pix"}, {"valor", "1,00"}},
                                     {{"forma", "Dinheiro"}, {"valor", dinheiro(total - 1.0 + 5.0)}}});
                break;
            }
            default: break;
        }
        chamar("finalizar_venda", {itens, forma, cliente, "", manual, 0, condicao, nullptr, nullptr,
                                   desconto ? supervisor() : Json(nullptr)});
    }

    // Null when the call is refused or there are no sales yet; callers test for it before reading
    // a field.
    Json uma_venda_recente() {
        Json v = chamar("ultimas_vendas", {8});
        if (v["ok"] != true || v["vendas"].empty()) return nullptr;
        return v["vendas"][sorte_() % v["vendas"].size()];
    }

    void cancelar() {
        Json v = uma_venda_recente();
        if (v.is_null() || v["status"] != "Finalizada") return;
        chamar("cancelar_venda", {v["numero"], "cliente desistiu", supervisor()});
    }

    // Gives back one unit, or the whole remainder when less than one is left: a line of 1.250 goes
    // back as 1 and then, if drawn again, as 0.250. Several returns can thus pile up on one sale,
    // which the sold-against-returned check relies on.
    void devolver() {
        Json v = uma_venda_recente();
        if (v.is_null() || v["status"] != "Finalizada") return;
        Json d = chamar("itens_disponiveis_devolucao", {v["numero"]});
        if (d["ok"] != true || d["itens"].empty()) return;
        const Json& item = d["itens"][sorte_() % d["itens"].size()];
        const double disponivel = item["quantidade_disponivel"].get<double>();
        const std::string q = disponivel >= 1.0 ? "1" : fmt::format("{:.3f}", disponivel);
        chamar("registrar_devolucao",
               {v["numero"], Json::array({{{"produto_id", item["produto_id"]}, {"quantidade", q}}}), "avaria", "Devolucao"});
    }

    // The sale is not checked for a document it already holds, so this also asks for a second
    // issue of an authorized sale, the case the one-document check is there for.
    void emitir_de_novo() {
        Json v = uma_venda_recente();
        if (v.is_null() || v["status"] != "Finalizada") return;
        chamar("emitir_nfce", {v["id"]});
    }

    Json loja_;
    std::mt19937 sorte_;
    pdv::PdvApi api_;
};

// The shop's program: the counter at work and the offline queue's thread beside it, until killed.
[[noreturn]] void programa(const Json& loja, unsigned semente, int pronto) {
    int rc = 0;
    try {
        // The process is a fork of the test, so it resets the database state it inherited and
        // opens the installation itself, as a freshly started program would.
        database::_reiniciar_estado();
        database::inicializar_instalacao();
        Balcao balcao(loja, semente);
        balcao.abrir();
        // Started once the counter is open. The intervals are short because a round may last
        // barely more than a second after the ready byte.
        pdv::FilaContingencia fila(std::chrono::milliseconds(150), [] { return database::motor_ativo(); },
                                   [](const std::shared_ptr<Motor>&) { return std::optional(std::chrono::milliseconds(300)); });
        // The parent starts its countdown on this byte, so the kill lands among the operations and
        // not during start-up or sign-in.
        if (write(pronto, "x", 1) != 1) throw std::runtime_error("canal fechado");
        // There is no normal way out: the loop ends by SIGKILL or by an exception.
        for (;;) balcao.uma_operacao();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "programa da loja falhou: %s\n", e.what());
        rc = 1;
    }
    // _exit skips the exit handlers and buffered output copied from the test process by fork,
    // which must run or be flushed once, in the parent.
    _exit(rc);
}

// No value counts as 0. A value that is not an integer makes std::get throw.
int64_t inteiro(Sessao& s, const std::string& sql, std::vector<Parametro> p = {}) {
    auto v = s.escalar(sql, std::move(p));
    return v ? std::get<int64_t>(*v) : 0;
}

}  // namespace

// The parent seeds the shop, lets one forked program at a time work on it, restarts it in its own
// process and then reads the tables. The seed goes into the failure messages, but it repeats just
// the draws: where a kill lands also depends on the machine's timing.
TEST(VarreduraFiscal, loja_morta_a_qualquer_momento_nao_perde_nem_duplica_nada_e_cada_venda_tem_um_documento) {
    teste::PastaTemporaria pasta;
    nfe::Variavel dados_base{"LOCALAPPDATA", pasta.caminho().string()};
    nfe::Variavel biblioteca{"PELMAR_ACBR_DIR", std::string(PELMAR_DIR_BUILD) + "/lib/acbr"};
    const Json loja = montar_loja(pasta.caminho());
    // The parent rewrites this file before each round; it is how the faults reach the emulated
    // authority used by the forked program.
    const fs::path arquivo_falhas = loja["fiscal"]["falhas_sefaz"].get<std::string>();
    const std::string csc = loja["fiscal"]["csc"];
    nfe::Variavel sefaz{"PELMAR_EMULADOR_NFE", arquivo_falhas.string()};

    // Stock and credit enough for every round; quick password hashes for the many sign-ins.
    database::_reiniciar_estado();
    database::inicializar_instalacao();
    {
        auto s = database::nova_sessao();
        s.iniciar_escrita();
        // Changed directly, with no stock movement written, so the final check adds the movements
        // to this constant. The loaded objects are edited in place and the commit writes them.
        for (auto& p : s.consultar<Produto>("")) p->estoque = ESTOQUE_INICIAL;
        auto c = s.obter<Pessoa>(loja["cliente"]["id"].get<int64_t>());
        c->limite_credito = Decimal(10000000);
        s.commit();
        // Accounts live in the global database, hence a second session with its own transaction.
        // The passwords stay the same and just the stored hashes change, so the credentials in the
        // fixture's JSON still sign in.
        auto g = database::nova_sessao_global();
        g.iniciar_escrita();
        for (const char* quem : {"caixa", "supervisor"})
            if (auto u = g.primeiro<Usuario>("WHERE login = ?", {loja[quem]["login"].get<std::string>()}))
                u->senha_hash = teste::hash_rapido(loja[quem]["senha"].get<std::string>());
        g.commit();
    }
    // Comes after both sessions have closed and before the first fork, so that no child starts
    // with the parent's seeding state.
    database::_reiniciar_estado();

    // This generator picks each round's fault, the program's seed and the delay before the kill.
    const unsigned semente = std::random_device{}();
    std::mt19937 sorte(semente);
    // Four of the nine entries are empty, so about four rounds in nine run without a fault. The
    // drawn entry holds for the whole round.
    const char* FALHAS[] = {"", "", "", "", "Enviar = atraso_ms:250\n", "Enviar = atraso_resposta_ms:250\n",
                            "Enviar = timeout\n", "Enviar = sem_conexao\n", "Enviar = atraso_ms:40\n"};
    const int total_rodadas = rodadas();
    const auto inicio = std::chrono::steady_clock::now();
    int mortas = 0;
    for (int rodada = 0; rodada < total_rodadas; ++rodada) {
        teste::gravar_falhas_sefaz(arquivo_falhas, csc, FALHAS[sorte() % std::size(FALHAS)]);
        int canal[2];
        ASSERT_EQ(pipe(canal), 0);
        // Drawn before the fork: a draw made in the child would advance the child's copy of the
        // generator and leave the parent's where it was.
        const unsigned semente_do_programa = sorte();
        pid_t filho = fork();
        ASSERT_GE(filho, 0);
        if (filho == 0) {
            close(canal[0]);
            // Does not return, so the child cannot reach the parent's assertions or start rounds
            // of its own.
            programa(loja, semente_do_programa, canal[1]);
        }
        // While the parent kept its own write end open, the read below would block for good if the
        // program died before sending its byte. With it closed, that read returns 0 and the
        // assertion reports the round.
        close(canal[1]);
        char x;
        ASSERT_EQ(read(canal[0], &x, 1), 1) << "o programa não abriu o caixa (rodada " << rodada << ", semente " << semente << ")";
        close(canal[0]);
        // Between 30 and 1229 ms.
        std::this_thread::sleep_for(std::chrono::milliseconds(30 + sorte() % 1200));
        kill(filho, SIGKILL);
        int status = 0;
        // Waiting for the end of the killed process keeps two programs from working on the same
        // folder in successive rounds.
        waitpid(filho, &status, 0);
        // False when the program left through _exit after an exception, so an error inside it is
        // not mistaken for a kill.
        ASSERT_TRUE(WIFSIGNALED(status)) << "o programa terminou sozinho (rodada " << rodada << ", semente " << semente << ")";
        ++mortas;
    }
    const double segundos = std::chrono::duration<double>(std::chrono::steady_clock::now() - inicio).count();

    // The last restart, with the authority in order, and one queue run.
    teste::gravar_falhas_sefaz(arquivo_falhas, csc);
    database::_reiniciar_estado();
    database::inicializar_instalacao();
    // The last round may have ended with the authority out of reach, so this is set before the
    // queue runs.
    nfce_contingencia::marcar_online();
    {
        auto s = database::nova_sessao();
        // Checks that the run itself succeeded; that it left nothing waiting is checked further
        // down with nfce_pendentes.
        Json fila = nfce_contingencia::transmitir_contingencia(s);
        EXPECT_EQ(fila["ok"], true) << fila.dump() << " (semente " << semente << ")";
    }

    auto s = database::nova_sessao();
    SCOPED_TRACE(fmt::format("semente {}", semente));
    // SQLite answers with the single row "ok" when it finds no damage in the file.
    EXPECT_EQ(s.linhas("PRAGMA integrity_check")[0][0], Valor{std::string("ok")});

    // Sales and returns share one sequence: each number once, none skipped.
    const int64_t registros = inteiro(s, "SELECT COUNT(*) FROM vendas");
    // As many distinct numbers as rows means no repeats, and a highest number equal to the row
    // count means no gaps. Rows 1, 2, 3, 5, 6 pass the first test with 5 and fail the second,
    // where the maximum is 6.
    EXPECT_EQ(inteiro(s, "SELECT COUNT(DISTINCT numero) FROM vendas"), registros);
    EXPECT_EQ(inteiro(s, "SELECT COALESCE(MAX(numero), 0) FROM vendas"), registros);

    // Every table read once, then each record checked against its own commit's siblings.
    auto por_venda = [&](auto registros) {
        // For the models whose venda_id is optional. Rows tied to no sale are left out, so stock
        // or cash movements made outside a sale do not enter the checks.
        std::map<int64_t, std::vector<typename decltype(registros)::value_type>> r;
        for (auto& x : registros)
            if (x->venda_id) r[*x->venda_id].push_back(x);
        return r;
    };
    std::map<int64_t, std::vector<std::shared_ptr<VendaItem>>> itens;
    for (auto& i : s.consultar<VendaItem>("")) itens[i->venda_id].push_back(i);
    std::map<int64_t, std::vector<std::shared_ptr<VendaPagamento>>> partes_de;
    for (auto& p : s.consultar<VendaPagamento>("")) partes_de[p->venda_id].push_back(p);
    auto estoque = por_venda(s.consultar<MovimentacaoEstoque>(""));
    auto caixa = por_venda(s.consultar<MovimentoCaixa>(""));
    auto titulos = por_venda(s.consultar<TituloFinanceiro>(""));
    std::map<int64_t, std::vector<std::shared_ptr<ParcelaFinanceira>>> parcelas;
    for (auto& p : s.consultar<ParcelaFinanceira>("")) parcelas[p->titulo_id].push_back(p);
    std::map<int64_t, std::shared_ptr<NotaSaida>> notas;
    // Keeps each note that points at a sale, including attempts the sale itself does not hold.
    std::map<int64_t, std::vector<std::shared_ptr<NotaSaida>>> notas_da_venda;
    for (auto& n : s.consultar<NotaSaida>("")) {
        notas[n->id] = n;
        if (n->venda_id) notas_da_venda[*n->venda_id].push_back(n);
    }
    std::map<int64_t, std::vector<std::shared_ptr<Venda>>> devolucoes_de;
    const auto todas = s.consultar<Venda>("ORDER BY id");
    for (auto& v : todas)
        if (v->venda_origem_id) devolucoes_de[*v->venda_origem_id].push_back(v);
    auto contar = [](const auto& lista, auto&& condicao) {
        return int64_t(std::count_if(lista.begin(), lista.end(), [&](const auto& x) { return condicao(*x); }));
    };
    // An empty list sums to 0, so a lost record shows up as a failed comparison.
    auto somar = [](const auto& lista, auto&& campo) {
        Decimal r(0);
        for (auto& x : lista) r += campo(*x);
        return r;
    };

    int64_t vendas = 0, canceladas = 0, devolucoes = 0, no_crediario = 0, com_nfce = 0;
    for (auto& v : todas) {
        SCOPED_TRACE(fmt::format("{} {} ({})", v->tipo, v->numero, v->status));
        // Indexing creates an empty list for a sale that has no rows, so missing records fail an
        // expectation instead of throwing. References into a std::map stay valid while later
        // lookups insert other entries.
        const auto& linhas = itens[v->id];
        const auto& partes = partes_de[v->id];
        const auto& mov_estoque = estoque[v->id];
        const auto& mov_caixa = caixa[v->id];
        EXPECT_GE(linhas.size(), 1u);
        EXPECT_EQ(somar(linhas, [](auto& i) { return i.total; }), v->sub_total);
        // Every line moved its stock once, in the sale's (or the return's) own commit.
        const std::string saida = v->tipo == "Venda" ? "Saida" : "Entrada";
        // Counted by line: a sale of three lines needs three movements, where two would mean one
        // lost and four one doubled.
        EXPECT_EQ(contar(mov_estoque, [&](auto& m) { return m.tipo == saida; }), int64_t(linhas.size()));
        // What was kept after change: parts of 1.00 and 22.90 with 5.00 of change give 18.90.
        const Decimal pago = somar(partes, [](auto& p) { return p.valor - p.troco; });
        if (v->tipo != "Venda") {
            ++devolucoes;
            // What each refund part gave back left the drawer once.
            EXPECT_EQ(somar(mov_caixa, [](auto& m) { return m.tipo == "Devolucao" ? m.valor : Decimal(0); }), pago);
            // A return is done here; the checks below hold for sales.
            continue;
        }
        ++vendas;
        EXPECT_EQ(v->total, v->sub_total - v->desconto);
        EXPECT_GE(partes.size(), 1u);
        EXPECT_EQ(pago, v->total);
        // The count and the sum on the next line work together: a movement split in two would keep
        // the sum right, and one with a wrong value would keep the count right.
        EXPECT_EQ(contar(mov_caixa, [](auto& m) { return m.tipo == "Venda"; }), int64_t(partes.size()));
        EXPECT_EQ(somar(mov_caixa, [](auto& m) { return m.tipo == "Venda" ? m.valor : Decimal(0); }), v->total);
        // Goods that came in under the sale's own id, expected just for a cancellation. A return's
        // entries are stored under the return's id and were checked when the loop met that record.
        const int64_t entradas = contar(mov_estoque, [](auto& m) { return m.tipo == "Entrada"; });
        if (v->status == "Cancelada") {
            ++canceladas;
            EXPECT_EQ(entradas, int64_t(linhas.size()));
            EXPECT_EQ(somar(mov_caixa, [](auto& m) { return m.tipo == "Devolucao" ? m.valor : Decimal(0); }), v->total);
        } else {
            EXPECT_EQ(entradas, 0);
        }
        // Never more returned of a product than the sale sold of it.
        std::map<int64_t, Decimal> devolvido, vendido;
        for (auto& d : devolucoes_de[v->id])
            for (auto& i : itens[d->id]) devolvido[i->produto_id] += i->quantidade;
        for (auto& i : linhas) vendido[i->produto_id] += i->quantidade;
        for (auto& [produto, q] : devolvido) EXPECT_LE(q, vendido[produto]) << "produto " << produto;
        // A credit sale: one title, its installments summing it.
        const bool credito = contar(partes, [](auto& p) { return p.tipo == "Crediario"; }) > 0;
        EXPECT_EQ(titulos[v->id].size(), credito ? 1u : 0u);
        // The size test protects front() when the title is missing; the expectation above has
        // already reported that.
        if (credito && titulos[v->id].size() == 1) {
            ++no_crediario;
            const auto& t = *titulos[v->id].front();
            EXPECT_EQ(int64_t(parcelas[t.id].size()), loja["condicao_crediario"]["numero_parcelas"].get<int64_t>());
            // The installments must add up to the exact value after rounding, as 3.33, 3.33 and
            // 3.34 do for 10.00.
            EXPECT_EQ(somar(parcelas[t.id], [](auto& p) { return p.valor; }), t.valor_total);
        }
        // At most one authorized document, and the one the sale holds.
        std::set<int64_t> dela;
        for (auto& n : notas_da_venda[v->id]) dela.insert(n->id);
        if (v->nota_saida_id) dela.insert(*v->nota_saida_id);
        int64_t autorizadas = 0;
        std::string quais;
        for (int64_t id : dela) {
            const auto& n = *notas[id];
            autorizadas += n.status == "Autorizada";
            quais += fmt::format(" [{} nº {} {} chave {} tentativa de {} contingência {} motivo {}]", n.id, n.numero.value_or("?"),
                                 n.status, n.chave.value_or("-"), n.tentativa_aberta_id.value_or(0),
                                 n.xml_contingencia.has_value(), n.motivo_rejeicao.value_or("-"));
        }
        // Zero is allowed here, since a sale may have been killed before its issue or had it
        // refused.
        EXPECT_LE(autorizadas, 1) << quais;
        if (v->chave_nfce) {
            ++com_nfce;
            // ASSERT rather than EXPECT, because the next lines dereference the note.
            ASSERT_TRUE(v->nota_saida_id && notas.count(*v->nota_saida_id));
            const auto& n = *notas[*v->nota_saida_id];
            EXPECT_EQ(n.chave, v->chave_nfce);
            EXPECT_EQ(n.status, "Autorizada") << "a fila final autoriza a nota que espera" << quais;
        }
    }
    // Stock: what the movements say, and nothing else.
    std::map<int64_t, Decimal> saldo;
    // Movements of sales and of returns, each under its own id. A product with 3 sold and 1
    // returned must end at 999998.
    for (auto& [_, movs] : estoque)
        for (auto& m : movs) saldo[m->produto_id] += m->tipo == "Entrada" ? m->quantidade : -m->quantidade;
    for (auto& p : s.consultar<Produto>("")) EXPECT_EQ(p->estoque, ESTOQUE_INICIAL + saldo[p->id]) << p->descricao;

    // The notes: each number once per model and series; nothing left waiting.
    EXPECT_EQ(inteiro(s, "SELECT COUNT(*) FROM (SELECT 1 FROM notas_saida WHERE numero IS NOT NULL GROUP BY modelo, serie, numero "
                         "HAVING COUNT(*) > 1)"),
              0);
    EXPECT_EQ(nfce_contingencia::nfce_pendentes(s), 0);
    // Every key the authority holds as authorized is the note of the sale that holds it.
    const fs::path registro = fs::path(loja["fiscal"]["pasta_fiscal"].get<std::string>()) / "xml" / "sefaz_homologacao" / "numeros";
    int64_t chaves = 0;
    std::error_code ec;
    // With the error code, a folder that does not exist gives an empty loop instead of an
    // exception; the count below then fails if a sale holds a key.
    for (auto& e : fs::directory_iterator(registro, ec)) {
        // Parsing without exceptions: a file that is not valid JSON is skipped here. If it
        // belonged to an authorized key, the final count comes out short.
        Json j = Json::parse(nfe::ler(e.path()), nullptr, false);
        if (!j.is_object() || j.value("situacao", "") != "autorizada") continue;
        ++chaves;
        const std::string chave = j["chave"];
        auto n = s.primeiro<NotaSaida>("WHERE chave = ?", {chave});
        auto v = s.primeiro<Venda>("WHERE chave_nfce = ?", {chave});
        EXPECT_TRUE(n && n->status == "Autorizada") << "chave autorizada sem nota autorizada: " << chave;
        EXPECT_TRUE(v && n && v->nota_saida_id == n->id) << "chave autorizada sem venda: " << chave;
    }
    // The loop showed that each authorized key has its sale; equal counts add the other direction,
    // that no sale holds a key the authority did not authorize.
    EXPECT_EQ(chaves, com_nfce) << "cada venda com NFC-e tem a sua chave autorizada, e só ela";

    // This and the three counts below go to the printed summary and are not asserted, because they
    // vary with where the kills fell.
    const int64_t em_contingencia = inteiro(s, "SELECT COUNT(*) FROM notas_saida WHERE xml_contingencia IS NOT NULL");
    // Sales left without a document: killed before their issue began, or refused by the issue itself.
    const int64_t sem_nota = inteiro(s, "SELECT COUNT(*) FROM vendas v WHERE v.tipo = 'Venda' AND v.chave_nfce IS NULL");
    const int64_t recusadas = inteiro(s, "SELECT COUNT(*) FROM notas_saida WHERE status = 'Rejeitada'");
    const int64_t rascunhos = inteiro(s, "SELECT COUNT(*) FROM notas_saida WHERE status = 'Rascunho'");
    std::printf("[varredura] %d rodadas (%d mortes) em %.1f s, nproc %u: %lld vendas (%lld canceladas, %lld no crediário), "
                "%lld devoluções, %lld com NFC-e autorizada (%lld emitidas em contingência), %lld sem nota, %lld notas "
                "recusadas, %lld chaves autorizadas, %lld rascunhos abertos, semente %u\n",
                total_rodadas, mortas, segundos, std::thread::hardware_concurrency(), (long long)vendas, (long long)canceladas,
                (long long)no_crediario, (long long)devolucoes, (long long)com_nfce, (long long)em_contingencia,
                (long long)sem_nota, (long long)recusadas, (long long)chaves, (long long)rascunhos, semente);
    // Without a single sale the checks by sale would pass with nothing to look at.
    EXPECT_GT(vendas, 0);
}
