/*
 * Lays out a Documento for printing as a receipt-roll PDF, as ESC/POS bytes for a thermal printer,
 * or as an A4 PDF. The receipt is first built as a list of Linha by linhas_danfce, and both
 * pdf_danfce and escpos_danfce walk that list, so a change of wording reaches both. The A4 form is
 * drawn box by box at computed positions. Pagina collects drawing operators and montar_pdf wraps
 * the finished pages into a file. PDF coordinates are points from the bottom left corner, so the
 * layout code goes down the page by lowering y.
 */
#include "danfe.h"

#include <cstdio>

#include "pelmar_core/boleto/qrcode.h"

namespace acbr_emulador {

namespace {

namespace qr = pelmar::core::boleto::qrcode;

// ---- a minimal PDF 1.4 writer: Courier and Courier-Bold, text and filled rectangles ----

std::string num(double v) {
    // Fixed notation because PDF does not accept exponents; 1.9 becomes "1.90", and anything under
    // 0.005 becomes "0.00".
    char b[64];
    std::snprintf(b, sizeof b, "%.2f", v);
    return b;
}

// Converted first, so that each character is the single byte that the WinAnsiEncoding fonts of
// montar_pdf expect. Parentheses delimit a PDF string and the backslash escapes, so "A(1)" is
// written as "A\(1\)".
std::string escapar_pdf(std::string_view utf8) {
    std::string r;
    for (char c : para_cp1252(utf8)) {
        if (c == '(' || c == ')' || c == '\\') r += '\\';
        r += c;
    }
    return r;
}

// The content stream of one page, built by appending. The names F1 and F2 written here must match
// the font resources that montar_pdf declares.
class Pagina {
public:
    // (x, y) is the start of the baseline. Each text has its own BT/ET pair, so Td counts from the
    // page origin and not from the previous text.
    void texto(double x, double y, double tamanho, std::string_view t, bool negrito = false) {
        c_ += "BT /" + std::string(negrito ? "F2 " : "F1 ") + num(tamanho) + " Tf " + num(x) + " " + num(y) + " Td (" +
              escapar_pdf(t) + ") Tj ET\n";
    }
    void retangulo(double x, double y, double w, double h) { c_ += num(x) + " " + num(y) + " " + num(w) + " " + num(h) + " re f\n"; }
    void moldura(double x, double y, double w, double h) {
        // S strokes the outline where retangulo's f fills it; the 0.5 line width is set on each
        // call.
        c_ += "0.5 w " + num(x) + " " + num(y) + " " + num(w) + " " + num(h) + " re S\n";
    }
    // y_topo is the upper edge, and row 0 is drawn just below it because PDF's y grows upwards:
    // with y_topo 100 and modules of 1.9, the first row has its bottom at 98.1. Light modules are
    // not drawn, and the quiet zone is left to the caller.
    void qrcode(const std::string& dados, double x, double y_topo, double modulo) {
        qr::Matriz m = qr::gerar(dados);
        for (int l = 0; l < m.tamanho; ++l)
            for (int c = 0; c < m.tamanho; ++c)
                if (m.modulo(l, c)) retangulo(x + c * modulo, y_topo - (l + 1) * modulo, modulo, modulo);
    }
    // The side in points without the quiet zone: 33 modules of 1.9 give 62.7. The whole code is
    // generated just to learn its size.
    static double lado_qrcode(const std::string& dados, double modulo) { return qr::gerar(dados).tamanho * modulo; }
    const std::string& conteudo() const { return c_; }

private:
    std::string c_;
};

// Object numbers follow from the order of the push_back calls: 1 catalog, 2 page tree, 3 and 4
// fonts, then page i at 5 + 2i and its stream at 6 + 2i. Three pages are therefore objects 5, 7
// and 9. An object added before the pages would shift these numbers and break the references.
std::string montar_pdf(const std::vector<Pagina>& paginas, double largura, double altura) {
    std::vector<std::string> objetos;
    objetos.push_back("<< /Type /Catalog /Pages 2 0 R >>");
    std::string kids;
    for (size_t i = 0; i < paginas.size(); ++i) kids += std::to_string(5 + 2 * i) + " 0 R ";
    objetos.push_back("<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(paginas.size()) + " >>");
    objetos.push_back("<< /Type /Font /Subtype /Type1 /BaseFont /Courier /Encoding /WinAnsiEncoding >>");
    objetos.push_back("<< /Type /Font /Subtype /Type1 /BaseFont /Courier-Bold /Encoding /WinAnsiEncoding >>");
    for (size_t i = 0; i < paginas.size(); ++i) {
        objetos.push_back("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 " + num(largura) + " " + num(altura) +
                          "] /Resources << /Font << /F1 3 0 R /F2 4 0 R >> >> /Contents " + std::to_string(6 + 2 * i) +
                          " 0 R >>");
        const std::string& c = paginas[i].conteudo();
        // The length covers only the page's operators. Each of them ends in a newline, so
        // endstream starts on its own line.
        objetos.push_back("<< /Length " + std::to_string(c.size()) + " >>\nstream\n" + c + "endstream");
    }
    // The four bytes above 127 in the comment mark the file as binary for programs that would
    // otherwise treat it as text.
    std::string pdf = "%PDF-1.4\n%\xE2\xE3\xCF\xD3\n";
    std::vector<size_t> posicoes;
    for (size_t i = 0; i < objetos.size(); ++i) {
        // Taken before the object is appended, since the xref table needs the byte offset where
        // the object starts. Nothing may be inserted earlier in the string afterwards.
        posicoes.push_back(pdf.size());
        pdf += std::to_string(i + 1) + " 0 obj\n" + objetos[i] + "\nendobj\n";
    }
    size_t xref = pdf.size();
    pdf += "xref\n0 " + std::to_string(objetos.size() + 1) + "\n0000000000 65535 f \n";
    for (size_t p : posicoes) {
        char b[64];
        // An xref entry must be exactly 20 bytes, which is why there is a blank before the
        // newline.
        std::snprintf(b, sizeof b, "%010zu 00000 n \n", p);
        pdf += b;
    }
    pdf += "trailer\n<< /Size " + std::to_string(objetos.size() + 1) + " /Root 1 0 R >>\nstartxref\n" +
           std::to_string(xref) + "\n%%EOF\n";
    return pdf;
}

// ---- shared wording ----

std::string moeda(const Valor& v) {
    // Turns "1234567.50" into "1.234.567,50". The sign is taken off before grouping; counted as a
    // digit it would make "-123.00" come out as "-.123,00".
    std::string t = v.texto(2);
    size_t ponto = t.find('.');
    std::string inteiro = t.substr(0, ponto), r;
    bool negativo = !inteiro.empty() && inteiro[0] == '-';
    if (negativo) inteiro.erase(0, 1);
    for (size_t i = 0; i < inteiro.size(); ++i) {
        if (i > 0 && (inteiro.size() - i) % 3 == 0) r += '.';
        r += inteiro[i];
    }
    return (negativo ? "-" : "") + r + "," + t.substr(ponto + 1);
}

// Drops the decimals that say nothing: "1.2500" becomes "1,25" and "3.0000" becomes "3". The zeros
// stop at the point, so "10.0000" gives "10" and not "1".
std::string quantidade(const Valor& v) {
    std::string t = v.texto(4);
    while (t.back() == '0') t.pop_back();
    if (t.back() == '.') t.pop_back();
    for (char& c : t)
        if (c == '.') c = ',';
    return t;
}

// "12345678000195" becomes "12.345.678/0001-95"; a text of another length is returned as it is.
std::string cnpj_formatado(const std::string& c) {
    if (c.size() != 14) return c;
    return c.substr(0, 2) + "." + c.substr(2, 3) + "." + c.substr(5, 3) + "/" + c.substr(8, 4) + "-" + c.substr(12);
}

// Groups of four from position de up to ate, clipped to the key's length, so a short or empty key
// is harmless.
std::string chave_em_grupos(const std::string& chave, size_t de, size_t ate) {
    std::string r;
    for (size_t i = de; i < ate && i < chave.size(); i += 4) {
        if (!r.empty()) r += ' ';
        r.append(chave, i, 4);
    }
    return r;
}

// A code outside the table is printed as the code itself.
std::string forma(const std::string& tPag) {
    static const std::pair<const char*, const char*> F[] = {
        {"01", "Dinheiro"}, {"02", "Cheque"}, {"03", "Cartão de Crédito"}, {"04", "Cartão de Débito"},
        {"05", "Crédito Loja"}, {"10", "Vale Alimentação"}, {"11", "Vale Refeição"}, {"12", "Vale Presente"},
        {"13", "Vale Combustível"}, {"15", "Boleto Bancário"}, {"16", "Depósito Bancário"}, {"17", "PIX"},
        {"18", "Transferência bancária"}, {"19", "Programa de fidelidade"}, {"90", "Sem pagamento"}, {"99", "Outros"}};
    for (auto& [c, n] : F)
        if (tPag == c) return n;
    return tPag;
}

std::string data_br(const Documento& d) { return brasileiro(d.dhEmi); }

// A receipt time that cannot be parsed is printed as it came, even if empty.
std::string dh_autorizacao(const Documento& d) {
    auto m = ler_momento(d.dhRecbto);
    return m ? brasileiro(*m) : d.dhRecbto;
}

// Any value other than "1", an empty one included, counts as homologation, so a doubtful note
// carries the notice that it has no fiscal value.
bool homologacao(const Documento& d) { return d.tpAmb != "1"; }

// ---- the DANFCe as lines of a 48-column roll ----

constexpr size_t COLUNAS = 48;

// One receipt line, independent of the output. A line with qrcode set has no text; it only marks
// the place, and each renderer draws the code its own way.
struct Linha {
    std::string texto;
    char alinhamento = 'E';  // E(squerda), C(entro), D(ireita)
    bool negrito = false;
    bool qrcode = false;     // the QR Code goes here
};

// Fills the middle with blanks up to 48 columns: "TROCO R$" and "5,00" take 12, so 36 blanks go
// between them. When both ends already take 48 or more, a single blank separates them and the line
// runs past the width.
std::string duas_pontas(const std::string& esquerda, const std::string& direita) {
    size_t usado = caracteres(esquerda) + caracteres(direita);
    if (usado >= COLUNAS) return esquerda + " " + direita;
    return esquerda + std::string(COLUNAS - usado, ' ') + direita;
}

// Cuts a text into lines of at most `largura` characters at blanks where it can.
std::vector<std::string> quebrar(const std::string& t, size_t largura) {
    std::vector<std::string> r;
    std::string atual;
    size_t i = 0;
    while (i < t.size()) {
        size_t fim = t.find(' ', i);
        std::string palavra = t.substr(i, fim == std::string::npos ? std::string::npos : fim - i);
        i = fim == std::string::npos ? t.size() : fim + 1;
        while (caracteres(palavra) > largura) {
            // The line in progress goes out before the pieces of an overlong word, which keeps the
            // text in order. The clear() is needed because a moved-from string has no defined
            // content.
            if (!atual.empty()) r.push_back(std::move(atual)), atual.clear();
            r.push_back(palavra.substr(0, largura));
            palavra.erase(0, largura);
        }
        // The extra 1 is the blank that will join the word to the line. A word that reaches this
        // point fits on a line by itself, so an empty line is not pushed.
        if (caracteres(atual) + caracteres(palavra) + (atual.empty() ? 0 : 1) > largura) r.push_back(std::move(atual)), atual.clear();
        atual += (atual.empty() ? "" : " ") + palavra;
    }
    // An empty text gives no lines at all, so callers print nothing for it.
    if (!atual.empty()) r.push_back(atual);
    return r;
}

// Builds the receipt from top to bottom: issuer, items, totals and payments, access key, consumer,
// number and protocol, QR Code, notices. The list's length also sets the page height in
// pdf_danfce.
std::vector<Linha> linhas_danfce(const Documento& d) {
    std::vector<Linha> L;
    auto add = [&](std::string t, char a = 'E', bool n = false) { L.push_back({std::move(t), a, n, false}); };
    auto tracos = [&] { add(std::string(COLUNAS, '-')); };
    for (auto& l : quebrar(d.emit_nome, COLUNAS)) add(l, 'C', true);
    add("CNPJ: " + cnpj_formatado(d.emit_cnpj) + "  IE: " + d.emit_ie, 'C');
    auto& e = d.emit_end;
    for (auto& l : quebrar(e.xLgr + ", " + e.nro + (e.xCpl.empty() ? "" : " " + e.xCpl) + " - " + e.xBairro + " - " +
                               e.xMun + "/" + e.UF, COLUNAS))
        add(l, 'C');
    tracos();
    add("DANFE NFC-e - Documento Auxiliar", 'C', true);
    add("da Nota Fiscal de Consumidor Eletrônica", 'C', true);
    tracos();
    add("#   CÓDIGO DESCRIÇÃO");
    add(duas_pontas("    QTD UN x VL UNIT", "VL TOTAL R$"));
    for (size_t i = 0; i < d.itens.size(); ++i) {
        const Item& it = d.itens[i];
        char n[64];
        std::snprintf(n, sizeof n, "%03zu ", i + 1);
        // Number, code and description are wrapped together, so a long description goes on below;
        // quantity and prices then get a line of their own.
        auto partes = quebrar(n + it.cProd + " " + it.xProd, COLUNAS);
        for (auto& p : partes) add(p);
        add(duas_pontas("    " + quantidade(it.qCom) + " " + it.uCom + " x " + moeda(it.vUnCom), moeda(it.vProd)));
        if (it.vDesc.v != 0) add(duas_pontas("    desconto", "-" + moeda(it.vDesc)));
    }
    tracos();
    add(duas_pontas("QTD. TOTAL DE ITENS", std::to_string(d.itens.size())));
    add(duas_pontas("VALOR TOTAL R$", moeda(d.vProd)));
    if (d.vDesc.v != 0) add(duas_pontas("DESCONTO R$", moeda(d.vDesc)));
    // Freight, insurance and other charges share one line, printed only when their sum is not
    // zero.
    Valor acrescimos = d.vFrete + d.vSeg + d.vOutro;
    if (acrescimos.v != 0) add(duas_pontas("ACRÉSCIMOS R$", moeda(acrescimos)));
    add(duas_pontas("VALOR A PAGAR R$", moeda(d.vNF)), 'E', true);
    add(duas_pontas("FORMA DE PAGAMENTO", "VALOR PAGO R$"));
    for (auto& p : d.pagamentos)
        add(duas_pontas(p.tPag == "99" && !p.xPag.empty() ? p.xPag : forma(p.tPag), moeda(p.vPag)));
    // Decided by the flag and not by the amount, so a change of 0,00 is printed when the flag is
    // set.
    if (d.tem_troco) add(duas_pontas("TROCO R$", moeda(d.vTroco)));
    tracos();
    add("Consulte pela Chave de Acesso em", 'C', true);
    for (auto& l : quebrar(d.url_chave, COLUNAS)) add(l, 'C');
    // The 44 digits in groups of four would take 54 columns, over the 48 available, so the key is
    // split into six groups and five.
    add(chave_em_grupos(d.chave, 0, 24), 'C');
    add(chave_em_grupos(d.chave, 24, 44), 'C');
    tracos();
    // A CPF is preferred when both documents are filled in. It is cut at fixed positions,
    // "12345678901" giving "123.456.789-01", so it must come as bare digits.
    if (!d.dest_cpf.empty())
        add("CONSUMIDOR CPF: " + d.dest_cpf.substr(0, 3) + "." + d.dest_cpf.substr(3, 3) + "." + d.dest_cpf.substr(6, 3) +
                "-" + d.dest_cpf.substr(9), 'C', true);
    else if (!d.dest_cnpj.empty())
        add("CONSUMIDOR CNPJ: " + cnpj_formatado(d.dest_cnpj), 'C', true);
    else
        add("CONSUMIDOR NÃO IDENTIFICADO", 'C', true);
    char cab[96];
    // Number and series are texts, converted so they can be padded: "42" becomes "000000042" and
    // "1" becomes "001".
    std::snprintf(cab, sizeof cab, "NFC-e nº %09lld Série %03d %s", std::atoll(d.nNF.c_str()), std::atoi(d.serie.c_str()),
                  data_br(d).c_str());
    add(cab, 'C', true);
    // An offline note is printed before the authority has seen it: the consumer is told so.
    if (d.tpEmis == "9") add("EMITIDA EM CONTINGÊNCIA", 'C', true);
    // An offline note that already has its protocol takes the other branch, and so shows both the
    // contingency notice and the authorization.
    if (d.tpEmis == "9" && d.nProt.empty()) {
        add("Pendente de autorização", 'C', true);
    } else {
        add("Protocolo de autorização: " + d.nProt, 'C');
        add("Data de autorização: " + dh_autorizacao(d), 'C');
    }
    L.push_back({"", 'C', false, true});
    if (homologacao(d)) {
        add("EMITIDA EM AMBIENTE DE HOMOLOGAÇÃO", 'C', true);
        add("SEM VALOR FISCAL", 'C', true);
    }
    if (!d.infCpl.empty()) {
        tracos();
        for (auto& l : quebrar(d.infCpl, COLUNAS)) add(l);
    }
    return L;
}

}  // namespace

std::string pdf_danfce(const Documento& d) {
    constexpr double LARGURA = 226.77;  // 80 mm
    constexpr double MARGEM = 8.0, TAMANHO = 7.6, ENTRELINHA = 9.5, MODULO = 1.9;
    const double passo = 0.6 * TAMANHO;  // Courier: every character 600/1000 of the size
    auto linhas = linhas_danfce(d);
    // The 8 extra modules are the quiet zone that scanners need, 4 above the code and 4 below.
    double lado_qr = d.qr_code.empty() ? 0 : Pagina::lado_qrcode(d.qr_code, MODULO) + 8 * MODULO;
    // The roll is a single page exactly as tall as its content, so whatever lowers y in the loop
    // must be counted here too.
    double altura = 2 * MARGEM + double(linhas.size()) * ENTRELINHA + lado_qr;
    Pagina p;
    double y = altura - MARGEM - TAMANHO;
    for (auto& l : linhas) {
        if (l.qrcode) {
            if (!d.qr_code.empty()) {
                double lado = Pagina::lado_qrcode(d.qr_code, MODULO);
                // y is a baseline, so y + TAMANHO is the top of the current line; the code starts
                // 4 modules under it.
                p.qrcode(d.qr_code, (LARGURA - lado) / 2, y + TAMANHO - 4 * MODULO, MODULO);
                y -= lado_qr;
            }
            // The marker is one of the lines counted in altura, so it takes up a row with or
            // without a code.
            y -= ENTRELINHA;
            continue;
        }
        double largura_texto = double(caracteres(l.texto)) * passo;
        double x = l.alinhamento == 'C' ? (LARGURA - largura_texto) / 2
                   : l.alinhamento == 'D' ? LARGURA - MARGEM - largura_texto
                                          : MARGEM;
        // Centring a text wider than the roll gives a negative x: 60 characters of 4.56 points
        // would start at about -23. It starts at 2 instead and runs over on the right only.
        if (x < 2) x = 2;
        p.texto(x, y, TAMANHO, l.texto, l.negrito);
        y -= ENTRELINHA;
    }
    return montar_pdf({p}, LARGURA, altura);
}

std::string escpos_danfce(const Documento& d) {
    const std::string ESC = "\x1B", GS = "\x1D";
    // Resets the printer and selects character table 0. The zero byte is built with a count
    // because a plain literal would end at it; the strings with explicit lengths below have the
    // same reason.
    std::string b = ESC + "@" + ESC + "t" + std::string(1, '\0');
    for (auto& l : linhas_danfce(d)) {
        if (l.qrcode) {
            // Nothing is sent for the marker when there is no code, unlike the PDF, which leaves a
            // blank row.
            if (d.qr_code.empty()) continue;
            b += ESC + "a" + std::string(1, '\x01');
            b += GS + "(k" + std::string("\x04\x00\x31\x41\x32\x00", 6);   // model 2
            b += GS + "(k" + std::string("\x03\x00\x31\x43\x04", 5);       // module size 4
            b += GS + "(k" + std::string("\x03\x00\x31\x45\x31", 5);       // correction level M
            // The length covers the data and the three bytes before it, and is sent low byte
            // first: 300 characters give 303, sent as 2F 01. The data must be stored before the
            // print command that follows.
            size_t n = d.qr_code.size() + 3;
            b += GS + "(k" + std::string(1, char(n & 0xFF)) + std::string(1, char(n >> 8)) + "\x31\x50\x30" + d.qr_code;
            b += GS + "(k" + std::string("\x03\x00\x31\x51\x30", 5);       // print
            b += "\n";
            continue;
        }
        // Alignment and bold are sent for every text line, so nothing carries over from the line
        // before or from the centred QR Code.
        b += ESC + "a" + std::string(1, char(l.alinhamento == 'C' ? 1 : l.alinhamento == 'D' ? 2 : 0));
        b += ESC + "E" + std::string(1, char(l.negrito ? 1 : 0));
        b += sem_acentos(l.texto) + "\n";
    }
    // Turns bold off, then feeds four lines before the cut so that the last text clears the blade.
    b += ESC + "E" + std::string(1, '\0') + ESC + "d" + std::string(1, '\x04') + GS + "V" + std::string("\x42\x00", 2);
    return b;
}

// Encodes digits as Code 128 set C, two per symbol, and returns element widths in modules: bar,
// space, bar and so on, starting with a bar. P is indexed by symbol value, so its order must not
// change.
std::vector<int> code128c(const std::string& digitos) {
    static const char* const P[] = {
        "212222", "222122", "222221", "121223", "121322", "131222", "122213", "122312", "132212", "221213",
        "221312", "231212", "112232", "122132", "122231", "113222", "123122", "123221", "223211", "221132",
        "221231", "213212", "223112", "312131", "311222", "321122", "321221", "312212", "322112", "322211",
        "212123", "212321", "232121", "111323", "131123", "131321", "112313", "132113", "132311", "211313",
        "231113", "231311", "112133", "112331", "132131", "113123", "113321", "133121", "313121", "211331",
        "231131", "213113", "213311", "213131", "311123", "311321", "331121", "312113", "312311", "332111",
        "314111", "221411", "431111", "111224", "111422", "121124", "121421", "141122", "141221", "112214",
        "112412", "122114", "122411", "142112", "142211", "241211", "221114", "413111", "241112", "134111",
        "111242", "121142", "121241", "114212", "124112", "124211", "411212", "421112", "421211", "212141",
        "214121", "412121", "111143", "111341", "131141", "114113", "114311", "411113", "411311", "113141",
        "114131", "311141", "411131", "211412", "211214", "211232", "2331112"};
    std::vector<int> simbolos{105};
    // The pair "35" becomes symbol 35. The text must hold digits only, since these values index P,
    // and an even number of them, since an unpaired last digit is not encoded.
    for (size_t i = 0; i + 1 < digitos.size(); i += 2) simbolos.push_back((digitos[i] - '0') * 10 + (digitos[i + 1] - '0'));
    int soma = simbolos[0];
    // The start symbol counts once and each following one is multiplied by its position: for
    // "1234" the sum is 105 + 1*12 + 2*34 = 185, and 185 % 103 gives the check symbol 82.
    for (size_t i = 1; i < simbolos.size(); ++i) soma += int(i) * simbolos[i];
    simbolos.push_back(soma % 103);
    // The stop symbol has seven elements where the others have six, so the pattern also ends with
    // a bar.
    simbolos.push_back(106);
    std::vector<int> larguras;
    for (int s : simbolos)
        for (const char* c = P[s]; *c; ++c) larguras.push_back(*c - '0');
    return larguras;
}

// ---- the A4 DANFE ----

namespace {

constexpr double A4_L = 595.28, A4_A = 841.89, M = 20;

// Draws a framed field from its lower left corner, with the small label hanging from the top edge
// and the value standing on the bottom one. Neither text is clipped to w.
void caixa(Pagina& p, double x, double y, double w, double h, const std::string& rotulo, const std::string& valor,
           double tam = 8, bool negrito = false) {
    p.moldura(x, y, w, h);
    p.texto(x + 2, y + h - 7, 5.5, rotulo);
    p.texto(x + 3, y + 3.5, tam, valor, negrito);
}

// Draws the block repeated on every sheet. y is an output: it is set to the top margin and
// returned as the bottom of the header, where the caller goes on. The header takes 92 + 22 + 22
// points, so y comes back as 685.89.
void cabecalho_a4(Pagina& p, const Documento& d, int pagina, int paginas, double& y) {
    y = A4_A - M;
    // The issuer, the title block and the key with its bar code, side by side.
    double h = 92;
    y -= h;
    p.moldura(M, y, 230, h);
    auto nome = quebrar(d.emit_nome, 36);
    double ty = y + h - 14;
    // At most two lines of the name are shown. ty carries on from there, so the address moves up
    // when the name takes only one.
    for (size_t i = 0; i < nome.size() && i < 2; ++i, ty -= 11) p.texto(M + 5, ty, 9, nome[i], true);
    auto& e = d.emit_end;
    for (auto& l : quebrar(e.xLgr + ", " + e.nro + (e.xCpl.empty() ? "" : " " + e.xCpl), 44)) p.texto(M + 5, ty, 7, l), ty -= 9;
    p.texto(M + 5, ty, 7, e.xBairro + " - " + e.xMun + "/" + e.UF), ty -= 9;
    p.texto(M + 5, ty, 7, "CEP " + e.CEP + "  Fone " + e.fone);
    p.moldura(M + 230, y, 95, h);
    p.texto(M + 255, y + h - 16, 12, "DANFE", true);
    p.texto(M + 236, y + h - 26, 5.5, "Documento Auxiliar da");
    p.texto(M + 236, y + h - 33, 5.5, "Nota Fiscal Eletrônica");
    p.texto(M + 236, y + h - 46, 6.5, "0 - ENTRADA");
    p.texto(M + 236, y + h - 54, 6.5, "1 - SAÍDA");
    p.moldura(M + 300, y + h - 57, 14, 14);
    p.texto(M + 304, y + h - 53, 9, d.tpNF, true);
    char numero[64];
    std::snprintf(numero, sizeof numero, "Nº %09lld", std::atoll(d.nNF.c_str()));
    p.texto(M + 236, y + h - 68, 8, numero, true);
    p.texto(M + 236, y + h - 77, 8, "SÉRIE " + d.serie, true);
    p.texto(M + 236, y + h - 87, 7, "FOLHA " + std::to_string(pagina) + "/" + std::to_string(paginas));
    // The key block takes what is left up to the right margin, 230.28 points.
    double xk = M + 325, wk = A4_L - M - xk;
    p.moldura(xk, y, wk, h);
    auto barras = code128c(d.chave);
    int modulos = 0;
    for (int b : barras) modulos += b;
    // The module is scaled so that the bars fill the block with 7 points free on each side. A
    // 44-digit key has 277 modules, which gives about 0.78 point each.
    double modulo = (wk - 14) / modulos;
    double bx = xk + 7;
    for (size_t i = 0; i < barras.size(); ++i) {
        // Even positions are bars; odd ones are spaces, which only move bx forward.
        if (i % 2 == 0) p.retangulo(bx, y + h - 44, barras[i] * modulo, 38);
        bx += barras[i] * modulo;
    }
    p.texto(xk + 4, y + 36, 5.5, "CHAVE DE ACESSO");
    p.texto(xk + 4, y + 27, 6.6, chave_em_grupos(d.chave, 0, 44), true);
    p.texto(xk + 4, y + 14, 6, "Consulta de autenticidade no portal nacional da NF-e");
    p.texto(xk + 4, y + 6, 6, "www.nfe.fazenda.gov.br/portal ou no site da SEFAZ autorizadora");
    y -= 22;
    caixa(p, M, y, 325, 22, "NATUREZA DA OPERAÇÃO", d.natOp);
    caixa(p, M + 325, y, A4_L - 2 * M - 325, 22, "PROTOCOLO DE AUTORIZAÇÃO DE USO",
          d.nProt + " - " + dh_autorizacao(d), 8, true);
    y -= 22;
    caixa(p, M, y, 180, 22, "INSCRIÇÃO ESTADUAL", d.emit_ie);
    caixa(p, M + 180, y, A4_L - 2 * M - 180, 22, "CNPJ", cnpj_formatado(d.emit_cnpj));
}

}  // namespace

std::string pdf_danfe(const Documento& d) {
    const double W = A4_L - 2 * M;
    constexpr size_t PRIMEIRA = 28, DEMAIS = 46;
    size_t n = d.itens.size();
    // Rounds up the items that do not fit on the first sheet: 28 items need 1 sheet, 29 to 74 need
    // 2, and 75 need 3. The test comes first because n is unsigned and the subtraction would wrap
    // around for a short note.
    int paginas = 1 + (n > PRIMEIRA ? int((n - PRIMEIRA + DEMAIS - 1) / DEMAIS) : 0);
    std::vector<Pagina> folhas;
    // Carries the position in the item list from one sheet to the next.
    size_t proximo = 0;
    for (int pg = 1; pg <= paginas; ++pg) {
        Pagina p;
        double y;
        cabecalho_a4(p, d, pg, paginas, y);
        // Recipient and tax totals appear on the first sheet only, which is why it holds fewer
        // items than the others.
        if (pg == 1) {
            y -= 14;
            p.texto(M, y + 4, 7, "DESTINATÁRIO / REMETENTE", true);
            y -= 22;
            std::string doc = !d.dest_cnpj.empty() ? cnpj_formatado(d.dest_cnpj) : d.dest_cpf;
            caixa(p, M, y, 330, 22, "NOME / RAZÃO SOCIAL", d.dest_nome.empty() ? "CONSUMIDOR" : d.dest_nome);
            caixa(p, M + 330, y, 130, 22, "CNPJ / CPF", doc);
            caixa(p, M + 460, y, W - 460, 22, "DATA DA EMISSÃO", data_br(d).substr(0, 10));
            y -= 22;
            auto& e = d.dest_end;
            caixa(p, M, y, 330, 22, "ENDEREÇO", d.dest_tem_endereco ? e.xLgr + ", " + e.nro + " - " + e.xBairro : "");
            caixa(p, M + 330, y, 130, 22, "MUNICÍPIO / UF", d.dest_tem_endereco ? e.xMun + "/" + e.UF : "");
            caixa(p, M + 460, y, W - 460, 22, "INSCRIÇÃO ESTADUAL", d.dest_ie);
            y -= 14;
            p.texto(M, y + 4, 7, "CÁLCULO DO IMPOSTO", true);
            y -= 22;
            Valor vBC, vICMS;
            // The tax base and the ICMS are summed from the items; the other totals come from the
            // document.
            for (auto& it : d.itens) vBC = vBC + it.vBC, vICMS = vICMS + it.vICMS;
            const double c = W / 6;
            caixa(p, M, y, c, 22, "BASE DE CÁLC. DO ICMS", moeda(vBC));
            caixa(p, M + c, y, c, 22, "VALOR DO ICMS", moeda(vICMS));
            caixa(p, M + 2 * c, y, c, 22, "V. TOTAL PRODUTOS", moeda(d.vProd));
            caixa(p, M + 3 * c, y, c, 22, "DESCONTO", moeda(d.vDesc));
            caixa(p, M + 4 * c, y, c, 22, "FRETE + SEG. + OUTRAS", moeda(d.vFrete + d.vSeg + d.vOutro));
            caixa(p, M + 5 * c, y, c, 22, "V. TOTAL DA NOTA", moeda(d.vNF), 8.5, true);
        }
        y -= 14;
        p.texto(M, y + 4, 7, "DADOS DOS PRODUTOS / SERVIÇOS", true);
        static const struct {
            const char* titulo;
            double largura;
        } COLS[] = {{"CÓDIGO", 70}, {"DESCRIÇÃO", 178}, {"NCM", 40}, {"CST", 26}, {"CFOP", 26},
                    {"UN", 20},     {"QTD", 48},        {"V.UNIT", 58}, {"V.TOTAL", 0}};
        y -= 12;
        double x = M;
        for (auto& col : COLS) {
            // A width of 0 means the rest of the row: the other columns take 466 of the 555.28
            // points, leaving 89.28 for V.TOTAL. The item rows repeat this rule to stay under
            // their titles.
            double w = col.largura ? col.largura : M + W - x;
            p.moldura(x, y, w, 12);
            p.texto(x + 2, y + 3.5, 6, col.titulo, true);
            x += w;
        }
        size_t limite = pg == 1 ? PRIMEIRA : DEMAIS;
        for (size_t k = 0; k < limite && proximo < n; ++k, ++proximo) {
            const Item& it = d.itens[proximo];
            y -= 11;
            // Same order and number as COLS. Code and description are cut to fit their columns: 42
            // characters at size 6.3 take about 159 of 178 points. Without a CSOSN, the origin
            // digit is put before the CST.
            std::string valores[] = {it.cProd.substr(0, 14), it.xProd.substr(0, 42), it.NCM,
                                     it.CSOSN.empty() ? it.orig + it.CST : it.CSOSN, it.CFOP, it.uCom,
                                     quantidade(it.qCom), moeda(it.vUnCom), moeda(it.vProd)};
            x = M;
            for (size_t c = 0; c < 9; ++c) {
                double w = COLS[c].largura ? COLS[c].largura : M + W - x;
                p.texto(x + 2, y + 3, 6.3, valores[c]);
                x += w;
            }
        }
        p.moldura(M, y - 2, W, 0.01);
        // Printed under the last items. A full continuation sheet of 46 rows leaves the bottom of
        // this box at 67.89, just above the homologation notice at 48, so raising DEMAIS or the
        // row height would make them collide.
        if (pg == paginas) {
            y -= 16;
            p.texto(M, y + 4, 7, "DADOS ADICIONAIS", true);
            double altura = 70;
            y -= altura;
            p.moldura(M, y, W, altura);
            double ty = y + altura - 10;
            auto linhas = quebrar(d.infCpl, 120);
            // Only the first six wrapped lines fit in the 70-point box; the rest is not printed.
            for (size_t i = 0; i < linhas.size() && i < 6; ++i, ty -= 9) p.texto(M + 3, ty, 6.5, linhas[i]);
        }
        // Placed at a fixed height and on every sheet, however far the items went.
        if (homologacao(d)) {
            p.texto(M + 40, 48, 12, "EMITIDA EM AMBIENTE DE HOMOLOGAÇÃO - SEM VALOR FISCAL", true);
        }
        folhas.push_back(std::move(p));
    }
    return montar_pdf(folhas, A4_L, A4_A);
}

}  // namespace acbr_emulador
