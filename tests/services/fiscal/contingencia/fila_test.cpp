// The queue of offline NFC-e against our NF-e library: each waiting note authorized once with
// its own key and XML, a second run that sends nothing, a refusal kept with its reason and an
// alert, 150 after a day, the authority unreachable or silent (timeout), a program killed in the
// middle of a run, two programs draining one file, the earlier attempt cancelled by substitution
// or voided, the window alerts (at the company's window) and the queue's settings.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <thread>

#include <fmt/format.h>

#include "apoio/processos.h"
#include "acbr_emulador/nfe/apoio_nfe.h"
#include "pdv/emitente_de_teste.h"
#include "pelmar_core/acbr/config.h"
#include "pelmar_core/database.h"
#include "pelmar_core/dados/segredos.h"
#include "pelmar_core/models/empresa.h"
#include "pelmar_core/models/fiscal.h"
#include "pelmar_core/services/fiscal/nfce_contingencia.h"
#include "pelmar_core/services/fiscal/nfce_contingencia_service.h"
#include "pelmar_core/services/sistema/sistema_service.h"

using namespace pelmar;
using namespace pelmar::core;
using namespace pelmar::core::nfce_contingencia;
namespace nfe = pelmar::teste::nfe;
namespace fs = std::filesystem;

namespace {

// Drives transmitir_contingencia against an emulated tax authority and compares what it leaves in
// the note rows, the library's XML folder and the alert list. The fixture builds a database, an
// issuer and a library configuration in a temporary folder; notes are signed through the real
// library interface, stored as waiting rows and then drained by fila. Helpers open their own
// sessions, so steps share state through committed rows and files rather than through objects in
// memory. A fault has to be written before the run it should affect and cleared before the run
// meant to succeed, because the file stays in force between calls.
class fila_contingencia : public ::testing::Test {
protected:
    void SetUp() override {
        // Global database state is dropped here and again in TearDown, so a test can't go on using
        // the file of the one before it.
        database::_reiniciar_estado();
        // The key file moves into the temporary folder before the issuer's certificate and CSC are
        // filled in, which keeps the test away from a key belonging to the machine.
        segredos::definir_arquivo_chave(dados.pelmar() / "segredos.chave");
        fs::create_directories(dados.pelmar());
        database::inicializar(dados.pelmar() / "empresa.db");
        auto s = database::nova_sessao();
        s.iniciar_escrita();
        auto e = s.primeiro<Empresa>("ORDER BY id");
        // A newly initialized database may or may not already hold a company; both cases end with
        // one row to fill in, and the tests read that same first row by id.
        if (!e) {
            e = std::make_shared<Empresa>();
            s.adicionar(e);
        }
        e->razao_social = "MERCADO BOM LTDA";
        pfx = dados.pelmar() / "a1.pfx";
        teste::preencher_emitente(*e, pfx, "CSC-HOMOLOGACAO-123");
        e->impressora_nfce = "";
        s.commit();
        // Generated after the issuer is committed. Later conversations with the library load this
        // file, and the xml folder beside it is where envios and arquivos look for evidence of
        // sending.
        ini = acbr::config::gerar_ini(s, "65");
        xml = ini.parent_path() / "xml";
    }
    void TearDown() override { database::_reiniciar_estado(); }

    // Replaces the whole fault file, so a new text cancels the earlier faults and an empty one
    // brings back normal answers.
    void falhas(const std::string& texto) { nfe::gravar(dados.base() / "falhas.ini", texto); }

    // One conversation with the library, as the company's configuration sets it.
    template <class Corpo> auto com_biblioteca(Corpo&& corpo) {
        acbr::BibliotecaAcbr b("nfe", ini.string(), "", nfe::SENHA);
        acbr::UsoAcbr uso(b);
        return corpo(b);
    }
    // The document of number `numero`, signed here: offline (tpEmis 9) or normal.
    struct Assinada {
        std::string chave, xml;
    };
    // The cNF is derived from the number, so different numbers give different keys: 41 gives
    // 48213000 + 41 x 7 = 48213287. ha_segundos moves the emission into the past, and an offline
    // note gets its dhCont 60 seconds before that, keeping the contingency start ahead of the
    // emission.
    Assinada assinar(int numero, bool offline, long ha_segundos = 0) {
        nfe::Ini d = nfe::nfce(2, std::to_string(numero), std::to_string(48213000 + numero * 7));
        d.set("Identificacao", "dhEmi", nfe::agora_local(-ha_segundos));
        if (offline) {
            d.set("Identificacao", "tpEmis", "9").set("Identificacao", "dhCont", nfe::agora_local(-ha_segundos - 60));
            d.set("Identificacao", "xJust", std::string(JUSTIFICATIVA_SEM_COMUNICACAO));
        }
        return com_biblioteca([&](acbr::BibliotecaAcbr& b) {
            // The library keeps a list of loaded documents; it is emptied first so that index 0
            // below is the document just loaded.
            b.chamar("LimparLista");
            b.chamar("CarregarINI", d.texto());
            b.chamar("Assinar");
            Assinada a;
            a.xml = b.chamar_com_resposta("ObterXml", 0);
            // The marker Id="NFe is 7 characters long, so the 44 digits right after it are the
            // access key. Taking it from the signed XML keeps the row and the document on the same
            // key.
            size_t i = a.xml.find("Id=\"NFe") + 7;
            a.chave = a.xml.substr(i, 44);
            return a;
        });
    }
    // A waiting contingency note as the sale's issue leaves it.
    int64_t nota_em_contingencia(int numero, long ha_segundos = 0, std::optional<int64_t> tentativa = {}) {
        Assinada a = assinar(numero, true, ha_segundos);
        auto s = database::nova_sessao();
        s.iniciar_escrita();
        auto n = std::make_shared<NotaSaida>();
        n->modelo = "65";
        n->numero = std::to_string(numero);
        n->serie = "1";
        n->chave = a.chave;
        n->status = std::string(SITUACAO_CONTINGENCIA);
        n->xml_contingencia = a.xml;
        n->data_emissao = agora_utc() - std::chrono::seconds(ha_segundos);
        n->tentativa_aberta_id = tentativa;
        s.adicionar(n);
        s.commit();
        return n->id;
    }
    // A new session on each call reads the row as last committed, whichever session or process
    // changed it; waiting for the forked child's claim depends on that.
    std::shared_ptr<NotaSaida> nota(int64_t id) {
        auto s = database::nova_sessao();
        return s.obter<NotaSaida>(id);
    }
    // Each run gets its own session, as a separate round of the queue would, so whatever the next
    // run knows must have been saved by this one.
    Json fila() {
        auto s = database::nova_sessao();
        return transmitir_contingencia(s);
    }
    int envios(const std::string& chave) const { return nfe::envios(xml, chave); }
    // Every file of the library's XML folder with its size and time: what a run changed.
    std::map<std::string, std::pair<uintmax_t, fs::file_time_type>> arquivos() const {
        std::map<std::string, std::pair<uintmax_t, fs::file_time_type>> r;
        for (auto& e : fs::recursive_directory_iterator(xml))
            if (e.is_regular_file()) r[e.path().string()] = {e.file_size(), e.last_write_time()};
        return r;
    }
    Json alertas() {
        auto s = database::nova_sessao();
        return sistema_service::listar_alertas(s);
    }
    // Gives a null Json when no alert has this key; callers assert on that before reading fields.
    Json alerta(const std::string& chave) {
        for (auto& a : alertas())
            if (a["chave"] == chave) return a;
        return {};
    }

    // Members are built in declaration order: the folder has to exist before the next member takes
    // its path.
    teste::DadosTemporarios dados;
    // Points the emulator at this test's own fault file through the environment. The file need not
    // exist yet; falhas creates it when a test wants a fault.
    nfe::Variavel sem_falhas{"PELMAR_EMULADOR_NFE", (dados.base() / "falhas.ini").string()};
    fs::path pfx, ini, xml;
};

}  // namespace

TEST_F(fila_contingencia, cada_nota_autorizada_uma_vez_e_a_segunda_rodada_nada_envia) {
    // Issued 120, 60 and 0 seconds ago, so the three are well inside the 24-hour window and none
    // should be refused or flagged for age.
    int64_t a = nota_em_contingencia(41, 120), b = nota_em_contingencia(42, 60), c = nota_em_contingencia(43);
    auto r = fila();
    EXPECT_EQ(r["ok"], true) << r.dump();
    EXPECT_EQ(r["transmitidas"], 3);
    EXPECT_EQ(r["autorizadas"], 3);
    EXPECT_EQ(r["rejeitadas"], 0);
    EXPECT_EQ(r["pendentes"], 0);
    for (int64_t id : {a, b, c}) {
        auto n = nota(id);
        EXPECT_EQ(n->status, "Autorizada");
        EXPECT_EQ(n->protocolo.value_or("").size(), 15u);
        EXPECT_TRUE(n->data_autorizacao);
        EXPECT_FALSE(n->transmissao_reservada);
        // A substring search rather than a field comparison: the authorized document must contain
        // the signed contingency XML byte for byte, since signing again would invalidate the QR
        // Code already handed to the customer.
        EXPECT_NE(n->xml_autorizado.value_or("").find(*n->xml_contingencia), std::string::npos) << "o mesmo XML, a mesma chave";
        EXPECT_EQ(envios(*n->chave), 1);
    }
    {
        auto s = database::nova_sessao();
        // The highest number sent is 43, so the company's counter must stand at 43 + 1 = 44 and no
        // later sale can reuse a transmitted number.
        EXPECT_EQ(s.primeiro<Empresa>("ORDER BY id")->proximo_numero_nfce, 44);
        EXPECT_EQ(nfce_pendentes(s), 0);
        EXPECT_TRUE(nfce_ultima_transmissao(s));
    }
    // Counters of zero would not reveal a needless query, but a file written by the library would,
    // so the folder is compared as well.
    auto antes = arquivos();
    auto de_novo = fila();
    EXPECT_EQ(de_novo["transmitidas"], 0);
    EXPECT_EQ(de_novo["autorizadas"], 0);
    EXPECT_EQ(arquivos(), antes) << "nenhum arquivo da biblioteca mudou";
}

TEST_F(fila_contingencia, recusa_guarda_xml_e_motivo_e_abre_alerta) {
    // The issuer was set up with CSC-HOMOLOGACAO-123, while the emulator is told another CSC for
    // the same id. The hash in the QR Code then doesn't match the one it works out, and the note
    // is refused with 464.
    falhas("[CSC]\n" + nfe::CNPJ + " = 1:OUTRO-CSC-DA-SEFAZ\n");
    int64_t id = nota_em_contingencia(50);
    // Copied before the run, so the later comparison shows that the refusal left the stored XML as
    // it was.
    std::string xml_guardado = *nota(id)->xml_contingencia;
    auto r = fila();
    EXPECT_EQ(r["rejeitadas"], 1);
    EXPECT_EQ(r["pendentes"], 0);
    const std::string motivo = "464 — Rejeição: Código de Hash no QR-Code difere do calculado";
    // Fatal on purpose: the next lines index element 0.
    ASSERT_EQ(r["recusas"].size(), 1u);
    EXPECT_EQ(r["recusas"][0]["numero"], "50");
    EXPECT_EQ(r["recusas"][0]["motivo"], motivo);
    auto n = nota(id);
    EXPECT_EQ(n->status, "Rejeitada");
    EXPECT_EQ(n->motivo_rejeicao, motivo);
    EXPECT_EQ(n->xml_contingencia, xml_guardado);
    // Alerts about one note carry its id in the key, so refusals of different notes don't
    // overwrite one another; the window alert uses the single key nfce_contingencia_prazo.
    Json al = alerta("nfce_contingencia_" + std::to_string(id));
    ASSERT_FALSE(al.is_null());
    EXPECT_EQ(al["titulo"], "NFC-e em contingência rejeitada");
    EXPECT_EQ(al["mensagem"], "NFC-e nº 50 série 1 (chave " + *n->chave + "): " + motivo + ".");
    EXPECT_EQ(fila()["transmitidas"], 0) << "uma recusa sai da fila";
}

TEST_F(fila_contingencia, nota_enviada_depois_de_24_horas_volta_150_e_alerta) {
    // 25 x 3600 = 90000 seconds, one hour past the default window. Lateness doesn't stop the
    // sending: the note is still authorized, and the alert is what records the delay.
    int64_t id = nota_em_contingencia(60, 25 * 3600);
    auto r = fila();
    EXPECT_EQ(r["autorizadas"], 1) << r.dump();
    EXPECT_EQ(nota(id)->status, "Autorizada");
    Json al = alerta("nfce_contingencia_" + std::to_string(id));
    ASSERT_FALSE(al.is_null());
    EXPECT_EQ(al["titulo"], "NFC-e em contingência autorizada fora do prazo");
}

TEST_F(fila_contingencia, sem_conexao_encerra_a_rodada_e_as_notas_esperam) {
    int64_t a = nota_em_contingencia(70), b = nota_em_contingencia(71);
    falhas("[Falhas]\nEnviar = sem_conexao\n");
    auto r = fila();
    // An unreachable authority fails the run as a whole, unlike a refusal, which is a final answer
    // for one note. Both notes therefore stay counted as pending and keep their status.
    EXPECT_EQ(r["ok"], false);
    EXPECT_EQ(r["erro"], "Sem comunicação com a SEFAZ: Não foi possível conectar à SEFAZ.");
    EXPECT_EQ(r["pendentes"], 2);
    EXPECT_EQ(r["autorizadas"], 0);
    EXPECT_EQ(nota(a)->status, "Contingencia");
    EXPECT_EQ(nota(b)->status, "Contingencia");
    EXPECT_FALSE(nota(b)->transmissao_reservada) << "a segunda nem foi tentada";
    Json al = alerta("nfce_contingencia_prazo");
    ASSERT_FALSE(al.is_null());
    // The notes have just been issued, so the window alert is the mild one even though the run
    // failed.
    EXPECT_EQ(al["severidade"], "Aviso");
    falhas("");
    auto depois = fila();
    EXPECT_EQ(depois["autorizadas"], 2) << depois.dump();
    // One send per key after two runs: the failed connection left no send behind, so sending again
    // was right here, in contrast with the timeout test below.
    EXPECT_EQ(envios(*nota(a)->chave), 1);
    EXPECT_EQ(envios(*nota(b)->chave), 1);
}

TEST_F(fila_contingencia, resposta_perdida_e_consultada_antes_de_qualquer_reenvio) {
    int64_t id = nota_em_contingencia(80);
    // The emulator accepts the document and then withholds the answer, so the library reports a
    // failure for a note the authority already holds.
    falhas("[Falhas]\nEnviar = timeout\n");
    auto r = fila();
    EXPECT_EQ(r["ok"], false);
    EXPECT_NE(std::string(r["erro"]).find("timeout"), std::string::npos);
    EXPECT_EQ(nota(id)->status, "Contingencia");
    std::string chave = *nota(id)->chave;
    EXPECT_EQ(envios(chave), 1) << "a SEFAZ recebeu e autorizou; a resposta se perdeu";
    falhas("");
    auto depois = fila();
    // The second run has to learn the result by querying the key. The protocol comes from that
    // query, and the send count stays at 1; a blind resend would make it 2.
    EXPECT_EQ(depois["autorizadas"], 1);
    EXPECT_EQ(nota(id)->status, "Autorizada");
    EXPECT_EQ(nota(id)->protocolo.value_or("").size(), 15u);
    EXPECT_EQ(envios(chave), 1) << "consultada, não reenviada";
}

TEST_F(fila_contingencia, programa_morto_no_meio_da_rodada_e_retomado_por_outro) {
    int64_t id = nota_em_contingencia(90);
    std::string chave = *nota(id)->chave;
    falhas("[Falhas]\nEnviar = atraso_ms:5000\n");
    pid_t filho = fork();
    ASSERT_GE(filho, 0);
    // The child drops the database state inherited through fork and opens the file itself, as a
    // separate program would. _exit ends it without running the parent's copied cleanup, such as
    // removal of the temporary folder.
    if (filho == 0) {
        database::_reiniciar_estado();
        database::inicializar(dados.pelmar() / "empresa.db");
        auto s = database::nova_sessao();
        transmitir_contingencia(s);
        _exit(0);
    }
    // Killed once its claim is committed, while it waits on the network.
    for (int i = 0; i < 200 && !nota(id)->transmissao_reservada; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ASSERT_TRUE(nota(id)->transmissao_reservada);
    kill(filho, SIGKILL);
    int status = 0;
    // Reaps the child, so it is surely gone before the next run starts. WIFSIGNALED then tells a
    // killed child from one that finished the run and left normally.
    waitpid(filho, &status, 0);
    EXPECT_TRUE(WIFSIGNALED(status));
    falhas("");
    // The row still bears the dead program's claim. This run must take it over and not treat the
    // note as busy forever, and it asks about the key before sending.
    auto r = fila();
    EXPECT_EQ(r["autorizadas"], 1) << r.dump();
    EXPECT_EQ(nota(id)->status, "Autorizada");
    EXPECT_EQ(envios(chave), 1) << "consultada (217) e enviada uma vez só";
}

TEST_F(fila_contingencia, dois_programas_drenando_o_mesmo_arquivo_enviam_cada_chave_uma_vez) {
    std::vector<int64_t> ids;
    for (int n = 100; n < 106; ++n) ids.push_back(nota_em_contingencia(n));
    // The 150 ms pause on each send keeps both programs working at the same time; without it one
    // could empty the queue before the other began.
    falhas("[Falhas]\nEnviar = atraso_ms:150\n");
    ASSERT_TRUE(teste::em_processos(2, [&] {
        database::_reiniciar_estado();
        database::inicializar(dados.pelmar() / "empresa.db");
        auto s = database::nova_sessao();
        Json r = transmitir_contingencia(s);
        // An expectation recorded in another process wouldn't count in this one, so a failed run
        // is thrown as an exception carrying its result.
        if (r["ok"] != true) throw std::runtime_error(r.dump());
    }));
    // Both programs write to the same XML folder, so a count of 1 covers their sends together: a
    // note claimed by both would show 2.
    for (int64_t id : ids) {
        auto n = nota(id);
        EXPECT_EQ(n->status, "Autorizada") << n->numero.value_or("");
        EXPECT_EQ(envios(*n->chave), 1) << n->numero.value_or("");
    }
}

TEST_F(fila_contingencia, tentativa_aberta_cancelada_por_substituicao_ou_numero_inutilizado) {
    struct Caso {
        const char* regra;
        bool chegou_a_sefaz;  // the timeout happened after the authority authorized it
        const char* situacao;
        int consulta;
    };
    // The same open attempt needs opposite endings. If the authority has it, it is cancelled in
    // favour of the new note and its key answers 101; if it never arrived, there is nothing to
    // cancel, so the number is voided and the key stays unknown, 217.
    const Caso casos[] = {
        {"a SEFAZ autorizou a tentativa: cancelamento por substituição", true, "Cancelada", 101},
        {"a SEFAZ nunca recebeu a tentativa: número inutilizado", false, "Inutilizada", 217},
    };
    int numero = 200;
    for (auto& c : casos) {
        // Each case uses two numbers, the attempt and its replacement: 201 and 202, then 203 and
        // 204.
        Assinada tentativa = assinar(++numero, false);
        if (c.chegou_a_sefaz) {
            falhas("[Falhas]\nEnviar = timeout\n");
            // The throw is expected: the attempt is recorded by the emulator although the caller
            // sees a timeout, which is the doubt the queue has to resolve.
            EXPECT_THROW(com_biblioteca([&](acbr::BibliotecaAcbr& b) {
                             b.chamar("LimparLista");
                             b.chamar("CarregarXML", tentativa.xml);
                             return b.chamar_com_resposta("Enviar", 1, false, true, false);
                         }),
                         acbr::AcbrLibError);
            falhas("");
        }
        int64_t aberta = 0;
        {
            auto s = database::nova_sessao();
            s.iniciar_escrita();
            // A row as a failed normal send leaves it: key and reason, but no authorized XML or
            // protocol. It is committed before its id is read, as the new note refers to it.
            auto t = std::make_shared<NotaSaida>();
            t->modelo = "65";
            t->numero = std::to_string(numero);
            t->serie = "1";
            t->chave = tentativa.chave;
            t->motivo_rejeicao = "Falha na transmissão: timeout";
            s.adicionar(t);
            s.commit();
            aberta = t->id;
        }
        int64_t nova = nota_em_contingencia(++numero, 0, aberta);
        auto r = fila();
        EXPECT_EQ(r["autorizadas"], 1) << c.regra << r.dump();
        EXPECT_EQ(nota(nova)->status, "Autorizada") << c.regra;
        EXPECT_EQ(nota(aberta)->status, c.situacao) << c.regra;
        auto consulta = com_biblioteca([&](acbr::BibliotecaAcbr& b) {
            return Json::parse(b.chamar_com_resposta("Consultar", tentativa.chave, false));
        });
        EXPECT_EQ(consulta["Consulta"]["cStat"], c.consulta) << c.regra;
        // Settling the attempt must not send it again: the count stays at 1 from the timeout
        // above, or at 0 when it never left.
        EXPECT_EQ(envios(tentativa.chave), c.chegou_a_sefaz ? 1 : 0) << c.regra;
    }
}

TEST_F(fila_contingencia, alerta_de_prazo_mais_forte_perto_do_fim) {
    struct Caso {
        long ha_horas;
        const char* severidade;
        const char* titulo;
    };
    // Of 24 hours the last quarter starts at 18: 2 is mild, 19 is strong, and 30, already past the
    // window, keeps the strong severity and the same title.
    const Caso casos[] = {
        {2, "Aviso", "NFC-e em contingência pendentes"},
        {19, "Critico", "NFC-e em contingência perto do fim do prazo"},
        {30, "Critico", "NFC-e em contingência perto do fim do prazo"},
    };
    for (auto& c : casos) {
        auto s = database::nova_sessao();
        s.iniciar_escrita();
        // Earlier cases' notes are removed because the alert looks at the waiting notes together,
        // and an older one would decide the severity.
        s.executar("DELETE FROM notas_saida");
        s.commit();
        nota_em_contingencia(300 + int(c.ha_horas), c.ha_horas * 3600);
        auto sa = database::nova_sessao();
        alertar_prazo(sa, agora_utc(), 24);
        Json al = alerta("nfce_contingencia_prazo");
        ASSERT_FALSE(al.is_null());
        EXPECT_EQ(al["severidade"], c.severidade) << c.ha_horas;
        EXPECT_EQ(al["titulo"], c.titulo) << c.ha_horas;
    }
}

TEST_F(fila_contingencia, ajustes_da_contingencia_tem_padrao_e_sao_salvos_nos_parametros_da_empresa) {
    {
        auto s = database::nova_sessao();
        Json lido = sistema_service::ler_configuracao(s, "parametros");
        EXPECT_EQ(lido["contingencia_intervalo_minutos"], 2);
        EXPECT_EQ(lido["contingencia_prazo_horas"], 24);
        EXPECT_EQ(lido["contingencia_via_loja"], false);
    }
    {
        auto s = database::nova_sessao();
        // The interval goes in as text and the window as a number; both must be accepted. There is
        // no commit here, so reading the values back from another session shows that the save
        // commits by itself.
        sistema_service::salvar_configuracao(s, "parametros",
                                             Json{{"contingencia_intervalo_minutos", "5"},
                                                  {"contingencia_prazo_horas", 48},
                                                  {"contingencia_via_loja", true}});
    }
    auto s = database::nova_sessao();
    Ajustes a = ajustes(s);
    EXPECT_EQ(a.intervalo_minutos, 5);
    EXPECT_EQ(a.prazo_horas, 48);
    EXPECT_TRUE(a.via_loja);
}

TEST_F(fila_contingencia, ajuste_de_contingencia_invalido_e_recusado_sem_salvar_nada) {
    struct Caso {
        Json dados;
        const char* erro;
    };
    // The limits are 1 to 1440 minutes and 1 to 720 hours, with 0, 1441 and 721 just outside them.
    // Two cases pair a valid field with an invalid one, so a save that stored fields as it checked
    // them would leave serie_nfce at 7 or contingencia_via_loja on.
    const Caso casos[] = {
        {Json{{"contingencia_intervalo_minutos", 0}},
         "Intervalo de envio da contingência (minutos) não pode ser menor que 1."},
        {Json{{"contingencia_intervalo_minutos", "1,5"}},
         "Intervalo de envio da contingência (minutos) deve ser um número inteiro."},
        {Json{{"contingencia_intervalo_minutos", 1441}},
         "Intervalo de envio da contingência (minutos) não pode ser maior que 1440."},
        {Json{{"contingencia_intervalo_minutos", "dois"}},
         "Intervalo de envio da contingência (minutos) deve ser um número inteiro."},
        {Json{{"serie_nfce", 7}, {"contingencia_prazo_horas", -3}},
         "Prazo de transmissão da contingência (horas) não pode ser menor que 1."},
        {Json{{"contingencia_via_loja", true}, {"contingencia_prazo_horas", "12.5"}},
         "Prazo de transmissão da contingência (horas) deve ser um número inteiro."},
        {Json{{"contingencia_prazo_horas", 721}}, "Prazo de transmissão da contingência (horas) não pode ser maior que 720."},
        {Json{{"contingencia_prazo_horas", ""}}, "O campo Prazo de transmissão da contingência (horas) é obrigatório."},
    };
    for (const auto& c : casos) {
        auto s = database::nova_sessao();
        try {
            sistema_service::salvar_configuracao(s, "parametros", c.dados);
            ADD_FAILURE() << "aceito: " << c.dados.dump();
        } catch (const sistema_service::SistemaInvalidoError& e) {
            EXPECT_STREQ(e.what(), c.erro) << c.dados.dump();
        }
        // Read through a new session, so values changed in memory by the refused save can't be
        // mistaken for stored ones.
        auto depois = database::nova_sessao();
        auto e = depois.primeiro<Empresa>("ORDER BY id");
        EXPECT_EQ(e->contingencia_intervalo_minutos, 2) << c.dados.dump();
        EXPECT_EQ(e->contingencia_prazo_horas, 24) << c.dados.dump();
        EXPECT_FALSE(e->contingencia_via_loja) << c.dados.dump();
        EXPECT_EQ(e->serie_nfce, 1) << c.dados.dump();
    }
}

TEST_F(fila_contingencia, prazo_configurado_decide_quando_o_alerta_fica_forte) {
    // The last quarter of the window is the stronger alert: of 8 h from 6 h on, of 24 h from
    // 18 h on, of 48 h from 36 h on; past the window it says so.
    struct Caso {
        int prazo_horas;
        long ha_horas;
        const char* severidade;
        const char* complemento;
    };
    // An age of 7 hours gives three results: mild with a 24-hour window, near the end with 8 hours
    // (from 6 on) and expired with 4. This shows the configured window is used and not a fixed 24.
    const Caso casos[] = {
        {24, 7, "Aviso", ""},
        {8, 5, "Aviso", ""},
        {8, 7, "Critico", " 1 perto do fim do prazo."},
        {4, 7, "Critico", " 1 já passaram do prazo: transmita assim que possível."},
        {48, 30, "Aviso", ""},
        {48, 37, "Critico", " 1 perto do fim do prazo."},
    };
    for (const auto& c : casos) {
        {
            auto s = database::nova_sessao();
            s.iniciar_escrita();
            s.executar("DELETE FROM notas_saida");
            s.commit();
            sistema_service::salvar_configuracao(s, "parametros", Json{{"contingencia_prazo_horas", c.prazo_horas}});
        }
        // Window plus age gives each case its own number, such as 400 + 8 + 5 = 413, and so a key
        // the emulator hasn't seen in an earlier case.
        int64_t id = nota_em_contingencia(400 + c.prazo_horas + int(c.ha_horas), c.ha_horas * 3600);
        // The authority down: the note keeps waiting and the run ends with the window alert.
        falhas("[Falhas]\nEnviar = sem_conexao\nConsultar = sem_conexao\n");
        Json r = fila();
        falhas("");
        EXPECT_EQ(r["pendentes"], 1) << r.dump();
        Json al = alerta("nfce_contingencia_prazo");
        ASSERT_FALSE(al.is_null()) << c.prazo_horas << " h";
        EXPECT_EQ(al["severidade"], c.severidade) << c.prazo_horas << " h, " << c.ha_horas << " h";
        auto n = nota(id);
        // The whole text is compared, because the window, the oldest note and the ending vary by
        // case. The ending brings its own leading space and is empty for the mild alert.
        EXPECT_EQ(al["mensagem"], fmt::format("1 NFC-e emitida(s) em contingência aguardam transmissão à SEFAZ (prazo de "
                                              "{} horas da emissão); a mais antiga é a NFC-e nº {} série 1 (chave {}).{}",
                                              c.prazo_horas, *n->numero, *n->chave, c.complemento))
            << c.prazo_horas << " h, " << c.ha_horas << " h";
    }
}
