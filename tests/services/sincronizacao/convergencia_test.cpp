// Several counters working offline on overlapping records (customers, products sharing barcodes,
// sales naming customers not sent yet, address lists replaced, deletions, a clock behind), synced
// in random order, some at once, against one server until runs move nothing. Then every file and
// the server must hold the same thing. The seed is printed; PELMAR_SEMENTE replays one.
#include <iostream>
#include <random>
#include <thread>

#include "services/sincronizacao/apoio_sinc.h"

#include "pelmar_core/models/pessoa.h"
#include "pelmar_core/models/produto.h"
#include "pelmar_core/models/venda.h"
#include "pelmar_core/services/pessoas/pessoa_service.h"
#include "pelmar_core/services/sincronizacao/regras.h"

namespace pelmar::teste {
namespace {

using namespace core;

using Retrato = std::map<std::string, std::map<std::string, std::vector<std::string>>>;  // table -> uuid -> values

// The generator and the lists of uuids are shared by the whole test without a lock. That holds
// because only the main thread draws numbers and makes records; the threads do nothing but sync.
class Convergencia : public ServidorDeTeste {
protected:
    // One sequence feeds the operations, the order of the stations and how many run together. An
    // extra draw anywhere shifts all the later ones, so an old seed then plays a different story.
    // The seed doesn't fix how threads interleave.
    std::mt19937_64 sorte;
    // Uuids noted as the records are made, so the end of the test can ask for them by name.
    // Comparing the databases alone would not notice a sale lost everywhere.
    std::vector<std::string> vendas_feitas, movimentos_feitos, pessoas_feitas;

    // The write is opened before the callback runs, so what the callback reads and what it stores
    // belong to one transaction. If it throws, the commit is not reached.
    template <class F> void escrever(const Estacao& t, F&& f) {
        auto s = t.sessao();
        s.iniciar_escrita();
        f(s);
        s.commit();
    }
    // Gives 0 to n - 1, so n must be above zero; callers check for an empty list first or draw
    // from one that can't be empty.
    int ate(int n) { return int(sorte() % uint64_t(n)); }
    // One of the rows of the query, chosen by the seed (SQLite's random() would not replay).
    template <class T> std::shared_ptr<T> algum(Sessao& s) {
        // The fixed order makes the same draw pick the same row. An empty table gives null and
        // uses up no number.
        auto todos = s.consultar<T>("ORDER BY id");
        return todos.empty() ? nullptr : todos[size_t(ate(int(todos.size())))];
    }

    // Does one random piece of work offline. Sales take two of the eight draws, so they are twice
    // as frequent as any other operation. The number passed in grows across all stations, so no
    // two sales share it.
    void operar(const Estacao& t, int numero) {
        switch (ate(8)) {
            case 0: {  // a new customer with an address
                auto s = t.sessao();
                auto f = pessoa_service::salvar(
                    s, Json{{"nome_razao_social", fmt::format("Cliente {}-{}", t.nome, numero)},
                            {"e_cliente", true},
                            {"enderecos", Json::array({{{"logradouro", fmt::format("Rua {}", ate(50))}, {"cidade", "X"}}})}});
                pessoas_feitas.push_back(f.pessoa->uuid);
                break;
            }
            case 1: {  // a product on a barcode other counters may also use
                // Only twelve barcodes exist, 7000000000 to 7000000011, so three stations soon
                // create the same one apart from each other. The description names its maker,
                // which makes a mixed-up twin visible.
                std::string barras = fmt::format("70000000{:02d}", ate(12));
                escrever(t, [&](Sessao& s) {
                    auto p = s.primeiro<Produto>("WHERE codigo_barras = ?", {barras});
                    if (!p) {
                        p = std::make_shared<Produto>();
                        p->codigo_barras = barras;
                        p->descricao = "Produto " + barras + " de " + t.nome;
                        s.adicionar(p);
                    }
                    // Set for a new product and for one already there, so the same draw is either
                    // a creation or a price change that competes with other stations.
                    p->preco = Decimal(1 + ate(90));
                });
                break;
            }
            case 2:
            case 3: {  // a sale, maybe to a customer the server has never seen
                escrever(t, [&](Sessao& s) {
                    auto produtos = s.consultar<Produto>("ORDER BY id");
                    auto pessoas = s.consultar<Pessoa>("ORDER BY id");
                    auto v = std::make_shared<Venda>();
                    v->numero = numero;
                    std::shared_ptr<Pessoa> cliente;
                    // About two sales in three have a customer when there are any; the rest stay
                    // anonymous.
                    if (!pessoas.empty() && ate(3)) cliente = pessoas[size_t(ate(int(pessoas.size())))];
                    if (cliente) {
                        v->cliente_id = cliente->id;
                        v->pontos_gerados = 1 + ate(9);
                        // The customer is credited in the same transaction as the sale. The points
                        // check at the end relies on it: a balance must equal the points of the
                        // sales that name the customer.
                        cliente->pontos += v->pontos_gerados;
                    }
                    s.adicionar(v);
                    // The sale needs its id before the item and the stock movement can point to
                    // it.
                    s.flush();
                    vendas_feitas.push_back(v->uuid);
                    // The list can't be empty: the starter catalogue is there from the start and
                    // no operation deletes products.
                    auto& p = produtos[size_t(ate(int(produtos.size())))];
                    auto i = std::make_shared<VendaItem>();
                    i->venda_id = v->id;
                    i->produto_id = p->id;
                    i->descricao = p->descricao;
                    i->quantidade = Decimal(1 + ate(3));
                    i->preco_unitario = p->preco;
                    i->total = p->preco * i->quantidade;
                    s.adicionar(i);
                    auto m = std::make_shared<MovimentacaoEstoque>();
                    m->produto_id = p->id;
                    m->tipo = "Saida";
                    m->quantidade = i->quantidade;
                    // Works out the balance from the stock this station knows now. Another station
                    // may sell the same product meanwhile, so this figure is local, and the final
                    // stock is checked against the sum of movements instead.
                    m->estoque_apos = p->estoque - i->quantidade;
                    m->venda_id = v->id;
                    s.adicionar(m);
                    s.flush();
                    movimentos_feitos.push_back(m->uuid);
                    v->total = i->total;
                });
                break;
            }
            case 4: {  // an address list replaced (delete and insert)
                auto s = t.sessao();
                auto pessoas = s.consultar<Pessoa>("ORDER BY id");
                // With nobody registered yet, this turn does nothing.
                if (pessoas.empty()) break;
                auto& p = pessoas[size_t(ate(int(pessoas.size())))];
                // The reading session is closed before the service gets one of its own. The person
                // stays usable because the list still holds the object.
                s.fechar();
                auto s2 = t.sessao();
                pessoa_service::salvar(s2, Json{{"id", p->id},
                                                {"nome_razao_social", p->nome_razao_social},
                                                {"e_cliente", true},
                                                {"enderecos", Json::array({{{"logradouro", fmt::format("Av {}", ate(50))},
                                                                            {"cidade", "Y"}}})}});
                break;
            }
            case 5: {  // an address edited, on a clock two hours behind
                escrever(t, [&](Sessao& s) {
                    auto e = algum<PessoaEndereco>(s);
                    if (!e) return;
                    e->numero = std::to_string(ate(1000));
                    // The ordinary save goes first and stamps the current time; the statement
                    // after it then moves the time back. In the other order the save would
                    // overwrite the old time.
                    s.flush();
                    s.executar("UPDATE pessoa_enderecos SET alterado_em = ? WHERE id = ?",
                               {agora_utc() - std::chrono::hours(2), e->id});
                });
                break;
            }
            case 6: {  // an address deleted
                escrever(t, [&](Sessao& s) {
                    if (auto e = algum<PessoaEndereco>(s)) s.excluir(e);
                });
                break;
            }
            case 7: {  // goods received
                escrever(t, [&](Sessao& s) {
                    auto p = algum<Produto>(s);
                    auto m = std::make_shared<MovimentacaoEstoque>();
                    m->produto_id = p->id;
                    m->tipo = "Entrada";
                    // Built as text, for example 7 and 45 give 7.45, so quantities have up to
                    // three decimal places, the precision at which the stock check rounds.
                    m->quantidade = Decimal::de_texto(fmt::format("{}.{}", ate(20), ate(1000)));
                    m->estoque_apos = p->estoque + m->quantidade;
                    s.adicionar(m);
                    s.flush();
                    movimentos_feitos.push_back(m->uuid);
                });
                break;
            }
        }
    }

    // Every row of every synchronized table by uuid: its version and the values that travel, with
    // references as the uuid they name.
    Retrato local(const Estacao& t) {
        Retrato r;
        auto s = t.sessao();
        for (auto& p : sinc::planos()) {
            // A table absent from this database is skipped. The comparison then sees it as empty,
            // which passes only if the server's is empty too.
            if (!s.tem_tabela(p.t->nome)) continue;
            std::string sql = "SELECT t.uuid";
            for (size_t i : p.viajam) {
                auto* ref = p.ref(i);
                auto col = "t." + sinc::aspas(p.t->colunas[i].nome);
                // Local ids differ between databases, so a single reference is replaced by the
                // uuid of the row it points to. A list of references is taken as the text stored
                // in the column.
                sql += ref && !ref->lista ? fmt::format(", (SELECT x.uuid FROM {} x WHERE x.id = {})", sinc::aspas(ref->alvo->nome), col)
                                          : ", " + col;
            }
            for (auto& l : s.linhas(sql + " FROM " + sinc::aspas(p.t->nome) + " t")) {
                std::vector<std::string> v;
                for (size_t k = 0; k < p.viajam.size(); ++k) {
                    const Coluna& c = p.t->colunas[p.viajam[k]];
                    auto* ref = p.ref(p.viajam[k]);
                    // Position 0 holds the uuid, so the values start one place later than the
                    // columns.
                    Valor x = l[k + 1];
                    // Brings the stored value to the column's usual form, so two spellings of the
                    // same number or instant don't count as a difference. The pending mark is left
                    // as it is, since the comparison requires it to be 0.
                    if (!ref && c.nome != "pendente_sincronizacao") x = normalizar(c, x);
                    // Null gets a text of its own, otherwise it would look the same as an empty
                    // string.
                    v.push_back(std::holds_alternative<std::monostate>(x) ? "<nulo>" : detalhe::texto_de(x));
                }
                r[p.t->nome][detalhe::texto_de(l[0])] = std::move(v);
            }
        }
        return r;
    }

    // Builds the same picture from the server, column by column in the same order as the local
    // one, so the two can be compared as plain lists of text.
    Retrato servidor() {
        Retrato r;
        auto a = admin();
        // The server prints instants in the session's zone; fixing it gives texts that can be
        // compared whatever the machine's setting.
        a->comando("SET TimeZone = 'UTC'");
        for (auto& p : sinc::planos()) {
            std::string sql = "SELECT t.uuid";
            for (size_t i : p.viajam) {
                auto* ref = p.ref(i);
                auto col = "t." + sinc::aspas(p.t->colunas[i].nome);
                sql += ref && !ref->lista ? fmt::format(", (SELECT x.uuid FROM {} x WHERE x.id = {})", sinc::aspas(ref->alvo->nome), col)
                                          : ", " + col;
            }
            for (auto& l : a->executar(sql + " FROM " + sinc::aspas(p.t->nome) + " t").linhas) {
                std::vector<std::string> v;
                for (size_t k = 0; k < p.viajam.size(); ++k) {
                    const Coluna& c = p.t->colunas[p.viajam[k]];
                    auto* ref = p.ref(p.viajam[k]);
                    // The server's values come as optional text. A reference is already a uuid and
                    // stays as it is; other columns go through the same conversion a run uses.
                    Valor x = ref && !ref->lista ? (l[k + 1] ? Valor{*l[k + 1]} : Valor{}) : sinc::do_servidor(c, l[k + 1]);
                    // Fixed at 0 on this side, so a row still pending at any station shows up as a
                    // difference.
                    if (c.nome == "pendente_sincronizacao") x = int64_t{0};
                    v.push_back(std::holds_alternative<std::monostate>(x) ? "<nulo>" : detalhe::texto_de(x));
                }
                r[p.t->nome][*l[0]] = std::move(v);
            }
        }
        return r;
    }

    // An exception leaving a thread's function would end the whole process. Here it becomes a test
    // failure with the station's name, and the other stations carry on.
    void sincronizar(const Estacao& c) {
        try {
            c.sincronizar();
        } catch (const std::exception& e) {
            ADD_FAILURE() << c.nome << ": " << e.what();
        }
    }

    // The stock each product should have: the sum of its movements, an adjustment by its direction.
    static constexpr const char* ESTOQUE_FORA_DOS_MOVIMENTOS =
        "SELECT p.codigo_barras FROM produtos p WHERE round(p.estoque, 3) <> round(coalesce((SELECT sum(CASE m.tipo WHEN "
        "'Entrada' THEN m.quantidade WHEN 'Saida' THEN -m.quantidade ELSE 0 END) FROM movimentacoes_estoque m WHERE "
        "m.produto_id = p.id), 0), 3)";
    // Cancelled sales don't count, and a customer without sales is expected to have 0 instead of
    // null. The text is valid in both SQLite and PostgreSQL, so one query serves the stations and
    // the server.
    static constexpr const char* PONTOS_FORA_DAS_VENDAS =
        "SELECT p.nome_razao_social FROM pessoas p WHERE p.pontos <> coalesce((SELECT sum(v.pontos_gerados) FROM vendas v "
        "WHERE v.cliente_id = p.id AND v.status <> 'Cancelada'), 0)";
};

// Works in two phases: six rounds of offline work and partly simultaneous runs, then laps of runs
// alone until a whole lap moves nothing. Only then are the databases compared, since before that a
// difference may simply be a row still on its way.
TEST_F(Convergencia, terminais_em_ordem_aleatoria_chegam_ao_mesmo_estado) {
    uint64_t semente = std::random_device{}();
    if (auto v = std::getenv("PELMAR_SEMENTE")) semente = std::stoull(v);
    // Printed before any work is done, so the seed is known even if the process dies halfway.
    std::cout << "semente da convergência: " << semente << " (PELMAR_SEMENTE=" << semente << " repete)" << std::endl;
    RecordProperty("semente", std::to_string(semente));
    sorte.seed(semente);

    std::vector<Estacao> caixas;
    for (int i = 0; i < 3; ++i) caixas.push_back(terminal(fmt::format("caixa{}", i + 1)));
    // The third one lives with its clock behind: it never changes what arrives where.
    int numero = 1;
    // Six rounds of three stations with six operations each: 108 operations, numbered 1 to 108.
    for (int rodada = 0; rodada < 6; ++rodada) {
        for (auto& c : caixas)
            for (int k = 0; k < 6; ++k) operar(c, numero++);
        std::vector<size_t> ordem{0, 1, 2};
        std::shuffle(ordem.begin(), ordem.end(), sorte);
        // Some at once, the others one after the other.
        size_t juntos = 1 + size_t(ate(3));
        // With two together and the order 2, 0, 1, caixa3 and caixa1 run at the same time and
        // caixa2 follows once both are done.
        std::vector<std::thread> ts;
        // The station's index is copied into each thread, because the loop variable moves on while
        // the threads are running.
        for (size_t i = 0; i < juntos; ++i)
            ts.emplace_back([&, k = ordem[i]] { sincronizar(caixas[k]); });
        for (auto& t : ts) t.join();
        for (size_t i = juntos; i < ordem.size(); ++i) sincronizar(caixas[ordem[i]]);
    }
    bool parado = false;
    // A lap counts as quiet only if all three runs sent nothing, received nothing and left nothing
    // pending. Each station runs even after an earlier one has moved something. The limit of 12
    // turns rows that bounce back and forth for good into a failure, not an endless loop.
    for (int volta = 0; volta < 12 && !parado; ++volta) {
        parado = true;
        for (auto& c : caixas) {
            auto r = c.sincronizar();
            parado = parado && r["enviados"] == 0 && r["recebidos"] == 0 && r["restam_pendentes"] == 0;
        }
    }
    ASSERT_TRUE(parado) << "as corridas não pararam de mover linhas (semente " << semente << ")";

    // Taken once, after the runs have stopped, and used as the measure for each station.
    auto srv = servidor();
    for (auto& c : caixas) {
        auto aqui = local(c);
        for (auto& [tabela, linhas] : srv) {
            // The loop below walks the server's rows only, so the size check is what catches a row
            // that exists at the station and nowhere else.
            EXPECT_EQ(aqui[tabela].size(), linhas.size()) << c.nome << " " << tabela;
            for (auto& [uuid, valores] : linhas) {
                auto it = aqui[tabela].find(uuid);
                // Stops here if the row is missing, since the next line reads what was found.
                ASSERT_NE(it, aqui[tabela].end()) << c.nome << " " << tabela << " " << uuid;
                EXPECT_EQ(it->second, valores) << c.nome << " " << tabela << " " << uuid;
            }
        }
        auto s = c.sessao();
        // Twins created apart must have become one product; two rows with one barcode would mean a
        // merge that didn't happen.
        EXPECT_TRUE(s.linhas("SELECT codigo_barras FROM produtos GROUP BY 1 HAVING count(*) > 1").empty()) << c.nome;
        EXPECT_TRUE(s.linhas(ESTOQUE_FORA_DOS_MOVIMENTOS).empty()) << c.nome;
        EXPECT_TRUE(s.linhas(PONTOS_FORA_DAS_VENDAS).empty()) << c.nome;
        // Every sale and movement made anywhere is here.
        for (auto& u : vendas_feitas) EXPECT_TRUE(srv["vendas"].count(u)) << u;
        for (auto& u : movimentos_feitos) EXPECT_TRUE(aqui["movimentacoes_estoque"].count(u)) << c.nome << " " << u;
        // No operation deletes people, so each customer created at any counter must be at all of
        // them.
        for (auto& u : pessoas_feitas) EXPECT_TRUE(aqui["pessoas"].count(u)) << c.nome << " " << u;
    }
    EXPECT_TRUE(no_servidor(ESTOQUE_FORA_DOS_MOVIMENTOS).empty());
    EXPECT_TRUE(no_servidor(PONTOS_FORA_DAS_VENDAS).empty());
    // Tables that belong to a single machine must have left no row on the server. The service
    // order types are passed over and not checked here.
    for (auto& t : sinc::LOCAIS())
        if (t != "tipos_ordem_servico") EXPECT_EQ(um_valor("SELECT count(*) FROM " + t), "0") << t;
}

}  // namespace
}  // namespace pelmar::teste
