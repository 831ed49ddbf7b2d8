// What a run must get right beyond the letter of the exchange rules: each case here is a shop's
// loss (a row that never arrives, a sale or a price lost, an id naming the wrong record, a
// secret made useless, a deleted row coming back) that a plainer synchronizer would cause.
#include <thread>

#include "services/sincronizacao/apoio_sinc.h"

#include "pelmar_core/models/administracao.h"
#include "pelmar_core/models/caixa.h"
#include "pelmar_core/models/cobranca.h"
#include "pelmar_core/models/empresa.h"
#include "pelmar_core/models/financeiro.h"
#include "pelmar_core/models/fiscal.h"
#include "pelmar_core/models/pessoa.h"
#include "pelmar_core/models/produto.h"
#include "pelmar_core/models/servicos_os.h"
#include "pelmar_core/models/venda.h"
#include "pelmar_core/services/caixa/caixa_service.h"
#include "pelmar_core/services/fiscal/nfce_contingencia_service.h"
#include "pelmar_core/services/pessoas/pessoa_service.h"

namespace pelmar::teste {
namespace {

using namespace core;

// The tests build records straight from the models and then drive runs in a chosen order. That
// order is part of each case: who syncs first decides what the server knows when the next station
// arrives.
class Emendas : public ServidorDeTeste {
protected:
    // Opens a session for one lookup and returns the object after the session is gone. Null means
    // no row matched, which some tests expect.
    template <class T> std::shared_ptr<T> por(const Estacao& t, const std::string& onde, std::vector<Parametro> ps = {}) {
        auto s = t.sessao();
        return s.primeiro<T>(onde, std::move(ps));
    }
    // Opens the write, hands the session to the callback and commits once at the end, so rows that
    // refer to each other are stored together or not at all.
    template <class F> void escrever(const Estacao& t, F&& f) {
        auto s = t.sessao();
        s.iniciar_escrita();
        f(s);
        s.commit();
    }
    std::shared_ptr<Produto> produto(const Estacao& t, const std::string& barras) {
        return por<Produto>(t, "WHERE codigo_barras = ?", {barras});
    }
    // The id exists once the row is flushed, so it is copied out inside the callback. It is valid
    // in this station's database only.
    int64_t novo_produto(const Estacao& t, const std::string& barras, const std::string& descricao) {
        int64_t id = 0;
        escrever(t, [&](Sessao& s) {
            auto p = std::make_shared<Produto>();
            p->codigo_barras = barras;
            p->descricao = descricao;
            p->preco = Decimal(2);
            s.adicionar(p);
            s.flush();
            id = p->id;
        });
        return id;
    }
    // Adds the movement alone and leaves the product's own stock field untouched. The resulting
    // balance matters for an adjustment, whose quantity has no sign: going from 10 to 8.5 tells
    // that 1.5 went out.
    void movimentar(const Estacao& t, int64_t produto_id, const std::string& tipo, const std::string& qtd,
                    const std::string& apos) {
        escrever(t, [&](Sessao& s) {
            auto m = std::make_shared<MovimentacaoEstoque>();
            m->produto_id = produto_id;
            m->tipo = tipo;
            m->quantidade = Decimal::de_texto(qtd);
            m->estoque_apos = Decimal::de_texto(apos);
            m->motivo = "teste";
            s.adicionar(m);
        });
    }
};

// ---- 1: every row committed after a terminal's previous receive reaches it --------------------

TEST_F(Emendas, linha_editada_com_relogio_atrasado_chega_aos_outros) {
    // The edit carries a change time older than caixa2's last run. Choosing rows by change time
    // alone would pass over it, and caixa2 would keep the old description for good.
    auto a = terminal("caixa1"), b = terminal("caixa2");
    novo_produto(a, "100", "Sabão");
    a.sincronizar();
    b.sincronizar();
    // Edited on a station whose clock is an hour behind, after the other's last run.
    escrever(a, [&](Sessao& s) {
        auto p = s.primeiro<Produto>("WHERE codigo_barras = '100'");
        p->descricao = "Sabão em pó";
        // The edit is saved first with the current time; only then can the statement put the time
        // an hour back.
        s.flush();
        s.executar("UPDATE produtos SET alterado_em = ? WHERE id = ?",
                   {agora_utc() - std::chrono::hours(1), p->id});
    });
    a.sincronizar();
    auto r = b.sincronizar();
    // Exactly one row: the edited product arrives, and the rest of the table is not fetched again.
    EXPECT_EQ(r["recebidos"], 1);
    EXPECT_EQ(produto(b, "100")->descricao, "Sabão em pó");
}

// A row can become visible after a run although it was written before it. If the mark simply moved
// past that moment, the change would be missed on the following run.
TEST_F(Emendas, transacao_longa_de_outro_cliente_chega_na_corrida_seguinte) {
    auto a = terminal("caixa1");
    novo_produto(a, "101", "Vela");
    a.sincronizar();
    // Another client writes inside a transaction that outlasts this terminal's run, with an old
    // change time: the row commits after the run's snapshot and must still arrive.
    auto outro = admin();
    // The transaction stays open across the whole run below. The station has no change of its own
    // to this product, so it doesn't have to wait for the row.
    outro->comando("BEGIN");
    outro->comando("UPDATE produtos SET descricao = 'Vela aromática', row_version = row_version + 1, "
                   "alterado_em = now() - interval '2 hours' WHERE codigo_barras = '101'");
    a.sincronizar();
    outro->comando("COMMIT");
    // The run could see only committed data, so the old text is the right answer at this point.
    EXPECT_EQ(produto(a, "101")->descricao, "Vela");
    a.sincronizar();
    EXPECT_EQ(produto(a, "101")->descricao, "Vela aromática");
}

// ---- 2: every write applies only at the version it was decided on ---------------------------

TEST_F(Emendas, mudanca_local_durante_a_corrida_continua_pendente) {
    // A run takes time, and the shop goes on working. An edit made between sending a row and
    // marking it as sent must not lose its pending mark, or it would never leave this station.
    auto a = terminal("caixa1");
    a.sincronizar();
    int64_t id = novo_produto(a, "200", "Arroz");
    bool mexeu = false;
    sinc::Opcoes o;
    // The progress callback is the way into the middle of a run: it fires while products are being
    // sent, and the edit is written there through a session of its own.
    o.progresso = [&](const sinc::Progresso& p) {
        // The back office edits the product after the server took it and before it is marked sent.
        if (!mexeu && p.etapa == "enviando" && p.tabela == "produtos") {
            // Raised before writing, so the edit happens once even if the callback is called again
            // for the same table.
            mexeu = true;
            escrever(a, [&](Sessao& s) { s.obter<Produto>(id)->descricao = "Arroz integral"; });
        }
    };
    a.sincronizar(o);
    // Without this check the test could pass with no edit having taken place.
    ASSERT_TRUE(mexeu);
    auto p = produto(a, "200");
    EXPECT_TRUE(p->pendente_sincronizacao);
    // Created as version 1 and edited to 2 during the run. What was sent is version 1, so the sent
    // mark doesn't fit the row any more and it stays pending.
    EXPECT_EQ(p->row_version, 2);
    EXPECT_EQ(um_valor("SELECT descricao FROM produtos WHERE codigo_barras = '200'"), "Arroz");
    a.sincronizar();
    // Joins text and version in one value, so both are known to come from the same state of the
    // row.
    EXPECT_EQ(um_valor("SELECT descricao || ' v' || row_version FROM produtos WHERE codigo_barras = '200'"),
              "Arroz integral v2");
    EXPECT_FALSE(produto(a, "200")->pendente_sincronizacao);
}

// The run decides to send version 2 over the server's 1, but by the time its write goes through
// the server is at 9. The write must check the version again and give way; otherwise the row would
// drop from 9 back to 2.
TEST_F(Emendas, envio_que_perde_a_corrida_nao_abaixa_a_versao_do_servidor) {
    auto a = terminal("caixa1");
    int64_t id = novo_produto(a, "201", "Feijão");
    a.sincronizar();
    escrever(a, [&](Sessao& s) { s.obter<Produto>(id)->descricao = "Feijão preto"; });  // version 2 here
    // Another terminal holds the row, raising it to version 9, while this run decides and writes.
    auto outro = admin();
    // The open update holds the row's lock, so a run that tries to write the same row has to wait
    // for this transaction.
    outro->comando("BEGIN");
    outro->comando("UPDATE produtos SET descricao = 'Feijão carioca', row_version = 9 WHERE codigo_barras = '201'");
    // The run needs its own thread: it will block on that lock, and the commit that frees it comes
    // from this one.
    std::thread corrida([&] { a.sincronizar(); });
    // A separate connection watches the server's activity view until some session in the test
    // database is waiting for a lock. That is the sign that the run has made its decision and
    // reached its write. It looks up to 200 times, 50 ms apart, about ten seconds.
    auto espera = admin("postgres");
    for (int i = 0; i < 200; ++i) {
        auto r = espera->executar("SELECT count(*) FROM pg_stat_activity WHERE datname = $1 AND wait_event_type = 'Lock'",
                                  {banco_});
        if (r.linhas[0][0] != "0") break;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    outro->comando("COMMIT");
    // The run must have ended before the server and the station are read.
    corrida.join();
    EXPECT_EQ(um_valor("SELECT descricao || ' v' || row_version FROM produtos WHERE codigo_barras = '201'"),
              "Feijão carioca v9");
    // The server won: this file takes its row in the same run.
    auto p = produto(a, "201");
    EXPECT_EQ(p->descricao, "Feijão carioca");
    EXPECT_EQ(p->row_version, 9);
}

// ---- 3: a tie ends equal to the server in that run --------------------------------------------

TEST_F(Emendas, empate_termina_igual_ao_servidor_mesmo_fora_da_janela) {
    // Both sides reach version 2 with different texts. The server wins the tie, and the station
    // must take the server's row in this very run: its change time lies far in the past, so a
    // search by time would not bring it.
    auto a = terminal("caixa1");
    int64_t id = novo_produto(a, "300", "Café");
    a.sincronizar();
    escrever(a, [&](Sessao& s) { s.obter<Produto>(id)->descricao = "Café daqui"; });  // version 2
    // The server's version 2, with a change time long before this terminal's watermark.
    admin()->comando("UPDATE produtos SET descricao = 'Café do servidor', row_version = 2, alterado_em = "
                     "'2001-01-01' WHERE codigo_barras = '300'");
    auto r = a.sincronizar();
    // Nothing is sent in a tie, so the new text can only have come the other way.
    EXPECT_EQ(r["enviados"], 0);
    auto p = produto(a, "300");
    EXPECT_EQ(p->descricao, "Café do servidor");
    // Once it holds the server's row, the station has nothing left to send for it.
    EXPECT_FALSE(p->pendente_sincronizacao);
}

// ---- 4: poison rows do not stop runs ----------------------------------------------------------

TEST_F(Emendas, codigo_de_barras_repetido_e_recusado_e_o_resto_segue) {
    // Here the two products are both on the server already, each with its own uuid, so this is no
    // case of twins to merge. Giving one the other's barcode breaks the server's unique key, and
    // only that row may be held back.
    auto a = terminal("caixa1"), b = terminal("caixa2");
    novo_produto(a, "400", "Leite A");
    int64_t outro = novo_produto(b, "401", "Leite B");
    // caixa2 runs before caixa1 has sent anything, so it doesn't know that barcode 400 is taken.
    b.sincronizar();
    a.sincronizar();
    // Before it learns of A's product, B gives its own the barcode A's has on the server.
    escrever(b, [&](Sessao& s) { s.obter<Produto>(outro)->codigo_barras = "400"; });
    novo_produto(b, "402", "Leite C");
    // Taken before the run, to check that the alert names this very row.
    const std::string recusado = por<Produto>(b, "WHERE id = ?", {outro})->uuid;
    auto r = b.sincronizar();
    EXPECT_EQ(r["recusados"], 1);
    // The product created after the refused one still reaches the server in the same run.
    EXPECT_EQ(um_valor("SELECT descricao FROM produtos WHERE codigo_barras = '402'"), "Leite C");
    auto p = por<Produto>(b, "WHERE id = ?", {outro});
    EXPECT_TRUE(p->pendente_sincronizacao);
    auto alerta = por<AlertaSistema>(b, "WHERE origem = 'Sincronizacao'");
    ASSERT_TRUE(alerta);
    EXPECT_NE(alerta->mensagem.find(recusado), std::string::npos);
    EXPECT_NE(alerta->mensagem.find("produtos"), std::string::npos);
    // The database's own words are part of the alert, so the reason for the refusal can be read at
    // the station.
    EXPECT_NE(alerta->mensagem.find("duplicate key"), std::string::npos);
    // The next run goes through as well, with the row still waiting.
    EXPECT_NO_THROW(b.sincronizar());
}

// The first 520 products wait for a category the server won't take. If they filled the 500 places
// of a batch, the one product free to go would be shut out on this run and on each one after it.
TEST_F(Emendas, linhas_sem_referencia_nao_tomam_o_lote_de_quinhentos) {
    auto a = terminal("caixa1");
    a.sincronizar();
    escrever(a, [&](Sessao& s) {
        auto c = std::make_shared<Categoria>();
        c->nome = std::string(101, 'x');  // the server refuses it: its products wait for it
        s.adicionar(c);
        // The products need the category's id, which exists only after this flush.
        s.flush();
        for (int i = 0; i < 520; ++i) {
            auto p = std::make_shared<Produto>();
            p->codigo_barras = fmt::format("5{:05d}", i);
            p->descricao = "espera a categoria";
            p->preco = Decimal(1);
            p->categoria_id = c->id;
            s.adicionar(p);
        }
        // Added last, behind all the waiting products, so it gets through only if those are not
        // counted in the batch.
        auto p = std::make_shared<Produto>();
        p->codigo_barras = "599999";
        p->descricao = "sem categoria";
        p->preco = Decimal(1);
        s.adicionar(p);
    });
    auto r = a.sincronizar();
    EXPECT_EQ(um_valor("SELECT descricao FROM produtos WHERE codigo_barras = '599999'"), "sem categoria");
    // The 520 products and the category they wait for; the free product is no longer among them.
    EXPECT_EQ(r["restam_pendentes"], 521);
}

// An address that arrives without its person can't be stored yet. It has to be asked for again
// later, even though nothing about it changes on the server, or the watermark would leave it
// behind.
TEST_F(Emendas, linha_recebida_sem_referencia_e_buscada_de_novo) {
    auto a = terminal("caixa1"), b = terminal("caixa2");
    a.sincronizar();
    b.sincronizar();
    escrever(a, [&](Sessao& s) {
        auto c = std::make_shared<Pessoa>();
        c->nome_razao_social = "Cliente";
        s.adicionar(c);
        s.flush();
        auto e = std::make_shared<PessoaEndereco>();
        e->pessoa_id = c->id;
        e->logradouro = "Rua 1";
        s.adicionar(e);
    });
    a.sincronizar();
    // On the server the person gets a limit this file cannot keep exactly (16 digits): refused
    // here, so its address finds no person and waits.
    admin()->comando("UPDATE pessoas SET limite_credito = 1234567890123456.78, row_version = 5");
    auto r = b.sincronizar();
    // No address is kept with a missing or wrong owner; it is simply not there yet.
    EXPECT_FALSE(por<PessoaEndereco>(b, "WHERE logradouro = 'Rua 1'"));
    // Mended on the server: the person arrives, and the address, unchanged since, comes with it.
    admin()->comando("UPDATE pessoas SET limite_credito = 10, row_version = 6");
    b.sincronizar();
    auto e = por<PessoaEndereco>(b, "WHERE logradouro = 'Rua 1'");
    ASSERT_TRUE(e);
    // The owner is looked up by the id stored at caixa2, which shows that the reference was
    // translated to that database.
    EXPECT_EQ(por<Pessoa>(b, "WHERE id = ?", {e->pessoa_id})->nome_razao_social, "Cliente");
}

// ---- 5: ids that mean nothing elsewhere -------------------------------------------------------

TEST_F(Emendas, ids_fora_das_chaves_estrangeiras_sao_traduzidos) {
    // Covers references that no foreign key declares: ids kept as a comma-separated text, and two
    // records that point to each other.
    auto a = terminal("caixa1"), b = terminal("caixa2");
    escrever(b, [&](Sessao& s) {  // B's own station takes id 1 there
        auto t = std::make_shared<Terminal>();
        t->nome = "Caixa B";
        t->identificador = "B";
        s.adicionar(t);
    });
    escrever(a, [&](Sessao& s) {
        auto t1 = std::make_shared<Terminal>(), t2 = std::make_shared<Terminal>();
        t1->nome = "Caixa A1", t1->identificador = "A1";
        t2->nome = "Caixa A2", t2->identificador = "A2";
        s.adicionar(t1);
        s.adicionar(t2);
        s.flush();
        auto m = std::make_shared<MeioPagamento>();
        m->nome = "Vale refeição";
        m->escopo = "Selecionar";
        // The ids are stored in reverse order to show that the order is kept. If they are 1 and 2
        // here and become 2 and 3 at caixa2, the text "2,1" must arrive as "3,2".
        m->terminais = std::to_string(t2->id) + "," + std::to_string(t1->id);
        s.adicionar(m);
        // A slip and the installment it pays: each names the other.
        auto ti = std::make_shared<TituloFinanceiro>();
        ti->descricao = "Crediário";
        s.adicionar(ti);
        auto bo = std::make_shared<Boleto>();
        s.adicionar(bo);
        // Gives the slip an id while its installment doesn't exist yet. The installment is then
        // stored with the slip's id, and the slip gets the installment's id last, because neither
        // can know the other from the start.
        s.flush();
        auto pa = std::make_shared<ParcelaFinanceira>();
        pa->titulo_id = ti->id;
        pa->boleto_id = bo->id;
        s.adicionar(pa);
        s.flush();
        bo->parcela_id = pa->id;
    });
    a.sincronizar();
    b.sincronizar();
    auto s = b.sessao();
    auto m = s.primeiro<MeioPagamento>("WHERE nome = 'Vale refeição'");
    auto a1 = s.primeiro<Terminal>("WHERE identificador = 'A1'"), a2 = s.primeiro<Terminal>("WHERE identificador = 'A2'");
    // All three must be there before their ids are compared.
    ASSERT_TRUE(m && a1 && a2);
    EXPECT_EQ(m->terminais, std::to_string(a2->id) + "," + std::to_string(a1->id));
    auto bo = s.primeiro<Boleto>("ORDER BY id");
    ASSERT_TRUE(bo && bo->parcela_id);
    auto pa = s.obter<ParcelaFinanceira>(*bo->parcela_id);
    ASSERT_TRUE(pa);
    // The circle has to close at caixa2 as well: slip to installment and back to the same slip, by
    // that database's ids.
    EXPECT_EQ(pa->boleto_id, bo->id);
}

// Operator ids belong to each machine. The session opened by operator 1 of caixa1 does travel, but
// it must not make operator 1 of caixa2 look as if the till were already open.
TEST_F(Emendas, caixa_aberto_em_outro_terminal_nao_e_o_caixa_do_operador_daqui) {
    auto a = terminal("caixa1"), b = terminal("caixa2");
    escrever(a, [&](Sessao& s) {
        auto c = std::make_shared<CaixaSessao>();
        c->operador_id = 1;  // A's first account; B's first account has id 1 too
        c->operador_nome = "Ana";
        s.adicionar(c);
    });
    a.sincronizar();
    b.sincronizar();
    auto s = b.sessao();
    // Shows that the row did arrive, so the next check fails to find it for the right reason.
    ASSERT_TRUE(s.primeiro<CaixaSessao>("WHERE operador_nome = 'Ana'"));
    EXPECT_FALSE(caixa_service::sessao_aberta(s, 1));
    auto sa = a.sessao();
    // At the station that opened it, the same question still finds the session.
    EXPECT_TRUE(caixa_service::sessao_aberta(sa, 1));
}

// The types are local to each station, yet service orders refer to them. A uuid would find nothing
// at the other end, so the link has to be made again through the key both catalogues share.
TEST_F(Emendas, tipo_de_ordem_de_servico_local_e_achado_pela_chave) {
    auto a = terminal("caixa1"), b = terminal("caixa2");
    // The built-in catalogue of each terminal: the same key, here with other uuids and ids.
    escrever(b, [&](Sessao& s) {
        // Stored before the shared type, so that one gets a later id here than at caixa1, and an
        // id copied as it is would point to the wrong type.
        auto outro = std::make_shared<TipoOrdemServico>();
        outro->chave = "outro";
        outro->nome = "Outro";
        s.adicionar(outro);
        auto t = std::make_shared<TipoOrdemServico>();
        t->chave = "assistencia";
        t->nome = "Assistência técnica";
        s.adicionar(t);
    });
    escrever(a, [&](Sessao& s) {
        auto t = std::make_shared<TipoOrdemServico>();
        t->chave = "assistencia";
        t->nome = "Assistência técnica";
        s.adicionar(t);
        s.flush();
        auto o = std::make_shared<OrdemServico>();
        o->numero = 1;
        o->tipo_os_id = t->id;
        s.adicionar(o);
    });
    // Counted before the runs, to show afterwards that no type was added on the way.
    const auto tipos_de_b = b.sessao().consultar<TipoOrdemServico>().size();
    a.sincronizar();
    b.sincronizar();
    auto s = b.sessao();
    auto o = s.primeiro<OrdemServico>("WHERE numero = 1");
    ASSERT_TRUE(o && o->tipo_os_id);
    // The order points to caixa2's own row with the same key.
    EXPECT_EQ(s.obter<TipoOrdemServico>(*o->tipo_os_id)->chave, "assistencia");
    // The catalogue itself never travels back: B's rows stay B's.
    EXPECT_EQ(s.consultar<TipoOrdemServico>().size(), tipos_de_b);
}

// ---- 6: secrets stay on the machine -----------------------------------------------------------

TEST_F(Emendas, segredos_nao_saem_nem_sao_sobrescritos) {
    // The company's row travels, but its secret columns must neither reach the server nor be
    // emptied at a station when the row comes back without them.
    auto a = terminal("caixa1"), b = terminal("caixa2");
    // Registers the company only if the station has none, then gives it secrets made from the text
    // passed in, so each station's values can be told apart.
    auto dar = [&](const Estacao& t, const std::string& csc) {
        escrever(t, [&](Sessao& s) {
            auto e = s.primeiro<Empresa>("ORDER BY id");
            if (!e) {
                e = std::make_shared<Empresa>();
                e->razao_social = "Loja";
                s.adicionar(e);
            }
            e->csc = csc;
            e->senha_certificado = "senha-" + csc;
        });
    };
    dar(a, "CSC-A");
    dar(b, "CSC-B");
    a.sincronizar();
    b.sincronizar();
    // An ordinary change raises the row's version at caixa1, so caixa2 has to update its existing
    // copy. That is the moment its own secrets could be overwritten.
    escrever(a, [&](Sessao& s) { s.primeiro<Empresa>("ORDER BY id")->contingencia_intervalo_minutos = 7; });
    a.sincronizar();
    b.sincronizar();
    // Each station made its own company row before syncing; the server ends up with one.
    EXPECT_EQ(um_valor("SELECT count(*) FROM empresas"), "1");
    // Each column is turned from null into empty text first, because joining a null would make the
    // whole result null.
    EXPECT_EQ(um_valor("SELECT coalesce(csc, '') || coalesce(senha_certificado, '') FROM empresas"), "");
    auto e = por<Empresa>(b, "ORDER BY id");
    EXPECT_EQ(e->contingencia_intervalo_minutos, 7);  // the company's parameters travel
    EXPECT_EQ(e->csc, "CSC-B");
    EXPECT_EQ(e->senha_certificado, "senha-CSC-B");
    EXPECT_EQ(por<Empresa>(a, "ORDER BY id")->csc, "CSC-A");
}

// ---- 7: deletions travel ----------------------------------------------------------------------

TEST_F(Emendas, lista_substituida_nao_volta_e_copia_velha_nao_ressuscita) {
    // Saving the person again deletes the old addresses and inserts the new one. Both old ones
    // must disappear everywhere, including the one caixa2 has edited in the meantime and still has
    // waiting to be sent.
    auto a = terminal("caixa1"), b = terminal("caixa2");
    int64_t pessoa = 0;
    {
        auto s = a.sessao();
        auto f = pessoa_service::salvar(s, Json{{"nome_razao_social", "João"},
                                                {"enderecos", Json::array({{{"logradouro", "Rua Velha"}, {"cidade", "X"}},
                                                                           {{"logradouro", "Rua Antiga"}, {"cidade", "X"}}})}});
        pessoa = f.pessoa->id;
    }
    a.sincronizar();
    b.sincronizar();
    // B edits one of the old addresses offline while A replaces the list.
    escrever(b, [&](Sessao& s) { s.primeiro<PessoaEndereco>("WHERE logradouro = 'Rua Velha'")->numero = "10"; });
    {
        auto s = a.sessao();
        // With the id given, the service edits the existing person, and the list passed in takes
        // the place of the stored one.
        pessoa_service::salvar(s, Json{{"id", pessoa},
                                       {"nome_razao_social", "João"},
                                       {"enderecos", Json::array({{{"logradouro", "Rua Nova"}, {"cidade", "X"}}})}});
    }
    // caixa1 sends the deletions, caixa2 receives them against its pending edit, and the last run
    // would bring the old address back to caixa1 if caixa2 had put it on the server again.
    a.sincronizar();
    b.sincronizar();
    a.sincronizar();
    for (auto* t : {&a, &b}) {
        auto s = t->sessao();
        auto lista = s.consultar<PessoaEndereco>("ORDER BY id");
        ASSERT_EQ(lista.size(), 1u) << t->nome;
        EXPECT_EQ(lista[0]->logradouro, "Rua Nova");
    }
    EXPECT_EQ(um_valor("SELECT string_agg(logradouro, ',') FROM pessoa_enderecos"), "Rua Nova");
}

// A sale is made offline to a customer whom another station deletes before the sale is sent. The
// sale must still arrive; it goes without a customer, since waiting for that person would hold it
// back for good.
TEST_F(Emendas, venda_a_cliente_excluido_em_outro_terminal_ainda_chega) {
    auto a = terminal("caixa1"), b = terminal("caixa2");
    int64_t cliente = 0;
    {
        auto s = a.sessao();
        cliente = pessoa_service::salvar(s, Json{{"nome_razao_social", "Efêmero"}}).pessoa->id;
    }
    a.sincronizar();
    b.sincronizar();
    escrever(b, [&](Sessao& s) {
        auto v = std::make_shared<Venda>();
        v->numero = 31;
        v->cliente_id = s.primeiro<Pessoa>("WHERE nome_razao_social = 'Efêmero'")->id;
        s.adicionar(v);
    });
    escrever(a, [&](Sessao& s) { s.excluir(s.obter<Pessoa>(cliente)); });
    // The deletion has to be on the server before caixa2 offers its sale.
    a.sincronizar();
    auto r = b.sincronizar();
    // Nothing is left waiting, so the sale went out in this run.
    EXPECT_EQ(r["restam_pendentes"], 0);
    // Turns a null reference into a word, so a missing customer can be compared as text.
    EXPECT_EQ(um_valor("SELECT coalesce(cliente_id::text, 'nenhum') FROM vendas WHERE numero = 31"), "nenhum");
    EXPECT_FALSE(por<Pessoa>(b, "WHERE nome_razao_social = 'Efêmero'"));
}

// ---- 8: stock and points travel as their movements --------------------------------------------

TEST_F(Emendas, duas_vendas_do_mesmo_produto_contam_e_o_preco_de_outro_fica) {
    // Three counters work from the same 10 units and each reaches a balance of its own: 8, 7 and
    // 8.5. Taking any one of them would lose the others' movements. Summed up, 10 - 2 - 3 - 1.5
    // leaves 3.5, and the price changed at the third counter must survive the stock changes of the
    // first two.
    auto a = terminal("caixa1"), b = terminal("caixa2"), c = terminal("caixa3");
    int64_t id_a = novo_produto(a, "800", "Pilha");
    movimentar(a, id_a, "Entrada", "10", "10");
    a.sincronizar();
    b.sincronizar();
    c.sincronizar();
    EXPECT_EQ(produto(b, "800")->estoque.texto(), "10.000");
    movimentar(a, id_a, "Saida", "2", "8");
    movimentar(b, produto(b, "800")->id, "Saida", "3", "7");
    // An adjustment down by 1.5 (its quantity has no sign) on the third counter, with a new price.
    movimentar(c, produto(c, "800")->id, "Ajuste", "1.5", "8.5");
    escrever(c, [&](Sessao& s) { s.primeiro<Produto>("WHERE codigo_barras = '800'")->preco = Decimal::de_texto("4.75"); });
    // Two laps are needed: in the first, caixa1 runs before the others have sent their movements
    // and learns of them only in the second.
    for (int i = 0; i < 2; ++i)
        for (auto* t : {&a, &b, &c}) t->sincronizar();
    for (auto* t : {&a, &b, &c}) {
        auto p = produto(*t, "800");
        EXPECT_EQ(p->estoque.texto(), "3.500") << t->nome;
        EXPECT_EQ(p->preco.texto(), "4.75") << t->nome;
        // A stock figure worked out from received movements must not leave the product marked as
        // changed, or stations would go on sending it to each other.
        EXPECT_FALSE(p->pendente_sincronizacao) << t->nome;
    }
    EXPECT_EQ(um_valor("SELECT estoque::text FROM produtos WHERE codigo_barras = '800'"), "3.500");
    // One receipt, two sales and one adjustment: each movement is there exactly once.
    EXPECT_EQ(um_valor("SELECT count(*) FROM movimentacoes_estoque"), "4");
}

// Both counters credit the same customer while apart, 30 points and 12. The balance must end at 42
// in all three places, not at whichever figure was sent last.
TEST_F(Emendas, pontos_de_vendas_em_dois_caixas_somam) {
    auto a = terminal("caixa1"), b = terminal("caixa2");
    escrever(a, [&](Sessao& s) {
        auto p = std::make_shared<Pessoa>();
        p->nome_razao_social = "Fiel";
        p->cpf_cnpj = "12345678901";
        s.adicionar(p);
    });
    a.sincronizar();
    b.sincronizar();
    // Stores the sale and credits its points in one transaction, so the balance and the sales
    // agree at the station before it syncs.
    auto vender = [&](const Estacao& t, int64_t numero, int64_t pontos) {
        escrever(t, [&](Sessao& s) {
            auto p = s.primeiro<Pessoa>("WHERE cpf_cnpj = '12345678901'");
            auto v = std::make_shared<Venda>();
            v->numero = numero;
            v->cliente_id = p->id;
            v->pontos_gerados = pontos;
            s.adicionar(v);
            p->pontos += pontos;  // as the points module credits them
        });
    };
    vender(a, 1, 30);
    // Same sale number as at the other counter; the two must still count as different sales.
    vender(b, 1, 12);
    // After the first lap caixa2 knows both sales, while caixa1 needs the second to hear of the
    // other's.
    for (int i = 0; i < 2; ++i) a.sincronizar(), b.sincronizar();
    EXPECT_EQ(por<Pessoa>(a, "WHERE cpf_cnpj = '12345678901'")->pontos, 42);
    EXPECT_EQ(por<Pessoa>(b, "WHERE cpf_cnpj = '12345678901'")->pontos, 42);
    EXPECT_EQ(um_valor("SELECT pontos FROM pessoas WHERE cpf_cnpj = '12345678901'"), "42");
    EXPECT_FALSE(por<Pessoa>(a, "WHERE cpf_cnpj = '12345678901'")->pendente_sincronizacao);
}

// ---- notes of other stations ------------------------------------------------------------------

TEST_F(Emendas, nota_em_contingencia_de_outro_terminal_nao_entra_na_fila_daqui) {
    // The note travels so that the other station can show it, but sending it to the tax authority
    // stays with the station that issued it. If it entered caixa2's queue as well, both could
    // transmit the same note.
    auto a = terminal("caixa1"), b = terminal("caixa2");
    escrever(a, [&](Sessao& s) {
        auto v = std::make_shared<Venda>();
        v->numero = 7;
        s.adicionar(v);
        // The sale must have an id for the note to name. The note is then flushed for its own id,
        // which goes back into the sale, so each points to the other.
        s.flush();
        auto n = std::make_shared<NotaSaida>();
        n->modelo = "65";
        n->numero = "7";
        n->status = "Contingencia";
        n->xml_contingencia = "<NFe/>";
        n->transmissao_reservada = "caixa1|123|2026-01-01";
        n->venda_id = v->id;
        s.adicionar(n);
        s.flush();
        v->nota_saida_id = n->id;
    });
    a.sincronizar();
    b.sincronizar();
    auto sb = b.sessao();
    auto n = sb.primeiro<NotaSaida>("WHERE numero = '7'");
    ASSERT_TRUE(n);
    EXPECT_EQ(n->xml_contingencia, "<NFe/>");
    EXPECT_FALSE(n->transmissao_reservada);  // this machine's claim stays there
    // Follows the note's reference with caixa2's own ids, then checks that the sale points back to
    // the same note.
    auto v = sb.obter<Venda>(*n->venda_id);
    ASSERT_TRUE(v);
    EXPECT_EQ(v->nota_saida_id, n->id);      // the cycle sale <-> note settled here too
    EXPECT_EQ(nfce_contingencia::nfce_pendentes(sb), 0);
    auto sa = a.sessao();
    // The issuing station still counts the note as waiting, so a run doesn't take it off the queue
    // it belongs to.
    EXPECT_EQ(nfce_contingencia::nfce_pendentes(sa), 1);
    // The claim isn't kept on the server either; the null is turned into a word to be compared.
    EXPECT_EQ(um_valor("SELECT coalesce(transmissao_reservada, 'nenhuma') FROM notas_saida"), "nenhuma");
}

}  // namespace
}  // namespace pelmar::teste
