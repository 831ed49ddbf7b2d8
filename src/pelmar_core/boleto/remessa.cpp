#include "pelmar_core/boleto/remessa.h"

#include "pelmar_core/boleto/bancos.h"

#include <fmt/format.h>
#include <utf8proc.h>

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <set>

namespace pelmar::core::boleto::remessa {

using nucleo::aparado;
using nucleo::apenas_digitos;
using nucleo::num;

// ---- Registro ----

Registro& Registro::N(std::string_view valor, int largura) {
    const std::string d = apenas_digitos(valor);
    if (static_cast<int>(d.size()) > largura)
        throw RemessaError(fmt::format("O valor “{}” não cabe em {} posições (posição {} do registro).", valor,
                                       largura, posicao() + 1));
    texto_ += std::string(static_cast<std::size_t>(largura) - d.size(), '0') + d;
    return *this;
}

// The file has no place for a sign: keeping the digits of -5 would send the bank a 5.
[[noreturn]] void Registro::negativo(std::string_view valor) const {
    throw RemessaError(fmt::format("Valor negativo “{}” na posição {} do registro: o arquivo não leva sinal.", valor,
                                   posicao() + 1));
}

Registro& Registro::N(std::int64_t valor, int largura) {
    if (valor < 0) negativo(std::to_string(valor));
    return N(std::to_string(valor), largura);
}

Registro& Registro::V(const std::optional<Decimal>& valor, int largura) {
    const Decimal v = valor.value_or(Decimal()).quantizar(2, Arredondamento::MeioParaPar);
    if (v.negativo()) negativo(v.texto());
    const std::string digitos = apenas_digitos(v.texto());
    if (static_cast<int>(digitos.size()) > largura)
        throw RemessaError(fmt::format("O valor “{}” não cabe em {} posições (posição {} do registro).", v.texto(),
                                       largura, posicao() + 1));
    return N(digitos, largura);
}

Registro& Registro::A(std::string_view texto, int largura) {
    std::string t = sem_acento(texto);
    t.resize(static_cast<std::size_t>(largura), ' ');
    texto_ += t;
    return *this;
}

Registro& Registro::data(const std::optional<Data>& d, bool ano_com_4) {
    if (!d) return zeros(ano_com_4 ? 8 : 6);
    // A date that is not a calendar day, or whose year has no four digits (a sign or a fifth digit
    // would shift the record), would print as garbage the bank reads as another date.
    const int ano = static_cast<int>(d->year());
    if (!d->ok() || ano < 1 || ano > 9999)
        throw RemessaError(fmt::format("Data inválida na posição {} do registro.", posicao() + 1));
    texto_ += fmt::format("{:02}{:02}", static_cast<unsigned>(d->day()), static_cast<unsigned>(d->month()));
    texto_ += ano_com_4 ? fmt::format("{:04}", ano) : fmt::format("{:02}", ano % 100);
    return *this;
}

Registro& Registro::D8(const std::optional<Data>& d) { return data(d, true); }
Registro& Registro::D6(const std::optional<Data>& d) { return data(d, false); }

Registro& Registro::literal(std::string_view texto) {
    texto_ += texto;
    return *this;
}

Registro& Registro::brancos(int quantidade) {
    texto_.append(static_cast<std::size_t>(quantidade), ' ');
    return *this;
}

Registro& Registro::zeros(int quantidade) {
    texto_.append(static_cast<std::size_t>(quantidade), '0');
    return *this;
}

std::string Registro::fechar() const {
    if (posicao() != tamanho_)
        throw RemessaError(fmt::format("Registro montado com {} posições, mas o layout tem {}. É erro de programação "
                                       "no layout, não de dados.",
                                       posicao(), tamanho_));
    return texto_;
}

// ---- Plain text ----

std::string sem_acento(std::string_view texto) {
    std::string saida;
    saida.reserve(texto.size());
    utf8proc_uint8_t* decomposto = nullptr;
    const auto n = utf8proc_map(reinterpret_cast<const utf8proc_uint8_t*>(texto.data()),
                                static_cast<utf8proc_ssize_t>(texto.size()), &decomposto,
                                static_cast<utf8proc_option_t>(UTF8PROC_DECOMPOSE | UTF8PROC_COMPAT));
    if (n < 0) {
        // Not UTF-8: keep what is printable ASCII, blank out the rest byte by byte.
        for (unsigned char c : texto) saida.push_back(c >= 32 && c <= 126 ? static_cast<char>(c) : ' ');
    } else {
        const std::string_view d(reinterpret_cast<const char*>(decomposto), static_cast<std::size_t>(n));
        std::size_t pos = 0;
        while (pos < d.size()) {
            utf8proc_int32_t cp = 0;
            const auto passo = utf8proc_iterate(reinterpret_cast<const utf8proc_uint8_t*>(d.data() + pos),
                                                static_cast<utf8proc_ssize_t>(d.size() - pos), &cp);
            pos += passo > 0 ? static_cast<std::size_t>(passo) : 1;
            const auto categoria = utf8proc_category(cp);
            if (categoria == UTF8PROC_CATEGORY_MN || categoria == UTF8PROC_CATEGORY_MC ||
                categoria == UTF8PROC_CATEGORY_ME)
                continue;  // the accent of a decomposed letter
            saida.push_back(cp >= 32 && cp <= 126 ? static_cast<char>(cp) : ' ');
        }
    }
    std::free(decomposto);
    for (char& c : saida)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return saida;
}

namespace {

// ---- Small rules shared by the layouts ----

std::string codigo_do_banco(const CedenteRemessa& c) { return num(c.banco_codigo, 3); }

std::string tipo_inscricao(std::string_view documento) { return apenas_digitos(documento).size() > 11 ? "2" : "1"; }

// The CNAB 400 form of the registration type: two positions, "01" or "02".
std::string tipo_inscricao_400(std::string_view documento) { return tipo_inscricao(documento) == "2" ? "02" : "01"; }

bool tem(const std::optional<Decimal>& v) { return v && !v->zero(); }

bool em_branco(std::string_view s) { return aparado(s).empty(); }

bool documento_valido(std::string_view documento) {
    const auto n = apenas_digitos(documento).size();
    return n == 11 || n == 14;
}

std::string minusculo(std::string_view s) {
    std::string r(s);
    for (char& c : r)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return r;
}

const std::string& convenio_ou_codigo(const CedenteRemessa& c) {
    return c.convenio.empty() ? c.codigo_cedente : c.convenio;
}

std::string rotulo(const TituloRemessa& t) {
    if (!t.numero_documento.empty()) return t.numero_documento;
    if (!t.nosso_numero.empty()) return t.nosso_numero;
    return "(sem número)";
}

std::string mensagem(const CedenteRemessa& c, std::size_t i) {
    return i < c.mensagens.size() ? c.mensagens[i] : std::string();
}

Data data_de(Momento m) { return Data{std::chrono::floor<std::chrono::days>(m)}; }

std::string hora_de(Momento m) {
    const auto hms = std::chrono::hh_mm_ss{m - std::chrono::floor<std::chrono::days>(m)};
    return fmt::format("{:02}{:02}{:02}", hms.hours().count(), hms.minutes().count(), hms.seconds().count());
}

std::string linhas(const std::vector<std::string>& registros) {
    std::string r;
    r.reserve(registros.size() * (registros.empty() ? 0 : registros.front().size() + 2));
    for (const auto& l : registros) r += l + "\r\n";
    return r;
}

// Keeps the first occurrence of each message, at most 12.
void acrescentar(std::vector<std::string>& lista, std::set<std::string>& vistos, std::string msg) {
    if (lista.size() >= 12 || !vistos.insert(msg).second) return;
    lista.push_back(std::move(msg));
}

// ---- What differs from bank to bank ----

bool banco_do_brasil(const CedenteRemessa& c) { return codigo_do_banco(c) == "001"; }
bool caixa(const CedenteRemessa& c) { return codigo_do_banco(c) == "104"; }
bool sicoob(const CedenteRemessa& c) { return codigo_do_banco(c) == "756"; }

// Caixa's beneficiary code, or the account where it has none (the same rule as the slip's free
// field, so file and slip name the same beneficiary).
std::string beneficiario_caixa(const CedenteRemessa& c) {
    return apenas_digitos(c.codigo_cedente).empty() ? c.conta : c.codigo_cedente;
}

// SIGCB keeps the branch check digit numeric: a missing digit goes as zero, never a blank.
std::string digito_ou_zero(std::string_view dv) {
    const std::string d = apenas_digitos(dv);
    return d.empty() ? std::string("0") : d.substr(0, 1);
}

// Layout versions in the file header and the lot header. Banco do Brasil pairs each lot version
// with one file version (lot 030 with file 040); Sicoob asks for 081 and 040.
std::string_view versao_arquivo_240(const CedenteRemessa& c) {
    if (banco_do_brasil(c)) return "040";
    if (sicoob(c)) return "081";
    return "103";
}
std::string_view versao_lote_240(const CedenteRemessa& c) { return sicoob(c) ? "040" : "030"; }

// The agreement field of both CNAB 240 headers (20 positions). Banco do Brasil reads it as the
// agreement in 9 digits, "0014" (collection), portfolio and its variation; Sicoob wants it blank.
void convenio_240(Registro& r, const CedenteRemessa& c) {
    if (banco_do_brasil(c)) {
        const std::string variacao = em_branco(c.variacao_carteira) ? "000" : c.variacao_carteira;
        r.N(c.convenio, 9).literal("0014").N(c.carteira, 2).N(variacao, 3).brancos(2);
    } else if (sicoob(c))
        r.brancos(20);
    else
        r.A(convenio_ou_codigo(c), 20);
}

// Position 58 of segment P is the kind of collection, not the portfolio: 1 for simple collection,
// which is what every portfolio offered here is. Banco do Brasil uses 7 for portfolio 17.
std::string_view codigo_carteira_240(const CedenteRemessa& c) {
    return banco_do_brasil(c) && apenas_digitos(c.carteira) == "17" ? "7" : "1";
}

// The our-number as segment P carries it: with its check digit where the bank has one there
// (Banco do Brasil, 6-digit agreement: 11 digits and the digit).
std::string nosso_numero_240(const CedenteRemessa& c, const TituloRemessa& t) {
    std::string nn(aparado(t.nosso_numero));
    if (banco_do_brasil(c)) {
        const bancos::Cedente conta{.banco = "BancoDoBrasil", .convenio = c.convenio};
        if (const auto dv = bancos::obter("BancoDoBrasil").dv_nosso_numero(conta, nn)) nn = num(nn, 11) + *dv;
    }
    return nn;
}

// Itaú's account check digit is numeric in its CNAB 400: the one given, else the bank's own
// rule (modulo 10 over branch and account), the same digit the slip's free field carries.
std::string dac_conta_itau(const CedenteRemessa& c) {
    const std::string dv = apenas_digitos(c.conta_dv);
    if (!dv.empty()) return dv.substr(0, 1);
    return std::to_string(modulo10(num(c.agencia, 4) + num(c.conta, 5)));
}

// ---- CNAB 240 ----

// Positions 1-17 common to the three detail segments.
Registro inicio_segmento(const CedenteRemessa& c, const TituloRemessa& t, int sequencia, char segmento) {
    Registro r(240);
    r.N(codigo_do_banco(c), 3).N(1, 4).literal("3").N(sequencia, 5).literal(std::string(1, segmento)).brancos(1);
    r.A(codigo_movimento(t.movimento, "cnab240"), 2);
    return r;
}

// Branch, its digit, account, its digit: the same 19 positions in every CNAB 240 record that
// carries the account (a blank follows for the joint digit).
void conta_240(Registro& r, const CedenteRemessa& c) {
    r.N(c.agencia, 5).A(c.agencia_dv, 1).N(c.conta, 12).A(c.conta_dv, 1);
}

// SIGCB's form of the same 20 positions in both headers: branch, its digit, the beneficiary code
// in 6 digits and zeros where FEBRABAN has the account.
void conta_caixa(Registro& r, const CedenteRemessa& c) {
    r.N(c.agencia, 5).N(digito_ou_zero(c.agencia_dv), 1).N(beneficiario_caixa(c), 6).zeros(7).zeros(1);
}

std::string header_arquivo_240(const CedenteRemessa& c, Momento m) {
    Registro r(240);
    r.N(codigo_do_banco(c), 3).zeros(4).literal("0").brancos(9);
    r.A(tipo_inscricao(c.documento), 1).N(c.documento, 14);
    if (caixa(c)) {
        r.zeros(20);
        conta_caixa(r, c);
    } else {
        convenio_240(r, c);
        conta_240(r, c);
        r.brancos(1);
    }
    r.A(c.nome, 30).A(c.banco_nome, 30).brancos(10);
    r.literal("1").D8(data_de(m)).A(hora_de(m), 6).N(c.numero_remessa, 6).literal(versao_arquivo_240(c));
    r.zeros(5).brancos(69);
    return r.fechar();
}

std::string header_lote_240(const CedenteRemessa& c, Momento m) {
    Registro r(240);
    r.N(codigo_do_banco(c), 3).N(1, 4).literal("1").literal("R").literal("01");
    // Blank in FEBRABAN's collection lot; Caixa's layout keeps it numeric, "00".
    if (caixa(c))
        r.zeros(2);
    else
        r.brancos(2);
    r.literal(versao_lote_240(c)).brancos(1);
    r.A(tipo_inscricao(c.documento), 1).N(c.documento, 15);
    if (caixa(c)) {
        r.N(beneficiario_caixa(c), 6).zeros(14);
        conta_caixa(r, c);
    } else {
        convenio_240(r, c);
        conta_240(r, c);
        r.brancos(1);
    }
    r.A(c.nome, 30).A(mensagem(c, 0), 40).A(mensagem(c, 1), 40);
    r.N(c.numero_remessa, 8).D8(data_de(m)).zeros(8).brancos(33);
    return r.fechar();
}

std::string segmento_p(const CedenteRemessa& c, const TituloRemessa& t, int sequencia) {
    Registro r = inicio_segmento(c, t, sequencia, 'P');
    const bool sigcb = caixa(c);
    if (sigcb) {
        // Beneficiary at 24-29, zeros, then the 17-digit our-number: its kind "14" at 41-42 and the
        // 15-digit sequential at 43-57.
        r.N(c.agencia, 5).N(digito_ou_zero(c.agencia_dv), 1).N(beneficiario_caixa(c), 6).zeros(11);
        r.N(t.nosso_numero, 17);
    } else {
        conta_240(r, c);
        r.brancos(1).A(nosso_numero_240(c, t), 20);
    }
    r.literal(codigo_carteira_240(c)).literal("1").literal("1").literal("2").literal("2");
    if (sigcb)
        r.A(t.numero_documento, 11).brancos(4);
    else
        r.A(t.numero_documento, 15);
    r.D8(t.vencimento).V(t.valor, 15).zeros(5);
    r.literal(sigcb ? "0" : " ");
    r.A(t.especie, 2).A(t.aceite.empty() ? "N" : t.aceite, 1).D8(t.emissao);
    const bool juros = tem(t.juros_mensal);
    r.literal(juros ? "2" : "3").D8(juros ? std::optional<Data>(t.vencimento) : std::nullopt).V(t.juros_mensal, 15);
    const bool desconto = tem(t.desconto);
    r.literal(desconto ? "2" : "0").D8(desconto ? std::optional<Data>(t.vencimento) : std::nullopt).V(t.desconto, 15);
    r.zeros(15).zeros(15).A(t.numero_documento, 25);
    r.literal(t.dias_protesto != 0 ? "1" : "3").N(t.dias_protesto, 2);
    // Write-off code and days, all digits: no term of our own, so the bank's term applies.
    r.literal("1").N(0, 3);
    r.literal("09").zeros(10).brancos(1);
    return r.fechar();
}

std::string segmento_q(const CedenteRemessa& c, const TituloRemessa& t, int sequencia) {
    Registro r = inicio_segmento(c, t, sequencia, 'Q');
    r.A(tipo_inscricao(t.sacado_documento), 1).N(t.sacado_documento, 15).A(t.sacado_nome, 40);
    r.A(t.sacado_endereco, 40).A(t.sacado_bairro, 15);
    std::string cep = apenas_digitos(t.sacado_cep);
    if (cep.size() < 8) cep.insert(0, 8 - cep.size(), '0');
    r.A(cep.substr(0, 5), 5).A(cep.substr(5, 3), 3).A(t.sacado_cidade, 15).A(t.sacado_uf, 2);
    r.zeros(1).zeros(15).brancos(40).zeros(3).brancos(28);
    return r.fechar();
}

std::string segmento_r(const CedenteRemessa& c, const TituloRemessa& t, int sequencia) {
    Registro r = inicio_segmento(c, t, sequencia, 'R');
    r.zeros(48).literal("2").D8(t.vencimento).V(t.multa_percentual, 15);
    r.brancos(110).zeros(16).brancos(1).zeros(12).brancos(2).zeros(1).brancos(9);
    return r.fechar();
}

// Trailers are built with zeros in 1-3 and then carry the bank code over them.
std::string com_banco(std::string registro, const CedenteRemessa& c) {
    registro.replace(0, 3, codigo_do_banco(c));
    return registro;
}

std::string trailer_lote_240(const CedenteRemessa& c, int detalhes, std::size_t titulos, const Decimal& soma) {
    Registro r(240);
    r.zeros(3).N(1, 4).literal("5").brancos(9);
    r.N(detalhes + 2, 6).N(static_cast<std::int64_t>(titulos), 6).V(soma, 17).zeros(69).brancos(125);
    return com_banco(r.fechar(), c);
}

std::string trailer_arquivo_240(const CedenteRemessa& c, std::size_t registros) {
    Registro r(240);
    r.zeros(3).N(9999, 4).literal("9").brancos(9);
    r.N(1, 6).N(static_cast<std::int64_t>(registros), 6).zeros(6).brancos(205);
    return com_banco(r.fechar(), c);
}

// ---- CNAB 400 ----

std::string bradesco_identificacao(const CedenteRemessa& c) {
    const std::string dv = apenas_digitos(c.conta_dv);
    return fmt::format("0{}{}{}{}", num(c.carteira, 3), num(c.agencia, 5), num(c.conta, 7),
                       dv.empty() ? std::string("0") : dv.substr(0, 1));
}

std::string header_400(const CedenteRemessa& c, Momento m, bool bradesco) {
    Registro r(400);
    r.literal("0").literal("1").literal("REMESSA").literal("01").A("COBRANCA", 15);
    if (bradesco)
        r.N(c.codigo_cedente, 20);  // the company code Bradesco gives, in 20 digits
    else
        r.N(c.agencia, 4).zeros(2).N(c.conta, 5).N(dac_conta_itau(c), 1).brancos(8);
    r.A(c.nome, 30).N(codigo_do_banco(c), 3).A(c.banco_nome, 15).D6(data_de(m));
    // Bradesco identifies its system ("MX") and numbers the remittances; a repeated number is
    // refused as a file already received.
    if (bradesco)
        r.brancos(8).literal("MX").N(c.numero_remessa, 7).brancos(277);
    else
        r.brancos(294);
    r.N(1, 6);
    return r.fechar();
}

// Positions 148-218, the same in both banks but for the acceptance flag.
void cobranca_400(Registro& r, const TituloRemessa& t, std::string_view aceite) {
    r.A(t.especie, 2).A(aceite, 1).D6(t.emissao);
    r.literal(t.dias_protesto != 0 ? "06" : "00").literal("00");
    r.V(juros_por_dia(t), 13).D6(std::nullopt).V(t.desconto, 13).zeros(26);
}

std::string detalhe_itau_400(const CedenteRemessa& c, const TituloRemessa& t, int sequencia) {
    Registro r(400);
    r.literal("1").A(tipo_inscricao_400(c.documento), 2).N(c.documento, 14);
    // 30-33 blank, 34-37 the numeric instruction-to-cancel code: zeros for a new title.
    r.N(c.agencia, 4).zeros(2).N(c.conta, 5).N(dac_conta_itau(c), 1).brancos(4).zeros(4);
    r.A(t.numero_documento, 25).N(t.nosso_numero, 8).zeros(13).N(c.carteira, 3).brancos(21);
    r.literal("I").A(codigo_movimento(t.movimento, "cnab400"), 2).A(t.numero_documento, 10);
    r.D6(t.vencimento).V(t.valor, 13).N(codigo_do_banco(c), 3).zeros(5);
    cobranca_400(r, t, t.aceite.empty() ? "N" : t.aceite);
    r.A(tipo_inscricao_400(t.sacado_documento), 2).N(t.sacado_documento, 14).A(t.sacado_nome, 30).brancos(10);
    r.A(t.sacado_endereco, 40).A(t.sacado_bairro, 12).N(t.sacado_cep, 8).A(t.sacado_cidade, 15).A(t.sacado_uf, 2);
    r.brancos(34).D6(std::nullopt).N(t.dias_protesto, 2).brancos(1).N(sequencia, 6);
    return r.fechar();
}

// Itaú's optional fine record, right after the title's detail: code 2 (percentage), the date from
// which it applies (the due date, as in CNAB 240's segment R) and the percent.
std::string multa_itau_400(const TituloRemessa& t, int sequencia) {
    Registro r(400);
    r.literal("2").literal("2").D8(t.vencimento).V(t.multa_percentual, 13).brancos(371).N(sequencia, 6);
    return r.fechar();
}

std::string detalhe_bradesco_400(const CedenteRemessa& c, const TituloRemessa& t, int sequencia) {
    const bool multa = tem(t.multa_percentual);
    const bancos::Cedente conta{.banco = "Bradesco", .carteira = c.carteira};
    Registro r(400);
    r.literal("1").zeros(19).A(bradesco_identificacao(c), 17).A(t.numero_documento, 25);
    // 63-65 is the bank of an automatic debit, zeros when there is none.
    r.zeros(3).literal(multa ? "2" : "0").V(t.multa_percentual, 4);
    // The same check digit as on the face of the slip, "P" included.
    r.N(t.nosso_numero, 11).A(*bancos::obter("Bradesco").dv_nosso_numero(conta, t.nosso_numero), 1);
    // 93: "2", the slip is issued by the payee and the bank only registers it.
    r.zeros(10).literal("2").literal("0").zeros(10).literal("0").zeros(3);
    r.A(codigo_movimento(t.movimento, "cnab400"), 2).A(t.numero_documento, 10);
    r.D6(t.vencimento).V(t.valor, 13).zeros(8);
    cobranca_400(r, t, "N");
    r.A(tipo_inscricao_400(t.sacado_documento), 2).N(t.sacado_documento, 14).A(t.sacado_nome, 40);
    r.A(t.sacado_endereco, 40).A(t.sacado_bairro, 12).N(t.sacado_cep, 8);
    r.A(aparado(t.sacado_cidade + " " + t.sacado_uf), 60).N(sequencia, 6);
    return r.fechar();
}

std::string trailer_400(int sequencia) {
    Registro r(400);
    r.literal("9").brancos(393).N(sequencia, 6);
    return r.fechar();
}

// ---- Reading a file back ----

// The characters at positions [de, de + n) counted from 1, shorter or empty past the end.
std::string_view posicoes(std::string_view linha, std::size_t de, std::size_t n) {
    if (linha.size() < de) return {};
    return linha.substr(de - 1, n);
}

std::optional<long> numero_em(std::string_view linha, std::size_t de, std::size_t n) {
    const std::string_view s = posicoes(linha, de, n);
    if (s.size() != n || apenas_digitos(s).size() != n) return std::nullopt;
    return std::stol(std::string(s));
}

std::string declarado(std::string_view linha, std::size_t de, std::size_t n) {
    const auto v = numero_em(linha, de, n);
    return v ? std::to_string(*v) : "“" + std::string(posicoes(linha, de, n)) + "”";
}

void validar_240(const std::vector<std::string_view>& ls, std::vector<std::string>& problemas) {
    auto tipo = [](std::string_view l) { return posicoes(l, 8, 1); };
    if (tipo(ls.front()) != "0") problemas.emplace_back("A primeira linha não é o header de arquivo (tipo 0).");
    if (tipo(ls.back()) != "9") problemas.emplace_back("A última linha não é o trailer de arquivo (tipo 9).");
    std::vector<std::string_view> detalhes;
    long do_lote = 0;
    for (auto l : ls) {
        if (tipo(l) == "3") detalhes.push_back(l);
        if (tipo(l) == "1" || tipo(l) == "3" || tipo(l) == "5") ++do_lote;
    }
    for (std::size_t i = 0; i < detalhes.size(); ++i)
        if (numero_em(detalhes[i], 9, 5) != static_cast<long>(i + 1)) {
            problemas.emplace_back(
                "A numeração dos registros de detalhe tem buraco ou repetição — o banco recusa o lote inteiro por "
                "causa disso.");
            break;
        }
    long segmentos_p = 0;
    for (std::size_t i = 0; i < detalhes.size(); ++i) {
        if (posicoes(detalhes[i], 14, 1) != "P") continue;
        ++segmentos_p;
        if (i + 1 >= detalhes.size() || posicoes(detalhes[i + 1], 14, 1) != "Q")
            problemas.push_back(fmt::format("Segmento P na posição {} sem o Q correspondente.", i + 1));
    }
    const auto trailer = std::find_if(ls.begin(), ls.end(), [&](std::string_view l) { return tipo(l) == "5"; });
    if (trailer == ls.end()) {
        problemas.emplace_back("Sem trailer de lote (tipo 5).");
    } else {
        if (numero_em(*trailer, 18, 6) != do_lote)
            problemas.push_back(fmt::format("O trailer do lote declara {} registros, mas o lote tem {}.",
                                            declarado(*trailer, 18, 6), do_lote));
        if (numero_em(*trailer, 24, 6) != segmentos_p)
            problemas.push_back(fmt::format("O trailer do lote declara {} títulos, mas há {} segmentos P.",
                                            declarado(*trailer, 24, 6), segmentos_p));
    }
    if (tipo(ls.back()) == "9" && numero_em(ls.back(), 24, 6) != static_cast<long>(ls.size()))
        problemas.push_back(fmt::format("O trailer de arquivo declara {} registros, mas o arquivo tem {} linhas.",
                                        declarado(ls.back(), 24, 6), ls.size()));
}

void validar_400(const std::vector<std::string_view>& ls, std::vector<std::string>& problemas) {
    if (posicoes(ls.front(), 1, 1) != "0") problemas.emplace_back("A primeira linha não é o header (tipo 0).");
    if (posicoes(ls.back(), 1, 1) != "9") problemas.emplace_back("A última linha não é o trailer (tipo 9).");
    for (std::size_t i = 0; i < ls.size(); ++i)
        if (numero_em(ls[i], 395, 6) != static_cast<long>(i + 1)) {
            problemas.emplace_back("A numeração sequencial das linhas tem buraco ou repetição.");
            break;
        }
}

}  // namespace

Momento agora_local() {
    const std::time_t t = std::time(nullptr);
    std::tm tm{};
    localtime_r(&t, &tm);
    const auto dia = std::chrono::local_days{std::chrono::year{tm.tm_year + 1900} /
                                             std::chrono::month{static_cast<unsigned>(tm.tm_mon + 1)} /
                                             std::chrono::day{static_cast<unsigned>(tm.tm_mday)}};
    return dia + std::chrono::hours{tm.tm_hour} + std::chrono::minutes{tm.tm_min} + std::chrono::seconds{tm.tm_sec};
}

// ---- Public operations ----

std::string codigo_movimento(std::string_view movimento, std::string_view layout) {
    const bool cnab400 = layout.find("400") != std::string_view::npos;
    for (const auto& m : MOVIMENTOS)
        if (m.nome == movimento) return std::string(cnab400 ? m.cnab400 : m.cnab240);
    std::string nomes;
    for (const auto& m : MOVIMENTOS) nomes += (nomes.empty() ? "" : ", ") + std::string(m.nome);
    throw RemessaError("Movimento desconhecido: " + std::string(movimento) + ". Conhecidos: " + nomes + ".");
}

bool carrega_multa(std::string_view, std::string_view) { return true; }

Decimal juros_por_dia(const TituloRemessa& t) {
    if (!tem(t.juros_mensal)) return Decimal();
    return (t.valor * (*t.juros_mensal / Decimal(100)) / Decimal(DIAS_DO_MES_COMERCIAL))
        .quantizar(2, Arredondamento::MeioParaPar);
}

Conferencia conferir(const CedenteRemessa& c, const std::vector<TituloRemessa>& titulos, std::string_view layout) {
    Conferencia r;
    std::set<std::string> erros_vistos, avisos_vistos;
    auto erro = [&](std::string m) { acrescentar(r.erros, erros_vistos, std::move(m)); };
    auto aviso = [&](std::string m) { acrescentar(r.avisos, avisos_vistos, std::move(m)); };
    const std::string banco = codigo_do_banco(c);

    if (!documento_valido(c.documento))
        erro("CPF/CNPJ do cedente ausente ou inválido — preencha em Cadastros ▸ Contas de Cobrança.");
    if (apenas_digitos(c.agencia).empty()) erro("Agência do cedente não informada.");
    if (apenas_digitos(c.conta).empty()) erro("Conta do cedente não informada.");
    if (em_branco(c.carteira)) erro("Carteira não informada — o banco a define no contrato de cobrança.");
    if (em_branco(c.nome)) erro("Nome do cedente não informado.");
    if (banco == "001") {
        const auto n = apenas_digitos(c.convenio).size();
        if (n < 6 || n > 8)
            erro("Convênio de cobrança ausente ou com tamanho inválido (o banco " + banco + " usa 6, 7, 8 dígitos).");
        if (em_branco(c.variacao_carteira))
            aviso("Variação da carteira não informada; o arquivo do Banco do Brasil leva 000. Confirme a variação do "
                  "convênio com o banco.");
    }
    // Bradesco finds the company by this code in the CNAB 400 header and refuses the whole file
    // without it.
    if (banco == "237" && layout.find("400") != std::string_view::npos && apenas_digitos(c.codigo_cedente).empty())
        erro("Código da empresa no Bradesco não informado — preencha o Código do cedente em Cadastros ▸ Contas de "
             "Cobrança (o CNAB 400 do Bradesco o exige).");
    if ((banco == "104" || banco == "756") && apenas_digitos(c.codigo_cedente).empty())
        aviso("Código do beneficiário não informado; será usado o número da conta, que nem sempre é o mesmo. "
              "Confirme com o banco.");
    for (const auto& t : titulos) {
        const std::string nome = "Título " + rotulo(t) + ": ";
        if (apenas_digitos(t.nosso_numero).empty()) erro(nome + "sem nosso número — emita o boleto antes.");
        if (t.valor <= Decimal()) erro(nome + "valor zerado.");
        // The file has no sign: a negative discount, rate or day count would reach the bank as
        // positive, a discount, interest or protest the shop never meant.
        if (t.juros_mensal && t.juros_mensal->negativo()) erro(nome + "juros ao mês negativos.");
        if (t.multa_percentual && t.multa_percentual->negativo()) erro(nome + "multa negativa.");
        if (t.desconto && t.desconto->negativo()) erro(nome + "desconto negativo.");
        if (t.dias_protesto < 0) erro(nome + "dias para protesto negativos.");
        if (em_branco(t.sacado_nome)) erro(nome + "pagador sem nome.");
        if (!documento_valido(t.sacado_documento)) erro(nome + "CPF/CNPJ do pagador ausente ou inválido.");
        if (em_branco(t.sacado_endereco))
            aviso(nome + "pagador sem endereço.");
        else if (apenas_digitos(t.sacado_cep).size() != 8)
            aviso(nome + "CEP do pagador ausente ou incompleto.");
    }
    return r;
}

std::string gerar_240(const CedenteRemessa& c, const std::vector<TituloRemessa>& titulos, Momento m) {
    std::vector<std::string> registros{header_arquivo_240(c, m), header_lote_240(c, m)};
    int sequencia = 0;
    Decimal soma;
    for (const auto& t : titulos) {
        registros.push_back(segmento_p(c, t, ++sequencia));
        registros.push_back(segmento_q(c, t, ++sequencia));
        // A segment R full of zeros is noise that some banks reject.
        if (tem(t.multa_percentual)) registros.push_back(segmento_r(c, t, ++sequencia));
        // Summed as each detail writes it, so the trailer always matches the details.
        soma += t.valor.quantizar(2, Arredondamento::MeioParaPar);
    }
    registros.push_back(trailer_lote_240(c, sequencia, titulos.size(), soma));
    registros.push_back(trailer_arquivo_240(c, registros.size() + 1));
    return linhas(registros);
}

std::string gerar_400(const CedenteRemessa& c, const std::vector<TituloRemessa>& titulos, Momento m) {
    const std::string banco = codigo_do_banco(c);
    if (banco != "341" && banco != "237")
        throw RemessaError("Remessa CNAB 400 não implementada para o banco " + banco +
                           ". Use o layout CNAB 240 em Cadastros ▸ Contas de Cobrança.");
    const bool bradesco = banco == "237";
    std::vector<std::string> registros{header_400(c, m, bradesco)};
    int sequencia = 1;
    for (const auto& t : titulos) {
        registros.push_back(bradesco ? detalhe_bradesco_400(c, t, ++sequencia) : detalhe_itau_400(c, t, ++sequencia));
        if (!bradesco && tem(t.multa_percentual)) registros.push_back(multa_itau_400(t, ++sequencia));
    }
    registros.push_back(trailer_400(++sequencia));
    return linhas(registros);
}

std::string gerar(std::string_view layout, const CedenteRemessa& cedente, const std::vector<TituloRemessa>& titulos,
                  std::optional<Momento> momento) {
    if (titulos.empty()) throw RemessaError("Nenhum boleto pendente de remessa.");
    const Conferencia c = conferir(cedente, titulos, layout);
    if (!c.erros.empty()) {
        std::string msg = "A remessa não pode ser gerada:";
        for (const auto& e : c.erros) msg += "\n· " + e;
        throw RemessaError(msg);
    }
    const std::string nome = minusculo(aparado(layout));
    const Momento m = momento.value_or(agora_local());
    // Every field is plain ASCII by construction, so the text is already its Latin-1 bytes.
    if (nome == "cnab240" || nome == "240") return gerar_240(cedente, titulos, m);
    if (nome == "cnab400" || nome == "400") return gerar_400(cedente, titulos, m);
    throw RemessaError("Layout de remessa desconhecido: " + nome + ".");
}

std::string nome_do_arquivo(const CedenteRemessa& cedente, std::optional<Momento> momento) {
    const Data d = data_de(momento.value_or(agora_local()));
    return fmt::format("CB{:02}{:02}{:02}.REM", static_cast<unsigned>(d.day()), static_cast<unsigned>(d.month()),
                       cedente.numero_remessa);
}

Validacao validar_arquivo(std::string_view conteudo) {
    Validacao v;
    // Latin-1: one byte is one character, so positions are byte offsets.
    std::vector<std::string_view> ls;
    for (std::size_t inicio = 0; inicio <= conteudo.size();) {
        auto fim = conteudo.find("\r\n", inicio);
        if (fim == std::string_view::npos) fim = conteudo.size();
        if (fim > inicio) ls.push_back(conteudo.substr(inicio, fim - inicio));
        inicio = fim + 2;
    }
    v.registros = static_cast<int>(ls.size());
    if (ls.empty()) {
        v.problemas.emplace_back("Arquivo vazio.");
        return v;
    }
    std::set<std::size_t> tamanhos;
    for (auto l : ls) tamanhos.insert(l.size());
    if (tamanhos.size() > 1) {
        std::string lista;
        for (auto t : tamanhos) lista += (lista.empty() ? "" : ", ") + std::to_string(t);
        v.problemas.push_back("Registros de tamanhos diferentes: [" + lista +
                              "]. Todo registro do arquivo tem que ter o mesmo comprimento.");
    }
    const std::size_t maior = *tamanhos.rbegin();
    if (maior == 240)
        validar_240(ls, v.problemas);
    else if (maior == 400)
        validar_400(ls, v.problemas);
    else
        v.problemas.push_back(fmt::format("Registros de {} posições; esperado 240 ou 400.", maior));
    v.ok = v.problemas.empty();
    return v;
}

}  // namespace pelmar::core::boleto::remessa
