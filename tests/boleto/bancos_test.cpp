/*
 * Checks, bank by bank, how a payment slip's our-number, its check digit and the 25-digit free
 * field of the barcode are built from the beneficiary's account data. Each test looks up a bank by
 * key, fills in a Cedente, and passes the our-number on to the check digit and free field
 * functions. Expected digits were worked out by hand, with the sums beside them, so a changed
 * weight or position shows up as a wrong digit. The last tests run over the whole table of banks
 * for its order, the width of the free field and the message for an unknown key.
 */
#include "pelmar_core/boleto/bancos.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace pelmar::core::boleto;
using bancos::Cedente;

namespace {

struct Parte {
    const char* nome;
    std::string digitos;
};

// Joins the expected parts and checks the free field part by part, so a failure names the part
// that landed in the wrong positions.
void conferir_partes(const std::string& campo, const std::vector<Parte>& partes) {
    // Each part starts where the previous one ended, so the parts must be listed in barcode order
    // and with their full width, zeros included.
    std::size_t pos = 0;
    for (const auto& p : partes) {
        // The message counts positions from 1, while the index counts from 0.
        EXPECT_EQ(campo.substr(pos, p.digitos.size()), p.digitos) << p.nome << " na posição " << pos + 1;
        pos += p.digitos.size();
    }
    // Checks the expected table itself: parts that do not add up to 25 would leave some of the
    // field uncompared.
    EXPECT_EQ(pos, 25u);
    EXPECT_EQ(campo.size(), 25u);
}

// Returns a marker when nothing is thrown, so a missing refusal shows up as a readable text
// mismatch. Exceptions other than BoletoError pass through and fail the test.
template <typename F>
std::string mensagem_de(F&& f) {
    try {
        f();
    } catch (const BoletoError& e) {
        return e.what();
    }
    return "<não falhou>";
}

}  // namespace

TEST(Bancos, itau_campo_livre_e_dac_do_nosso_numero) {
    const auto& itau = bancos::obter("Itau");
    Cedente c{.banco = "Itau", .agencia = "0057", .conta = "12345", .carteira = "109"};
    EXPECT_EQ(itau.nosso_numero(c, 12345678), "12345678");
    // DAC of 0057 12345 109 12345678 by modulo 10: the products summed give 80, digit 0. The
    // account DAC over 0057 12345 sums 23, digit 7.
    const std::string campo = itau.campo_livre(c, "12345678");
    // The modulo 10 digit is what lifts the sum to the next multiple of ten: 23 needs 7, and 80
    // needs 0.
    EXPECT_EQ(campo, "1091234567800057123457000");
    conferir_partes(campo, {{"carteira", "109"},
                            {"nosso número", "12345678"},
                            {"DAC do nosso número", "0"},
                            {"agência", "0057"},
                            {"conta", "12345"},
                            {"DAC da conta", "7"},
                            {"zeros", "000"}});
    EXPECT_EQ(itau.dv_nosso_numero(c, "12345678"), "0");
    // 12345679: the last product is 9 × 2 = 18 (counts 9) instead of 16 (counts 7): sum 82, digit 8.
    EXPECT_EQ(itau.dv_nosso_numero(c, "12345679"), "8");
    // Besides the our-number only its own digit changes, from 0 to 8. The account digit stays 7
    // because the our-number does not enter it.
    EXPECT_EQ(itau.campo_livre(c, "12345679"), "1091234567980057123457000");
}

// The length of the agreement picks the layout. With 7 or 8 digits the our-number has 17: the
// agreement plus a sequence of 10 or 9. With 6 digits it has 11, with a sequence of 5, and the
// free field then also carries branch and account: 11 + 4 + 8 + 2 = 25.
TEST(Bancos, banco_do_brasil_por_tamanho_do_convenio) {
    const auto& bb = bancos::obter("BancoDoBrasil");
    Cedente c7{.banco = "BancoDoBrasil", .carteira = "17", .convenio = "1234567"};
    EXPECT_EQ(bb.nosso_numero(c7, 1), "12345670000000001");
    conferir_partes(bb.campo_livre(c7, "12345670000000001"),
                    {{"zeros", "000000"}, {"nosso número", "12345670000000001"}, {"carteira", "17"}});

    Cedente c8{.banco = "BancoDoBrasil", .carteira = "17", .convenio = "12345678"};
    EXPECT_EQ(bb.nosso_numero(c8, 1), "12345678000000001");
    EXPECT_EQ(bb.campo_livre(c8, "12345678000000001"), "0000001234567800000000117");

    Cedente c6{.banco = "BancoDoBrasil", .agencia = "1234", .conta = "12345678", .carteira = "18", .convenio = "123456"};
    EXPECT_EQ(bb.nosso_numero(c6, 1), "12345600001");
    const std::string campo6 = bb.campo_livre(c6, "12345600001");
    EXPECT_EQ(campo6, "1234560000112341234567818");
    conferir_partes(campo6,
                    {{"nosso número", "12345600001"}, {"agência", "1234"}, {"conta", "12345678"}, {"carteira", "18"}});
    // The 11-digit our-number of a 6-digit agreement has a check digit (it used to have none, which
    // left the bank without it): 1×7 + 2×8 + 3×9 + 4×2 + 5×3 + 6×4 + 1×9 = 106, remainder 7.
    EXPECT_EQ(bb.dv_nosso_numero(c6, "12345600001"), "7");
    // The 17-digit numbers have no check digit at all, which the empty optional keeps apart from a
    // digit of 0.
    EXPECT_EQ(bb.dv_nosso_numero(c7, "12345670000000001"), std::nullopt);
    EXPECT_EQ(bb.dv_nosso_numero(c8, "12345678000000001"), std::nullopt);
}

TEST(Bancos, banco_do_brasil_dv_do_nosso_numero_de_11_digitos) {
    // Weights 9, 8, ..., 2 from the right, repeating; the digit is the remainder, 10 is "X".
    struct Caso {
        const char* nosso_numero;
        const char* dv;
    } casos[] = {
        // 1×9 + 7×4 + 1×3 + 4×2 + 2×9 + 2×8 + 7×7 = 131, remainder 10.
        {"72241700001", "X"},
        {"72241700002", "8"},  // 131 + 9 = 140, remainder 8
        {"12345600002", "5"},  // 106 + 9 = 115, remainder 5
        {"12345600061", "0"},  // 106 + 6×8 = 154 = 14 × 11
    };
    const auto& bb = bancos::obter("BancoDoBrasil");
    // Here the agreement matters for its length alone: the last two rows begin with 123456 instead
    // of 722417, and their digit still comes from the number's own eleven digits.
    Cedente c6{.banco = "BancoDoBrasil", .convenio = "722417"};
    for (const auto& c : casos) EXPECT_EQ(bb.dv_nosso_numero(c6, c.nosso_numero), c.dv) << c.nosso_numero;
}

TEST(Bancos, banco_do_brasil_recusa_convenio_de_outro_tamanho) {
    const auto& bb = bancos::obter("BancoDoBrasil");
    Cedente c5{.banco = "BancoDoBrasil", .convenio = "12345"};
    // Punctuation is not counted: this agreement has nine digits, and the message has to say 9.
    Cedente c9{.banco = "BancoDoBrasil", .convenio = "123.456.789"};
    EXPECT_EQ(mensagem_de([&] { bb.nosso_numero(c5, 1); }), "Convênio do Banco do Brasil com 5 dígitos não é aceito.");
    // The free field checks the agreement by itself, since it can be called with an our-number
    // that did not come from nosso_numero.
    EXPECT_EQ(mensagem_de([&] { bb.campo_livre(c9, "1"); }),
              "Convênio do Banco do Brasil com 9 dígitos não é aceito — informe o convênio de 6, 7 ou 8 dígitos em "
              "Cadastros ▸ Contas de Cobrança.");
}

TEST(Bancos, bradesco_dv_com_letra_p_fora_do_codigo) {
    const auto& b = bancos::obter("Bradesco");
    Cedente c{.banco = "Bradesco", .agencia = "1234", .conta = "123456789", .carteira = "09"};
    EXPECT_EQ(b.nosso_numero(c, 2), "00000000002");
    // 09 + 00000000002, weights 2-7: 2 × 2 + 9 × 7 = 67, remainder 1: "P".
    EXPECT_EQ(b.dv_nosso_numero(c, "00000000002"), "P");
    // 09 + 00000000001: 2 + 63 = 65, remainder 10: 1.
    EXPECT_EQ(b.dv_nosso_numero(c, "00000000001"), "1");
    // The account of 9 digits keeps its rightmost 7; the check digit never enters the barcode.
    conferir_partes(b.campo_livre(c, "00000000002"), {{"agência", "1234"},
                                                       {"carteira", "09"},
                                                       {"nosso número", "00000000002"},
                                                       {"conta", "3456789"},
                                                       {"zero", "0"}});
}

TEST(Bancos, caixa_sigcb_espalha_a_modalidade) {
    const auto& cx = bancos::obter("Caixa");
    // The account differs from the beneficiary code on purpose: a free field built from the
    // account would begin with 999999 and fail.
    Cedente c{.banco = "Caixa", .conta = "999999", .codigo_cedente = "123456"};
    EXPECT_EQ(cx.nosso_numero(c, 1), "14000000000000001");
    // Beneficiary 123456: 12 + 15 + 16 + 15 + 12 + 7 = 77, remainder 0: digit 0. Position 25 over
    // the first 24 digits sums 140, remainder 8: 3. Our-number digit: 2 + 4 × 9 + 1 × 2 = 40: 4.
    const std::string campo = cx.campo_livre(c, "14000000000000001");
    // The first two digits of the our-number, 1 and 4, land apart at positions 11 and 15. The
    // digit at position 25 covers all the others, so it can only be worked out once they are in
    // place. For the beneficiary, 11 − 0 = 11 does not fit in one position and becomes 0.
    EXPECT_EQ(campo, "1234560000100040000000013");
    conferir_partes(campo, {{"beneficiário", "123456"},
                            {"DV do beneficiário", "0"},
                            {"N 3-5", "000"},
                            {"N 1 (modalidade)", "1"},
                            {"N 6-8", "000"},
                            {"N 2 (modalidade)", "4"},
                            {"N 9-17", "000000001"},
                            {"DV do campo", "3"}});
    EXPECT_EQ(cx.dv_nosso_numero(c, "14000000000000001"), "4");
    // Without a beneficiary code the account stands in.
    Cedente sem_codigo{.banco = "Caixa", .conta = "123456"};
    EXPECT_EQ(cx.campo_livre(sem_codigo, "14000000000000001"), campo);
}

TEST(Bancos, sicoob_pesos_3197) {
    const auto& s = bancos::obter("Sicoob");
    // The empty modality has to come out as 01 in the free field.
    Cedente c{.banco = "Sicoob", .agencia = "4321", .carteira = "1", .codigo_cedente = "1234567", .modalidade = ""};
    EXPECT_EQ(s.nosso_numero(c, 1), "0000001");
    // 4321 0001234567 0000001 against 319731973197319731973: sum 155, remainder 1: digit 0.
    EXPECT_EQ(s.dv_nosso_numero(c, "0000001"), "0");
    const std::string campo = s.campo_livre(c, "0000001");
    EXPECT_EQ(campo, "1432101123456700000010001");
    conferir_partes(campo, {{"carteira", "1"},
                            {"agência", "4321"},
                            {"modalidade", "01"},
                            {"beneficiário", "1234567"},
                            {"nosso número", "0000001"},
                            {"DV", "0"},
                            {"parcela", "001"}});
    // Our-number 2: the last weight 3 gives 6 instead of 3: sum 158, remainder 4: 11 − 4 = 7.
    EXPECT_EQ(s.dv_nosso_numero(c, "0000002"), "7");
    EXPECT_EQ(s.campo_livre(c, "0000002"), "1432101123456700000027001");
}

TEST(Bancos, os_cinco_bancos_na_ordem_da_tabela) {
    // The order of the layouts counts as well, because the lists are compared as vectors: Itaú has
    // Cnab400 first and Bradesco has Cnab240 first.
    struct Linha {
        const char* chave;
        const char* codigo;
        const char* nome;
        std::vector<std::string> layouts;
    } esperado[] = {
        {"Itau", "341", "Itaú Unibanco", {"Cnab400", "Cnab240"}},
        {"BancoDoBrasil", "001", "Banco do Brasil", {"Cnab240"}},
        {"Bradesco", "237", "Bradesco", {"Cnab240", "Cnab400"}},
        {"Caixa", "104", "Caixa Econômica Federal", {"Cnab240"}},
        {"Sicoob", "756", "Sicoob", {"Cnab240"}},
    };
    const pelmar::Json lista = bancos::suportados();
    // Must stop the test on a different size, as the loop indexes five entries.
    ASSERT_EQ(lista.size(), 5u);
    for (std::size_t i = 0; i < 5; ++i) {
        const auto& e = esperado[i];
        const auto& d = lista[i];
        EXPECT_EQ(d["chave"], e.chave);
        EXPECT_EQ(d["codigo"], e.codigo);
        EXPECT_EQ(d["nome"], e.nome);
        EXPECT_EQ(d["layouts_remessa"].get<std::vector<std::string>>(), e.layouts) << e.chave;
        // Expected to be false for all five, so changing the flag of a bank means changing this
        // line with it.
        EXPECT_EQ(d["conferido_com_boleto_real"], false) << e.chave;
        EXPECT_FALSE(d["procedencia"].get<std::string>().empty()) << e.chave;
        EXPECT_EQ(bancos::obter(e.chave).codigo, e.codigo);
    }
}

TEST(Bancos, todo_campo_livre_tem_25_digitos_com_dados_de_qualquer_tamanho) {
    const std::string longo = "98765432109876543210";
    for (const auto& banco : bancos::BANCOS) {
        // Empty, one-digit and 20-digit data make every bank both pad and cut its parts; either
        // done wrongly would shift the field away from 25 positions.
        for (const std::string& dado : {std::string(""), std::string("7"), longo}) {
            // The agreement keeps a valid length throughout, because Banco do Brasil throws for
            // other lengths and would never reach the width check.
            Cedente c{.banco = banco.chave, .agencia = dado, .conta = dado, .carteira = dado, .convenio = "123456",
                      .codigo_cedente = dado, .modalidade = dado};
            for (const std::string& nn : {std::string("1"), longo}) {
                const std::string campo = banco.campo_livre(c, nn);
                EXPECT_EQ(campo.size(), 25u) << banco.chave << " dado " << dado << " nn " << nn;
                // Stripping everything but digits must change nothing, which shows that no check
                // letter such as P or X reaches the barcode.
                EXPECT_EQ(nucleo::apenas_digitos(campo), campo) << banco.chave;
            }
        }
    }
}

TEST(Bancos, obter_ignora_brancos_e_lista_os_disponiveis) {
    EXPECT_EQ(bancos::obter("  Itau \t").nome, "Itaú Unibanco");
    // The refusal quotes the key as given but lists the banks by display name in table order, so
    // adding or moving a bank changes this text.
    EXPECT_EQ(mensagem_de([] { bancos::obter("Santander"); }),
              "Emissão de boleto ainda não implementada para “Santander”. Bancos disponíveis: Itaú Unibanco, Banco do "
              "Brasil, Bradesco, Caixa Econômica Federal, Sicoob.");
}
