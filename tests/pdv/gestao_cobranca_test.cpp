// The back office's bank slips, remittances and e-mail through its catalogue: the "gestao" key of
// each area, arguments the page may get wrong, the slip service's refusals with their message,
// an installment carried to a remittance file kept owner-only, and e-mail to a real SMTP server
// on loopback, sent off the main loop while the pages go on being served.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <future>
#include <iterator>
#include <thread>

#include <glib.h>

#include "pdv/balcao.h"
#include "pdv/navegador_de_teste.h"
#include "pelmar_core/base/base64.h"
#include "pelmar_core/dados/segredos.h"
#include "pelmar_pdv/gestao.h"
#include "services/cobranca/apoio_cobranca.h"
#include "services/comunicacao/apoio_smtp.h"

using namespace pelmar;
using namespace pelmar::core;
using pelmar::pdv::PdvApi;
using teste::ServidorSmtp;

namespace {

// Starts each test with nobody signed in, one billing account, one payer with one address and the
// user ana. Tests act through g, which passes operations to the catalogue by name; the sign-in
// lives in the gestao member, so it carries over from one call to the next until sair. Records are
// prepared straight in the database with the inherited helpers, outside the permission checks
// under test.
class GestaoCobranca : public teste::CobrancaSobre<teste::Balcao> {
protected:
    void SetUp() override {
        // The key file goes in the test's own data folder, and before the base SetUp, so that
        // anything protected from there on uses this key. The folder is already usable here.
        core::segredos::definir_arquivo_chave(dados.pelmar() / "segredos.chave");
        Balcao::SetUp();
        conta = gravar(conta_itau());
        cli = pagador("Maria da Silva", {"maria@cliente.com"});
        usuario("Ana", "ana", "senha-ana");  // no link row: full access in a one-company shop
    }

    // Arguments are positional, as a JSON array. A refusal comes back as JSON with ok false, while
    // a wrong number or type of arguments throws ArgumentosInvalidosError, so the two need
    // different assertions.
    Json g(const std::string& operacao, Json argumentos = Json::array()) {
        return pdv::catalogo_gestao().chamar(gestao, operacao, argumentos);
    }
    // A failed ASSERT leaves only this helper, not the calling test, which goes on without a
    // signed-in user. A first failure reported here therefore explains the ones after it.
    void entrar_gestao(const std::string& login, const std::string& senha) {
        auto r = g("entrar", {login, senha});
        ASSERT_EQ(r["ok"], true) << r.dump();
    }
    // Returns the id of the saved group, ready to be the last argument of usuario. The keys given
    // are the group's whole access to the back office.
    static int64_t grupo_gestao(const std::string& nome, const std::string& chaves) {
        auto grupo = std::make_shared<GrupoPermissao>();
        grupo->nome = nome;
        grupo->permissoes_gestao = chaves;
        return gravar(grupo);
    }
    // Issues through the service itself, so it needs no sign-in and no key. The slip comes back
    // ready for a remittance, unlike one made by boleto alone, which is still to be issued.
    int64_t emitido(const char* valor = "123.45") {
        const int64_t b = boleto(conta, cli, valor);
        auto s = sessao();
        boleto_service::emitir(s, b);
        return b;
    }
    // Read in binary so that the bytes can be compared with the decoded download. A file that
    // cannot be opened gives an empty string, not an error, so check that it exists first.
    static std::string ler(const std::filesystem::path& arquivo) {
        std::ifstream f(arquivo, std::ios::binary);
        return std::string((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    }
    // The answer must already hold conteudo_base64, since indexing a const Json cannot add a
    // missing key. Text that does not decode makes value() throw and fails the test.
    static std::string decodificado(const Json& r) { return de_base64(r["conteudo_base64"].get<std::string>()).value(); }

    // The e-mail settings as the back office's settings page saves them.
    void configurar_email(int porta, const std::string& senha = "segredo") {
        // Two arguments in one brace list: the section name, then an object built from the key and
        // value pairs. With usar_ssl false the connection opens in clear text, and the password
        // depends on the server offering STARTTLS.
        auto r = g("salvar_configuracao", {"email",
                                           {{"smtp_host", "127.0.0.1"},
                                            {"smtp_porta", porta},
                                            {"usar_ssl", false},
                                            {"smtp_usuario", "loja"},
                                            {"smtp_senha", senha},
                                            {"remetente", "cobranca@padaria.com.br"},
                                            {"nome_remetente", "Padaria Pão Quente"}}});
        ASSERT_EQ(r["ok"], true) << r.dump();
    }

    pdv::GestaoApi gestao;
    // Zero until SetUp stores the real ids.
    int64_t conta = 0, cli = 0;
};

}  // namespace

// Runs a table of user, operation and expected outcome. Operations of one area are tried by the
// holder of another area's key, so that a key opening too much shows up as well as one opening too
// little.
TEST_F(GestaoCobranca, cada_area_pede_sua_chave) {
    // Bia holds only Boletos, Rui only Remessas and Caio neither. Each password is "senha-" plus
    // the login because the loop below builds it that way; a new user in the table must follow the
    // same pattern.
    usuario("Bia", "bia", "senha-bia", grupo_gestao("Cobrança", "Boletos"));
    usuario("Rui", "rui", "senha-rui", grupo_gestao("Banco", "Remessas"));
    usuario("Caio", "caio", "senha-caio", grupo_gestao("Nada", "Clientes"));
    const int64_t b = boleto(conta, cli, "10.00");
    const std::string antes = retrato_da_cobranca();
    struct Caso {
        std::string login;  // empty: nobody signed in
        std::string operacao;
        Json argumentos;
        std::string esperado;  // "ok", "login" or the missing key
    };
    // contas_cobranca serves both areas: either Boletos or Remessas opens it, and a user with
    // neither is told Boletos is missing. The arguments have the right shape throughout, so that a
    // refusal comes from the key and not from the argument check.
    const std::vector<Caso> casos = {
        {"", "boletos_emitidos", Json::array(), "login"},
        {"", "testar_email", Json::array(), "login"},
        {"", "enviar_boleto_por_email", {b}, "login"},
        {"bia", "contas_cobranca", Json::array(), "ok"},
        {"bia", "boletos_pendentes", Json::array(), "ok"},
        {"bia", "parcelas_sem_boleto", Json::array(), "ok"},
        {"bia", "previa_remessa", {conta}, "Remessas"},
        {"bia", "gerar_remessa", {conta}, "Remessas"},
        {"bia", "remessas", {conta}, "Remessas"},
        {"bia", "testar_email", Json::array(), "ConfiguracoesSistema"},
        {"rui", "contas_cobranca", Json::array(), "ok"},
        {"rui", "previa_remessa", {conta}, "ok"},
        {"rui", "remessas", {conta}, "ok"},
        {"rui", "emitir_boleto", {b}, "Boletos"},
        {"rui", "emitir_boletos", {Json::array({b})}, "Boletos"},
        {"rui", "pdf_boleto", {b}, "Boletos"},
        {"rui", "acao_boleto", {b, "cancelar"}, "Boletos"},
        {"rui", "gerar_boleto_de_parcela", {1}, "Boletos"},
        {"rui", "enviar_boleto_por_email", {b, "joao@cliente.com"}, "Boletos"},
        {"rui", "enviar_boletos_por_email", {Json::array({b})}, "Boletos"},
        {"caio", "contas_cobranca", Json::array(), "Boletos"},
        {"caio", "testar_email", Json::array(), "ConfiguracoesSistema"},
        {"ana", "boletos_pendentes", Json::array(), "ok"},
        {"ana", "remessas", {conta}, "ok"},
    };
    for (const auto& c : casos) {
        // The previous case's user must leave first, or the rows with an empty login would run
        // under that user's keys.
        gestao.sair();
        if (!c.login.empty()) entrar_gestao(c.login, "senha-" + c.login);
        const Json r = g(c.operacao, c.argumentos);
        const std::string rotulo = c.login + " " + c.operacao + " -> " + r.dump();
        if (c.esperado == "ok") {
            EXPECT_EQ(r["ok"], true) << rotulo;
        } else if (c.esperado == "login") {
            // The whole answer is compared, so being signed out cannot be confused with lacking a
            // key.
            EXPECT_EQ(r, PdvApi::_sem_login()) << rotulo;
        } else {
            EXPECT_EQ(r["ok"], false) << rotulo;
            // The empty default turns a refusal without this field into a plain mismatch instead
            // of an exception that would end the loop.
            EXPECT_EQ(r.value("requer_autorizacao", ""), c.esperado) << rotulo;
        }
    }
    gestao.sair();
    entrar_gestao("bia", "senha-bia");
    EXPECT_EQ(g("gerar_remessa", {conta})["erro"], "Sem permissão para Remessas.");
    // The rows expected to be ok are covered too, as they only read. A row that writes would break
    // this comparison even if its permission were right.
    EXPECT_EQ(retrato_da_cobranca(), antes);  // nothing refused wrote anything
}

// Bad arguments are stopped at two levels: a list with a bad item gets a failure answer the page
// can show, while a missing or mistyped argument throws before there is any answer.
TEST_F(GestaoCobranca, argumentos_errados_nao_chegam_ao_servico) {
    entrar_gestao("ana", "senha-ana");
    const int64_t b = emitido();
    const std::string antes = retrato_da_cobranca();
    const std::string lista_invalida = "Lista inválida: cada item deve ser o número (id) de um registro.";
    // The four lists hold a number written as text, a zero, a fraction and a null. The first two
    // begin with a valid id, so a single bad item must refuse the whole list.
    for (const Json& ids : {Json::array({b, "2"}), Json::array({b, 0}), Json::array({1.5}), Json::array({Json()})}) {
        SCOPED_TRACE(ids.dump());
        EXPECT_EQ(g("emitir_boletos", {ids}), PdvApi::_falha(lista_invalida));
        EXPECT_EQ(g("pdf_boletos", {ids}), PdvApi::_falha(lista_invalida));
        EXPECT_EQ(g("enviar_boletos_por_email", {ids}), PdvApi::_falha(lista_invalida));
        EXPECT_EQ(g("gerar_boletos_de_parcelas", {ids}), PdvApi::_falha(lista_invalida));
    }
    // A recipient may be text or a list, and 42 is neither.
    EXPECT_EQ(g("enviar_boleto_por_email", {b, 42}),
              PdvApi::_falha("Destinatários: informe um texto ou uma lista de endereços."));
    // An id that is not a number and a missing required account are both caught by the catalogue,
    // so these calls throw where the ones above answer.
    EXPECT_THROW(g("emitir_boleto", {"abc"}), pdv::ArgumentosInvalidosError);
    EXPECT_THROW(g("gerar_remessa", Json::array()), pdv::ArgumentosInvalidosError);
    EXPECT_EQ(retrato_da_cobranca(), antes);
}

TEST_F(GestaoCobranca, recusas_do_servico_com_sua_mensagem_nao_gravam_nada) {
    entrar_gestao("ana", "senha-ana");
    const int64_t b = emitido();
    // Never issued, so printing, attaching a Pix code and e-mailing must each refuse it with their
    // own wording.
    const int64_t nao_emitido = boleto(conta, cli, "5.00");
    const int64_t a_pagar = parcela(cli, "100.00", "0", "Aberta", "Pagar");
    // Taken after the three records exist, so that any later difference comes from an operation
    // that should have been refused.
    const std::string antes = retrato_da_cobranca();
    struct Caso {
        std::string operacao;
        Json argumentos;
        std::string mensagem;
    };
    // Id 999 stands for a record that does not exist. The due date 2025-02-22 is the one the
    // helper gives its slips, hence the refusal for an unchanged date. "protestar" is a known
    // action barred by the Emitido status, while "apagar" is no action at all. testar_email fails
    // because this test saves no e-mail settings.
    const std::vector<Caso> casos = {
        {"emitir_boleto", {999}, "Boleto 999 não encontrado."},
        {"emitir_boleto", {b}, "Este boleto já foi emitido. Para alterar valor ou vencimento, cancele e emita outro."},
        {"obter_boleto", {999}, "Boleto 999 não encontrado."},
        {"pdf_boleto", {nao_emitido}, "Emita o boleto antes de imprimir: sem código de barras não há o que pagar."},
        {"pdf_boletos", {Json::array({nao_emitido})},
         "Nenhum dos boletos selecionados pode ser impresso. Emita o boleto antes de imprimir: sem código de barras "
         "não há o que pagar."},
        {"pix_boleto", {nao_emitido, payload_pix("5.00")},
         "Emita o boleto antes de anexar o QR: o Pix acompanha o título, não o substitui."},
        {"alterar_vencimento_boleto", {b, "amanhã"}, "Data inválida: amanhã."},
        {"alterar_vencimento_boleto", {b, "2025-02-22"}, "O vencimento informado é o mesmo que já está no título."},
        {"acao_boleto", {b, "protestar"}, "Ação 'Protestar' não é permitida com o status atual (Emitido)."},
        {"acao_boleto", {b, "apagar"}, "Ação desconhecida: apagar"},
        {"instrucao_boleto", {b, "Xyz"}, "Movimento desconhecido: Xyz."},
        {"instrucao_boleto", {b, "AlterarVencimento"}, "Use Alterar vencimento: o código de barras precisa da data nova."},
        {"gerar_boleto_de_parcela", {a_pagar}, "Boleto se emite para o que se recebe. Esta parcela é de uma conta a pagar."},
        {"gerar_boleto_de_parcela", {999}, "Parcela 999 não encontrada."},
        {"previa_remessa", {999}, "Conta de cobrança não encontrada."},
        {"remessas", {999}, "Conta de cobrança não encontrada."},
        {"baixar_remessa", {999}, "Remessa 999 não encontrada."},
        {"enviar_boleto_por_email", {nao_emitido}, "Emita o boleto antes de enviar: sem código de barras não há o que pagar."},
        {"testar_email", Json::array(), "E-mail não configurado. Preencha o servidor SMTP em Sistema → Configurações → E-mail."},
    };
    for (const auto& c : casos) {
        SCOPED_TRACE(c.operacao + " " + c.argumentos.dump());
        EXPECT_EQ(g(c.operacao, c.argumentos), PdvApi::_falha(c.mensagem));
    }
    // This has to come before the remittance below, which does write.
    EXPECT_EQ(retrato_da_cobranca(), antes);

    // With the one slip taken by a remittance, nothing is left for another file.
    ASSERT_EQ(g("gerar_remessa", {conta})["ok"], true);
    // The unissued slip of 5.00 is still in this account but does not count: a file is fed by
    // issued slips and pending instructions.
    EXPECT_EQ(g("gerar_remessa", {conta}), PdvApi::_falha("Nenhum boleto emitido e nenhuma instrução pendente nesta conta."));
    EXPECT_EQ(g("simular_remessa", {conta}), PdvApi::_falha("Nada pendente nesta conta para montar um arquivo de teste."));
}

// An installment of 100.00 with 40.00 paid becomes a slip of 60.00, printed, carried by a
// remittance whose file is kept owner-only and downloaded again; cancelling the registered slip
// then queues the write-off for the next file.
TEST_F(GestaoCobranca, da_parcela_ao_arquivo_da_remessa) {
    entrar_gestao("ana", "senha-ana");
    const int64_t p = parcela(cli, "100.00", "40.00");
    auto pendentes = g("parcelas_sem_boleto");
    ASSERT_EQ(pendentes["parcelas"].size(), 1u) << pendentes.dump();
    // What is offered is the open balance, 100.00 - 40.00 = 60.00, not the face value of the
    // installment.
    EXPECT_EQ(pendentes["parcelas"][0]["valor"], 60.0);

    auto r = g("gerar_boleto_de_parcela", {p, conta});
    ASSERT_EQ(r["ok"], true) << r.dump();
    const int64_t b = r["id"];
    EXPECT_EQ(r["parcela_id"], p);
    EXPECT_EQ(r["nosso_numero"], "12345678-0");
    // Read back from the database as an exact decimal, since the answers carry the amount as a
    // JSON number.
    EXPECT_EQ(reler<Boleto>(b)->valor, Decimal::de_texto("60.00"));
    EXPECT_EQ(g("boletos_emitidos", {conta})["boletos"][0]["id"], b);

    auto pdf = g("pdf_boleto", {b});
    ASSERT_EQ(pdf["ok"], true);
    // The file name takes the number without its "-0" ending.
    EXPECT_EQ(pdf["nome"], "boleto-12345678.pdf");
    EXPECT_EQ(decodificado(pdf).substr(0, 5), "%PDF-");

    auto ficha = g("obter_boleto", {b})["boleto"];
    EXPECT_EQ(ficha["status"], "Emitido");
    EXPECT_EQ(ficha["emails_do_cliente"], Json::array({"maria@cliente.com"}));
    // The array is compared whole, so the order of the actions counts as well as their labels.
    EXPECT_EQ(ficha["acoes"], Json::parse(R"([{"chave": "baixar", "rotulo": "Baixar manualmente"},
                                              {"chave": "cancelar", "rotulo": "Cancelar"}])"));

    auto remessa = g("gerar_remessa", {conta});
    ASSERT_EQ(remessa["ok"], true) << remessa.dump();
    EXPECT_EQ(remessa["registros"], 1);
    EXPECT_EQ(remessa["valor_total"], 60.0);
    // The warning appears only when the file could not be kept, so its absence goes with the path
    // checked next.
    EXPECT_FALSE(remessa.contains("aviso"));
    const std::filesystem::path caminho = remessa["caminho"].get<std::string>();
    struct stat st{};
    ASSERT_EQ(stat(caminho.c_str(), &st), 0);
    // The mask drops the file type bits that stat also returns. 0600 lets only the owner read and
    // write; the folder's 0700 adds the execute bit, without which the owner could not enter it.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    ASSERT_EQ(stat(caminho.parent_path().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    const std::string arquivo = ler(caminho);
    // The page gets the same bytes that were kept on disk, and the later download must match them
    // too.
    EXPECT_EQ(decodificado(remessa), arquivo);
    EXPECT_EQ(arquivo.substr(0, 3), "341");  // the bank's code opens a CNAB 240 file

    auto lista = g("remessas", {conta})["remessas"];
    ASSERT_EQ(lista.size(), 1u);
    EXPECT_EQ(lista[0]["guardado"], true);
    auto baixado = g("baixar_remessa", {remessa["remessa_id"]});
    EXPECT_EQ(baixado["nome"], remessa["nome_arquivo"]);
    EXPECT_EQ(decodificado(baixado), arquivo);

    // The slip has already gone out in a file, so cancelling here is not enough: the status
    // changes at once and the bank learns of it through an instruction in the next remittance.
    auto cancelado = g("acao_boleto", {b, "cancelar"});
    ASSERT_EQ(cancelado["ok"], true) << cancelado.dump();
    EXPECT_EQ(cancelado["status"], "Cancelado");
    EXPECT_EQ(cancelado["detalhe"], "Baixa será enviada na próxima remessa.");
    auto previa = g("previa_remessa", {conta});
    // One instruction and no new slip: the write-off alone gives the next file something to carry.
    EXPECT_EQ(previa["instrucoes"], 1);
    EXPECT_EQ(previa["registros"], 0);
    EXPECT_EQ(g("obter_boleto", {b})["boleto"]["instrucao_pendente"]["rotulo"], "Baixa");
}

// A remittance recorded whose file cannot be kept here still reaches the operator, with a
// warning: its slips will go in no other file.
TEST_F(GestaoCobranca, arquivo_que_nao_pode_ser_guardado_ainda_e_entregue) {
    entrar_gestao("ana", "senha-ana");
    emitido();
    // A plain file where the remittance folder should be.
    std::ofstream(dados.pelmar() / "remessas") << "no caminho";
    // The folder cannot be created where a plain file has its name, so storing fails after the
    // remittance is recorded. The answer then leaves out caminho, adds aviso and still carries the
    // content, the operator's only copy.
    auto r = g("gerar_remessa", {conta});
    ASSERT_EQ(r["ok"], true) << r.dump();
    EXPECT_FALSE(r.contains("caminho"));
    EXPECT_NE(r["aviso"].get<std::string>().find("A remessa foi registrada, mas o arquivo não pôde ser guardado"),
              std::string::npos);
    EXPECT_EQ(decodificado(r).substr(0, 3), "341");
    // The record is in the database with its sequence number used, so generating again would not
    // bring these slips back.
    EXPECT_EQ(reler<RemessaBoleto>(r["remessa_id"])->numero_sequencial, 1);
}

// The SMTP password saved by the settings page is stored protected, never answered, and kept
// when the page sends it back empty; the test then authenticates with it.
TEST_F(GestaoCobranca, senha_do_smtp_protegida_e_teste_autenticado) {
    entrar_gestao("ana", "senha-ana");
    teste::ConfiancaDeTeste confianca;
    ServidorSmtp servidor(ServidorSmtp::Modo::StartTls);
    configurar_email(servidor.porta());
    {
        auto s = sessao();
        // Plain SQL shows the column as it is stored, without whatever the model does when reading
        // it. The inner block ends this session before the next operation.
        auto guardada = s.escalar("SELECT smtp_senha FROM configuracoes_email");
        ASSERT_TRUE(guardada);
        EXPECT_EQ(std::get<std::string>(*guardada).find("segredo"), std::string::npos);
    }
    // The page receives an empty password, which is why saving an empty one has to mean
    // "unchanged".
    EXPECT_EQ(g("ler_configuracao", {"email"})["valores"]["smtp_senha"], "");
    configurar_email(servidor.porta(), "");  // sent back empty: the stored one stays
    auto r = g("testar_email");
    ASSERT_EQ(r["ok"], true) << r.dump();
    EXPECT_EQ(r["mensagem"], "Conexão estabelecida e autenticada.");
    EXPECT_EQ(r["servidor"], "127.0.0.1:" + std::to_string(servidor.porta()));
}

// With usar_ssl false and no STARTTLS offered, logging in would put the password on the wire in
// clear text, so the client must give up first.
TEST_F(GestaoCobranca, servidor_sem_starttls_nao_recebe_a_senha) {
    entrar_gestao("ana", "senha-ana");
    ServidorSmtp servidor(ServidorSmtp::Modo::Plano);
    configurar_email(servidor.porta());
    const std::string porta = std::to_string(servidor.porta());
    EXPECT_EQ(g("testar_email"),
              PdvApi::_falha("O servidor 127.0.0.1:" + porta +
                             " não oferece STARTTLS; a senha não será enviada sem criptografia. Use a porta 465 ou "
                             "habilite o STARTTLS no servidor."));
    // The error message alone would not prove it: the server's own log must show that no AUTH
    // command ever arrived.
    const auto comandos = servidor.comandos();
    EXPECT_EQ(std::count(comandos.begin(), comandos.end(), "AUTH"), 0);
}

// Through the real browser shell: while the SMTP server holds its answer to the message, the
// back office's pages are answered; the sending then ends with its own answer and is recorded.
TEST_F(GestaoCobranca, email_do_boleto_sai_fora_do_laco_enquanto_a_retaguarda_responde) {
    using namespace pelmar::pdv::teste;
    entrar_gestao("ana", "senha-ana");
    teste::ConfiancaDeTeste confianca;
    // The server takes the message but withholds its reply until liberar_dados, which keeps the
    // sending open for as long as the checks need.
    ServidorSmtp servidor(ServidorSmtp::Modo::StartTls, {.segurar_dados = true});
    configurar_email(servidor.porta());
    const int64_t b = emitido();

    teste::PastaTemporaria ui;
    // The bridge is given the gestao already signed in through g, so the browser needs no login of
    // its own.
    NavegadorDeTeste navegador(pdv::catalogo_pdv(), pdv::OpcoesNavegador{ui.caminho(), TOKEN, 0},
                               pdv::Ponte(gestao, pdv::catalogo_gestao()));
    auto post = [&navegador](const std::string& op, const std::string& corpo) { return navegador.gestao(op, corpo); };

    // launch::async forces a separate thread; a deferred call would not start until get, and DATA
    // would never arrive. The future's destructor waits for that thread, so it is declared after
    // the server and the browser the thread uses.
    auto envio = std::async(std::launch::async, [&] { return post("enviar_boleto_por_email", "[" + std::to_string(b) + "]"); });
    bool segurando = false;
    // Waits up to 1000 x 20 ms, about 20 seconds, for the DATA command. Only from then on is the
    // sending known to be under way.
    for (int i = 0; i < 1000 && !segurando; ++i) {
        const auto c = servidor.comandos();
        segurando = std::find(c.begin(), c.end(), "DATA") != c.end();
        if (!segurando) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ASSERT_TRUE(segurando) << "o servidor SMTP não recebeu a mensagem";
    // The server holds the message: the back office goes on answering.
    auto lista = post("boletos_emitidos", "[]");
    EXPECT_EQ(lista["ok"], true) << lista.dump();
    // Not marked as sent yet: that waits for the server to accept the message.
    EXPECT_EQ(lista["boletos"][0]["enviado"], false);
    EXPECT_EQ(post("sessao_atual", "[]")["autenticado"], true);
    // A zero wait only asks for the state. Still pending here means the answers above came during
    // the sending and not after it.
    EXPECT_EQ(envio.wait_for(std::chrono::milliseconds(0)), std::future_status::timeout);

    // Must come before get, which would otherwise wait for a reply the server is still holding.
    servidor.liberar_dados();
    const Json r = envio.get();
    ASSERT_EQ(r["ok"], true) << r.dump();
    // No address was passed, so the one in the payer's record was used.
    EXPECT_EQ(r["para"], "maria@cliente.com");
    EXPECT_EQ(r["assunto"], "Boleto NF 100 — vencimento 22/02/2025");
    EXPECT_EQ(r["anexo"], "boleto-12345678.pdf");
    EXPECT_EQ(r["detalhe"], "Boleto enviado para maria@cliente.com.");
    const auto m = servidor.mensagens();
    ASSERT_EQ(m.size(), 1u);
    EXPECT_EQ(m[0]["rcpt_tos"], Json::array({"maria@cliente.com"}));
    EXPECT_EQ(m[0]["partes"][1]["tipo"], "application/pdf");
    // The recipient is kept on the slip itself, and the list read next now shows it as sent.
    EXPECT_EQ(reler<Boleto>(b)->email_enviado_para, "maria@cliente.com");
    EXPECT_EQ(post("boletos_emitidos", "[]")["boletos"][0]["enviado"], true);
}
