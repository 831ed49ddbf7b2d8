// The slip as the payer gets it: the PDF read back by poppler (and rendered for a person to look
// at), and the e-mail as a real SMTP server on loopback received it.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>

#include "pelmar_core/models/email.h"
#include "services/cobranca/apoio_cobranca.h"
#include "services/comunicacao/apoio_smtp.h"
#include "services/sistema/exportacao/consumidores.h"

using namespace pelmar;
using namespace pelmar::core;
namespace bs = pelmar::core::boleto_service;
using teste::ServidorSmtp;

namespace {

// Prepares one fully filled slip and follows it out of the system, first as a PDF whose text is
// extracted again and then as a message read back from the test SMTP server. boleto_completo has
// to run before a test uses conta, because it is what stores the account. For e-mail the server
// starts first, since configurar_email needs its port. A sending is recorded on the slip only
// after the server has accepted the message, and the refusal tests compare retrato_da_cobranca
// before and after to show that nothing else changed.
class PdfEmail : public teste::Cobranca {
protected:
    // The bank manual's Itaú slip with charges, fixed instructions, protest and a PIX code.
    int64_t boleto_completo(std::vector<std::string> emails = {"maria@cliente.com"}) {
        auto c = conta_itau();
        c->multa_percentual = d("2");
        c->juros_mora_mensal = d("1");
        c->instrucao1 = "Não receber após 30 dias do vencimento.";
        c->dias_protesto = 5;
        // Fills the fixture's member as a side effect; later calls to boleto(conta, ...) in the
        // same test rely on it.
        conta = gravar(c);
        const int64_t b = boleto(conta, pagador("Maria da Silva", emails), "123.45", dia(2025, 2, 22));
        auto s = sessao();
        bs::emitir(s, b);
        // The code is accepted only after the issue and only for the slip's own amount, so both
        // 123.45 values must change together.
        bs::registrar_pix(s, b, payload_pix("123.45"));
        return b;
    }

    // Writes the bytes to the given path and returns the extracted text. The temporary stream
    // closes the file before pdftotext reads it, and -layout keeps what is printed side by side on
    // the same line.
    static std::string texto_do_pdf(const std::string& pdf, const std::filesystem::path& arquivo) {
        std::ofstream(arquivo, std::ios::binary) << pdf;
        return teste::executar({"pdftotext", "-layout", arquivo.string(), "-"}).texto;
    }

    void configurar_email(int porta, std::string senha = "segredo") {
        auto s = sessao();
        auto c = std::make_shared<ConfiguracaoEmail>();
        c->smtp_host = "127.0.0.1";
        c->smtp_porta = porta;
        // Off because the servers here run in StartTls mode, where the connection begins in plain
        // text and is upgraded to TLS afterwards.
        c->usar_ssl = false;
        c->smtp_usuario = "loja";
        c->smtp_senha = senha;
        c->remetente = "cobranca@padaria.com.br";
        c->nome_remetente = "Padaria Pão Quente";
        s.adicionar(c);
        // The sending reads this configuration through another session, so it must be committed
        // first.
        s.commit();
    }

    int64_t conta = 0;
    teste::PastaTemporaria pasta;
};

TEST_F(PdfEmail, pdf_do_boleto_traz_linha_beneficiario_pagador_e_instrucoes) {
    const int64_t b = boleto_completo();
    auto s = sessao();
    const std::string pdf = bs::gerar_pdf(s, b);
    const auto arquivo = pasta / "boleto.pdf";
    const std::string texto = texto_do_pdf(pdf, arquivo);
    // Each fragment has to come out of the PDF unbroken on one line. The account's digit 7 comes
    // from 0057 12345, whose mod 10 sum is 23, and 30 - 23 = 7. On a miss the whole text is
    // printed to show what was drawn instead.
    for (const char* esperado :
         {"34191.09123 34567.800056 71234.570001 2 10000000012345", "341-7", "Padaria Pão Quente Ltda",
          "11222333000181", "Maria da Silva", "12345678909", "Rua das Flores, 100 — Centro — São Paulo/SP",
          "Após o vencimento, multa de 2%.", "Juros de mora de 1% ao mês (pro rata die).",
          "Não receber após 30 dias do vencimento.", "Protestar após 5 dias do vencimento.", "12345678-0",
          "0057 / 12345-7", "22/02/2025", "123,45", "NF 100", "Pague com Pix"})
        EXPECT_NE(texto.find(esperado), std::string::npos) << esperado << "\n" << texto;
    // Rendered for a person to look at, beside the other artifacts of the build.
    const std::filesystem::path artefatos = PELMAR_ARTEFATOS;
    std::filesystem::create_directories(artefatos);
    std::ofstream(artefatos / "boleto_itau.pdf", std::ios::binary) << pdf;
    // With -singlefile pdftoppm adds no page number to the name, which is why the check below can
    // look for exactly boleto_itau.png.
    ASSERT_EQ(teste::executar({"pdftoppm", "-png", "-r", "110", "-singlefile", (artefatos / "boleto_itau.pdf").string(),
                               (artefatos / "boleto_itau").string()})
                  .codigo,
              0);
    EXPECT_TRUE(std::filesystem::exists(artefatos / "boleto_itau.png"));
}

TEST_F(PdfEmail, pdf_guardado_so_para_o_dono) {
    const int64_t b = boleto_completo();
    auto s = sessao();
    const auto caminho = bs::guardar_pdf(s, b);
    // The file is named after the bare our-number, without its check digit.
    EXPECT_EQ(caminho.filename(), "boleto-12345678.pdf");
    struct stat arquivo{}, pasta_pdf{};
    ASSERT_EQ(stat(caminho.c_str(), &arquivo), 0);
    ASSERT_EQ(stat(caminho.parent_path().c_str(), &pasta_pdf), 0);
    // The mask keeps only the permission bits, since st_mode also carries the file type. The slip
    // holds the payer's personal data, so neither the file nor its folder may be open to group or
    // others.
    EXPECT_EQ(arquivo.st_mode & 0777, 0600u);
    EXPECT_EQ(pasta_pdf.st_mode & 0777, 0700u);
    // Compares the stored file with a second rendering byte by byte, so the PDF must come out
    // identical each time; a creation time written into it would break this.
    EXPECT_EQ(ServidorSmtp::ler(caminho), bs::gerar_pdf(s, b));
}

TEST_F(PdfEmail, boleto_por_email_chega_como_o_modelo) {
    teste::ConfiancaDeTeste confianca;
    ServidorSmtp servidor(ServidorSmtp::Modo::StartTls);
    configurar_email(servidor.porta());
    // The blank entry among the addresses must be skipped, neither sent to nor refused.
    const int64_t b = boleto_completo({"maria@cliente.com", " ", "financeiro@cliente.com"});
    auto r = bs::enviar_por_email(database::motor_ativo(), b);
    EXPECT_EQ(r["para"], "maria@cliente.com, financeiro@cliente.com");
    EXPECT_EQ(r["assunto"], "Boleto NF 100 — vencimento 22/02/2025");
    EXPECT_EQ(r["anexo"], "boleto-12345678.pdf");
    EXPECT_EQ(r["detalhe"], "Boleto enviado para maria@cliente.com, financeiro@cliente.com.");

    auto m = servidor.mensagens();
    ASSERT_EQ(m.size(), 1u);
    // Both addresses are recipients of a single message, as the size of one above confirms.
    EXPECT_EQ(m[0]["rcpt_tos"], Json::array({"maria@cliente.com", "financeiro@cliente.com"}));
    EXPECT_EQ(m[0]["assunto"], "Boleto NF 100 — vencimento 22/02/2025");
    EXPECT_EQ(m[0]["de_nome"], "Padaria Pão Quente");
    // The whole body is compared, blank lines included. The PIX paragraph is there because the
    // slip has a code attached.
    EXPECT_EQ(m[0]["texto"], "Olá, Maria da Silva.\n"
                             "\n"
                             "Segue em anexo o boleto no valor de R$ 123,45, com vencimento em 22/02/2025.\n"
                             "\n"
                             "Linha digitável:\n"
                             "34191.09123 34567.800056 71234.570001 2 10000000012345\n"
                             "\n"
                             "Para pagar por Pix, use o QR do boleto ou copie o código abaixo:\n" +
                                 payload_pix("123.45") +
                                 "\n"
                                 "\n"
                                 "Qualquer dúvida, é só responder este e-mail.\n"
                                 "\n"
                                 "Padaria Pão Quente Ltda");
    // Part 0 is the text and part 1 the attachment, so adding a part before the PDF would shift
    // this index.
    const Json& anexo = m[0]["partes"][1];
    EXPECT_EQ(anexo["tipo"], "application/pdf");
    EXPECT_EQ(anexo["nome"], "boleto-12345678.pdf");
    const std::string texto = texto_do_pdf(ServidorSmtp::ler(anexo["arquivo"].get<std::string>()), pasta / "anexo.pdf");
    EXPECT_NE(texto.find("34191.09123 34567.800056 71234.570001 2 10000000012345"), std::string::npos);

    auto gravado = reler<Boleto>(b);
    // The time and the recipients are saved on the slip, and emitidos derives its enviado flag
    // from that record.
    EXPECT_TRUE(gravado->email_enviado_em);
    EXPECT_EQ(gravado->email_enviado_para, "maria@cliente.com, financeiro@cliente.com");
    auto s = sessao();
    EXPECT_EQ(bs::emitidos(s)[0]["enviado"], true);
}

TEST_F(PdfEmail, recusas_do_envio_deixam_o_boleto_como_estava) {
    teste::ConfiancaDeTeste confianca;
    ServidorSmtp servidor(ServidorSmtp::Modo::StartTls);
    configurar_email(servidor.porta(), "errada");
    const int64_t b = boleto_completo({});
    auto s = sessao();
    EXPECT_EQ(recusa([&] { bs::enviar_por_email(s, b); }),
              "O cliente não tem e-mail cadastrado. Informe um endereço ou cadastre-o na ficha do cliente.");
    // A text is split at the semicolon and its empty remainder dropped; what is left has no dot in
    // its domain and is refused before the server is contacted.
    EXPECT_EQ(recusa([&] { bs::enviar_por_email(s, b, Json("joao@cliente; ")); }), "Endereço inválido: joao@cliente");
    // Taken after the slip is complete, so that the comparison covers only the attempt the server
    // refuses.
    const std::string antes = retrato_da_cobranca();
    EXPECT_EQ(recusa([&] { bs::enviar_por_email(s, b, Json::array({"joao@cliente.com"})); }),
              "Usuário ou senha do SMTP recusados. Em contas Google ou Microsoft com verificação em duas etapas é "
              "preciso gerar uma senha de aplicativo.");
    EXPECT_EQ(retrato_da_cobranca(), antes);
    // This slip has no payer either, but an address is given, so the missing issue is what gets
    // reported.
    const int64_t nao_emitido = boleto(conta, std::nullopt, "5");
    EXPECT_EQ(recusa([&] { bs::enviar_por_email(s, nao_emitido, Json("a@b.com")); }),
              "Emita o boleto antes de enviar: sem código de barras não há o que pagar.");
    EXPECT_TRUE(servidor.mensagens().empty());
}

// The server took the message but the record after it fails: the slip stays as it was (the
// sending is not claimed), and the failure reaches the caller.
TEST_F(PdfEmail, falha_ao_registrar_o_envio_nao_escreve_nada) {
    teste::ConfiancaDeTeste confianca;
    ServidorSmtp servidor(ServidorSmtp::Modo::StartTls);
    configurar_email(servidor.porta());
    const int64_t b = boleto_completo();
    const std::string antes = retrato_da_cobranca();
    // Armed only after boleto_completo, whose issue and PIX also update this table and would fail
    // as well.
    falhar_em("UPDATE", "boletos");
    auto s = sessao();
    EXPECT_THROW(bs::enviar_por_email(s, b), std::exception);
    sem_falha("boletos");
    EXPECT_EQ(retrato_da_cobranca(), antes);
    // The message cannot be taken back once delivered, so a caller that retries after this failure
    // sends it a second time.
    EXPECT_EQ(servidor.mensagens().size(), 1u);
}

TEST_F(PdfEmail, envio_em_lote_segue_depois_de_uma_falha) {
    teste::ConfiancaDeTeste confianca;
    ServidorSmtp servidor(ServidorSmtp::Modo::StartTls);
    configurar_email(servidor.porta());
    const int64_t b = boleto_completo();
    const int64_t nao_emitido = boleto(conta, std::nullopt, "5");
    // The slip that fails comes first, so the success of the other shows that the batch went on
    // past it.
    auto r = bs::enviar_em_lote(database::motor_ativo(), {nao_emitido, b});
    EXPECT_EQ(r["operacao"], "envio por e-mail");
    EXPECT_EQ(r["quantidade"], 1);
    ASSERT_EQ(r["falhas"].size(), 1u);
    EXPECT_EQ(r["falhas"][0]["id"], nao_emitido);
    EXPECT_EQ(r["falhas"][0]["erro"], "Emita o boleto antes de enviar: sem código de barras não há o que pagar.");
    // The unissued slip was refused before any delivery, so the server saw one message only.
    EXPECT_EQ(servidor.mensagens().size(), 1u);
}

}  // namespace
