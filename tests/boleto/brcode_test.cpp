#include "pelmar_core/boleto/brcode.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

using namespace pelmar::core::boleto;
using pelmar::Decimal;

namespace {

// A dynamic charge for R$ 150,00; CRC worked out apart from this code (CRC-16/CCITT-FALSE).
const std::string DINAMICO =
    "00020101021226870014br.gov.bcb.pix2565qr.banco.example/pix/v2/cobv/7d9f0335-8dcc-4054-9bf9-0dbd61d36906"
    "5204000053039865406150.005802BR5914Joao Conceicao6009SAO PAULO62170513TITULO000012363046196";

// The static example of the BR Code manual (key only, no location, no amount).
const std::string ESTATICO =
    "00020126580014br.gov.bcb.pix0136123e4567-e12b-12d1-a456-4266554400005204000053039865802BR5913Fulano de Tal"
    "6008BRASILIA62070503***63041D3D";

// Closes a payload body with a correct CRC field, so the field reader is really reached.
std::string com_crc(const std::string& corpo) { return corpo + "6304" + brcode::crc16(corpo + "6304"); }

// DINAMICO without its CRC field.
std::string corpo_dinamico() { return DINAMICO.substr(0, DINAMICO.size() - 8); }

std::string erro_de_ler(const std::string& payload) {
    try {
        brcode::ler(payload);
    } catch (const brcode::BrCodeError& e) {
        return e.what();
    }
    return "<leu sem erro>";
}

}  // namespace

TEST(BrCode, crc16_valor_de_conferencia_e_exemplo_do_manual) {
    EXPECT_EQ(brcode::crc16("123456789"), "29B1");
    EXPECT_TRUE(brcode::conferir_crc(ESTATICO));
    EXPECT_TRUE(brcode::conferir_crc(DINAMICO));
}

TEST(BrCode, le_os_campos_de_uma_cobranca_dinamica) {
    const auto b = brcode::ler("  " + DINAMICO + "\n");
    EXPECT_EQ(b.payload, DINAMICO);
    EXPECT_EQ(b.url, "qr.banco.example/pix/v2/cobv/7d9f0335-8dcc-4054-9bf9-0dbd61d36906");
    EXPECT_EQ(b.chave, "");
    EXPECT_EQ(b.txid, "TITULO0000123");
    EXPECT_EQ(b.valor, "150.00");
    EXPECT_EQ(b.beneficiario, "Joao Conceicao");
    EXPECT_EQ(b.cidade, "SAO PAULO");
    EXPECT_TRUE(b.dinamico());
    EXPECT_EQ(b.campos["26"]["00"], "br.gov.bcb.pix");
    EXPECT_EQ(b.campos["53"], "986");
    EXPECT_EQ(b.campos["63"], "6196");
}

TEST(BrCode, crc_em_minusculas_passa_e_alteracao_falha) {
    std::string minusculo = ESTATICO;
    minusculo.replace(minusculo.size() - 4, 4, "1d3d");
    EXPECT_TRUE(brcode::conferir_crc(minusculo));
    EXPECT_EQ(brcode::ler(minusculo).chave, "123e4567-e12b-12d1-a456-426655440000");

    std::string alterado = ESTATICO;
    alterado[alterado.find("Fulano")] = 'B';
    EXPECT_FALSE(brcode::conferir_crc(alterado));
    EXPECT_EQ(erro_de_ler(alterado),
              "O código Pix não passou na verificação (CRC). Ele chegou incompleto ou foi alterado — peça ao banco "
              "novamente.");
    EXPECT_FALSE(brcode::conferir_crc(ESTATICO + "0"));
    EXPECT_FALSE(brcode::conferir_crc("sem campo de crc"));
    EXPECT_EQ(erro_de_ler("   "), "Payload vazio.");
}

TEST(BrCode, crc_que_vale_6304_nao_e_confundido_com_a_abertura_do_campo) {
    // The txid TITULO0466025 was searched for apart from this code so that the CRC over everything
    // up to and including the field's "6304" is itself 6304: the payload ends "63046304".
    const std::string payload =
        "00020101021226870014br.gov.bcb.pix2565qr.banco.example/pix/v2/cobv/7d9f0335-8dcc-4054-9bf9-0dbd61d36906"
        "5204000053039865406150.005802BR5914Joao Conceicao6009SAO PAULO62170513TITULO046602563046304";
    EXPECT_TRUE(brcode::conferir_crc(payload));
    EXPECT_EQ(brcode::ler(payload).txid, "TITULO0466025");
    // The same payload one digit off no longer matches its CRC.
    std::string alterado = payload;
    alterado[alterado.find("0466025")] = '1';
    EXPECT_FALSE(brcode::conferir_crc(alterado));
    EXPECT_FALSE(brcode::conferir_crc("6304"));
    EXPECT_FALSE(brcode::conferir_crc("63046304"));  // CRC of "6304" is not 6304
}

TEST(BrCode, entrada_malformada_da_erro_claro) {
    struct Caso {
        std::string payload;
        std::string erro;
    } casos[] = {
        // 63 declares 5 characters ("04" + 3 of the CRC) and leaves one: no room for ID and length.
        {com_crc("0002016305"), "Payload truncado: falta o tamanho de um campo."},
        {com_crc("00020159-1ab"), "Tamanho inválido no campo 59 — o payload não é um BR Code."},
        {com_crc("00020159 5abcde"), "Tamanho inválido no campo 59 — o payload não é um BR Code."},
        {com_crc("000201ab+5abcde"), "Tamanho inválido no campo ab — o payload não é um BR Code."},
        // 62 declares 99 characters with only the CRC field after it.
        {com_crc("0002016299"), "Campo 62 declara 99 caracteres e o payload acabou antes."},
        {com_crc("00020126300017com.outro.arranjo0105chave"), "O QR não é do Pix (domínio “com.outro.arranjo”)."},
        {com_crc("00020126090105chave"), "O QR não é do Pix (domínio “”)."},
        // A payload that is not UTF-8 (a lone continuation byte in the name), CRC still right.
        {com_crc("0002015904Jo\x80o"), "O código Pix não é texto UTF-8 válido. Ele chegou corrompido — peça ao banco novamente."},
    };
    for (const auto& c : casos) EXPECT_EQ(erro_de_ler(c.payload), c.erro) << c.payload;
}

TEST(BrCode, modelo_que_nao_se_le_fica_como_texto) {
    // 80 holds "abcde": its length "cd" is not a number, so it stays text and reading goes on.
    // 26 ends inside ("01" with nothing after it): it stays text too, so there is no key.
    const auto b = brcode::ler(com_crc("0002018005abcde26200014br.gov.bcb.pix015904Loja"));
    EXPECT_EQ(b.campos["80"], "abcde");
    EXPECT_EQ(b.campos["26"], "0014br.gov.bcb.pix01");
    EXPECT_EQ(b.beneficiario, "Loja");
    EXPECT_EQ(b.chave, "");
    EXPECT_FALSE(b.dinamico());
}

TEST(BrCode, modelos_aninhados_param_no_terceiro_nivel) {
    // Three levels of 62 are read as templates.
    const auto b = brcode::ler(com_crc("00020162146210620605021X"));
    ASSERT_TRUE(b.campos["62"]["62"]["62"].is_object());
    EXPECT_EQ(b.campos["62"]["62"]["62"]["05"], "1X");
    // A fourth level stays text although "0501X" would parse.
    const auto c = brcode::ler(com_crc("00020162176213620962050501X"));
    EXPECT_EQ(c.campos["62"]["62"]["62"]["62"], "0501X");
}

TEST(BrCode, nome_acentuado_conta_caracteres_nao_bytes) {
    // "João Conceição" is 14 characters and 17 bytes; the field declares 14.
    const std::string acentuado =
        "00020101021226870014br.gov.bcb.pix2565qr.banco.example/pix/v2/cobv/7d9f0335-8dcc-4054-9bf9-0dbd61d36906"
        "5204000053039865406150.005802BR5914Jo\xC3\xA3o Concei\xC3\xA7\xC3\xA3o"
        "6009SAO PAULO62170513TITULO000012363044F76";
    const auto b = brcode::ler(acentuado);
    EXPECT_EQ(b.beneficiario, "Jo\xC3\xA3o Concei\xC3\xA7\xC3\xA3o");
    EXPECT_EQ(b.cidade, "SAO PAULO");
    EXPECT_EQ(b.txid, "TITULO0000123");
}

TEST(BrCode, conferencia_contra_o_boleto) {
    auto c = brcode::conferir_contra_boleto(DINAMICO, Decimal(150));
    EXPECT_TRUE(c.ok);
    EXPECT_TRUE(c.problemas.empty());
    ASSERT_TRUE(c.brcode.has_value());
    EXPECT_EQ(c.brcode->txid, "TITULO0000123");

    c = brcode::conferir_contra_boleto(DINAMICO, Decimal::de_texto("149.9"));
    EXPECT_FALSE(c.ok);
    EXPECT_EQ(c.problemas, std::vector<std::string>{"O QR cobra R$ 150.00 e o boleto é de R$ 149.90."});

    c = brcode::conferir_contra_boleto(ESTATICO, Decimal(10));
    EXPECT_FALSE(c.ok);
    EXPECT_EQ(c.problemas, std::vector<std::string>{
                               "O QR é estático: pagá-lo não baixa o boleto no banco. Para boleto híbrido o banco "
                               "precisa devolver um QR dinâmico, com txid."});

    std::string corpo = corpo_dinamico();
    corpo.replace(corpo.find("5406150.00"), 10, "5406150,00");
    c = brcode::conferir_contra_boleto(com_crc(corpo), Decimal(150));
    EXPECT_EQ(c.problemas, std::vector<std::string>{"Valor ilegível no QR: “150,00”."});

    c = brcode::conferir_contra_boleto("lixo", Decimal(150));
    EXPECT_FALSE(c.ok);
    EXPECT_FALSE(c.brcode.has_value());
    EXPECT_EQ(c.problemas.size(), 1u);
}

TEST(BrCode, dez_mil_mutacoes_com_crc_refeito_nunca_quebram_o_leitor) {
    std::mt19937 sorteio(20250222);
    const std::string base = corpo_dinamico();
    const std::string alfabeto = "0123456789-+ abcXYZ.\x80\xC3\xA3\xE2\xFF";
    int lidos = 0, recusados = 0;
    for (int i = 0; i < 10000; ++i) {
        std::string corpo = base;
        const int mudancas = 1 + static_cast<int>(sorteio() % 3);
        for (int k = 0; k < mudancas && !corpo.empty(); ++k) {
            const std::size_t pos = sorteio() % corpo.size();
            const char c = alfabeto[sorteio() % alfabeto.size()];
            switch (sorteio() % 4) {
                case 0: corpo[pos] = c; break;
                case 1: corpo.insert(corpo.begin() + static_cast<std::ptrdiff_t>(pos), c); break;
                case 2: corpo.erase(pos, 1 + sorteio() % 4); break;
                default: corpo.resize(pos); break;
            }
        }
        try {
            brcode::ler(com_crc(corpo));
            ++lidos;
        } catch (const brcode::BrCodeError& e) {
            EXPECT_GT(std::string(e.what()).size(), 10u);
            ++recusados;
        }
        // conferir_contra_boleto answers whatever comes in.
        EXPECT_NO_THROW(brcode::conferir_contra_boleto(com_crc(corpo), Decimal(150)));
    }
    // Both outcomes happen: the mutations reach the field reader rather than all dying at the CRC.
    EXPECT_GT(lidos, 100);
    EXPECT_GT(recusados, 100);
}
