/*
 * Checks the CNAB 400 remittance files of Itaú and Bradesco against expected values by column,
 * counted from 1 with both ends included. The records are a header, the details and a trailer,
 * with no lot level, and the last six columns number the lines through the whole file. The two
 * banks differ in where a fine goes: Itaú gets an extra type 2 line after the detail, which shifts
 * the later indexes, while Bradesco has it inside the detail, so its line count does not change.
 * Complete records are compared where the layout matters and selected fields where only a title's
 * differences do.
 */
#include "remessa_apoio.h"

using namespace remessa_teste;

// Three titles, the first with a fine: six lines of 400 since Itaú's fine record (type 2) follows
// the detail of a title with a fine (it used to be five lines, the fine left out).
TEST(Cnab400Itau, tres_titulos_e_a_multa_do_primeiro_em_seis_linhas_de_400) {
    // The same payee and titles as in the 240 tests, so the two formats can be compared value by
    // value.
    const std::string arquivo = gerar("cnab400", cedente_itau(), tres_titulos(), momento());
    const auto ls = linhas_de(arquivo);
    ASSERT_EQ(ls.size(), 6u);
    // 400 columns plus CR and LF make 402 bytes, 2412 for the six lines.
    EXPECT_EQ(arquivo.size(), 6u * 402u);
    // The substring runs from column 395 to the end of the line, so a record longer or shorter
    // than 400 fails too. The "00000" prefix gives six digits only while there are at most 9
    // lines.
    for (std::size_t i = 0; i < ls.size(); ++i) EXPECT_EQ(ls[i].substr(394), "00000" + std::to_string(i + 1));

    // Narrower than the 240 header: the branch has four digits, "0057", the year two, "050325",
    // and the bank name 15 columns.
    conferir_registro(ls[0], 400,
                      {{1, 1, "0"},
                       {2, 2, "1"},
                       {3, 9, "REMESSA"},
                       {10, 11, "01"},
                       {12, 26, t("COBRANCA", 15)},
                       {27, 30, "0057"},
                       {31, 32, "00"},
                       {33, 37, "12345"},
                       {38, 38, "7"},
                       {39, 46, b(8)},
                       {47, 76, t("PADARIA PAO QUENTE LTDA", 30)},
                       {77, 79, "341"},
                       {80, 94, t("ITAU UNIBANCO", 15)},
                       {95, 100, "050325"},
                       {101, 394, b(294)},
                       {395, 400, "000001"}},
                      "header Itaú");

    // 150.00 at 1 % a month: 1.50 / 30 = 0.05 a day.
    conferir_registro(ls[1], 400,
                      {{1, 1, "1"},
                       {2, 3, "02"},
                       {4, 17, "12345678000195"},
                       {18, 21, "0057"},
                       {22, 23, "00"},
                       {24, 28, "12345"},
                       {29, 29, "7"},
                       // 34-37 is numeric in Itaú's manual (instruction to cancel): zeros, not blanks.
                       {30, 33, b(4)},
                       {34, 37, z(4)},
                       {38, 62, t("NF-1001", 25)},
                       {63, 70, "12345678"},
                       {71, 83, z(13)},
                       {84, 86, "109"},
                       {87, 107, b(21)},
                       {108, 108, "I"},
                       {109, 110, "01"},
                       {111, 120, t("NF-1001", 10)},
                       {121, 126, "100425"},
                       {127, 139, "0000000015000"},
                       {140, 142, "341"},
                       {143, 147, z(5)},
                       {148, 149, "02"},
                       {150, 150, "N"},
                       {151, 156, "050325"},
                       {157, 158, "00"},
                       {159, 160, "00"},
                       {161, 173, "0000000000005"},
                       {174, 179, z(6)},
                       {180, 192, z(13)},
                       {193, 218, z(26)},
                       {219, 220, "01"},
                       {221, 234, "00012345678909"},
                       {235, 264, t("JOAO CONCEICAO", 30)},
                       {265, 274, b(10)},
                       {275, 314, t("RUA DAS FLORES, 100", 40)},
                       {315, 326, t("CENTRO", 12)},
                       {327, 334, "01310100"},
                       {335, 349, t("SAO PAULO", 15)},
                       {350, 351, "SP"},
                       {352, 385, b(34)},
                       {386, 391, z(6)},
                       {392, 393, "00"},
                       {394, 394, " "},
                       {395, 400, "000002"}},
                      "detalhe Itaú 1");

    // 2 % from the due date on.
    conferir_registro(ls[2], 400,
                      {{1, 1, "2"}, {2, 2, "2"}, {3, 10, "10042025"}, {11, 23, "0000000000200"}, {24, 394, b(371)},
                       {395, 400, "000003"}},
                      "multa Itaú 1");
    // The second title has no fine, so its detail comes straight after the first title's fine
    // record. Amounts fill 13 columns here: 1234.56 is "0000000123456" and the discount of 10.00
    // is "0000000001000". The company's 14 digits fit 221-234 exactly, while a person's 11 get
    // three leading zeros.
    conferir_campos(ls[3], {{109, 110, "01"}, {127, 139, "0000000123456"}, {161, 173, z(13)},
                            {180, 192, "0000000001000"}, {219, 220, "02"}, {221, 234, "98765432000110"}},
                    "detalhe Itaú 2");
    // The same long name is cut at 30 columns here instead of 40, and the postal code is kept
    // whole in eight digits. The "05" in 392-393 is the value the 240 file carries in 222-223.
    conferir_campos(ls[4],
                    {{109, 110, "09"},
                     {150, 150, "N"},
                     {157, 158, "06"},  // protest instruction
                     {235, 264, "JOSE D AVILA MULLER DE ALBUQUE"},
                     {315, 326, t("AGUA BRANCA", 12)},
                     {327, 334, "05001000"},
                     {335, 349, "SAO BERNARDO DO"},
                     {392, 393, "05"}},
                    "detalhe Itaú 3");
    // The trailer carries no totals, just its own line number, which equals the number of lines in
    // the file.
    conferir_registro(ls[5], 400, {{1, 1, "9"}, {2, 394, b(393)}, {395, 400, "000006"}}, "trailer Itaú");
    EXPECT_TRUE(validar_arquivo(arquivo).ok);
}

// Itaú's manual has an optional fine record: the fine now reaches the bank (it used to be left out
// of the file, with the slip announcing a fine the bank would not apply).
TEST(Cnab400Itau, multa_vai_no_registro_tipo_2_e_dac_da_conta_calculado) {
    TituloRemessa sem = titulo_com_multa();
    // Removing the fine from a copy leaves it as the sole difference between the two titles, so
    // the files can be compared directly.
    sem.multa_percentual.reset();
    CedenteRemessa c = cedente_itau();
    c.conta_dv = "";  // the bank's own digit: modulo 10 of 0057 12345 is 7
    const auto com_multa = linhas_de(gerar("400", c, {titulo_com_multa()}, momento()));
    const auto sem_multa = linhas_de(gerar("400", c, {sem}, momento()));
    // Header, detail, fine and trailer make 4 lines; without the fine there are 3.
    ASSERT_EQ(com_multa.size(), 4u);
    ASSERT_EQ(sem_multa.size(), 3u);
    // The whole detail must match, line number included: the fine leaves no trace in it and is
    // carried only by the record that follows.
    EXPECT_EQ(com_multa[1], sem_multa[1]);
    // Record type 2, fine kind 2, the due date 10042025 and 2.00 % in 13 digits: 1 + 1 + 8 + 13 =
    // 23 characters.
    EXPECT_EQ(com_multa[2].substr(0, 23), "22100420250000000000200");
    // Modulo 10 over 005712345: doubling every second digit from the right, starting with the
    // last, and adding the digits of the products gives 23, which is 7 short of 30. The header has
    // the digit in column 38 and the detail in column 29.
    EXPECT_EQ(com_multa[0].substr(37, 1), "7");
    EXPECT_EQ(com_multa[1].substr(28, 1), "7");
    EXPECT_TRUE(carrega_multa("341", "Cnab400"));
}

namespace {

// The account has the seven digits and the portfolio the two that the expected values below are
// built from: the portfolio widens to "009" in the account identification but enters the check
// digit as "09".
CedenteRemessa cedente_bradesco() {
    CedenteRemessa c = cedente_do_banco("237", "Bradesco");
    c.agencia = "1234";
    c.conta = "0012345";
    c.conta_dv = "6";
    c.carteira = "09";
    // The header fills this to 20 digits with leading zeros.
    c.codigo_cedente = "4628596";  // the company code Bradesco gives
    return c;
}

}  // namespace

TEST(Cnab400Bradesco, identificacao_da_empresa_multa_e_dv_com_p) {
    TituloRemessa um = titulo_com_multa();
    // Chosen to reach the letter: with remainder 1, 11 - 1 = 10 does not fit in one column, so "P"
    // takes its place.
    um.nosso_numero = "00000000002";
    TituloRemessa dois = titulo_sem_multa();
    // Given without padding, to be filled to 11 digits before it is written. In its check digit
    // the 9 of the portfolio has weight 7, giving the 63, and the 1 has weight 2; 11 - 10 leaves
    // the digit 1.
    dois.nosso_numero = "1";
    const std::string arquivo = gerar("CNAB400", cedente_bradesco(), {um, dois}, momento());
    const auto ls = linhas_de(arquivo);
    // Two titles, one with a fine, still give 4 lines: the fine sits in columns 66-70 of the
    // detail, "2" and "0200" for 2 %.
    ASSERT_EQ(ls.size(), 4u);

    // "0", portfolio 009, branch 01234, account 0012345, account digit 6.
    const std::string identificacao = "00090123400123456";
    // Bradesco's header carries the company code in 20 digits, "MX" and the remittance number (it
    // used to carry the account identification and blanks there).
    conferir_registro(ls[0], 400,
                      {{1, 1, "0"},
                       {2, 2, "1"},
                       {3, 9, "REMESSA"},
                       {10, 11, "01"},
                       {12, 26, t("COBRANCA", 15)},
                       {27, 46, "00000000000004628596"},
                       {47, 76, t("PADARIA PAO QUENTE LTDA", 30)},
                       {77, 79, "237"},
                       {80, 94, t("BRADESCO", 15)},
                       {95, 100, "050325"},
                       {101, 108, b(8)},
                       {109, 110, "MX"},
                       {111, 117, "0000007"},
                       {118, 394, b(277)},
                       {395, 400, "000001"}},
                      "header Bradesco");

    // Check digit over 09 + 00000000002 with weights 2-7: 67, remainder 1: "P".
    conferir_registro(ls[1], 400,
                      {{1, 1, "1"},
                       {2, 20, z(19)},
                       {21, 37, identificacao},
                       {38, 62, t("NF-1001", 25)},
                       {63, 65, "000"},  // bank of an automatic debit: none (was the bank code)
                       {66, 66, "2"},
                       {67, 70, "0200"},
                       {71, 81, "00000000002"},
                       {82, 82, "P"},
                       {83, 92, z(10)},
                       {93, 93, "2"},  // the payee issues the slip (was "0", not a code of the bank)
                       {94, 94, "0"},
                       {95, 104, z(10)},
                       {105, 105, "0"},
                       {106, 108, z(3)},
                       {109, 110, "01"},
                       {111, 120, t("NF-1001", 10)},
                       {121, 126, "100425"},
                       {127, 139, "0000000015000"},
                       {140, 147, z(8)},
                       {148, 149, "02"},
                       {150, 150, "N"},
                       {151, 156, "050325"},
                       {157, 158, "00"},
                       {159, 160, "00"},
                       {161, 173, "0000000000005"},
                       {174, 179, z(6)},
                       {180, 192, z(13)},
                       {193, 218, z(26)},
                       {219, 220, "01"},
                       {221, 234, "00012345678909"},
                       {235, 274, t("JOAO CONCEICAO", 40)},
                       {275, 314, t("RUA DAS FLORES, 100", 40)},
                       {315, 326, t("CENTRO", 12)},
                       {327, 334, "01310100"},
                       {335, 394, t("SAO PAULO SP", 60)},
                       {395, 400, "000002"}},
                      "detalhe Bradesco 1");

    // Our-number 1: 2 + 63 = 65, remainder 10: digit 1. No fine: "0" and zeros.
    conferir_campos(ls[2],
                    {{66, 66, "0"},
                     {67, 70, "0000"},
                     {71, 81, "00000000001"},
                     {82, 82, "1"},
                     {180, 192, "0000000001000"},
                     {219, 220, "02"},
                     {335, 394, t("RIO DE JANEIRO RJ", 60)},
                     {395, 400, "000003"}},
                    "detalhe Bradesco 2");
    // The number follows the last detail directly, 000004 after 000003.
    conferir_registro(ls[3], 400, {{1, 1, "9"}, {2, 394, b(393)}, {395, 400, "000004"}}, "trailer Bradesco");
    // The answer is the same as for Itaú, although the fine travels inside the detail and not in a
    // record of its own.
    EXPECT_TRUE(carrega_multa("237", "Cnab400"));
    EXPECT_TRUE(validar_arquivo(arquivo).ok);
}
