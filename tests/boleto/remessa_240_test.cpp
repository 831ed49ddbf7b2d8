/*
 * Generates CNAB 240 remittance files from fixed payees and titles and compares the text with
 * expected values at given columns. The fixture builds the three-title Itaú file anew for each
 * test that uses it and splits it into lines, so a test reaches a record by its index: 0 and 1 are
 * headers, 2 to 8 details, 9 and 10 trailers. Field lists give the first and last column, counted
 * from 1 and both included, while direct substr calls count from 0. The tests after the fixture
 * build their own files to show what changes with the titles and with the bank.
 */
#include "remessa_apoio.h"

using namespace remessa_teste;

// Banco Itaú, three titles: 2 headers + (P Q R) + (P Q) + (P Q) + 2 trailers = 11 lines.
class Cnab240 : public ::testing::Test {
protected:
    void SetUp() override {
        arquivo = gerar("cnab240", cedente_itau(), tres_titulos(), momento());
        ls = linhas_de(arquivo);
        // A fatal failure in SetUp keeps the test body from running, so the tests can index ls[0]
        // to ls[10] without checking the size again. A title that gains or loses a segment changes
        // this count and shifts the indexes after it.
        ASSERT_EQ(ls.size(), 11u);
    }
    // The whole text with its line ends, needed for the byte size and the final CRLF; ls holds the
    // same records without them.
    std::string arquivo;
    std::vector<std::string> ls;
};

TEST_F(Cnab240, todo_registro_tem_240_posicoes_e_termina_em_crlf) {
    // 240 columns plus CR and LF make 242 bytes, so 11 records give 2662. The last record has its
    // CRLF too: using it only as a separator would come out two bytes short.
    EXPECT_EQ(arquivo.size(), 11u * 242u);
    EXPECT_EQ(arquivo.substr(arquivo.size() - 2), "\r\n");
    for (const auto& l : ls) EXPECT_EQ(l.size(), 240u);
    // The check is on bytes: an accented letter left in UTF-8 has bytes of 128 or more and fails
    // here, besides shifting the columns after it.
    for (unsigned char c : arquivo) EXPECT_TRUE(c == '\r' || c == '\n' || (c >= 32 && c <= 126));
}

TEST_F(Cnab240, header_de_arquivo) {
    // The fields run from 1 to 240 without a gap, so changing one width means moving the later
    // ones. The generation moment, 05/03/2025 14:07:09, is split into "05032025" and "140709".
    conferir_registro(ls[0], 240,
                      {{1, 3, "341"},
                       {4, 7, "0000"},
                       {8, 8, "0"},
                       {9, 17, b(9)},
                       {18, 18, "2"},
                       {19, 32, "12345678000195"},
                       {33, 52, b(20)},
                       {53, 57, "00057"},
                       {58, 58, " "},
                       {59, 70, "000000012345"},
                       {71, 71, "7"},
                       {72, 72, " "},
                       {73, 102, t("PADARIA PAO QUENTE LTDA", 30)},
                       {103, 132, t("ITAU UNIBANCO", 30)},
                       {133, 142, b(10)},
                       {143, 143, "1"},
                       {144, 151, "05032025"},
                       {152, 157, "140709"},
                       {158, 163, "000007"},
                       {164, 166, "103"},
                       {167, 171, "00000"},
                       {172, 240, b(69)}},
                      "header de arquivo");
}

TEST_F(Cnab240, header_de_lote_com_as_duas_primeiras_mensagens) {
    // The registration number takes 15 digits here against 14 in the file header, so it gains a
    // leading zero and the payee fields after it sit one column further right: the branch is in
    // 54-58 instead of 53-57.
    conferir_registro(ls[1], 240,
                      {{1, 3, "341"},
                       {4, 7, "0001"},
                       {8, 8, "1"},
                       {9, 9, "R"},
                       {10, 11, "01"},
                       {12, 13, b(2)},
                       {14, 16, "030"},
                       {17, 17, " "},
                       {18, 18, "2"},
                       {19, 33, "012345678000195"},
                       {34, 53, b(20)},
                       {54, 58, "00057"},
                       {59, 59, " "},
                       {60, 71, "000000012345"},
                       {72, 72, "7"},
                       {73, 73, " "},
                       {74, 103, t("PADARIA PAO QUENTE LTDA", 30)},
                       {104, 143, t("NAO RECEBER APOS 30 DIAS", 40)},
                       {144, 183, t("JUROS APOS O VENCIMENTO", 40)},
                       {184, 191, "00000007"},
                       {192, 199, "05032025"},
                       {200, 207, z(8)},
                       {208, 240, b(33)}},
                      "header de lote");
}

TEST_F(Cnab240, segmento_p_do_titulo_com_juros) {
    // Amounts are in cents, zero-filled and without a decimal point: 150.00 is "000000000015000".
    // The interest rate has two implied decimals as well, so 1 % a month is "000000000000100".
    // Columns 9-13 number the details within the lot, starting at 1.
    conferir_registro(ls[2], 240,
                      {{1, 3, "341"},
                       {4, 7, "0001"},
                       {8, 8, "3"},
                       {9, 13, "00001"},
                       {14, 14, "P"},
                       {15, 15, " "},
                       {16, 17, "01"},
                       {18, 22, "00057"},
                       {23, 23, " "},
                       {24, 35, "000000012345"},
                       {36, 36, "7"},
                       {37, 37, " "},
                       {38, 57, t("12345678", 20)},
                       {58, 58, "1"},
                       {59, 59, "1"},
                       {60, 60, "1"},
                       {61, 61, "2"},
                       {62, 62, "2"},
                       {63, 77, t("NF-1001", 15)},
                       {78, 85, "10042025"},
                       {86, 100, "000000000015000"},
                       {101, 105, z(5)},
                       {106, 106, " "},
                       {107, 108, "02"},
                       {109, 109, "N"},
                       {110, 117, "05032025"},
                       {118, 118, "2"},         // monthly rate
                       {119, 126, "10042025"},  // from the due date
                       {127, 141, "000000000000100"},
                       {142, 142, "0"},
                       {143, 150, z(8)},
                       {151, 165, z(15)},
                       {166, 180, z(15)},
                       {181, 195, z(15)},
                       {196, 220, t("NF-1001", 25)},
                       {221, 221, "3"},
                       {222, 223, "00"},
                       // Write-off code and days: the days were a blank and "00", which breaks
                       // the numeric field; now "000" (no term of our own: the bank's applies).
                       {224, 224, "1"},
                       {225, 227, "000"},
                       {228, 229, "09"},
                       {230, 239, z(10)},
                       {240, 240, " "}},
                      "segmento P 1");
}

TEST_F(Cnab240, segmento_q_do_pagador) {
    // Q completes the title opened by the P before it: the detail number goes on to 2 and 16-17
    // repeats the movement code. The payer's 11-digit number gets four leading zeros to fill 15
    // columns, and the postal code "01310100" is split into "01310" and "100".
    conferir_registro(ls[3], 240,
                      {{1, 3, "341"},
                       {4, 7, "0001"},
                       {8, 8, "3"},
                       {9, 13, "00002"},
                       {14, 14, "Q"},
                       {15, 15, " "},
                       {16, 17, "01"},
                       {18, 18, "1"},
                       {19, 33, "000012345678909"},
                       {34, 73, t("JOAO CONCEICAO", 40)},
                       {74, 113, t("RUA DAS FLORES, 100", 40)},
                       {114, 128, t("CENTRO", 15)},
                       {129, 133, "01310"},
                       {134, 136, "100"},
                       {137, 151, t("SAO PAULO", 15)},
                       {152, 153, "SP"},
                       {154, 154, "0"},
                       {155, 169, z(15)},
                       {170, 209, b(40)},
                       {210, 212, z(3)},
                       {213, 240, b(28)}},
                      "segmento Q 2");
}

TEST_F(Cnab240, segmento_r_so_com_multa) {
    // The fine of the first title calls for this third segment: kind 2 in column 66, the due date
    // in 67-74 and 2 % as 200, with two implied decimals. The columns it does not use still need
    // their own filler, such as zeros in 18-65 and blanks in 90-199.
    conferir_registro(ls[4], 240,
                      {{1, 3, "341"},
                       {4, 7, "0001"},
                       {8, 8, "3"},
                       {9, 13, "00003"},
                       {14, 14, "R"},
                       {15, 15, " "},
                       {16, 17, "01"},
                       {18, 65, z(48)},
                       {66, 66, "2"},
                       {67, 74, "10042025"},
                       {75, 89, "000000000000200"},
                       {90, 199, b(110)},
                       {200, 215, z(16)},
                       {216, 216, " "},
                       {217, 228, z(12)},
                       {229, 230, b(2)},
                       {231, 231, "0"},
                       {232, 240, b(9)}},
                      "segmento R 3");
    // The second title has no fine: its P is followed by its Q and then the third title's P.
    EXPECT_EQ(ls[5].substr(13, 1), "P");
    // Offset 13 is column 14, the segment letter.
    EXPECT_EQ(ls[6].substr(13, 1), "Q");
    EXPECT_EQ(ls[7].substr(13, 1), "P");
    // Indexes 5 to 8 are the four details of the second and third titles, before the lot trailer
    // at 9. The message adds 1 to give the line as counted in the file.
    for (std::size_t i = 5; i <= 8; ++i) EXPECT_NE(ls[i].substr(13, 1), "R") << "linha " << i + 1;
}

TEST_F(Cnab240, titulo_sem_multa_com_desconto_e_pagador_empresa) {
    // The detail number is 4, so the numbering does not restart with a new title. Exemption from
    // interest clears the start date as well as the rate. The discount of 10.00 is 1000 cents, and
    // its limit date equals the due date in 78-85.
    conferir_campos(ls[5],
                    {{9, 13, "00004"},
                     {14, 14, "P"},
                     {38, 57, t("12345679", 20)},
                     {63, 77, t("NF-1002", 15)},
                     {78, 85, "15042025"},
                     {86, 100, "000000000123456"},
                     {118, 118, "3"},  // exempt from interest
                     {119, 126, z(8)},
                     {127, 141, z(15)},
                     {142, 142, "2"},  // discount up to the due date
                     {143, 150, "15042025"},
                     {151, 165, "000000000001000"},
                     {196, 220, t("NF-1002", 25)}},
                    "segmento P 4");
    // A company payer has kind 2 and a 14-digit number, so one leading zero fills the 15 columns,
    // against four for a person.
    conferir_campos(ls[6],
                    {{9, 13, "00005"},
                     {14, 14, "Q"},
                     {18, 18, "2"},
                     {19, 33, "098765432000110"},
                     {34, 73, t("MARIA SOUZA", 40)},
                     {74, 113, t("AV. BRASIL 2000", 40)},
                     {114, 128, t("JARDIM AMERICA", 15)},
                     {129, 133, "20040"},
                     {134, 136, "002"},
                     {137, 151, t("RIO DE JANEIRO", 15)},
                     {152, 153, "RJ"}},
                    "segmento Q 5");
}

TEST_F(Cnab240, instrucao_de_protesto_e_textos_convertidos_e_cortados) {
    // Protest shows in more than one field: "09" in 16-17 goes with "1" in 221 and "05" in
    // 222-223, where the first title has "01", "3" and "00". The date in 110-117 is earlier than
    // the generation date, so filling it from the moment of generation would fail here.
    conferir_campos(ls[7],
                    {{9, 13, "00006"},
                     {16, 17, "09"},  // Protestar
                     {78, 85, "20052025"},
                     {86, 100, "000000000009999"},
                     {109, 109, "N"},  // empty acceptance flag
                     {110, 117, "01032025"},
                     {221, 221, "1"},
                     {222, 223, "05"}},
                    "segmento P 6");
    // The movement code must agree with that of the P before it. Widths count converted
    // characters: the name fills exactly 40 columns and the city exactly 15, while cutting
    // multi-byte text by its bytes before conversion would leave them short.
    conferir_campos(ls[8],
                    {{9, 13, "00007"},
                     {16, 17, "09"},
                     {18, 18, "1"},
                     {19, 33, "000011144477735"},
                     // Accents dropped, the typographic apostrophe a blank, cut at 40.
                     {34, 73, "JOSE D AVILA MULLER DE ALBUQUERQUE E CON"},
                     // Typographic quotes become blanks; "º" decomposes to "o".
                     {74, 113, t("TRAVESSA  BOA VISTA , NO 12", 40)},
                     {114, 128, t("AGUA BRANCA", 15)},
                     {129, 133, "05001"},
                     {134, 136, "000"},
                     {137, 151, "SAO BERNARDO DO"},
                     {152, 153, "SP"}},
                    "segmento Q 7");
}

// The sum takes each title once, although its amount belongs to a group of two or three details,
// and is written in cents over 17 columns.
TEST_F(Cnab240, trailers_contam_registros_titulos_e_somam_valores) {
    // 7 details + lot header + lot trailer; 150.00 + 1234.56 + 99.99 = 1484.55.
    conferir_registro(ls[9], 240,
                      {{1, 3, "341"},
                       {4, 7, "0001"},
                       {8, 8, "5"},
                       {9, 17, b(9)},
                       {18, 23, "000009"},
                       {24, 29, "000003"},
                       {30, 46, "00000000000148455"},
                       {47, 115, z(69)},
                       {116, 240, b(125)}},
                      "trailer de lote");
    // This trailer counts the whole file: one lot, and 11 lines, which are the 9 of the lot plus
    // the file header and the trailer itself.
    conferir_registro(ls[10], 240,
                      {{1, 3, "341"},
                       {4, 7, "9999"},
                       {8, 8, "9"},
                       {9, 17, b(9)},
                       {18, 23, "000001"},
                       {24, 29, "000011"},
                       {30, 35, z(6)},
                       {36, 240, b(205)}},
                      "trailer de arquivo");
}

TEST(Cnab240Exemplo, dois_titulos_um_com_multa_dao_nove_linhas) {
    // The format is spelled "cnab240", "240" and "Cnab240" across these tests, and the same record
    // layout is expected from them.
    const std::string arquivo = gerar("240", cedente_itau(), {titulo_com_multa(), titulo_sem_multa()}, momento());
    const auto ls = linhas_de(arquivo);
    ASSERT_EQ(ls.size(), 9u);
    EXPECT_EQ(arquivo.size(), 9u * 242u);
    // The first title gives P, Q, R and the second P, Q. Detail i is at index i + 2, after the two
    // headers. Prefixing "0000" fills the five columns only for numbers up to 9.
    const char* segmentos = "PQRPQ";
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(ls[static_cast<std::size_t>(i + 2)].substr(8, 5), "0000" + std::to_string(i + 1));
        EXPECT_EQ(ls[static_cast<std::size_t>(i + 2)][13], segmentos[i]);
    }
    // Five details plus the lot's header and trailer make 7, and the two titles add up to 15000 +
    // 123456 = 138456 cents. The 9 in the last line also counts the file header and trailer.
    EXPECT_EQ(ls[7].substr(17, 6), "000007");
    EXPECT_EQ(ls[7].substr(23, 6), "000002");
    EXPECT_EQ(ls[7].substr(29, 17), "00000000000138456");
    EXPECT_EQ(ls[8].substr(23, 6), "000009");
    EXPECT_TRUE(validar_arquivo(arquivo).ok);
}

TEST(Cnab240Bancos, o_que_muda_de_um_banco_para_outro) {
    // Changed with the banks' own layouts: the agreement field is Banco do Brasil's agreement in 9
    // digits + "0014" + portfolio + variation, blank for Sicoob, and for Caixa (SIGCB) zeros in the
    // file header and the beneficiary code + zeros in the lot header; position 58 is the kind of
    // collection (1, simple; 7 for Banco do Brasil's portfolio 17), no longer the portfolio's first
    // character.
    struct Caso {
        // Goes to the payee as written, so Banco do Brasil's "1" must still come out as "001".
        const char* codigo;
        const char* banco_1_3;  // the code as positions 1-3 carry it
        // Given with accents and mixed case; nome_103_132 is the form the file must have, upper
        // case, unaccented and filled to 30 columns.
        const char* nome;
        const char* convenio;
        const char* codigo_cedente;
        const char* carteira;
        // For Banco do Brasil, 1234567 with portfolio 17 gives 001234567 + 0014 + 17 + 000 and two
        // blanks, 20 columns in all. The lot header has a separate expectation because Caixa's two
        // headers differ.
        std::string header_33_52;
        std::string lote_34_53;
        const char* carteira_58;
        std::string nome_103_132;
    } casos[] = {
        {"341", "341", "Itaú Unibanco", "", "", "109", b(20), b(20), "1", t("ITAU UNIBANCO", 30)},
        {"1", "001", "Banco do Brasil", "1234567", "", "17", "001234567001417000  ", "001234567001417000  ", "7",
         t("BANCO DO BRASIL", 30)},
        {"237", "237", "Bradesco", "", "", "09", b(20), b(20), "1", t("BRADESCO", 30)},
        {"104", "104", "Caixa Econômica Federal", "", "123456", "RG", z(20), "123456" + z(14), "1",
         t("CAIXA ECONOMICA FEDERAL", 30)},
        {"756", "756", "Sicoob", "", "7654321", "1", b(20), b(20), "1", t("SICOOB", 30)},
    };
    // The banks share the same assertions, so each message carries the code to tell which one
    // failed.
    for (const auto& c : casos) {
        CedenteRemessa ced = cedente_do_banco(c.codigo, c.nome);
        ced.convenio = c.convenio;
        ced.codigo_cedente = c.codigo_cedente;
        ced.carteira = c.carteira;
        // One title with a fine makes 7 lines: two headers, P, Q, R and two trailers. The P is
        // therefore at index 2.
        const auto ls = linhas_de(gerar("Cnab240", ced, {titulo_com_multa()}, momento()));
        ASSERT_EQ(ls.size(), 7u) << c.codigo;
        for (const auto& l : ls) EXPECT_EQ(l.substr(0, 3), c.banco_1_3) << c.codigo;  // trailers included
        EXPECT_EQ(ls[0].substr(32, 20), c.header_33_52) << c.codigo;
        EXPECT_EQ(ls[1].substr(33, 20), c.lote_34_53) << c.codigo;
        EXPECT_EQ(ls[0].substr(102, 30), c.nome_103_132) << c.codigo;
        EXPECT_EQ(ls[2].substr(57, 1), c.carteira_58) << c.codigo;
        // The answer has to agree with the R segment included in the 7 lines above.
        EXPECT_TRUE(carrega_multa(c.codigo, "Cnab240")) << c.codigo;
        EXPECT_TRUE(validar_arquivo(gerar("cnab240", ced, {titulo_com_multa()}, momento())).ok) << c.codigo;
    }
}

TEST(Cnab240Bancos, banco_do_brasil_convenio_6_leva_o_dv_e_a_variacao) {
    CedenteRemessa bb = cedente_do_banco("001", "Banco do Brasil");
    bb.convenio = "722417";
    bb.carteira = "18";
    // Written with three digits: the agreement field reads 000722417 + 0014 + 18 + 019 and two
    // blanks.
    bb.variacao_carteira = "19";
    TituloRemessa x = titulo_sem_multa();
    // The 11 digits open with the agreement 722417, followed by 00001. The check digit makes them
    // 12 characters, leaving 8 blanks in the 20-column field.
    x.nosso_numero = "72241700001";
    const auto ls = linhas_de(gerar("240", bb, {x}, momento()));
    ASSERT_EQ(ls.size(), 6u);
    // Lot 030 goes with file version 040 at Banco do Brasil.
    conferir_campos(ls[0], {{33, 52, "000722417001418019  "}, {164, 166, "040"}}, "header BB");
    conferir_campos(ls[1], {{14, 16, "030"}, {34, 53, "000722417001418019  "}}, "lote BB");
    // 72241700001: remainder 10, check digit X, left-aligned in 38-57; portfolio 18 is simple (1).
    conferir_campos(ls[2], {{38, 57, t("72241700001X", 20)}, {58, 58, "1"}}, "segmento P BB");
}

TEST(Cnab240Bancos, caixa_sigcb_beneficiario_e_nosso_numero_nas_posicoes_do_banco) {
    CedenteRemessa cx = cedente_do_banco("104", "Caixa Econômica Federal");
    cx.agencia = "0012";
    cx.agencia_dv = "";
    cx.codigo_cedente = "123456";
    cx.carteira = "RG";
    TituloRemessa x = titulo_sem_multa();
    // Segment P splits these 17 digits: "14" goes to 41-42 and the other 15 to 43-57.
    x.nosso_numero = "14000000000000123";
    x.numero_documento = "DOC-123456789012";  // 16 characters: SIGCB keeps 11
    const auto ls = linhas_de(gerar("240", cx, {x}, momento()));
    ASSERT_EQ(ls.size(), 6u);
    // The six-digit beneficiary code stands where the Itaú file has the account, and zeros fill
    // the rest up to column 72.
    conferir_campos(ls[0], {{33, 52, z(20)}, {53, 57, "00012"}, {58, 58, "0"}, {59, 64, "123456"},
                            {65, 72, z(8)}},
                    "header Caixa");
    // The beneficiary code appears twice, in 34-39 and in 60-65, and columns 12-13 hold zeros
    // where Itaú's lot header has blanks.
    conferir_campos(ls[1], {{12, 13, "00"}, {34, 39, "123456"}, {40, 53, z(14)}, {54, 58, "00012"}, {59, 59, "0"},
                            {60, 65, "123456"}, {66, 73, z(8)}},
                    "lote Caixa");
    // The document number keeps 11 characters but its field stays 15 wide, so four blanks follow.
    // Column 106 is a zero here and a blank for Itaú.
    conferir_campos(ls[2], {{18, 22, "00012"}, {23, 23, "0"}, {24, 29, "123456"}, {30, 40, z(11)},
                            {41, 42, "14"}, {43, 57, "000000000000123"}, {58, 58, "1"},
                            {63, 77, "DOC-1234567    "}, {101, 106, z(6)}},
                    "segmento P Caixa");
}

TEST(Cnab240Bancos, sicoob_versoes_do_leiaute_do_banco) {
    CedenteRemessa s = cedente_do_banco("756", "Sicoob");
    s.codigo_cedente = "7654321";
    s.carteira = "1";
    const auto ls = linhas_de(gerar("240", s, {titulo_sem_multa()}, momento()));
    // Offset 163 is column 164. The file and lot versions are a pair that belongs to the bank: 081
    // and 040 here, 103 and 030 for Itaú.
    EXPECT_EQ(ls[0].substr(163, 3), "081");
    EXPECT_EQ(ls[1].substr(13, 3), "040");
}
