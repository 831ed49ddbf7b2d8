#include "pelmar_core/acbr/nfse.h"

#include <algorithm>
#include <chrono>
#include <ctime>

#include <fmt/format.h>

#include "pelmar_core/acbr/biblioteca.h"
#include "pelmar_core/acbr/config.h"
#include "pelmar_core/acbr/nfe.h"
#include "pelmar_core/base/tempo.h"
#include "pelmar_core/base/texto.h"

namespace pelmar::core::acbr::nfse {

namespace fs = std::filesystem;

namespace {

using Secao = config::SecaoIni;
using nfe::digitos;

std::string _valor(const std::optional<std::string>& v) { return v.value_or(""); }
bool _vazio(const std::optional<std::string>& v) { return !v || texto::aparar(*v).empty(); }
std::string _ou(const std::optional<std::string>& v, std::string_view padrao) {
    return _vazio(v) ? std::string(padrao) : *v;
}

// An instant never set (the epoch) counts as absent.
bool _definido(Instante t) { return t.time_since_epoch().count() != 0; }

// dd/mm/yyyy of the instant in the machine's local time.
std::string _data_local(Instante t) {
    std::time_t s = std::chrono::system_clock::to_time_t(std::chrono::time_point_cast<std::chrono::seconds>(t));
    std::tm tm{};
    localtime_r(&s, &tm);
    return fmt::format("{:02}/{:02}/{:04}", tm.tm_mday, tm.tm_mon + 1, tm.tm_year + 1900);
}

template <size_t N> bool _em(const std::array<std::string_view, N>& conjunto, std::string_view texto) {
    return std::find(conjunto.begin(), conjunto.end(), texto) != conjunto.end();
}

std::string _como_texto(const Json& v) {
    if (v.is_string()) return v.get<std::string>();
    if (v.is_null()) return "";
    return v.dump();
}

// Every value of a section written through valor_ini.
Secao _escapada(Secao s) {
    for (auto& [chave, valor] : s.second) valor = valor_ini(valor);
    return s;
}

std::string _op_simples_nacional(const Empresa& e) {
    if (e.mei) return "2";
    if (e.crt == 1 || e.crt == 2) return "3";
    return "1";
}

Secao _tomador(const DadosNfse& d) {
    const NfseDocumento& n = *d.nota;
    const Pessoa* p = d.cliente && d.cliente->pessoa ? d.cliente->pessoa.get() : nullptr;
    Secao t{"Tomador", {}};
    t.second.emplace_back("CNPJCPF", digitos(p ? _valor(p->cpf_cnpj) : _valor(n.tomador_cpf_cnpj)));
    t.second.emplace_back("RazaoSocial", p ? p->nome_razao_social : _valor(n.tomador_nome));
    std::string email = p && !d.cliente->emails.empty() ? d.cliente->emails.front()->endereco : _valor(n.tomador_email);
    t.second.emplace_back("Email", email);
    if (p && !d.cliente->enderecos.empty()) {
        const auto& a = *d.cliente->enderecos.front();
        t.second.emplace_back("Logradouro", _valor(a.logradouro));
        t.second.emplace_back("Numero", _ou(a.numero, "S/N"));
        t.second.emplace_back("Complemento", _valor(a.complemento));
        t.second.emplace_back("Bairro", _valor(a.bairro));
        t.second.emplace_back("CodigoMunicipio", _valor(a.cod_municipal));
        t.second.emplace_back("CEP", digitos(_valor(a.cep)));
        t.second.emplace_back("UF", _valor(a.uf));
    }
    if (p && !_vazio(p->inscricao_municipal)) t.second.emplace_back("InscricaoMunicipal", *p->inscricao_municipal);
    return t;
}

}  // namespace

std::string valor_ini(std::string_view valor) {
    std::string r;
    r.reserve(valor.size());
    for (char c : valor) {
        if (c == '\\') r += "\\\\";
        else if (c == '\n') r += "\\n";
        else if (c != '\r') r += c;
    }
    return r;
}

std::string montar_ini_documento(const DadosNfse& d) {
    const NfseDocumento& n = *d.nota;
    const Empresa& e = *d.empresa;
    const std::string emissao = _data_local(_definido(n.data_emissao) ? n.data_emissao : agora_utc());
    const std::string competencia = _definido(n.data_competencia) ? _data_local(n.data_competencia) : emissao;
    std::vector<Secao> s;
    s.push_back({"IdentificacaoNFSe", {{"TipoXML", "RPS"}}});
    s.push_back({"IdentificacaoRps",
                 {{"Numero", std::to_string(n.rps_numero == 0 ? 1 : n.rps_numero)},
                  {"Serie", _ou(n.rps_serie, "1")},
                  {"Tipo", "1"},
                  {"DataEmissao", emissao},
                  {"Competencia", competencia},
                  {"NaturezaOperacao", "1"},
                  {"Status", "1"}}});
    s.push_back({"Prestador",
                 {{"CNPJCPF", digitos(_valor(e.cnpj))},
                  {"InscricaoMunicipal", _valor(e.inscricao_municipal)},
                  {"RazaoSocial", e.razao_social},
                  {"Logradouro", _valor(e.logradouro)},
                  {"Numero", _ou(e.numero, "S/N")},
                  {"Complemento", _valor(e.complemento)},
                  {"Bairro", _valor(e.bairro)},
                  {"CodigoMunicipio", _valor(e.codigo_ibge_municipio)},
                  {"CEP", digitos(_valor(e.cep))},
                  {"UF", _valor(e.uf)},
                  {"Telefone", digitos(_valor(e.telefone))},
                  {"Email", _valor(e.email)},
                  {"opSimpNac", _op_simples_nacional(e)},
                  {"OptanteMEISimei", e.mei ? "1" : "2"}}});
    s.push_back(_tomador(d));
    std::string item = !_vazio(n.ctiss_codigo) ? *n.ctiss_codigo
                       : d.servico                ? _valor(d.servico->codigo_tributacao_municipio)
                                                  : std::string();
    s.push_back({"Servico",
                 {{"ItemListaServico", item},
                  {"Discriminacao", texto::prefixo(n.discriminacao, 2000)},
                  {"CodigoMunicipio", _valor(e.codigo_ibge_municipio)}}});
    s.push_back({"Valores",
                 {{"ValorServicos", nfe::_numero(n.valor_servicos)},
                  {"DescontoIncondicionado", nfe::_numero(n.desconto_incondicionado)},
                  {"Aliquota", nfe::_numero(n.aliquota_iss, 4)},
                  {"IssRetido", n.iss_retido ? "1" : "0"}}});
    for (auto& secao : s) secao = _escapada(std::move(secao));
    return config::texto_ini(s);
}

std::string montar_ini_cancelamento(const NfseDocumento& n, const Empresa& e, std::string_view motivo) {
    Secao c{"NFSeCancelamento",
            {{"NumeroNFSe", std::to_string(n.numero != 0 ? n.numero : n.rps_numero)},
             {"CNPJ", digitos(_valor(e.cnpj))},
             {"InscricaoMunicipal", _valor(e.inscricao_municipal)},
             {"CodigoMunicipio", _valor(e.codigo_ibge_municipio)},
             {"CodigoCancelamento", "1"},
             {"MotivoCancelamento", texto::prefixo(motivo, 255)}}};
    return config::texto_ini({_escapada(std::move(c))});
}

Json interpretar_retorno(const Json& resposta) {
    auto texto_de = [&](std::initializer_list<std::string_view> nomes) {
        auto v = nfe::_achar(resposta, nomes);
        return v ? _como_texto(*v) : std::string();
    };
    std::optional<bool> sucesso;
    if (auto v = nfe::_achar(resposta, {"sucesso"}); v && v->is_boolean()) sucesso = v->get<bool>();
    const std::string bruta = texto::minusculas(texto::aparar(texto_de({"situacao", "descsituacao", "status"})));

    std::string situacao;
    // The flag first: the situation text often comes empty, or stale, when there is an error.
    if (sucesso == false) situacao = "Rejeitada";
    else if (_em(SITUACOES_AUTORIZADA, bruta)) situacao = "Autorizada";
    else if (_em(SITUACOES_CANCELADA, bruta)) situacao = "Cancelada";
    else if (_em(SITUACOES_REJEITADA, bruta)) situacao = "Rejeitada";
    // Any other text ("processando", "em análise") is no refusal: the municipality may still
    // authorize this RPS, so it must be consulted rather than replaced by a new one.
    else if (!bruta.empty()) situacao = "Desconhecido";
    else if (sucesso == true) situacao = "Autorizada";
    else situacao = "Desconhecido";

    const std::string codigo = texto_de({"codigo"});
    std::string motivo = texto_de({"descricao", "motivo", "xmotivo", "mensagem"});
    if (!codigo.empty() && !motivo.empty()) motivo = codigo + " — " + motivo;

    Json r;
    r["situacao"] = situacao;
    r["situacao_bruta"] = bruta;
    r["codigo"] = codigo;
    r["motivo"] = motivo;
    r["numero"] = texto_de({"numeronota", "numeronfse", "numero"});
    r["codigo_verificacao"] = texto_de({"codigoverificacao", "chave"});
    r["protocolo"] = texto_de({"protocolo"});
    r["numero_lote"] = texto_de({"numerolote", "lote"});
    r["data_autorizacao"] = texto_de({"dataemissao", "dataautorizacao"});
    r["bruto"] = resposta;
    return r;
}

ServicoNfse::ServicoNfse(fs::path arquivo_config, std::string senha)
    : arquivo_config_(std::move(arquivo_config)), senha_(std::move(senha)) {}

bool ServicoNfse::disponivel() { return acbr::disponivel("nfse"); }

std::string ServicoNfse::versao() {
    BibliotecaAcbr b("nfse", arquivo_config_.string(), "", senha_);
    UsoAcbr uso(b);
    return b.chamar_com_resposta("Versao");
}

Json ServicoNfse::emitir(std::string_view ini, std::string_view lote) {
    std::string texto;
    {
        BibliotecaAcbr b("nfse", arquivo_config_.string(), "", senha_);
        UsoAcbr uso(b);
        b.chamar("LimparLista");
        try {
            b.chamar("CarregarINI", ini);
        } catch (const AcbrLibError& e) {
            throw NfseError("Documento inválido: " + (e.mensagem().empty() ? std::string(e.what()) : e.mensagem()));
        }
        texto = b.chamar_com_resposta("Emitir", lote, 0, false);
    }
    return interpretar_retorno(nfe::_resposta(texto));
}

Json ServicoNfse::consultar_por_rps(std::string_view numero, std::string_view serie, std::string_view tipo,
                                    std::string_view codigo_verificacao) {
    std::string texto;
    {
        BibliotecaAcbr b("nfse", arquivo_config_.string(), "", senha_);
        UsoAcbr uso(b);
        texto = b.chamar_com_resposta("ConsultarNFSePorRps", numero, serie, tipo, codigo_verificacao);
    }
    return interpretar_retorno(nfe::_resposta(texto));
}

Json ServicoNfse::consultar_situacao(std::string_view protocolo, std::string_view lote) {
    std::string texto;
    {
        BibliotecaAcbr b("nfse", arquivo_config_.string(), "", senha_);
        UsoAcbr uso(b);
        texto = b.chamar_com_resposta("ConsultarSituacao", protocolo, lote);
    }
    return interpretar_retorno(nfe::_resposta(texto));
}

Json ServicoNfse::cancelar(std::string_view ini_cancelamento) {
    std::string texto;
    {
        BibliotecaAcbr b("nfse", arquivo_config_.string(), "", senha_);
        UsoAcbr uso(b);
        texto = b.chamar_com_resposta("Cancelar", ini_cancelamento);
    }
    return interpretar_retorno(nfe::_resposta(texto));
}

void ServicoNfse::imprimir_pdf(std::string_view chave_ou_xml) {
    BibliotecaAcbr b("nfse", arquivo_config_.string(), "", senha_);
    UsoAcbr uso(b);
    b.chamar("LimparLista");
    b.chamar("CarregarXML", chave_ou_xml);
    b.chamar("ImprimirPDF");
}

}  // namespace pelmar::core::acbr::nfse
