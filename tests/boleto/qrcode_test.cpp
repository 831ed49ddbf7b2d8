#include "pelmar_core/boleto/qrcode.h"

#include "apoio/pasta_temporaria.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

using namespace pelmar::core::boleto;
using qrcode::Matriz;

namespace {

// Byte-mode capacities at level M, versions 1 to 15, from the standard's capacity table.
constexpr std::array<int, 16> CAPACIDADE_M = {0, 14, 26, 42, 62, 84, 106, 122, 152, 180, 213, 251, 287, 331, 362, 412};

// Level-M block structure from the standard's error-correction table: (ec per block, g1 count,
// g1 data, g2 count, g2 data).
struct LinhaBlocos {
    int ec, n1, d1, n2, d2;
};
constexpr std::array<LinhaBlocos, 16> TABELA_M = {{{0, 0, 0, 0, 0},
                                                   {10, 1, 16, 0, 0},
                                                   {16, 1, 28, 0, 0},
                                                   {26, 1, 44, 0, 0},
                                                   {18, 2, 32, 0, 0},
                                                   {24, 2, 43, 0, 0},
                                                   {16, 4, 27, 0, 0},
                                                   {18, 4, 31, 0, 0},
                                                   {22, 2, 38, 2, 39},
                                                   {22, 3, 36, 2, 37},
                                                   {26, 4, 43, 1, 44},
                                                   {30, 1, 50, 4, 51},
                                                   {22, 6, 36, 2, 37},
                                                   {22, 8, 37, 1, 38},
                                                   {24, 4, 40, 5, 41},
                                                   {24, 5, 41, 5, 42}}};

// The eight level-M format words (after the 0x5412 mask) as the standard lists them, by mask.
constexpr std::array<unsigned, 8> FORMATO_M = {0b101010000010010, 0b101000100100101, 0b101111001111100,
                                               0b101101101001011, 0b100010111111001, 0b100000011001110,
                                               0b100111110010111, 0b100101010100000};

// Version information words of the standard for versions 7 to 15.
constexpr std::array<unsigned, 16> INFO_VERSAO = {0,       0,       0,       0,       0,       0,
                                                  0,       0x07C94, 0x085BC, 0x09A99, 0x0A4D3, 0x0BBF6,
                                                  0x0C762, 0x0D847, 0x0E60D, 0x0F928};

// A deterministic text of printable ASCII of exactly `n` bytes, different for each length.
std::string texto_de(int n) {
    std::string s;
    unsigned x = 2166136261u ^ static_cast<unsigned>(n);
    for (int i = 0; i < n; ++i) {
        x = x * 1103515245u + 12345u;
        s.push_back(static_cast<char>(33 + (x >> 16) % 94));
    }
    return s;
}

// Draws the matrix with a 4-module quiet zone at 4 pixels per module and lets zbarimg decode
// it; returns the raw bytes it read (without the newline it appends).
std::string decodificar_com_zbar(const Matriz& m) {
    pelmar::teste::PastaTemporaria pasta;
    const int escala = 4, margem = 4;
    const int lado = (m.tamanho + 2 * margem) * escala;
    const auto arquivo = pasta / "qr.pbm";
    {
        std::ofstream f(arquivo, std::ios::binary);
        f << "P4\n" << lado << " " << lado << "\n";
        const int bytes_linha = (lado + 7) / 8;
        for (int y = 0; y < lado; ++y) {
            std::vector<unsigned char> linha(static_cast<std::size_t>(bytes_linha), 0);
            for (int x = 0; x < lado; ++x) {
                int l = y / escala - margem, c = x / escala - margem;
                bool escuro = l >= 0 && c >= 0 && l < m.tamanho && c < m.tamanho && m.modulo(l, c);
                if (escuro) linha[static_cast<std::size_t>(x / 8)] |= static_cast<unsigned char>(0x80 >> (x % 8));
            }
            f.write(reinterpret_cast<const char*>(linha.data()), bytes_linha);
        }
    }
    const std::string comando = "zbarimg --raw -q -Sdisable -Sqrcode.enable -Sbinary '" + arquivo.string() + "' 2>/dev/null";
    FILE* p = popen(comando.c_str(), "r");
    if (!p) return "<zbarimg não executou>";
    std::string saida;
    char buf[4096];
    std::size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) saida.append(buf, n);
    pclose(p);
    if (!saida.empty() && saida.back() == '\n') saida.pop_back();
    return saida;
}

// ---- An independent reader of the matrix, written from the standard's layout ----

// Function modules: finders with separators and format areas, timing, alignment, dark module,
// version areas.
std::vector<std::vector<bool>> modulos_de_funcao(int versao) {
    const int n = 4 * versao + 17;
    std::vector<std::vector<bool>> f(n, std::vector<bool>(n, false));
    auto area = [&](int l0, int c0, int altura, int largura) {
        for (int l = l0; l < l0 + altura; ++l)
            for (int c = c0; c < c0 + largura; ++c) f[l][c] = true;
    };
    area(0, 0, 9, 9);          // top-left finder, separator and both format strips
    area(0, n - 8, 9, 8);      // top-right finder, separator and format strip on row 8
    area(n - 8, 0, 8, 9);      // bottom-left finder, separator and format strip on column 8
    area(6, 0, 1, n);          // timing row
    area(0, 6, n, 1);          // timing column
    if (versao >= 7) {
        area(0, n - 11, 6, 3);
        area(n - 11, 0, 3, 6);
    }
    // Alignment centres of the standard's table for the versions exercised here.
    static const std::vector<std::vector<int>> centros = {
        {}, {}, {6, 18}, {6, 22}, {6, 26}, {6, 30}, {6, 34}, {6, 22, 38}, {6, 24, 42}, {6, 26, 46},
        {6, 28, 50}, {6, 30, 54}, {6, 32, 58}, {6, 34, 62}, {6, 26, 46, 66}, {6, 26, 48, 70}};
    for (int l : centros[versao])
        for (int c : centros[versao]) {
            if ((l == 6 && c == 6) || (l == 6 && c == n - 7) || (l == n - 7 && c == 6)) continue;
            area(l - 2, c - 2, 5, 5);
        }
    return f;
}

unsigned formato_copia_1(const Matriz& m) {
    // Bits 14..0 in reading order around the top-left finder.
    unsigned b = 0;
    auto ler = [&](int l, int c) { b = b << 1 | (m.modulo(l, c) ? 1u : 0u); };
    for (int c = 0; c <= 5; ++c) ler(8, c);  // bits 14..9
    ler(8, 7);                               // bit 8
    ler(8, 8);                               // bit 7
    ler(7, 8);                               // bit 6
    for (int l = 5; l >= 0; --l) ler(l, 8);  // bits 5..0
    return b;
}

unsigned formato_copia_2(const Matriz& m) {
    const int n = m.tamanho;
    unsigned b = 0;
    auto ler = [&](int l, int c) { b = b << 1 | (m.modulo(l, c) ? 1u : 0u); };
    for (int l = n - 1; l >= n - 7; --l) ler(l, 8);  // bits 14..8, bottom-left
    for (int c = n - 8; c <= n - 1; ++c) ler(8, c);  // bits 7..0, top-right
    return b;
}

// Writes a 15-bit format word in both copies, in the reading orders above (bit 14 first).
void escrever_formato(Matriz& m, unsigned palavra) {
    const int n = m.tamanho;
    int k = 14;
    auto por = [&](int l, int c) { m.modulos[static_cast<std::size_t>(l * n + c)] = (palavra >> k--) & 1; };
    for (int c = 0; c <= 5; ++c) por(8, c);
    por(8, 7);
    por(8, 8);
    por(7, 8);
    for (int l = 5; l >= 0; --l) por(l, 8);
    k = 14;
    for (int l = n - 1; l >= n - 7; --l) por(l, 8);
    for (int c = n - 8; c <= n - 1; ++c) por(8, c);
}

unsigned versao_bloco(const Matriz& m, bool inferior_esquerdo) {
    const int n = m.tamanho;
    unsigned b = 0;
    for (int k = 17; k >= 0; --k) {
        int l = n - 11 + k % 3, c = k / 3;
        if (!inferior_esquerdo) std::swap(l, c);
        b = b << 1 | (m.modulo(l, c) ? 1u : 0u);
    }
    return b;
}

bool mascara_vale(int mascara, int i, int j) {
    switch (mascara) {
        case 0: return (i + j) % 2 == 0;
        case 1: return i % 2 == 0;
        case 2: return j % 3 == 0;
        case 3: return (i + j) % 3 == 0;
        case 4: return (i / 2 + j / 3) % 2 == 0;
        case 5: return (i * j) % 2 + (i * j) % 3 == 0;
        case 6: return ((i * j) % 2 + (i * j) % 3) % 2 == 0;
        default: return ((i + j) % 2 + (i * j) % 3) % 2 == 0;
    }
}

// Reads the data codewords back: zigzag placement order, mask undone, blocks de-interleaved.
std::vector<int> ler_dados(const Matriz& m, int mascara) {
    const int versao = (m.tamanho - 17) / 4, n = m.tamanho;
    const auto f = modulos_de_funcao(versao);
    std::vector<int> bits;
    int sentido = -1;  // upwards first
    for (int dir = n - 1; dir > 0; dir -= 2) {
        if (dir == 6) --dir;
        for (int k = 0; k < n; ++k) {
            int l = sentido < 0 ? n - 1 - k : k;
            for (int c : {dir, dir - 1})
                if (!f[l][c]) bits.push_back((m.modulo(l, c) ? 1 : 0) ^ (mascara_vale(mascara, l, c) ? 1 : 0));
        }
        sentido = -sentido;
    }
    std::vector<int> palavras;
    for (std::size_t i = 0; i + 8 <= bits.size(); i += 8) {
        int w = 0;
        for (int t = 0; t < 8; ++t) w = w << 1 | bits[i + t];
        palavras.push_back(w);
    }
    const LinhaBlocos& t = TABELA_M[versao];
    std::vector<int> tamanhos;
    for (int i = 0; i < t.n1; ++i) tamanhos.push_back(t.d1);
    for (int i = 0; i < t.n2; ++i) tamanhos.push_back(t.d2);
    std::vector<std::vector<int>> blocos(tamanhos.size());
    std::size_t k = 0;
    for (int col = 0; col < std::max(t.d1, t.d2); ++col)
        for (std::size_t b = 0; b < blocos.size(); ++b)
            if (col < tamanhos[b]) blocos[b].push_back(palavras[k++]);
    std::vector<int> dados;
    for (auto& b : blocos) dados.insert(dados.end(), b.begin(), b.end());
    return dados;
}

// Mode indicator, count and bytes of the data codewords.
std::string segmento_de_bytes(const std::vector<int>& dados, int versao) {
    std::vector<int> bits;
    for (int w : dados)
        for (int t = 7; t >= 0; --t) bits.push_back((w >> t) & 1);
    std::size_t p = 0;
    auto ler = [&](int n) {
        int v = 0;
        for (int i = 0; i < n; ++i) v = v << 1 | bits[p++];
        return v;
    };
    if (ler(4) != 4) return "<modo não é byte>";
    const int contagem = ler(versao <= 9 ? 8 : 16);
    std::string s;
    for (int i = 0; i < contagem && p + 8 <= bits.size(); ++i) s.push_back(static_cast<char>(ler(8)));
    return s;
}

int mascara_do_formato(unsigned palavra) {
    for (int k = 0; k < 8; ++k)
        if (FORMATO_M[k] == palavra) return k;
    return -1;
}

}  // namespace

TEST(QrCode, cada_versao_na_sua_capacidade_e_lida_pelo_zbar) {
    for (int v = 1; v <= 15; ++v) {
        const std::string texto = texto_de(CAPACIDADE_M[v]);
        const Matriz m = qrcode::gerar(texto);
        EXPECT_EQ(m.tamanho, 4 * v + 17) << "versão " << v;
        EXPECT_EQ(decodificar_com_zbar(m), texto) << "versão " << v;
    }
}

TEST(QrCode, um_byte_alem_da_capacidade_sobe_uma_versao) {
    for (int v = 1; v < 15; ++v)
        EXPECT_EQ(qrcode::menor_versao(static_cast<std::size_t>(CAPACIDADE_M[v] + 1)), v + 1) << "versão " << v;
    EXPECT_EQ(qrcode::gerar(texto_de(14)).tamanho, 21);
    EXPECT_EQ(qrcode::gerar(texto_de(15)).tamanho, 25);
    EXPECT_EQ(qrcode::gerar(texto_de(412)).tamanho, 77);
}

TEST(QrCode, contagem_de_16_bits_a_partir_de_181_bytes) {
    // 180 bytes still fit version 9 with an 8-bit count; 181 need version 10 and a 16-bit count.
    for (int n : {180, 181}) {
        const std::string texto = texto_de(n);
        const Matriz m = qrcode::gerar(texto);
        EXPECT_EQ(m.tamanho, n == 180 ? 53 : 57);
        EXPECT_EQ(decodificar_com_zbar(m), texto) << n;
    }
}

TEST(QrCode, letras_acentuadas_contam_seus_bytes_utf8) {
    // "ã" is two bytes in UTF-8: 7 of them fill version 1 (14 bytes), 8 need version 2.
    std::string sete, oito;
    for (int i = 0; i < 7; ++i) sete += "\xC3\xA3";
    oito = sete + "\xC3\xA3";
    EXPECT_EQ(qrcode::gerar(sete).tamanho, 21);
    EXPECT_EQ(qrcode::gerar(oito).tamanho, 25);
    const std::string texto = "Pagamento a Jo\xC3\xA3o Concei\xC3\xA7\xC3\xA3o \xE2\x80\x94 S\xC3\xA3o Paulo";
    EXPECT_EQ(decodificar_com_zbar(qrcode::gerar(texto)), texto);
}

TEST(QrCode, texto_grande_demais_ou_vazio_e_recusado) {
    try {
        qrcode::gerar(texto_de(413));
        FAIL() << "413 bytes não cabem";
    } catch (const qrcode::QrError& e) {
        EXPECT_STREQ(e.what(), "Conteúdo de 413 bytes é maior que o suportado (412 bytes, versão 15 nível M).");
    }
    try {
        qrcode::gerar("");
        FAIL() << "texto vazio";
    } catch (const qrcode::QrError& e) {
        EXPECT_STREQ(e.what(), "Nada para codificar.");
    }
}

TEST(QrCode, padroes_fixos_em_toda_versao) {
    const std::array<std::array<int, 7>, 7> localizador = {{{1, 1, 1, 1, 1, 1, 1},
                                                            {1, 0, 0, 0, 0, 0, 1},
                                                            {1, 0, 1, 1, 1, 0, 1},
                                                            {1, 0, 1, 1, 1, 0, 1},
                                                            {1, 0, 1, 1, 1, 0, 1},
                                                            {1, 0, 0, 0, 0, 0, 1},
                                                            {1, 1, 1, 1, 1, 1, 1}}};
    for (int v = 1; v <= 15; ++v) {
        const Matriz m = qrcode::gerar(texto_de(CAPACIDADE_M[v]));
        const int n = m.tamanho;
        for (auto [l0, c0] : {std::pair{0, 0}, std::pair{0, n - 7}, std::pair{n - 7, 0}})
            for (int l = 0; l < 7; ++l)
                for (int c = 0; c < 7; ++c)
                    ASSERT_EQ(m.modulo(l0 + l, c0 + c), localizador[l][c] == 1)
                        << "versão " << v << " localizador " << l0 << "," << c0;
        for (int i = 0; i < 8; ++i) {  // light separators
            EXPECT_FALSE(m.modulo(7, i));
            EXPECT_FALSE(m.modulo(i, 7));
            EXPECT_FALSE(m.modulo(7, n - 1 - i));
            EXPECT_FALSE(m.modulo(n - 8, i));
        }
        for (int i = 8; i <= n - 9; ++i) {
            EXPECT_EQ(m.modulo(6, i), i % 2 == 0) << "versão " << v << " temporização linha";
            EXPECT_EQ(m.modulo(i, 6), i % 2 == 0) << "versão " << v << " temporização coluna";
        }
        EXPECT_TRUE(m.modulo(n - 8, 8)) << "módulo escuro, versão " << v;
    }
}

TEST(QrCode, as_duas_copias_do_formato_dizem_nivel_m_e_a_mesma_mascara) {
    for (int v = 1; v <= 15; ++v) {
        const Matriz m = qrcode::gerar(texto_de(CAPACIDADE_M[v] - v));
        const unsigned a = formato_copia_1(m), b = formato_copia_2(m);
        EXPECT_EQ(a, b) << "versão " << v;
        EXPECT_GE(mascara_do_formato(a), 0) << "versão " << v << ": formato não é de nível M";
    }
}

TEST(QrCode, informacao_de_versao_a_partir_da_7) {
    for (int v = 7; v <= 15; ++v) {
        const Matriz m = qrcode::gerar(texto_de(CAPACIDADE_M[v]));
        EXPECT_EQ(versao_bloco(m, true), INFO_VERSAO[v]) << "versão " << v;
        EXPECT_EQ(versao_bloco(m, false), INFO_VERSAO[v]) << "versão " << v;
    }
}

TEST(QrCode, dados_lidos_de_volta_na_ordem_de_colocacao) {
    for (int n : {1, 14, 15, 61, 122, 180, 181, 300, 412}) {
        const std::string texto = texto_de(n);
        const Matriz m = qrcode::gerar(texto);
        const int versao = (m.tamanho - 17) / 4;
        const int mascara = mascara_do_formato(formato_copia_1(m));
        ASSERT_GE(mascara, 0);
        EXPECT_EQ(segmento_de_bytes(ler_dados(m, mascara), versao), texto) << n << " bytes";
    }
}

TEST(QrCode, mascara_escolhida_tem_a_menor_penalidade_e_empate_fica_com_a_menor) {
    // Re-masks the returned matrix with each of the eight patterns (data modules only, format words
    // of the standard in both copies) and scores each with the hand-checked penalty. At 79 bytes
    // masks 2 and 4 tie for the lowest penalty, so the lower number must be the one chosen.
    for (int n : {20, 79, 84, 152, 300}) {
        const Matriz m = qrcode::gerar(texto_de(n));
        const int versao = m.versao(), lado = m.tamanho;
        const int escolhida = mascara_do_formato(formato_copia_1(m));
        ASSERT_GE(escolhida, 0);
        const auto funcao = modulos_de_funcao(versao);
        int penalidades[8];
        for (int k = 0; k < 8; ++k) {
            Matriz outra = m;
            for (int l = 0; l < lado; ++l)
                for (int c = 0; c < lado; ++c)
                    if (!funcao[l][c] && mascara_vale(escolhida, l, c) != mascara_vale(k, l, c))
                        outra.modulos[static_cast<std::size_t>(l * lado + c)] ^= 1;
            escrever_formato(outra, FORMATO_M[k]);
            ASSERT_EQ(mascara_do_formato(formato_copia_1(outra)), k);
            ASSERT_EQ(formato_copia_2(outra), FORMATO_M[k]);
            if (k == escolhida) {
                ASSERT_EQ(outra.modulos, m.modulos) << n << " bytes";
            }
            penalidades[k] = qrcode::penalidade(outra);
        }
        if (n == 79) {
            EXPECT_EQ(escolhida, 2);
            EXPECT_EQ(penalidades[4], penalidades[2]) << "o caso de empate mudou";
        }
        for (int k = 0; k < 8; ++k) {
            if (k < escolhida)
                EXPECT_GT(penalidades[k], penalidades[escolhida]) << n << " bytes, máscara " << k;
            else
                EXPECT_GE(penalidades[k], penalidades[escolhida]) << n << " bytes, máscara " << k;
        }
    }
}

TEST(QrCode, gerador_de_grau_10_e_o_publicado) {
    // Generator for 10 error-correction codewords: exponents 0, 251, 67, 46, 61, 118, 70, 64, 94,
    // 32, 45 of α, i.e. these coefficients.
    const std::vector<std::uint8_t> esperado = {1, 216, 194, 159, 111, 199, 94, 95, 113, 157, 193};
    EXPECT_EQ(qrcode::polinomio_gerador(10), esperado);
}

TEST(QrCode, quantidade_de_correcao_fora_da_faixa_e_recusada) {
    // A negative count once sized the work buffer from a wrapped-around number and wrote past it.
    const std::vector<std::uint8_t> dados = {0x10, 0x20, 0x0C};
    for (int q : {-1, -300, 255, 1000}) {
        try {
            qrcode::correcao(dados, q);
            ADD_FAILURE() << q << " aceito";
        } catch (const qrcode::QrError& e) {
            EXPECT_EQ(std::string(e.what()),
                      "Quantidade de palavras de correção fora da faixa de 0 a 254: " + std::to_string(q) + ".");
        }
        EXPECT_THROW(qrcode::polinomio_gerador(q), qrcode::QrError) << q;
    }
    EXPECT_TRUE(qrcode::correcao(dados, 0).empty());
    EXPECT_EQ(qrcode::polinomio_gerador(0), std::vector<std::uint8_t>{1});
    // Degree 1 is x − α^0 = x + 1.
    EXPECT_EQ(qrcode::polinomio_gerador(1), (std::vector<std::uint8_t>{1, 1}));
}

TEST(QrCode, correcao_do_exemplo_01234567_em_1_m) {
    // The standard's worked example: "01234567" in numeric mode at 1-M.
    const std::vector<std::uint8_t> dados = {0x10, 0x20, 0x0C, 0x56, 0x61, 0x80, 0xEC, 0x11,
                                             0xEC, 0x11, 0xEC, 0x11, 0xEC, 0x11, 0xEC, 0x11};
    const std::vector<std::uint8_t> esperado = {0xA5, 0x24, 0xD4, 0xC1, 0xED, 0x36, 0xC7, 0x87, 0x2C, 0x55};
    EXPECT_EQ(qrcode::correcao(dados, 10), esperado);
}

TEST(QrCode, penalidade_calculada_a_mao) {
    struct Caso {
        const char* nome;
        int esperada;
        bool (*escuro)(int, int);
    } casos[] = {
        // All light: 42 lines of one run of 21 (3 + 16 each) = 798; 400 squares × 3 = 1200; no
        // finder look-alike; 0 % dark gives 10 × (50 div 5) = 100. Total 2098.
        {"toda clara", 2098, [](int, int) { return false; }},
        // Chessboard: no run, no square, no look-alike; 221 of 441 dark is 50 %: nothing.
        {"xadrez", 0, [](int l, int c) { return (l + c) % 2 == 0; }},
        // Row 0 opens with the finder look-alike 10111010000, all else light. Runs: row 0 ends in
        // 14 light (12), 20 light rows (380), 5 columns of 1 dark + 20 light (5 × 18), 16 light
        // columns (304): 786. Look-alike: 40. Squares: 13 light ones on rows 0-1 (columns 7-20)
        // plus 19 × 20 below: 393 × 3 = 1179. 5 dark of 441 is 1 %: 10 × (49 div 5) = 90. 2095.
        {"semelhante ao localizador", 2095,
         [](int l, int c) { return l == 0 && c <= 10 && std::string_view("10111010000")[c] == '1'; }},
        // The same row mirrored (00001011101 at the end): every rule gives the same, the reversed
        // look-alike included.
        {"semelhante invertido", 2095,
         [](int l, int c) { return l == 0 && c >= 10 && std::string_view("00001011101")[c - 10] == '1'; }},
    };
    for (const auto& c : casos) {
        Matriz m;
        m.tamanho = 21;
        for (int l = 0; l < 21; ++l)
            for (int k = 0; k < 21; ++k) m.modulos.push_back(c.escuro(l, k) ? 1 : 0);
        EXPECT_EQ(qrcode::penalidade(m), c.esperada) << c.nome;
    }
}
