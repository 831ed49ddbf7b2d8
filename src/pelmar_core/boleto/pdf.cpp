/*
 * Draws bank slips as PDF pages, one page per DadosBoleto. gerar_varios builds each page with
 * _pagina, which lays out the payer's receipt, a cut line, the compensation slip and the barcode,
 * and hands the finished content streams to _montar_pdf. The drawing helpers share one Tela, which
 * collects PDF operators in the order they are called, so a later shape paints over an earlier one
 * and a colour stays in force until it is changed. Helpers that draw a block return the y of its
 * bottom, and the next block starts from there.
 */
#include "pelmar_core/boleto/pdf.h"

#include "pelmar_core/boleto/qrcode.h"
#include "pelmar_core/pdf/escritor.h"

#include <fmt/format.h>

namespace pelmar::core::boleto::pdf {

namespace ex = exportacao_service;

namespace {

constexpr double MARGEM = 20 * MM;
constexpr double TOPO = 18 * MM;
constexpr double LARGURA = LARGURA_PAGINA - 2 * MARGEM;  // the slip, about 481.61
constexpr double DIREITA = 120;                           // the right column
constexpr double ESQUERDA = LARGURA - DIREITA;            // the left part
constexpr double LINHA = 22;                              // a row of fields

// The page canvas: coordinates from the top-left corner, y growing downwards, as a paper slip
// is measured; each operation becomes one line of the content stream.
class Tela {
public:
    void texto(double x, double y, double tamanho, std::string_view t, bool negrito = false) {
        // An empty value adds no operator, so optional fields simply leave their box blank.
        if (t.empty()) return;
        // y is the top of the text; its baseline lies one font size below.
        ops_.push_back(ex::_texto_pdf(negrito, tamanho, n(x), n(ALTURA_PAGINA - y - tamanho), t));
    }
    void texto_a_direita(double fim, double y, double tamanho, std::string_view t, bool negrito = false) {
        texto(fim - ex::_largura(t, tamanho), y, tamanho, t, negrito);
    }
    // The width is written with each stroke, so the thick 1.2 line of the header does not carry
    // over to the next thin one.
    void linha(double x1, double y1, double x2, double y2, double largura = 0.6) {
        ops_.push_back(fmt::format("{} w {} {} m {} {} l S", ex::_numero_curto(largura), n(x1),
                                   n(ALTURA_PAGINA - y1), n(x2), n(ALTURA_PAGINA - y2)));
    }
    void retangulo(double x, double y, double largura, double altura) {
        // PDF measures y upwards and "re" starts from the lower-left corner, so it is the bottom
        // edge, y + altura, that is flipped. The shape is filled with the current colour.
        ops_.push_back(fmt::format("{} {} {} {} re f", n(x), n(ALTURA_PAGINA - (y + altura)), n(largura), n(altura)));
    }
    void tracejada(double x1, double x2, double y) {
        // The dash pattern belongs to the graphics state and outlasts the stroke; without the
        // reset below, every later line on the page would be dashed too.
        ops_.push_back("[3 3] 0 d");
        linha(x1, y, x2, y);
        ops_.push_back("[] 0 d");
    }
    // Sets the fill colour, three components from 0 to 1, used by text and filled rectangles;
    // strokes made by linha are not affected.
    void cor(std::string_view rgb) { ops_.push_back(fmt::format("{} rg", rgb)); }

    std::string conteudo() const {
        std::string r;
        for (const auto& op : ops_) {
            if (!r.empty()) r += '\n';
            r += op;
        }
        return r;
    }

private:
    static std::string n(double v) { return ex::_numero_2casas(v); }
    std::vector<std::string> ops_;
};

std::string _data(const std::optional<Data>& d) { return d ? nucleo::data_br(*d) : std::string(); }

std::string _valor(const std::optional<Decimal>& v) { return v ? valor_impresso(*v) : std::string(); }

// Used on pairs joined by three spaces: when one side is empty the leftover separator goes, and
// when both are empty nothing is drawn.
std::string _aparado(const std::string& t) {
    const auto ini = t.find_first_not_of(" \t\r\n\v\f");
    if (ini == std::string::npos) return {};
    return t.substr(ini, t.find_last_not_of(" \t\r\n\v\f") - ini + 1);
}

struct Celula {
    double largura;
    // A view, so the label must outlive the cell; the callers pass literals. The value is an owned
    // string because _data and _valor return temporaries.
    std::string_view rotulo;
    std::string valor;
};

// A field: a line along its top, the label small in the corner, the value on the bottom edge.
void _campo(Tela& tela, double x, double y, double largura, double altura, std::string_view rotulo,
            std::string_view valor, bool negrito = false, bool a_direita = false) {
    // Only the top edge is drawn here. The bottom edge comes from the block below, or from the
    // closing line in _pagador, and the vertical lines come from the callers.
    tela.linha(x, y, x + largura, y);
    tela.texto(x + 2, y + 1, 5.5, rotulo);
    if (a_direita)
        tela.texto_a_direita(x + largura - 3, y + altura - 9, 9, valor, negrito);
    else
        tela.texto(x + 3, y + altura - 9, 9, valor, negrito);
}

// A row of left cells, each after the first parted from the one before by a vertical line, and
// the right-column cell after them.
void _linha_de_campos(Tela& tela, double x, double y, const std::vector<Celula>& celulas, std::string_view rotulo,
                      const std::string& valor, bool negrito) {
    // Runs along the left edges of the cells. Their widths should add up to ESQUERDA, since the
    // right column starts there whatever the sum is.
    double cx = x;
    for (std::size_t i = 0; i < celulas.size(); ++i) {
        if (i) tela.linha(cx, y, cx, y + LINHA);
        _campo(tela, cx, y, celulas[i].largura, LINHA, celulas[i].rotulo, celulas[i].valor);
        cx += celulas[i].largura;
    }
    tela.linha(x + ESQUERDA, y, x + ESQUERDA, y + LINHA);
    _campo(tela, x + ESQUERDA, y, DIREITA, LINHA, rotulo, valor, negrito, true);
}

double _cabecalho(Tela& tela, double x, double y, std::string_view titulo, const DadosBoleto& d) {
    tela.texto(x, y - 3, 6, titulo);
    tela.linha(x, y + 16, x + LARGURA, y + 16, 1.2);
    tela.texto(x + 2, y + 1, 11, d.banco_nome, true);
    tela.linha(x + 118, y, x + 118, y + 16);
    tela.linha(x + 178, y, x + 178, y + 16);
    tela.texto(x + 126, y + 1, 12, codigo_banco_com_dv(d.banco_codigo), true);
    tela.texto_a_direita(x + LARGURA - 2, y + 1, 10.5, d.linha_digitavel, true);
    return y + 16;
}

// The QR Code inside its LADO_QR square, the standard's 4-module quiet zone included and painted
// white, so neither the instructions nor the grid can touch the modules a reader needs clear.
void _desenhar_qr(Tela& tela, double x, double y, std::string_view payload) {
    qrcode::Matriz m;
    try {
        // Generated before anything is painted, so a payload that fails leaves the canvas
        // untouched, without a white square or a caption.
        m = qrcode::gerar(payload);
    } catch (const qrcode::QrError&) {
        return;  // the barcode still pays the slip; the missing QR shows the payload is wrong
    }
    // The 8 extra modules are the quiet zone, 4 on each side: a 29-module code divides the
    // square's side by 37.
    const double modulo = LADO_QR / (m.tamanho + 8);
    const double origem_x = x + 4 * modulo;
    const double origem_y = y + 4 * modulo;
    tela.cor("1 1 1");
    tela.retangulo(x, y, LADO_QR, LADO_QR);
    // Black must be restored after the white square, because the modules, the texts that follow
    // and the barcode all use the current fill colour.
    tela.cor("0 0 0");
    for (int linha = 0; linha < m.tamanho; ++linha) {
        for (int coluna = 0; coluna < m.tamanho;) {
            if (!m.modulo(linha, coluna)) {
                ++coluna;
                continue;
            }
            // Neighbouring dark modules in a row become one rectangle: dark columns 3, 4 and 5
            // give fim = 6 and a width of 3 modules. This shortens the stream and avoids hairline
            // gaps between modules in viewers.
            int fim = coluna;
            while (fim < m.tamanho && m.modulo(linha, fim)) ++fim;
            tela.retangulo(origem_x + coluna * modulo, origem_y + linha * modulo, (fim - coluna) * modulo, modulo);
            coluna = fim;
        }
    }
    tela.texto(x, y + LADO_QR + 2, 6, "Pague com Pix");
}

double _instrucoes(Tela& tela, double x, double y, const DadosBoleto& d, bool com_qr) {
    constexpr double ALTURA = 4 * LINHA;
    tela.linha(x, y, x + ESQUERDA, y);
    tela.texto(x + 2, y + 1, 5.5, "Instruções (texto de responsabilidade do beneficiário)");
    // At most five instructions are printed; the rest are dropped. The fifth starts at y + 56 with
    // size 8, still inside the 88-point block, and a sixth would come close to its lower edge.
    for (std::size_t i = 0; i < d.instrucoes.size() && i < 5; ++i)
        tela.texto(x + 4, y + 12 + 11 * static_cast<double>(i), 8, d.instrucoes[i]);
    // The square ends 8 points left of the right column. Long instructions are not wrapped or cut
    // to make room for it; its white background covers whatever runs beneath, so it has to be
    // drawn after them.
    if (com_qr && !d.pix_payload.empty()) _desenhar_qr(tela, x + ESQUERDA - LADO_QR - 8, y + 8, d.pix_payload);
    const double xd = x + ESQUERDA;
    _campo(tela, xd, y, DIREITA, LINHA, "(-) Desconto / Abatimento", _valor(d.desconto), false, true);
    _campo(tela, xd, y + LINHA, DIREITA, LINHA, "(+) Juros / Multa", _valor(d.mora_multa), false, true);
    _campo(tela, xd, y + 2 * LINHA, DIREITA, LINHA, "(=) Valor cobrado", "", false, true);
    tela.linha(xd, y, xd, y + ALTURA);
    return y + ALTURA;
}

double _pagador(Tela& tela, double x, double y, const DadosBoleto& d) {
    constexpr double ALTURA = 32;
    // The value is left empty because this box holds two lines of text, placed by hand below.
    _campo(tela, x, y, LARGURA, ALTURA, "Pagador", "");
    // Name under the label, document and address below it, both clear of the bottom line.
    tela.texto(x + 3, y + 8, 9, d.pagador);
    tela.texto(x + 3, y + 20, 7.5, _aparado(d.pagador_documento + "   " + d.pagador_endereco));
    tela.linha(x, y + ALTURA, x + LARGURA, y + ALTURA);
    return y + ALTURA;
}

// One slip body (the receipt or the compensation slip) from its top; returns its bottom.
double _ficha(Tela& tela, double x, double y, std::string_view titulo, const DadosBoleto& d, bool com_qr) {
    // From here y is the top of the next block. The heights are 16 for the header, 4 × 22 for the
    // rows, 88 for the instructions and 32 for the payer, 224 in all.
    y = _cabecalho(tela, x, y, titulo, d);
    _linha_de_campos(tela, x, y, {{ESQUERDA, "Local de pagamento", d.local_pagamento}}, "Vencimento",
                     _data(d.vencimento), true);
    y += LINHA;
    _linha_de_campos(tela, x, y,
                     {{ESQUERDA, "Beneficiário", _aparado(d.beneficiario + "   " + d.beneficiario_documento)}},
                     "Agência / Código do beneficiário", d.agencia_codigo, false);
    y += LINHA;
    // The first five widths add up to 330, so the last cell takes what is left of ESQUERDA, about
    // 31.61. Changing one width means changing that 330 as well.
    _linha_de_campos(tela, x, y,
                     {{70, "Data do documento", _data(d.data_documento)},
                      {90, "Nº do documento", d.numero_documento},
                      {55, "Espécie doc.", d.especie_documento},
                      {40, "Aceite", d.aceite},
                      {75, "Data processamento", _data(d.data_processamento)},
                      {ESQUERDA - 330, "Uso do banco", ""}},
                     "Nosso número", d.nosso_numero, false);
    y += LINHA;
    // Again 330 before the last cell: 70 + 90 + 55 + 115. The first three match the row above, so
    // their dividers line up.
    _linha_de_campos(tela, x, y,
                     {{70, "Carteira", d.carteira},
                      {90, "Espécie", d.especie_moeda},
                      {55, "Quantidade", ""},
                      {115, "xValor", ""},
                      {ESQUERDA - 330, "", ""}},
                     "(=) Valor do documento", _valor(d.valor), true);
    y += LINHA;
    y = _instrucoes(tela, x, y, d, com_qr);
    return _pagador(tela, x, y, d);
}

std::string _pagina(const DadosBoleto& d) {
    Tela tela;
    // The receipt carries no QR Code; only the compensation slip below does. The 18 points added
    // leave room for the cut notice above the dashed line.
    double y = _ficha(tela, MARGEM, TOPO, "Recibo do Pagador", d, false) + 18;
    tela.texto(MARGEM, y - 9, 6, "Corte na linha pontilhada");
    tela.tracejada(MARGEM, MARGEM + LARGURA, y);
    y = _ficha(tela, MARGEM, y + 16, "Ficha de Compensação", d, true) + 14;
    // The bar positions start at 0, so the left margin is added here; the bars are filled with the
    // black that _desenhar_qr leaves set.
    for (const Barra& b : barras_i25(d.codigo_barras)) tela.retangulo(MARGEM + b.x, y, b.largura, ALTURA_BARRAS);
    return tela.conteudo();
}

// Interleaved 2 of 5 digit patterns, five elements each, 1 for wide.
constexpr int PADROES[10][5] = {
    {0, 0, 1, 1, 0}, {1, 0, 0, 0, 1}, {0, 1, 0, 0, 1}, {1, 1, 0, 0, 0}, {0, 0, 1, 0, 1},
    {1, 0, 1, 0, 0}, {0, 1, 1, 0, 0}, {0, 0, 0, 1, 1}, {1, 0, 0, 1, 0}, {0, 1, 0, 1, 0},
};

}  // namespace

std::string valor_impresso(const Decimal& valor) {
    const std::string t = valor.quantizar(2, Arredondamento::MeioParaPar).texto();
    const bool negativo = !t.empty() && t[0] == '-';
    const std::size_t ponto = t.find('.');
    // When there is no decimal point, ponto is npos and the count stays larger than the text, so
    // substr takes everything after the sign.
    const std::string inteiro = t.substr(negativo ? 1 : 0, ponto - (negativo ? 1 : 0));
    std::string r;
    for (std::size_t i = 0; i < inteiro.size(); ++i) {
        // A dot goes in wherever a multiple of three digits remains, but not before the first
        // digit: "1234567" gets dots at i = 1 and i = 4, so -1234567.50 prints as "-1.234.567,50".
        if (i && (inteiro.size() - i) % 3 == 0) r += '.';
        r += inteiro[i];
    }
    return (negativo ? "-" : "") + r + "," + (ponto == std::string::npos ? "00" : t.substr(ponto + 1));
}

std::string gerar(const DadosBoleto& dados) { return gerar_varios({dados}); }

std::string gerar_varios(const std::vector<DadosBoleto>& lote) {
    // Refused here so that a document without pages is never assembled.
    if (lote.empty()) throw LayoutError("Nenhum boleto para imprimir.");
    std::vector<std::string> paginas;
    paginas.reserve(lote.size());
    for (const auto& d : lote) paginas.push_back(_pagina(d));
    return ex::_montar_pdf(paginas, LARGURA_PAGINA, ALTURA_PAGINA);
}

std::string codigo_banco_com_dv(std::string_view codigo) {
    // Keeps the first three digits, unlike nucleo::num, which keeps the last ones. "1" is filled
    // to "001", whose remainder 2 gives the digit 9 and the text "001-9".
    std::string tres = nucleo::apenas_digitos(codigo).substr(0, 3);
    tres.insert(0, 3 - tres.size(), '0');
    return tres + "-" + nucleo::modulo11(tres, 9, "0", "0");
}

std::vector<Barra> barras_i25(std::string_view digitos) {
    const std::string d = nucleo::apenas_digitos(digitos);
    if (d.size() % 2)
        throw LayoutError(fmt::format("Interleaved 2 of 5 exige quantidade par de dígitos; vieram {}.", d.size()));
    // Positions are counted in narrow modules and scaled once, so 114 bars add no rounding drift.
    std::vector<std::pair<int, int>> modulos;
    // The current position in narrow modules. Bars are recorded and advance it; spaces only
    // advance it.
    int pos = 0;
    auto barra = [&](int largura) {
        modulos.emplace_back(pos, largura);
        pos += largura;
    };
    auto largura = [](bool larga) { return larga ? FATOR_LARGA : 1; };
    barra(1), pos += 1, barra(1), pos += 1;  // start: narrow bar, space, bar, space
    for (std::size_t i = 0; i < d.size(); i += 2) {
        // Digits go in pairs, the first drawn in the bars and the second in the spaces between
        // them, hence the even count. For "12" the bars are wide, narrow, narrow, narrow, wide and
        // the spaces narrow, wide, narrow, narrow, wide.
        const int* barras = PADROES[d[i] - '0'];
        const int* espacos = PADROES[d[i + 1] - '0'];
        for (int k = 0; k < 5; ++k) {
            barra(largura(barras[k]));
            pos += largura(espacos[k]);
        }
    }
    barra(FATOR_LARGA), pos += 1, barra(1);  // stop: wide bar, narrow space, narrow bar
    std::vector<Barra> r;
    r.reserve(modulos.size());
    for (const auto& [x, w] : modulos) r.push_back({x * MODULO_ESTREITO, w * MODULO_ESTREITO});
    return r;
}

double largura_barras(std::string_view digitos) {
    const auto barras = barras_i25(digitos);
    // Bars come in left-to-right order, so the last one marks the total width. The list is never
    // empty, since even a text without digits yields the two start and two stop bars; an odd count
    // throws LayoutError from barras_i25.
    return barras.back().x + barras.back().largura;
}

}  // namespace pelmar::core::boleto::pdf
