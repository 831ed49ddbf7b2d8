/*
 * Turns the first company row into the INI files of the fiscal library and into the status
 * summaries for the settings screens. The two generators run a validator first, which throws at
 * the first rule that fails, and only then create folders, assemble sections in memory and hand
 * the text to one shared writer. The summaries test nearly the same rules but collect what fails
 * as pending items instead of throwing. Both paths lean on the same small predicates for blank
 * text, CNPJ length and certificate presence, so a change to one of those shifts what blocks
 * issuing and what the user sees together.
 */
#include "pelmar_core/acbr/config.h"

#include <fstream>
#include <system_error>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "pelmar_core/base/texto.h"
#include "pelmar_core/dados/pasta.h"
#include "pelmar_core/database.h"

namespace pelmar::core::acbr::config {

namespace fs = std::filesystem;

namespace {

using Secao = SecaoIni;

// Keeps ASCII digits only, so a punctuated CNPJ or CEP and its bare form become the same text:
// "12.345-678" gives "12345678".
std::string _digitos(std::string_view s) {
    std::string d;
    for (char c : s)
        if (c >= '0' && c <= '9') d += c;
    return d;
}

// An unset column becomes empty text, so its key still appears in the INI with nothing after the
// equals sign. Nothing is trimmed here, unlike in the blank test below.
std::string _valor(const std::optional<std::string>& v) { return v.value_or(""); }

// A value made only of blanks counts as missing, the same as one that was never set.
bool _vazio(const std::optional<std::string>& v) { return !v || texto::aparar(*v).empty(); }

// `campo` is the label the user reads in the message, not a column name.
void _exigir(const std::optional<std::string>& valor, std::string_view campo) {
    if (_vazio(valor))
        throw ConfiguracaoFiscalError(
            fmt::format("{} não está preenchido em Sistema ▸ Configurações/Parâmetros.", campo));
}

// Counts digits after dropping punctuation, so "12.345.678/0001-95" passes with 14. This is the
// same count that decides whether diretorio_fiscal gives the company its own folder.
bool _cnpj_valido(const Empresa& e) { return e.cnpj && _digitos(*e.cnpj).size() == 14; }

bool _arquivo_existe(const std::string& caminho) {
    // With the error code overload, a path that cannot be examined answers false instead of
    // throwing. The summaries depend on that, since they call this outside their try block. A
    // directory also answers false.
    std::error_code ec;
    return fs::is_regular_file(caminho, ec);
}

std::shared_ptr<Empresa> _empresa(Sessao& sessao) {
    // The lowest id is the company used throughout. The summaries repeat this query rather than
    // call this function, because for them a missing row is a result to report and not an error.
    auto e = sessao.primeiro<Empresa>("ORDER BY id");
    if (!e) throw ConfiguracaoFiscalError("Cadastre os dados da empresa antes de emitir.");
    return e;
}

void _exigir_cnpj(const Empresa& e) {
    if (!_cnpj_valido(e)) throw ConfiguracaoFiscalError("CNPJ da empresa inválido (14 dígitos).");
}

void _exigir_certificado(const Empresa& e) {
    // The blank test must come first: the lines after it dereference the optional.
    if (_vazio(e.caminho_certificado))
        throw ConfiguracaoFiscalError("Informe o certificado A1 em Sistema ▸ Parâmetros ▸ Fiscal.");
    if (!_arquivo_existe(*e.caminho_certificado))
        throw ConfiguracaoFiscalError(fmt::format("Certificado não encontrado: {}", *e.caminho_certificado));
}

// The certificate items of both summaries.
void _pendencias_certificado(const Empresa& e, Json& pendencias) {
    if (_vazio(e.caminho_certificado))
        pendencias.push_back("Certificado A1 não informado.");
    else if (!_arquivo_existe(*e.caminho_certificado))
        pendencias.push_back(fmt::format("Certificado não encontrado em {}.", *e.caminho_certificado));
}

fs::path _criar(const fs::path& p) { return garantir_pasta(p); }

fs::path _pasta_da_empresa(const Empresa& e) {
    // Both generators get here after _exigir_cnpj, so the CNPJ has 14 digits and the folder is the
    // company's own, not the shared parent. The subfolder names must match the paths written into
    // the INI sections, which are spelled out there separately.
    fs::path f = diretorio_fiscal(_valor(e.cnpj));
    for (const char* sub : {"schemas", "xml", "pdf", "logs"}) _criar(f / sub);
    return f;
}

// The two sections both modules' files open with.
Secao _principal(const std::string& F) {
    return {"Principal", {{"TipoResposta", "2"}, {"CodificacaoResposta", "0"}, {"LogNivel", "2"}, {"LogPath", F + "/logs"}}};
}

// Only the part common to both modules; gerar_ini appends its own keys to the returned section. UF
// can be empty for NFS-e, whose validator does not require it.
Secao _dfe(const Empresa& e) {
    return {"DFe",
            {{"UF", _valor(e.uf)},
             {"SSLCryptLib", "1"},
             {"SSLHttpLib", "2"},
             {"SSLXmlSignLib", "4"},
             {"ArquivoPFX", _valor(e.caminho_certificado)}}};
}

// Written beside its final name under a name of this process alone, flushed to disk and renamed
// over the old file: another program opening the file meanwhile reads one whole version.
// Whether the file already holds exactly that text (then rewriting it would change nothing).
bool _ja_contem(const fs::path& destino, const std::string& conteudo) {
    std::error_code ec;
    // Comparing sizes first avoids reading a file that cannot match. A missing file sets the error
    // code and makes file_size return the largest possible value, so the answer is false and the
    // caller writes the file.
    if (fs::file_size(destino, ec) != conteudo.size() || ec) return false;
    std::ifstream f(destino, std::ios::binary);
    // The sizes are equal at this point, so one read of that length covers the whole file; a short
    // read fails the stream and also answers false.
    std::string lido(conteudo.size(), '\0');
    return f.read(lido.data(), std::streamsize(lido.size())) && lido == conteudo;
}

void _gravar_substituindo(const fs::path& destino, const std::string& conteudo) {
    // Written afresh before every fiscal operation: when the company's data did not change the
    // file already holds that very text, and a second flush to disk would cost the counter
    // more than the whole library conversation.
    if (_ja_contem(destino, conteudo)) return;
    // Owner-only: the NFC-e security code is in it, in clear, because the library reads it there.
    gravar_arquivo_privado(destino, conteudo, true);
}

// Anything but production reads as homologation, including a stored 0. That agrees with the
// generators, so the screen names the environment the INI will carry.
std::string _ambiente_texto(int64_t ambiente) { return ambiente == AMBIENTE_PRODUCAO ? "Produção" : "Homologação"; }

}  // namespace

// Sections and keys come out exactly in the order given, with nothing variable added such as a
// time. Equal company data therefore yields identical text, which is what lets
// _gravar_substituindo skip the write. A section {"DFe", {{"UF", "SP"}}} becomes "[DFe]", "UF =
// SP" and a blank line.
std::string texto_ini(const std::vector<SecaoIni>& secoes) {
    std::string t;
    for (auto& [nome, chaves] : secoes) {
        t += "[" + nome + "]\n";
        for (auto& [chave, valor] : chaves) t += chave + " = " + valor + "\n";
        t += "\n";
    }
    return t;
}

std::string AMBIENTE_PARA_ACBR(int64_t ambiente) { return ambiente == AMBIENTE_PRODUCAO ? "0" : "1"; }

fs::path diretorio_fiscal() { return _criar(database::diretorio_dados() / "fiscal"); }

fs::path diretorio_fiscal(std::string_view cnpj) {
    std::string d = _digitos(cnpj);
    // With "12.345.678/0001-95" the folder is fiscal/12345678000195. Any other digit count falls
    // back to the parent, which keeps the summary able to show a folder before the CNPJ is filled
    // in.
    if (d.size() != 14) return diretorio_fiscal();
    return _criar(diretorio_fiscal() / d);
}

// The order of the checks decides which message the user gets when several things are missing,
// since the first failure ends the call.
std::shared_ptr<Empresa> validar_para_emissao(Sessao& sessao) {
    auto e = _empresa(sessao);
    _exigir(e->razao_social, "Razão social");
    _exigir_cnpj(*e);
    _exigir(e->uf, "UF");
    _exigir(e->codigo_ibge_municipio, "Código IBGE do município");
    _exigir_certificado(*e);
    return e;
}

fs::path gerar_ini(Sessao& sessao, std::string_view modelo) {
    // The model names the file: anything but the two models would put a path in its name.
    if (modelo != "55" && modelo != "65")
        throw ConfiguracaoFiscalError(fmt::format("Modelo de documento fiscal inválido: {} (use 55 ou 65).", modelo));
    // Validation comes before any folder is made, so a refused company leaves nothing new on disk.
    auto e = validar_para_emissao(sessao);
    bool nfce = modelo == "65";
    // These two are demanded by the requested model alone; the company's nfce_65 switch is not
    // consulted here, only in the summary.
    if (nfce) {
        _exigir(e->csc, "CSC (NFC-e)");
        _exigir(e->id_token, "ID do token (NFC-e)");
    }
    fs::path f = _pasta_da_empresa(*e);
    // An environment stored as 0 means not chosen and is taken as homologation: 0 becomes 2, which
    // is written as "1". Production needs an explicit 1.
    int64_t ambiente = e->ambiente_nfe == 0 ? AMBIENTE_HOMOLOGACAO : e->ambiente_nfe;
    std::string F = f.string();
    auto dfe = _dfe(*e);
    // These two keys belong to the DFe section only for this module; gerar_ini_nfse puts the same
    // pair in its NFSe section.
    dfe.second.insert(dfe.second.end(), {{"SalvarWS", "1"}, {"PathSalvar", F + "/xml"}});
    std::vector<Secao> secoes{
        _principal(F),
        dfe,
        {"NFe",
         {{"Ambiente", AMBIENTE_PARA_ACBR(ambiente)},
          {"IdCSC", _valor(e->id_token)},
          {"CSC", _valor(e->csc)},
          {"PathSchemas", F + "/schemas"},
          {"SalvarGer", "1"},
          {"PathSalvar", F + "/xml"},
          {"SalvarArq", "1"},
          {"SepararPorMes", "1"},
          {"SepararPorCNPJ", "0"},
          {"AtualizarXMLCancelado", "1"},
          {"ExibirErroSchema", "1"},
          {"RetirarAcentos", "1"},
          {"Versao", "4.00"},
          {"IdentificarNFeSchema", "1"}}},
        {"DANFE",
         {{"PathPDF", F + "/pdf"},
          {"MostrarPreview", "0"},
          {"MostrarStatus", "0"},
          {"TipoDANFE", modelo == "55" ? "1" : "4"},
          {"Impressora", _valor(nfce ? e->impressora_nfce : e->impressora_nfe)}}},
        {"Emitente",
         {{"CNPJ", _digitos(_valor(e->cnpj))},
          {"IE", _valor(e->inscricao_estadual)},
          {"RazaoSocial", e->razao_social},
          {"Fantasia", _valor(e->nome_fantasia)},
          {"Fone", _valor(e->telefone)},
          {"CEP", _digitos(_valor(e->cep))},
          {"Logradouro", _valor(e->logradouro)},
          {"Numero", _valor(e->numero)},
          {"Complemento", _valor(e->complemento)},
          {"Bairro", _valor(e->bairro)},
          {"CidadeCod", _valor(e->codigo_ibge_municipio)},
          {"Cidade", _valor(e->cidade)},
          {"UF", _valor(e->uf)}}},
    };
    // The model is part of the name so that the files for 55 and 65, which differ in TipoDANFE and
    // printer, do not replace each other.
    fs::path arquivo = f / fmt::format("acbrlib_nfe_{}.ini", modelo);
    _gravar_substituindo(arquivo, texto_ini(secoes));
    return arquivo;
}

Json resumo_configuracao(Sessao& sessao) {
    auto e = sessao.primeiro<Empresa>("ORDER BY id");
    // This early answer has just two keys. A reader of the summary must look at them before
    // relying on ambiente, serie or the others.
    if (!e) return Json{{"pronta", false}, {"pendencias", Json::array({"Dados da empresa não cadastrados."})}};
    Json p = Json::array();
    // The rules run in the same order as validar_para_emissao but none stops the rest, so the user
    // sees the whole list at once. A rule added to the validator needs its counterpart here, or
    // the screen would report ready for a company that cannot issue.
    if (texto::aparar(e->razao_social).empty()) p.push_back("Razão social não preenchida.");
    if (!_cnpj_valido(*e)) p.push_back("CNPJ inválido ou ausente.");
    if (_vazio(e->uf)) p.push_back("UF não preenchida.");
    if (_vazio(e->codigo_ibge_municipio)) p.push_back("Código IBGE do município não preenchido.");
    _pendencias_certificado(*e, p);
    // CSC and token matter only to a company that issues NFC-e; one that issues just NF-e is ready
    // without them.
    if (e->nfce_65) {
        if (_vazio(e->csc)) p.push_back("NFC-e habilitada, mas sem CSC.");
        if (_vazio(e->id_token)) p.push_back("NFC-e habilitada, mas sem ID do token.");
    }
    std::string pasta;
    try {
        // Asking for the path also creates the folder, which is why merely showing the settings
        // can fail on the disk.
        pasta = diretorio_fiscal(_valor(e->cnpj)).string();
    } catch (const std::exception&) {
        // A data folder that cannot be created must not take the settings screen down with it.
        pasta = (database::diretorio_dados() / "fiscal").string();
    }
    // Ready means precisely that the list of pending items is empty; there is no separate flag to
    // keep in step.
    return Json{{"pronta", p.empty()},
                {"pendencias", p},
                {"ambiente", _ambiente_texto(e->ambiente_nfe)},
                {"serie", e->serie_nfe},
                {"proximo_numero", e->proximo_numero_nfe},
                {"serie_nfce", e->serie_nfce},
                {"proximo_numero_nfce", e->proximo_numero_nfce},
                {"emite_nfe", e->nfe_55},
                {"emite_nfce", e->nfce_65},
                {"diretorio_fiscal", pasta}};
}

std::shared_ptr<Empresa> validar_para_emissao_nfse(Sessao& sessao) {
    auto e = _empresa(sessao);
    // The switch is tested before the company's data, so a company that does not use NFS-e is told
    // that first and not sent to fill in fields.
    if (!e->nfse_ativa)
        throw ConfiguracaoFiscalError("Emissão de NFS-e não está habilitada em Sistema ▸ Parâmetros ▸ Fiscal ▸ NFS-e.");
    _exigir(e->razao_social, "Razão social");
    _exigir_cnpj(*e);
    _exigir(e->codigo_ibge_municipio, "Código IBGE do município");
    _exigir_certificado(*e);
    return e;
}

fs::path gerar_ini_nfse(Sessao& sessao) {
    auto e = validar_para_emissao_nfse(sessao);
    fs::path f = _pasta_da_empresa(*e);
    // Same reading of 0 as in gerar_ini, but from the NFS-e environment, which is stored apart:
    // one document type can be in production while the other is still being tested.
    int64_t ambiente = e->nfse_ambiente == 0 ? AMBIENTE_HOMOLOGACAO : e->nfse_ambiente;
    std::string F = f.string();
    // The issuer's data goes into the NFSe section under dotted keys, not into a section of its
    // own as in gerar_ini. A new company field has to be added in both places.
    std::vector<Secao> secoes{
        _principal(F),
        _dfe(*e),
        {"NFSe",
         {{"Ambiente", AMBIENTE_PARA_ACBR(ambiente)},
          {"CodigoMunicipio", _valor(e->codigo_ibge_municipio)},
          {"SalvarWS", "1"},
          {"PathSalvar", F + "/xml"},
          {"PathSchemas", F + "/schemas"},
          {"SalvarArq", "1"},
          {"SepararPorMes", "1"},
          {"SepararPorCNPJ", "0"},
          {"ExibirErroSchema", "1"},
          {"RetirarAcentos", "1"},
          {"Emitente.CNPJ", _digitos(_valor(e->cnpj))},
          {"Emitente.InscMun", _valor(e->inscricao_municipal)},
          {"Emitente.RazSocial", e->razao_social},
          {"Emitente.Dados.NomeFantasia", _valor(e->nome_fantasia)},
          {"Emitente.Dados.Endereco", _valor(e->logradouro)},
          {"Emitente.Dados.Numero", _valor(e->numero)},
          {"Emitente.Dados.CEP", _digitos(_valor(e->cep))},
          {"Emitente.Dados.Bairro", _valor(e->bairro)},
          {"Emitente.Dados.Complemento", _valor(e->complemento)},
          {"Emitente.Dados.Municipio", _valor(e->cidade)},
          {"Emitente.Dados.UF", _valor(e->uf)},
          {"Emitente.Dados.CodigoMunicipio", _valor(e->codigo_ibge_municipio)},
          {"Emitente.Dados.Telefone", _valor(e->telefone)},
          {"Emitente.Dados.Email", _valor(e->email)}}},
    };
    fs::path arquivo = f / "acbrlib_nfse.ini";
    _gravar_substituindo(arquivo, texto_ini(secoes));
    return arquivo;
}

Json resumo_configuracao_nfse(Sessao& sessao) {
    auto e = sessao.primeiro<Empresa>("ORDER BY id");
    if (!e) return Json{{"pronta", false}, {"pendencias", Json::array({"Dados da empresa não cadastrados."})}};
    Json p = Json::array();
    // A disabled NFS-e is one more pending item here, so the remaining gaps are still listed.
    if (!e->nfse_ativa) p.push_back("Emissão de NFS-e não habilitada.");
    if (texto::aparar(e->razao_social).empty()) p.push_back("Razão social não preenchida.");
    if (!_cnpj_valido(*e)) p.push_back("CNPJ inválido ou ausente.");
    if (_vazio(e->codigo_ibge_municipio)) p.push_back("Código IBGE do município não preenchido.");
    _pendencias_certificado(*e, p);
    // An unset padrao or serie_rps is given as JSON null, which keeps it distinct from an empty
    // text.
    return Json{{"pronta", p.empty()},
                {"pendencias", p},
                {"ambiente", _ambiente_texto(e->nfse_ambiente)},
                {"padrao", e->nfse_padrao ? Json(*e->nfse_padrao) : Json()},
                {"serie_rps", e->serie_rps ? Json(*e->serie_rps) : Json()},
                {"proximo_numero_rps", e->proximo_numero_rps}};
}

}  // namespace pelmar::core::acbr::config
