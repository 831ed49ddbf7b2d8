// The back office's service invoices: the list of one kind (issued or received), the diagnosis
// of the library, and transmit, consult, cancel and preview of one invoice. An invoice's kind
// picks the "gestao" key (issued ones NfsePrestados, received ones NfseTomados). The three calls
// that reach the municipality through the library run off the main loop, so the counter keeps
// answering while the provider takes its time; each takes the company file's engine on the loop.
// The services refuse with their messages, answered as the envelope of a failure.
#include "pelmar_core/database.h"
#include "pelmar_core/services/fiscal/nfse_service.h"
#include "pelmar_core/services/acesso/usuario_service.h"
#include "pelmar_pdv/gestao.h"

namespace pelmar::pdv {

using namespace core;
namespace us = core::usuario_service;
namespace fsv = core::fiscal_service;

namespace {

std::string acao_do_tipo(std::string_view operacao) { return "documento:nfse:" + std::string(operacao); }

// The key of an invoice's kind; an id that names none is refused by the service itself, under the
// issued invoices' key.
std::string acao_da_nfse(int64_t id) {
    auto sessao = database::nova_sessao();
    auto n = sessao.obter<NfseDocumento>(id);
    return acao_do_tipo(n ? n->operacao : "Prestado");
}

Json data_ou_nulo(const std::optional<Instante>& t) { return t ? Json(iso8601(*t)) : Json(nullptr); }

Json nfse_json(const NfseDocumento& n, const std::string& tomador) {
    return {{"id", n.id},
            {"operacao", n.operacao},
            {"status", n.status},
            {"numero", n.numero},
            {"codigo_verificacao", n.codigo_verificacao.value_or("")},
            {"protocolo", n.protocolo.value_or("")},
            {"rps_numero", n.rps_numero},
            {"rps_serie", n.rps_serie.value_or("")},
            {"data_emissao", iso8601(n.data_emissao)},
            {"data_autorizacao", data_ou_nulo(n.data_autorizacao)},
            {"data_cancelamento", data_ou_nulo(n.data_cancelamento)},
            {"tomador", tomador},
            {"tomador_cpf_cnpj", n.tomador_cpf_cnpj.value_or("")},
            {"prestador_nome", n.prestador_nome.value_or("")},
            {"prestador_cpf_cnpj", n.prestador_cpf_cnpj.value_or("")},
            {"discriminacao", n.discriminacao},
            {"valor_servicos", PdvApi::_json(n.valor_servicos)},
            {"valor_iss", PdvApi::_json(n.valor_iss)},
            {"valor_liquido", PdvApi::_json(n.valor_liquido)},
            {"motivo_rejeicao", n.motivo_rejeicao.value_or("")},
            {"ordem_servico_id", n.ordem_servico_id ? Json(*n.ordem_servico_id) : Json(nullptr)}};
}

// The invoice as it stands after a call to the library, for the page's line.
Json linha_de(const std::shared_ptr<Motor>& motor, int64_t id) {
    Sessao sessao(motor);
    auto n = sessao.obter<NfseDocumento>(id);
    if (!n) return nullptr;
    std::string tomador = n->tomador_nome.value_or("");
    if (n->cliente_id)
        if (auto c = sessao.obter<Pessoa>(*n->cliente_id)) tomador = c->nome_razao_social;
    return nfse_json(*n, tomador);
}

// The invoice in the wrong state, the library absent, the provider's refusal: the operator's
// message on the page, as the service wrote it, and nothing in the program's log (they are
// answers, not faults).
template <class F> Json respondido(F&& acao) {
    try {
        return acao();
    } catch (const fsv::FiscalError& e) {
        return PdvApi::_falha(e);
    } catch (const fsv::FiscalIndisponivelError& e) {
        return PdvApi::_falha(e);
    }
}

// A call that reaches the municipality: the gate on the loop, the conversation off it.
template <class F> Longa com_a_prefeitura(GestaoApi& api, int64_t id, F&& chamar) {
    if (auto recusa = api._recusa(us::chave_da_acao(acao_da_nfse(id)))) return *recusa;
    auto motor = database::motor_ativo();
    return Trabalho{"", [motor, id, chamar = std::forward<F>(chamar)](std::stop_token) {
                        return respondido([&] {
                            Json resultado;
                            {
                                Sessao sessao(motor);
                                resultado = chamar(sessao);
                            }
                            return PdvApi::_sucesso(
                                {{"resultado", std::move(resultado)}, {"nfse", linha_de(motor, id)}});
                        });
                    }};
}

}  // namespace

Json GestaoApi::situacao_nfse() {
    return _guardado(us::chave_da_acao(acao_do_tipo("Prestado")),
                     [](Sessao& sessao, Sessao&) { return PdvApi::_sucesso(fsv::situacao_nfse(sessao)); });
}

Json GestaoApi::listar_nfse(const std::string& operacao, int64_t limite) {
    if (operacao != "Prestado" && operacao != "Tomado")
        return PdvApi::_falha("Tipo de NFS-e inválido: use Prestado ou Tomado.");
    if (limite < 1 || limite > 1000) return PdvApi::_falha("O limite deve ser de 1 a 1000 notas.");
    return _guardado(us::chave_da_acao(acao_do_tipo(operacao)), [&](Sessao& sessao, Sessao&) {
        Json linhas = Json::array();
        for (auto& l : fsv::listar_nfse(sessao, operacao, limite)) linhas.push_back(nfse_json(*l.nfse, l.tomador));
        return PdvApi::_sucesso({{"nfse", std::move(linhas)}});
    });
}

Longa GestaoApi::transmitir_nfse(int64_t nfse_id, const std::string& senha) {
    return com_a_prefeitura(*this, nfse_id,
                            [nfse_id, senha](Sessao& s) { return fsv::transmitir_nfse(s, nfse_id, senha); });
}

Longa GestaoApi::consultar_nfse(int64_t nfse_id, const std::string& senha) {
    return com_a_prefeitura(*this, nfse_id,
                            [nfse_id, senha](Sessao& s) { return fsv::consultar_nfse(s, nfse_id, senha); });
}

Longa GestaoApi::cancelar_nfse(int64_t nfse_id, const std::string& motivo, const std::string& senha) {
    return com_a_prefeitura(*this, nfse_id, [nfse_id, motivo, senha](Sessao& s) {
        return fsv::cancelar_nfse(s, nfse_id, motivo, senha);
    });
}

Json GestaoApi::previa_nfse(int64_t nfse_id) {
    return _guardado(us::chave_da_acao(acao_da_nfse(nfse_id)), [&](Sessao& sessao, Sessao&) {
        return respondido([&] { return PdvApi::_sucesso({{"ini", fsv::previa_documento_nfse(sessao, nfse_id)}}); });
    });
}

}  // namespace pelmar::pdv
