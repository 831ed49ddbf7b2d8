// The NF-e library through the binding: its configuration functions, the access key, the signed
// and saved XML with its QR Code, the built-in rules of Validar and the test authority's
// rejection codes, one small document per rule.
#include <gtest/gtest.h>

#include "fixture.h"

using namespace pelmar;
using namespace pelmar::teste::nfe;

namespace {
// Drives the library through short sessions against the emulated tax authority and checks what
// comes back: key, XML, signature, QR Code, refusals and status codes. A typical test builds a
// valid document, changes one thing and passes it to a fixture helper, which opens a session,
// makes the calls in order and closes it. Refusals come from two places: the library raises an
// error whose text recusa returns, while the authority answers with a cStat inside the JSON. The
// temporary folder ties the steps together, since configuration, falhas.ini and saved XML live
// there and are read back from disk. Changes to cfg therefore have to be written before a session
// opens.
class emulador_nfe : public EmuladorNfe {};
}  // namespace

TEST_F(emulador_nfe, nome_versao_e_configuracao_no_handle) {
    // One session covers the reads, the write and the export, because a value set with
    // gravar_valor has to be seen again in the same handle and then in the exported copy.
    com_biblioteca([&](BibliotecaAcbr& b) {
        EXPECT_EQ(b.nome(), "ACBrLibNFe");
        EXPECT_FALSE(b.versao().empty());
        EXPECT_EQ(b.ler_valor("NFe", "IdCSC"), "000001");
        EXPECT_EQ(b.ler_valor("dfe", "uf"), "SP") << "seções e chaves sem diferença de caixa";
        EXPECT_EQ(b.ler_valor("DFe", "Senha"), SENHA) << "a senha foi posta no handle pelo binding";
        b.gravar_valor("NFe", "IdCSC", "000002");
        EXPECT_EQ(b.ler_valor("NFe", "IdCSC"), "000002");
        // The handle's current values go to a new path, so the copy must show the changed IdCSC
        // while the configuration file the session was opened with keeps its text.
        b.gravar_config((F / "copia.ini").string());
        return 0;
    });
    // Read after com_biblioteca has returned, so the session is already closed when the copy is
    // examined.
    std::string copia = ler(F / "copia.ini");
    EXPECT_NE(copia.find("IdCSC = 000002\r\n"), std::string::npos);
    EXPECT_EQ(copia.find("Senha"), std::string::npos) << "ConfigGravar nunca grava a senha";
    // Searching for the value as well as the key name also catches a password written under some
    // other key.
    EXPECT_EQ(copia.find(SENHA), std::string::npos);
    EXPECT_EQ(ler(arquivo_config), cfg.texto()) << "o arquivo original fica como estava";
}

TEST_F(emulador_nfe, configuracao_e_documento_com_crlf_sem_espacos_e_chaves_desconhecidas) {
    // Written directly instead of through escrever_config, to use CRLF and a bare equals sign. The
    // appended section ends its lines with a plain line feed, so the file also mixes both line
    // endings and carries a section and key that must not stop the session from opening.
    gravar(arquivo_config, cfg.texto("\r\n", "=") + "[Outra]\nChaveDesconhecida = x\n");
    Ini d = nfce();
    // One unknown key in a known section and one wholly unknown section: neither may keep the
    // document from being authorized.
    d.set("Identificacao", "chaveQueNaoExiste", "qualquer coisa").set("SecaoNova", "x", "1");
    // Calls the binding directly rather than using enviar, which would call Assinar and Validar
    // first and hide whether Enviar copes with an unsigned document.
    auto r = com_biblioteca([&](BibliotecaAcbr& b) {
        b.chamar("CarregarINI", d.texto("\r\n", "="));
        return Json::parse(b.chamar_com_resposta("Enviar", 1, false, true, false));
    });
    EXPECT_EQ(r["Envio"]["cStat"], 100) << "Enviar assina o que ainda não foi assinado";
    EXPECT_EQ(std::string(r["Envio"]["chNFe"]).substr(0, 2), "35") << "cUF vem de Emitente.UF";
}

TEST_F(emulador_nfe, nfce_autorizada_grava_os_tres_xml_e_o_qrcode_pela_regra_publica) {
    // Ten items of 3.00 each give the 30.00 looked for in vNF, and the tenth item proves that the
    // last det was written.
    auto r = enviar(nfce(10))["Envio"];
    // A hard stop, because the rest of the test takes the key from this answer and opens files
    // named after it.
    ASSERT_EQ(r["cStat"], 100) << r.dump();
    // The decisive fields come first, the lot's status under another name.
    std::vector<std::string> chaves;
    // The fields are gathered in iteration order, since the position of the first five is part of
    // what is checked and not just their presence.
    for (auto& [k, v] : r.items()) chaves.push_back(k);
    EXPECT_EQ(std::vector<std::string>(chaves.begin(), chaves.begin() + 5),
              (std::vector<std::string>{"cStat", "xMotivo", "chNFe", "nProt", "dhRecbto"}));
    EXPECT_EQ(r["xMotivo"], "Autorizado o uso da NF-e");
    EXPECT_EQ(r["cStatLote"], 104);
    std::string chave = r["chNFe"];
    ASSERT_EQ(chave.size(), 44u);
    // The key is cut by fixed widths: 2 for the state, 4 for year and month, 14 for the CNPJ, 2
    // for the model, 3 for the series, 9 for the number, 1 for the emission type, 8 for cNF and 1
    // check digit, 44 in total. Year and month at offset 2 are not compared here because the
    // document does not fix its date in this test, and the check digit is proved in the test with
    // the key worked out by hand.
    EXPECT_EQ(chave.substr(0, 2), "35");
    EXPECT_EQ(chave.substr(6, 14), CNPJ);
    EXPECT_EQ(chave.substr(20, 2), "65");
    EXPECT_EQ(chave.substr(22, 3), "001");
    EXPECT_EQ(chave.substr(25, 9), "000000001");
    EXPECT_EQ(chave.substr(34, 1), "1");
    EXPECT_EQ(chave.substr(35, 8), "48213659");
    EXPECT_EQ(std::string(r["nProt"]).size(), 15u);

    // The folder comes from the key itself: a key starting with 352601 leads to xml/202601. All
    // three files of one document share that folder and the key as their prefix.
    auto mes = pasta_mes(chave);
    ASSERT_TRUE(fs::exists(mes / (chave + "-ped-env.xml")));
    std::string retorno = ler(mes / (chave + "-pro-rec.xml"));
    // The 18 characters are the exact length of the expected element: 7 for the opening tag, 3 for
    // the code and 8 for the closing tag. Because find stops at the first match, a lot status
    // placed ahead of the document's own would fail here.
    EXPECT_EQ(retorno.substr(retorno.find("<cStat>"), 18), "<cStat>100</cStat>") << "o primeiro cStat decide";
    std::string nfe = ler(mes / (chave + "-nfe.xml"));
    // The saved file has to be the processed form, with the note and its protocol in one nfeProc,
    // not just the signed note that was sent.
    EXPECT_NE(nfe.find("<nfeProc versao=\"4.00\""), std::string::npos);
    EXPECT_NE(nfe.find("<protNFe"), std::string::npos);
    EXPECT_NE(nfe.find("<infNFe versao=\"4.00\" Id=\"NFe" + chave + "\">"), std::string::npos);
    EXPECT_NE(nfe.find("<det nItem=\"10\">"), std::string::npos);
    EXPECT_NE(nfe.find("<vNF>30.00</vNF>"), std::string::npos);
    EXPECT_NE(nfe.find("<ICMSSN102><orig>0</orig><CSOSN>102</CSOSN></ICMSSN102>"), std::string::npos);

    // QR Code 2 online: p = key|2|tpAmb|IdCSC without zeros|SHA-1 of the first four and the CSC.
    std::string base = chave + "|2|2|1";
    // The CSC is joined straight to the base with no bar between them. printf adds no line feed,
    // which would change the hash, cut drops the file name column that sha1sum prints, and tr
    // gives the upper-case hexadecimal the address uses. Computing it with outside tools keeps the
    // expectation independent of the library.
    std::string hash = saida("printf '%s' '" + base + "CSC-HOMOLOGACAO-123' | sha1sum | cut -c1-40 | tr a-f A-F");
    // A missing tool would leave a shorter text here, so the length is settled before the address
    // is compared.
    ASSERT_EQ(hash.size(), 40u);
    // In the address a bar does separate the base from the hash, unlike in the hashed text, and
    // the CSC itself does not appear.
    std::string esperado = "https://www.homologacao.nfce.fazenda.sp.gov.br/NFCeConsultaPublica/Paginas/"
                           "ConsultaQRCode.aspx?p=" + base + "|" + hash;
    EXPECT_NE(nfe.find("<qrCode><![CDATA[" + esperado + "]]></qrCode>"), std::string::npos) << esperado;
}

TEST_F(emulador_nfe, assinatura_envelopada_de_infnfe_confere_no_xmlsec1) {
    auto r = enviar(nfce(2))["Envio"];
    ASSERT_EQ(r["cStat"], 100);
    std::string chave = r["chNFe"];
    auto arquivo = pasta_mes(chave) / (chave + "-nfe.xml");
    std::string nfe = ler(arquivo);
    EXPECT_NE(nfe.find("<CanonicalizationMethod Algorithm=\"http://www.w3.org/TR/2001/REC-xml-c14n-20010315\"/>"),
              std::string::npos);
    EXPECT_NE(nfe.find("<SignatureMethod Algorithm=\"http://www.w3.org/2000/09/xmldsig#rsa-sha1\"/>"), std::string::npos);
    // The reference has to repeat the Id of infNFe, NFe followed by the key, or a checker cannot
    // find the element that was signed.
    EXPECT_NE(nfe.find("<Reference URI=\"#NFe" + chave + "\">"), std::string::npos);
    EXPECT_NE(nfe.find("http://www.w3.org/2000/09/xmldsig#enveloped-signature"), std::string::npos);
    EXPECT_NE(nfe.find("<DigestMethod Algorithm=\"http://www.w3.org/2000/09/xmldsig#sha1\"/>"), std::string::npos);
    EXPECT_LT(nfe.find("</infNFeSupl>"), nfe.find("<Signature")) << "a assinatura vem depois de infNFeSupl";
    // An independent checker: the digest of infNFe and the RSA value must both hold.
    std::string verificacao = saida("xmlsec1 --verify --insecure --id-attr:Id http://www.portalfiscal.inf.br/nfe:infNFe '" +
                                    arquivo.string() + "' 2>&1");
    // The id-attr option tells xmlsec1 that Id on infNFe is an identifier, without which the
    // reference to #NFe plus the key cannot be resolved. The insecure option skips the certificate
    // chain, as the certificate is generated for the test. Both output streams are joined, so the
    // verdict is found whichever one carries it.
    EXPECT_NE(verificacao.find("OK"), std::string::npos) << verificacao;
    // A changed amount breaks it.
    std::string adulterado = nfe;
    // Two items of 3.00 make 6.00, and the 15 characters replaced are the whole vNF element. vNF
    // lies inside infNFe, so the new amount changes the digest while the signature value stays as
    // it was.
    adulterado.replace(adulterado.find("<vNF>6.00</vNF>"), 15, "<vNF>5.00</vNF>");
    // The altered text goes to a separate file so that the authorized XML in the month folder
    // stays intact.
    gravar(F / "adulterado.xml", adulterado);
    std::string falha = saida("xmlsec1 --verify --insecure --id-attr:Id http://www.portalfiscal.inf.br/nfe:infNFe '" +
                              (F / "adulterado.xml").string() + "' 2>&1");
    EXPECT_NE(falha.find("FAIL"), std::string::npos) << falha;
}

// 35 | 2601 | 12345678000195 | 55 | 001 | 000000123 | 1 | 48213659: weights 2..9 from the right
// give 669; 669 mod 11 = 9; the digit is 11 - 9 = 2.
TEST_F(emulador_nfe, chave_de_acesso_e_digito_calculados_a_mao) {
    // cfg changes in memory only, and each session reads the file, so escrever_config has to run
    // before enviar.
    cfg.set("DANFE", "TipoDANFE", "1");
    escrever_config();
    // A fixed date makes the whole key predictable. It can lie in the past because this is a model
    // 55 document; the table of rules below expects 704 for an NFC-e issued just ten minutes ago.
    auto r = enviar(nfe55("123", "15/01/2026 10:00:00"))["Envio"];
    EXPECT_EQ(r["cStat"], 100) << r.dump();
    EXPECT_EQ(r["chNFe"], "35260112345678000195550010000001231482136592");
    // The folder follows the month of emission in the key, 2601, and not the month in which the
    // test runs.
    EXPECT_TRUE(fs::exists(F / "xml" / "202601" / "35260112345678000195550010000001231482136592-nfe.xml"));
}

// The test environment refuses a document that could pass for a real one: the NF-e's buyer and
// the NFC-e's first item carry the authority's text instead of their own (598, 373).
TEST_F(emulador_nfe, documento_de_homologacao_diz_que_nao_tem_valor_fiscal) {
    struct Caso {
        const char* regra;
        Ini documento;
        int cstat;
    };
    // The cases come in pairs, one refused and one accepted for each model. For the NFC-e they
    // show that just the first item counts: the text on item 2 does not help, and ordinary names
    // on items 2 and 3 do no harm.
    const Caso casos[] = {
        {"NF-e com a razão social do comprador",
         nfe55("301", agora_local()).set("Destinatario", "xNome", "CLIENTE EXEMPLO S.A."), 598},
        {"NF-e com o texto de homologação no comprador", nfe55("302", agora_local()), 100},
        {"NFC-e com o texto só no segundo item",
         nfce(2, "303", "48213303").set("Produto001", "xProd", "Leite").set("Produto002", "xProd", XPROD_HOMOLOGACAO), 373},
        {"NFC-e com o texto no primeiro item e os outros com seus nomes", nfce(3, "304", "48213304"), 100},
    };
    for (const auto& c : casos) EXPECT_EQ(cstat(c.documento), c.cstat) << c.regra;
}

TEST_F(emulador_nfe, regras_da_sefaz_um_documento_por_regra) {
    // mudar receives a document that would be authorized and changes it in place; the first case
    // changes nothing and proves that starting point.
    struct Caso {
        const char* regra;
        std::function<void(Ini&)> mudar;
        int cstat;
    };
    // The base document has one line of 2 x 1.50 = 3.00, paid with 50.00 and 47.00 of change. Some
    // cases upset the payment as well and still expect the amount rule, which fixes the order of
    // the checks: with vProd at 3.02 the change should be 46.98, yet the answer is 629 and not
    // 869. The same holds for 564 and 610. Where 100 is expected, the related totals and the
    // change have to be adjusted too.
    const Caso casos[] = {
        {"tudo certo", [](Ini&) {}, 100},
        {"tpAmb de produção", [](Ini& d) { d.set("Identificacao", "tpAmb", "1"); }, 252},
        {"homologação com o nome do produto no primeiro item",
         [](Ini& d) { d.set("Produto001", "xProd", "Leite integral 1L"); }, 373},
        {"homologação com o texto em minúsculas",
         [](Ini& d) { d.set("Produto001", "xProd", "Nota fiscal emitida em ambiente de homologacao - sem valor fiscal"); },
         373},
        {"UF do emitente não é a autorizadora", [](Ini& d) { d.set("Emitente", "UF", "RJ"); }, 226},
        {"dígito do CNPJ do emitente", [](Ini& d) { d.set("Emitente", "CNPJCPF", "12345678000194"); }, 207},
        {"dígito do CNPJ do destinatário", [](Ini& d) { d.set("Destinatario", "CNPJ", "11222333000182"); }, 208},
        {"dígito do CPF do destinatário", [](Ini& d) { d.set("Destinatario", "CPF", "52998224724"); }, 237},
        {"CPF certo", [](Ini& d) { d.set("Destinatario", "CPF", CPF); }, 100},
        {"raiz do CNPJ diferente da do certificado", [](Ini& d) { d.set("Emitente", "CNPJCPF", OUTRO_CNPJ); }, 213},
        {"cNF igual ao nNF", [](Ini& d) { d.set("Identificacao", "cNF", "00000042").set("Identificacao", "nNF", "42"); }, 897},
        {"cNF em sequência", [](Ini& d) { d.set("Identificacao", "cNF", "12345678"); }, 897},
        {"cNF de um dígito só", [](Ini& d) { d.set("Identificacao", "cNF", "77777777"); }, 897},
        {"série acima de 889", [](Ini& d) { d.set("Identificacao", "serie", "890"); }, 266},
        {"série 889", [](Ini& d) { d.set("Identificacao", "serie", "889"); }, 100},
        {"emissão 10 min no futuro", [](Ini& d) { d.set("Identificacao", "dhEmi", agora_local(600)); }, 703},
        {"NFC-e emitida há 10 min", [](Ini& d) { d.set("Identificacao", "dhEmi", agora_local(-600)); }, 704},
        {"GTIN com dígito errado", [](Ini& d) { d.set("Produto001", "cEAN", "7891000315508"); }, 611},
        {"GTIN tributável com dígito errado", [](Ini& d) { d.set("Produto001", "cEANTrib", "789100031550"); }, 611},
        {"SEM GTIN", [](Ini& d) { d.set("Produto001", "cEAN", "SEM GTIN").set("Produto001", "cEANTrib", "SEM GTIN"); }, 100},
        {"vProd do item 2 centavos fora",
         [](Ini& d) { d.set("Produto001", "vProd", "3.02").set("Total", "vProd", "3.02").set("Total", "vNF", "3.02"); }, 629},
        {"vProd do item 1 centavo fora (tolerado)",
         [](Ini& d) {
             // 2 x 1.50 is 3.00, so 3.01 is one cent off and within tolerance. The totals follow
             // the item to keep 564 and 610 out of the way.
             d.set("Produto001", "vProd", "3.01").set("Total", "vProd", "3.01").set("Total", "vNF", "3.01");
             // 50.00 - 3.01 = 46.99. Leaving the change at 47.00 would bring 869, since the
             // payment rule has no one-cent tolerance.
             d.set("pag001", "vTroco", "46.99");
         },
         100},
        {"total dos produtos difere dos itens", [](Ini& d) { d.set("Total", "vProd", "4.00").set("Total", "vNF", "4.00"); }, 564},
        {"desconto do item fora do total", [](Ini& d) { d.set("Produto001", "vDesc", "0.50"); }, 537},
        {"vNF não fecha", [](Ini& d) { d.set("Total", "vNF", "2.00"); }, 610},
        {"desconto e frete fecham o vNF",
         [](Ini& d) {
             // The note closes at 3.00 - 0.50 + 1.00 = 3.50. The discount stands both on the item
             // and in the total, because one without the other gives 537.
             d.set("Produto001", "vDesc", "0.50").set("Total", "vDesc", "0.50").set("Total", "vFrete", "1.00");
             // The change follows the new total: 50.00 - 3.50 = 46.50.
             d.set("Total", "vNF", "3.50").set("pag001", "vTroco", "46.50");
         },
         100},
        {"pagamento menor que a nota", [](Ini& d) { d.set("pag001", "vPag", "2.99").tirar("pag001", "vTroco"); }, 865},
        {"pagamento maior sem troco", [](Ini& d) { d.tirar("pag001", "vTroco"); }, 866},
        {"troco um centavo a menos", [](Ini& d) { d.set("pag001", "vTroco", "46.99"); }, 869},
        {"troco um centavo a mais", [](Ini& d) { d.set("pag001", "vTroco", "47.01"); }, 869},
        {"troco em duas formas: 3.00 = 1.00 no débito + 5.00 em dinheiro, troco 3.00",
         [](Ini& d) {
             // tpIntegra is needed for form 04 to pass, or the answer would be 391 before the
             // change is of interest.
             d.set("pag001", "tPag", "04").set("pag001", "vPag", "1.00").set("pag001", "tpIntegra", "2");
             // 1.00 + 5.00 - 3.00 = 3.00, the value of the note. The change stays in section
             // pag001 although the cash is in pag002, as it belongs to the payment as a whole.
             d.set("pag001", "vTroco", "3.00").set("pag002", "tPag", "01").set("pag002", "vPag", "5.00");
         },
         100},
        {"troco que não soma as duas formas",
         [](Ini& d) {
             d.set("pag001", "tPag", "04").set("pag001", "vPag", "1.00").set("pag001", "tpIntegra", "2");
             // Here 1.00 + 5.00 = 6.00, and 6.00 - 47.00 does not give 3.00: the 47.00 that suited
             // a single payment of 50.00 no longer fits.
             d.set("pag001", "vTroco", "47.00").set("pag002", "tPag", "01").set("pag002", "vPag", "5.00");
         },
         869},
        {"forma 99 sem descrição", [](Ini& d) { d.set("pag001", "tPag", "99"); }, 441},
        {"forma 99 com descrição", [](Ini& d) { d.set("pag001", "tPag", "99").set("pag001", "xPag", "Vale-presente"); }, 100},
        {"segunda forma 99 sem descrição",
         [](Ini& d) { d.set("pag001", "vTroco", "48.00").set("pag002", "tPag", "99").set("pag002", "vPag", "1.00"); }, 441},
        {"débito sem grupo de cartão", [](Ini& d) { d.set("pag001", "tPag", "04"); }, 391},
        {"crédito sem grupo de cartão", [](Ini& d) { d.set("pag001", "tPag", "03"); }, 391},
        {"pix sem grupo de cartão", [](Ini& d) { d.set("pag001", "tPag", "17"); }, 391},
        {"crédito não integrado, só tpIntegra", [](Ini& d) { d.set("pag001", "tPag", "03").set("pag001", "tpIntegra", "2"); }, 100},
        {"pix não integrado com bandeira e autorização",
         [](Ini& d) {
             // With tpIntegra 2 the brand and the authorization are optional extras; the credit
             // case just before passes with tpIntegra alone.
             d.set("pag001", "tPag", "17").set("pag001", "tpIntegra", "2").set("pag001", "tBand", "99");
             d.set("pag001", "cAut", "E1234");
         },
         100},
        {"integrado sem CNPJ da credenciadora",
         [](Ini& d) { d.set("pag001", "tPag", "03").set("pag001", "tpIntegra", "1").set("pag001", "cAut", "123456"); }, 392},
        {"integrado sem autorização",
         [](Ini& d) { d.set("pag001", "tPag", "03").set("pag001", "tpIntegra", "1").set("pag001", "CNPJ", OUTRO_CNPJ); }, 392},
        {"integrado com CNPJ e autorização",
         [](Ini& d) {
             // Integrated payment needs both the CNPJ and cAut. The two cases before this one
             // leave out one of them each and get 392.
             d.set("pag001", "tPag", "04").set("pag001", "tpIntegra", "1").set("pag001", "CNPJ", OUTRO_CNPJ);
             d.set("pag001", "cAut", "123456");
         },
         100},
        {"CST com CRT 1",
         [](Ini& d) {
             // CSOSN is removed first so that the item carries a single tax code and the conflict
             // with the CRT is what remains to be refused.
             d.tirar("ICMS001", "CSOSN").set("ICMS001", "CST", "00").set("ICMS001", "modBC", "3");
             // The amounts are consistent, 3.00 x 18% = 0.54, and are repeated in the totals, so
             // that no amount rule can explain the refusal.
             d.set("ICMS001", "vBC", "3.00").set("ICMS001", "pICMS", "18.00").set("ICMS001", "vICMS", "0.54");
             d.set("Total", "vBC", "3.00").set("Total", "vICMS", "0.54");
         },
         590},
        {"CSOSN com CRT 3", [](Ini& d) { d.set("Emitente", "CRT", "3"); }, 591},
        {"CFOP interno com idDest 2", [](Ini& d) { d.set("Identificacao", "idDest", "2"); }, 733},
        {"CFOP interestadual com idDest 1", [](Ini& d) { d.set("Produto001", "CFOP", "6102"); }, 732},
        {"CFOP de exterior com idDest 1", [](Ini& d) { d.set("Produto001", "CFOP", "7102"); }, 731},
        {"NFC-e com CFOP 5949", [](Ini& d) { d.set("Produto001", "CFOP", "5949"); }, 725},
        {"NFC-e com CFOP 5405", [](Ini& d) { d.set("Produto001", "CFOP", "5405"); }, 100},
    };
    int n = 100;
    for (auto& c : casos) {
        ++n;
        // Each case gets its own number and cNF: the first is 101 with 48213101. The documents
        // share one registration folder during the test, so distinct numbers keep their keys
        // apart, and the 4821 prefix keeps cNF away from the patterns refused with 897.
        Ini d = nfce(1, std::to_string(n), "4821" + std::to_string(3000 + n));
        c.mudar(d);
        // cstat goes through Assinar and Validar before Enviar. A change that the library itself
        // refused would raise an error here instead of giving a code, so the cases have to be ones
        // that Validar lets through.
        EXPECT_EQ(cstat(d), c.cstat) << c.regra;
    }
}

TEST_F(emulador_nfe, hash_do_qrcode_contra_o_csc_registrado_na_sefaz) {
    // The fixture points the emulator at falhas.ini, where the CSC section maps a CNPJ to an
    // identifier and a code. The document is hashed with the configured CSC, so registering
    // another one under the same identifier 1 gives 464.
    falhas("[CSC]\n" + CNPJ + " = 1:OUTRO-CSC-DA-SEFAZ\n");
    EXPECT_EQ(cstat(nfce(1, "201", "48213201")), 464);
    // The file is replaced between two sends of the same test, so the second session has to see
    // the new registration. A new number keeps the second document distinct from the refused one.
    falhas("[CSC]\n" + CNPJ + " = 1:CSC-HOMOLOGACAO-123\n");
    EXPECT_EQ(cstat(nfce(1, "202", "48213202")), 100);
}

TEST_F(emulador_nfe, validar_recusa_nomeando_secao_e_chave) {
    // inicio holds just the start of the message, the section and key at fault; the wording after
    // the colon is left free.
    struct Caso {
        std::function<void(Ini&)> mudar;
        std::string inicio;
    };
    const Caso casos[] = {
        {[](Ini& d) { d.tirar("Identificacao", "natOp"); }, "[Identificacao] natOp:"},
        {[](Ini& d) { d.set("Identificacao", "dhEmi", "31/02/2026 10:00:00"); }, "[Identificacao] dhEmi:"},
        {[](Ini& d) { d.set("Identificacao", "mod", "59"); }, "[Identificacao] mod:"},
        {[](Ini& d) { d.set("Emitente", "CNPJCPF", "123"); }, "[Emitente] CNPJCPF:"},
        {[](Ini& d) { d.set("Produto001", "NCM", "0401201"); }, "[Produto001] NCM:"},
        {[](Ini& d) { d.set("Produto001", "qCom", "dois"); }, "[Produto001] qCom:"},
        {[](Ini& d) { d.set("ICMS001", "CSOSN", "109"); }, "[ICMS001] CSOSN:"},
        {[](Ini& d) { d.tirar("ICMS001", "CSOSN").set("ICMS001", "CST", "77"); }, "[ICMS001] CST:"},
        {[](Ini& d) { d.set("pag001", "tPag", "07"); }, "[pag001] tPag:"},
        {[](Ini& d) { d.tirar_secao("pag001"); }, "[pag001] tPag:"},
        {[](Ini& d) { d.set("pag001", "tPag", "99").set("pag001", "xPag", "V"); }, "[pag001] xPag:"},
        {[](Ini& d) { d.set("pag001", "tPag", "03").set("pag001", "tpIntegra", "3"); }, "[pag001] tpIntegra:"},
        {[](Ini& d) { d.set("pag001", "tPag", "03").set("pag001", "tBand", "01"); }, "[pag001] tpIntegra:"},
        {[](Ini& d) { d.set("pag001", "tPag", "03").set("pag001", "tpIntegra", "2").set("pag001", "tBand", "1"); },
         "[pag001] tBand:"},
        {[](Ini& d) { d.set("pag001", "tPag", "03").set("pag001", "tpIntegra", "1").set("pag001", "CNPJ", "123"); },
         "[pag001] CNPJ:"},
        {[](Ini& d) {
             // The four sections of the single item go together, leaving a note with no items. The
             // refusal then names the first field that the first item should have had.
             for (const char* s : {"Produto001", "ICMS001", "PIS001", "COFINS001"}) d.tirar_secao(s);
         },
         "[Produto001] cProd:"},
    };
    for (auto& c : casos) {
        Ini d = nfce();
        c.mudar(d);
        // Assinar is left out on purpose: Validar has to find these faults in a document that is
        // loaded but not signed.
        std::string m = recusa([&](BibliotecaAcbr& b) {
            b.chamar("CarregarINI", d.texto());
            b.chamar("Validar");
        });
        // If the document were accepted, recusa would return its own text (aceito), which matches
        // none of the expected starts, so acceptance fails the case too.
        EXPECT_EQ(m.substr(0, c.inicio.size()), c.inicio) << m;
        // The message has to speak of the field at fault and not of the certificate, even though
        // the document has not been signed.
        EXPECT_EQ(m.find("certificado"), std::string::npos) << m;
    }
}

TEST_F(emulador_nfe, de_1_a_990_itens) {
    auto validar = [&](int itens) {
        Ini d = nfce(itens);
        char t[32];
        // Each item is worth 3.00, so 990 items are paid with 2970.00. Paying the exact total and
        // dropping the change keeps the payment right for whatever count is tried.
        std::snprintf(t, sizeof t, "%d.00", 3 * itens);
        d.set("pag001", "vPag", t).tirar("pag001", "vTroco");
        return recusa([&](BibliotecaAcbr& b) {
            b.chamar("CarregarINI", d.texto());
            b.chamar("Validar");
        });
    };
    EXPECT_EQ(validar(990), "(aceito)");
    // The refusal names the first item beyond the limit, 991, and both sides of the boundary are
    // tested with the same helper.
    EXPECT_EQ(validar(991), "[Produto991] cProd: a nota aceita no máximo 990 itens.");
}

TEST_F(emulador_nfe, nfce_sem_csc_configurado_e_recusada_ao_assinar) {
    cfg.set("NFe", "CSC", "");
    escrever_config();
    // Loading comes first because Assinar works on the loaded document. The NFC-e needs the CSC
    // for its QR Code, and the refusal names the configuration key rather than a field of the
    // note.
    std::string m = recusa([&](BibliotecaAcbr& b) {
        b.chamar("CarregarINI", nfce().texto());
        b.chamar("Assinar");
    });
    EXPECT_EQ(m, "[NFe] CSC: campo obrigatório ausente ou vazio.");
}

TEST_F(emulador_nfe, entrada_ruim_e_recusada_sem_derrubar_nada) {
    // Each recusa opens its own session, so nothing loaded or refused in one case can reach the
    // next. That is what lets the later cases rely on an empty list of documents.
    EXPECT_EQ(recusa([](BibliotecaAcbr& b) { b.chamar("CarregarINI", ""); }),
              "CarregarINI: o texto não é um documento INI nem um arquivo legível.");
    EXPECT_EQ(recusa([](BibliotecaAcbr& b) { b.chamar("CarregarINI", "sem nada\n de seções\n"); }),
              "CarregarINI: o texto não tem nenhuma seção de documento.");
    EXPECT_EQ(recusa([](BibliotecaAcbr& b) { b.chamar("CarregarINI", "[Outra]\nx=1\n"); b.chamar("Assinar"); }),
              "[Identificacao] mod: seção ausente: o texto não é um documento NF-e/NFC-e.");
    // Enviar is called with nothing loaded: the refusal comes from the library, names the call and
    // says what has to come before it.
    EXPECT_EQ(recusa([](BibliotecaAcbr& b) { b.chamar_com_resposta("Enviar", 1, false, true, false); }),
              "Enviar: nenhuma NF-e carregada (use CarregarINI ou CarregarXML antes).");
    EXPECT_EQ(recusa([](BibliotecaAcbr& b) { b.chamar("ImprimirPDF"); }),
              "ImprimirPDF: nenhuma NF-e carregada (use CarregarINI ou CarregarXML antes).");
    // Nothing was registered nor saved by any of them.
    EXPECT_TRUE(registradas().empty());
}

// Each payment entry reaches the XML in the layout's order: tPag, xPag, vPag, then the card group
// (tpIntegra, CNPJ, tBand, cAut); the change closes the payment group.
TEST_F(emulador_nfe, formas_de_pagamento_com_descricao_e_cartao_no_xml) {
    Ini d = nfce();
    // The two payments and the change close the note: 1.00 + 2.50 - 0.50 = 3.00. tpIntegra 1 makes
    // the CNPJ and cAut on the next line necessary.
    d.set("pag001", "tPag", "03").set("pag001", "vPag", "1.00").set("pag001", "tpIntegra", "1");
    d.set("pag001", "CNPJ", OUTRO_CNPJ).set("pag001", "tBand", "02").set("pag001", "cAut", "A1B2").set("pag001", "vTroco", "0.50");
    d.set("pag002", "tPag", "99").set("pag002", "xPag", "Vale-presente").set("pag002", "vPag", "2.50");
    auto r = enviar(d)["Envio"];
    ASSERT_EQ(r["cStat"], 100) << r.dump();
    std::string chave = r["chNFe"];
    std::string nfe = ler(pasta_mes(chave) / (chave + "-nfe.xml"));
    // The payment group is compared as one unbroken string, so a field out of order, an extra
    // element or a space between tags fails the test, which separate searches would not notice.
    EXPECT_NE(nfe.find("<pag><detPag><tPag>03</tPag><vPag>1.00</vPag><card><tpIntegra>1</tpIntegra><CNPJ>" + OUTRO_CNPJ +
                       "</CNPJ><tBand>02</tBand><cAut>A1B2</cAut></card></detPag><detPag><tPag>99</tPag>"
                       "<xPag>Vale-presente</xPag><vPag>2.50</vPag></detPag><vTroco>0.50</vTroco></pag>"),
              std::string::npos)
        << nfe;
}

// The authority's structure check, group by group: each tax group the counter can write is
// accepted whole and refused bare (225) naming the first child it lacks, one PIS and one COFINS
// group by their CST, and the fields' formats and sizes. One line of 2 x 1.50 = 3.00.
TEST_F(emulador_nfe, estrutura_de_cada_grupo_de_imposto) {
    // falta is left out where 100 is expected, since it is read just for refusals with 225.
    struct Caso {
        const char* regra;
        std::function<void(Ini&)> mudar;
        int cstat;
        const char* falta = "";  // what the refusal names
    };
    // CST and CSOSN depend on the CRT: a CST under CRT 1 gives 590 and a CSOSN under CRT 3 gives
    // 591. Both fields therefore change together, or those rules would stand in for the structure
    // check.
    auto regime_normal = [](Ini& d) { d.set("Emitente", "CRT", "3").tirar("ICMS001", "CSOSN"); };
    // Builds an item with the given CST and just the listed fields, so a group is made bare or
    // incomplete by passing fewer pairs.
    auto cst = [&](Ini& d, const char* codigo, std::vector<std::pair<std::string, std::string>> campos) {
        regime_normal(d);
        d.set("ICMS001", "CST", codigo);
        for (auto& [k, v] : campos) d.set("ICMS001", k, v);
    };
    // Keeps the CRT of the base document, which already suits a CSOSN, and replaces its code 102
    // with the one asked for.
    auto csosn = [](Ini& d, const char* codigo, std::vector<std::pair<std::string, std::string>> campos) {
        d.set("ICMS001", "CSOSN", codigo);
        for (auto& [k, v] : campos) d.set("ICMS001", k, v);
    };
    // The substitution is part of what the buyer pays: 3.00 + 0.22.
    auto com_st = [](Ini& d) {
        // The substitution raises the note to 3.00 + 0.22 = 3.22. Without the matching totals a
        // complete group would be refused for its amounts.
        d.set("Total", "vBCST", "4.20").set("Total", "vST", "0.22").set("Total", "vNF", "3.22");
        // 50.00 - 3.22 = 46.78.
        d.set("pag001", "vTroco", "46.78");
    };
    // The base is 3.00 plus the 40% margin, 4.20. 18% of it is 0.756, less the 0.54 of the item's
    // own tax leaves 0.216, rounded to 0.22.
    const std::vector<std::pair<std::string, std::string>> ST = {
        {"modBCST", "4"}, {"pMVAST", "40.00"}, {"vBCST", "4.20"}, {"pICMSST", "18.00"}, {"vICMSST", "0.22"}};
    const Caso casos[] = {
        {"ICMS00 inteiro",
         [&](Ini& d) {
             // 3.00 x 18% = 0.54. The next line repeats base and tax in the totals, which have to
             // agree with the items for the note to pass.
             cst(d, "00", {{"modBC", "3"}, {"vBC", "3.00"}, {"pICMS", "18.00"}, {"vICMS", "0.54"}});
             d.set("Total", "vBC", "3.00").set("Total", "vICMS", "0.54");
         },
         100},
        {"ICMS00 só com o CST", [&](Ini& d) { cst(d, "00", {}); }, 225, "Element 'ICMS00': Missing child element(s). Expected is ( modBC )"},
        {"ICMS20 inteiro",
         [&](Ini& d) {
             // A reduction of 33.33% takes the base from 3.00 to 2.00, and 2.00 x 18% = 0.36.
             cst(d, "20", {{"modBC", "3"}, {"pRedBC", "33.33"}, {"vBC", "2.00"}, {"pICMS", "18.00"}, {"vICMS", "0.36"}});
             d.set("Total", "vBC", "2.00").set("Total", "vICMS", "0.36");
         },
         100},
        {"ICMS20 sem a redução",
         [&](Ini& d) {
             // Same amounts as the accepted case with pRedBC alone left out, so the refusal can be
             // put down to that field.
             cst(d, "20", {{"modBC", "3"}, {"vBC", "2.00"}, {"pICMS", "18.00"}, {"vICMS", "0.36"}});
             d.set("Total", "vBC", "2.00").set("Total", "vICMS", "0.36");
         },
         225, "Expected is ( pRedBC )"},
        {"ICMS10 inteiro",
         [&](Ini& d) {
             // A copy, because ST is shared with the CSOSN 201 case, which needs it without the
             // fields of the item's own tax.
             auto campos = ST;
             campos.insert(campos.begin(), {{"modBC", "3"}, {"vBC", "3.00"}, {"pICMS", "18.00"}, {"vICMS", "0.54"}});
             cst(d, "10", campos);
             d.set("Total", "vBC", "3.00").set("Total", "vICMS", "0.54");
             com_st(d);
         },
         100},
        {"ICMS10 sem a substituição",
         [&](Ini& d) {
             // The item's own tax is complete and the whole substitution is missing; the refusal
             // names modBCST, the first field of that part.
             cst(d, "10", {{"modBC", "3"}, {"vBC", "3.00"}, {"pICMS", "18.00"}, {"vICMS", "0.54"}});
             d.set("Total", "vBC", "3.00").set("Total", "vICMS", "0.54");
         },
         225, "Expected is ( modBCST )"},
        {"ICMS40 (CST 41) só com o CST", [&](Ini& d) { cst(d, "41", {}); }, 100},
        {"ICMS40 (CST 40) só com o CST", [&](Ini& d) { cst(d, "40", {}); }, 100},
        {"ICMS60 só com o CST", [&](Ini& d) { cst(d, "60", {}); }, 100},
        {"ICMSSN101 inteiro", [&](Ini& d) { csosn(d, "101", {{"pCredSN", "2.50"}, {"vCredICMSSN", "0.08"}}); }, 100},
        {"ICMSSN101 sem o valor do crédito", [&](Ini& d) { csosn(d, "101", {{"pCredSN", "2.50"}}); }, 225,
         "Element 'ICMSSN101': Missing child element(s). Expected is ( vCredICMSSN )"},
        {"ICMSSN101 só com o CSOSN", [&](Ini& d) { csosn(d, "101", {}); }, 225, "Expected is ( pCredSN )"},
        {"ICMSSN201 inteiro",
         [&](Ini& d) {
             // The substitution fields are enough here: pCredSN and vCredICMSSN may be left out,
             // while CSOSN 101 is refused without either of them.
             csosn(d, "201", ST);
             com_st(d);
         },
         100},
        {"ICMSSN201 só com o CSOSN", [&](Ini& d) { csosn(d, "201", {}); }, 225, "Element 'ICMSSN201': Missing child"},
        {"ICMSSN500 só com o CSOSN", [&](Ini& d) { csosn(d, "500", {}); }, 100},
        {"ICMSSN102 só com o CSOSN", [&](Ini& d) { csosn(d, "102", {}); }, 100},
        {"PISAliq inteiro",
         [](Ini& d) { d.set("PIS001", "CST", "01").set("PIS001", "vBC", "3.00").set("PIS001", "pPIS", "1.65").set("PIS001", "vPIS", "0.05"); },
         100},
        {"PISAliq sem a alíquota",
         [](Ini& d) { d.set("PIS001", "CST", "01").set("PIS001", "vBC", "3.00").set("PIS001", "vPIS", "0.05"); }, 225,
         "Expected is ( pPIS )"},
        {"PISQtde sem a quantidade", [](Ini& d) { d.set("PIS001", "CST", "03"); }, 225, "Expected is ( qBCProd )"},
        {"PISOutr com base e alíquota",
         [](Ini& d) { d.set("PIS001", "CST", "99").set("PIS001", "vBC", "3.00").set("PIS001", "pPIS", "0.00").set("PIS001", "vPIS", "0.00"); },
         100},
        {"PIS de CST que não existe", [](Ini& d) { d.set("PIS001", "CST", "10"); }, 225, "'CST'"},
        {"COFINSAliq inteiro",
         [](Ini& d) {
             d.set("COFINS001", "CST", "02").set("COFINS001", "vBC", "3.00").set("COFINS001", "pCOFINS", "7.60");
             // 3.00 x 7.60% = 0.228, rounded to 0.23.
             d.set("COFINS001", "vCOFINS", "0.23");
         },
         100},
        {"COFINSAliq sem o valor",
         [](Ini& d) {
             d.set("COFINS001", "CST", "01").set("COFINS001", "vBC", "3.00").set("COFINS001", "pCOFINS", "7.60");
             // Removed explicitly so that the field is missing whatever the base document carries;
             // base and rate stay, making vCOFINS the one the refusal names.
             d.tirar("COFINS001", "vCOFINS");
         },
         225, "Expected is ( vCOFINS )"},
        {"descrição com caractere fora do leiaute", [](Ini& d) { d.set("Produto001", "xProd", "Vale € 10"); }, 225, "item 1:"},
        {"código do produto com 61 caracteres", [](Ini& d) { d.set("Produto001", "cProd", std::string(61, '7')); }, 225,
         "'cProd'"},
        {"emitente sem CEP", [](Ini& d) { d.tirar("Emitente", "CEP"); }, 225, "Expected is ( CEP )"},
        {"comprador com IE pontuada", [](Ini& d) { d.set("Destinatario", "CPF", CPF).set("Destinatario", "IE", "110.042.490.114"); },
         225, "'IE'"},
    };
    int n = 700;
    for (const auto& c : casos) {
        ++n;
        // The first case is number 701 with cNF 48213701, and the count goes up from there, so
        // each document has a key of its own.
        Ini d = nfce(1, std::to_string(n), "4821" + std::to_string(3000 + n));
        c.mudar(d);
        // The answer is kept whole, unlike with cstat, because a refusal is also judged by its
        // text. As enviar calls Validar first, these faults have to pass the library's own rules
        // and be caught by the authority.
        Json r = enviar(d)["Envio"];
        EXPECT_EQ(r["cStat"], c.cstat) << c.regra << ": " << r["xMotivo"];
        if (c.cstat == 225) {
            const std::string motivo = r["xMotivo"];
            // rfind with position 0 tests whether the text starts with the prefix. The code alone
            // would not do, since 225 covers many faults, and the search that follows ties the
            // refusal to the expected field.
            EXPECT_EQ(motivo.rfind("Rejeição: Falha no Schema XML da NFe: ", 0), 0u) << c.regra << ": " << motivo;
            EXPECT_NE(motivo.find(c.falta), std::string::npos) << c.regra << ": " << motivo;
        }
    }
}
