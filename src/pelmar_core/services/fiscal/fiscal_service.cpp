#include "pelmar_core/services/fiscal/fiscal_service.h"

#include <unistd.h>

#include <chrono>
#include <fstream>
#include <random>
#include <system_error>

#include <fmt/format.h>

#include "pelmar_core/acbr/biblioteca.h"
#include "pelmar_core/acbr/config.h"
#include "pelmar_core/base/tempo.h"
#include "pelmar_core/base/texto.h"
#include "pelmar_core/models/empresa.h"
#include "pelmar_core/models/pessoa.h"
#include "pelmar_core/models/produto.h"
#include "pelmar_core/services/fiscal/nfce_contingencia.h"
#include "pelmar_core/services/fiscal/reserva.h"
#include "pelmar_core/services/sistema/instalacao.h"

namespace pelmar::core::fiscal_service {

namespace fs = std::filesystem;
using acbr::nfe::DadosDocumento;
using acbr::nfe::digitos;
using acbr::nfe::ServicoNfe;

namespace {

// The authority's answer to a consult of a key it never received.
constexpr int64_t NAO_CONSTA = 217;
// The answer to a send of a key it already holds: what it registered is asked for instead.
constexpr int64_t DUPLICIDADE = 204;

std::string _valor(const std::optional<std::string>& v) { return v.value_or(""); }

std::shared_ptr<Empresa> _empresa(Sessao& sessao) { return sessao.primeiro<Empresa>("ORDER BY id"); }

void _exigir_biblioteca() {
    if (!acbr::disponivel("nfe"))
        throw FiscalIndisponivelError(fmt::format(
            "ACBrLib não encontrado em {}. Baixe o pacote NFe do Projeto ACBr e copie as DLLs para essa pasta.",
            acbr::diretorio_acbr().string()));
}

ServicoNfe _servico(Sessao& sessao, std::string_view modelo, std::string_view senha) {
    _exigir_biblioteca();
    std::string s = senha_do_certificado(sessao, senha);
    fs::path arquivo;
    try {
        arquivo = acbr::config::gerar_ini(sessao, modelo);
    } catch (const acbr::config::ConfiguracaoFiscalError& e) {
        throw FiscalIndisponivelError(e.what());
    }
    return ServicoNfe(arquivo, s);
}

std::string _modelo(const NotaSaida& n) { return n.modelo.empty() ? "55" : n.modelo; }

int64_t _numero_da_nota(const NotaSaida& n) {
    std::string d = digitos(_valor(n.numero));
    if (d.empty() || d.size() > 18) return 0;
    return std::stoll(d);
}

std::string _texto_erro(const std::exception& e) {
    if (auto* a = dynamic_cast<const acbr::AcbrLibError*>(&e); a && !a->mensagem().empty()) return a->mensagem();
    return e.what();
}

// The sale's columns follow the note's authorization, unless the sale already holds another
// authorized document (one sale, one document).
void _registrar_na_venda(Sessao& sessao, const NotaSaida& nota) {
    auto venda = venda_da_nota(sessao, nota);
    if (!venda) return;
    if (venda->chave_nfce && !venda->chave_nfce->empty() && venda->nota_saida_id != nota.id) return;
    if (venda->nota_saida_id && *venda->nota_saida_id != nota.id) {
        auto outra = sessao.obter<NotaSaida>(*venda->nota_saida_id);
        if (outra && outra->status == "Autorizada") return;
    }
    venda->nota_saida_id = nota.id;
    if (_modelo(nota) == "65") venda->chave_nfce = nota.chave.value_or("");
}

// An open attempt (the outcome of a send is unknown): the sale names the note so its next issue
// consults it instead of numbering a second document.
void _marcar_tentativa_na_venda(Sessao& sessao, const NotaSaida& nota) {
    auto venda = venda_da_nota(sessao, nota);
    if (!venda || (venda->chave_nfce && !venda->chave_nfce->empty())) return;
    if (venda->nota_saida_id && *venda->nota_saida_id != nota.id) {
        auto outra = sessao.obter<NotaSaida>(*venda->nota_saida_id);
        if (outra && outra->status == "Autorizada") return;
    }
    venda->nota_saida_id = nota.id;
}

void _registrar_autorizacao(Sessao& sessao, NotaSaida& nota, const Json& r) {
    nota.status = "Autorizada";
    if (!r.value("chave", std::string()).empty()) nota.chave = r["chave"].get<std::string>();
    if (!r.value("protocolo", std::string()).empty()) nota.protocolo = r["protocolo"].get<std::string>();
    nota.data_autorizacao = agora_utc();
    nota.motivo_rejeicao = std::nullopt;
    if (auto e = _empresa(sessao)) {
        int64_t numero = _numero_da_nota(nota);
        int64_t& contador = _modelo(nota) == "65" ? e->proximo_numero_nfce : e->proximo_numero_nfe;
        if (!(contador > numero)) contador = numero + 1;
    }
    _registrar_na_venda(sessao, nota);
}

std::string _motivo(const Json& r) {
    std::string codigo = r["codigo"].is_number_integer() ? std::to_string(r["codigo"].get<int64_t>()) : "?";
    std::string motivo = r.value("motivo", std::string());
    return codigo + " — " + (motivo.empty() ? "sem detalhe" : motivo);
}

bool _final(const NotaSaida& n) { return n.status == "Autorizada" || n.status == "Cancelada" || n.status == "Denegada"; }

// The result of a send that completed, applied to the note (re-read under the write lock). A
// note another program already closed (authorized, denied, cancelled) is never taken back.
void _aplicar_retorno(Sessao& sessao, int64_t nota_id, const Json& r) {
    sessao.iniciar_escrita();
    auto nota = sessao.obter<NotaSaida>(nota_id);
    if (!nota || _final(*nota)) {
        sessao.rollback();
        return;
    }
    nota->transmissao_reservada.reset();
    const std::string situacao = r.value("situacao", std::string());
    if (situacao == "Autorizada") {
        _registrar_autorizacao(sessao, *nota, r);
    } else if (situacao == "Denegada") {
        nota->status = "Denegada";
        nota->motivo_rejeicao = r.value("motivo", std::string());
    } else if (situacao == "Desconhecido") {
        // No status from the library nor from its files: the authority may hold it. The note
        // stays open with its key, and the next issue consults before sending anything.
        nota->status = "Rascunho";
        nota->motivo_rejeicao = _motivo(r);
        _marcar_tentativa_na_venda(sessao, *nota);
    } else {
        nota->status = "Rejeitada";
        nota->motivo_rejeicao = _motivo(r);
    }
    sessao.commit();
}

// A send that may have reached the authority (timeout, lost answer) or that reached nobody:
// the note stays open with its key, the reason kept, and the next sender consults first.
void _aplicar_envio_incerto(Sessao& sessao, int64_t nota_id, const std::string& erro) {
    sessao.iniciar_escrita();
    auto nota = sessao.obter<NotaSaida>(nota_id);
    if (!nota || _final(*nota)) {
        sessao.rollback();
        return;
    }
    nota->status = "Rascunho";
    nota->motivo_rejeicao = texto::prefixo(erro, 500);
    nota->transmissao_reservada.reset();
    _marcar_tentativa_na_venda(sessao, *nota);
    sessao.commit();
}

// The library refused the document itself (a production environment it does not serve, a
// certificate it cannot use, a document it rejects): nothing left the machine, so this is a
// plain failure with the library's reason, not an attempt whose outcome is unknown.
void _aplicar_recusa_da_biblioteca(Sessao& sessao, int64_t nota_id, const std::string& mensagem) {
    sessao.iniciar_escrita();
    auto nota = sessao.obter<NotaSaida>(nota_id);
    if (!nota || _final(*nota)) {
        sessao.rollback();
        return;
    }
    nota->status = "Rejeitada";
    nota->motivo_rejeicao = texto::prefixo("? — " + mensagem, 500);
    nota->transmissao_reservada.reset();
    sessao.commit();
}

// A consult's authorization (or denial, or cancellation) recorded on a note that did not know it.
bool _aplicar_consulta(Sessao& sessao, int64_t nota_id, const Json& r) {
    const std::string situacao = r.value("situacao", std::string());
    if (situacao != "Autorizada" && situacao != "Denegada") return false;
    sessao.iniciar_escrita();
    auto nota = sessao.obter<NotaSaida>(nota_id);
    if (!nota || nota->status == situacao) {
        sessao.rollback();
        return nota != nullptr;
    }
    nota->transmissao_reservada.reset();
    if (situacao == "Autorizada") {
        _registrar_autorizacao(sessao, *nota, r);
    } else {
        nota->status = "Denegada";
        nota->motivo_rejeicao = r.value("motivo", std::string());
    }
    sessao.commit();
    return true;
}

Json _consultar_chave(ServicoNfe& servico, const std::string& chave) {
    try {
        return servico.consultar(chave);
    } catch (const acbr::AcbrLibError& e) {
        throw FiscalError("Falha na consulta: " + std::string(e.what()));
    } catch (const acbr::AcbrIndisponivelError& e) {
        throw FiscalError("Falha na consulta: " + std::string(e.what()));
    }
}

std::optional<std::tm> _data_dd_mm_aaaa(std::string_view t) {
    t = texto::aparar(t);
    if (t.size() < 10 || t[2] != '/' || t[5] != '/') return std::nullopt;
    for (size_t i : {0, 1, 3, 4, 6, 7, 8, 9})
        if (t[i] < '0' || t[i] > '9') return std::nullopt;
    if (t.size() > 10 && t[10] != ' ') return std::nullopt;
    std::tm tm{};
    tm.tm_mday = std::stoi(std::string(t.substr(0, 2)));
    tm.tm_mon = std::stoi(std::string(t.substr(3, 2))) - 1;
    tm.tm_year = std::stoi(std::string(t.substr(6, 4))) - 1900;
    if (tm.tm_mon < 0 || tm.tm_mon > 11 || tm.tm_mday < 1 || tm.tm_mday > 31) return std::nullopt;
    return tm;
}

// A fresh folder of this process for the certificate test, removed when the test ends.
class PastaTemporaria {
public:
    PastaTemporaria() {
        std::random_device rd;
        for (int i = 0; i < 16; ++i) {
            fs::path p = fs::temp_directory_path() / fmt::format("pelmar-cert-{}-{:08x}", getpid(), rd());
            std::error_code ec;
            if (fs::create_directory(p, ec)) {
                fs::permissions(p, fs::perms::owner_all, fs::perm_options::replace, ec);
                caminho_ = p;
                return;
            }
        }
        throw FiscalError("Não foi possível criar a pasta temporária do teste do certificado.");
    }
    ~PastaTemporaria() {
        std::error_code ec;
        fs::remove_all(caminho_, ec);
    }
    PastaTemporaria(const PastaTemporaria&) = delete;
    PastaTemporaria& operator=(const PastaTemporaria&) = delete;
    const fs::path& caminho() const { return caminho_; }

private:
    fs::path caminho_;
};

}  // namespace

Json situacao(Sessao& sessao) {
    Json diag = acbr::diagnostico();
    Json conf = acbr::config::resumo_configuracao(sessao);
    bool pode = acbr::disponivel("nfe") && conf.value("pronta", false);
    std::string instrucoes;
    if (!diag.value("algum_presente", false)) {
        std::string site = instalacao::Configuracao{}.site_acbr;
        try {
            site = instalacao::ler().site_acbr;
        } catch (const std::exception&) {
            // An unreadable settings file leaves the default address: this screen never fails.
        }
        instrucoes = fmt::format("Baixe o ACBrLib (pacote NFe) em {}, extraia e copie as DLLs de {} para {}.", site,
                                 diag.value("arquitetura", std::string()), diag.value("diretorio", std::string()));
    }
    return Json{{"biblioteca", diag}, {"configuracao", conf}, {"pode_emitir", pode}, {"instrucoes", instrucoes}};
}

std::string senha_do_certificado(Sessao& sessao, std::string_view senha) {
    if (!senha.empty()) return std::string(senha);
    auto e = _empresa(sessao);
    return e && e->senha_certificado ? *e->senha_certificado : std::string();
}

Json testar_certificado(Sessao& sessao, std::string_view senha_dada) {
    _exigir_biblioteca();
    auto e = _empresa(sessao);
    std::string caminho = e ? std::string(texto::aparar(_valor(e->caminho_certificado))) : std::string();
    if (caminho.empty()) throw FiscalError("Nenhum certificado informado.");
    std::error_code ec;
    if (!fs::is_regular_file(caminho, ec)) throw FiscalError("Arquivo não encontrado: " + caminho);
    std::string senha = senha_do_certificado(sessao, senha_dada);
    if (senha.empty()) throw FiscalError("Informe a senha do certificado.");

    std::string resposta;
    {
        PastaTemporaria pasta;
        fs::path ini = pasta.caminho() / "certificado.ini";
        {
            std::ofstream f(ini, std::ios::binary);
            f << "[Principal]\nTipoResposta=2\nCodificacaoResposta=0\n[DFe]\nSSLCryptLib=1\nArquivoPFX=" << caminho << "\n";
            if (!f) throw FiscalError("Não foi possível preparar o teste do certificado.");
        }
        try {
            acbr::BibliotecaAcbr b("nfe", ini.string(), "", senha);
            acbr::UsoAcbr uso(b);
            resposta = b.chamar_com_resposta("ObterCertificados");
        } catch (const acbr::AcbrLibError& erro) {
            throw FiscalError("Não foi possível abrir o certificado — confira a senha e o arquivo. (" +
                              _texto_erro(erro) + ")");
        }
    }

    std::string_view texto = texto::aparar(resposta);
    std::string_view linha = texto.substr(0, texto.find('\n'));
    linha = texto::aparar(linha);
    std::vector<std::string> partes;
    if (!linha.empty()) {
        size_t p = 0;
        while (true) {
            size_t q = linha.find('|', p);
            partes.emplace_back(linha.substr(p, q == std::string_view::npos ? std::string_view::npos : q - p));
            if (q == std::string_view::npos) break;
            p = q + 1;
        }
    }
    if (partes.size() < 4) throw FiscalError("A biblioteca não devolveu os dados do certificado.");
    Json r;
    const char* NOMES[] = {"numero_serie", "titular", "cnpj", "validade", "emissor"};
    for (size_t i = 0; i < 5 && i < partes.size(); ++i) r[NOMES[i]] = partes[i];
    r["valido"] = true;
    r["dias_para_vencer"] = nullptr;
    r["vencido"] = false;
    if (auto tm = _data_dd_mm_aaaa(partes[3]); tm && texto::aparar(partes[3]).size() == 10) {
        using namespace std::chrono;
        auto validade = sys_days(year(tm->tm_year + 1900) / month(unsigned(tm->tm_mon + 1)) / day(unsigned(tm->tm_mday)));
        auto hoje = floor<days>(system_clock::now());
        int64_t dias = (validade - hoje).count();
        r["dias_para_vencer"] = dias;
        r["vencido"] = dias < 0;
        r["valido"] = dias >= 0;
    }
    std::string cnpj_empresa = e ? digitos(_valor(e->cnpj)) : std::string();
    std::string cnpj_cert = digitos(partes[2]);
    r["cnpj_confere"] = !cnpj_cert.empty() && !cnpj_empresa.empty() && cnpj_cert == cnpj_empresa;
    r["cnpj_empresa"] = cnpj_empresa;
    return r;
}

Json avisos_configuracao(Sessao& sessao) {
    Json itens = Json::array();
    auto grupo = [&](const Json& resumo, const char* titulo) {
        const Json& pend = resumo.contains("pendencias") ? resumo["pendencias"] : Json::array();
        for (const auto& p : pend) itens.push_back({{"titulo", titulo}, {"ok", false}, {"detalhe", p}});
        if (pend.empty()) itens.push_back({{"titulo", titulo}, {"ok", true}, {"detalhe", "Configuração completa."}});
    };
    grupo(acbr::config::resumo_configuracao(sessao), "NF-e / NFC-e");
    grupo(acbr::config::resumo_configuracao_nfse(sessao), "NFS-e");
    auto e = _empresa(sessao);
    std::string caminho = e ? std::string(texto::aparar(_valor(e->caminho_certificado))) : std::string();
    std::error_code ec;
    if (!caminho.empty() && fs::is_regular_file(caminho, ec)) {
        const char* T = "Certificado digital";
        try {
            Json c = testar_certificado(sessao);
            std::string validade = c.value("validade", std::string());
            if (c["vencido"].get<bool>())
                itens.push_back({{"titulo", T}, {"ok", false}, {"detalhe", "Vencido em " + validade + "."}});
            else if (!c["cnpj_confere"].get<bool>())
                itens.push_back({{"titulo", T}, {"ok", false}, {"detalhe", "O CNPJ do certificado não é o mesmo da empresa."}});
            else if (c["dias_para_vencer"].is_number_integer() && c["dias_para_vencer"].get<int64_t>() <= 30)
                itens.push_back({{"titulo", T},
                                 {"ok", false},
                                 {"detalhe", fmt::format("Vence em {} dia(s) — renove com antecedência.",
                                                         c["dias_para_vencer"].get<int64_t>())}});
            else
                itens.push_back({{"titulo", T}, {"ok", true}, {"detalhe", "Válido até " + validade + "."}});
        } catch (const FiscalIndisponivelError&) {
            // The library is absent: its own item above already says so.
        } catch (const FiscalError& erro) {
            itens.push_back({{"titulo", T}, {"ok", false}, {"detalhe", erro.what()}});
        }
    }
    bool tem_erro = false;
    for (const auto& i : itens) tem_erro = tem_erro || !i["ok"].get<bool>();
    return Json{{"itens", itens}, {"tem_erro", tem_erro}};
}

Json status_servico(Sessao& sessao, std::string_view modelo, std::string_view senha) {
    ServicoNfe servico = _servico(sessao, modelo, senha);
    sessao.rollback();  // no snapshot held while the library talks to the authority
    try {
        return servico.status_servico();
    } catch (const acbr::AcbrLibError& e) {
        throw FiscalError("Falha ao consultar a SEFAZ: " + std::string(e.what()));
    } catch (const acbr::AcbrIndisponivelError& e) {
        throw FiscalError("Falha ao consultar a SEFAZ: " + std::string(e.what()));
    }
}

std::shared_ptr<Venda> venda_da_nota(Sessao& sessao, const NotaSaida& nota) {
    if (nota.id == 0) return nullptr;
    if (nota.venda_id)
        if (auto v = sessao.obter<Venda>(*nota.venda_id)) return v;
    if (auto v = sessao.primeiro<Venda>("WHERE nota_saida_id = ? ORDER BY id", {nota.id})) return v;
    // A note from a sale says so in its observation ("NFC-e da venda 12 do PDV").
    std::string obs = _valor(nota.observacao);
    const std::string marca = " da venda ";
    size_t p = obs.find(marca);
    if (p == std::string::npos || obs.find(" do PDV", p) == std::string::npos) return nullptr;
    std::string numero;
    for (size_t i = p + marca.size(); i < obs.size() && obs[i] >= '0' && obs[i] <= '9'; ++i) numero += obs[i];
    if (numero.empty() || numero.size() > 18) return nullptr;
    return sessao.primeiro<Venda>("WHERE numero = ? AND tipo = 'Venda' ORDER BY id", {std::stoll(numero)});
}

DadosDocumento carregar_nota(Sessao& sessao, int64_t nota_id) {
    DadosDocumento d;
    d.nota = sessao.obter<NotaSaida>(nota_id);
    if (!d.nota) throw FiscalError("Nota não encontrada.");
    d.empresa = _empresa(sessao);
    for (auto& item : sessao.consultar<ItemNotaSaida>("WHERE nota_saida_id = ? ORDER BY sequencia, id", {nota_id})) {
        std::shared_ptr<Produto> produto = item->produto_id ? sessao.obter<Produto>(*item->produto_id) : nullptr;
        d.linhas.push_back({item, produto});
    }
    if (d.nota->cliente_id) {
        if (auto p = sessao.obter<Pessoa>(*d.nota->cliente_id)) {
            d.cliente = acbr::nfe::ClienteDocumento{
                p, sessao.consultar<PessoaEndereco>("WHERE pessoa_id = ? ORDER BY id", {p->id})};
        }
    }
    if (auto v = venda_da_nota(sessao, *d.nota)) d.cpf_cnpj_consumidor = v->cpf_cnpj_consumidor;
    d.pagamentos = sessao.consultar<NotaSaidaPagamento>("WHERE nota_saida_id = ? ORDER BY sequencia, id", {nota_id});
    return d;
}

namespace {

// A send that ended without its outcome recorded (a configuration, the library or the document
// refused before the send): this program's claim goes, so nobody waits on a send that is over.
void _liberar_reserva(Sessao& sessao, int64_t nota_id) {
    try {
        sessao.rollback();
        sessao.iniciar_escrita();
        auto nota = sessao.obter<NotaSaida>(nota_id);
        if (nota && nota->transmissao_reservada && reserva_de_envio::desta(*nota->transmissao_reservada))
            nota->transmissao_reservada.reset();
        sessao.commit();
    } catch (const std::exception&) {
        // The claim then ages out; the failure that brought us here is the one reported.
    }
}

// A note built and committed by the caller, with its document: read from nothing again.
struct Pronta {
    const DadosDocumento* dados;
    const std::string* ini;
};

Json _transmitir_reservando(Sessao& sessao, int64_t nota_id, std::string_view senha, bool imprimir, bool recem_criada,
                            bool& reservada, std::optional<Pronta> dada);

Json _transmitir(Sessao& sessao, int64_t nota_id, std::string_view senha, bool imprimir, bool recem_criada,
                 std::optional<Pronta> dada = std::nullopt) {
    // A note created by this operation carries this program's claim from its first commit.
    bool reservada = recem_criada;
    try {
        return _transmitir_reservando(sessao, nota_id, senha, imprimir, recem_criada, reservada, dada);
    } catch (...) {
        if (reservada) _liberar_reserva(sessao, nota_id);
        throw;
    }
}

Json _transmitir_reservando(Sessao& sessao, int64_t nota_id, std::string_view senha, bool imprimir, bool recem_criada,
                            bool& reservada, std::optional<Pronta> dada) {
    // 1. Checks and the service, under the write lock (nothing written yet); a note given with
    //    its document needs only the settings read.
    DadosDocumento dados;
    if (dada) {
        dados = *dada->dados;
    } else {
        sessao.iniciar_escrita();
        dados = carregar_nota(sessao, nota_id);
    }
    auto& nota = *dados.nota;
    if (nota.status == "Autorizada" || nota.status == "Cancelada" || nota.status == "Denegada") {
        sessao.rollback();
        throw FiscalError("Nota já está " + texto::minusculas(nota.status) + ".");
    }
    if (dados.linhas.empty()) {
        sessao.rollback();
        throw FiscalError("A nota não possui itens.");
    }
    try {
        acbr::config::validar_para_emissao(sessao);
    } catch (...) {
        sessao.rollback();
        throw;
    }
    std::optional<ServicoNfe> servico;
    try {
        servico.emplace(_servico(sessao, _modelo(nota), senha));
    } catch (...) {
        sessao.rollback();
        throw;
    }
    const std::string chave_anterior = _valor(nota.chave);
    const std::string motivo_anterior = nota.status == "Rascunho" ? _valor(nota.motivo_rejeicao) : std::string();
    // A note created by this operation already carries its time and key: its document is built
    // from what was just read, with no second transaction to read it again.
    const bool pronta = recem_criada && !chave_anterior.empty();
    std::string ini;
    if (dada) {
        ini = *dada->ini;
    } else if (pronta) {
        try {
            ini = acbr::nfe::montar_ini_documento(dados);
        } catch (const acbr::nfe::NfeError& e) {
            sessao.rollback();
            throw FiscalError(e.what());
        }
    }
    sessao.rollback();

    // 2. A note whose key was committed may already be at the authority: ask before sending.
    if (!chave_anterior.empty() && !recem_criada) {
        Json r;
        try {
            r = servico->consultar(chave_anterior);
        } catch (const std::runtime_error& e) {
            const std::string erro = "Falha na consulta: " + std::string(e.what());
            const auto alcance = nfce_contingencia::alcance_da_falha(e.what());
            if (alcance == nfce_contingencia::Alcance::Outra) throw FiscalError(erro);
            // The authority cannot be asked: the attempt stays as unknown as it was, unless its
            // last send is known to have reached nobody.
            const bool ninguem = alcance == nfce_contingencia::Alcance::Ninguem && !motivo_anterior.empty() &&
                                 nfce_contingencia::alcance_da_falha(motivo_anterior) == nfce_contingencia::Alcance::Ninguem;
            throw EnvioIncertoError(erro, ninguem ? nfce_contingencia::Alcance::Ninguem : nfce_contingencia::Alcance::Talvez);
        }
        if (_aplicar_consulta(sessao, nota_id, r)) return r;
        if (!(r["codigo"].is_number_integer() && r["codigo"].get<int64_t>() == NAO_CONSTA)) return r;
    }

    // 3. The document, its emission time (now: a late NFC-e is refused) and its key, committed
    //    before the conversation so an unknown outcome can be consulted later. A note created
    //    by this operation already carries both (built above).
    std::string chave = chave_anterior;
    if (!pronta) {
        sessao.iniciar_escrita();
        dados = carregar_nota(sessao, nota_id);
        dados.nota->data_emissao = agora_utc();
        dados.nota->chave = acbr::nfe::chave_documento(dados);
        dados.nota->transmissao_reservada = reserva_de_envio::minha(dados.nota->data_emissao);
        // A new send begins: until its answer the outcome is unknown, whatever the note said.
        dados.nota->status = "Rascunho";
        dados.nota->motivo_rejeicao.reset();
        try {
            ini = acbr::nfe::montar_ini_documento(dados);
        } catch (const acbr::nfe::NfeError& e) {
            sessao.rollback();
            throw FiscalError(e.what());
        }
        chave = *dados.nota->chave;
        sessao.commit();
        reservada = true;
    }

    // 4. Send.
    Json r;
    try {
        r = servico->emitir(ini, 1, imprimir, true, chave);
    } catch (const acbr::nfe::NfeError& e) {
        // Refused before signing was done: the document never left.
        _aplicar_recusa_da_biblioteca(sessao, nota_id, e.what());
        throw FiscalError(e.what());
    } catch (const acbr::AcbrLibError& e) {
        const std::string erro = std::string("Falha na transmissão: ") + e.what();
        if (e.metodo() == "Enviar") {
            // Only a timeout or a lost answer may have reached the authority (and a refused
            // connection reached nobody); anything else is the library refusing the document.
            const auto alcance = nfce_contingencia::alcance_da_falha(e.what());
            if (alcance == nfce_contingencia::Alcance::Outra) {
                _aplicar_recusa_da_biblioteca(sessao, nota_id, _texto_erro(e));
            } else {
                _aplicar_envio_incerto(sessao, nota_id, erro);
                throw EnvioIncertoError(erro, alcance);
            }
        }
        throw FiscalError(erro);
    } catch (const acbr::AcbrIndisponivelError& e) {
        throw FiscalError("Falha na transmissão: " + std::string(e.what()));
    }
    // This very key is registered already (another program's send got there first): its
    // registered answer is the outcome, never a refusal of the note.
    if (r["codigo"].is_number_integer() && r["codigo"].get<int64_t>() == DUPLICIDADE) {
        Json c = _consultar_chave(*servico, chave);
        if (c.value("situacao", std::string()) == "Autorizada" || c.value("situacao", std::string()) == "Denegada") {
            _aplicar_consulta(sessao, nota_id, c);
            return c;
        }
    }

    // 5. Record.
    _aplicar_retorno(sessao, nota_id, r);
    return r;
}

}  // namespace

Json transmitir(Sessao& sessao, int64_t nota_id, std::string_view senha, bool imprimir) {
    return _transmitir(sessao, nota_id, senha, imprimir, false);
}

Json transmitir_recem_criada(Sessao& sessao, int64_t nota_id, std::string_view senha, bool imprimir) {
    return _transmitir(sessao, nota_id, senha, imprimir, true);
}

Json transmitir_documento(Sessao& sessao, const DadosDocumento& documento, const std::string& ini, std::string_view senha,
                          bool imprimir) {
    return _transmitir(sessao, documento.nota->id, senha, imprimir, true, Pronta{&documento, &ini});
}

Json consultar(Sessao& sessao, int64_t nota_id, std::string_view senha) {
    DadosDocumento dados = carregar_nota(sessao, nota_id);
    const std::string chave = _valor(dados.nota->chave);
    if (chave.empty()) {
        sessao.rollback();
        throw FiscalError("A nota não tem chave de acesso — transmita primeiro.");
    }
    std::optional<ServicoNfe> servico;
    try {
        servico.emplace(_servico(sessao, _modelo(*dados.nota), senha));
    } catch (...) {
        sessao.rollback();
        throw;
    }
    sessao.rollback();
    Json r = _consultar_chave(*servico, chave);
    if (r.value("situacao", std::string()) == "Autorizada") _aplicar_consulta(sessao, nota_id, r);
    return r;
}

Json cancelar(Sessao& sessao, int64_t nota_id, std::string_view justificativa, std::string_view senha) {
    DadosDocumento dados = carregar_nota(sessao, nota_id);
    const auto& nota = *dados.nota;
    std::optional<ServicoNfe> servico;
    std::string chave = _valor(nota.chave);
    std::string cnpj;
    try {
        if (nota.status != "Autorizada") throw FiscalError("Só é possível cancelar uma nota autorizada.");
        if (chave.empty()) throw FiscalError("A nota não tem chave de acesso.");
        auto empresa = acbr::config::validar_para_emissao(sessao);
        cnpj = digitos(_valor(empresa->cnpj));
        servico.emplace(_servico(sessao, _modelo(nota), senha));
    } catch (...) {
        sessao.rollback();
        throw;
    }
    sessao.rollback();
    Json r;
    try {
        r = servico->cancelar(chave, justificativa, cnpj);
    } catch (const acbr::nfe::NfeError& e) {
        throw FiscalError(e.what());
    } catch (const acbr::AcbrLibError& e) {
        throw FiscalError("Falha no cancelamento: " + std::string(e.what()));
    } catch (const acbr::AcbrIndisponivelError& e) {
        throw FiscalError("Falha no cancelamento: " + std::string(e.what()));
    }
    if (r.value("situacao", std::string()) == "Cancelada") {
        sessao.iniciar_escrita();
        if (auto n = sessao.obter<NotaSaida>(nota_id)) {
            n->status = "Cancelada";
            n->motivo_rejeicao = std::nullopt;
        }
        sessao.commit();
    }
    return r;
}

std::string previa_documento(Sessao& sessao, int64_t nota_id) {
    DadosDocumento dados = carregar_nota(sessao, nota_id);
    if (!dados.empresa) throw FiscalError("Cadastre os dados da empresa antes de gerar a prévia.");
    try {
        return acbr::nfe::montar_ini_documento(dados);
    } catch (const acbr::nfe::NfeError& e) {
        throw FiscalError(e.what());
    }
}

}  // namespace pelmar::core::fiscal_service
