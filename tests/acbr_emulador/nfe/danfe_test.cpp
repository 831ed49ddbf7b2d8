// The printed documents, rendered as a person sees them: the DANFCe and the A4 DANFE go through
// pdftoppm, zbarimg reads the QR Code (qrCode of the XML) and the CODE-128 (the access key), and
// the roll's ESC/POS bytes reach the port named in the configuration.
#include <gtest/gtest.h>

#include "fixture.h"

using namespace pelmar;
using namespace pelmar::teste::nfe;

namespace {
// Checks printed documents by reading them back with outside tools, not by looking inside the
// printing code. A note is authorized first, its PDF is produced during the send or from the
// stored XML, and the page is then turned into an image for the barcode reader and into text for
// the wording. What the reader finds is compared with the authorized XML or the access key.
// Settings changed in cfg reach the library only after escrever_config, so that call comes before
// the send.
class emulador_danfe : public EmuladorNfe {
protected:
    // One page of the PDF as PNG (kept beside the build for a person to look at).
    fs::path renderizar(const fs::path& pdf, const std::string& nome, int pagina = 1) {
        fs::path destino = fs::path(PELMAR_ARTEFATOS) / nome;
        fs::create_directories(destino.parent_path());
        std::string p = std::to_string(pagina);
        saida("pdftoppm -r 200 -png -singlefile -f " + p + " -l " + p + " '" + pdf.string() + "' '" + destino.string() + "'");
        return destino.string() + ".png";
    }
    static std::string qr_do_xml(const std::string& xml) {
        // 17 is the length of the opening tag with its CDATA mark, 8 plus 9. The XML must contain
        // the tag, as the position is not checked.
        size_t i = xml.find("<qrCode><![CDATA[") + 17;
        return xml.substr(i, xml.find("]]>", i) - i);
    }
};
}  // namespace

TEST_F(emulador_danfe, danfce_em_pdf_com_qrcode_legivel_e_impressa_na_porta) {
    // The port is an ordinary file here, so the bytes meant for the printer can be read back after
    // the send.
    cfg.set("DANFE", "Impressora", (F / "porta_usb").string());
    escrever_config();
    Ini d = nfce(10, "321", "48213321");
    d.set("Destinatario", "CPF", CPF);
    d.set("DadosAdicionais", "infCpl", "Tributos aproximados: R$ 3,50 (Fonte: IBPT)");
    // 30.00 paid 50.00 in cash + 1.00 in a form of the shop's own: change 21.00.
    d.set("pag002", "tPag", "99").set("pag002", "xPag", "Vale-presente").set("pag002", "vPag", "1.00");
    d.set("pag001", "vTroco", "21.00");
    auto r = enviar(d, true)["Envio"];
    ASSERT_EQ(r["cStat"], 100) << r.dump();
    std::string chave = r["chNFe"];
    fs::path pdf = F / "pdf" / (chave + "-nfe.pdf");
    ASSERT_TRUE(fs::exists(pdf));
    EXPECT_EQ(r["ArquivoPDF"], pdf.string());
    std::string xml = ler(pasta_mes(chave) / (chave + "-nfe.xml"));
    auto png = renderizar(pdf, "danfce");
    // Equality with the XML shows both that the code can be read at 200 dpi and that printing did
    // not alter the URL.
    EXPECT_EQ(saida("zbarimg --raw -q '" + png.string() + "'"), qr_do_xml(xml));
    std::string texto = saida("pdftotext -layout '" + pdf.string() + "' -");
    for (const char* esperado : {"DANFE NFC-e", "MERCADO BOM LTDA", "QTD. TOTAL DE ITENS", "VALOR A PAGAR R$",
                                 "Dinheiro", "Vale-presente", "TROCO R$", "CONSUMIDOR CPF: 529.982.247-25", "HOMOLOGAÇÃO",
                                 "SEM VALOR FISCAL", "Protocolo de autorização", "Tributos aproximados"})
        EXPECT_NE(texto.find(esperado), std::string::npos) << esperado;
    // The key is printed in groups of four digits, so searching for it unbroken would fail.
    EXPECT_NE(texto.find(chave.substr(0, 4) + " " + chave.substr(4, 4)), std::string::npos);
    EXPECT_NE(texto.find(std::string(r["nProt"])), std::string::npos);

    std::string porta = ler(F / "porta_usb");
    // ESC @ resets the printer, so settings left by an earlier job do not affect this receipt.
    EXPECT_EQ(porta.substr(0, 2), "\x1B@");
    std::string qr = qr_do_xml(xml);
    // The three bytes before the text are the end of the ESC/POS command that stores QR Code data:
    // symbol type 49, function 80, parameter 48. The printer draws the code itself from this text.
    EXPECT_NE(porta.find("\x31\x50\x30" + qr), std::string::npos) << "o QR Code vai ao comando de armazenar";
    EXPECT_NE(porta.find("EMITIDA EM AMBIENTE DE HOMOLOGACAO"), std::string::npos);
    // The length 4 is given because the command ends in a zero byte, at which a plain C string
    // would stop.
    EXPECT_EQ(porta.substr(porta.size() - 4), std::string("\x1DV\x42\x00", 4)) << "corta o papel no fim";
}

TEST_F(emulador_danfe, danfe_a4_pela_chave_com_codigo_de_barras_da_chave) {
    cfg.set("DANFE", "TipoDANFE", "1");
    escrever_config();
    auto r = enviar(nfe55("4567", agora_local()))["Envio"];
    ASSERT_EQ(r["cStat"], 100) << r.dump();
    std::string chave = r["chNFe"];
    com_biblioteca([&](BibliotecaAcbr& b) {
        b.chamar("LimparLista");
        // The 44-digit key stands in for a path, and the library finds the authorized XML by it.
        // The test of many items loads by path instead.
        b.chamar("CarregarXML", chave);
        b.chamar("ImprimirPDF");
        return 0;
    });
    fs::path pdf = F / "pdf" / (chave + "-nfe.pdf");
    ASSERT_TRUE(fs::exists(pdf));
    auto png = renderizar(pdf, "danfe_a4");
    // All symbologies are turned off and only CODE-128 turned on, so the output is the access key
    // and nothing read by chance elsewhere on the sheet.
    EXPECT_EQ(saida("zbarimg --raw -q -Sdisable -Scode128.enable '" + png.string() + "'"), chave);
    std::string texto = saida("pdftotext -layout '" + pdf.string() + "' -");
    for (const char* esperado : {"DANFE", "CHAVE DE ACESSO", "PROTOCOLO DE AUTORIZAÇÃO", "NF-E EMITIDA EM AMBIENTE DE HOMOLOGACAO",
                                 "11.222.333/0001-81", "DADOS DOS PRODUTOS", "04012010", "102", "V. TOTAL DA NOTA", "9,00",
                                 "SEM VALOR FISCAL"})
        EXPECT_NE(texto.find(esperado), std::string::npos) << esperado;
}

TEST_F(emulador_danfe, danfe_de_muitos_itens_continua_nas_folhas_seguintes) {
    cfg.set("DANFE", "TipoDANFE", "1");
    escrever_config();
    Ini d = nfe55("4568", agora_local());
    // nfe55() already brings items 1 to 3, worth 9.00. The 97 added here at 1.00 each make the
    // 106.00 set below in the totals and the payment, which must agree for the note to be
    // authorized.
    for (int i = 4; i <= 100; ++i) {
        std::string n = tres(i);
        for (auto& [k, v] : std::vector<std::pair<std::string, std::string>>{
                 {"cProd", "789"}, {"cEAN", "SEM GTIN"}, {"xProd", "Item " + std::to_string(i)}, {"NCM", "04012010"},
                 {"CFOP", "5102"}, {"uCom", "UN"}, {"qCom", "1"}, {"vUnCom", "1"}, {"vProd", "1.00"}})
            d.set("Produto" + n, k, v);
        d.set("ICMS" + n, "CSOSN", "102");
    }
    d.set("Total", "vProd", "106.00").set("Total", "vNF", "106.00").set("pag001", "vPag", "106.00");
    auto r = enviar(d)["Envio"];
    ASSERT_EQ(r["cStat"], 100) << r.dump();
    std::string chave = r["chNFe"];
    com_biblioteca([&](BibliotecaAcbr& b) {
        b.chamar("CarregarXML", (pasta_mes(chave) / (chave + "-nfe.xml")).string());
        b.chamar("ImprimirPDF");
        return 0;
    });
    fs::path pdf = F / "pdf" / (chave + "-nfe.pdf");
    std::string info = saida("pdfinfo '" + pdf.string() + "' 2>&1");
    // 28 lines on the first sheet (below the buyer and the totals), 46 on each of the others.
    EXPECT_NE(info.find("Pages:           3"), std::string::npos) << info;
    std::string segunda = saida("pdftotext -f 2 -l 2 '" + pdf.string() + "' -");
    renderizar(pdf, "danfe_a4_folha2", 2);
    renderizar(pdf, "danfe_a4_folha3", 3);
    EXPECT_NE(segunda.find("Item 29"), std::string::npos);
    EXPECT_NE(segunda.find("Item 74"), std::string::npos);
    EXPECT_EQ(segunda.find("Item 75"), std::string::npos);
    EXPECT_NE(saida("pdftotext -f 3 -l 3 '" + pdf.string() + "' -").find("Item 100"), std::string::npos);
    EXPECT_NE(saida("pdftotext -f 3 -l 3 '" + pdf.string() + "' -").find("FOLHA 3/3"), std::string::npos);
}

TEST_F(emulador_danfe, falha_de_impressao_nao_torna_o_envio_negativo) {
    // A regular file stands where a folder is needed, so the PDF folder below it cannot be created
    // and printing fails, whatever rights the test runs with.
    gravar(F / "arquivo", "x");
    cfg.set("DANFE", "PathPDF", (F / "arquivo" / "pdf").string());
    escrever_config();
    auto r = enviar(nfce(1, "55", "48213055"), true)["Envio"];
    // The note is authorized before it is printed, so the failure goes in a field of its own.
    // Reporting it as a failed send could lead the shop to issue the sale twice.
    EXPECT_EQ(r["cStat"], 100);
    EXPECT_FALSE(std::string(r["ErroImpressao"]).empty());
    EXPECT_EQ(consultar(r["chNFe"])["Consulta"]["cStat"], 100);
}

TEST_F(emulador_danfe, carregar_xml_de_chave_sem_xml_e_recusado) {
    std::string m = recusa([](BibliotecaAcbr& b) { b.chamar("CarregarXML", std::string(44, '1')); });
    EXPECT_EQ(m.find("não encontrada"), std::string::npos);
    // The first 45 characters end at the first digit of the key, so the comparison fixes the
    // wording and that the key follows, without the rest of the message.
    EXPECT_EQ(m.substr(0, 45), "CarregarXML: nenhum XML autorizado da chave 1");
}
