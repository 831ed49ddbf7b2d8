/*
 * Turns a string of bytes into the module matrix of a QR Code at correction level M, using the
 * smallest of versions 1 to 15 that holds it. The bytes become padded data codewords, which are
 * cut into blocks, given Reed-Solomon correction and interleaved. Their bits then fill, in zigzag
 * order, the positions the function patterns leave unreserved, and of eight masked candidates the
 * one with the lowest penalty is returned. The version chosen at the start indexes both tables and
 * sets the matrix side, so the same number must reach each step.
 */
#include "pelmar_core/boleto/qrcode.h"

#include <algorithm>
#include <cstdlib>
#include <string>
#include <utility>

namespace pelmar::core::boleto::qrcode {

// Indexed by version, with an unused row 0. A row gives the correction bytes per block, then two
// groups of block count and data bytes per block; {0, 0} means no second group. Version 8 has 2
// blocks of 38 and 2 of 39, so 154 data bytes plus 4 × 22 of correction, 242 in all.
const std::array<BlocosVersao, VERSAO_MAXIMA + 1> BLOCOS_M = {{
    {0, {{{0, 0}, {0, 0}}}},
    {10, {{{1, 16}, {0, 0}}}},
    {16, {{{1, 28}, {0, 0}}}},
    {26, {{{1, 44}, {0, 0}}}},
    {18, {{{2, 32}, {0, 0}}}},
    {24, {{{2, 43}, {0, 0}}}},
    {16, {{{4, 27}, {0, 0}}}},
    {18, {{{4, 31}, {0, 0}}}},
    {22, {{{2, 38}, {2, 39}}}},
    {22, {{{3, 36}, {2, 37}}}},
    {26, {{{4, 43}, {1, 44}}}},
    {30, {{{1, 50}, {4, 51}}}},
    {22, {{{6, 36}, {2, 37}}}},
    {22, {{{8, 37}, {1, 38}}}},
    {24, {{{4, 40}, {5, 41}}}},
    {24, {{{5, 41}, {5, 42}}}},
}};

// Centres of the alignment patterns, the same list serving rows and columns. From version 2 on the
// last entry equals the matrix side minus 7, which montar_base relies on to recognise the corners
// taken by finders.
const std::array<std::vector<int>, VERSAO_MAXIMA + 1> ALINHAMENTO = {{
    {},
    {},
    {6, 18},
    {6, 22},
    {6, 26},
    {6, 30},
    {6, 34},
    {6, 22, 38},
    {6, 24, 42},
    {6, 26, 46},
    {6, 28, 50},
    {6, 30, 54},
    {6, 32, 58},
    {6, 34, 62},
    {6, 26, 46, 66},
    {6, 26, 48, 70},
}};

namespace {

// GF(256) over x^8 + x^4 + x^3 + x^2 + 1. The exponent table is doubled so that a product is
// exp[log a + log b] without a modulo.
struct CorpoGalois {
    std::array<std::uint8_t, 512> exp{};
    // log[0] stays 0 but means nothing, because zero is no power of 2; mult returns before reading
    // it.
    std::array<int, 256> log{};
    CorpoGalois() {
        int x = 1;
        for (int i = 0; i < 255; ++i) {
            exp[i] = static_cast<std::uint8_t>(x);
            log[x] = i;
            x <<= 1;
            // Reduces by the polynomial once x outgrows a byte: 128 doubles to 256, and 256 ^ 285
            // = 29, so exp[8] is 29.
            if (x & 0x100) x ^= 285;
        }
        // The powers repeat every 255 steps. Two logs add up to at most 254 + 254 = 508, which
        // stays inside the 512 entries.
        for (int i = 255; i < 512; ++i) exp[i] = exp[i - 255];
    }
    std::uint8_t mult(std::uint8_t a, std::uint8_t b) const {
        if (a == 0 || b == 0) return 0;
        return exp[log[a] + log[b]];
    }
};

// The tables are built on the first call and shared read-only from then on.
const CorpoGalois& gf() {
    static const CorpoGalois corpo;
    return corpo;
}

int dados_da_versao(int versao) {
    int total = 0;
    for (const auto& g : BLOCOS_M[versao].grupos) total += g.quantidade * g.dados_por_bloco;
    return total;
}

// Eight bits count up to 255 bytes, enough for version 9, which holds 180; version 10 holds 213
// but takes the wider field.
int bits_contagem(int versao) { return versao <= 9 ? 8 : 16; }

// Subtracts the mode and count bits rounded up to whole bytes: 12 bits cost 2 bytes and 20 bits
// cost 3. Version 1 therefore takes 16 - 2 = 14 bytes of text, version 15 takes 415 - 3 = 412.
int capacidade_em_bytes(int versao) { return dados_da_versao(versao) - (4 + bits_contagem(versao) + 7) / 8; }

// A bit stream kept as one 0 or 1 per element, most significant bit first.
class Bits {
public:
    void por(unsigned valor, int quantidade) {
        for (int i = quantidade - 1; i >= 0; --i) bits_.push_back(static_cast<std::uint8_t>((valor >> i) & 1));
    }
    std::size_t tamanho() const { return bits_.size(); }
    // Packs eight bits to a byte. Bits beyond the last whole byte are dropped, so the stream must
    // be aligned first.
    std::vector<std::uint8_t> bytes() const {
        std::vector<std::uint8_t> r(bits_.size() / 8, 0);
        for (std::size_t i = 0; i < r.size() * 8; ++i) r[i / 8] = static_cast<std::uint8_t>(r[i / 8] << 1 | bits_[i]);
        return r;
    }

private:
    std::vector<std::uint8_t> bits_;
};

// Mode, count, the bytes, terminator, byte alignment and the alternating pad bytes.
std::vector<std::uint8_t> codificar_dados(std::string_view bytes, int versao) {
    // The text must already fit the version, as menor_versao ensures: the subtraction for the
    // terminator is unsigned and would wrap round otherwise.
    const std::size_t capacidade = static_cast<std::size_t>(dados_da_versao(versao)) * 8;
    Bits b;
    b.por(MODO_BYTE, 4);
    b.por(static_cast<unsigned>(bytes.size()), bits_contagem(versao));
    for (unsigned char c : bytes) b.por(c, 8);
    b.por(0, static_cast<int>(std::min<std::size_t>(4, capacidade - b.tamanho())));
    // The outer % 8 keeps an aligned stream from gaining a whole zero byte.
    b.por(0, static_cast<int>((8 - b.tamanho() % 8) % 8));
    // Padding starts with 236 whatever the length. Two bytes of text in version 1 fill 4 + 8 + 16
    // + 4 = 32 bits, leaving 12 of the 16 bytes to pad.
    for (bool primeiro = true; b.tamanho() < capacidade; primeiro = !primeiro) b.por(primeiro ? 236 : 17, 8);
    return b.bytes();
}

// Cuts the data into the version's blocks, adds each block's correction and interleaves
// data column by column, then correction the same way.
std::vector<std::uint8_t> intercalar(const std::vector<std::uint8_t>& dados, int versao) {
    // Expects exactly the number of data bytes the version's row adds up to, since the blocks are
    // cut by position without a length check.
    const BlocosVersao& tabela = BLOCOS_M[versao];
    std::vector<std::vector<std::uint8_t>> blocos;
    std::vector<std::vector<std::uint8_t>> correcoes;
    std::size_t inicio = 0;
    for (const auto& g : tabela.grupos)
        for (int i = 0; i < g.quantidade; ++i) {
            blocos.emplace_back(dados.begin() + static_cast<std::ptrdiff_t>(inicio),
                                dados.begin() + static_cast<std::ptrdiff_t>(inicio + g.dados_por_bloco));
            correcoes.push_back(correcao(blocos.back(), tabela.correcao_por_bloco));
            inicio += static_cast<std::size_t>(g.dados_por_bloco);
        }
    std::vector<std::uint8_t> saida;
    auto por_colunas = [&saida](const std::vector<std::vector<std::uint8_t>>& lista) {
        std::size_t maior = 0;
        for (const auto& b : lista) maior = std::max(maior, b.size());
        // Shorter blocks simply drop out of the last column: in version 8 columns 0 to 37 give
        // four bytes each and column 38 only two.
        for (std::size_t c = 0; c < maior; ++c)
            for (const auto& b : lista)
                if (c < b.size()) saida.push_back(b[c]);
    };
    por_colunas(blocos);
    por_colunas(correcoes);
    return saida;
}

// The matrix with its function patterns drawn, and which modules are not data positions.
struct Base {
    Matriz m;
    // Marks light function modules as well as dark ones, so a module's colour never decides
    // whether data may go there.
    std::vector<std::uint8_t> reservado;

    explicit Base(int versao) {
        // The side runs from 21 modules in version 1 to 77 in version 15 and is always odd.
        m.tamanho = 4 * versao + 17;
        m.modulos.assign(static_cast<std::size_t>(m.tamanho * m.tamanho), 0);
        reservado.assign(m.modulos.size(), 0);
    }
    void por(int l, int c, bool escuro) {
        m.modulos[static_cast<std::size_t>(l * m.tamanho + c)] = escuro ? 1 : 0;
        reservado[static_cast<std::size_t>(l * m.tamanho + c)] = 1;
    }
    bool livre(int l, int c) const { return !reservado[static_cast<std::size_t>(l * m.tamanho + c)]; }
};

void desenhar_localizador(Base& b, int l0, int c0) {
    // 7×7 finder plus its light separator, clipped at the matrix edge.
    for (int dl = -1; dl <= 7; ++dl)
        for (int dc = -1; dc <= 7; ++dc) {
            int l = l0 + dl, c = c0 + dc;
            if (l < 0 || c < 0 || l >= b.m.tamanho || c >= b.m.tamanho) continue;
            bool dentro = dl >= 0 && dl <= 6 && dc >= 0 && dc <= 6;
            bool borda = dl == 0 || dl == 6 || dc == 0 || dc == 6;
            bool miolo = dl >= 2 && dl <= 4 && dc >= 2 && dc <= 4;
            // borda also holds for separator modules in line with the ring, such as dl = 0, dc =
            // -1; dentro keeps those light.
            b.por(l, c, dentro && (borda || miolo));
        }
}

Base montar_base(int versao) {
    Base b(versao);
    const int n = b.m.tamanho;
    desenhar_localizador(b, 0, 0);
    desenhar_localizador(b, 0, n - 7);
    desenhar_localizador(b, n - 7, 0);
    for (int l : ALINHAMENTO[versao])
        for (int c : ALINHAMENTO[versao]) {
            // These three centres fall on the finders, and drawing there would overwrite them.
            if ((l == 6 && c == 6) || (l == 6 && c == n - 7) || (l == n - 7 && c == 6)) continue;
            // The larger of the two offsets is the distance from the centre: 0 and 2 are dark, 1
            // is light, giving a 5×5 ring with a dot.
            for (int dl = -2; dl <= 2; ++dl)
                for (int dc = -2; dc <= 2; ++dc)
                    b.por(l + dl, c + dc, std::max(std::abs(dl), std::abs(dc)) != 1);
        }
    // Alignment patterns centred on row or column 6 are crossed here without damage: their centres
    // are even, so both drawings put dark modules on the same even positions.
    for (int i = 8; i <= n - 9; ++i) {
        b.por(6, i, i % 2 == 0);
        b.por(i, 6, i % 2 == 0);
    }
    // Format areas stay light until each mask writes its own format bits.
    for (int i = 0; i <= 8; ++i) {
        // At i = 6 both modules belong to the timing patterns and must stay dark.
        if (i != 6) {
            b.por(8, i, false);
            b.por(i, 8, false);
        }
    }
    for (int i = 0; i < 8; ++i) {
        b.por(8, n - 1 - i, false);
        b.por(n - 1 - i, 8, false);
    }
    // The loop above has just made this module light, so it has to be darkened afterwards. No
    // format bit is written here later.
    b.por(n - 8, 8, true);
    if (versao >= 7)
        for (int k = 0; k < 18; ++k) {
            // Reserves the two 3×6 areas with the same index formula escrever_versao uses; the two
            // must change together.
            b.por(n - 11 + k % 3, k / 3, false);
            b.por(k / 3, n - 11 + k % 3, false);
        }
    return b;
}

// Data positions in the zigzag order: column pairs from the right, skipping the timing column,
// alternating upwards and downwards, right column before left.
std::vector<int> ordem_de_colocacao(const Base& b) {
    const int n = b.m.tamanho;
    std::vector<int> ordem;
    bool subindo = true;
    for (int direita = n - 1; direita >= 1; direita -= 2) {
        // Shifts the remaining pairs one column left, so version 1 goes 20, 18, ... 8, then 5, 3,
        // 1, and column 0 is still reached.
        if (direita == 6) direita = 5;
        for (int k = 0; k < n; ++k) {
            int l = subindo ? n - 1 - k : k;
            for (int c = direita; c >= direita - 1; --c)
                if (b.livre(l, c)) ordem.push_back(l * n + c);
        }
        subindo = !subindo;
    }
    return ordem;
}

// True where the mask flips the module at row i, column j. The divisions in case 4 are integer
// ones, and mask 7 falls to the default.
bool condicao_mascara(int mascara, int i, int j) {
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

// Remainder of `dados` shifted left by the generator's degree, divided by the generator (BCH).
unsigned resto_bch(unsigned dados, unsigned gerador, int grau) {
    unsigned r = dados << grau;
    // Clears the set bits from the top down, so gerador must have its highest bit at position
    // grau. For version 7 with 0x1F25, 0x7000 ^ 0x7C94 leaves 0xC94.
    for (int bit = 31; bit >= grau; --bit)
        if (r & (1u << bit)) r ^= gerador << (bit - grau);
    return r;
}

void escrever_formato(Matriz& m, int mascara) {
    const unsigned dados = static_cast<unsigned>(BITS_NIVEL_M << 3 | mascara);
    // Five data bits and ten check bits. The final XOR keeps a zero level and mask from giving
    // fifteen light modules.
    const unsigned bits = ((dados << 10) | resto_bch(dados, 0x537, 10)) ^ 0x5412;
    const int n = m.tamanho;
    auto bit = [bits](int k) -> std::uint8_t { return (bits >> k) & 1; };
    auto por = [&m](int l, int c, std::uint8_t v) { m.modulos[static_cast<std::size_t>(l * m.tamanho + c)] = v; };
    // Around the top-left finder: column 8 downwards (skipping the timing row), then row 8 leftwards.
    for (int k = 0; k <= 5; ++k) por(k, 8, bit(k));
    por(7, 8, bit(6));
    por(8, 8, bit(7));
    // Column 6 is stepped over too: bit 8 sits in column 7 and bit 9 in column 5.
    por(8, 7, bit(8));
    for (int k = 9; k < 15; ++k) por(8, 14 - k, bit(k));
    // Second copy: row 8 at the top-right (bits 0-7), column 8 at the bottom-left (bits 8-14).
    for (int k = 0; k < 8; ++k) por(8, n - 1 - k, bit(k));
    // Bit 8 starts at row n - 7, just below the module that is always dark.
    for (int k = 8; k < 15; ++k) por(n - 15 + k, 8, bit(k));
}

void escrever_versao(Matriz& m, int versao) {
    if (versao < 7) return;
    // Six version bits above twelve check bits; version 7 gives 0x7C94.
    const unsigned bits = static_cast<unsigned>(versao) << 12 | resto_bch(static_cast<unsigned>(versao), 0x1F25, 12);
    const int n = m.tamanho;
    for (int k = 0; k < 18; ++k) {
        const std::uint8_t v = (bits >> k) & 1;
        m.modulos[static_cast<std::size_t>((n - 11 + k % 3) * n + k / 3)] = v;
        // The second copy is the first with row and column swapped.
        m.modulos[static_cast<std::size_t>((k / 3) * n + n - 11 + k % 3)] = v;
    }
}

// Rules 1 and 3 along one line of modules, read through `em(k)`.
template <typename Leitor>
int penalidade_linha(int n, Leitor em) {
    static constexpr std::uint8_t PADRAO[11] = {1, 0, 1, 1, 1, 0, 1, 0, 0, 0, 0};
    int total = 0;
    int corrida = 1;
    // Runs one step past the end so that a run touching the edge is closed and counted; k < n is
    // tested first, so em(n) is never read.
    for (int k = 1; k <= n; ++k) {
        if (k < n && em(k) == em(k - 1)) {
            ++corrida;
            continue;
        }
        // A run of 5 costs 3 and each further module 1 more, so 7 in a row cost 5.
        if (corrida >= 5) total += 3 + corrida - 5;
        corrida = 1;
    }
    // Windows overlap, and the pattern counts in either direction, with its four light modules
    // after or before it.
    for (int k = 0; k + 11 <= n; ++k) {
        bool direto = true, inverso = true;
        for (int t = 0; t < 11 && (direto || inverso); ++t) {
            direto = direto && em(k + t) == PADRAO[t];
            inverso = inverso && em(k + t) == PADRAO[10 - t];
        }
        if (direto) total += 40;
        if (inverso) total += 40;
    }
    return total;
}

}  // namespace

int penalidade(const Matriz& m) {
    const int n = m.tamanho;
    auto v = [&m, n](int l, int c) { return m.modulos[static_cast<std::size_t>(l * n + c)]; };
    int total = 0;
    for (int i = 0; i < n; ++i) {
        total += penalidade_linha(n, [&](int k) { return v(i, k); });
        total += penalidade_linha(n, [&](int k) { return v(k, i); });
    }
    for (int l = 0; l + 1 < n; ++l)
        for (int c = 0; c + 1 < n; ++c) {
            const auto x = v(l, c);
            // Overlapping squares each count, so a 3×3 area of one colour costs 12.
            if (x == v(l, c + 1) && x == v(l + 1, c) && x == v(l + 1, c + 1)) total += 3;
        }
    long escuros = 0;
    for (auto x : m.modulos) escuros += x;
    // The percentage is cut to a whole number, and then each full 5 points away from 50 costs 10:
    // 46% costs nothing, 44% costs 10. The matrix must not be empty, as its area is the divisor.
    const long p = escuros * 100 / (static_cast<long>(n) * n);
    total += static_cast<int>(10 * (std::abs(p - 50) / 5));
    return total;
}

std::vector<std::uint8_t> polinomio_gerador(int grau) {
    // A Reed-Solomon block over GF(256) holds at most 255 codewords, one of them data; beyond that
    // the powers of α would run past the exponent table.
    if (grau < 0 || grau > 254)
        throw QrError("Quantidade de palavras de correção fora da faixa de 0 a 254: " + std::to_string(grau) + ".");
    const auto& g = gf();
    std::vector<std::uint8_t> p{1};
    for (int e = 0; e < grau; ++e) {
        // p × (x − α^e); in GF(2^8) subtraction is addition (XOR).
        std::vector<std::uint8_t> q(p.size() + 1, 0);
        // Coefficients run from the highest degree down, so q[i] takes the product by x and q[i +
        // 1] the product by α^e. Degree 2 gives {1, 3, 2}; degree 0 leaves {1}.
        for (std::size_t i = 0; i < p.size(); ++i) {
            q[i] ^= p[i];
            q[i + 1] ^= g.mult(p[i], g.exp[static_cast<std::size_t>(e)]);
        }
        p = std::move(q);
    }
    return p;
}

std::vector<std::uint8_t> correcao(const std::vector<std::uint8_t>& dados, int quantidade) {
    const auto& g = gf();
    // Checks the quantity before any buffer is sized from it.
    const std::vector<std::uint8_t> gerador = polinomio_gerador(quantidade);
    std::vector<std::uint8_t> resto(dados);
    resto.resize(dados.size() + static_cast<std::size_t>(quantidade), 0);
    for (std::size_t i = 0; i < dados.size(); ++i) {
        // Taken as a copy because the first round of the inner loop zeroes resto[i], the
        // generator's leading coefficient being 1.
        const std::uint8_t fator = resto[i];
        if (fator == 0) continue;
        for (std::size_t k = 0; k < gerador.size(); ++k) resto[i + k] ^= g.mult(gerador[k], fator);
    }
    // The division has cleared the data part, so the tail is the remainder: data {1} with quantity
    // 2 yields {3, 2}.
    return {resto.end() - quantidade, resto.end()};
}

// Tries versions in ascending order, so the first fit is the smallest: 14 bytes give version 1, 15
// give version 2, and 413 fail.
int menor_versao(std::size_t quantidade_bytes) {
    for (int v = 1; v <= VERSAO_MAXIMA; ++v)
        if (quantidade_bytes <= static_cast<std::size_t>(capacidade_em_bytes(v))) return v;
    throw QrError("Conteúdo de " + std::to_string(quantidade_bytes) + " bytes é maior que o suportado (" +
                  std::to_string(capacidade_em_bytes(VERSAO_MAXIMA)) + " bytes, versão 15 nível M).");
}

Matriz gerar(std::string_view texto) {
    if (texto.empty()) throw QrError("Nada para codificar.");
    // The caller's text is UTF-8 already: its bytes are the byte-mode segment, with no ECI.
    const int versao = menor_versao(texto.size());
    const std::vector<std::uint8_t> palavras = intercalar(codificar_dados(texto, versao), versao);
    const Base base = montar_base(versao);
    const std::vector<int> ordem = ordem_de_colocacao(base);
    // Fewer bits than positions is normal: version 2 has 44 × 8 = 352 bits for 359 positions. Only
    // an excess means the tables disagree.
    if (palavras.size() * 8 > ordem.size())
        throw QrError(std::to_string(palavras.size() * 8) + " bits para " + std::to_string(ordem.size()) +
                      " posições — erro nas tabelas.");

    Matriz melhor;
    int menor = -1;
    // One working matrix serves all masks, because each pass rewrites every data position and the
    // format bits; nothing of the previous mask remains.
    Matriz m = base.m;
    for (int mascara = 0; mascara < 8; ++mascara) {
        for (std::size_t k = 0; k < ordem.size(); ++k) {
            const int pos = ordem[k];
            // Positions left over after the last codeword hold 0, but are masked like the rest.
            std::uint8_t bit = k < palavras.size() * 8 ? (palavras[k / 8] >> (7 - k % 8)) & 1 : 0;
            if (condicao_mascara(mascara, pos / m.tamanho, pos % m.tamanho)) bit ^= 1;
            m.modulos[static_cast<std::size_t>(pos)] = bit;
        }
        // Must come before the penalty, which counts the format and version modules too.
        escrever_formato(m, mascara);
        escrever_versao(m, versao);
        const int p = penalidade(m);
        // The strict comparison keeps the lowest mask number on a tie; -1 marks that no candidate
        // exists yet, as a penalty is never negative.
        if (menor < 0 || p < menor) {
            menor = p;
            melhor = m;
        }
    }
    return melhor;
}

}  // namespace pelmar::core::boleto::qrcode
