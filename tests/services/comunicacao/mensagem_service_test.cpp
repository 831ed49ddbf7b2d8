// Portal messages against a scripted portal on loopback: what the request carries, what is stored
// once, and that every failure stores nothing and says so in Portuguese.
#include "pelmar_core/services/comunicacao/mensagem_service.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "apoio/banco_de_teste.h"
#include "apoio/servidor_portal.h"
#include "pelmar_core/base/tempo.h"
#include "pelmar_core/database.h"
#include "pelmar_core/models/empresa.h"
#include "pelmar_core/services/sistema/instalacao.h"

using namespace pelmar;
using namespace pelmar::core;
namespace ms = pelmar::core::mensagem_service;
using pelmar::teste::ServidorPortal;

namespace {

// A key that breaks a query built without encoding: "&" starts another field, "+" reads as a
// blank, blanks end nothing but must arrive as blanks.
const std::string CHAVE = "k&y+1 2=x";

// Builds the item through Json so that titles are escaped properly. The body is derived from the
// title ("Feriado" gives "Corpo Feriado"), which lets a test check both from one argument.
std::string item(int64_t id, const std::string& titulo, const std::string& criado_em) {
    return Json({{"id", id}, {"titulo", titulo}, {"corpo", "Corpo " + titulo}, {"tipo", "Aviso"}, {"criado_em", criado_em}})
        .dump();
}
// Joins the items as raw text without parsing them, so a test can slip in an incomplete or wrongly
// typed item beside good ones.
std::string lista(const std::vector<std::string>& itens) {
    std::string r = R"({"mensagens": [)";
    for (size_t i = 0; i < itens.size(); ++i) r += (i ? "," : "") + itens[i];
    return r + "]}";
}

// Each test first gives the portal its answers with roteiro, then searches, then reads pedidos to
// see what was sent. SetUp leaves everything a search needs in place (CNPJ, key, address, limit),
// so a test for a missing setting takes away just that one.
class Portal : public pelmar::teste::BancoDeTeste {
protected:
    void SetUp() override {
        BancoDeTeste::SetUp();
        // The environment wins over the installation file, so a value inherited from the shell
        // would change the tests that leave url_base empty.
        unsetenv("PELMAR_PORTAL_URL");
        auto s = database::nova_sessao();
        // The test database may already have a company; the first by id is reused, and one is
        // created only when there is none.
        auto e = s.primeiro<Empresa>("ORDER BY id");
        if (!e) {
            e = std::make_shared<Empresa>();
            e->razao_social = "Loja";
            s.adicionar(e);
        }
        // Stored with punctuation on purpose: the request must carry the digits alone.
        e->cnpj = "12.345.678/0001-90";
        s.commit();
        ms::salvar_chave(CHAVE);
        opcoes.url_base = portal.url();
        opcoes.limite = std::chrono::milliseconds(3000);
    }
    // Counts through a session of its own, so it sees what a search committed and not what it
    // merely left pending.
    int64_t guardadas() {
        auto s = database::nova_sessao();
        return std::get<int64_t>(*s.escalar("SELECT COUNT(*) FROM mensagens_recebidas"));
    }
    // A new session for each search means that the second one knows of the first only through what
    // was stored.
    std::vector<std::shared_ptr<MensagemRecebida>> buscar() {
        auto s = database::nova_sessao();
        return ms::buscar_e_gravar(s, opcoes);
    }
    // Turns the outcome into text, so a search that wrongly succeeds shows up as "(sem erro)" in
    // the comparison. Exceptions of other types are not caught and fail the test.
    std::string erro_de_buscar() {
        try {
            buscar();
        } catch (const ms::MensagemPortalError& e) {
            return e.what();
        }
        return "(sem erro)";
    }

    ServidorPortal portal;
    ms::Opcoes opcoes;
};

TEST_F(Portal, primeira_busca_sem_desde_e_a_seguinte_com_a_publicacao_mais_nova) {
    portal.roteiro({{200, lista({item(7, "Feriado", "2026-12-20T10:00:00Z"), item(5, "Antiga", "2026-12-18T09:30:00-03:00")})}});
    opcoes.url_base = portal.url() + "/";
    auto novas = buscar();
    ASSERT_EQ(novas.size(), 2u);
    EXPECT_EQ(novas[0]->portal_id, 7);
    EXPECT_EQ(novas[0]->titulo, "Feriado");
    EXPECT_EQ(novas[0]->corpo, "Corpo Feriado");
    EXPECT_EQ(novas[0]->tipo, "Aviso");
    // The portal sent 09:30 at offset -03:00, which is 12:30 in UTC; the offset must be applied,
    // not dropped.
    EXPECT_EQ(novas[1]->criado_em_portal, instante_utc(2026, 12, 18, 12, 30));

    auto pedidos = portal.pedidos();
    ASSERT_EQ(pedidos.size(), 1u);
    // Refers into pedidos, which is assigned again further down, so p must not be read after that.
    const Json& p = pedidos[0];
    EXPECT_EQ(p["caminho"], "/api/mensagens");  // the trailing "/" of the base is dropped
    EXPECT_EQ(p["consulta"]["cnpj"], Json::array({"12345678000190"}));
    // Query values arrive as lists because a field may repeat. One element equal to the whole key
    // shows that its "&", "+" and blank survived the encoding.
    EXPECT_EQ(p["consulta"]["chave"], Json::array({CHAVE}));
    EXPECT_FALSE(p["consulta"].contains("desde"));
    // A key that broke the query would add fields, so the count is checked as well as the names.
    EXPECT_EQ(p["consulta"].size(), 2u);
    EXPECT_EQ(p["cabecalhos"]["accept"], "application/json");
    EXPECT_EQ(p["cabecalhos"]["user-agent"], "PelmarGestao/1.0");

    portal.roteiro({{200, lista({})}});
    buscar();
    pedidos = portal.pedidos();
    // One and not two: giving the portal a new script also starts its list of requests afresh.
    ASSERT_EQ(pedidos.size(), 1u);
    // The newest publication time stored is sent, 20 December and not the 18th, written in UTC
    // with its offset. The "+" of that offset has to be encoded too, or it would arrive as a
    // blank.
    EXPECT_EQ(pedidos[0]["consulta"]["desde"], Json::array({"2026-12-20T10:00:00+00:00"}));
}

TEST_F(Portal, mensagem_conhecida_ao_lado_de_uma_nova_grava_so_a_nova) {
    portal.roteiro({{200, lista({item(1, "Um", "2026-12-01T08:00:00Z")})}});
    ASSERT_EQ(buscar().size(), 1u);
    // The same id again (also twice in one answer) beside a new one.
    portal.roteiro({{200, lista({item(1, "Um de novo", "2026-12-01T08:00:00Z"), item(2, "Dois", "2026-12-02T08:00:00Z"),
                                 item(2, "Dois repetida", "2026-12-02T08:00:00Z")})}});
    auto novas = buscar();
    // Of the three items, id 1 is already stored and the second id 2 repeats the first, so one row
    // is new. The first copy wins, hence "Dois".
    ASSERT_EQ(novas.size(), 1u);
    EXPECT_EQ(novas[0]->portal_id, 2);
    EXPECT_EQ(novas[0]->titulo, "Dois");
    EXPECT_EQ(guardadas(), 2);
    auto s = database::nova_sessao();
    // Sending a known message again does not rewrite it: the title stays as first stored.
    EXPECT_EQ(s.primeiro<MensagemRecebida>("WHERE portal_id = 1")->titulo, "Um");
}

TEST_F(Portal, lista_vazia_responde_vazio_e_nao_grava) {
    portal.roteiro({{200, lista({})}});
    EXPECT_TRUE(buscar().empty());
    EXPECT_EQ(guardadas(), 0);
}

TEST_F(Portal, cada_falha_tem_sua_mensagem_e_nada_e_gravado) {
    // Placed ahead of a broken item in some cases, to show that an answer is stored whole or not
    // at all.
    const std::string valida = item(1, "Boa", "2026-12-01T08:00:00Z");
    struct Caso {
        const char* nome;
        ServidorPortal::Resposta resposta;
        std::string esperado;
    };
    // A refusal status shows the portal's own "erro" text when the body has one, and otherwise a
    // sentence with the status. A 200 whose body is not the expected list, down to one missing
    // field, an id sent as text or an unreadable date, gives INESPERADA.
    const std::vector<Caso> casos = {
        {"403 com erro", {403, R"({"erro": "Chave de acesso inválida."})"}, "Chave de acesso inválida."},
        {"403 sem corpo", {403, ""}, "O Portal recusou a busca (HTTP 403)."},
        {"500 em HTML", {500, "<html><body>Internal Server Error</body></html>", 0, "text/html"},
         "O Portal recusou a busca (HTTP 500)."},
        {"corpo que não é JSON", {200, "<html>manutenção</html>", 0, "text/html"}, std::string(ms::INESPERADA)},
        {"sem a lista", {200, R"({"outra": []})"}, std::string(ms::INESPERADA)},
        {"item sem titulo", {200, lista({valida, R"({"id": 2, "corpo": "c", "tipo": "t", "criado_em": "2026-12-01"})"})},
         std::string(ms::INESPERADA)},
        {"item com id em texto", {200, lista({R"({"id": "2", "titulo": "a", "corpo": "c", "tipo": "t", "criado_em": "2026-12-01"})"})},
         std::string(ms::INESPERADA)},
        {"data ilegível", {200, lista({valida, item(3, "Três", "ontem")})}, std::string(ms::INESPERADA)},
    };
    for (const auto& c : casos) {
        portal.roteiro({c.resposta});
        EXPECT_EQ(erro_de_buscar(), c.esperado) << c.nome;
        // The cases share one database, so a row stored by one of them would also fail every case
        // after it.
        EXPECT_EQ(guardadas(), 0) << c.nome;
    }
    // Bytes that are not UTF-8 inside a text.
    portal.roteiro_hex("7b226d656e736167656e73223a5b7b226964223a312c22746974756c6f223a22ff222c22636f72706f223a2263222c227469706f223a2274222c2263726961646f5f656d223a22323032362d31322d3031227d5d7d");
    EXPECT_EQ(erro_de_buscar(), ms::INESPERADA);
    EXPECT_EQ(guardadas(), 0);
}

TEST_F(Portal, sem_resposta_do_portal_e_falta_de_conexao) {
    opcoes.url_base = "http://127.0.0.1:" + std::to_string(pelmar::teste::porta_fechada());
    EXPECT_EQ(erro_de_buscar(), ms::SEM_CONEXAO) << "conexão recusada";

    // A portal that holds its answer past the limit.
    opcoes.url_base = portal.url();
    // Shortened so the test does not wait out the usual three seconds. The answer itself is valid,
    // so only its lateness can cause the error.
    opcoes.limite = std::chrono::milliseconds(300);
    portal.roteiro({{200, lista({item(1, "Tarde", "2026-12-01T08:00:00Z")}), 3}});
    EXPECT_EQ(erro_de_buscar(), ms::SEM_CONEXAO) << "sem resposta";
    EXPECT_EQ(guardadas(), 0);
}

TEST_F(Portal, sem_configuracao_nada_e_pedido) {
    // With no address in the options, the environment or the installation, there is nowhere to
    // ask.
    opcoes.url_base.reset();
    EXPECT_EQ(erro_de_buscar(), ms::SEM_ENDERECO);

    opcoes.url_base = portal.url();
    {
        auto s = database::nova_sessao();
        s.primeiro<Empresa>("ORDER BY id")->cnpj = std::nullopt;
        s.commit();
    }
    EXPECT_EQ(erro_de_buscar(), ms::NAO_CONFIGURADO) << "sem CNPJ";
    // The portal was up and reachable, so an empty list proves that the settings are checked
    // before anything is sent.
    EXPECT_TRUE(portal.pedidos().empty());
}

TEST_F(Portal, sem_chave_nada_e_pedido) {
    // The key saved by SetUp lives in this file, so removing it leaves the installation without
    // one.
    std::filesystem::remove(instalacao::arquivo_configuracao());
    EXPECT_FALSE(ms::chave_configurada());
    EXPECT_EQ(erro_de_buscar(), ms::NAO_CONFIGURADO);
    EXPECT_TRUE(portal.pedidos().empty());
}

TEST_F(Portal, endereco_em_claro_fora_desta_maquina_e_recusado) {
    opcoes.limite = std::chrono::milliseconds(200);  // a wrong attempt would end as SEM_CONEXAO
    // The last address begins like the loopback one but is a name under another domain, so
    // comparing only the start of the host would let the key travel in clear. The comma expression
    // sets the address before the search runs.
    for (std::string url : {"http://192.0.2.10", "http://portal.example.com/", "http://127.0.0.1.example.com"})
        EXPECT_EQ((opcoes.url_base = url, erro_de_buscar()), ms::SEM_PROTECAO) << url;
    // The scheme is refused even on loopback, and the message shows the address with its trailing
    // "/" already removed.
    EXPECT_EQ((opcoes.url_base = "ftp://127.0.0.1/", erro_de_buscar()), "O endereço do Portal é inválido: ftp://127.0.0.1");
    // localhost by name is this machine.
    opcoes.url_base = "http://localhost:" + portal.url().substr(portal.url().rfind(':') + 1);
    portal.roteiro({{200, lista({})}});
    EXPECT_TRUE(buscar().empty());
    EXPECT_EQ(portal.pedidos().size(), 1u);
}

TEST_F(Portal, endereco_vem_do_ambiente_e_depois_da_instalacao) {
    EXPECT_EQ(ms::url_portal(), "");
    instalacao::gravar("portal", "url", "https://portal.pelmar.test");
    EXPECT_EQ(ms::url_portal(), "https://portal.pelmar.test");
    setenv("PELMAR_PORTAL_URL", portal.url().c_str(), 1);
    EXPECT_EQ(ms::url_portal(), portal.url());
    // Without an address in the options the search must find it by itself, and the environment now
    // wins over the installation value saved above, which has no server behind it.
    opcoes.url_base.reset();
    portal.roteiro({{200, lista({item(4, "Do ambiente", "2026-12-01T08:00:00Z")})}});
    EXPECT_EQ(buscar().size(), 1u);
    unsetenv("PELMAR_PORTAL_URL");
}

TEST_F(Portal, chave_guardada_protegida_vazia_mantem_e_longa_recusada) {
    std::ifstream f(instalacao::arquivo_configuracao());
    std::stringstream texto;
    texto << f.rdbuf();
    EXPECT_EQ(texto.str().find("k&y"), std::string::npos);
    EXPECT_NE(texto.str().find("chave = pelmar-seg:v1:"), std::string::npos);
    // The mask keeps just the permission bits for owner, group and others; the file must be
    // readable and writable by its owner and closed to everyone else.
    EXPECT_EQ(std::filesystem::status(instalacao::arquivo_configuracao()).permissions() & std::filesystem::perms::all,
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);

    // A blank key means "leave it as it is", so a form sent back with the field empty does not
    // erase the stored one.
    ms::salvar_chave("   ");
    EXPECT_TRUE(ms::chave_configurada());
    EXPECT_THROW(ms::salvar_chave(std::string(41, 'a')), ms::MensagemPortalError);
    ms::salvar_chave(std::string(40, 'b'));  // 40 is the limit, accepted
    portal.roteiro({{200, lista({})}});
    buscar();
    // The 40-character key replaced the first one, and the refused one of 41 left no trace. With
    // at(), a missing request throws instead of reading past the end.
    EXPECT_EQ(portal.pedidos().at(0)["consulta"]["chave"], Json::array({std::string(40, 'b')}));
}

TEST_F(Portal, pelo_motor_com_sessoes_proprias) {
    portal.roteiro({{200, lista({item(9, "Motor", "2026-12-01T08:00:00Z")})}});
    auto novas = ms::buscar_e_gravar(database::motor_ativo(), opcoes);
    ASSERT_EQ(novas.size(), 1u);
    // Counted from another session, so the overload that takes the engine must have committed by
    // itself.
    EXPECT_EQ(guardadas(), 1);
}

TEST_F(Portal, nao_lidas_da_mais_nova_e_marcar_lida_tira_da_lista) {
    // Ids, arrival order and dates disagree on purpose: newest first by date is 2, 3, 1, while
    // descending ids would give 3, 2, 1.
    portal.roteiro({{200, lista({item(1, "Velha", "2026-11-01T08:00:00Z"), item(2, "Nova", "2026-12-01T08:00:00Z"),
                                 item(3, "Meio", "2026-11-15T08:00:00Z")})}});
    buscar();
    auto s = database::nova_sessao();
    auto nao_lidas = ms::listar_nao_lidas(s);
    ASSERT_EQ(nao_lidas.size(), 3u);
    EXPECT_EQ(nao_lidas[0]->titulo, "Nova");
    EXPECT_EQ(nao_lidas[1]->titulo, "Meio");
    EXPECT_EQ(nao_lidas[2]->titulo, "Velha");
    Json j = ms::como_json(*nao_lidas[0]);
    EXPECT_EQ(j["criado_em"], "2026-12-01T08:00:00+00:00");
    EXPECT_EQ(j["corpo"], "Corpo Nova");

    // Takes the id of the stored row, not the portal_id the portal gave the message.
    ms::marcar_lida(s, nao_lidas[1]->id);
    auto depois = ms::listar_nao_lidas(s);
    ASSERT_EQ(depois.size(), 2u);
    EXPECT_EQ(depois[1]->titulo, "Velha");
    try {
        // An unknown id must raise an error rather than pass silently as if it had been marked.
        ms::marcar_lida(s, 999);
        ADD_FAILURE() << "sem erro";
    } catch (const ms::MensagemPortalError& e) {
        EXPECT_STREQ(e.what(), "Mensagem não encontrada.");
    }
}

}  // namespace
