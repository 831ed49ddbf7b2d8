// The NFC-e in offline contingency at the test authority: a document signed here and sent later
// from its stored XML, the authority's rules for it (557, 711, 464 on the offline QR Code, 150
// after a day, no 704), the DANFCe printed before authorization, cancellation by substitution,
// voiding a number, the faults on the new calls, and each function the binding lists present.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include "fixture.h"

using namespace pelmar;
using namespace pelmar::teste::nfe;

namespace {

// Exercises an offline NFC-e from signing to what the test authority answers. Most tests take an
// INI sale, sign it with emitir_offline, hand the resulting XML to transmitir and compare the
// status code, so the XML text is all that passes between issuing and sending. Events, voiding and
// queries then act on the access keys those sends return. The authority's register of numbers and
// the settings written by falhas carry over between the steps of a test, so the order of sends
// matters: a number once used, voided or cancelled changes the next answer.
const std::string XJUST = "Sem comunicação com a SEFAZ";
// Serves as the reason of the substitution event and as the default reason for voiding. Its 36
// characters fit the 15 to 255 that voiding accepts.
const std::string JUSTIFICATIVA = "Emitida em contingência e autorizada";

// Each helper makes its calls inside one com_biblioteca block and returns only the XML or the
// parsed answer. The lists are cleared first in the loading helpers, so index 0 and the answer
// refer to the document just loaded.
class emulador_contingencia : public EmuladorNfe {
protected:
    // The same sale as nfce(), issued offline `ha` seconds ago, offline for a minute before.
    static Ini offline(int linhas, const std::string& nNF, const std::string& cNF, long ha = 0) {
        // The sale comes from nfce(), and only the four fields of offline issue are put over it.
        // With ha = 600 the note is dated 600 seconds back and the contingency 660, which keeps
        // dhCont before dhEmi.
        Ini d = nfce(linhas, nNF, cNF);
        d.set("Identificacao", "tpEmis", "9").set("Identificacao", "dhEmi", agora_local(-ha));
        d.set("Identificacao", "dhCont", agora_local(-ha - 60)).set("Identificacao", "xJust", XJUST);
        return d;
    }
    // Signed here, never sent: the XML the program keeps, with the DANFCe in PDF when asked.
    std::string emitir_offline(const Ini& d, bool pdf = false) {
        // The order is fixed: signing needs a loaded document, validation looks at the signed one,
        // and the XML is read last so that it carries the signature. Printing comes before any
        // sending, which is what makes the DANFCe a contingency one.
        return com_biblioteca([&](BibliotecaAcbr& b) {
            b.chamar("LimparLista");
            b.chamar("CarregarINI", d.texto());
            b.chamar("Assinar");
            b.chamar("Validar");
            if (pdf) b.chamar("ImprimirPDF");
            return b.chamar_com_resposta("ObterXml", 0);
        });
    }
    Json transmitir(const std::string& xml) {
        return com_biblioteca([&](BibliotecaAcbr& b) {
            b.chamar("LimparLista");
            b.chamar("CarregarXML", xml);
            // The arguments are lot 1, no printing, synchronous, not zipped. Synchronous sending
            // brings the verdict on the note in the same answer, so no later query for a receipt
            // is needed.
            return Json::parse(b.chamar_com_resposta("Enviar", 1, false, true, false))["Envio"];
        });
    }
    Json evento(const std::string& ini) {
        return com_biblioteca([&](BibliotecaAcbr& b) {
            b.chamar("LimparListaEventos");
            b.chamar("CarregarEventoINI", ini);
            return Json::parse(b.chamar_com_resposta("EnviarEvento", 1))["Evento"];
        });
    }
    // Two keys take part: chNFe is the note to be cancelled, with nProt as its own authorization
    // protocol, and chNFeRef is the note that replaces it. Swapping them would ask to cancel the
    // replacement. The event is dated when the text is built, not when it is sent.
    static std::string substituicao(const std::string& chave, const std::string& protocolo, const std::string& nova,
                                    const std::string& cnpj = CNPJ) {
        return "[EVENTO]\nidLote=1\n\n[EVENTO001]\ncOrgao=35\nCNPJ=" + cnpj + "\nchNFe=" + chave +
               "\ndhEvento=" + agora_local() + "\ntpEvento=110112\nnSeqEvento=1\nversaoEvento=1.00\ncOrgaoAutor=35\n"
               "tpAutor=1\nverAplic=PDV\nnProt=" + protocolo + "\nchNFeRef=" + nova + "\nxJust=" + JUSTIFICATIVA + "\n";
    }
    // Counts the sends of a key that reached judgement, refused ones included: a duplicate raises
    // it, a simulated connection failure does not.
    int envios(const std::string& chave) const { return teste::nfe::envios(F / "xml", chave); }
    // The fixed arguments are year 26, model 65 and series 1. The range is inclusive at both ends,
    // so a single number is passed twice, as in inutilizar(71, 71).
    Json inutilizar(long long de, long long ate, const std::string& just = JUSTIFICATIVA) {
        return com_biblioteca([&](BibliotecaAcbr& b) {
            return Json::parse(b.chamar_com_resposta("Inutilizar", CNPJ, just, 26, 65, 1, de, ate))["Inutilizacao"];
        });
    }
};

}  // namespace

TEST_F(emulador_contingencia, nfce_assinada_offline_leva_o_qrcode_offline_e_e_transmitida_depois_pelo_xml) {
    Ini d = offline(5, "41", "48213041");
    std::string xml = emitir_offline(d);
    EXPECT_TRUE(registradas().empty()) << "nada foi à SEFAZ";
    std::string chave = entre(xml, "Id=\"NFe", "\"");
    ASSERT_EQ(chave.size(), 44u);
    // In the 44-digit key the number takes indexes 25 to 33, so the emission type is at index 34,
    // followed by the eight digits of cNF and the check digit.
    EXPECT_EQ(chave[34], '9') << "tpEmis 9 na posição 35";
    EXPECT_NE(xml.find("<tpEmis>9</tpEmis>"), std::string::npos);
    EXPECT_NE(xml.find("<xJust>" + XJUST + "</xJust>"), std::string::npos);
    EXPECT_NE(xml.find("<dhCont>"), std::string::npos);
    EXPECT_NE(xml.find("<Signature"), std::string::npos);

    // p = chave|2|tpAmb|dd|vNF|digVal|IdCSC|hash, worked with the shell's tools from the XML.
    std::string digest = entre(xml, "<DigestValue>", "</DigestValue>");
    // A SHA-1 digest has 20 bytes, which Base64 writes in 28 characters. The QR Code takes the hex
    // of those characters, not of the 20 bytes, hence 56 digits below.
    ASSERT_EQ(digest.size(), 28u);
    std::string hex = saida("printf '%s' '" + digest + "' | od -An -tx1 | tr -d ' \\n'");
    ASSERT_EQ(hex.size(), 56u);
    // Skips the 8 characters of "dhEmi = " and takes the two that follow, the day of issue.
    // Reading it from the INI keeps the expected value right if midnight passes during the test.
    std::string dd = d.texto().substr(d.texto().find("dhEmi = ") + 8, 2);
    std::string base = chave + "|2|2|" + dd + "|15.00|" + hex + "|1";
    // The CSC is appended to the base with no separator and goes only into the hash, never into
    // the URL. The cut drops the file name mark that sha1sum prints after its 40 digits, and tr
    // raises the hex to upper case as the QR Code has it.
    std::string hash = saida("printf '%s' '" + base + "CSC-HOMOLOGACAO-123' | sha1sum | cut -c1-40 | tr a-f A-F");
    std::string qr = entre(xml, "<qrCode><![CDATA[", "]]>");
    EXPECT_EQ(qr, "https://www.homologacao.nfce.fazenda.sp.gov.br/NFCeConsultaPublica/Paginas/ConsultaQRCode.aspx?p=" +
                      base + "|" + hash);

    // The id is registered as 000001 while the QR Code carries 1, so the authorization below also
    // shows that leading zeros do not count when the two are matched.
    falhas("[CSC]\n" + CNPJ + " = 000001:CSC-HOMOLOGACAO-123\n");
    auto r = transmitir(xml);
    EXPECT_EQ(r["cStat"], 100) << r.dump();
    EXPECT_EQ(r["chNFe"], chave);
    EXPECT_EQ(registradas(), std::vector<std::string>{chave});
    std::string autorizado = ler(pasta_mes(chave) / (chave + "-nfe.xml"));
    // The signature covers the exact content, so reformatting the XML between signing and sending
    // could invalidate it. Finding the whole string inside the authorized file rules that out.
    EXPECT_NE(autorizado.find(xml), std::string::npos) << "o XML assinado vai como está, byte a byte";
    EXPECT_EQ(envios(chave), 1);
    EXPECT_EQ(transmitir(xml)["cStat"], 204) << "a mesma chave de novo é duplicidade";
    // The refused duplicate was judged too, so it counts as a second send although the register
    // still holds one authorization.
    EXPECT_EQ(envios(chave), 2);
}

TEST_F(emulador_contingencia, regras_da_sefaz_para_a_emissao_offline) {
    struct Caso {
        const char* regra;
        // Each case starts from a valid offline note and changes only what its rule is about, so
        // the expected status can be put down to that change.
        std::function<void(Ini&)> mudar;
        int cstat;
    };
    const Caso casos[] = {
        {"offline em ordem", [](Ini&) {}, 100},
        {"sem dhCont nem xJust",
         [](Ini& d) { d.tirar("Identificacao", "dhCont").tirar("Identificacao", "xJust"); }, 557},
        // dhCont and xJust go together, xJust of 15 to 256 characters: the layout's schema refuses
        // the rest before any rule.
        {"sem dhCont", [](Ini& d) { d.tirar("Identificacao", "dhCont"); }, 225},
        {"sem xJust", [](Ini& d) { d.tirar("Identificacao", "xJust"); }, 225},
        {"xJust de 14 caracteres", [](Ini& d) { d.set("Identificacao", "xJust", "Sem comunicaçã"); }, 225},
        {"xJust de 15 caracteres", [](Ini& d) { d.set("Identificacao", "xJust", "Sem comunicação"); }, 100},
        {"xJust de 257 caracteres", [](Ini& d) { d.set("Identificacao", "xJust", std::string(257, 'x')); }, 225},
        {"offline emitida há 10 min não é atrasada",
         [](Ini& d) { d.set("Identificacao", "dhEmi", agora_local(-600)).set("Identificacao", "dhCont", agora_local(-900)); },
         100},
        {"offline emitida há 25 h: autorizada fora de prazo",
         [](Ini& d) {
             // 25 hours is one past the day allowed. The note is still authorized, with 150 in
             // place of 100, so a program must take both codes as success.
             d.set("Identificacao", "dhEmi", agora_local(-25 * 3600)).set("Identificacao", "dhCont", agora_local(-26 * 3600));
         },
         150},
        {"normal emitida há 10 min continua atrasada",
         [](Ini& d) {
             // A normal note may not carry the contingency fields, so they go along with tpEmis.
             // What is left to refuse is the age: the same ten minutes accepted above for an
             // offline note.
             d.set("Identificacao", "tpEmis", "1").tirar("Identificacao", "dhCont").tirar("Identificacao", "xJust");
             d.set("Identificacao", "dhEmi", agora_local(-600));
         },
         704},
        {"NF-e (modelo 55) em contingência offline",
         [](Ini& d) {
             // Model 55 needs an identified buyer and an A4 print layout. Filling these in leaves
             // the offline emission type as the thing to refuse.
             d.set("Identificacao", "mod", "55").set("Identificacao", "tpImp", "1");
             d.set("Destinatario", "CNPJ", OUTRO_CNPJ).set("Destinatario", "xNome", XNOME_HOMOLOGACAO);
         },
         711},
    };
    // Every case gets its own number and code, from 501 with 48213501 upwards. Numbers repeated
    // after an authorized case would be answered as duplicates before the rule under test showed.
    int n = 500;
    for (auto& c : casos) {
        ++n;
        Ini d = offline(1, std::to_string(n), "4821" + std::to_string(3000 + n));
        c.mudar(d);
        EXPECT_EQ(cstat(d), c.cstat) << c.regra;
    }
}

TEST_F(emulador_contingencia, hash_do_qrcode_offline_contra_o_csc_registrado) {
    // The authority is told another CSC for the same id 1, so the hash it works out differs from
    // the one the note was signed with.
    falhas("[CSC]\n" + CNPJ + " = 1:OUTRO-CSC-DA-SEFAZ\n");
    EXPECT_EQ(transmitir(emitir_offline(offline(1, "601", "48213601")))["cStat"], 464);
    falhas("[CSC]\n" + CNPJ + " = 1:CSC-HOMOLOGACAO-123\n");
    std::string xml = emitir_offline(offline(1, "602", "48213602"));
    EXPECT_EQ(transmitir(xml)["cStat"], 100);
    // The QR Code built as the online form (no digest) no longer matches an offline note.
    Ini online_qr = offline(1, "603", "48213603");
    std::string outro = emitir_offline(online_qr);
    std::string qr = entre(outro, "<qrCode><![CDATA[", "]]>");
    std::string chave = entre(outro, "Id=\"NFe", "\"");
    // The online form is key, version, environment and CSC id, without the day, value and digest.
    // Its hash is worked with the right CSC, so the refusal comes from the form and not from a
    // wrong secret.
    std::string base = chave + "|2|2|1";
    std::string forma_online = qr.substr(0, qr.find("?p=") + 3) + base + "|" +
                               saida("printf '%s' '" + base + "CSC-HOMOLOGACAO-123' | sha1sum | cut -c1-40 | tr a-f A-F");
    // The QR Code lies in the supplementary block outside the signed infNFe, so changing it leaves
    // the signature valid and the note reaches the QR Code check.
    outro.replace(outro.find(qr), qr.size(), forma_online);
    EXPECT_EQ(transmitir(outro)["cStat"], 464);
}

TEST_F(emulador_contingencia, danfce_offline_avisa_contingencia_e_pendencia_com_qrcode_legivel) {
    Ini d = offline(3, "42", "48213042");
    d.set("Destinatario", "CPF", CPF);
    std::string xml = emitir_offline(d, true);
    std::string chave = entre(xml, "Id=\"NFe", "\"");
    fs::path pdf = F / "pdf" / (chave + "-nfe.pdf");
    ASSERT_TRUE(fs::exists(pdf));
    // Given without extension because pdftoppm adds .png itself; zbarimg below reads the name with
    // the extension.
    fs::path destino = fs::path(PELMAR_ARTEFATOS) / "danfce_contingencia";
    fs::create_directories(destino.parent_path());
    saida("pdftoppm -r 200 -png -singlefile '" + pdf.string() + "' '" + destino.string() + "'");
    EXPECT_EQ(saida("zbarimg --raw -q '" + destino.string() + ".png'"), entre(xml, "<qrCode><![CDATA[", "]]>"));
    std::string texto = saida("pdftotext -layout '" + pdf.string() + "' -");
    for (const char* esperado : {"EMITIDA EM CONTINGÊNCIA", "Pendente de autorização", "CONSUMIDOR CPF: 529.982.247-25"})
        EXPECT_NE(texto.find(esperado), std::string::npos) << esperado;
    EXPECT_EQ(texto.find("Protocolo de autorização"), std::string::npos) << "ainda não há protocolo";
}

// The case is a sale sent online (number 50) whose answer was lost to the shop, then issued again
// offline (51). Number 52 is signed but never sent and 53 is issued normally, to serve as invalid
// replacements.
TEST_F(emulador_contingencia, cancelamento_por_substituicao_da_tentativa_aberta) {
    auto aberta = enviar(nfce(1, "50", "48213050"))["Envio"];
    ASSERT_EQ(aberta["cStat"], 100);
    std::string chave = aberta["chNFe"], protocolo = aberta["nProt"];
    std::string nao_enviada = entre(emitir_offline(offline(1, "52", "48213052")), "Id=\"NFe", "\"");
    std::string nova = transmitir(emitir_offline(offline(1, "51", "48213051")))["chNFe"];
    std::string normal = enviar(nfce(1, "53", "48213053"))["Envio"]["chNFe"];
    // Replaces the nine digits of the number with 99, leaving 43 digits. The check digit is worked
    // out again so that the key is well formed and merely unknown to the authority, not malformed.
    std::string desconhecida = chave.substr(0, 25) + "000000099" + chave.substr(34, 9);
    // Modulo 11 from the right, with weights 2 to 9 repeating: a remainder of 0 or 1 gives digit
    // 0, any other gives 11 minus the remainder.
    desconhecida += saida("python3 -c \"b='" + desconhecida +
                          "';s=sum(int(c)*(2+i%8) for i,c in enumerate(reversed(b)));r=s%11;print(0 if r<2 else 11-r)\"");

    struct Caso {
        const char* regra;
        std::string ini;
        int cstat;
    };
    const Caso recusas[] = {
        {"substituta nunca transmitida", substituicao(chave, protocolo, nao_enviada), 682},
        {"substituta emitida normalmente", substituicao(chave, protocolo, normal), 682},
        {"protocolo de outra nota", substituicao(chave, "135260000000999", nova), 222},
        {"outro emitente", substituicao(chave, protocolo, nova, OUTRO_CNPJ), 574},
        {"nota que a SEFAZ não tem", substituicao(desconhecida, protocolo, nova), 217},
    };
    // The refusals run before the valid event. Once that one is accepted the note is cancelled,
    // and later events get 218, as the last line shows.
    for (auto& c : recusas) EXPECT_EQ(evento(c.ini)["cStat"], c.cstat) << c.regra;

    auto r = evento(substituicao(chave, protocolo, nova));
    EXPECT_EQ(r["cStat"], 135) << r.dump();
    EXPECT_EQ(r["tpEvento"], "110112");
    // The batch and the event have separate codes: 128 says only that the batch was processed, and
    // 135 that the event took effect. Reading the batch code alone would take a refused event for
    // a cancellation.
    EXPECT_EQ(r["cStatLote"], 128);
    EXPECT_EQ(std::string(r["nProt"]).size(), 15u);
    std::string proc = ler(pasta_mes(chave) / (chave + "-procEventoNFe.xml"));
    EXPECT_NE(proc.find("<chNFeRef>" + nova + "</chNFeRef>"), std::string::npos);
    EXPECT_EQ(consultar(chave)["Consulta"]["cStat"], 101);
    EXPECT_EQ(consultar(nova)["Consulta"]["cStat"], 100) << "a substituta segue autorizada";
    EXPECT_EQ(evento(substituicao(chave, protocolo, nova))["cStat"], 218);
}

TEST_F(emulador_contingencia, substituicao_depois_de_168_horas_da_autorizacao_e_recusada) {
    auto aberta = enviar(nfce(1, "60", "48213060"))["Envio"];
    std::string chave = aberta["chNFe"];
    std::string nova = transmitir(emitir_offline(offline(1, "61", "48213061")))["chNFe"];
    // The register keeps the authorization time; it is moved back 169 hours.
    fs::path arquivo = F / "xml" / "sefaz_homologacao" / "numeros" /
                       (CNPJ + "-65-001-" + chave.substr(25, 9) + ".json");
    Json entrada = Json::parse(ler(arquivo));
    // One hour past the limit of 168. The time is written in UTC with an explicit +00:00, so it
    // marks the same instant whatever the time zone of the machine.
    std::time_t antes = std::time(nullptr) - 169 * 3600;
    char b[40];
    std::strftime(b, sizeof b, "%Y-%m-%dT%H:%M:%S+00:00", std::gmtime(&antes));
    entrada["dhRecbto"] = b;
    gravar(arquivo, entrada.dump());
    EXPECT_EQ(evento(substituicao(chave, aberta["nProt"], nova))["cStat"], 501);
    // A refused event must leave the note as it was.
    EXPECT_EQ(consultar(chave)["Consulta"]["cStat"], 100);
}

TEST_F(emulador_contingencia, inutilizacao_de_numero_nao_usado) {
    ASSERT_EQ(enviar(nfce(1, "70", "48213070"))["Envio"]["cStat"], 100);
    auto r = inutilizar(71, 71);
    EXPECT_EQ(r["cStat"], 102) << r.dump();
    EXPECT_EQ(r["xMotivo"], "Inutilização de número homologado");
    EXPECT_EQ(std::string(r["nProt"]).size(), 15u);
    // The name joins state 35, year 26, the CNPJ, model 65, series 001 and the first and last
    // numbers, nine digits each.
    EXPECT_TRUE(fs::exists(F / "xml" / ("3526" + CNPJ + "65001000000071000000071-procInutNFe.xml")));
    EXPECT_EQ(inutilizar(71, 71)["cStat"], 256) << "já inutilizado";
    // The range holds both a used number (70) and a voided one (71), and the used one decides the
    // answer. Voiding is all or nothing, so 72 stays free for the sale below.
    EXPECT_EQ(inutilizar(70, 72)["cStat"], 241) << "a faixa tem um número usado";
    EXPECT_EQ(cstat(nfce(1, "72", "48213072")), 100) << "a faixa recusada não inutilizou o 72";
    EXPECT_EQ(cstat(nfce(1, "71", "48213071")), 206) << "número inutilizado não se emite";
    // A reason that is too short raises an error in the call itself, with no status code, so it is
    // caught through recusa.
    EXPECT_EQ(recusa([&](BibliotecaAcbr& b) { b.chamar_com_resposta("Inutilizar", CNPJ, "curta", 26, 65, 1, 73, 73); }),
              "Justificativa da inutilização com 5 caracteres: use de 15 a 255.");
}

TEST_F(emulador_contingencia, falhas_simuladas_nos_eventos_na_inutilizacao_e_no_reenvio) {
    // Signed before the faults are set, so the same XML can be sent through each of them and
    // authorized at the end.
    std::string xml = emitir_offline(offline(1, "80", "48213080"));
    falhas("[Falhas]\nEnviar = sem_conexao\nEnviarEvento = sem_conexao\nInutilizar = timeout\n");
    EXPECT_EQ(recusa([&](BibliotecaAcbr& b) {
                  b.chamar("CarregarXML", xml);
                  b.chamar_com_resposta("Enviar", 1, false, true, false);
              }),
              "Não foi possível conectar à SEFAZ.");
    EXPECT_EQ(recusa([&](BibliotecaAcbr& b) {
                  // The keys are made up: the connection fails before anything judges them.
                  b.chamar("CarregarEventoINI", substituicao(std::string(44, '1'), "1", std::string(44, '2')));
                  b.chamar_com_resposta("EnviarEvento", 1);
              }),
              "Não foi possível conectar à SEFAZ.");
    EXPECT_NE(recusa([&](BibliotecaAcbr& b) { b.chamar_com_resposta("Inutilizar", CNPJ, JUSTIFICATIVA, 26, 65, 1, 90, 90); })
                  .find("timeout"),
              std::string::npos);
    falhas("[Falhas]\nEnviar = paralisado\n");
    // A paralysed service does answer, so 108 arrives as a status and not as an error like the
    // lost connection.
    EXPECT_EQ(transmitir(xml)["cStat"], 108);
    EXPECT_EQ(envios(entre(xml, "Id=\"NFe", "\"")), 0) << "sem conexão e paralisado: nada chegou a julgamento";
    falhas("");
    EXPECT_EQ(transmitir(xml)["cStat"], 100);
    // The timeout lost the answer, not the voiding: the number is voided already.
    EXPECT_EQ(inutilizar(90, 90)["cStat"], 256);
}

TEST_F(emulador_contingencia, cada_funcao_que_o_binding_lista_existe_na_biblioteca) {
    for (const char* chave : {"nfe", "posprinter"}) {
        const auto& m = core::acbr::modulo(chave);
        // RTLD_NOW resolves the library's own symbols at load, so a missing dependency fails here
        // and not at some later call. RTLD_LOCAL keeps the names of the two libraries apart.
        void* h = dlopen(core::acbr::caminho_dll(chave).c_str(), RTLD_NOW | RTLD_LOCAL);
        // Stops the test here because a null handle given to dlsym can mean a search of the whole
        // process, which would hide a missing function.
        ASSERT_NE(h, nullptr) << dlerror();
        for (const auto& f : core::acbr::FUNCOES) {
            // A function marked "*" belongs to both modules and is looked up in each under that
            // module's prefix; the others are checked only in their own.
            if (f.modulo != "*" && f.modulo != m.chave) continue;
            std::string nome = std::string(m.prefixo) + "_" + std::string(f.nome);
            EXPECT_NE(dlsym(h, nome.c_str()), nullptr) << nome;
        }
    }
}
