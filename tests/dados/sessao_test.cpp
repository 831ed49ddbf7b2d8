// The change hook and the session's unit of work, on a scratch company file.
#include "pelmar_core/dados/sessao.h"

#include <gtest/gtest.h>

#include <thread>

#include "apoio/pasta_temporaria.h"
#include "pelmar_core/dados/segredos.h"
#include "pelmar_core/database.h"
#include "pelmar_core/models/acesso.h"
#include "pelmar_core/models/caixa.h"
#include "pelmar_core/models/empresa.h"
#include "pelmar_core/models/produto.h"

using namespace pelmar;
using namespace pelmar::core;

namespace {

// Fixture that gives each test its own scratch data folder with an installation database and a
// company database opened in it. Tests usually change rows through one session and check them
// through a new one, because the session that made the change would hand back the object it
// already holds instead of what the file contains.
class SessaoTeste : public ::testing::Test {
protected:
    void SetUp() override {
        // The engines and the key file path are process-wide, so state left by an earlier test is
        // dropped first. The key path is then pointed at this test's folder before the databases
        // open, and secret columns written by the test use a key that lives beside them.
        database::_reiniciar_estado();
        segredos::definir_arquivo_chave(dados.pelmar() / "segredos.chave");
        database::inicializar_global();
        database::inicializar();
    }
    // TearDown runs before the fixture's members are destroyed, so the shared database state is
    // dropped while the folder held by `dados` still exists.
    void TearDown() override { database::_reiniciar_estado(); }

    // A table-level statement, committed (it bypasses the change hook).
    static void direto(const std::string& sql, std::vector<Parametro> params) {
        // The statement runs in a session of its own, so records already loaded elsewhere keep
        // their old values. Tests use this to clear the pending flag without raising row_version,
        // to plant values the record layer would not write itself, and to play the part of another
        // program on the same file.
        auto s = database::nova_sessao();
        s.executar(sql, std::move(params));
        s.commit();
    }

    // Returns the id of a committed row at row_version 1 with the pending flag set. That is the
    // baseline the version counts in these tests start from: one later flush with changes gives 2.
    int64_t nova_empresa() {
        auto s = database::nova_sessao();
        auto e = std::make_shared<Empresa>();
        e->razao_social = "Mercado Teste";
        s.adicionar(e);
        s.commit();
        return e->id;
    }

    // Builds the record in memory only. Its id stays 0 until a session inserts it, which is how
    // tests tell a new record from a saved one. Two terminals with the same identificador collide
    // in the file, and the failure tests provoke their errors that way.
    static std::shared_ptr<Terminal> terminal(const std::string& identificador) {
        auto t = std::make_shared<Terminal>();
        t->nome = "Caixa " + identificador;
        t->identificador = identificador;
        return t;
    }

    // Reads through a separate session, so it sees committed rows only, even while the test's own
    // session has a transaction open. Sorting by identificador lets tests compare whole lists
    // whatever order the rows were inserted in.
    static std::vector<std::string> identificadores_no_arquivo() {
        std::vector<std::string> r;
        for (auto& l : database::nova_sessao().linhas("SELECT identificador FROM terminais ORDER BY identificador"))
            r.push_back(std::get<std::string>(l[0]));
        return r;
    }

    teste::DadosTemporarios dados;
};

}  // namespace

// The insert fills in what the caller left out (id, uuid, version, flag and both timestamps) and
// writes it back into the caller's object, so it can be checked without reading again.
TEST_F(SessaoTeste, registro_novo_tem_versao_1_pendente_e_uuid) {
    auto s = database::nova_sessao();
    auto t = std::make_shared<Terminal>();
    t->nome = "Caixa 1";
    t->identificador = "CX1";
    s.adicionar(t);
    s.commit();
    EXPECT_GT(t->id, 0);
    EXPECT_EQ(t->row_version, 1);
    EXPECT_TRUE(t->pendente_sincronizacao);
    EXPECT_EQ(t->uuid.size(), 36u);
    EXPECT_EQ(t->criado_em, t->alterado_em);
    // Column defaults as the file has them, read back in a new session.
    auto s2 = database::nova_sessao();
    // Read from `s2` because `s` would return the object it already tracks, and that would say
    // nothing about the defaults in the file.
    auto lido = s2.obter<Terminal>(t->id);
    ASSERT_TRUE(lido);
    EXPECT_EQ(lido->tipo, "PDV");
    EXPECT_EQ(lido->modo_estoque, "Bloquear");
    EXPECT_EQ(lido->tempo_tela_ociosa, 30);
    EXPECT_FALSE(lido->ultimo_contato.has_value());
    EXPECT_EQ(lido->vendas_dia_qtd, 0);
    EXPECT_EQ(lido->vendas_dia_total, Decimal(0));
    EXPECT_EQ(lido->uuid, t->uuid);
    EXPECT_EQ(lido->criado_em, t->criado_em);
}

TEST_F(SessaoTeste, mudar_uma_coluna_sobe_a_versao_em_um_e_marca_pendente) {
    int64_t id = nova_empresa();
    // A new row starts out pending, so the flag is cleared first. Otherwise finding it true at the
    // end would not show that the change had set it.
    direto("UPDATE empresas SET pendente_sincronizacao = 0 WHERE id = ?", {id});
    Instante antes;
    {
        auto s = database::nova_sessao();
        auto e = s.obter<Empresa>(id);
        antes = e->alterado_em;
        // The pause makes sure the clock has moved on, since the check below needs alterado_em to
        // be strictly later than before. Without it, two writes close together could carry the
        // same instant.
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        e->cidade = "Campinas";
        s.commit();
    }
    auto s = database::nova_sessao();
    auto e = s.obter<Empresa>(id);
    EXPECT_EQ(e->row_version, 2);
    EXPECT_TRUE(e->pendente_sincronizacao);
    EXPECT_GT(e->alterado_em, antes);
    EXPECT_EQ(e->cidade, "Campinas");
}

// What counts as a change is the value, not the assignment. The values set here equal the ones
// loaded (crt is already 1 and rbt12 already empty), so the commit leaves row_version at 1 and the
// cleared flag stays cleared.
TEST_F(SessaoTeste, atribuir_o_mesmo_valor_nao_e_mudanca) {
    int64_t id = nova_empresa();
    direto("UPDATE empresas SET pendente_sincronizacao = 0 WHERE id = ?", {id});
    {
        auto s = database::nova_sessao();
        auto e = s.obter<Empresa>(id);
        e->razao_social = std::string("Mercado Teste");
        e->crt = 1;
        e->rbt12 = std::nullopt;
        e->pendente_sincronizacao = false;  // already false: no change of the flag either
        s.commit();
    }
    auto s = database::nova_sessao();
    auto e = s.obter<Empresa>(id);
    EXPECT_EQ(e->row_version, 1);
    EXPECT_FALSE(e->pendente_sincronizacao);
}

TEST_F(SessaoTeste, decimal_com_mais_zeros_e_o_mesmo_valor) {
    int64_t id;
    {
        auto s = database::nova_sessao();
        auto t = std::make_shared<Terminal>();
        t->nome = "Caixa";
        t->identificador = "CX";
        t->caixa_saldo = Decimal::de_texto("10.5");
        s.adicionar(t);
        s.commit();
        id = t->id;
    }
    auto s = database::nova_sessao();
    auto t = s.obter<Terminal>(id);
    // The value saved as 10.5 comes back as 10.50, the column's two places. Assigning 10.500
    // changes the text but not the number, so the version stays at 1; comparing texts would have
    // raised it to 2.
    EXPECT_EQ(t->caixa_saldo->texto(), "10.50");
    t->caixa_saldo = Decimal::de_texto("10.500");
    s.commit();
    EXPECT_EQ(t->row_version, 1);
}

// The row starts out pending, so here the caller really does turn the flag from true to false.
// When the caller changes the flag itself, the hook respects it: uf is written in the same commit,
// yet row_version stays at 1 and the flag stays false. Without this exception, marking a record as
// sent would make it pending again.
TEST_F(SessaoTeste, marcar_enviado_junto_com_outras_mudancas_mantem_a_versao) {
    int64_t id = nova_empresa();
    {
        auto s = database::nova_sessao();
        auto e = s.obter<Empresa>(id);
        e->pendente_sincronizacao = false;
        e->uf = "SP";
        s.commit();
    }
    auto s = database::nova_sessao();
    auto e = s.obter<Empresa>(id);
    EXPECT_EQ(e->row_version, 1);
    EXPECT_FALSE(e->pendente_sincronizacao);
    EXPECT_EQ(e->uf, "SP");
}

// The count goes 1 at the insert, 2 when the SELECT flushes Santos, and 3 when the commit flushes
// Campinas. The version therefore counts flushes that carried changes, not commits, and a query
// placed between two assignments adds one.
TEST_F(SessaoTeste, consulta_no_meio_descarrega_e_a_versao_cresce_por_flush) {
    int64_t id = nova_empresa();
    {
        auto s = database::nova_sessao();
        auto e = s.obter<Empresa>(id);
        e->cidade = "Santos";
        // The query flushes first, so the change is visible to it...
        auto n = s.escalar("SELECT COUNT(*) FROM empresas WHERE cidade = 'Santos'");
        EXPECT_EQ(std::get<int64_t>(*n), 1);
        e->cidade = "Campinas";
        s.commit();
    }
    auto s = database::nova_sessao();
    EXPECT_EQ(s.obter<Empresa>(id)->row_version, 3);  // ...and each flush with changes counts once
}

// SQL given to executar goes straight to the table, so row_version and the flag end up exactly as
// the statement left them. Code that uses it for a change to be synchronised has to set those
// columns itself.
TEST_F(SessaoTeste, comandos_de_tabela_nao_passam_pelo_gancho) {
    int64_t id = nova_empresa();
    auto s = database::nova_sessao();
    s.executar("UPDATE empresas SET cidade = 'Recife', pendente_sincronizacao = 0 WHERE id = ?", {id});
    s.commit();
    auto e = database::nova_sessao().obter<Empresa>(id);
    EXPECT_EQ(e->row_version, 1);
    EXPECT_FALSE(e->pendente_sincronizacao);
    EXPECT_EQ(e->cidade, "Recife");
}

TEST_F(SessaoTeste, usuario_da_instalacao_e_marcado_como_qualquer_registro) {
    int64_t id;
    {
        auto g = database::nova_sessao_global();
        auto u = std::make_shared<Usuario>();
        u->nome = "Ana";
        u->login = "ana";
        g.adicionar(u);
        g.commit();
        id = u->id;
        // The flag is cleared by a table-level statement, so the user is still at version 1 when
        // the next session renames it and the hook brings it to 2.
        g.executar("UPDATE usuarios SET pendente_sincronizacao = 0 WHERE id = ?", {id});
        g.commit();
    }
    {
        auto g = database::nova_sessao_global();
        auto u = g.obter<Usuario>(id);
        u->nome = "Ana Paula";
        g.commit();
    }
    auto u = database::nova_sessao_global().obter<Usuario>(id);
    EXPECT_EQ(u->row_version, 2);
    EXPECT_TRUE(u->pendente_sincronizacao);
    EXPECT_EQ(database::motor_global()->arquivo().filename(), "pelmar_instalacao.db");
}

// The caller shares ownership of the record and its columns were filled when it was read, so
// nothing has to be fetched from the closed session.
TEST_F(SessaoTeste, registros_continuam_legiveis_depois_da_sessao) {
    int64_t id = nova_empresa();
    std::shared_ptr<Empresa> e;
    {
        auto s = database::nova_sessao();
        e = s.obter<Empresa>(id);
    }
    EXPECT_EQ(e->razao_social, "Mercado Teste");
}

TEST_F(SessaoTeste, mapa_de_identidade_devolve_o_mesmo_registro) {
    int64_t id = nova_empresa();
    auto s = database::nova_sessao();
    auto a = s.obter<Empresa>(id);
    a->cidade = "em memoria";
    // The query finds the row by SQL, yet the session returns the object it already tracks for
    // that id, with the value set in memory. A second copy would let two objects with different
    // values compete for one row.
    auto b = s.primeiro<Empresa>("WHERE id = ?", {id});
    EXPECT_EQ(a.get(), b.get());
    EXPECT_EQ(b->cidade, "em memoria");
}

TEST_F(SessaoTeste, rollback_nao_grava_nada) {
    int64_t id = nova_empresa();
    {
        auto s = database::nova_sessao();
        auto e = s.obter<Empresa>(id);
        e->cidade = "Nunca";
        auto t = std::make_shared<Terminal>();
        t->nome = "X";
        t->identificador = "X";
        s.adicionar(t);
        // The flush puts both writes in the transaction, so the rollback has to undo rows already
        // written and not merely forget pending objects.
        s.flush();
        s.rollback();
    }
    auto s = database::nova_sessao();
    EXPECT_FALSE(s.obter<Empresa>(id)->cidade.has_value());
    EXPECT_TRUE(s.consultar<Terminal>().empty());
}

// Destroying a session never commits. The row was flushed and had its place in the transaction,
// but it goes when the session closes.
TEST_F(SessaoTeste, sessao_fechada_sem_commit_desfaz) {
    {
        auto s = database::nova_sessao();
        auto e = std::make_shared<Empresa>();
        e->razao_social = "Sem commit";
        s.adicionar(e);
        s.flush();
    }
    EXPECT_TRUE(database::nova_sessao().consultar<Empresa>().empty());
}

TEST_F(SessaoTeste, excluir_remove_a_linha) {
    int64_t id = nova_empresa();
    {
        auto s = database::nova_sessao();
        s.excluir(s.obter<Empresa>(id));
        s.commit();
    }
    // Looking up an id with no row gives a null pointer rather than an error, so callers have to
    // test the result before using it.
    EXPECT_EQ(database::nova_sessao().obter<Empresa>(id), nullptr);
}

// ---- decimals at rest ---------------------------------------------------------------------------

TEST_F(SessaoTeste, valor_de_15_digitos_volta_exato) {
    // 9876543210123.45 has 13 digits before the point and 2 after, 15 in all. The other two values
    // cover a column that keeps four places and a small negative amount.
    int64_t id = nova_empresa();
    {
        auto s = database::nova_sessao();
        auto e = s.obter<Empresa>(id);
        e->rbt12 = Decimal::de_texto("9876543210123.45");
        e->aliquota_credito_sn = Decimal::de_texto("0.0001");
        e->folha_salarios_12 = Decimal::de_texto("-0.01");
        s.commit();
    }
    auto e = database::nova_sessao().obter<Empresa>(id);
    EXPECT_EQ(e->rbt12->texto(), "9876543210123.45");
    EXPECT_EQ(e->aliquota_credito_sn->texto(), "0.0001");
    EXPECT_EQ(e->folha_salarios_12->texto(), "-0.01");
}

TEST_F(SessaoTeste, valor_que_nao_cabe_exato_e_recusado_sem_arredondar) {
    int64_t id = nova_empresa();
    // Each value breaks the limits differently: 1.234 has three places for a column of two,
    // 98765432101234.56 has 16 digits, 10000000000000000.00 has 17 before the point, and the last
    // two are far too large, -1e6000 being beyond even the range of a double.
    struct Caso {
        const char* valor;
    } casos[] = {{"1.234"}, {"98765432101234.56"}, {"10000000000000000.00"}, {"1e40"}, {"-1e6000"}};
    // Each case gets its own session, because a refused value stays pending in the record. Closing
    // the session without commit discards it, so the next case starts from a clean row.
    for (auto& c : casos) {
        auto s = database::nova_sessao();
        auto e = s.obter<Empresa>(id);
        e->rbt12 = Decimal::de_texto(c.valor);
        try {
            s.commit();
            ADD_FAILURE() << "aceitou " << c.valor;
        } catch (const ValorNaoArmazenavelError& erro) {
            // The message has to name the column, so that whoever reads it knows which field to
            // correct.
            EXPECT_NE(std::string(erro.what()).find("rbt12"), std::string::npos) << erro.what();
        }
    }
    EXPECT_FALSE(database::nova_sessao().obter<Empresa>(id)->rbt12.has_value());
}

// ---- secrets at rest ----------------------------------------------------------------------------

TEST_F(SessaoTeste, segredo_fica_protegido_no_arquivo_e_claro_no_registro) {
    int64_t id = nova_empresa();
    {
        auto s = database::nova_sessao();
        auto e = s.obter<Empresa>(id);
        e->senha_certificado = "senha-do-pfx";
        e->csc = "CSC123";
        s.commit();
    }
    auto s = database::nova_sessao();
    // A raw query returns the column as it is stored, while obter opens the secret on the way into
    // the record. Comparing both shows that the protection exists only at rest.
    auto bruto = s.escalar("SELECT senha_certificado FROM empresas WHERE id = ?", {id});
    std::string guardado = std::get<std::string>(*bruto);
    EXPECT_TRUE(segredos::protegido(guardado));
    EXPECT_EQ(guardado.find("senha-do-pfx"), std::string::npos);
    EXPECT_EQ(s.obter<Empresa>(id)->senha_certificado, "senha-do-pfx");
    EXPECT_EQ(s.obter<Empresa>(id)->csc, "CSC123");
    // The protected form is longer than the plain text, so the size declared for the column has to
    // leave room for that growth.
    EXPECT_LE(guardado.size(), size_t(Empresa::descritor().coluna("senha_certificado")->tamanho));
}

// A plain value planted by direct SQL is still readable, so files with unprotected secrets keep
// working. Saving the record for an unrelated reason, here the telephone, also rewrites csc in
// protected form without altering what it says.
TEST_F(SessaoTeste, segredo_antigo_em_claro_e_lido_e_protegido_no_proximo_save) {
    int64_t id = nova_empresa();
    direto("UPDATE empresas SET csc = 'antigo' WHERE id = ?", {id});
    {
        auto s = database::nova_sessao();
        auto e = s.obter<Empresa>(id);
        EXPECT_EQ(e->csc, "antigo");
        e->telefone = "1133334444";
        s.commit();
    }
    auto s = database::nova_sessao();
    auto guardado = std::get<std::string>(*s.escalar("SELECT csc FROM empresas WHERE id = ?", {id}));
    EXPECT_TRUE(segredos::protegido(guardado));
    EXPECT_EQ(s.obter<Empresa>(id)->csc, "antigo");
}

// Changing the key file stands for opening the same database on another machine. The secret cannot
// be opened there and reads as absent, but that absence is not a change by the caller, so saving
// cidade leaves the stored text alone. With the first key back, the secret reads again; writing
// the empty value would have destroyed it.
TEST_F(SessaoTeste, segredo_de_outra_maquina_le_como_ausente_e_nao_e_apagado) {
    int64_t id = nova_empresa();
    {
        auto s = database::nova_sessao();
        s.obter<Empresa>(id)->csc = "daqui";
        s.commit();
    }
    teste::PastaTemporaria outra;
    segredos::definir_arquivo_chave(outra / "outra.chave");
    segredos::proteger("x");  // the other machine has a key of its own
    {
        auto s = database::nova_sessao();
        auto e = s.obter<Empresa>(id);
        EXPECT_FALSE(e->csc.has_value());
        e->cidade = "Outra";
        s.commit();
    }
    segredos::definir_arquivo_chave(dados.pelmar() / "segredos.chave");
    EXPECT_EQ(database::nova_sessao().obter<Empresa>(id)->csc, "daqui");
}

TEST(Segredos, valor_danificado_nao_abre_e_claro_passa) {
    teste::PastaTemporaria pasta;
    segredos::definir_arquivo_chave(pasta / "k");
    auto p = segredos::proteger("abc");
    EXPECT_EQ(segredos::abrir(p), "abc");
    EXPECT_NE(segredos::proteger("abc"), p);  // a fresh nonce every time
    std::string ruim = p;
    // A character well inside the base64 text (the last ones may carry padding bits only).
    size_t meio = segredos::PREFIXO.size() + 8;
    // The replacement depends on the character found, so the text always differs from the original
    // by one character. Writing a fixed 'A' would sometimes change nothing.
    ruim[meio] = ruim[meio] == 'A' ? 'B' : 'A';
    EXPECT_FALSE(segredos::abrir(ruim).has_value());
    // Text with the prefix but a body that is not base64 gives an empty result instead of an
    // exception. Text without the prefix is returned as it is, which is what lets older plain
    // values be read.
    EXPECT_FALSE(segredos::abrir(std::string(segredos::PREFIXO) + "###").has_value());
    EXPECT_EQ(segredos::abrir("claro"), "claro");
    auto perms = std::filesystem::status(pasta / "k").permissions();
    EXPECT_EQ(perms & (std::filesystem::perms::group_all | std::filesystem::perms::others_all),
              std::filesystem::perms::none);
}

TEST_F(SessaoTeste, data_com_padrao_agora_recebe_a_hora_da_insercao) {
    // The test never sets data_abertura. Taking the time before the insert and again after the
    // read gives bounds that do not depend on the clock's exact value.
    auto antes = agora_utc();
    auto s = database::nova_sessao();
    auto c = std::make_shared<CaixaSessao>();
    s.adicionar(c);
    s.commit();
    auto lido = database::nova_sessao().obter<CaixaSessao>(c->id);
    EXPECT_GE(lido->data_abertura, antes);
    EXPECT_LE(lido->data_abertura, agora_utc());
}

TEST_F(SessaoTeste, flush_sem_mudanca_nao_escreve_nem_pede_a_trava) {
    nova_empresa();
    nova_empresa();
    auto s = database::nova_sessao();
    auto lidos = s.consultar<Empresa>();
    ASSERT_EQ(lidos.size(), 2u);
    // Another program holds the write lock: a flush that tried to write would fail as locked.
    definir_espera_banco(std::chrono::milliseconds(20));
    // A separate engine on the same file means a separate connection, so the two sessions really
    // do compete for SQLite's single write lock.
    auto outro = Motor::abrir(database::motor_ativo()->arquivo());
    definir_espera_banco(std::chrono::seconds(30));
    Sessao dono(outro);
    dono.iniciar_escrita();
    EXPECT_NO_THROW(s.flush());
    // The counterpart of the quiet flush above: with one column changed, the same session now has
    // to write, asks for the lock and is refused.
    lidos[0]->cidade = "Muda";
    EXPECT_THROW(s.flush(), ErroBanco);
}

// Session b loaded the row at version 1, and session a then brought the file to 2. When b saves,
// the new version is the file's 2 plus one, giving 3. Counting from b's own copy would give 2
// again, and two different states of the row would share a version.
TEST_F(SessaoTeste, versao_cresce_sobre_a_do_arquivo_quando_outro_mudou_a_linha_antes) {
    int64_t id = nova_empresa();
    auto b = database::nova_sessao();
    auto registro_b = b.obter<Empresa>(id);
    b.commit();  // the read ends; the record stays loaded, as after a slow password check
    {
        auto a = database::nova_sessao();
        a.obter<Empresa>(id)->cidade = "Campinas";
        a.commit();
    }
    b.iniciar_escrita();
    registro_b->uf = "SP";
    b.commit();
    EXPECT_EQ(registro_b->row_version, 3);
    auto lido = database::nova_sessao().obter<Empresa>(id);
    EXPECT_EQ(lido->row_version, 3);
    EXPECT_EQ(lido->cidade, "Campinas");  // only the columns each session changed were written
    EXPECT_EQ(lido->uf, "SP");
}

// ---- a write that fails, a rollback, another program on the same file ---------------------------

TEST_F(SessaoTeste, flush_que_falha_num_registro_novo_devolve_todo_o_trabalho_pendente) {
    {
        auto s = database::nova_sessao();
        s.adicionar(terminal("CX2"));
        s.commit();
    }
    int64_t alterar = nova_empresa(), apagar = nova_empresa();
    // With the flag cleared beforehand, finding it false after the failed flush shows that the
    // mark was put back, not merely that it had never been touched.
    direto("UPDATE empresas SET pendente_sincronizacao = 0", {});
    auto s = database::nova_sessao();
    s.iniciar_escrita();
    auto alterada = s.obter<Empresa>(alterar);
    auto apagada = s.obter<Empresa>(apagar);
    alterada->cidade = "Campinas";
    s.excluir(apagada);
    auto t1 = terminal("CX1"), t2 = terminal("CX2"), t3 = terminal("CX3");  // CX2 exists already
    s.adicionar(t1);
    s.adicionar(t2);
    s.adicionar(t3);
    EXPECT_THROW(s.flush(), ErroBanco);
    // Nothing half-done: the new records are still new, the change and the deletion still pending.
    EXPECT_EQ(t1->id, 0);
    EXPECT_EQ(t3->id, 0);
    EXPECT_EQ(alterada->row_version, 1);
    EXPECT_FALSE(alterada->pendente_sincronizacao);
    EXPECT_THROW(s.commit(), ErroBanco);  // the same work, the same refusal: never a partial commit
    // Correcting the one colliding value is enough. The inserts, the change and the deletion are
    // still queued from before, and the refused attempts did not count, so the changed company
    // ends at version 2.
    t2->identificador = "CX4";
    s.commit();
    EXPECT_EQ(identificadores_no_arquivo(), (std::vector<std::string>{"CX1", "CX2", "CX3", "CX4"}));
    auto l = database::nova_sessao();
    auto e = l.obter<Empresa>(alterar);
    EXPECT_EQ(e->cidade, "Campinas");
    EXPECT_EQ(e->row_version, 2);
    EXPECT_TRUE(e->pendente_sincronizacao);
    EXPECT_EQ(l.obter<Empresa>(apagar), nullptr);
}

// A failed commit can be repeated when the transaction had written nothing earlier. The three
// records stay queued, so they are not added again before the second commit.
TEST_F(SessaoTeste, commit_de_registros_novos_que_falha_pode_ser_refeito_sem_perder_nenhum) {
    {
        auto s = database::nova_sessao();
        s.adicionar(terminal("CX2"));
        s.commit();
    }
    // Nothing read first: the failing flush is the whole transaction.
    auto s = database::nova_sessao();
    auto t1 = terminal("CX1"), t2 = terminal("CX2"), t3 = terminal("CX3");
    for (auto& t : {t1, t2, t3}) s.adicionar(t);
    EXPECT_THROW(s.commit(), ErroBanco);
    EXPECT_EQ(t1->id, 0);
    EXPECT_EQ(identificadores_no_arquivo(), std::vector<std::string>{"CX2"});
    t2->identificador = "CX4";
    s.commit();
    EXPECT_EQ(identificadores_no_arquivo(), (std::vector<std::string>{"CX1", "CX2", "CX3", "CX4"}));
}

TEST_F(SessaoTeste, flush_que_falha_numa_alteracao_desfaz_o_que_ja_tinha_escrito) {
    int64_t a, b, c;
    {
        auto s = database::nova_sessao();
        auto ta = terminal("A"), tb = terminal("B"), tc = terminal("C");
        s.adicionar(ta);
        s.adicionar(tb);
        s.adicionar(tc);
        s.commit();
        a = ta->id, b = tb->id, c = tc->id;
    }
    auto s = database::nova_sessao();
    s.iniciar_escrita();
    auto ta = s.obter<Terminal>(a), tb = s.obter<Terminal>(b), tc = s.obter<Terminal>(c);
    auto novo = terminal("N");
    s.adicionar(novo);       // inserted before the updates run
    tc->nome = "Caixa C2";   // written before or after the failing one
    // Record A is deleted in this same flush, but the collision still happens because updates run
    // before deletions. A value freed by a deletion can only be reused after a flush of its own.
    tb->identificador = "A"; // collides with A
    s.excluir(ta);
    EXPECT_THROW(s.flush(), ErroBanco);
    EXPECT_EQ(novo->id, 0);
    EXPECT_EQ(tc->row_version, 1);
    tb->identificador = "B2";
    s.commit();
    EXPECT_EQ(identificadores_no_arquivo(), (std::vector<std::string>{"B2", "C", "N"}));
    auto l = database::nova_sessao();
    EXPECT_EQ(l.obter<Terminal>(b)->row_version, 2);  // one flush with changes: one version, not two
    EXPECT_EQ(l.obter<Terminal>(c)->row_version, 2);
    EXPECT_EQ(l.obter<Terminal>(c)->nome, "Caixa C2");
    EXPECT_EQ(tc->row_version, 2);
}

TEST_F(SessaoTeste, transacao_desfeita_pelo_banco_recusa_todo_commit_ate_o_rollback) {
    auto s = database::nova_sessao();
    s.iniciar_escrita();
    auto primeiro = terminal("CX1");
    s.adicionar(primeiro);
    s.flush();  // written in the transaction, not yet committed
    // A disk about to fill up, for this connection only.
    auto paginas = std::get<int64_t>(*s.escalar("PRAGMA page_count"));
    // The cap allows two pages more than the file has now. Fifty names of 3000 characters need
    // about 150,000 bytes, well beyond that, so the insert runs out of room partway.
    s.executar("PRAGMA max_page_count = " + std::to_string(paginas + 2));
    for (int i = 0; i < 50; ++i) {
        // Appended rather than prefixed: GCC 12 at -O3 misreads the prefix's insert (-Wrestrict).
        auto t = terminal(std::string("G").append(std::to_string(i)));
        t->nome = std::string(3000, 'x');
        s.adicionar(t);
    }
    EXPECT_THROW(s.flush(), ErroBanco);  // disk full: SQLite undoes the whole transaction, CX1 too
    EXPECT_THROW(s.commit(), TransacaoDesfeitaError);  // never a commit as if CX1 were there
    EXPECT_THROW(s.flush(), TransacaoDesfeitaError);
    // Only the rollback makes the session usable again. Until then it refuses to commit or flush,
    // because CX1 looks saved in memory while its row is gone; the rollback also sets its id back
    // to 0.
    s.rollback();
    EXPECT_EQ(primeiro->id, 0);
    EXPECT_TRUE(identificadores_no_arquivo().empty());
}

// The commit's write, and every write of a transaction declared one unit, run without a
// savepoint: a failure there takes the whole transaction with it.
TEST_F(SessaoTeste, escrita_sem_savepoint_que_falha_depois_de_outra_desfaz_a_transacao_e_solta_a_trava) {
    {
        auto s = database::nova_sessao();
        s.adicionar(terminal("CX2"));
        s.commit();
    }
    // The second pass starts from what the first one left. The first ends by saving CX1 and CX3
    // beside CX2, so the second uses CX7 and CX8 for its own records and collides with CX2 again.
    for (bool inteira : {false, true}) {
        SCOPED_TRACE(inteira ? "flush de uma unidade inteira" : "commit");
        auto s = database::nova_sessao();
        s.iniciar_escrita();
        // This has to be declared before the writes it covers. It makes an ordinary flush run
        // without a savepoint, so its failure costs the whole transaction, just as a failing
        // commit does in the other pass.
        if (inteira) s.escrita_inteira();
        auto t1 = terminal(inteira ? "CX7" : "CX1"), t2 = terminal("CX2");
        s.adicionar(t1);
        s.flush();        // written earlier in the transaction
        s.adicionar(t2);  // collides at the write that follows
        EXPECT_THROW(inteira ? s.flush() : s.commit(), ErroBanco);
        // CX1 went with the transaction: nothing may be committed as if it were there.
        EXPECT_THROW(s.commit(), TransacaoDesfeitaError);
        EXPECT_THROW(s.flush(), TransacaoDesfeitaError);
        EXPECT_EQ(identificadores_no_arquivo(), (inteira ? std::vector<std::string>{"CX1", "CX2", "CX3"}
                                                         : std::vector<std::string>{"CX2"}));
        // The lock was given back at once: another program writes without waiting.
        definir_espera_banco(std::chrono::milliseconds(20));
        auto outro = Motor::abrir(database::motor_ativo()->arquivo());
        definir_espera_banco(std::chrono::seconds(30));
        {
            // The inner scope closes this session and gives the lock back before `s` writes again
            // below.
            Sessao dono(outro);
            EXPECT_NO_THROW(dono.iniciar_escrita());
        }
        s.rollback();
        EXPECT_EQ(t1->id, 0);
        // After the rollback the same records are saved as new ones.
        t2->identificador = inteira ? "CX8" : "CX3";
        // The rollback emptied the session's queue as well, so both records have to be added
        // again. Their ids are back to 0, which makes them plain inserts.
        s.adicionar(t1);
        s.adicionar(t2);
        s.commit();
    }
    EXPECT_EQ(identificadores_no_arquivo(), (std::vector<std::string>{"CX1", "CX2", "CX3", "CX7", "CX8"}));
}

// Values are checked before the commit writes anything. A refused value is therefore unlike a
// refusal by the database: t2 was not inserted, CX1 is still in the transaction and the lock is
// still held, so correcting the value and committing again is enough. The refused attempt does not
// count, which is why the version ends at 2.
TEST_F(SessaoTeste, valor_recusado_no_commit_nao_custa_o_que_a_transacao_ja_escreveu) {
    int64_t id = nova_empresa();
    auto s = database::nova_sessao();
    s.iniciar_escrita();
    s.adicionar(terminal("CX1"));
    s.flush();
    auto e = s.obter<Empresa>(id);
    auto t2 = terminal("CX2");
    s.adicionar(t2);                           // an insert runs before the updates
    e->rbt12 = Decimal::de_texto("1.234");     // two places in the file
    EXPECT_THROW(s.commit(), ValorNaoArmazenavelError);
    EXPECT_EQ(t2->id, 0);
    EXPECT_TRUE(s.em_escrita());  // the transaction, its lock and its first write are still there
    e->rbt12 = Decimal::de_texto("1.23");
    s.commit();
    EXPECT_EQ(identificadores_no_arquivo(), (std::vector<std::string>{"CX1", "CX2"}));
    auto lida = database::nova_sessao().obter<Empresa>(id);
    EXPECT_EQ(lida->rbt12->texto(), "1.23");
    EXPECT_EQ(lida->row_version, 2);
}

TEST_F(SessaoTeste, passo_antes_do_commit_le_o_que_o_commit_grava_e_o_que_muda_vai_no_mesmo_commit) {
    int64_t id = nova_empresa();
    auto s = database::nova_sessao();
    s.iniciar_escrita();
    auto e = s.obter<Empresa>(id);
    s.adicionar(terminal("CX1"));
    s.adicionar(terminal("CX2"));
    // The commit first writes the pending work, then runs this step, then writes what the step
    // changed, and only then commits. That order is why the count is 2 and why cidade, set inside
    // the step, reaches the file in the same commit.
    s.antes_do_commit([&](Sessao& dentro) {
        e->cidade = std::to_string(detalhe::inteiro_de(*dentro.escalar("SELECT COUNT(*) FROM terminais")));
    });
    s.commit();
    EXPECT_FALSE(s.em_escrita());
    auto lida = database::nova_sessao().obter<Empresa>(id);
    EXPECT_EQ(lida->cidade, "2");  // the two pending terminals were in the file when the step read
    EXPECT_EQ(lida->row_version, 2);
    // A step belongs to one commit: the next one does not run it again.
    int vezes = 0;
    s.iniciar_escrita();
    // The step runs even though this commit has no changed record. The second commit, with no step
    // registered, leaves the counter at 1.
    s.antes_do_commit([&](Sessao&) { ++vezes; });
    s.commit();
    s.iniciar_escrita();
    s.commit();
    EXPECT_EQ(vezes, 1);
    // What runs after the commit finds the work in the file for everyone.
    std::vector<std::string> vistos;
    s.adicionar(terminal("CX3"));
    // The callback reads through another session, which sees committed rows only. Finding CX3
    // there shows that it runs once the commit is complete.
    s.depois_do_commit([&] { vistos = identificadores_no_arquivo(); });
    s.commit();
    EXPECT_EQ(vistos, (std::vector<std::string>{"CX1", "CX2", "CX3"}));
}

TEST_F(SessaoTeste, passo_antes_do_commit_que_falha_nao_deixa_nada_e_o_rollback_esquece_os_passos) {
    auto s = database::nova_sessao();
    s.iniciar_escrita();
    auto t = terminal("CX1");
    s.adicionar(t);
    bool depois = false;
    // The step throws after the pending terminal has been written, so the failure undoes the
    // transaction. The error itself reaches the caller unchanged, and the step registered for
    // after the commit does not run.
    s.antes_do_commit([](Sessao&) { throw std::runtime_error("falhou o passo"); });
    s.depois_do_commit([&] { depois = true; });
    EXPECT_THROW(s.commit(), std::runtime_error);
    EXPECT_FALSE(depois);  // no commit, nothing after it
    EXPECT_THROW(s.commit(), TransacaoDesfeitaError);  // CX1 was written and went with the transaction
    s.rollback();
    EXPECT_EQ(t->id, 0);
    EXPECT_TRUE(identificadores_no_arquivo().empty());
    // Steps of a transaction rolled back are forgotten with it.
    bool rodou = false;
    s.iniciar_escrita();
    s.antes_do_commit([&](Sessao&) { rodou = true; });
    s.depois_do_commit([&] { rodou = true; });
    s.rollback();
    s.iniciar_escrita();
    // The earlier rollback made t a new record again, so it can be added once more. This commit
    // also shows that the forgotten steps do not come back with a later transaction.
    s.adicionar(t);
    s.commit();
    EXPECT_FALSE(rodou);
    EXPECT_EQ(identificadores_no_arquivo(), std::vector<std::string>{"CX1"});
}

// A flush changes the version, flag and id in memory before anything is committed. Rollback, or
// closing the session, has to put those marks back, or the objects would claim a state the file
// never had. Columns the caller set are left alone.
TEST_F(SessaoTeste, rollback_devolve_as_marcas_guardadas_e_o_registro_novo_volta_a_ser_novo) {
    int64_t id = nova_empresa();
    direto("UPDATE empresas SET pendente_sincronizacao = 0 WHERE id = ?", {id});
    auto e = database::nova_sessao().obter<Empresa>(id);
    auto t = terminal("CX9");
    for (bool por_rollback : {true, false}) {
        auto s = database::nova_sessao();
        s.iniciar_escrita();
        e = s.obter<Empresa>(id);
        e->cidade = "Nunca";
        // The same object is added in both passes. That works only because the first pass returned
        // its id to 0; with the old id it would look like a row already saved.
        s.adicionar(t);
        s.flush();
        ASSERT_EQ(e->row_version, 2);
        ASSERT_GT(t->id, 0);
        if (por_rollback)
            s.rollback();
        else
            s.fechar();  // closing without commit rolls back too
        EXPECT_EQ(e->row_version, 1) << por_rollback;
        EXPECT_FALSE(e->pendente_sincronizacao) << por_rollback;
        EXPECT_EQ(t->id, 0) << por_rollback;
        EXPECT_EQ(e->cidade, "Nunca");  // the caller's own value stays as it was set
    }
    // Saved again, the same records count one version and are inserted once.
    auto s = database::nova_sessao();
    s.iniciar_escrita();
    s.adicionar(t);
    auto e2 = s.obter<Empresa>(id);
    e2->cidade = "Santos";
    s.commit();
    EXPECT_EQ(e2->row_version, 2);
    EXPECT_GT(t->id, 0);
    EXPECT_EQ(identificadores_no_arquivo(), std::vector<std::string>{"CX9"});
}

TEST_F(SessaoTeste, alterar_linha_que_outro_programa_excluiu_e_recusado_e_nada_do_flush_e_gravado) {
    int64_t a = nova_empresa(), b = nova_empresa();
    auto s = database::nova_sessao();
    auto ea = s.obter<Empresa>(a), eb = s.obter<Empresa>(b);
    s.commit();  // the read ends; the records stay loaded
    direto("DELETE FROM empresas WHERE id = ?", {a});  // the back office deletes one meanwhile
    // The new transaction sees the deletion, so the update of `ea` finds no row. The whole flush
    // is refused, including the valid change to `eb`, and both versions go back to 1.
    s.iniciar_escrita();
    ea->cidade = "Campinas";
    eb->cidade = "Santos";
    try {
        s.commit();
        FAIL() << "gravou sobre uma linha que não existe mais";
    } catch (const RegistroAusenteError& erro) {
        EXPECT_NE(std::string(erro.what()).find("foi excluído por outro programa"), std::string::npos) << erro.what();
    }
    EXPECT_EQ(ea->row_version, 1);
    EXPECT_EQ(eb->row_version, 1);
    s.rollback();
    auto lida = database::nova_sessao().obter<Empresa>(b);
    EXPECT_FALSE(lida->cidade.has_value());
    EXPECT_EQ(lida->row_version, 1);
}

// In write-ahead-log mode, SQLite does not let a transaction that has read an older snapshot start
// writing once another connection has committed. Waiting would not help, as the snapshot stays
// old, so the session reports a distinct error. The cases cover both routes to a write: a changed
// record and a direct statement.
TEST_F(SessaoTeste, escrita_depois_de_so_ler_quando_outro_gravou_da_erro_claro_e_nada_e_gravado) {
    int64_t id = nova_empresa();
    struct Caso {
        const char* nome;
        void (*escrever)(Sessao&, Empresa&);
    } casos[] = {
        {"registro", [](Sessao& s, Empresa& e) {
             e.cidade = "Campinas";
             s.commit();
         }},
        {"comando", [](Sessao& s, Empresa& e) { s.executar("UPDATE empresas SET cidade = 'Campinas' WHERE id = ?", {e.id}); }},
    };
    const char* ufs[] = {"RJ", "MG"};  // a new value each time: rewriting the same one writes nothing
    for (size_t i = 0; i < std::size(casos); ++i) {
        auto& c = casos[i];
        auto s = database::nova_sessao();
        auto e = s.obter<Empresa>(id);  // this transaction has read...
        direto("UPDATE empresas SET uf = ? WHERE id = ?", {ufs[i], id});  // ...and another one commits
        try {
            c.escrever(s, *e);
            ADD_FAILURE() << c.nome;
        } catch (const EscritaConcorrenteError& erro) {
            std::string m = erro.what();
            // SQLite's own wording speaks of a locked database, which would mislead here. The
            // message has to say instead that another program wrote to the file.
            EXPECT_EQ(m.find("locked"), std::string::npos) << m;
            EXPECT_NE(m.find("Outro programa gravou neste banco"), std::string::npos) << m;
        }
        s.rollback();
    }
    EXPECT_FALSE(database::nova_sessao().obter<Empresa>(id)->cidade.has_value());
    // Taking the lock before the first read, the same change goes through.
    auto s = database::nova_sessao();
    // Taking the lock first means that what is read next is current and nobody else can commit
    // before this session does. The uf left by the other program, MG, survives because only cidade
    // is written.
    s.iniciar_escrita();
    auto e = s.obter<Empresa>(id);
    e->cidade = "Campinas";
    s.commit();
    auto lida = database::nova_sessao().obter<Empresa>(id);
    EXPECT_EQ(lida->cidade, "Campinas");
    EXPECT_EQ(lida->uf, "MG");
}

TEST_F(SessaoTeste, valor_com_mais_casas_gravado_por_outro_programa_e_lido_exato_e_nao_regravado) {
    int64_t id;
    {
        auto s = database::nova_sessao();
        auto p = std::make_shared<Produto>();
        p->codigo_barras = "7890000000017";
        p->descricao = "Leite";
        p->preco = Decimal::de_texto("5.49");
        s.adicionar(p);
        s.commit();
        id = p->id;
    }
    // Planted by direct SQL because the record layer would refuse 5.499 for a price of two places.
    // Reading has to tolerate such a value exactly as it is; only writing a changed value applies
    // the limit.
    direto("UPDATE produtos SET preco = '5.499', estoque = 12345678901.5 WHERE id = ?", {id});
    {
        auto s = database::nova_sessao();
        s.iniciar_escrita();
        auto todos = s.consultar<Produto>("ORDER BY id");  // the whole table, the starter catalogue too
        auto p = s.obter<Produto>(id);
        ASSERT_TRUE(p);
        EXPECT_EQ(p->preco.texto(), "5.499");
        EXPECT_EQ(p->estoque.texto(), "12345678901.500");
        p->descricao = "Leite integral";
        s.commit();  // the price nobody changed is neither refused nor rewritten
        EXPECT_EQ(p->row_version, 2);
    }
    auto s = database::nova_sessao();
    EXPECT_EQ(detalhe::texto_de(*s.escalar("SELECT preco FROM produtos WHERE id = ?", {id})), "5.499");
    // The query above opened a read, and this commit ends it so that the write below starts from a
    // fresh transaction.
    s.commit();
    s.iniciar_escrita();
    auto p = s.obter<Produto>(id);
    p->preco = Decimal::de_texto("5.4990");  // the same value: no change
    s.commit();
    EXPECT_EQ(p->row_version, 2);
    s.iniciar_escrita();
    p->preco = Decimal::de_texto("6.125");  // a changed value must fit the column
    EXPECT_THROW(s.commit(), ValorNaoArmazenavelError);
}
