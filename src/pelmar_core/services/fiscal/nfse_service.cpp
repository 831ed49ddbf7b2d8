/*
 * Issues, consults and cancels service invoices (NFS-e) through the ACBr library, and drafts them
 * from service orders. A transmission first settles an RPS that may already have been sent, then
 * commits the RPS number, builds the document, sends it and records the verdict. The session is
 * rolled back before each call to the municipality and the note is read again under the write lock
 * afterwards, so no lock spans the network. The note's status decides which steps are allowed and
 * whether an RPS number is kept or replaced.
 */
#include "pelmar_core/services/fiscal/nfse_service.h"

#include <algorithm>
#include <map>

#include <fmt/format.h>

#include "pelmar_core/acbr/biblioteca.h"
#include "pelmar_core/acbr/config.h"
#include "pelmar_core/base/tempo.h"
#include "pelmar_core/base/texto.h"
#include "pelmar_core/models/empresa.h"
#include "pelmar_core/models/pessoa.h"
#include "pelmar_core/models/produto.h"
#include "pelmar_core/services/documentos/documento_service.h"

namespace pelmar::core::fiscal_service {

namespace fs = std::filesystem;
using acbr::nfse::DadosNfse;
using acbr::nfse::ServicoNfse;

namespace {

std::shared_ptr<Empresa> _empresa(Sessao& sessao) { return sessao.primeiro<Empresa>("ORDER BY id"); }

std::string _arquivo_nfse() { return acbr::caminho_dll("nfse").filename().string(); }

void _exigir_biblioteca_nfse() {
    if (!acbr::disponivel("nfse"))
        throw FiscalIndisponivelError(
            fmt::format("{} não encontrada em {}.", _arquivo_nfse(), acbr::diretorio_acbr().string()));
}

// Checks the library before resolving the password and generating the configuration file. An
// incomplete configuration is raised as FiscalIndisponivelError, the same type as a missing
// library, so callers handle both alike.
ServicoNfse _servico_nfse(Sessao& sessao, std::string_view senha) {
    _exigir_biblioteca_nfse();
    std::string s = senha_do_certificado(sessao, senha);
    fs::path arquivo;
    try {
        arquivo = acbr::config::gerar_ini_nfse(sessao);
    } catch (const acbr::config::ConfiguracaoFiscalError& e) {
        throw FiscalIndisponivelError(e.what());
    }
    return ServicoNfse(arquivo, s);
}

// Never returns null: a missing id raises, which lets callers use the note without a check. The
// functions that record an answer call obter directly instead, since a note deleted during the
// send must not raise there.
std::shared_ptr<NfseDocumento> _carregar(Sessao& sessao, int64_t id) {
    auto n = sessao.obter<NfseDocumento>(id);
    if (!n) throw FiscalError("NFS-e não encontrada.");
    return n;
}

// The library's verdict as the note keeps a number: only a whole number counts.
std::optional<int64_t> _inteiro(const std::string& t) {
    std::string_view s = texto::aparar(t);
    // Eighteen digits always fit in 64 bits, so stoll below cannot overflow. "000123" gives 123;
    // "12-A" and an empty text give none.
    if (s.empty() || s.size() > 18) return std::nullopt;
    for (char c : s)
        if (c < '0' || c > '9') return std::nullopt;
    return std::stoll(std::string(s));
}

std::string _texto(const Json& r, const char* chave) { return r.value(chave, std::string()); }

// Everything an authorization gives the invoice, and the company's RPS counter past its RPS.
void _registrar_autorizacao(Sessao& sessao, NfseDocumento& n, const Json& r) {
    // Writes no commit of its own: the callers hold the write lock and commit the note and the
    // company's counter together.
    n.status = "Autorizada";
    // Without a whole number in the answer the note keeps the one it had. The texts below follow
    // the same rule, so an empty field never erases a protocol or batch number saved earlier.
    if (auto numero = _inteiro(_texto(r, "numero"))) n.numero = *numero;
    if (!_texto(r, "codigo_verificacao").empty()) n.codigo_verificacao = _texto(r, "codigo_verificacao");
    if (!_texto(r, "protocolo").empty()) n.protocolo = _texto(r, "protocolo");
    if (!_texto(r, "numero_lote").empty()) n.numero_lote = _texto(r, "numero_lote");
    n.data_autorizacao = agora_utc();
    n.motivo_rejeicao = std::nullopt;
    // The counter only moves forward: after RPS 41, a counter at 41 becomes 42, while one already
    // at 45 stays.
    if (auto e = _empresa(sessao); e && !(e->proximo_numero_rps > n.rps_numero)) e->proximo_numero_rps = n.rps_numero + 1;
}

std::string _motivo(const Json& r) {
    std::string m = _texto(r, "motivo");
    // The stored reason is never empty and is cut at 500.
    return texto::prefixo(m.empty() ? std::string("sem detalhe") : m, 500);
}

std::string _erro(const std::exception& e) { return e.what(); }

// Consults the invoice's RPS; a library failure becomes FiscalError "Falha na consulta: ...".
Json _consultar_rps(ServicoNfse& servico, const NfseDocumento& n) {
    try {
        return servico.consultar_por_rps(std::to_string(n.rps_numero), n.rps_serie.value_or(""), "1",
                                         n.codigo_verificacao.value_or(""));
    } catch (const acbr::AcbrLibError& e) {
        throw FiscalError("Falha na consulta: " + _erro(e));
    } catch (const acbr::AcbrIndisponivelError& e) {
        throw FiscalError("Falha na consulta: " + _erro(e));
    }
}

// A consult's authorization recorded on the invoice (re-read under the write lock).
void _aplicar_autorizacao_consultada(Sessao& sessao, int64_t id, const Json& r) {
    sessao.iniciar_escrita();
    auto n = sessao.obter<NfseDocumento>(id);
    // A note already authorized is left as it is, so a repeated consult does not move its
    // authorization date.
    if (!n || n->status == "Autorizada") {
        sessao.rollback();
        return;
    }
    _registrar_autorizacao(sessao, *n, r);
    sessao.commit();
}

// Under the write lock: a fresh RPS number when the invoice has none or was refused (the
// counter then passes it), the company's RPS series when it has none. Committed before the
// library is called, so a failure afterwards keeps both.
void _sortear_rps(Sessao& sessao, int64_t id, bool recusada) {
    sessao.iniciar_escrita();
    auto n = _carregar(sessao, id);
    // Another terminal may have settled it since it was first read.
    if (n->status == "Autorizada" || n->status == "Cancelada")
        throw FiscalError("NFS-e já está " + texto::minusculas(n->status) + ".");
    auto e = _empresa(sessao);
    if (!e) throw FiscalError("Cadastre os dados da empresa antes de emitir.");
    // With the counter at 57 the note takes 57 and the counter goes to 58; a counter below 1
    // starts from 1. A note that has a number and was not refused keeps it, so sending again names
    // the same RPS.
    if (n->rps_numero == 0 || recusada || n->status == "Rejeitada") {
        n->rps_numero = e->proximo_numero_rps < 1 ? 1 : e->proximo_numero_rps;
        e->proximo_numero_rps = n->rps_numero + 1;
    }
    // A series already on the note is kept even if the company's has changed since, because the
    // RPS is consulted by number and series together. The last resort is "1".
    if (!n->rps_serie || texto::aparar(*n->rps_serie).empty()) {
        std::string serie = e->serie_rps ? std::string(texto::aparar(*e->serie_rps)) : std::string();
        n->rps_serie = serie.empty() ? std::string("1") : serie;
    }
    sessao.commit();
}

void _aplicar_emissao(Sessao& sessao, int64_t id, const Json& r) {
    sessao.iniciar_escrita();
    auto n = sessao.obter<NfseDocumento>(id);
    if (!n) {
        sessao.rollback();
        return;
    }
    const std::string situacao = _texto(r, "situacao");
    // An authorization recorded meanwhile (another terminal, a consult) is never undone by a
    // later refusal of the same RPS.
    if (n->status == "Autorizada" || n->status == "Cancelada") {
        sessao.rollback();
        return;
    }
    // Three outcomes: authorized, no verdict yet, or refused. The status written here steers the
    // next transmission: EmProcessamento is consulted first, Rejeitada draws a new RPS.
    if (situacao == "Autorizada") {
        _registrar_autorizacao(sessao, *n, r);
    } else if (situacao == "Desconhecido") {
        // No verdict: the municipality may still convert this RPS. Keep it, to be consulted.
        n->status = "EmProcessamento";
        if (!_texto(r, "protocolo").empty()) n->protocolo = _texto(r, "protocolo");
        if (!_texto(r, "numero_lote").empty()) n->numero_lote = _texto(r, "numero_lote");
        n->motivo_rejeicao = std::nullopt;
    } else {
        // Any other situacao lands here, an absent one included.
        n->status = "Rejeitada";
        n->motivo_rejeicao = _motivo(r);
    }
    sessao.commit();
}

}  // namespace

// Issuing needs both the library present and the configuration ready. The instructions speak only
// of the library, so they are empty when just the configuration is lacking; that shows under
// "configuracao".
Json situacao_nfse(Sessao& sessao) {
    Json diag = acbr::diagnostico();
    Json conf = acbr::config::resumo_configuracao_nfse(sessao);
    bool presente = false;
    for (const auto& m : diag.value("modulos", Json::array()))
        if (m.value("chave", std::string()) == "nfse") presente = m.value("presente", false);
    std::string instrucoes;
    if (!presente)
        instrucoes = fmt::format("Compile ou copie o {} para {}.", _arquivo_nfse(), diag.value("diretorio", std::string()));
    return Json{{"biblioteca", diag},
                {"configuracao", conf},
                {"pode_emitir", presente && conf.value("pronta", false)},
                {"instrucoes", instrucoes}};
}

// Only a missing note raises. The company, customer and service may come back unset, also when the
// id on the note no longer has a row, so callers must test the company before building a document.
acbr::nfse::DadosNfse carregar_nfse(Sessao& sessao, int64_t id) {
    DadosNfse d;
    d.nota = _carregar(sessao, id);
    d.empresa = _empresa(sessao);
    if (d.nota->cliente_id) {
        if (auto p = sessao.obter<Pessoa>(*d.nota->cliente_id)) {
            acbr::nfse::ClienteNfse c;
            c.pessoa = p;
            c.enderecos = sessao.consultar<PessoaEndereco>("WHERE pessoa_id = ? ORDER BY id", {p->id});
            c.emails = sessao.consultar<PessoaEmail>("WHERE pessoa_id = ? ORDER BY id", {p->id});
            d.cliente = std::move(c);
        }
    }
    if (d.nota->servico_id) d.servico = sessao.obter<Servico>(*d.nota->servico_id);
    return d;
}

Json transmitir_nfse(Sessao& sessao, int64_t id, std::string_view senha) {
    auto n = _carregar(sessao, id);
    if (n->status == "Autorizada" || n->status == "Cancelada")
        throw FiscalError("NFS-e já está " + texto::minusculas(n->status) + ".");
    if (n->operacao != "Prestado") throw FiscalError("Só é possível transmitir NFS-e prestadas.");
    acbr::config::validar_para_emissao_nfse(sessao);
    // Built before any RPS is drawn, so a missing library or an unusable configuration does not
    // use up a number.
    ServicoNfse servico = _servico_nfse(sessao, senha);
    // An RPS already sent once (an answer without verdict, or a failure whose outcome is unknown)
    // may have been converted since: ask first, so one service never gets two NFS-e.
    bool recusada = false;
    // A Rascunho already has a number when an earlier call committed it and the send then threw,
    // since such a failure leaves the status alone.
    if ((n->status == "EmProcessamento" || n->status == "Rascunho") && n->rps_numero != 0) {
        const bool em_processamento = n->status == "EmProcessamento";
        sessao.rollback();
        Json r = _consultar_rps(servico, *n);
        const std::string situacao = _texto(r, "situacao");
        // Authorized: recorded and answered without a send. Only "Rejeitada" lets the transmission
        // go on; any other answer stops it, as the RPS could still become an invoice.
        if (situacao == "Autorizada") {
            _aplicar_autorizacao_consultada(sessao, id, r);
            return r;
        }
        if (situacao != "Rejeitada")
            throw FiscalError("A NFS-e ainda está em processamento na prefeitura. Consulte novamente antes de transmitir.");
        // Refused after processing: a new RPS. A draft the provider does not know keeps its own.
        recusada = em_processamento;
    }
    sessao.rollback();
    _sortear_rps(sessao, id, recusada);

    // Loaded again after the draw, so the document carries the number and series just committed.
    DadosNfse dados = carregar_nfse(sessao, id);
    if (!dados.empresa) throw FiscalError("Cadastre os dados da empresa antes de emitir.");
    const std::string ini = acbr::nfse::montar_ini_documento(dados);
    sessao.rollback();
    Json r;
    try {
        // A throw from here records nothing on the note, but its RPS is already committed; the
        // next call on a draft then consults that number before sending.
        r = servico.emitir(ini, "1");
    } catch (const acbr::nfse::NfseError& e) {
        throw FiscalError(e.what());
    } catch (const acbr::AcbrLibError& e) {
        throw FiscalError("Falha na transmissão: " + _erro(e));
    } catch (const acbr::AcbrIndisponivelError& e) {
        throw FiscalError("Falha na transmissão: " + _erro(e));
    }
    // The answer is returned for a refusal too, so callers must read situacao and not take a
    // normal return as an authorization.
    _aplicar_emissao(sessao, id, r);
    return r;
}

Json consultar_nfse(Sessao& sessao, int64_t id, std::string_view senha) {
    auto n = _carregar(sessao, id);
    // The consult looks the note up by its RPS, so one never transmitted has nothing to ask about.
    if (n->rps_numero == 0 || !n->rps_serie || texto::aparar(*n->rps_serie).empty())
        throw FiscalError("A NFS-e não tem RPS gerado — transmita primeiro.");
    ServicoNfse servico = _servico_nfse(sessao, senha);
    sessao.rollback();
    Json r = _consultar_rps(servico, *n);
    // Only an authorization is written. A refusal is just returned and the status stays, leaving
    // transmitir_nfse to ask again and draw the new RPS.
    if (_texto(r, "situacao") == "Autorizada") _aplicar_autorizacao_consultada(sessao, id, r);
    return r;
}

Json cancelar_nfse(Sessao& sessao, int64_t id, std::string_view motivo, std::string_view senha) {
    auto n = _carregar(sessao, id);
    if (n->status != "Autorizada") throw FiscalError("Só é possível cancelar uma NFS-e autorizada.");
    std::string_view m = texto::aparar(motivo);
    if (m.empty()) throw FiscalError("Informe o motivo do cancelamento.");
    auto e = acbr::config::validar_para_emissao_nfse(sessao);
    ServicoNfse servico = _servico_nfse(sessao, senha);
    // The document is built from the note and company before the rollback ends the transaction
    // they were read in.
    const std::string ini = acbr::nfse::montar_ini_cancelamento(*n, *e, m);
    sessao.rollback();
    Json r;
    try {
        r = servico.cancelar(ini);
    } catch (const acbr::AcbrLibError& erro) {
        throw FiscalError("Falha no cancelamento: " + _erro(erro));
    } catch (const acbr::AcbrIndisponivelError& erro) {
        throw FiscalError("Falha no cancelamento: " + _erro(erro));
    }
    // Without a confirmed cancellation nothing is written: the note stays Autorizada and the
    // caller gets the answer as it came.
    if (_texto(r, "situacao") == "Cancelada") {
        sessao.iniciar_escrita();
        if (auto nota = sessao.obter<NfseDocumento>(id)) {
            nota->status = "Cancelada";
            nota->data_cancelamento = agora_utc();
            nota->motivo_rejeicao = std::nullopt;
        }
        sessao.commit();
    }
    return r;
}

std::vector<NfseListada> listar_nfse(Sessao& sessao, std::string_view operacao, int64_t limite) {
    // A limit of 0 becomes 1 and 5000 becomes 1000.
    limite = std::clamp<int64_t>(limite, 1, 1000);
    auto notas = sessao.consultar<NfseDocumento>("WHERE operacao = ? AND ativo = 1 ORDER BY id DESC LIMIT ?",
                                                 {std::string(operacao), limite});
    // The customers of the page in one query, not one per line.
    std::map<int64_t, std::string> nomes;
    // The subquery repeats the page's filter, order and limit; change one query and the other must
    // follow, or some lines lose their customer's current name.
    for (auto& p : sessao.consultar<Pessoa>("WHERE id IN (SELECT cliente_id FROM nfse_documentos WHERE operacao = ? AND "
                                            "ativo = 1 ORDER BY id DESC LIMIT ?)",
                                            {std::string(operacao), limite}))
        nomes[p->id] = p->nome_razao_social;
    std::vector<NfseListada> r;
    r.reserve(notas.size());
    for (auto& n : notas) {
        // The customer's present name wins over the one copied to the note, which serves when
        // there is no customer id or its row is gone.
        std::string tomador = n->tomador_nome.value_or("");
        if (n->cliente_id)
            if (auto achado = nomes.find(*n->cliente_id); achado != nomes.end()) tomador = achado->second;
        r.push_back({n, std::move(tomador)});
    }
    return r;
}

// Uses the same builder as the transmission but draws no RPS, so a note never sent is previewed
// with the RPS fields it has at that moment.
std::string previa_documento_nfse(Sessao& sessao, int64_t id) {
    DadosNfse dados = carregar_nfse(sessao, id);
    if (!dados.empresa) throw FiscalError("Cadastre os dados da empresa antes de gerar a prévia.");
    return acbr::nfse::montar_ini_documento(dados);
}

// Services 1000.00, deductions 100.00 and unconditional discount 50.00 give a base of 850.00; at
// 5% the ISS is 42.50. With 10.00 of other withholdings the net is 840.00, or 797.50 when the ISS
// is withheld too. The ISS is taken from the base already rounded.
void calcular_valores_nfse(NfseDocumento& n) {
    Decimal base = n.valor_servicos - n.valor_deducoes - n.desconto_incondicionado;
    if (base < Decimal(0)) base = Decimal(0);
    n.base_calculo = base.quantizar(2);
    n.valor_iss = (n.base_calculo * n.aliquota_iss / Decimal(100)).quantizar(2);
    Decimal retido = n.valor_pis + n.valor_cofins + n.valor_inss + n.valor_ir + n.valor_csll;
    if (n.iss_retido) retido += n.valor_iss;
    n.valor_liquido = (n.base_calculo - retido).quantizar(2);
}

std::shared_ptr<NfseDocumento> gerar_nfse_de_os(Sessao& sessao, const OrdemServico& ordem) {
    using documento_service::DocumentoInvalidoError;
    // Billing an order twice returns its first invoice unchanged, without recalculating it from
    // the order's present lines.
    if (auto existente = sessao.primeiro<NfseDocumento>("WHERE ordem_servico_id = ? ORDER BY id", {ordem.id}))
        return existente;
    auto linhas = sessao.consultar<ItemOrdemServico>("WHERE ordem_servico_id = ? AND tipo = 'Servico' ORDER BY sequencia, id",
                                                     {ordem.id});
    Decimal soma(0);
    for (const auto& l : linhas) soma += l->total;
    // Null means the order has no service value to invoice. This comes before the check of the
    // fiscal service, so an order of parts alone is not asked to select one.
    if (!(soma > Decimal(0))) return nullptr;
    if (!ordem.servico_fiscal_id)
        throw DocumentoInvalidoError(
            "Selecione o Serviço (NFS-e) na Ordem de Serviço antes de faturar, para calcular o ISS corretamente.");
    auto servico = sessao.obter<Servico>(*ordem.servico_fiscal_id);
    if (!servico) throw DocumentoInvalidoError("O Serviço (NFS-e) selecionado não existe mais.");

    std::string descricao = "OS #" + std::to_string(ordem.numero);
    for (const auto& l : linhas)
        descricao += "\n" + l->descricao + " (qtd " + l->quantidade.texto() + ") — R$ " + l->total.texto();

    auto e = _empresa(sessao);
    auto n = std::make_shared<NfseDocumento>();
    n->ordem_servico_id = ordem.id;
    n->operacao = "Prestado";
    n->padrao = e && e->nfse_padrao && !texto::aparar(*e->nfse_padrao).empty() ? *e->nfse_padrao : "Nacional";
    n->status = "Rascunho";
    // A provisional number, one past the highest stored (1 in an empty table); the authorization
    // replaces it with the municipality's.
    auto maior = sessao.escalar("SELECT COALESCE(MAX(numero), 0) FROM nfse_documentos");
    n->numero = (maior ? std::get<int64_t>(*maior) : 0) + 1;
    n->data_emissao = agora_utc();
    n->data_competencia = n->data_emissao;
    n->cliente_id = ordem.cliente_id;
    if (ordem.cliente_id) {
        if (auto c = sessao.obter<Pessoa>(*ordem.cliente_id)) {
            // Copied so the note still names its customer if the registration is later removed.
            n->tomador_nome = c->nome_razao_social;
            n->tomador_cpf_cnpj = c->cpf_cnpj;
        }
    }
    n->servico_id = servico->id;
    n->item_lista_servico = servico->item_lista_servico;
    n->ctiss_codigo = servico->codigo_tributacao_municipio;
    n->discriminacao = texto::prefixo(descricao, 2000);
    n->valor_servicos = soma.quantizar(2);
    // The rate and withholding are copied, so a later change to the service does not alter this
    // draft.
    n->aliquota_iss = servico->aliquota_iss;
    n->iss_retido = servico->iss_retido_padrao;
    n->exigibilidade = servico->exigibilidade;

    // Must follow the amounts, rate and withholding set above, from which it derives the base, ISS
    // and net.
    calcular_valores_nfse(*n);
    // Nothing is committed here; the draft is saved with the caller's own commit.
    sessao.adicionar(n);
    return n;
}

}  // namespace pelmar::core::fiscal_service
