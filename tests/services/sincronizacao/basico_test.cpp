// The rules of a run on the real server: what travels, what wins, what the status says, and
// values that come back equal after going through the server to another terminal.
#include "services/sincronizacao/apoio_sinc.h"

#include "pelmar_core/models/empresa.h"
#include "pelmar_core/models/pessoa.h"
#include "pelmar_core/models/produto.h"
#include "pelmar_core/models/venda.h"

namespace pelmar::teste {
namespace {

using core::Produto;

// Each helper opens its own session on the station it is given and drops it on return, so a test
// reads what a run has committed to that station's database, not objects loaded by an earlier
// session.
class Sincronizacao : public ServidorDeTeste {
protected:
    // The id returned is read after the commit and names the row in this station's database only;
    // across stations a product has to be found by barcode or uuid. The price comes as text so
    // that it reaches the decimal exactly as written.
    int64_t novo_produto(const Estacao& t, const std::string& barras, const std::string& descricao,
                         const std::string& preco = "1.00") {
        auto s = t.sessao();
        s.iniciar_escrita();
        auto p = std::make_shared<Produto>();
        p->codigo_barras = barras;
        p->descricao = descricao;
        p->preco = Decimal::de_texto(preco);
        s.adicionar(p);
        s.commit();
        return p->id;
    }
    // Gives null when no product has the barcode, so a test that isn't sure of the row must check
    // before using it.
    std::shared_ptr<Produto> produto(const Estacao& t, const std::string& barras) {
        auto s = t.sessao();
        return s.primeiro<Produto>("WHERE codigo_barras = ?", {barras});
    }
    std::shared_ptr<core::ConfiguracaoSincronizacao> config(const Estacao& t) {
        auto s = t.sessao();
        return sinc::configuracao(s);
    }
};

// Two runs from one station: the first sends the starter rows, the second has nothing to move.
// Even that empty run must advance the watermark and wipe the recorded error, or the status would
// keep showing an old failure.
TEST_F(Sincronizacao, corrida_sem_nada_novo_move_a_marca_e_limpa_o_erro) {
    auto a = terminal("caixa1");
    auto r1 = a.sincronizar();
    EXPECT_GT(r1["enviados"].get<int64_t>(), 6);  // the starter catalogue and the CFOP table
    EXPECT_EQ(r1["restam_pendentes"], 0);
    EXPECT_EQ(um_valor("SELECT count(*) FROM produtos"), "6");
    // Copied out of the configuration as it stood after the first run; the later call to config
    // reads the row again, so the two marks can be compared.
    auto primeira = config(a)->ultima_sincronizacao;
    ASSERT_TRUE(primeira);
    // A failure is recorded, then the next good run clears it.
    {
        auto s = a.sessao();
        // Planted by hand, so the null found after the second run shows that the run itself
        // cleared it.
        s.executar("UPDATE configuracoes_sincronizacao SET ultimo_erro = 'antes'");
        s.commit();
    }
    auto r2 = a.sincronizar();
    EXPECT_EQ(r2["enviados"], 0);
    EXPECT_EQ(r2["recebidos"], 0);
    auto c = config(a);
    EXPECT_FALSE(c->ultimo_erro);
    ASSERT_TRUE(c->ultima_sincronizacao);
    EXPECT_GE(*c->ultima_sincronizacao, *primeira);
    // The watermark is the server's time less the margin.
    auto momento = ler_iso8601(r2["momento"].get<std::string>());
    ASSERT_TRUE(momento);
    // The run's own moment and the stored mark must differ by exactly the margin: a run at
    // 12:00:30 leaves 12:00:00. The next receive then looks again at the last half minute.
    EXPECT_EQ(*momento - *c->ultima_sincronizacao, std::chrono::seconds(30));
}

// Writes edge values at caixa1, passes them through the server to caixa2 and compares there, so a
// loss in either conversion, to the server or from it, shows up.
TEST_F(Sincronizacao, valores_iguais_depois_de_dois_saltos) {
    auto a = terminal("caixa1");
    auto b = terminal("caixa2");
    // The last argument is in microseconds: 120 of them after 21:05:03, which PostgreSQL prints as
    // 03.00012 with the trailing zero dropped.
    Instante quando = instante_utc(2026, 12, 20, 21, 5, 3, 120);
    {
        auto s = a.sessao();
        s.iniciar_escrita();
        auto p = std::make_shared<Produto>();
        p->codigo_barras = "789000000001";
        p->descricao = "Pão de açúcar “especial” – 1kg ½";  // characters beyond ASCII count as one each
        // One decimal place given, two expected at the other end: 5.5 must read back as 5.50. The
        // tax rate keeps four places and the maximum stock three, so each column's own scale is
        // exercised.
        p->preco = Decimal::de_texto("5.5");
        p->icms = Decimal::de_texto("18.1234");
        // One flag false and the next true, so a conversion that turned both into the same value
        // would fail one of the two checks.
        p->controla_estoque = false;
        p->conversao_ativa = true;
        p->estoque_maximo = Decimal::de_texto("123456789.125");
        s.adicionar(p);
        auto pr = std::make_shared<core::Promocao>();
        pr->nome = "Natal";
        pr->inicio_em = quando;
        // The end is a single microsecond after the start. A path that kept only milliseconds
        // would make the two instants equal and fail the comparison at caixa2.
        pr->fim_em = quando + std::chrono::microseconds(1);
        s.adicionar(pr);
        s.commit();
    }
    a.sincronizar();
    b.sincronizar();
    auto p = produto(b, "789000000001");
    ASSERT_TRUE(p);
    EXPECT_EQ(p->descricao, "Pão de açúcar “especial” – 1kg ½");
    EXPECT_EQ(p->preco.texto(), "5.50");
    EXPECT_EQ(p->icms->texto(), "18.1234");
    EXPECT_EQ(p->estoque_maximo->texto(), "123456789.125");
    EXPECT_FALSE(p->controla_estoque);
    EXPECT_TRUE(p->conversao_ativa);
    EXPECT_FALSE(p->pendente_sincronizacao);
    // The origin is still the station that created the row, not the one that received it.
    EXPECT_EQ(p->dispositivo_origem, "caixa1");
    auto pa = produto(a, "789000000001");
    // Uuid, version and both timestamps must match between the two stations. The local id is not
    // compared, since each database numbers its own rows.
    EXPECT_EQ(p->uuid, pa->uuid);
    EXPECT_EQ(p->row_version, pa->row_version);
    EXPECT_EQ(p->criado_em, pa->criado_em);
    EXPECT_EQ(p->alterado_em, pa->alterado_em);
    auto s = b.sessao();
    auto pr = s.primeiro<core::Promocao>("WHERE nome = 'Natal'");
    ASSERT_TRUE(pr);
    EXPECT_EQ(pr->inicio_em, quando);
    EXPECT_EQ(pr->fim_em, quando + std::chrono::microseconds(1));
    // On the server the instant is the same, whatever its own zone.
    EXPECT_EQ(um_valor("SELECT inicio_em::text FROM promocoes WHERE nome = 'Natal'"), "2026-12-20 21:05:03.00012+00");
    EXPECT_EQ(um_valor("SELECT conversao_ativa::text FROM produtos WHERE codigo_barras = '789000000001'"), "true");
}

// Two rows hold values the server's columns can't store as they are. They must be refused one by
// one, left pending and reported, while the run itself ends normally.
TEST_F(Sincronizacao, valor_fora_da_coluna_e_recusado_sem_arredondar_nem_parar_a_corrida) {
    auto a = terminal("caixa1");
    // Sends the starter rows first, so the counts of the next run speak only of the two products
    // below.
    a.sincronizar();
    int64_t longo = novo_produto(a, "111", "ok");
    int64_t bom = novo_produto(a, "222", "também ok");
    {
        // Another program stored what the columns cannot keep: three places in money, a longer text.
        auto s = a.sessao();
        // Plain SQL stores the value past the model. Rounded to two places, 1.005 would turn into
        // a different price without anyone noticing, so a refusal is expected instead. The unit
        // below has 8 characters, the number the second alert must quote.
        s.executar("UPDATE produtos SET preco = '1.005' WHERE id = ?", {longo});
        s.executar("UPDATE produtos SET unidade = 'UNIDADES' WHERE id = ?", {bom});
        s.commit();
    }
    auto r = a.sincronizar();
    EXPECT_EQ(r["recusados"], 2);
    // A refused row keeps its pending mark, so it is tried again once someone corrects the value.
    EXPECT_EQ(r["restam_pendentes"], 2);
    EXPECT_EQ(um_valor("SELECT count(*) FROM produtos WHERE codigo_barras IN ('111', '222')"), "0");
    auto s = a.sessao();
    // Ordered by id, so the first alert is the one for barcode 111 and the second the one for 222.
    // Each has to let a person find the row: the first is checked for uuid and table, the second
    // for the length found.
    auto alertas = s.linhas("SELECT mensagem FROM alertas_sistema WHERE origem = 'Sincronizacao' ORDER BY id");
    ASSERT_EQ(alertas.size(), 2u);
    auto u = produto(a, "111")->uuid;
    EXPECT_NE(core::detalhe::texto_de(alertas[0][0]).find(u), std::string::npos);
    EXPECT_NE(core::detalhe::texto_de(alertas[0][0]).find("produtos"), std::string::npos);
    EXPECT_NE(core::detalhe::texto_de(alertas[1][0]).find("8 caracteres"), std::string::npos);
}

// Two stations register the same barcode before either has synced, so the rows have different
// uuids. The one that syncs second must take over the uuid already on the server instead of adding
// a second product: 6 starter products plus 1 make 7.
TEST_F(Sincronizacao, gemeo_por_codigo_de_barras_adota_o_uuid_do_servidor) {
    auto a = terminal("caixa1");
    auto b = terminal("caixa2");
    novo_produto(a, "7890000000999", "Biscoito A", "2.00");
    novo_produto(b, "7890000000999", "Biscoito B", "3.00");
    // The order decides the outcome: caixa1 goes first, so its uuid and its content are on the
    // server when caixa2 arrives.
    a.sincronizar();
    auto r = b.sincronizar();
    EXPECT_EQ(um_valor("SELECT count(*) FROM produtos WHERE codigo_barras = '7890000000999'"), "1");
    auto pa = produto(a, "7890000000999"), pb = produto(b, "7890000000999");
    EXPECT_EQ(pb->uuid, pa->uuid);
    // Same version on both (1): the server's content wins the tie and is there after this run.
    EXPECT_EQ(pb->descricao, "Biscoito A");
    EXPECT_FALSE(pb->pendente_sincronizacao);
    // The starter catalogue has the same uuids everywhere: found by uuid, nothing doubled.
    EXPECT_EQ(um_valor("SELECT count(*) FROM produtos"), "7");
}

// version here, version on the server, what the server ends with, what this file ends with
struct CasoVersao {
    int64_t local, servidor;
    std::string servidor_depois, local_depois;
    int64_t enviados;
};

// Adds the table of cases to the fixture above; the helpers and the server come from the base
// class.
class Versoes : public Sincronizacao, public ::testing::WithParamInterface<CasoVersao> {};

// Each case starts from one row known to both sides, then gives each side its own text and
// version, and checks who wins. For 4 here against 3 there, one row is sent and both end with
// "daqui".
TEST_P(Versoes, a_maior_versao_vence_e_o_servidor_vence_o_empate) {
    auto [v_local, v_srv, srv_depois, local_depois, enviados] = GetParam();
    auto a = terminal("caixa1");
    int64_t id = novo_produto(a, "555", "original");
    // Puts the row on the server under the same uuid, so what follows is a conflict over one row
    // and not a meeting of twins.
    a.sincronizar();
    {
        auto s = a.sessao();
        // Set by SQL because saving through the object would raise the version by itself; the case
        // needs the exact number from the table.
        s.executar("UPDATE produtos SET descricao = 'daqui', row_version = ?, pendente_sincronizacao = 1 WHERE id = ?",
                   {v_local, id});
        s.commit();
    }
    admin()->executar("UPDATE produtos SET descricao = 'do servidor', row_version = $1::bigint WHERE codigo_barras = '555'",
                      {std::to_string(v_srv)});
    auto r = a.sincronizar();
    EXPECT_EQ(r["enviados"], enviados);
    EXPECT_EQ(um_valor("SELECT descricao FROM produtos WHERE codigo_barras = '555'"), srv_depois);
    auto p = produto(a, "555");
    EXPECT_EQ(p->descricao, local_depois);
    // The mark goes away whether the local row won or lost. A loser left pending would be offered
    // again on the next run.
    EXPECT_FALSE(p->pendente_sincronizacao);
    // Both sides settle on the higher number: 4 and 3 give 4, 3 and 3 give 3, 2 and 3 give 3.
    EXPECT_EQ(p->row_version, std::max(v_local, v_srv));
}

INSTANTIATE_TEST_SUITE_P(Tabela, Versoes,
                         ::testing::Values(CasoVersao{4, 3, "daqui", "daqui", 1},
                                           // A tie: nothing sent, and this file ends with the server's row.
                                           CasoVersao{3, 3, "do servidor", "do servidor", 0},
                                           CasoVersao{2, 3, "do servidor", "do servidor", 0}));

// A run sends at most 500 rows and reports what is left: 600 pending go out as 500, then 100.
TEST_F(Sincronizacao, seiscentos_pendentes_saem_quinhentos_por_corrida) {
    auto a = terminal("caixa1");
    a.sincronizar();
    {
        auto s = a.sessao();
        s.iniciar_escrita();
        for (int i = 0; i < 600; ++i) {
            auto p = std::make_shared<Produto>();
            // Gives 600 distinct barcodes, 9000000 to 9000599; repeated ones would collide on the
            // server and spoil the counts.
            p->codigo_barras = fmt::format("9{:06d}", i);
            p->descricao = "lote";
            p->preco = Decimal(1);
            s.adicionar(p);
        }
        s.commit();
    }
    auto r = a.sincronizar();
    EXPECT_EQ(r["enviados"], 500);
    EXPECT_EQ(r["restam_pendentes"], 100);
    r = a.sincronizar();
    EXPECT_EQ(r["enviados"], 100);
    EXPECT_EQ(r["restam_pendentes"], 0);
}

// Customer, sale and item are all new when the run starts, so they must be sent in an order that
// lets each find the row it names. At caixa2 the links are followed by that database's own ids.
TEST_F(Sincronizacao, venda_com_cliente_novo_sai_na_mesma_corrida_e_chega_com_as_referencias) {
    auto a = terminal("caixa1");
    auto b = terminal("caixa2");
    {
        auto s = a.sessao();
        s.iniciar_escrita();
        auto c = std::make_shared<core::Pessoa>();
        c->nome_razao_social = "Maria";
        c->e_cliente = true;
        s.adicionar(c);
        // The flush gives the customer its id, which the sale stores on the next lines. The one
        // after the sale does the same for the item.
        s.flush();
        auto v = std::make_shared<core::Venda>();
        v->numero = 1;
        v->cliente_id = c->id;
        v->total = Decimal::de_texto("9.99");
        s.adicionar(v);
        s.flush();
        // A starter product, which both stations already have under the same uuid.
        auto p = s.primeiro<Produto>("WHERE codigo_barras = '7894900011517'");
        auto i = std::make_shared<core::VendaItem>();
        i->venda_id = v->id;
        i->produto_id = p->id;
        i->descricao = p->descricao;
        i->quantidade = Decimal(1);
        i->preco_unitario = p->preco;
        i->total = p->preco;
        s.adicionar(i);
        s.commit();
    }
    a.sincronizar();
    b.sincronizar();
    auto s = b.sessao();
    auto v = s.primeiro<core::Venda>("WHERE numero = 1");
    ASSERT_TRUE(v);
    auto c = s.obter<core::Pessoa>(*v->cliente_id);
    ASSERT_TRUE(c);
    EXPECT_EQ(c->nome_razao_social, "Maria");
    auto itens = s.consultar<core::VendaItem>("WHERE venda_id = ?", {v->id});
    ASSERT_EQ(itens.size(), 1u);
    EXPECT_EQ(s.obter<Produto>(itens[0]->produto_id)->codigo_barras, "7894900011517");
}

TEST_F(Sincronizacao, estado_mostra_configuracao_pendentes_e_ultimo_erro) {
    auto a = terminal("caixa1");
    configurar(a, [](core::ConfiguracaoSincronizacao& c) { c.porta = 1; });  // nobody listens on port 1
    auto s = a.sessao();
    // The failed run comes before the status is read, so the checks below show what it left
    // behind: no error text, no last sync time, the rows still pending and the in-progress flag
    // down.
    EXPECT_THROW(sinc::sincronizar(s), sinc::SincronizacaoError);
    auto e = sinc::estado(s);
    EXPECT_EQ(e["configurado"], true);
    EXPECT_EQ(e["ativo"], true);
    EXPECT_EQ(e["servidor"], host_ + ":1");
    EXPECT_EQ(e["dispositivo"], "caixa1");
    EXPECT_EQ(e["intervalo_minutos"], 5);
    EXPECT_EQ(e["ultima_sincronizacao"], "");
    // A connection failure is raised as it is, not recorded.
    EXPECT_EQ(e["ultimo_erro"], "");
    EXPECT_GT(e["pendentes"].get<int64_t>(), 6);
    EXPECT_EQ(e["em_andamento"], false);
}

// Covers two ways of being off: a database with no configuration at all, and one configured but
// switched off. The status can still be read, and the calls that need a server stop with a message
// for the user.
TEST_F(Sincronizacao, sem_configuracao_ou_desativada_nada_acontece) {
    core::database::inicializar(dados_.base() / "sem.db");
    auto s = core::database::nova_sessao();
    auto e = sinc::estado(s);
    EXPECT_EQ(e["configurado"], false);
    EXPECT_EQ(e["ativo"], false);
    EXPECT_EQ(e["servidor"], "");
    EXPECT_EQ(e["intervalo_minutos"], 5);
    try {
        sinc::sincronizar(s);
        // Reached only if the call returns without throwing, which is a failure here.
        FAIL();
    } catch (const sinc::SincronizacaoError& e) {
        EXPECT_STREQ(e.what(),
                     "Sincronização não configurada. Preencha o servidor em Sistema → Configurações → Sincronização.");
    }
    auto a = terminal("caixa1");
    configurar(a, [](core::ConfiguracaoSincronizacao& c) { c.ativo = false; });
    auto sa = a.sessao();
    try {
        // The connection test honours the switch too, not only a full run.
        sinc::testar(sa);
        FAIL();
    } catch (const sinc::SincronizacaoError& e) {
        EXPECT_STREQ(e.what(), "A sincronização está desativada nas configurações.");
    }
}

TEST_F(Sincronizacao, testar_confere_o_esquema_e_conta_os_registros) {
    auto a = terminal("caixa1");
    a.sincronizar();
    auto s = a.sessao();
    auto r = sinc::testar(s);
    EXPECT_EQ(r["servidor"], fmt::format("{}:{}/{}", host_, porta_, banco_));
    // A search from position 0 that returns 0 means the text starts with this prefix; the rest of
    // the version string is free to vary.
    EXPECT_EQ(r["versao"].get<std::string>().rfind("PostgreSQL 15", 0), 0u);
    EXPECT_EQ(r["mensagem"], "Conexão estabelecida e esquema conferido.");
    // Only two tables are added up, so the reported total has to be at least this much.
    auto total = std::stoll(um_valor("SELECT (SELECT count(*) FROM produtos) + (SELECT count(*) FROM cfops)"));
    EXPECT_GE(r["registros_no_servidor"].get<int64_t>(), total);
    EXPECT_EQ(sinc::pendentes(s), 0);
}

// Checks the connection parameters alone; no connection is opened. A password without a user must
// not be used, and nothing from the environment may take its place.
TEST_F(Sincronizacao, usuario_vazio_nao_leva_credencial_nenhuma) {
    core::ConfiguracaoSincronizacao c;
    c.host = "srv";
    c.senha = "segredo";
    // libpq falls back on this variable when no password is given, so it is planted to show that
    // it isn't picked up. It is removed right after the call, before other tests in the process
    // connect.
    setenv("PGPASSWORD", "do-ambiente", 1);
    auto ps = sinc::url_do_servidor(c);
    unsetenv("PGPASSWORD");
    std::map<std::string, std::string> m(ps.begin(), ps.end());
    EXPECT_EQ(m.count("password"), 0u);
    EXPECT_NE(m["user"], "");  // the system account, as libpq would, never PGUSER
    // /dev/null is not a directory, so no password file can exist below it, and libpq can't fall
    // back on the one in the user's home.
    EXPECT_EQ(m["passfile"].rfind("/dev/null/", 0), 0u);
    EXPECT_EQ(m["sslmode"], "require");
    EXPECT_EQ(m["dbname"], "pelmar");
    EXPECT_EQ(m["port"], "5432");
    // With a user, the password goes as it is: a "+" or a blank is not reread.
    c.usuario = "loja";
    c.senha = "a+b c%20";
    c.exigir_ssl = false;
    ps = sinc::url_do_servidor(c);
    m = std::map<std::string, std::string>(ps.begin(), ps.end());
    EXPECT_EQ(m["password"], "a+b c%20");
    // With "prefer", libpq tries an encrypted connection and accepts a plain one if the server
    // offers nothing better; "require" above does not.
    EXPECT_EQ(m["sslmode"], "prefer");
}

TEST_F(Sincronizacao, senha_com_mais_e_espaco_conecta) {
    auto nome = papel("a+b c");
    auto a = terminal("caixa1");
    configurar(a, [&](core::ConfiguracaoSincronizacao& c) {
        c.usuario = nome;
        c.senha = "a+b c";
    });
    // Declared outside the macro, whose statement runs in a block of its own, so the result is
    // still there for the checks that follow.
    Json r;
    ASSERT_NO_THROW(r = a.sincronizar());
    EXPECT_GT(r["enviados"].get<int64_t>(), 6);
    EXPECT_EQ(r["restam_pendentes"], 0);
}

}  // namespace
}  // namespace pelmar::teste
