/*
 * Parses the publisher's CSV into rows of tabela_ibpt and answers tax questions from those rows.
 * An import runs decode, delimiter choice, CSV split and header mapping, then builds and checks
 * the rows in memory; the write transaction opens only after that, so a throw on the way leaves
 * the database untouched. Import and lookup pass the NCM through _digitos and the state through
 * _uf, which is what makes their keys match. The single query and the filling of products share
 * _linha and _federal, so both arrive at the same total for the same NCM, state and origin.
 */
#include "pelmar_core/services/fiscal/ibpt_service.h"

#include <algorithm>
#include <chrono>
#include <map>
#include <set>

#include <fmt/format.h>
#include <utf8proc.h>

#include "pelmar_core/base/texto.h"
#include "pelmar_core/models/fiscal.h"
#include "pelmar_core/models/produto.h"
#include "pelmar_core/services/sistema/instalacao.h"

namespace pelmar::core::ibpt_service {

// Two header names may lead to one column, as "codigo" and "ncm" do. A key must be written in the
// form _reduzir yields, or no header can match it; the right-hand names are the ones importar_ibpt
// asks for through valor.
const std::vector<std::pair<std::string_view, std::string_view>> COLUNAS_IBPT{
    {"codigo", "ncm"},
    {"ncm", "ncm"},
    {"ex", "excecao"},
    {"excecao", "excecao"},
    {"descricao", "descricao"},
    {"nacionalfederal", "nacional_federal"},
    {"importadosfederal", "importados_federal"},
    {"estadual", "estadual"},
    {"municipal", "municipal"},
    {"uf", "uf"},
    {"versao", "versao"},
    {"vigenciainicio", "vigencia_inicio"},
    {"vigenciafim", "vigencia_fim"},
};

namespace {

using Registro = std::map<std::string, std::string, std::less<>>;

// "8471.30.12" becomes "84713012", so punctuation never decides whether an NCM is found. Text
// without digits gives an empty string, which callers must test for before a lookup.
std::string _digitos(std::string_view s) {
    std::string d;
    for (char c : s)
        if (c >= '0' && c <= '9') d += c;
    return d;
}

// Pure ASCII and empty input count as valid. utf8proc_iterate answers a negative number for a
// malformed sequence; stopping at zero as well keeps the loop from standing still.
bool _utf8_valido(std::string_view s) {
    auto* p = reinterpret_cast<const utf8proc_uint8_t*>(s.data());
    auto resta = static_cast<utf8proc_ssize_t>(s.size());
    while (resta > 0) {
        utf8proc_int32_t cp = 0;
        utf8proc_ssize_t n = utf8proc_iterate(p, resta, &cp);
        if (n <= 0) return false;
        p += n;
        resta -= n;
    }
    return true;
}

// The publisher ships Latin-1 files; exports re-saved by a spreadsheet come as UTF-8.
std::string _decodificar(std::string_view bruto) {
    constexpr std::string_view BOM = "\xEF\xBB\xBF";
    // The mark goes before the validity test. In a file that then falls back to Latin-1 its three
    // bytes would become characters, and the letter "ï" among them would survive _reduzir and
    // spoil the first header.
    if (bruto.substr(0, BOM.size()) == BOM) bruto.remove_prefix(BOM.size());
    // UTF-8 has to be tried first: any byte sequence can be read as Latin-1, so the reverse order
    // would never reach this case.
    if (_utf8_valido(bruto)) return std::string(bruto);
    std::string r;
    r.reserve(bruto.size() + bruto.size() / 8);
    // The unsigned type matters: with a signed char, bytes from 0x80 up would be negative and pass
    // the ASCII test.
    for (unsigned char c : bruto) {
        if (c < 0x80) {
            r += char(c);
        } else {
            // Latin-1 codes equal the first 256 Unicode code points, so each high byte becomes
            // exactly two UTF-8 bytes: 0xE7 ("ç") gives 0xC3 0xA7.
            r += char(0xC0 | (c >> 6));
            r += char(0x80 | (c & 0x3F));
        }
    }
    return r;
}

// Quotes are not considered here, so commas inside descriptions or decimal numbers are counted
// too. A single-column or empty file has none of either and takes ";".
char _delimitador(std::string_view texto) {
    std::string inicio = texto::prefixo(texto, 2000);
    auto pontos_virgula = std::count(inicio.begin(), inicio.end(), ';');
    auto virgulas = std::count(inicio.begin(), inicio.end(), ',');
    return pontos_virgula >= virgulas ? ';' : ',';
}

// CSV records: quoted fields may hold the delimiter, line ends and doubled quotes.
std::vector<std::vector<std::string>> _ler_csv(std::string_view t, char delim) {
    std::vector<std::vector<std::string>> linhas;
    std::vector<std::string> linha;
    std::string campo;
    // algo records that the current line held a delimiter, a quote or any text. It separates a
    // blank line, which yields no record, from a line such as ";" or a lone pair of quotes, which
    // yields one with empty fields.
    bool entre_aspas = false, algo = false;
    for (size_t i = 0; i < t.size(); ++i) {
        char c = t[i];
        if (entre_aspas) {
            // The doubled quote must be tested before the closing one: inside quotes, a""b reads
            // as a"b, and the second quote is skipped so that it does not close the field.
            if (c == '"' && i + 1 < t.size() && t[i + 1] == '"') {
                campo += '"';
                ++i;
            } else if (c == '"') {
                entre_aspas = false;
            } else {
                campo += c;
            }
            continue;
        }
        // A quote opens a quoted stretch even in the middle of a field, and text after the closing
        // quote is still appended: ab"c;d"e reads as abc;de when the delimiter is ";".
        if (c == '"') {
            entre_aspas = true;
            algo = true;
        } else if (c == delim) {
            linha.push_back(std::move(campo));
            // A moved-from string has an unspecified value, so it is cleared before it collects
            // the next field.
            campo.clear();
            algo = true;
        } else if (c == '\n' || c == '\r') {
            // CRLF, a lone LF and a lone CR each end a record.
            if (c == '\r' && i + 1 < t.size() && t[i + 1] == '\n') ++i;
            if (algo || !campo.empty()) {
                linha.push_back(std::move(campo));
                linhas.push_back(std::move(linha));
            }
            linha.clear();
            campo.clear();
            algo = false;
        } else {
            campo += c;
            algo = true;
        }
    }
    // Stores the last record of a file that does not end in a line break. A quote left open also
    // ends here, with the rest of the text inside one field.
    if (algo || !campo.empty()) {
        linha.push_back(std::move(campo));
        linhas.push_back(std::move(linha));
    }
    return linhas;
}

// Letters (accented ones included) and digits, lower case: "Nacional/Federal" -> "nacionalfederal".
std::string _reduzir(std::string_view nome) {
    std::string minusc = texto::minusculas(nome);
    std::string r;
    auto* p = reinterpret_cast<const utf8proc_uint8_t*>(minusc.data());
    auto resta = static_cast<utf8proc_ssize_t>(minusc.size());
    while (resta > 0) {
        utf8proc_int32_t cp = 0;
        utf8proc_ssize_t n = utf8proc_iterate(p, resta, &cp);
        // A malformed byte is dropped alone and reading resumes at the next one, so the loop
        // always advances.
        if (n <= 0) {
            ++p;
            --resta;
            continue;
        }
        auto cat = utf8proc_category(cp);
        // Relies on utf8proc numbering its letter categories consecutively from LU to LO.
        bool letra = cat >= UTF8PROC_CATEGORY_LU && cat <= UTF8PROC_CATEGORY_LO;
        bool digito = cat == UTF8PROC_CATEGORY_ND;
        if (letra || digito) r.append(reinterpret_cast<const char*>(p), size_t(n));
        p += n;
        resta -= n;
    }
    return r;
}

std::optional<std::string> _opcional(std::string v) {
    if (v.empty()) return std::nullopt;
    return v;
}

std::string _maiusculas_ascii(std::string s) {
    for (char& c : s)
        if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
    return s;
}

// A state as stored: upper case, at most two characters.
std::string _uf(std::string_view uf) { return texto::prefixo(_maiusculas_ascii(std::string(texto::aparar(uf))), 2); }

}  // namespace

// The parameter hides the namespace of the same name only for plain lookups; a name before "::"
// ignores variables, so texto::aparar still resolves. The decimal comma is turned into a dot
// before parsing: "13,45" is read as 13.45.
Decimal _percentual(std::string_view texto) {
    std::string t(texto::aparar(texto));
    if (t.empty()) t = "0";
    std::replace(t.begin(), t.end(), ',', '.');
    auto d = Decimal::tentar(t);
    // The column keeps four places: more would be refused by the data layer.
    return d ? d->quantizar(4) : Decimal(0);
}

std::optional<Instante> _data(std::string_view texto) {
    std::string t(texto::aparar(texto));
    // Accepts digits only, within the given length. The limit of four digits also keeps the sum
    // far from overflow.
    auto campo = [](std::string_view s, size_t min, size_t max) -> std::optional<unsigned> {
        if (s.size() < min || s.size() > max) return std::nullopt;
        unsigned v = 0;
        for (char c : s) {
            if (c < '0' || c > '9') return std::nullopt;
            v = v * 10 + unsigned(c - '0');
        }
        return v;
    };
    // Empty pieces are kept, so "1//2025" still gives three parts and is then refused by the
    // minimum length of the month.
    auto partes = [&](char sep) {
        std::vector<std::string_view> p;
        std::string_view s = t;
        for (size_t i; (i = s.find(sep)) != std::string_view::npos; s.remove_prefix(i + 1)) p.push_back(s.substr(0, i));
        p.push_back(s);
        return p;
    };
    auto montar = [](std::optional<unsigned> a, std::optional<unsigned> m, std::optional<unsigned> d) -> std::optional<Instante> {
        if (!a || !m || !d) return std::nullopt;
        std::chrono::year_month_day ymd{std::chrono::year(int(*a)), std::chrono::month(*m), std::chrono::day(*d)};
        // Refuses dates that do not exist, such as 31/02/2025, instead of rolling them into the
        // next month.
        if (!ymd.ok()) return std::nullopt;
        return instante_utc(int(*a), *m, *d);
    };
    if (auto p = partes('/'); p.size() == 3)
        if (auto r = montar(campo(p[2], 4, 4), campo(p[1], 1, 2), campo(p[0], 1, 2))) return r;
    // The year needs exactly four digits, which is what tells the two orders apart: "2025-03-05"
    // fits only the first and "05-03-2025" only the second.
    if (auto p = partes('-'); p.size() == 3) {
        if (auto r = montar(campo(p[0], 4, 4), campo(p[1], 1, 2), campo(p[2], 1, 2))) return r;
        if (auto r = montar(campo(p[2], 4, 4), campo(p[1], 1, 2), campo(p[0], 1, 2))) return r;
    }
    return std::nullopt;
}

Json importar_ibpt(Sessao& sessao, std::string_view conteudo, std::string_view uf_padrao) {
    std::string texto = _decodificar(conteudo);
    auto linhas = _ler_csv(texto, _delimitador(texto));
    if (linhas.empty()) throw ImportacaoInvalidaError("O arquivo está vazio ou não tem cabeçalho.");

    // Column index -> column name; a later header of the same column wins.
    std::map<std::string, size_t, std::less<>> posicao;
    for (size_t i = 0; i < linhas[0].size(); ++i) {
        std::string reduzido = _reduzir(linhas[0][i]);
        for (auto& [nome, coluna] : COLUNAS_IBPT)
            if (nome == reduzido) posicao[std::string(coluna)] = i;
    }
    // Only the NCM column is required. Any other missing column reads as empty: rates become 0,
    // the exception "0", and texts and dates null.
    if (!posicao.count("ncm"))
        throw ImportacaoInvalidaError(fmt::format(
            "Não encontrei a coluna de NCM. Baixe o arquivo em {} — o formato esperado é o CSV por estado.",
            instalacao::ler().site_ibpt));

    std::vector<std::shared_ptr<TabelaIbpt>> novas;
    std::set<std::string> ufs;
    std::string versao_do_arquivo;
    for (size_t n = 1; n < linhas.size(); ++n) {
        auto& linha = linhas[n];
        // A line shorter than the header is accepted; its absent cells read as empty, like those
        // of an unmapped column.
        auto valor = [&](std::string_view coluna) -> std::string {
            auto it = posicao.find(coluna);
            if (it == posicao.end() || it->second >= linha.size()) return {};
            return std::string(texto::aparar(linha[it->second]));
        };
        std::string ncm = _digitos(valor("ncm"));
        if (ncm.empty()) continue;
        std::string uf = valor("uf");
        if (uf.empty()) uf = uf_padrao;
        auto r = std::make_shared<TabelaIbpt>();
        r->ncm = ncm;
        r->uf = _uf(uf);
        std::string excecao = valor("excecao");
        r->excecao = texto::prefixo(excecao.empty() ? "0" : excecao, 3);
        r->descricao = _opcional(texto::prefixo(valor("descricao"), 300));
        r->nacional_federal = _percentual(valor("nacional_federal"));
        r->importados_federal = _percentual(valor("importados_federal"));
        r->estadual = _percentual(valor("estadual"));
        r->municipal = _percentual(valor("municipal"));
        // One rate out of range refuses the whole file, because nothing has been written yet.
        for (const Decimal* taxa : {&r->nacional_federal, &r->importados_federal, &r->estadual, &r->municipal})
            if (taxa->abs() >= Decimal(1000))
                throw ImportacaoInvalidaError(fmt::format(
                    "Linha {} do arquivo (NCM {}): alíquota {} fora do intervalo de 0 a 999,9999.", n + 1, ncm,
                    taxa->texto()));
        std::string versao = valor("versao");
        r->versao = _opcional(texto::prefixo(versao, 20));
        if (!versao.empty()) versao_do_arquivo = versao;
        r->vigencia_inicio = _data(valor("vigencia_inicio"));
        r->vigencia_fim = _data(valor("vigencia_fim"));
        ufs.insert(r->uf);
        novas.push_back(std::move(r));
    }
    if (novas.empty()) throw ImportacaoInvalidaError("Nenhuma linha com NCM válido foi encontrada.");

    // Old rows go before the new ones are added, since the DELETE by state would otherwise take
    // the new ones too. ufs is a set, so each state is cleared once, and adding in file order is
    // what lets _linha order by id.
    sessao.iniciar_escrita();
    int64_t substituidos = 0;
    for (auto& uf : ufs) substituidos += sessao.executar("DELETE FROM tabela_ibpt WHERE uf = ?", {uf});
    for (auto& r : novas) sessao.adicionar(r);
    sessao.commit();

    Json lista = Json::array();
    for (auto& uf : ufs) lista.push_back(uf);
    return Json{{"importados", novas.size()},
                {"substituidos", substituidos},
                {"ufs", lista},
                {"versao", versao_do_arquivo}};
}

namespace {

// The row a lookup uses: the first active one of those NCM digits (and state), in file order.
std::shared_ptr<TabelaIbpt> _linha(Sessao& sessao, const std::string& digitos, std::string_view uf) {
    // Without a state the rows of all states compete, and the lowest id wins.
    if (texto::aparar(uf).empty())
        return sessao.primeiro<TabelaIbpt>("WHERE ativo = 1 AND ncm = ? ORDER BY id", {digitos});
    return sessao.primeiro<TabelaIbpt>("WHERE ativo = 1 AND ncm = ? AND uf = ? ORDER BY id", {digitos, _uf(uf)});
}

Decimal _federal(const TabelaIbpt& r, bool importado) { return importado ? r.importados_federal : r.nacional_federal; }

}  // namespace

std::optional<Json> aliquota_por_ncm(Sessao& sessao, std::string_view ncm, std::string_view uf, bool importado) {
    std::string digitos = _digitos(ncm);
    if (digitos.empty()) return std::nullopt;
    auto r = _linha(sessao, digitos, uf);
    if (!r) return std::nullopt;
    // The sum is made in Decimal and converted to double only for the answer: 13.45 + 18 + 0 gives
    // 31.45.
    Decimal federal = _federal(*r, importado);
    Decimal total = federal + r->estadual + r->municipal;
    return Json{{"ncm", r->ncm},
                {"descricao", r->descricao.value_or("")},
                {"federal", federal.to_double()},
                {"estadual", r->estadual.to_double()},
                {"municipal", r->municipal.to_double()},
                {"total", total.to_double()},
                {"versao", r->versao.value_or("")}};
}

Json aplicar_ibpt_nos_produtos(Sessao& sessao, std::string_view uf) {
    sessao.iniciar_escrita();
    int64_t produtos = 0, atualizados = 0, sem_ncm = 0, sem_tabela = 0;
    for (auto& p : sessao.consultar<Produto>("WHERE ativo = 1 ORDER BY id")) {
        ++produtos;
        std::string digitos = p->ncm ? _digitos(*p->ncm) : std::string();
        // Products with a null or blank NCM count as sem_ncm. One whose NCM has text but no digits
        // falls through to sem_tabela, because there is something filled in but nothing to look
        // up.
        if (!p->ncm || texto::aparar(*p->ncm).empty()) {
            ++sem_ncm;
            continue;
        }
        auto r = digitos.empty() ? nullptr : _linha(sessao, digitos, uf);
        if (!r) {
            ++sem_tabela;
            continue;
        }
        Decimal total = _federal(*r, p->origem != 0) + r->estadual + r->municipal;
        // Only a missing or different percentage is assigned, so atualizados counts real changes
        // and a second run over the same data answers 0. Products skipped above keep the
        // percentage they had.
        if (!p->percentual_tributos || *p->percentual_tributos != total) {
            p->percentual_tributos = total;
            ++atualizados;
        }
    }
    sessao.commit();
    return Json{{"produtos", produtos}, {"atualizados", atualizados}, {"sem_ncm", sem_ncm}, {"sem_tabela", sem_tabela}};
}

Json estado_das_tabelas(Sessao& sessao) {
    // COUNT(*) answers one integer row even for an empty table, which is why the result is
    // dereferenced unchecked here, unlike the version below.
    auto cfops = std::get<int64_t>(*sessao.escalar("SELECT COUNT(*) FROM cfops"));
    auto registros = std::get<int64_t>(*sessao.escalar("SELECT COUNT(*) FROM tabela_ibpt"));
    Json ufs = Json::array();
    for (auto& l : sessao.linhas("SELECT DISTINCT uf FROM tabela_ibpt WHERE uf <> '' ORDER BY uf"))
        ufs.push_back(detalhe::texto_de(l[0]));
    auto versao = sessao.escalar(
        "SELECT versao FROM tabela_ibpt WHERE versao IS NOT NULL AND versao <> '' ORDER BY id DESC LIMIT 1");
    return Json{{"cfops", cfops},
                {"ibpt_registros", registros},
                {"ibpt_ufs", ufs},
                {"ibpt_versao", versao ? detalhe::texto_de(*versao) : std::string()}};
}

}  // namespace pelmar::core::ibpt_service
