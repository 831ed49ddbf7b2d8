/*
 * Turns sales, orders and a test page into tagged receipt text and sends it to a counter printer
 * through the ACBrPosPrinter library. For a stored record, its rows are flattened into a Json
 * dictionary, a layout function turns that into lines of a fixed column width, and the joined text
 * goes to _trabalho, which checks the setup, writes the library's configuration file and runs the
 * job. The layouts read an absent key as empty or zero but throw on a number or date they cannot
 * read. Failures travel as exceptions: imprimir_texto lets them out, while the calls that print a
 * record, print the test page or open the drawer turn them into a dictionary with ok false and the
 * message.
 */
#include "pelmar_core/services/perifericos/impressao_service.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <fmt/format.h>
#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>
#include <filesystem>
#include <set>
#include <system_error>

#include "pelmar_core/acbr/biblioteca.h"
#include "pelmar_core/base/tempo.h"
#include "pelmar_core/base/texto.h"
#include "pelmar_core/database.h"
#include "pelmar_core/models/caixa.h"
#include "pelmar_core/models/empresa.h"

namespace fs = std::filesystem;

namespace pelmar::core::impressao_service {

namespace {

constexpr std::string_view NAO_INSTALADO =
    "ACBrPosPrinter não instalado. Copie a DLL para lib/acbr (ver lib/acbr/LEIA-ME.md).";
constexpr std::string_view NAO_CONFIGURADA =
    "Impressora não configurada. Informe a porta em Sistema → Configurações → Impressora.";
constexpr std::string_view DESATIVADA = "A impressão está desativada nas configurações.";
constexpr std::string_view CRLF = "\r\n";
// A tag, not text: the library draws the rule itself, so the layouts need not build one to the
// column width.
constexpr std::string_view LINHA = "</linha_simples>";
// Shared by the layouts and by the library's file, so that both assume the same width when the
// record gives none.
constexpr int COLUNAS_PADRAO = 48;

// ---- reading the loose dictionaries the layouts take ----

const Json& _campo(const Json& d, const char* chave) {
    // A single shared null lets the function return a reference even when the key is absent or `d`
    // is not an object. A found value is a reference into `d`, so `d` must outlive its use.
    static const Json nulo;
    if (!d.is_object()) return nulo;
    auto it = d.find(chave);
    return it == d.end() ? nulo : *it;
}

// Absent and null both give an empty string, which callers take as "leave the line out". Integers
// print as plain digits; other kinds fall back to their JSON form, so true prints as "true".
std::string _texto(const Json& d, const char* chave) {
    const Json& v = _campo(d, chave);
    if (v.is_string()) return v.get<std::string>();
    if (v.is_null()) return {};
    if (v.is_number_integer() || v.is_number_unsigned()) return std::to_string(v.get<int64_t>());
    return v.dump();
}

bool _presente(std::string_view s) { return !texto::aparar(s).empty(); }

// Null and blank text count as zero, so an optional amount can simply be left out. Text is tried
// first in the plain decimal form and only then as something typed by a person. Booleans, arrays,
// objects and unreadable text throw rather than print a wrong amount.
Decimal _decimal(const Json& v) {
    if (v.is_null()) return Decimal(0);
    if (v.is_number_integer() || v.is_number_unsigned()) return Decimal(v.get<int64_t>());
    if (v.is_number_float()) return Decimal::de_double(v.get<double>());
    if (v.is_string()) {
        std::string_view t = texto::aparar(v.get_ref<const std::string&>());
        if (t.empty()) return Decimal(0);
        if (auto d = Decimal::tentar(t)) return *d;
        if (auto d = Decimal::de_digitado(t)) return *d;
    }
    throw std::invalid_argument(fmt::format("Valor numérico inválido no documento impresso: {}", v.dump()));
}

int64_t _inteiro(const Json& v) { return _decimal(v).inteiro(); }

// Layout width: the integer value of `colunas`, 48 when empty or not positive.
int _largura(const Json& config) {
    const Json& v = _campo(config, "colunas");
    int64_t w = v.is_null() || (v.is_string() && !_presente(v.get_ref<const std::string&>())) ? 0 : _inteiro(v);
    // A width of 10000 or more also falls back to 48, which keeps the cast to int within range.
    return w > 0 && w < 10000 ? static_cast<int>(w) : COLUNAS_PADRAO;
}

// Callers pass widths such as w - 9, which go below zero on a very narrow layout. Without the
// clamp, the cast to size_t would turn -4 into a huge length and nothing would be cut.
std::string _cortado(std::string_view s, int n) { return texto::prefixo(s, static_cast<size_t>(std::max(n, 0))); }

// Lines of a free-text setting (cabecalho, rodape), each without its surrounding blanks, blank ones dropped.
std::vector<std::string> _linhas_de(std::string_view texto) {
    std::vector<std::string> r;
    size_t inicio = 0;
    // The `<=` lets the last piece be read even when it is empty; the loop still ends because
    // `inicio` then becomes size + 1. For "A\r\n\r\n B " the starts are 0, 3 and 5, and the result
    // is "A" and "B".
    while (inicio <= texto.size()) {
        size_t fim = texto.find_first_of("\r\n", inicio);
        if (fim == std::string_view::npos) fim = texto.size();
        std::string_view linha = texto::aparar(texto.substr(inicio, fim - inicio));
        if (!linha.empty()) r.emplace_back(linha);
        // Steps over the second half of a "\r\n" pair so that it counts as one break; a lone "\r"
        // or "\n" also ends a line.
        if (fim < texto.size() && texto[fim] == '\r' && fim + 1 < texto.size() && texto[fim + 1] == '\n') ++fim;
        inicio = fim + 1;
    }
    return r;
}

// The break goes between lines and not after the last one. An empty entry therefore becomes a
// blank line, which the layouts use for spacing.
std::string _juntar(const std::vector<std::string>& linhas) {
    std::string r;
    for (size_t i = 0; i < linhas.size(); ++i) {
        if (i) r += CRLF;
        r += linhas[i];
    }
    return r;
}

// ---- dates in the machine's local time ----

std::tm _local(Instante t) {
    // Rounds down instead of toward zero, so an instant before 1970 with a fraction of a second
    // does not move to the following second.
    std::time_t s = std::chrono::floor<std::chrono::seconds>(t).time_since_epoch().count();
    std::tm r{};
    localtime_r(&s, &r);
    return r;
}

// Gives the fields back without moving them to the machine's zone. _momento uses it for text
// without an offset, so "2024-05-10T14:30:00" prints as 14:30 whatever the local zone is.
std::tm _campos_utc(Instante t) {
    std::time_t s = std::chrono::floor<std::chrono::seconds>(t).time_since_epoch().count();
    std::tm r{};
    gmtime_r(&s, &r);
    return r;
}

// An ISO text with "Z" or an offset names an instant and is shown in local time; one without
// is already the wall-clock time to show. Empty is now.
std::tm _momento(const Json& v) {
    std::string s = v.is_string() ? std::string(texto::aparar(v.get_ref<const std::string&>())) : std::string();
    // Null and blank text mean "now", but a number, boolean or object is refused so that a wrong
    // type does not quietly print the current time.
    if (!v.is_null() && !v.is_string()) throw std::invalid_argument("Data inválida no documento impresso: " + v.dump());
    if (s.empty()) return _local(agora_utc());
    auto t = ler_iso8601(s);
    if (!t) throw std::invalid_argument("Data inválida no documento impresso: " + s);
    // The sign is searched from position 10 so that the hyphens of the date itself do not count as
    // an offset. In "2024-05-10T14:30-03:00" those at 4 and 7 are skipped and the one at 16 is
    // found. A bare date has ten characters and is treated as having no zone, so its day does not
    // shift.
    const bool com_fuso = s.size() > 10 && (s.back() == 'Z' || s.back() == 'z' || s.find_first_of("+-", 10) != std::string::npos);
    return com_fuso ? _local(*t) : _campos_utc(*t);
}

std::string _data(const std::tm& t) { return fmt::format("{:02}/{:02}/{:04}", t.tm_mday, t.tm_mon + 1, t.tm_year + 1900); }
std::string _data_hora(const std::tm& t) { return fmt::format("{} {:02}:{:02}", _data(t), t.tm_hour, t.tm_min); }

// ---- pieces shared by both layouts ----

void _cabecalho_empresa(std::vector<std::string>& l, const Json& empresa, int w) {
    // The text is cut before the tags go around it: tags take no columns on paper, and cutting
    // afterwards could remove a closing one. The name line is added even when the name is empty,
    // unlike the three optional lines below.
    l.push_back("</ce><n>" + _cortado(_texto(empresa, "nome"), w) + "</n></ce>");
    for (const char* chave : {"documento", "endereco", "telefone"}) {
        const std::string t = _texto(empresa, chave);
        if (_presente(t)) l.push_back("</ce>" + _cortado(t, w) + "</ce>");
    }
}

void _identificacao(std::vector<std::string>& l, const Json& d, const char* rotulo_operador, int w) {
    const std::string operador = _texto(d, "operador"), cliente = _texto(d, "cliente"), doc = _texto(d, "cpf_cnpj");
    if (_presente(operador)) l.push_back(std::string(rotulo_operador) + operador);
    // 9 is the length of "Cliente: ", so at 48 columns the name keeps 39. The operator and
    // document lines are not cut.
    if (_presente(cliente)) l.push_back("Cliente: " + _cortado(cliente, w - 9));
    if (_presente(doc)) l.push_back("CPF/CNPJ: " + doc);
}

std::string _cabecalho_colunas(int w) { return "<c>" + _duas_colunas("     QTD x UNITARIO", "TOTAL", w) + "</c>"; }

void _itens(std::vector<std::string>& l, const Json& d, int w) {
    const Json& itens = _campo(d, "itens");
    // A missing or malformed list prints no items instead of failing the whole document.
    if (!itens.is_array()) return;
    int n = 0;
    for (const auto& item : itens) {
        // The number and its blank take 4 characters up to item 999, so cutting the description to
        // w - 5 keeps the line one short of the width: 4 + 43 = 47 of 48.
        l.push_back(fmt::format("{:03} ", ++n) + _cortado(_texto(item, "descricao"), w - 5));
        l.push_back(_duas_colunas("    " + _quantidade(_campo(item, "quantidade")) + " x " +
                                      _dinheiro(_campo(item, "preco_unitario")),
                                  _dinheiro(_campo(item, "total")), w));
        const Decimal desconto = _decimal(_campo(item, "desconto"));
        if (!desconto.zero()) l.push_back(_duas_colunas("    desconto", "-" + _dinheiro(desconto), w));
    }
}

// The subtotal and discount lines appear only when there is a discount; otherwise the subtotal
// would just repeat the total.
void _totais(std::vector<std::string>& l, const Json& d, int w) {
    const Decimal desconto = _decimal(_campo(d, "desconto"));
    if (!desconto.zero()) {
        l.push_back(_duas_colunas("Subtotal", _dinheiro(_campo(d, "sub_total")), w));
        l.push_back(_duas_colunas("Descontos", "-" + _dinheiro(desconto), w));
    }
    // Expanded characters are twice as wide, so the line is laid out in half the columns: 24
    // characters fill a 48-column line.
    l.push_back("<e>" + _duas_colunas("TOTAL", _dinheiro(_campo(d, "total")), w / 2) + "</e>");
}

std::string _de_opcional(const std::optional<std::string>& s) { return s.value_or(""); }

// Decimals leave as text at their column's scale (amounts 2 places, quantities 3), exact and
// alike whether the record was just written or read back.
std::string _valor(const Decimal& v) { return v.quantizar(2).texto(); }

// These keys must match the ones _itens reads. A renamed key would raise no error: the description
// would print empty and an amount as 0,00.
Json _item(const std::string& descricao, const Decimal& quantidade, const Decimal& preco, const Decimal& desconto,
           const Decimal& total) {
    return Json{{"descricao", descricao},
                {"quantidade", quantidade.quantizar(3).texto()},
                {"preco_unitario", _valor(preco)},
                {"desconto", _valor(desconto)},
                {"total", _valor(total)}};
}

// ---- the print job ----

std::string _porta_de(const ConfiguracaoImpressora& c) { return std::string(texto::aparar(c.porta.value_or(""))); }

int64_t _colunas_de(const ConfiguracaoImpressora* c) { return c && c->colunas > 0 ? c->colunas : COLUNAS_PADRAO; }

std::string _ini(const ConfiguracaoImpressora& c, const fs::path& pasta, const std::string& porta) {
    std::string r;
    // Values go in as they stand, with no escaping, so a line break inside one would start a new
    // key. The port is the free text here, and _trabalho checks it before this runs.
    auto linha = [&](std::string_view chave, const auto& valor) { r += fmt::format("{} = {}\n", chave, valor); };
    r += "[Principal]\n";
    linha("TipoResposta", 2);
    linha("CodificacaoResposta", 0);
    linha("LogNivel", 1);
    linha("LogPath", pasta.string());
    r += "\n[PosPrinter]\n";
    linha("Modelo", c.modelo);
    linha("Porta", porta);
    linha("Colunas", _colunas_de(&c));
    linha("EspacoEntreLinhas", c.espaco_entre_linhas);
    linha("LinhasBuffer", 0);
    linha("LinhasEntreCupons", c.linhas_pular_no_fim);
    linha("CortarPapel", c.cortar_papel ? 1 : 0);
    linha("ControlePorta", 1);
    // The layouts rely on this setting: they put alignment, bold, expanded and condensed tags in
    // the text, and the library has to turn them into printer commands.
    linha("TraduzirTags", 1);
    linha("IgnorarTags", 0);
    r += "\n";
    return r;
}

// Written beside its final name and renamed over it: a job starting meanwhile (this program or
// the back office on the same machine) reads the old file or the new one, never half of one.
fs::path _escrever_configuracao(const ConfiguracaoImpressora& c, const std::string& porta) {
    const fs::path pasta = database::diretorio_dados() / "impressao";
    const fs::path destino = pasta / ARQUIVO_CONFIGURACAO;
    auto falhou = [&](int erro) {
        return std::runtime_error(fmt::format("não foi possível gravar a configuração da impressora em {}: {}",
                                              destino.string(), std::system_category().message(erro)));
    };
    std::error_code ec;
    fs::create_directories(pasta, ec);
    if (ec) throw falhou(ec.value());
    const std::string conteudo = _ini(c, pasta, porta);
    // The temporary file sits in the same folder as the final one because rename replaces a file
    // in one step only within a file system. mkstemp overwrites the six X's in this string with a
    // unique ending, so two jobs at once do not share a temporary file.
    std::string modelo = (pasta / (std::string(ARQUIVO_CONFIGURACAO) + ".XXXXXX")).string();
    int fd = mkstemp(modelo.data());
    if (fd < 0) throw falhou(errno);
    size_t escrito = 0;
    // write may accept only part of the data, so the loop carries on from what was taken. An
    // interrupted call is simply repeated.
    while (escrito < conteudo.size()) {
        ssize_t n = write(fd, conteudo.data() + escrito, conteudo.size() - escrito);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            // A write that returns 0 sets no errno, hence EIO. The code is saved first because
            // close and unlink may overwrite errno.
            int erro = n < 0 ? errno : EIO;
            close(fd);
            unlink(modelo.c_str());
            throw falhou(erro);
        }
        escrito += static_cast<size_t>(n);
    }
    // mkstemp creates the file readable by its owner alone; this lets other accounts on the
    // machine read the configuration too.
    fchmod(fd, 0644);
    // close can report a write error that was held back until then, so a failure there must stop
    // the rename and leave the previous configuration in place.
    if (close(fd) != 0 || std::rename(modelo.c_str(), destino.c_str()) != 0) {
        int erro = errno;
        unlink(modelo.c_str());
        throw falhou(erro);
    }
    return destino;
}

// Steps 4 to 9 of a job: the library opened with the file, the port activated, the text printed
// (none: the drawer alone), the drawer pulsed, the port deactivated even after a failed print
// (its own failure is the one reported), the library closed whatever happened.
void _enviar(const fs::path& arquivo, std::optional<std::string_view> texto, int copias, bool gaveta) {
    acbr::BibliotecaAcbr biblioteca("posprinter", arquivo.string());
    acbr::UsoAcbr uso(biblioteca);
    // Kept outside the try: if the port does not activate there is nothing to deactivate, and the
    // exception leaves directly while the two objects above are destroyed in reverse order.
    biblioteca.chamar("Ativar");
    // Holds the failure of the print or the drawer so that the port can be deactivated before it
    // is reported. If the print throws, the drawer is not pulsed.
    std::exception_ptr falha;
    try {
        if (texto) biblioteca.chamar("Imprimir", *texto, true, true, true, copias);
        if (gaveta) biblioteca.chamar("AbrirGaveta");
    } catch (const std::exception&) {
        falha = std::current_exception();
    }
    try {
        biblioteca.chamar("Desativar");
    } catch (const std::exception&) {
        falha = std::current_exception();
    }
    if (falha) std::rethrow_exception(falha);
}

Json _falha(std::string erro) { return Json{{"ok", false}, {"erro", std::move(erro)}}; }

}  // namespace

// ---- formatting ----

std::string _dinheiro(const Decimal& valor) {
    // Half goes to the even neighbour: 2.345 becomes 2,34 and 2.355 becomes 2,36. The zero test
    // comes after the rounding, so -0.001 also prints as 0,00.
    const Decimal q = valor.quantizar(2, Arredondamento::MeioParaPar);
    if (q.zero()) return "0,00";  // never "-0,00"
    // The sign is taken off before grouping and put back at the end. Left in, it would count as a
    // digit and -123 would come out as "-.123,00".
    std::string t = q.abs().texto();
    const size_t ponto = t.find('.');
    const std::string inteiros = t.substr(0, ponto), casas = ponto == std::string::npos ? "00" : t.substr(ponto + 1);
    std::string agrupado;
    for (size_t i = 0; i < inteiros.size(); ++i) {
        // A dot goes before a digit when the digits left, itself included, are a multiple of
        // three. For 1234567 that happens at i = 1 and i = 4, giving 1.234.567.
        if (i && (inteiros.size() - i) % 3 == 0) agrupado += '.';
        agrupado += inteiros[i];
    }
    return (q.negativo() ? "-" : "") + agrupado + "," + casas;
}

std::string _dinheiro(const Json& valor) { return _dinheiro(_decimal(valor)); }

std::string _quantidade(const Decimal& valor) {
    // Whole quantities print without decimals, so 2.000 shows as "2". Others show three places
    // with a comma, such as "0,375" or "1,500".
    if (valor.quantizar(0, Arredondamento::ParaBaixo) == valor) return std::to_string(valor.inteiro());
    const Decimal q = valor.quantizar(3, Arredondamento::MeioParaPar);
    std::string t = q.texto();
    const size_t ponto = t.find('.');
    if (ponto != std::string::npos) t[ponto] = ',';
    return t;
}

std::string _quantidade(const Json& valor) { return _quantidade(_decimal(valor)); }

// Fills the line to exactly `colunas` characters, with `direita` flush right and at least one
// blank between the texts when there is room. With 48 columns and "12,50" on the right, `espaco`
// is 43 and the left side may take 42; a longer one is cut to 41 plus the ellipsis. Lengths are
// counted in characters, not bytes, so accents do not break the alignment.
std::string _duas_colunas(std::string_view esquerda, std::string_view direita, int colunas) {
    const long espaco = static_cast<long>(colunas) - static_cast<long>(texto::caracteres(direita));
    // The right side is usually the amount, so when both do not fit the left text is dropped whole
    // and the right one is cut only if it is wider than the line.
    if (espaco < 1) return _cortado(direita, colunas);
    std::string e(esquerda);
    if (static_cast<long>(texto::caracteres(e)) > espaco - 1)
        e = texto::prefixo(e, static_cast<size_t>(std::max(espaco - 2, 0L))) + "…";
    const long brancos = espaco - static_cast<long>(texto::caracteres(e));
    return e + std::string(static_cast<size_t>(std::max(brancos, 0L)), ' ') + std::string(direita);
}

// ---- layouts ----

std::string montar_cupom(const Json& venda, const Json& empresa, const Json& config) {
    const int w = _largura(config);
    const std::string tipo = _texto(venda, "tipo");
    // The comparison is exact. Any other type, an empty one included, prints as an ordinary sale.
    const bool devolucao = tipo == "Devolucao", troca = tipo == "Troca";
    const char* titulo = devolucao ? "COMPROVANTE DE DEVOLUCAO" : troca ? "COMPROVANTE DE TROCA" : "CUPOM NAO FISCAL";
    const char* rotulo = devolucao ? "Devolucao" : troca ? "Troca" : "Venda";

    std::vector<std::string> l;
    _cabecalho_empresa(l, empresa, w);
    for (const auto& linha : _linhas_de(_texto(config, "cabecalho"))) l.push_back("</ce>" + _cortado(linha, w) + "</ce>");
    l.emplace_back(LINHA);
    l.push_back(std::string("</ce><n>") + titulo + "</n></ce>");
    l.push_back(_duas_colunas(std::string(rotulo) + " " + _texto(venda, "numero"), _data_hora(_momento(_campo(venda, "data"))), w));
    _identificacao(l, venda, "Operador: ", w);
    l.emplace_back(LINHA);
    l.emplace_back("<c>ITEM DESCRICAO</c>");
    l.push_back(_cabecalho_colunas(w));
    l.emplace_back(LINHA);
    _itens(l, venda, w);
    l.emplace_back(LINHA);
    _totais(l, venda, w);

    const Json& pagamentos = _campo(venda, "pagamentos");
    // The detailed list wins over `forma_pagamento`; an absent or empty list falls through to the
    // single line. The change is printed only along with the list.
    if (pagamentos.is_array() && !pagamentos.empty()) {
        l.emplace_back();
        for (const auto& p : pagamentos) l.push_back(_duas_colunas(_texto(p, "forma"), _dinheiro(_campo(p, "valor")), w));
        const Decimal troco = _decimal(_campo(venda, "troco"));
        if (!troco.zero()) l.push_back(_duas_colunas("TROCO", _dinheiro(troco), w));
    } else if (const std::string forma = _texto(venda, "forma_pagamento"); !forma.empty()) {
        l.push_back(_duas_colunas("Pagamento", forma, w));
    }
    const Json& promocoes = _campo(venda, "promocoes");
    if (promocoes.is_array() && !promocoes.empty()) {
        l.emplace_back(LINHA);
        for (const auto& p : promocoes) l.push_back("* " + _cortado(p.is_string() ? p.get<std::string>() : p.dump(), w - 2));
    }
    if (const int64_t pontos = _inteiro(_campo(venda, "pontos")); pontos != 0)
        l.push_back(_duas_colunas("Pontos nesta compra", std::to_string(pontos), w));
    l.emplace_back(LINHA);
    for (const auto& linha : _linhas_de(_texto(config, "rodape"))) l.push_back("</ce>" + _cortado(linha, w) + "</ce>");
    l.emplace_back("</ce>Obrigado pela preferencia!</ce>");
    // The key is not cut to the width as other texts are, because a shortened one would encode a
    // different value.
    if (const std::string chave = _texto(venda, "chave_nfce"); _presente(chave))
        l.push_back("</ce><qrcode>" + chave + "</qrcode></ce>");
    return _juntar(l);
}

std::string montar_pedido(const Json& pedido, const Json& empresa, const Json& config) {
    const int w = _largura(config);
    std::vector<std::string> l;
    _cabecalho_empresa(l, empresa, w);
    l.emplace_back(LINHA);
    l.emplace_back("</ce><n>PEDIDO DE VENDA (DAV)</n></ce>");
    l.emplace_back("</ce>Documento sem valor fiscal</ce>");
    l.emplace_back(LINHA);
    l.push_back(_duas_colunas("Pedido Nº " + _texto(pedido, "numero"), _data_hora(_momento(_campo(pedido, "data"))), w));
    _identificacao(l, pedido, "Vendedor: ", w);
    l.emplace_back(LINHA);
    l.push_back(_cabecalho_colunas(w));
    l.emplace_back(LINHA);
    _itens(l, pedido, w);
    l.emplace_back(LINHA);
    _totais(l, pedido, w);
    l.emplace_back(LINHA);
    const Json& validade = _campo(pedido, "data_validade");
    // The blank test is needed because _momento reads an empty text as the current time: an order
    // without a validity date would print today's.
    if (validade.is_string() && _presente(validade.get_ref<const std::string&>()))
        l.push_back("Validade do pedido: " + _data(_momento(validade)));
    l.push_back(_cortado("Sujeito a confirmacao de estoque e preco", w));
    l.emplace_back(LINHA);
    l.emplace_back();
    l.push_back("</ce>" + _cortado("Assinatura: ______________________", w) + "</ce>");
    return _juntar(l);
}

// ---- data from the records ----

Json dados_para_cupom(Sessao& sessao, const Venda& venda, const std::vector<std::shared_ptr<VendaItem>>& itens,
                      const std::shared_ptr<Pessoa>& cliente) {
    std::string operador;
    // A sale without a till session, or whose session is not found, leaves the operator empty, and
    // _identificacao then omits the line.
    if (venda.caixa_sessao_id)
        if (auto caixa = sessao.obter<CaixaSessao>(*venda.caixa_sessao_id)) operador = _de_opcional(caixa->operador_nome);
    Json promocoes = Json::array(), lista = Json::array();
    std::set<std::string> vistas;
    for (const auto& item : itens) {
        const std::string promocao = _de_opcional(item->promocao_descricao);
        // insert reports whether the text is new, so a promotion shared by several items is listed
        // once, in the order of its first item.
        if (!promocao.empty() && vistas.insert(promocao).second) promocoes.push_back(promocao);
        lista.push_back(_item(item->descricao, item->quantidade, item->preco_unitario, item->desconto, item->total));
    }
    Json dados{{"numero", venda.numero},
               {"tipo", venda.tipo},
               {"data", iso8601(venda.data)},
               {"operador", operador},
               {"cliente", cliente ? cliente->nome_razao_social : std::string()},
               {"cpf_cnpj", _de_opcional(venda.cpf_cnpj_consumidor)},
               {"sub_total", _valor(venda.sub_total)},
               {"desconto", _valor(venda.desconto)},
               {"total", _valor(venda.total)},
               {"forma_pagamento", venda.forma_pagamento},
               {"pontos", venda.pontos_gerados},
               {"promocoes", std::move(promocoes)},
               {"itens", std::move(lista)}};
    // Several forms, or cash with change, are printed one by one with the change; a sale paid
    // exactly by one form keeps its single payment line.
    auto partes = sessao.consultar<VendaPagamento>("WHERE venda_id = ? ORDER BY sequencia, id", {venda.id});
    Decimal troco;
    for (const auto& p : partes) troco += p->troco;
    if (partes.size() > 1 || !troco.zero()) {
        Json pagamentos = Json::array();
        for (const auto& p : partes) pagamentos.push_back({{"forma", p->forma}, {"valor", _valor(p->valor)}});
        // Adding this key is what makes montar_cupom print the detailed list; without it the
        // receipt uses the `forma_pagamento` set above.
        dados["pagamentos"] = std::move(pagamentos);
        dados["troco"] = _valor(troco);
    }
    return dados;
}

Json dados_para_pedido(const Pedido& pedido, const std::vector<std::shared_ptr<ItemPedido>>& itens,
                       const std::shared_ptr<Pessoa>& cliente) {
    const std::string nota = _de_opcional(pedido.observacao);
    constexpr std::string_view MARCA = "operador ";
    // The operator's name is read out of the order's note: whatever follows the last "operador ",
    // trimmed. "Retirar no balcão - operador Caixa 2" gives "Caixa 2". The match is
    // case-sensitive, and any text written after the name would be taken as part of it. Without
    // the mark the name is empty.
    const size_t onde = nota.rfind(MARCA);
    const std::string operador =
        onde == std::string::npos ? std::string() : std::string(texto::aparar(nota.substr(onde + MARCA.size())));
    std::string nome_cliente;
    // The name on the customer's record is preferred; the one kept on the order serves when there
    // is no record or its name is blank.
    if (cliente && _presente(cliente->nome_razao_social)) nome_cliente = cliente->nome_razao_social;
    else nome_cliente = _de_opcional(pedido.cliente_nome);
    Json lista = Json::array();
    for (const auto& item : itens)
        lista.push_back(_item(item->descricao, item->quantidade, item->preco_unitario, item->desconto, item->total));
    return Json{{"numero", pedido.numero},
                {"data", iso8601(pedido.data_emissao)},
                {"data_validade", pedido.data_validade ? iso8601(*pedido.data_validade) : std::string()},
                {"operador", operador},
                {"cliente", nome_cliente},
                {"cpf_cnpj", _de_opcional(pedido.cliente_documento)},
                {"sub_total", _valor(pedido.sub_total)},
                {"desconto", _valor(pedido.desconto)},
                {"total", _valor(pedido.total)},
                {"itens", std::move(lista)}};
}

Json dados_da_empresa(Sessao& sessao) {
    auto e = sessao.primeiro<Empresa>("ORDER BY id");
    // With no company record the dictionary holds only a name, and the header leaves out the lines
    // for the other keys.
    if (!e) return Json{{"nome", "PELMAR PDV"}};
    auto parte = [](const std::optional<std::string>& s) { return std::string(texto::aparar(s.value_or(""))); };
    // Empty parts are skipped along with their separator: "Rua A", "" and "Centro" give "Rua A,
    // Centro".
    auto unir = [](std::initializer_list<std::string> partes, std::string_view sep) {
        std::string r;
        for (const auto& p : partes)
            if (!p.empty()) r += (r.empty() ? "" : std::string(sep)) + p;
        return r;
    };
    // The trade name comes first, then the legal name, then a fixed one, so the header has a name
    // even when both are blank.
    std::string nome = parte(e->nome_fantasia);
    if (nome.empty()) nome = std::string(texto::aparar(e->razao_social));
    if (nome.empty()) nome = "PELMAR PDV";
    std::string endereco = unir({parte(e->logradouro), parte(e->numero), parte(e->bairro)}, ", ");
    if (const std::string cidade = unir({parte(e->cidade), parte(e->uf)}, " - "); !cidade.empty())
        endereco += " - " + cidade;
    const std::string cnpj = e->cnpj.value_or("");
    return Json{{"nome", nome},
                {"documento", _presente(cnpj) ? "CNPJ " + cnpj : std::string()},
                {"endereco", endereco},
                {"telefone", _de_opcional(e->telefone)}};
}

Json config_para_dict(const ConfiguracaoImpressora* config) {
    if (!config) return Json{{"colunas", COLUNAS_PADRAO}, {"cabecalho", ""}, {"rodape", ""}};
    return Json{{"colunas", config->colunas},
                {"cabecalho", _de_opcional(config->cabecalho)},
                {"rodape", _de_opcional(config->rodape)}};
}

// ---- output ----

std::shared_ptr<ConfiguracaoImpressora> configuracao(Sessao& sessao) {
    // The record with the lowest id is the one in force; the result is null when there is none,
    // and callers must check for that.
    return sessao.primeiro<ConfiguracaoImpressora>("ORDER BY id");
}

std::vector<std::string> portas_disponiveis() {
    std::vector<std::string> portas;
    try {
        if (!acbr::disponivel("posprinter")) return portas;
        acbr::BibliotecaAcbr biblioteca("posprinter");
        acbr::UsoAcbr uso(biblioteca);
        const std::string lista = biblioteca.chamar_com_resposta("AcharPortas");
        size_t inicio = 0;
        while (inicio <= lista.size()) {
            // When no '|' is left, find returns npos and min turns it into the end of the list, so
            // the last port is read too. "COM1||COM2" gives two ports because the empty piece is
            // dropped.
            size_t fim = std::min(lista.find('|', inicio), lista.size());
            std::string_view porta = texto::aparar(std::string_view(lista).substr(inicio, fim - inicio));
            if (!porta.empty()) portas.emplace_back(porta);
            inicio = fim + 1;
        }
    } catch (const std::exception&) {
        return {};  // the settings screen then offers no choice; typing a port still works
    }
    return portas;
}

namespace {

// Steps 1 to 3 of every job on the printer, then the job itself: `texto` null pulses the drawer
// alone, whatever the record says about the drawer after a print. Answers {porta, copias}.
Json _trabalho(Sessao& sessao, std::optional<std::string_view> texto, std::optional<int> copias) {
    // The checks go from the library to the port to the active flag, and the first that fails
    // gives the message. They stay outside the try below so that these messages reach the operator
    // as written, without passing through _traduzir.
    if (!acbr::disponivel("posprinter")) throw ImpressaoError(std::string(NAO_INSTALADO));
    auto config = configuracao(sessao);
    if (!config || _porta_de(*config).empty()) throw ImpressaoError(std::string(NAO_CONFIGURADA));
    if (!config->ativo) throw ImpressaoError(std::string(DESATIVADA));
    const std::string porta = _porta_de(*config);
    // A line break in the port would add keys of its own to the library's file.
    for (unsigned char c : porta)
        if (c < 0x20 || c == 0x7F)
            throw ImpressaoError("A porta configurada contém caracteres de controle. Corrija-a em Sistema → "
                                 "Configurações → Impressora.");
    // A positive count from the caller is used as it is. Otherwise the record's count applies when
    // it is from 1 to 99, else one copy: 0 from the caller with 2 in the record prints 2, while
    // 150 in the record prints 1.
    const int n = copias && *copias > 0 ? *copias : config->copias > 0 && config->copias <= 99 ? static_cast<int>(config->copias) : 1;
    try {
        const fs::path arquivo = _escrever_configuracao(*config, porta);
        _enviar(arquivo, texto, n, texto ? config->abrir_gaveta : true);
    } catch (const acbr::AcbrIndisponivelError& e) {
        // Handlers are tried in order, so this one must come before the general one for its
        // message to be kept instead of being reworded as a port failure.
        throw ImpressaoError(e.what());
    } catch (const std::exception& e) {
        throw ImpressaoError(_traduzir(e.what(), porta));
    }
    // Zero copies tells the caller that nothing was printed and only the drawer was pulsed.
    return Json{{"porta", porta}, {"copias", texto ? n : 0}};
}

}  // namespace

// Throws ImpressaoError when the setup or the job fails, so a caller that must not raise has to
// catch it, as imprimir_teste and _imprimir_registro do.
Json imprimir_texto(Sessao& sessao, std::string_view texto, std::optional<int> copias) {
    return _trabalho(sessao, texto, copias);
}

Json abrir_gaveta(Sessao& sessao) {
    try {
        Json r = _trabalho(sessao, std::nullopt, std::nullopt);
        return Json{{"ok", true}, {"porta", r["porta"]}};
    } catch (const std::exception& e) {
        return _falha(e.what());
    }
}

namespace {

// A stored document printed for the counter: never raises; a failure after the record was found
// carries its number. `montar` loads the record's children and lays the text out.
template <class Registro, class Montar>
Json _imprimir_registro(Sessao& sessao, int64_t id, std::optional<int> copias, std::string ausente, Montar montar) {
    // Declared outside the try so that the handler can still see it. It stays empty when the
    // failure comes before the record was loaded.
    std::optional<int64_t> numero;
    try {
        auto registro = sessao.obter<Registro>(id);
        if (!registro) return _falha(std::move(ausente));
        numero = registro->numero;
        // Read here only for the width, header and footer, and read again by _trabalho for the
        // port. It may be null: the text is then laid out with the defaults and the print itself
        // is refused.
        auto config = configuracao(sessao);
        const std::string texto = montar(*registro, dados_da_empresa(sessao), config_para_dict(config.get()));
        Json r = imprimir_texto(sessao, texto, copias);
        return Json{{"ok", true}, {"numero", *numero}, {"porta", r["porta"]}, {"copias", r["copias"]}};
    } catch (const std::exception& e) {
        Json r = _falha(e.what());
        if (numero) r["numero"] = *numero;
        return r;
    }
}

}  // namespace

Json imprimir_venda(Sessao& sessao, int64_t venda_id, std::optional<int> copias) {
    return _imprimir_registro<Venda>(
        sessao, venda_id, copias, fmt::format("Venda {} não encontrada.", venda_id),
        [&](const Venda& venda, const Json& empresa, const Json& config) {
            auto itens = sessao.consultar<VendaItem>("WHERE venda_id = ? ORDER BY id", {venda.id});
            // A customer id with no matching record gives null as well, and the receipt prints
            // without the customer's name.
            auto cliente = venda.cliente_id ? sessao.obter<Pessoa>(*venda.cliente_id) : nullptr;
            return montar_cupom(dados_para_cupom(sessao, venda, itens, cliente), empresa, config);
        });
}

Json imprimir_pedido(Sessao& sessao, int64_t pedido_id, std::optional<int> copias) {
    return _imprimir_registro<Pedido>(
        sessao, pedido_id, copias, fmt::format("Pedido {} não encontrado.", pedido_id),
        [&](const Pedido& pedido, const Json& empresa, const Json& config) {
            // Items follow their own sequence number, with the id settling ties, so the printed
            // order is the same each time.
            auto itens = sessao.consultar<ItemPedido>("WHERE pedido_id = ? ORDER BY sequencia, id", {pedido.id});
            auto cliente = pedido.cliente_id ? sessao.obter<Pessoa>(*pedido.cliente_id) : nullptr;
            return montar_pedido(dados_para_pedido(pedido, itens, cliente), empresa, config);
        });
}

// Accepts a null configuration and shows placeholders for what is missing. A model not found in
// MODELOS prints as "?".
std::string _pagina_de_teste(const ConfiguracaoImpressora* config) {
    const int64_t w = _colunas_de(config);
    const int64_t modelo = config ? config->modelo : 1;
    std::string rotulo = "?";
    for (const auto& m : MODELOS)
        if (m.valor == modelo) rotulo = std::string(m.rotulo);
    const std::string porta = config ? _porta_de(*config) : std::string();
    std::string digitos, regua;
    // Repeats 1234567890 up to 100 characters, which is why the condensed line below takes at most
    // 100 of them.
    for (int i = 0; i < 100; ++i) digitos += static_cast<char>('0' + (i + 1) % 10);
    // One digit per column: at 48 columns the ruler ends in 8. If the configured width is larger
    // than the paper allows, the ruler runs onto a second line, which is what the closing text
    // asks the operator to check.
    for (int64_t i = 1; i <= w; ++i) regua += static_cast<char>('0' + i % 10);
    return _juntar({
        "</ce><n>TESTE DE IMPRESSAO</n></ce>",
        "</ce>Pelmar PDV</ce>",
        std::string(LINHA),
        "Modelo configurado: " + rotulo,
        "Porta: " + (porta.empty() ? std::string("(nao informada)") : porta),
        "Colunas: " + std::to_string(w),
        std::string(LINHA),
        "<c>" + digitos.substr(0, static_cast<size_t>(std::min<int64_t>(w, 100))) + "</c>",
        regua,
        std::string(LINHA),
        "<n>Negrito</n>  <e>Expandido</e>  <c>Condensado</c>",
        "</ce>Se a regua acima coube em uma linha,</ce>",
        "</ce>a largura esta correta.</ce>",
    });
}

Json imprimir_teste(Sessao& sessao) {
    try {
        auto config = configuracao(sessao);
        // The explicit 1 overrides the number of copies in the record, so a test uses one page.
        Json r = imprimir_texto(sessao, _pagina_de_teste(config.get()), 1);
        return Json{{"ok", true}, {"porta", r["porta"]}, {"copias", 1}};
    } catch (const std::exception& e) {
        return _falha(e.what());
    }
}

bool deve_imprimir_ao_finalizar(Sessao& sessao) {
    auto c = configuracao(sessao);
    // Asks for the same active flag and port as _trabalho, so a terminal without a printer
    // finishes a sale with no print error. The library is not checked here; if it is absent, that
    // shows when the print is tried.
    return c && c->ativo && c->imprimir_ao_finalizar && !_porta_de(*c).empty();
}

std::string _traduzir(std::string_view erro, std::string_view porta) {
    // The searches below use lower-case words, so the message is lowered once; the fallback still
    // shows the original text.
    const std::string minusculo = texto::minusculas(erro);
    auto contem = [&](std::string_view s) { return minusculo.find(s) != std::string::npos; };
    // Tested before the access case, so a message that mentions both a failed opening and denied
    // access is reported as a failed opening.
    if (contem("não foi possível abrir") || contem("cannot open"))
        return fmt::format("Não foi possível abrir a porta {}. Confira se a impressora está ligada e se a porta está correta.", porta);
    if (contem("acesso") || contem("access")) return fmt::format("Acesso negado à porta {}. Outro programa pode estar usando-a.", porta);
    // An unrecognised error keeps its own words but is limited to a prefix of 200, so a long
    // library message does not flood the operator's screen.
    return fmt::format("Falha ao imprimir em {}: {}", porta, texto::prefixo(erro, 200));
}

}  // namespace pelmar::core::impressao_service
