// The e-mail service against real SMTP servers on loopback (apoio_smtp.h): the connection modes,
// the password never sent in clear, the message as a MIME parser reads it, and each failure as
// the operator reads it.
#include <gtest/gtest.h>

#include <openssl/sha.h>

#include "apoio/banco_de_teste.h"
#include "apoio/mensagem.h"
#include "pelmar_core/database.h"
#include "pelmar_core/services/comunicacao/email_service.h"
#include "services/comunicacao/apoio_smtp.h"

using namespace pelmar;
using namespace pelmar::core;
namespace es = pelmar::core::email_service;
using teste::ServidorSmtp;
using Modo = teste::ServidorSmtp::Modo;

namespace {

// Runs the e-mail service against a local SMTP server and checks both ends of the exchange: the
// Json or error message the caller gets, and the commands and messages the server recorded. A test
// starts a ServidorSmtp first, because its port goes into the settings row that configurar
// commits. enviar, recusa or testar then makes the service work from those stored settings. The
// row lives in the test's own company database, so the settings must be committed before the
// service is called.
class Smtp : public teste::BancoDeTeste {
protected:
    // The company's settings pointing at the test server; "loja"/"segredo" is its account.
    void configurar(int porta, bool usar_ssl, std::optional<std::string> usuario = "loja",
                    std::string senha = "segredo", std::string remetente = "vendas@padaria.com.br") {
        auto s = database::nova_sessao();
        auto c = std::make_shared<ConfiguracaoEmail>();
        c->smtp_host = "127.0.0.1";
        c->smtp_porta = porta;
        c->usar_ssl = usar_ssl;
        // std::nullopt here means no login; the connection mode cases use it to cover sending
        // without authentication.
        c->smtp_usuario = usuario;
        c->smtp_senha = senha;
        c->remetente = remetente;
        // The accents are deliberate: they force the From header to be encoded, which the MIME
        // test checks in its raw and decoded forms.
        c->nome_remetente = "Padaria São João";
        // This adds a row and never replaces one, so a test that configures twice has to delete
        // from configuracoes_email in between.
        s.adicionar(c);
        s.commit();
    }

    // para may hold several addresses in one string, separated by a semicolon or a comma. The body
    // has an accent and a line break, so both must survive transport. An empty html gives a
    // message with a text part alone.
    static Json enviar(const Json& para, std::string_view assunto = "Teste", std::vector<es::Anexo> anexos = {},
                       std::string_view html = {}) {
        auto s = database::nova_sessao();
        return es::enviar(s, para, assunto, "Olá,\ncorpo em texto.", html, anexos);
    }

    static std::string recusa(const Json& para) {
        return teste::mensagem_de<es::EmailInvalidoError>([&] { enviar(para); });
    }

    // Compares whole elements, so it matches the bare verb, such as "AUTH", and not a command line
    // with its arguments. The test of testar expects AUTH to be found, which keeps the checks for
    // its absence meaningful.
    static bool tem(const std::vector<std::string>& v, const std::string& x) {
        return std::find(v.begin(), v.end(), x) != v.end();
    }

    teste::ConfiancaDeTeste confianca;
};

// Which connection each setting makes, seen from the server: TLS or not, logged in or not.
struct CasoModo {
    // Becomes the last part of the test's name, so it must be unique among the cases and hold no
    // spaces or hyphens.
    const char* nome;
    Modo servidor;
    bool usar_ssl;
    bool com_usuario;
    // Not the same as usar_ssl: with STARTTLS the setting is off and the message still arrives
    // over TLS.
    bool tls_esperado;
};

class ModoDeConexao : public Smtp, public ::testing::WithParamInterface<CasoModo> {};

TEST_P(ModoDeConexao, servidor_recebe_pelo_modo_certo) {
    const auto& c = GetParam();
    ServidorSmtp servidor(c.servidor);
    configurar(servidor.porta(), c.usar_ssl, c.com_usuario ? std::optional<std::string>("loja") : std::nullopt);
    enviar("cliente@exemplo.com");
    auto m = servidor.mensagens();
    ASSERT_EQ(m.size(), 1u);
    EXPECT_EQ(m[0]["tls"], c.tls_esperado);
    EXPECT_EQ(m[0]["autenticado"], c.com_usuario);
    // Checks both directions: STARTTLS must be seen in StartTls mode, and must not be seen when
    // TLS is already on or the server is plain.
    EXPECT_EQ(tem(servidor.comandos(), "STARTTLS"), c.servidor == Modo::StartTls);
}

// The lambda names each test after its case, giving for instance
// Casos/ModoDeConexao.servidor_recebe_pelo_modo_certo/tls_direto.
INSTANTIATE_TEST_SUITE_P(
    Casos, ModoDeConexao,
    ::testing::Values(
        // Another port follows usar_ssl: on, TLS from the first byte.
        CasoModo{"tls_direto", Modo::Tls, true, true, true},
        // Off: clear text upgraded by STARTTLS before the login.
        CasoModo{"starttls", Modo::StartTls, false, true, true},
        // A plain server without a user name is used as it is (port 25 inside a network).
        CasoModo{"plano_sem_usuario", Modo::Plano, false, false, false},
        // Without a user name an offered upgrade is still taken.
        CasoModo{"starttls_sem_usuario", Modo::StartTls, false, false, true}),
    [](const auto& info) { return std::string(info.param.nome); });

TEST_F(Smtp, servidor_sem_starttls_nunca_ve_a_senha) {
    ServidorSmtp servidor(Modo::Plano);  // offers AUTH in clear, and no STARTTLS
    configurar(servidor.porta(), false);
    EXPECT_EQ(recusa("cliente@exemplo.com"),
              "O servidor 127.0.0.1:" + std::to_string(servidor.porta()) +
                  " não oferece STARTTLS; a senha não será enviada sem criptografia. Use a porta 465 ou habilite o "
                  "STARTTLS no servidor.");
    // EHLO proves that the conversation really started. Without it, the missing AUTH and MAIL
    // could just mean that the client never connected.
    const auto cmds = servidor.comandos();
    EXPECT_TRUE(tem(cmds, "EHLO"));
    EXPECT_FALSE(tem(cmds, "AUTH"));
    EXPECT_FALSE(tem(cmds, "MAIL"));
    EXPECT_TRUE(servidor.mensagens().empty());
}

TEST_F(Smtp, tls_direto_num_servidor_em_texto_claro_e_falha_de_tls) {
    // This server talks in clear until STARTTLS, while usar_ssl makes the client open with a TLS
    // handshake, so the handshake cannot complete. The expected text names both ports because the
    // same failure can come from either wrong setting.
    ServidorSmtp servidor(Modo::StartTls);
    configurar(servidor.porta(), true);  // a port that is no 587: usar_ssl decides, wrongly here
    EXPECT_EQ(recusa("cliente@exemplo.com"),
              "Falha de TLS com 127.0.0.1:" + std::to_string(servidor.porta()) +
                  ". Se a porta for 587 desmarque 'usar SSL' (o padrão dela é STARTTLS); se for 465, marque.");
}

std::string sha256(const std::string& bytes) {
    unsigned char d[SHA256_DIGEST_LENGTH];
    SHA256(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), d);
    std::string r;
    // The two-digit padding matters: byte 0x0a must give "0a", not "a", or the text would not
    // match the 64-digit lowercase digest reported for the attachment.
    for (unsigned char c : d) r += fmt::format("{:02x}", c);
    return r;
}

TEST_F(Smtp, mensagem_lida_por_um_parser_mime) {
    ServidorSmtp servidor(Modo::StartTls);
    configurar(servidor.porta(), false);
    std::string pdf = "%PDF-1.4\n";
    // The cast keeps i * 7 modulo 256. As 7 and 256 share no factor, each run of 256 steps yields
    // every byte value once, including NUL, CR and LF, which would be damaged if the attachment
    // travelled as text. With the 9-byte header the file has 3009 bytes.
    for (int i = 0; i < 3000; ++i) pdf += static_cast<char>(i * 7);  // binary, past one base64 line
    // One call covers several edge cases: a display name with an accent, an empty subject, an
    // unknown file extension and an attachment with no content.
    auto r = enviar("Zé Lima <ze@exemplo.com>; bia@exemplo.com", "",
                    {{"boleto-123.pdf", pdf}, {"dados.xyz", "1;2;3"}, {"vazio.txt", ""}},
                    "<p>Olá, <b>corpo</b> em HTML.</p>");
    EXPECT_EQ(r["destinatarios"], Json::array({"Zé Lima <ze@exemplo.com>", "bia@exemplo.com"}));
    EXPECT_EQ(r["assunto"], "(sem assunto)");
    // vazio.txt is missing because an attachment without content is dropped, both from this result
    // and from the MIME structure checked below.
    EXPECT_EQ(r["anexos"], Json::array({"boleto-123.pdf", "dados.xyz"}));

    auto m = servidor.mensagens();
    ASSERT_EQ(m.size(), 1u);
    const Json& e = m[0];
    EXPECT_EQ(e["mail_from"], "vendas@padaria.com.br");
    // The envelope carries bare addresses, while the returned destinatarios keep the display name
    // as it was typed.
    EXPECT_EQ(e["rcpt_tos"], Json::array({"ze@exemplo.com", "bia@exemplo.com"}));
    EXPECT_EQ(e["de_nome"], "Padaria São João");
    EXPECT_EQ(e["de_endereco"], "vendas@padaria.com.br");
    // rfind with position 0 is a prefix test: the raw header must begin with a UTF-8 base64
    // encoded word, whereas de_nome above is the decoded name.
    EXPECT_EQ(e["de_cru"].get<std::string>().rfind("=?utf-8?b?", 0), 0u) << e["de_cru"];
    EXPECT_EQ(e["para"], Json::array({"ze@exemplo.com", "bia@exemplo.com"}));
    EXPECT_EQ(e["assunto"], "(sem assunto)");
    EXPECT_EQ(e["data_valida"], true) << e["data"];
    EXPECT_FALSE(e["message_id"].get<std::string>().empty());
    EXPECT_EQ(e["mime_version"], "1.0");
    EXPECT_EQ(e["estrutura"], "multipart/mixed(multipart/alternative(text/plain,text/html),application/pdf,"
                              "application/octet-stream)");
    EXPECT_EQ(e["texto"], "Olá,\ncorpo em texto.");
    EXPECT_EQ(e["html"], "<p>Olá, <b>corpo</b> em HTML.</p>");
    const Json& partes = e["partes"];
    // Counts the leaf parts, not the multipart containers: text and HTML are 0 and 1, so the
    // attachments start at index 2.
    ASSERT_EQ(partes.size(), 4u);
    EXPECT_EQ(partes[2]["nome"], "boleto-123.pdf");
    EXPECT_EQ(partes[2]["disposicao"], "attachment");
    EXPECT_EQ(partes[2]["codificacao"], "base64");
    EXPECT_EQ(partes[2]["sha256"], sha256(pdf));
    EXPECT_EQ(partes[3]["nome"], "dados.xyz");
    EXPECT_EQ(partes[3]["tipo"], "application/octet-stream");
    EXPECT_EQ(ServidorSmtp::ler(partes[3]["arquivo"].get<std::string>()), "1;2;3");
}

// The outer multipart/mixed stays even with no attachment, but multipart/alternative appears only
// when there is HTML to offer. The dash in the subject checks that a non-ASCII subject comes back
// intact.
TEST_F(Smtp, so_texto_sem_alternativa_html) {
    ServidorSmtp servidor(Modo::Tls);
    configurar(servidor.porta(), true);
    enviar("cliente@exemplo.com", "Boleto 7 — vencimento 10/03/2025");
    auto m = servidor.mensagens();
    ASSERT_EQ(m.size(), 1u);
    EXPECT_EQ(m[0]["assunto"], "Boleto 7 — vencimento 10/03/2025");
    EXPECT_EQ(m[0]["estrutura"], "multipart/mixed(text/plain)");
    EXPECT_EQ(m[0]["texto"], "Olá,\ncorpo em texto.");
    EXPECT_TRUE(m[0]["html"].is_null());
}

TEST_F(Smtp, alguns_destinatarios_recusados_ainda_e_enviado) {
    ServidorSmtp servidor(Modo::StartTls);
    configurar(servidor.porta(), false);
    auto r = enviar("ana@exemplo.com, recusado@exemplo.com, bia@exemplo.com");
    // The result lists the three addresses asked for, including the refused one; the two that were
    // accepted are seen only in the server's envelope.
    EXPECT_EQ(r["destinatarios"].size(), 3u);
    auto m = servidor.mensagens();
    ASSERT_EQ(m.size(), 1u);
    EXPECT_EQ(m[0]["rcpt_tos"], Json::array({"ana@exemplo.com", "bia@exemplo.com"}));
}

// Each failure of the conversation as the operator reads it, never the server's code alone.
TEST_F(Smtp, senha_errada) {
    ServidorSmtp servidor(Modo::StartTls);
    configurar(servidor.porta(), false, "loja", "errada");
    EXPECT_EQ(recusa("cliente@exemplo.com"),
              "Usuário ou senha do SMTP recusados. Em contas Google ou Microsoft com verificação em duas etapas é "
              "preciso gerar uma senha de aplicativo.");
    EXPECT_TRUE(servidor.mensagens().empty());
}

// With no recipient accepted there is nobody to deliver to, so the call fails, unlike the partial
// refusal above, which still sends.
TEST_F(Smtp, todos_os_destinatarios_recusados) {
    ServidorSmtp servidor(Modo::Tls);
    configurar(servidor.porta(), true);
    EXPECT_EQ(recusa("recusado@exemplo.com; recusado2@exemplo.com"),
              "O servidor recusou o destinatário. Confira o endereço.");
    EXPECT_TRUE(servidor.mensagens().empty());
}

TEST_F(Smtp, remetente_recusado) {
    ServidorSmtp servidor(Modo::StartTls);
    // The login is valid here, so the refusal concerns the sender address and must not be reported
    // as a wrong password.
    configurar(servidor.porta(), false, "loja", "segredo", "bloqueado@padaria.com.br");
    EXPECT_EQ(recusa("cliente@exemplo.com"),
              "O servidor recusou o remetente. Ele costuma exigir que o remetente seja a mesma conta autenticada.");
}

TEST_F(Smtp, certificado_de_outra_ca_e_falha_de_tls) {
    for (Modo modo : {Modo::Tls, Modo::StartTls}) {
        ServidorSmtp servidor(modo, {.certificado_alheio = true});
        // The database lasts for the whole test, so the second pass must remove the row of the
        // first, which points at the previous server's port.
        auto s = database::nova_sessao();
        s.executar("DELETE FROM configuracoes_email");
        s.commit();
        configurar(servidor.porta(), modo == Modo::Tls);
        EXPECT_EQ(recusa("cliente@exemplo.com"),
                  "Falha de TLS com 127.0.0.1:" + std::to_string(servidor.porta()) +
                      ". Se a porta for 587 desmarque 'usar SSL' (o padrão dela é STARTTLS); se for 465, marque.");
        // The login never went out over a connection whose peer was not verified.
        EXPECT_FALSE(tem(servidor.comandos(), "AUTH"));
    }
}

TEST_F(Smtp, porta_fechada) {
    const int porta = teste::porta_fechada();
    // usar_ssl is on, yet the failure must be reported as a connection problem and not as TLS,
    // since no handshake was reached.
    configurar(porta, true);
    EXPECT_EQ(recusa("cliente@exemplo.com"), "Não foi possível conectar em 127.0.0.1:" + std::to_string(porta) +
                                                 ". Verifique o endereço, a porta e se o firewall libera a saída.");
}

TEST_F(Smtp, testar_conecta_autentica_e_nao_envia) {
    ServidorSmtp servidor(Modo::StartTls);
    configurar(servidor.porta(), false);
    auto s = database::nova_sessao();
    auto r = es::testar(s);
    EXPECT_EQ(r["servidor"], "127.0.0.1:" + std::to_string(servidor.porta()));
    EXPECT_EQ(r["remetente"], "vendas@padaria.com.br");
    EXPECT_EQ(r["mensagem"], "Conexão estabelecida e autenticada.");
    const auto cmds = servidor.comandos();
    EXPECT_TRUE(tem(cmds, "AUTH"));
    // NOOP after the login shows that the session answers commands, without starting a message
    // with MAIL.
    EXPECT_TRUE(tem(cmds, "NOOP"));
    EXPECT_FALSE(tem(cmds, "MAIL"));
    EXPECT_TRUE(servidor.mensagens().empty());
}

TEST_F(Smtp, testar_com_senha_errada_e_sem_auth_oferecido) {
    {
        // The inner block ends this server before the second one starts. testar receives the
        // active engine here and a session in the test above, so both ways of calling it are
        // exercised.
        ServidorSmtp servidor(Modo::Tls);
        configurar(servidor.porta(), true, "loja", "errada");
        EXPECT_EQ(teste::mensagem_de<es::EmailInvalidoError>([] { es::testar(database::motor_ativo()); }),
                  "Usuário ou senha do SMTP recusados. Em contas Google ou Microsoft com verificação em duas etapas é "
                  "preciso gerar uma senha de aplicativo.");
    }
    auto s = database::nova_sessao();
    s.executar("DELETE FROM configuracoes_email");
    s.commit();
    // A user name is configured but the server offers no AUTH. The service must refuse instead of
    // carrying on without a login, and the message tells the operator to clear the user name if
    // none is needed.
    ServidorSmtp servidor(Modo::Tls, {.sem_auth = true});
    configurar(servidor.porta(), true);
    EXPECT_EQ(teste::mensagem_de<es::EmailInvalidoError>([] { es::testar(database::motor_ativo()); }),
              "O servidor 127.0.0.1:" + std::to_string(servidor.porta()) +
                  " não oferece autenticação (AUTH). Confira o servidor e a porta, ou deixe o usuário em branco se ele "
                  "não exige login.");
}

}  // namespace
