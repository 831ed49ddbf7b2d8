/*
 * Turns a table of labelled columns and text cells into the bytes of a CSV, XLSX or PDF listing,
 * and builds a name for the resulting file. A format name is looked up in a table of writers, and
 * the chosen writer returns the whole document as one string. CSV and PDF keep the cell text as it
 * came, while the workbook reads numeric columns back into numbers so that the spreadsheet can
 * calculate with them. The workbook is a set of XML parts that refer to one another by path and id
 * before being zipped in memory. The PDF computes one layout first and then draws page after page
 * from it.
 */
#include "pelmar_core/services/sistema/exportacao_service.h"

#include "pelmar_core/pdf/escritor.h"

#include <fmt/format.h>
#include <utf8proc.h>
#include <zip.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <ctime>
#include <memory>

namespace pelmar::core::exportacao_service {

namespace {

// Decides two things elsewhere: whether a workbook cell is tried as a number, and whether a PDF
// column is aligned to the right.
bool _numerico(std::string_view tipo) {
    return std::find(TIPOS_NUMERICOS.begin(), TIPOS_NUMERICOS.end(), tipo) != TIPOS_NUMERICOS.end();
}

// A null cell reads as empty text. The view points into the cell's own string, so the cell must
// outlive it.
std::string_view _texto(const Valor& v) { return v ? std::string_view(*v) : std::string_view(); }

// Four bytes hold the longest UTF-8 sequence. utf8proc answers 0 for a code point it cannot
// encode, and then nothing is appended.
void _utf8(std::string& destino, char32_t c) {
    utf8proc_uint8_t bytes[4];
    const auto n = utf8proc_encode_char(static_cast<utf8proc_int32_t>(c), bytes);
    destino.append(reinterpret_cast<const char*>(bytes), static_cast<std::size_t>(n));
}

bool _espaco_ascii(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// Answers a narrower view of the same buffer, without copying; text made only of blanks comes back
// empty.
std::string_view _aparar(std::string_view t) {
    while (!t.empty() && _espaco_ascii(t.front())) t.remove_prefix(1);
    while (!t.empty() && _espaco_ascii(t.back())) t.remove_suffix(1);
    return t;
}

struct Data {
    int ano;
    unsigned mes, dia, hora, minuto;
};

// Rounding down to the day, rather than toward zero, keeps the remaining time of day non-negative
// even for moments before 1970.
Data _partes(HoraLocal t) {
    const auto dias = std::chrono::floor<std::chrono::days>(t);
    const std::chrono::year_month_day ymd{dias};
    const std::chrono::hh_mm_ss hms{t - dias};
    return {static_cast<int>(ymd.year()), static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()),
            static_cast<unsigned>(hms.hours().count()), static_cast<unsigned>(hms.minutes().count())};
}

// ---- CSV ------------------------------------------------------------------------------------

void _campo_csv(std::string& saida, std::string_view campo) {
    // Only a separator, a quote or a line break forces quoting; other fields go out untouched.
    if (campo.find_first_of(";\"\r\n") == std::string_view::npos) {
        saida += campo;
        return;
    }
    saida += '"';
    for (char c : campo) {
        // A quote inside a quoted field is written twice, so the field 5" tubo becomes "5"" tubo".
        if (c == '"') saida += '"';
        saida += c;
    }
    saida += '"';
}

// Serves both the header and the data rows: `texto` extracts the text of one element, a column's
// label or a cell's value. It must return something that stays valid while the field is being
// written.
template <typename Campos, typename Texto>
void _registro_csv(std::string& saida, const Campos& campos, Texto texto) {
    // A record of one empty field would be an empty line, which readers skip: quote it.
    if (campos.size() == 1 && texto(campos[0]).empty()) {
        saida += "\"\"\r\n";
        return;
    }
    for (std::size_t i = 0; i < campos.size(); ++i) {
        if (i) saida += ';';
        _campo_csv(saida, texto(campos[i]));
    }
    saida += "\r\n";
}

// ---- XML of the workbook --------------------------------------------------------------------

// Appends the text as XML content (or an attribute value when `atributo`). Characters XML 1.0
// cannot carry at all (most control characters, malformed UTF-8) are dropped or replaced:
// a stray byte in one cell must not make the whole workbook unreadable.
void _xml_ascii(std::string& saida, char c, bool atributo) {
    switch (c) {
        case '&': saida += "&amp;"; break;
        case '<': saida += "&lt;"; break;
        case '>': saida += "&gt;"; break;
        // A quote ends an attribute value but is ordinary text in element content, so it is
        // escaped only for attributes.
        case '"': saida += atributo ? "&quot;" : "\""; break;
        default:
            // The cast matters where char is signed: bytes from 0x80 up would otherwise compare as
            // negative and be dropped as control characters.
            if (static_cast<unsigned char>(c) >= 0x20 || c == '\t' || c == '\n' || c == '\r') saida += c;
    }
}

// Copies the leading ASCII run byte by byte and decodes only from the first other byte on, so
// plain ASCII text avoids the conversion. Appending to `saida` spares the sheet builder a
// temporary string per cell.
void _xml(std::string& saida, std::string_view texto, bool atributo = false) {
    std::size_t i = 0;
    while (i < texto.size() && static_cast<unsigned char>(texto[i]) < 0x80) _xml_ascii(saida, texto[i++], atributo);
    if (i == texto.size()) return;
    // Text with non-ASCII characters: checked one character at a time.
    for (char32_t c : _caracteres(texto.substr(i))) {
        // ASCII characters after the first accented one still need escaping, so they go through
        // the same function as the prefix. U+FFFE and U+FFFF are dropped because XML 1.0 excludes
        // them.
        if (c < 0x80)
            _xml_ascii(saida, static_cast<char>(c), atributo);
        else if (c != 0xFFFE && c != 0xFFFF)
            _utf8(saida, c);
    }
}

std::string _xml(std::string_view texto, bool atributo = false) {
    std::string r;
    _xml(r, texto, atributo);
    return r;
}

constexpr std::string_view DECLARACAO = "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n";
constexpr std::string_view NS_MAIN = "http://schemas.openxmlformats.org/spreadsheetml/2006/main";
constexpr std::string_view NS_REL_DOC = "http://schemas.openxmlformats.org/officeDocument/2006/relationships";

// Gives the content type of the package parts by path. The names here must match the ones
// para_xlsx puts in the ZIP; a part added there needs its type declared here.
std::string _tipos_de_conteudo() {
    return fmt::format(
        "{}<Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\">"
        "<Default Extension=\"rels\" ContentType=\"application/vnd.openxmlformats-package.relationships+xml\"/>"
        "<Default Extension=\"xml\" ContentType=\"application/xml\"/>"
        "<Override PartName=\"/xl/workbook.xml\" "
        "ContentType=\"application/vnd.openxmlformats-officedocument.spreadsheetml.sheet.main+xml\"/>"
        "<Override PartName=\"/xl/worksheets/sheet1.xml\" "
        "ContentType=\"application/vnd.openxmlformats-officedocument.spreadsheetml.worksheet+xml\"/>"
        "<Override PartName=\"/xl/styles.xml\" "
        "ContentType=\"application/vnd.openxmlformats-officedocument.spreadsheetml.styles+xml\"/>"
        "</Types>",
        DECLARACAO);
}

// The entry point of the package: a reader follows this relationship to find the workbook.
std::string _relacoes_do_pacote() {
    return fmt::format(
        "{}<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
        "<Relationship Id=\"rId1\" Type=\"{}/officeDocument\" Target=\"xl/workbook.xml\"/>"
        "</Relationships>",
        DECLARACAO, NS_REL_DOC);
}

// The targets are relative to the xl folder. rId1 is the id the workbook's sheet element refers
// to, so the two must change together.
std::string _relacoes_da_pasta() {
    return fmt::format(
        "{}<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
        "<Relationship Id=\"rId1\" Type=\"{}/worksheet\" Target=\"worksheets/sheet1.xml\"/>"
        "<Relationship Id=\"rId2\" Type=\"{}/styles\" Target=\"styles.xml\"/>"
        "</Relationships>",
        DECLARACAO, NS_REL_DOC, NS_REL_DOC);
}

// The sheet name spreadsheets accept: at most 31 characters and none of / \ : * ? [ ], which
// Excel and openpyxl refuse in a sheet name (the file would not open).
std::string _nome_da_planilha(std::string_view titulo) {
    std::u32string nome = _caracteres(titulo.empty() ? std::string_view("Listagem") : titulo);
    // The cut is made on decoded characters, not bytes, so it cannot split an accented letter.
    if (nome.size() > 31) nome.resize(31);
    std::string r;
    for (char32_t c : nome) {
        // Forbidden characters become hyphens one for one, which leaves the length within the
        // limit: "Vendas 01/02" becomes "Vendas 01-02".
        if (c == U'/' || c == U'\\' || c == U':' || c == U'*' || c == U'?' || c == U'[' || c == U']') c = U'-';
        _utf8(r, c);
    }
    return r.empty() ? "Listagem" : r;
}

std::string _pasta_de_trabalho(std::string_view titulo) {
    // Escaping drops what XML cannot carry; a title made only of that would leave no name at all,
    // which spreadsheets refuse.
    std::string nome = _xml(_nome_da_planilha(titulo), true);
    if (nome.empty()) nome = "Listagem";
    return fmt::format(
        "{}<workbook xmlns=\"{}\" xmlns:r=\"{}\"><sheets><sheet name=\"{}\" sheetId=\"1\" r:id=\"rId1\"/></sheets>"
        "</workbook>",
        DECLARACAO, NS_MAIN, NS_REL_DOC, nome);
}

// Cells choose a style by its position in cellXfs: 0 plain, 1 the header (bold white on a dark
// fill), 2 money, 3 three decimals. _planilha and _estilo_da_coluna use these positions, so a new
// style belongs at the end. The first two fills are the ones spreadsheets reserve, which is why
// the header's fill is number 2. Custom number formats take ids from 164 up, below which ids are
// built in.
std::string _estilos() {
    return fmt::format(
        "{}<styleSheet xmlns=\"{}\">"
        "<numFmts count=\"2\"><numFmt numFmtId=\"164\" formatCode=\"&quot;R$&quot;\\ #,##0.00\"/>"
        "<numFmt numFmtId=\"165\" formatCode=\"#,##0.000\"/></numFmts>"
        "<fonts count=\"2\"><font><sz val=\"11\"/><name val=\"Calibri\"/></font>"
        "<font><b/><sz val=\"11\"/><color rgb=\"FFFFFFFF\"/><name val=\"Calibri\"/></font></fonts>"
        "<fills count=\"3\"><fill><patternFill patternType=\"none\"/></fill>"
        "<fill><patternFill patternType=\"gray125\"/></fill>"
        "<fill><patternFill patternType=\"solid\"><fgColor rgb=\"FF1E3A5F\"/><bgColor indexed=\"64\"/>"
        "</patternFill></fill></fills>"
        "<borders count=\"1\"><border><left/><right/><top/><bottom/><diagonal/></border></borders>"
        "<cellStyleXfs count=\"1\"><xf numFmtId=\"0\" fontId=\"0\" fillId=\"0\" borderId=\"0\"/></cellStyleXfs>"
        "<cellXfs count=\"4\">"
        "<xf numFmtId=\"0\" fontId=\"0\" fillId=\"0\" borderId=\"0\" xfId=\"0\"/>"
        "<xf numFmtId=\"0\" fontId=\"1\" fillId=\"2\" borderId=\"0\" xfId=\"0\" applyFont=\"1\" applyFill=\"1\"/>"
        "<xf numFmtId=\"164\" fontId=\"0\" fillId=\"0\" borderId=\"0\" xfId=\"0\" applyNumberFormat=\"1\"/>"
        "<xf numFmtId=\"165\" fontId=\"0\" fillId=\"0\" borderId=\"0\" xfId=\"0\" applyNumberFormat=\"1\"/>"
        "</cellXfs>"
        "<cellStyles count=\"1\"><cellStyle name=\"Normal\" xfId=\"0\" builtinId=\"0\"/></cellStyles>"
        "</styleSheet>",
        DECLARACAO, NS_MAIN);
}

// Shortest text that reads back as the number, always with a decimal point (1234.0), as a
// spreadsheet writes its values.
std::string _numero_xlsx(double v) {
    std::string r = fmt::format("{}", v);
    // fmt writes 1234.0 as "1234", hence the added ".0"; a value in exponent form such as "1e+20"
    // already contains an "e" and is left alone.
    if (r.find_first_of(".e") == std::string::npos) r += ".0";
    return r;
}

// Width in characters, from the label and the first 400 rows, so a long listing is not measured
// whole. Two characters of padding are added before the limits apply: a widest text of 12 gives
// 14, one of 3 gives 10, one of 90 gives 60.
std::size_t _largura_excel(const Coluna& coluna, std::size_t indice, const std::vector<Linha>& linhas) {
    std::size_t maior = _caracteres(coluna.rotulo).size();
    const std::size_t ate = std::min<std::size_t>(linhas.size(), 400);
    for (std::size_t r = 0; r < ate; ++r)
        if (indice < linhas[r].size()) maior = std::max(maior, _caracteres(_texto(linhas[r][indice])).size());
    return std::clamp<std::size_t>(maior + 2, 10, 60);
}

// Writes the header as row 1 and the data below it. Strings are stored inline in their cells, so
// the package needs no shared string part.
std::string _planilha(const std::vector<Coluna>& colunas, const std::vector<Linha>& linhas) {
    std::vector<std::string> letras;
    std::vector<int> estilos;
    std::vector<bool> numericas;
    for (std::size_t i = 0; i < colunas.size(); ++i) {
        // Letters, styles and numeric flags depend on the column alone, so they are worked out
        // once instead of for every cell.
        letras.push_back(_coluna_excel(i));
        estilos.push_back(_estilo_da_coluna(colunas[i].tipo));
        numericas.push_back(_numerico(colunas[i].tipo));
    }
    std::string x = fmt::format("{}<worksheet xmlns=\"{}\">", DECLARACAO, NS_MAIN);
    // A cols element needs at least one col; a listing without columns has none.
    if (!colunas.empty()) {
        x += "<cols>";
        for (std::size_t i = 0; i < colunas.size(); ++i)
            x += fmt::format("<col min=\"{0}\" max=\"{0}\" width=\"{1}\" customWidth=\"1\"/>", i + 1,
                             _largura_excel(colunas[i], i, linhas));
        x += "</cols>";
    }
    x += "<sheetData><row r=\"1\">";
    for (std::size_t i = 0; i < colunas.size(); ++i) {
        x += fmt::format("<c r=\"{}1\" s=\"1\" t=\"inlineStr\"><is><t>", letras[i]);
        _xml(x, colunas[i].rotulo);
        x += "</t></is></c>";
    }
    x += "</row>";
    for (std::size_t r = 0; r < linhas.size(); ++r) {
        // Sheet rows count from 1 and the header takes the first, so the data row at index 0 is
        // row 2.
        const std::size_t numero = r + 2;
        x += fmt::format("<row r=\"{}\">", numero);
        // Cells beyond the last column are ignored, and a row shorter than the header simply
        // writes fewer cells.
        const std::size_t n = std::min(linhas[r].size(), colunas.size());
        for (std::size_t i = 0; i < n; ++i) {
            const std::string_view valor = _texto(linhas[r][i]);
            // Text in a numeric column that does not read as a number, an empty cell included,
            // falls to the text branch, so its content is kept rather than turned into zero.
            const auto numero_lido = numericas[i] ? numero_de(valor) : std::nullopt;
            if (numero_lido) {
                x += fmt::format("<c r=\"{}{}\" s=\"{}\"><v>{}</v></c>", letras[i], numero, estilos[i],
                                 _numero_xlsx(*numero_lido));
            } else {
                // Without xml:space="preserve" a spreadsheet may strip blanks at the ends of the
                // text.
                x += fmt::format("<c r=\"{}{}\" t=\"inlineStr\"><is><t xml:space=\"preserve\">", letras[i], numero);
                _xml(x, valor);
                x += "</t></is></c>";
            }
        }
        x += "</row>";
    }
    // The filter covers the header and all data rows: 3 columns and 10 rows give A1:C11. With no
    // columns, "A" is used because back() on an empty vector is undefined.
    x += fmt::format("</sheetData><autoFilter ref=\"A1:{}{}\"/></worksheet>",
                     colunas.empty() ? std::string("A") : letras.back(), linhas.size() + 1);
    return x;
}

// zlib's own default level: libzip's default is the best (9), several times slower on the
// repetitive XML of a large sheet for a file barely smaller.
constexpr zip_uint32_t NIVEL_DEFLATE = 6;

// The parts in memory, compressed with deflate into a ZIP in memory. libzip reads the part
// buffers only when the archive is closed, so they live until then.
std::string _zip(const std::vector<std::pair<std::string, std::string>>& partes) {
    zip_error_t erro;
    zip_error_init(&erro);
    // Does not return: it copies the message, releases the error object and throws, so the code
    // after a call can count on the step having succeeded. The copy must come first, since the
    // message belongs to the error object.
    auto falha = [&](std::string_view onde) {
        const std::string texto = zip_error_strerror(&erro);
        zip_error_fini(&erro);
        throw ErroRecurso(fmt::format("Não foi possível montar o arquivo XLSX ({}: {}).", onde, texto));
    };
    zip_source_t* memoria = zip_source_buffer_create(nullptr, 0, 0, &erro);
    if (!memoria) falha("memória");
    // The archive is written into `memoria`; keep it alive past zip_close to read the bytes.
    zip_source_keep(memoria);
    // Releases the extra reference taken above on every way out, the throwing ones included.
    std::unique_ptr<zip_source_t, decltype(&zip_source_free)> guarda(memoria, &zip_source_free);
    zip_t* arquivo = zip_open_from_source(memoria, ZIP_TRUNCATE, &erro);
    if (!arquivo) falha("abertura");
    for (const auto& [nome, conteudo] : partes) {
        // The final 0 tells libzip not to free the buffer; the bytes still belong to `partes`.
        zip_source_t* fonte = zip_source_buffer(arquivo, conteudo.data(), conteudo.size(), 0);
        const zip_int64_t indice = fonte ? zip_file_add(arquivo, nome.c_str(), fonte, ZIP_FL_ENC_UTF_8) : -1;
        if (indice < 0 || zip_set_file_compression(arquivo, static_cast<zip_uint64_t>(indice), ZIP_CM_DEFLATE, NIVEL_DEFLATE) < 0) {
            // A successful zip_file_add hands the source over to the archive. It is freed here
            // only when adding failed; after a failed compression setting it already belongs to
            // the archive, and freeing it would release it twice.
            if (fonte && indice < 0) zip_source_free(fonte);
            // The error lives inside the archive, so its code is copied out before zip_discard
            // destroys it.
            zip_error_set(&erro, zip_error_code_zip(zip_get_error(arquivo)), 0);
            zip_discard(arquivo);
            falha(nome);
        }
    }
    // This is where the parts are compressed and written. On success the archive handle is gone;
    // on failure it stays open and must be discarded.
    if (zip_close(arquivo) < 0) {
        zip_error_set(&erro, zip_error_code_zip(zip_get_error(arquivo)), 0);
        zip_discard(arquivo);
        falha("fechamento");
    }
    zip_stat_t st;
    if (zip_source_stat(memoria, &st) < 0 || zip_source_open(memoria) < 0) falha("leitura");
    std::string bytes(static_cast<std::size_t>(st.size), '\0');
    const zip_int64_t lidos = zip_source_read(memoria, bytes.data(), bytes.size());
    zip_source_close(memoria);
    // A short read would leave zero bytes at the end of the string, so it counts as a failure.
    if (lidos != static_cast<zip_int64_t>(bytes.size())) falha("leitura");
    zip_error_fini(&erro);
    return bytes;
}

// ---- file names -----------------------------------------------------------------------------

bool _espaco(char32_t c) {
    // Tab to carriage return, 0x1C to 0x1F and 0x85 are control characters in Unicode, not
    // separators, so the category test below would miss them. The no-break space is caught by that
    // test.
    if (c == U' ' || (c >= U'\t' && c <= U'\r') || (c >= 0x1C && c <= 0x1F) || c == 0x85) return true;
    const auto cat = utf8proc_category(static_cast<utf8proc_int32_t>(c));
    return cat == UTF8PROC_CATEGORY_ZS || cat == UTF8PROC_CATEGORY_ZL || cat == UTF8PROC_CATEGORY_ZP;
}

// Goes by Unicode category, so accented letters and digits of other scripts count too, but
// combining marks do not.
bool _letra_ou_digito(char32_t c) {
    switch (utf8proc_category(static_cast<utf8proc_int32_t>(c))) {
        case UTF8PROC_CATEGORY_LU: case UTF8PROC_CATEGORY_LL: case UTF8PROC_CATEGORY_LT:
        case UTF8PROC_CATEGORY_LM: case UTF8PROC_CATEGORY_LO:
        case UTF8PROC_CATEGORY_ND: case UTF8PROC_CATEGORY_NL: case UTF8PROC_CATEGORY_NO:
            return true;
        default:
            return false;
    }
}

// ---- numbers --------------------------------------------------------------------------------

bool _digito(char c) { return c >= '0' && c <= '9'; }

// The "%" and blanks that may close both number shapes.
bool _fim_de_numero(std::string_view t, std::size_t i) {
    while (i < t.size() && _espaco_ascii(t[i])) ++i;
    if (i < t.size() && t[i] == '%') ++i;
    while (i < t.size() && _espaco_ascii(t[i])) ++i;
    return i == t.size();
}

// ",digits" at i, if any; returns the position after it or i when absent, npos when malformed.
std::size_t _decimais(std::string_view t, std::size_t i) {
    // With "12,5" and i = 2 the answer is 4; with "12" it is 2, the unchanged position; "12," is
    // malformed because a comma must be followed by a digit.
    if (i >= t.size() || t[i] != ',') return i;
    std::size_t j = i + 1;
    while (j < t.size() && _digito(t[j])) ++j;
    return j == i + 1 ? std::string_view::npos : j;
}

// Shape a: -? (R$ blanks*)? d{1,3} (.ddd)* (,d+)? blanks* %? blanks*
bool _forma_agrupada(std::string_view t, std::size_t i) {
    // The caller passes 0 or 1 on non-empty text, so `i` never exceeds the length and substr does
    // not throw.
    if (t.substr(i, 2) == "R$") {
        i += 2;
        while (i < t.size() && _espaco_ascii(t[i])) ++i;
    }
    std::size_t j = i;
    while (j < t.size() && _digito(t[j]) && j - i < 3) ++j;
    // A fourth digit in a row means the text is not grouped: "1234,56" is refused here and
    // accepted by the simple shape.
    if (j == i || (j < t.size() && _digito(t[j]))) return false;
    while (j + 3 < t.size() && t[j] == '.' && _digito(t[j + 1]) && _digito(t[j + 2]) && _digito(t[j + 3])) j += 4;
    // A dot is consumed above only with three digits after it. So "1.500" gets through as 1500,
    // while "1.5" stops at its dot and is refused by both shapes: the dot separates thousands,
    // never decimals.
    j = _decimais(t, j);
    return j != std::string_view::npos && _fim_de_numero(t, j);
}

// Shape b: -? d+ (,d+)? blanks* %? blanks*
bool _forma_simples(std::string_view t, std::size_t i) {
    std::size_t j = i;
    while (j < t.size() && _digito(t[j])) ++j;
    if (j == i) return false;
    j = _decimais(t, j);
    return j != std::string_view::npos && _fim_de_numero(t, j);
}

// ---- PDF listing ----------------------------------------------------------------------------

constexpr double MARGEM = 32;
// Distances and type sizes are in points. This height is both the step from one row to the next
// and the height of a filled band, so neighbouring bands touch without overlapping.
constexpr double ALTURA_LINHA = 15;
constexpr double CORPO = 8.5;
constexpr double CABECALHO = 9;

// Column widths: each column weighs as much as its widest text (label or one of the first 300
// values) plus padding, within limits that keep one long column from starving the others; the
// usable width is then shared in proportion.
std::vector<double> _larguras_pdf(const std::vector<Coluna>& colunas, const std::vector<Linha>& linhas,
                                  double util) {
    std::vector<double> pesos;
    double total = 0;
    // Wider text further down does not widen its column; it is cut to fit when drawn.
    const std::size_t ate = std::min<std::size_t>(linhas.size(), 300);
    for (std::size_t i = 0; i < colunas.size(); ++i) {
        double maior = _largura(colunas[i].rotulo, CABECALHO);
        for (std::size_t r = 0; r < ate; ++r)
            if (i < linhas[r].size()) maior = std::max(maior, _largura(_texto(linhas[r][i]), CORPO));
        pesos.push_back(std::clamp(maior + 10, 40.0, 0.35 * util));
        total += pesos.back();
    }
    if (total == 0) total = 1;
    // Scaling fills the usable width exactly, so the limits apply to the weights and not to the
    // final widths: weights 40 and 160 over 531 points become 106.2 and 424.8.
    for (double& p : pesos) p = util * p / total;
    return pesos;
}

// The layout shared by all pages, filled once by para_pdf before any page is drawn. `esquerdas`,
// `larguras` and `numericas` run parallel to the columns.
struct Folha {
    double largura, altura, util;
    std::vector<double> esquerdas, larguras;
    std::vector<bool> numericas;
    std::string titulo, legenda, rodape;
    std::size_t paginas;
};

// A filled rectangle across the usable width for the text line whose baseline is `y`; it starts 4
// points lower to cover descenders. It takes the current fill colour, so the caller sets that
// first.
std::string _faixa(double y, double util) {
    return fmt::format("{} {} {} {} re f", _numero_curto(MARGEM), _numero_curto(y - 4), _numero_curto(util),
                       _numero_curto(ALTURA_LINHA));
}

// Draws `quantas` rows starting at `linhas` and answers the page's drawing operators, one per
// line. What is painted later covers what came before, so a band must precede its text.
std::string _pagina_da_listagem(const Folha& f, const std::vector<Coluna>& colunas, const Linha* linhas,
                                std::size_t quantas, std::size_t numero) {
    const double topo = f.altura - MARGEM;
    // PDF measures y from the bottom of the page, so going down means subtracting. On a portrait
    // page the header's baseline is 842 - 32 - 46 = 764 and the first row's is 749.
    double y = topo - 46;
    std::vector<std::string> ops;
    ops.push_back(_texto_pdf(true, 14, _numero_curto(MARGEM), _numero_curto(topo - 14), f.titulo));
    ops.push_back(_texto_pdf(false, 8, _numero_curto(MARGEM), _numero_curto(topo - 28), f.legenda));
    ops.push_back("0.118 0.227 0.373 rg");
    ops.push_back(_faixa(y, f.util));
    ops.push_back("1 1 1 rg");
    for (std::size_t i = 0; i < colunas.size(); ++i)
        ops.push_back(_texto_pdf(true, CABECALHO, _numero_curto(f.esquerdas[i] + 4), _numero_curto(y),
                                 _cortar(colunas[i].rotulo, CABECALHO, f.larguras[i] - 8)));
    ops.push_back("0 0 0 rg");
    for (std::size_t r = 0; r < quantas; ++r) {
        y -= ALTURA_LINHA;
        // The count restarts on each page, so the first row under a header has no band.
        if (r % 2 == 1) {
            ops.push_back("0.957 0.965 0.976 rg");
            ops.push_back(_faixa(y, f.util));
            ops.push_back("0 0 0 rg");
        }
        for (std::size_t i = 0; i < colunas.size(); ++i) {
            // A row shorter than the header is drawn with blank cells, whereas the workbook leaves
            // such cells out.
            const std::string_view valor = i < linhas[r].size() ? _texto(linhas[r][i]) : std::string_view();
            // The 8 points are the padding of 4 on either side.
            const std::string celula = _cortar(valor, CORPO, f.larguras[i] - 8);
            // Right alignment needs the width of the text actually drawn, so the cell is measured
            // after the cut.
            const double x = f.numericas[i] ? f.esquerdas[i] + f.larguras[i] - 4 - _largura(celula, CORPO)
                                            : f.esquerdas[i] + 4;
            ops.push_back(_texto_pdf(false, CORPO, _numero_2casas(x), _numero_curto(y), celula));
        }
    }
    ops.push_back(_texto_pdf(false, 7.5, _numero_curto(MARGEM), "26", f.rodape));
    const std::string marca = fmt::format("Pagina {} de {}", numero, f.paginas);
    ops.push_back(_texto_pdf(false, 7.5, _numero_2casas(f.largura - MARGEM - _largura(marca, 7.5)), "26", marca));
    std::string conteudo;
    for (const auto& op : ops) {
        if (!conteudo.empty()) conteudo += '\n';
        conteudo += op;
    }
    return conteudo;
}

}  // namespace

// The names are in lower case because exportar lowers the requested one before comparing. The PDF
// goes through a lambda because para_pdf takes more parameters than a writer receives, and default
// arguments are not part of a function's type.
const std::array<Formato, 3> FORMATOS = {{
    {"csv", &para_csv},
    {"xlsx", &para_xlsx},
    {"pdf",
     [](std::string_view titulo, const std::vector<Coluna>& colunas, const std::vector<Linha>& linhas) {
         return para_pdf(titulo, colunas, linhas);
     }},
}};

// Wall-clock time of the machine's zone, to the second. localtime_r fills a caller's buffer, so
// concurrent calls do not overwrite each other as they could with localtime.
HoraLocal agora_local() {
    const std::time_t agora = std::time(nullptr);
    std::tm tm{};
    localtime_r(&agora, &tm);
    using namespace std::chrono;
    // tm counts years from 1900 and months from 0, hence the two corrections.
    const auto dia = local_days{year{tm.tm_year + 1900} / (tm.tm_mon + 1) / tm.tm_mday};
    return dia + hours{tm.tm_hour} + minutes{tm.tm_min} + seconds{tm.tm_sec};
}

// The format is matched ignoring ASCII case, so "PDF" and "pdf" are the same; an unknown one
// raises ExportacaoError quoting the name as it was given.
std::string exportar(std::string_view formato, std::string_view titulo, const std::vector<Coluna>& colunas,
                     const std::vector<Linha>& linhas) {
    std::string nome(formato);
    std::transform(nome.begin(), nome.end(), nome.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    for (const auto& f : FORMATOS)
        if (f.nome == nome) return f.escrever(titulo, colunas, linhas);
    throw ExportacaoError(fmt::format("Formato de exportação desconhecido: {}", formato));
}

// The title has no place in a CSV and is ignored. A listing without rows still yields its header.
std::string para_csv(std::string_view, const std::vector<Coluna>& colunas, const std::vector<Linha>& linhas) {
    // The UTF-8 byte order mark; without it Excel tends to read the file in the system's legacy
    // encoding and garble accents.
    std::string saida = "\xEF\xBB\xBF";
    _registro_csv(saida, colunas, [](const Coluna& c) -> std::string_view { return c.rotulo; });
    for (const auto& linha : linhas) _registro_csv(saida, linha, _texto);
    return saida;
}

std::string para_xlsx(std::string_view titulo, const std::vector<Coluna>& colunas,
                      const std::vector<Linha>& linhas) {
    return _zip({
        {"[Content_Types].xml", _tipos_de_conteudo()},
        {"_rels/.rels", _relacoes_do_pacote()},
        {"xl/workbook.xml", _pasta_de_trabalho(titulo)},
        {"xl/_rels/workbook.xml.rels", _relacoes_da_pasta()},
        {"xl/styles.xml", _estilos()},
        {"xl/worksheets/sheet1.xml", _planilha(colunas, linhas)},
    });
}

std::string para_pdf(std::string_view titulo, const std::vector<Coluna>& colunas, const std::vector<Linha>& linhas,
                     bool paisagem, std::string_view rodape, HoraLocal emitido_em) {
    Folha f;
    // A4 in whole points, 595 by 842, with the sides swapped for landscape. The usable width is
    // then 531 or 778.
    f.largura = paisagem ? 842 : 595;
    f.altura = paisagem ? 595 : 842;
    f.util = f.largura - 2 * MARGEM;
    f.larguras = _larguras_pdf(colunas, linhas, f.util);
    double x = MARGEM;
    for (std::size_t i = 0; i < colunas.size(); ++i) {
        f.esquerdas.push_back(x);
        x += f.larguras[i];
        f.numericas.push_back(_numerico(colunas[i].tipo));
    }
    const Data d = _partes(emitido_em);
    f.titulo = std::string(titulo);
    f.legenda = fmt::format("{} registro(s) - emitido em {:02}/{:02}/{:04} {:02}:{:02}", linhas.size(), d.dia, d.mes,
                            d.ano, d.hora, d.minuto);
    f.rodape = rodape.empty() ? std::string("Pelmar Gestao") : std::string(rodape);
    // Space left for rows: the page minus both margins, the title block and the footer line.
    const auto por_pagina = std::max<std::size_t>(
        static_cast<std::size_t>(std::floor((f.altura - MARGEM - 46 - MARGEM - 18) / ALTURA_LINHA)), 1);
    // Portrait fits 47 rows (714 / 15 = 47.6, rounded down) and landscape 31. A portrait listing
    // of 100 rows takes (100 + 46) / 47 = 3 pages, and an empty one still gets a page with its
    // header.
    f.paginas = std::max<std::size_t>((linhas.size() + por_pagina - 1) / por_pagina, 1);
    std::vector<std::string> paginas;
    for (std::size_t p = 0; p < f.paginas; ++p) {
        const std::size_t inicio = p * por_pagina;
        // The inner minimum keeps the unsigned subtraction from wrapping round. For 100 portrait
        // rows the third page starts at 94 and draws 6.
        const std::size_t quantas = std::min(por_pagina, linhas.size() - std::min(inicio, linhas.size()));
        paginas.push_back(_pagina_da_listagem(f, colunas, linhas.data() + inicio, quantas, p + 1));
    }
    return _montar_pdf(paginas, f.largura, f.altura);
}

// The result ends in year, month, day, hour and minute, so the same title twice within one minute
// gives the same name.
std::string nome_de_arquivo(std::string_view titulo, std::string_view extensao, HoraLocal agora) {
    std::string base;
    bool em_separador = false;
    for (char32_t c : _caracteres(titulo)) {
        c = static_cast<char32_t>(utf8proc_tolower(static_cast<utf8proc_int32_t>(c)));
        if (c == U'_' || _espaco(c)) {
            // A run of blanks and underscores yields one hyphen, but hyphens in the title are
            // copied and end the run: "a _b" gives "a-b", while "a - b" gives "a---b".
            if (!em_separador) base += '-';
            em_separador = true;
            continue;
        }
        if (c == U'-' || _letra_ou_digito(c)) {
            _utf8(base, c);
            em_separador = false;
        }
        // Anything else is dropped without breaking a run of blanks: "a ! b" is "a-b".
    }
    // Hyphens at both ends are trimmed, including one produced by a leading blank. A title with
    // nothing usable leaves an empty base, replaced just below.
    const auto ini = base.find_first_not_of('-');
    base = ini == std::string::npos ? std::string() : base.substr(ini, base.find_last_not_of('-') - ini + 1);
    if (base.empty()) base = "listagem";
    const Data d = _partes(agora);
    return fmt::format("{}-{:04}{:02}{:02}-{:02}{:02}.{}", base, d.ano, d.mes, d.dia, d.hora, d.minuto, extensao);
}

// Reads text in Brazilian notation, dot for thousands and comma for decimals, and answers nothing
// when the whole text does not fit one of the two shapes. A percentage is not divided: "12,5%" is
// 12.5.
std::optional<double> numero_de(std::string_view texto) {
    // Money formatters often put a no-break space after "R$"; every Unicode blank counts as one.
    std::string ascii;
    if (std::any_of(texto.begin(), texto.end(), [](char c) { return static_cast<unsigned char>(c) >= 0x80; })) {
        for (char32_t c : _caracteres(texto)) {
            if (c >= 0x80 && !_espaco(c)) return std::nullopt;  // no number shape holds other letters
            ascii += c < 0x80 ? static_cast<char>(c) : ' ';
        }
        // `ascii` is declared outside the block because the view now points into it for the rest
        // of the function.
        texto = ascii;
    }
    const std::string_view t = _aparar(texto);
    if (t.empty()) return std::nullopt;
    const std::size_t i = t[0] == '-' ? 1 : 0;
    if (!_forma_agrupada(t, i) && !_forma_simples(t, i)) return std::nullopt;
    std::string limpo;
    for (std::size_t k = 0; k < t.size(); ++k) {
        // Skips both characters of the currency sign, one here and one by the loop's own step. "R$
        // 1.234,50" leaves " 1234.50", whose blank is trimmed before the conversion.
        if (t.substr(k, 2) == "R$") {
            ++k;
            continue;
        }
        if (t[k] == '%' || t[k] == '.') continue;
        limpo += t[k] == ',' ? '.' : t[k];
    }
    const std::string_view numero = _aparar(limpo);
    double v = 0;
    // from_chars ignores the locale, so the point is the decimal mark on every machine. It may
    // also stop early without an error, which is why the end position is checked as well.
    const auto [fim, erro] = std::from_chars(numero.data(), numero.data() + numero.size(), v);
    // "-R$ 5" leaves "- 5", which is no number; a value too large for a double is none too.
    if (erro != std::errc() || fim != numero.data() + numero.size() || !std::isfinite(v)) return std::nullopt;
    return v;
}

// The numbers are positions in the cellXfs list of _estilos. Percentages share the plain
// three-decimal format because their value is not divided by 100; other types get the general
// format.
int _estilo_da_coluna(std::string_view tipo) {
    if (tipo == "moeda") return 2;
    if (tipo == "decimal" || tipo == "percentual") return 3;
    return 0;
}

std::string _coluna_excel(std::size_t indice) {
    std::string r;
    // Column letters have no zero digit, hence the n - 1 at each step. Index 0 is A and 25 is Z;
    // index 26 starts with n = 27, which gives A, then n = 1, which puts another A in front: AA.
    for (std::size_t n = indice + 1; n > 0; n = (n - 1) / 26) r.insert(r.begin(), static_cast<char>('A' + (n - 1) % 26));
    return r;
}

}  // namespace pelmar::core::exportacao_service
