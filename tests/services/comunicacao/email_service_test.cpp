// The e-mail service without a server: addresses, the port rule, the settings check, the
// recipients and the message as built.
#include "pelmar_core/services/comunicacao/email_service.h"

#include <gtest/gtest.h>

#include "apoio/banco_de_teste.h"
#include "apoio/mensagem.h"
#include "pelmar_core/database.h"

using namespace pelmar;
using namespace pelmar::core;
namespace es = pelmar::core::email_service;

namespace {

struct CasoEndereco {
    const char* endereco;
    bool valido;
};

class Endereco : public ::testing::TestWithParam<CasoEndereco> {};

TEST_P(Endereco, plausivel_ou_nao) { EXPECT_EQ(es::endereco_valido(GetParam().endereco), GetParam().valido); }

INSTANTIATE_TEST_SUITE_P(Casos, Endereco,
                         ::testing::Values(CasoEndereco{"ana@loja.com.br", true}, CasoEndereco{"  ana@loja.com  ", true},
                                           CasoEndereco{"a@b.c", true}, CasoEndereco{"ana@loja", false},
                                           CasoEndereco{"@loja.com", false}, CasoEndereco{"ana@.com", false},
                                           CasoEndereco{"ana@loja.", false}, CasoEndereco{"ana@@loja.com", false},
                                           CasoEndereco{"ana@loja.com@x.com", false},
                                           CasoEndereco{"ana maria@loja.com", false}, CasoEndereco{"", false},
                                           CasoEndereco{"analoja.com", false}));

struct CasoPorta {
    int64_t porta;
    bool usar_ssl;
    bool tls_direto;
};

class RegraDaPorta : public ::testing::TestWithParam<CasoPorta> {};

TEST_P(RegraDaPorta, a_porta_decide_quando_nao_deixa_duvida) {
    EXPECT_EQ(es::tls_direto(GetParam().porta, GetParam().usar_ssl), GetParam().tls_direto);
}

// Ports 465, 587 and 25 each come with both values of usar_ssl and give the same answer for both,
// so the flag has no say there. Port 2525 has no fixed meaning, so the flag decides: true starts
// in TLS, false does not.
INSTANTIATE_TEST_SUITE_P(Casos, RegraDaPorta,
                         ::testing::Values(CasoPorta{465, false, true}, CasoPorta{465, true, true},
                                           CasoPorta{587, true, false}, CasoPorta{587, false, false},
                                           CasoPorta{25, true, false}, CasoPorta{25, false, false},
                                           CasoPorta{2525, true, true}, CasoPorta{2525, false, false}));

TEST(Destinatarios, texto_separado_em_ponto_e_virgula_e_virgula_sem_os_vazios) {
    // Splitting gives five pieces: three addresses, the empty one between ",," and the blank one
    // after the last ";". Pieces are trimmed before the empty ones are dropped, so three remain,
    // in the order typed.
    EXPECT_EQ(es::separar_destinatarios(Json("ana@a.com; bia@b.com,, caio@c.com ; ")),
              (std::vector<std::string>{"ana@a.com", "bia@b.com", "caio@c.com"}));
    EXPECT_EQ(es::separar_destinatarios(Json::array({" ana@a.com ", "", "bia@b.com"})),
              (std::vector<std::string>{"ana@a.com", "bia@b.com"}));
    // A null value is an empty list here, not an error; refusing a message without recipients is
    // left to destinatarios_validos.
    EXPECT_TRUE(es::separar_destinatarios(Json()).empty());
}

TEST(Destinatarios, nome_com_endereco_entre_sinais_vale_pelo_endereco) {
    EXPECT_EQ(es::endereco_de("Ana Souza <ana@loja.com>"), "ana@loja.com");
    // Only the part between the signs is judged, but the whole text is returned, because montar
    // still needs the display name for the header.
    EXPECT_EQ(es::destinatarios_validos(Json("Ana Souza <ana@loja.com>")),
              (std::vector<std::string>{"Ana Souza <ana@loja.com>"}));
}

TEST(Destinatarios, recusas_nomeiam_os_invalidos) {
    using teste::mensagem_de;
    // Separators alone leave nothing after the split, so the answer is the one for a missing
    // recipient and not an invalid address with an empty name.
    EXPECT_EQ(mensagem_de<es::EmailInvalidoError>([] { es::destinatarios_validos(Json(" ; ,")); }),
              "Informe ao menos um destinatário.");
    EXPECT_EQ(mensagem_de<es::EmailInvalidoError>([] { es::destinatarios_validos(Json("ana@a.com; bia@semponto, x y@z.com")); }),
              "Endereço inválido: bia@semponto, x y@z.com");
}

// The base that the refusal tests spoil one or two fields at a time. It passes conferir although
// the host has blanks around it, the port is 0 and the sender is empty, so it also exercises the
// trimming and the fallbacks.
ConfiguracaoEmail config_valida() {
    ConfiguracaoEmail c;
    c.smtp_host = " smtp.loja.com ";
    c.smtp_porta = 0;
    c.smtp_usuario = "loja@loja.com";
    c.smtp_senha = "s3nha";
    c.remetente = "";
    return c;
}

TEST(Configuracao, cada_recusa_na_ordem) {
    using teste::mensagem_de;
    // Takes a pointer because conferir accepts null, which stands for settings never saved and
    // gets the same message as a blank host.
    auto recusa = [](const ConfiguracaoEmail* c) { return mensagem_de<es::EmailInvalidoError>([&] { es::conferir(c); }); };
    EXPECT_EQ(recusa(nullptr), "E-mail não configurado. Preencha o servidor SMTP em Sistema → Configurações → E-mail.");
    auto sem_host = config_valida();
    sem_host.smtp_host = "  ";
    sem_host.ativo = false;  // the host is checked first
    EXPECT_EQ(recusa(&sem_host), "E-mail não configurado. Preencha o servidor SMTP em Sistema → Configurações → E-mail.");
    auto desligado = config_valida();
    desligado.ativo = false;
    // Without a user the sender check would fail too, so getting the "desativado" message proves
    // that ativo is looked at before the sender.
    desligado.smtp_usuario = std::nullopt;
    EXPECT_EQ(recusa(&desligado), "O envio de e-mail está desativado nas configurações.");
    auto sem_remetente = config_valida();
    sem_remetente.smtp_usuario = "loja";  // no address to fall back on
    EXPECT_EQ(recusa(&sem_remetente), "O endereço do remetente está vazio ou inválido.");
}

TEST(Configuracao, remetente_na_falta_o_usuario_e_porta_vazia_587) {
    // The temporary configuration lives until the end of this full statement, long enough for
    // conferir to read it through the raw pointer.
    auto s = es::conferir(std::make_unique<ConfiguracaoEmail>(config_valida()).get());
    EXPECT_EQ(s.host, "smtp.loja.com");
    EXPECT_EQ(s.porta, 587);
    EXPECT_FALSE(s.tls_direto);  // 587 never starts in TLS, whatever usar_ssl says
    EXPECT_EQ(s.remetente, "loja@loja.com");
    EXPECT_EQ(s.senha, "s3nha");
}

es::Servidor servidor() {
    es::Servidor s;
    s.remetente = "vendas@padaria.com.br";
    s.nome_remetente = "Padaria São João";
    return s;
}

TEST(Montar, cabecalhos_codificados_e_sem_quebra_de_linha) {
    // The subject carries a line break followed by what looks like a Bcc header. If the break
    // reached the built header, the rest would be read as a header of its own and add a hidden
    // recipient.
    auto m = es::montar(servidor(), {"Zé Lima <ze@cliente.com>", "bia@cliente.com"}, "Boleto 1 — março\r\nBcc: x@y.z",
                        "corpo");
    // The non-ASCII display name travels as encoded words; the address stays readable.
    EXPECT_EQ(m.cabecalho_de.rfind("=?utf-8?b?", 0), 0u) << m.cabecalho_de;
    EXPECT_NE(m.cabecalho_de.find(" <vendas@padaria.com.br>"), std::string::npos);
    // The envelope takes bare addresses in recipient order; display names belong to the To header
    // alone.
    EXPECT_EQ(m.envelope, (std::vector<std::string>{"ze@cliente.com", "bia@cliente.com"}));
    EXPECT_NE(m.cabecalho_para.find("<ze@cliente.com>, bia@cliente.com"), std::string::npos) << m.cabecalho_para;
    // Any CR or LF fails here, even one from folding a long header, so montar must hand over each
    // header as a single line.
    for (const auto& c : {m.cabecalho_de, m.cabecalho_para, m.cabecalho_assunto}) {
        EXPECT_EQ(c.find('\r'), std::string::npos);
        EXPECT_EQ(c.find('\n'), std::string::npos);
    }
    EXPECT_EQ(m.message_id.front(), '<');
    EXPECT_NE(m.message_id.find("@padaria.com.br>"), std::string::npos);
}

TEST(Montar, nome_ascii_com_virgula_vai_entre_aspas_e_vazio_e_pelmar) {
    auto s = servidor();
    s.nome_remetente = "Loja, Filial \"Centro\"";
    // Unquoted, the comma would end one address and start another in the From header. The quotes
    // already in the name are escaped with a backslash so they don't close the quoted text early.
    EXPECT_EQ(es::montar(s, {"a@b.com"}, "x", "").cabecalho_de, "\"Loja, Filial \\\"Centro\\\"\" <vendas@padaria.com.br>");
    s.nome_remetente = "  ";
    EXPECT_EQ(es::montar(s, {"a@b.com"}, "x", "").cabecalho_de, "Pelmar <vendas@padaria.com.br>");
}

TEST(Montar, assunto_vazio_e_anexos_com_tipo_pela_extensao) {
    // Five attachments go in and four come out: "vazio.pdf" has no content and is dropped, so the
    // nameless one moves to index 2 and is called "anexo". The upper-case "PLANILHA.XLSX" shows
    // that the case of the extension does not matter.
    auto m = es::montar(servidor(), {"a@b.com"}, "", "texto", "",
                        {{"boleto-123.pdf", "%PDF-1.4"}, {"dados.xyz", "x"}, {"vazio.pdf", ""}, {"", "y"},
                         {"PLANILHA.XLSX", "z"}});
    EXPECT_EQ(m.assunto, "(sem assunto)");
    ASSERT_EQ(m.anexos.size(), 4u);
    EXPECT_EQ(m.anexos[0].tipo, "application/pdf");
    EXPECT_EQ(m.anexos[1].tipo, "application/octet-stream");
    EXPECT_EQ(m.anexos[2].nome, "anexo");
    EXPECT_EQ(m.anexos[2].tipo, "application/octet-stream");
    EXPECT_EQ(m.anexos[3].tipo, "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet");
}

struct CasoTraducao {
    es::Falha falha;
    const char* esperado;
};

class Traducao : public ::testing::TestWithParam<CasoTraducao> {};

TEST_P(Traducao, frase_do_operador_com_servidor_e_porta) {
    // Detail, host and port are the same for every row, so the expected text shows which of them
    // each kind uses: Resposta puts a sentence before the detail, SemStartTls ignores the detail
    // and names host and port, Outra returns the detail untouched.
    EXPECT_EQ(es::_traduzir({GetParam().falha, "550 5.7.1 No"}, "smtp.loja.com", 587), GetParam().esperado);
}

INSTANTIATE_TEST_SUITE_P(
    Casos, Traducao,
    ::testing::Values(
        CasoTraducao{es::Falha::Resposta, "O servidor SMTP recusou a operação: 550 5.7.1 No"},
        CasoTraducao{es::Falha::SemStartTls,
                     "O servidor smtp.loja.com:587 não oferece STARTTLS; a senha não será enviada sem criptografia. Use "
                     "a porta 465 ou habilite o STARTTLS no servidor."},
        CasoTraducao{es::Falha::Outra, "550 5.7.1 No"}));

// The settings row as enviar reads it: the password protected at rest and read back in clear.
class EnviarSemServidor : public teste::BancoDeTeste {};

TEST_F(EnviarSemServidor, recusas_antes_de_qualquer_conexao) {
    using teste::mensagem_de;
    auto s = database::nova_sessao();
    // The recipient is valid and no settings row exists yet, so the refusal can only come from the
    // settings.
    EXPECT_EQ(mensagem_de<es::EmailInvalidoError>([&] { es::enviar(s, Json("a@b.com"), "x", "y"); }),
              "E-mail não configurado. Preencha o servidor SMTP em Sistema → Configurações → E-mail.");
    auto c = std::make_shared<ConfiguracaoEmail>(config_valida());
    s.adicionar(c);
    // Committed so that the last call, which is given the engine and not this session, finds the
    // row as well.
    s.commit();
    EXPECT_EQ(mensagem_de<es::EmailInvalidoError>([&] { es::enviar(s, Json(""), "x", "y"); }),
              "Informe ao menos um destinatário.");
    EXPECT_EQ(mensagem_de<es::EmailInvalidoError>([&] { es::enviar(database::motor_ativo(), Json("a@b"), "x", "y"); }),
              "Endereço inválido: a@b");
}

}  // namespace
