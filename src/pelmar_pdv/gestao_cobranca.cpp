// The back office's bank slips and remittances: slips made from receivable installments, issued,
// printed, e-mailed, instructed and moved; the remittance of an account previewed, tried,
// generated (its file kept owner-only on this computer) and downloaded again. Each operation opens
// only behind the "gestao" key of its shortcut; the slip service's refusals answer `ok` false with
// its message as it stands. Sending e-mail waits on the network, so it runs off the main loop.
#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "pelmar_core/base/base64.h"
#include "pelmar_core/database.h"
#include "pelmar_core/models/cobranca.h"
#include "pelmar_core/services/cobranca/boleto_service.h"
#include "pelmar_core/services/acesso/usuario_service.h"
#include "pelmar_core/services/comunicacao/email_service.h"
#include "pelmar_pdv/gestao.h"

namespace pelmar::pdv {

using namespace core;
namespace bs = core::boleto_service;

namespace {

// The shortcuts whose keys open these operations (Boletos, Remessas).
constexpr std::string_view BOLETOS = "documento:boletos";
// Opens both the list of installments without a slip and the making of a slip from one of them.
constexpr std::string_view BOLETOS_DAS_PARCELAS = "boletos_das_parcelas";
// Asked for by the operations that take a list of ids: making, issuing, printing and e-mailing
// several slips at once.
constexpr std::string_view BOLETOS_EM_LOTE = "boletos_lote";
// Covers the preview, the trial, the history and the download. Generating asks for its own key
// below, being the step that records a remittance.
constexpr std::string_view REMESSAS = "documento:remessas";
constexpr std::string_view GERAR_REMESSA = "gerar_remessa";

// The "gestao" key a shortcut needs.
std::optional<std::string> chave_de(std::string_view atalho) { return usuario_service::chave_da_acao(atalho); }

constexpr std::string_view IDS_INVALIDOS = "Lista inválida: cada item deve ser o número (id) de um registro.";

// Runs a slip operation, its refusals becoming the envelope of a failure with their message.
template <class F> Json da_cobranca(F&& f) {
    // Just these two kinds of refusal become an answer; any other exception passes on to the
    // caller. The operation must run inside f, lookups included, for its refusals to be turned
    // into messages.
    try {
        return PdvApi::_sucesso(f());
    } catch (const bs::BoletoServiceError& e) {
        return PdvApi::_falha(e);
    } catch (const email_service::EmailInvalidoError& e) {
        return PdvApi::_falha(e);
    }
}

// The ids of a list sent by the page; none when any item is not a whole number above zero.
std::optional<std::vector<int64_t>> ids_de(const Json& lista) {
    // An empty array is a valid, empty list and differs from nullopt, which means refused.
    // Repeated ids are kept as sent.
    if (!lista.is_array()) return std::nullopt;
    std::vector<int64_t> ids;
    for (const auto& v : lista) {
        // The type is tested before the value is read, since get on a text would throw. One bad
        // item refuses the whole list: [3, 0] and [3, "4"] give none, and so does [3.0], a number
        // that is not stored as an integer.
        if (!v.is_number_integer() || v.get<int64_t>() <= 0) return std::nullopt;
        ids.push_back(v.get<int64_t>());
    }
    return ids;
}

// The bytes of a PDF are not valid UTF-8 text, which JSON strings must be, hence base64.
Json pdf_json(std::string nome, const std::string& bytes) {
    return Json{{"nome", std::move(nome)}, {"tipo", "application/pdf"}, {"conteudo_base64", base64(bytes)}};
}

// A slip that has no nosso_numero yet, or an empty one, is named by its id: 42 gives
// "boleto-42.pdf".
std::string nome_do_pdf(const Boleto& b) {
    return "boleto-" + (b.nosso_numero && !b.nosso_numero->empty() ? *b.nosso_numero : std::to_string(b.id)) + ".pdf";
}

// The flow actions the slip's status allows now, for the page's buttons.
Json acoes_de(const Boleto& b) {
    // An action is offered when the slip's status is among its origens; a status that starts none
    // gives an empty list.
    Json r = Json::array();
    for (const auto& a : bs::ACOES_DO_BOLETO)
        if (std::find(a.origens.begin(), a.origens.end(), b.status) != a.origens.end())
            r.push_back(Json{{"chave", a.chave}, {"rotulo", a.rotulo}});
    return r;
}

}  // namespace

std::optional<Json> GestaoApi::_recusa_do_portao(std::string_view acao) {
    // Asks _guardado for its verdict by running an empty body. The flag is set only if the body
    // ran, which tells an open gate from a refusal without reading the returned JSON. No value
    // means the operation may go on; a value is the refusal to send back.
    bool liberado = false;
    Json r = _guardado(chave_de(acao), [&](Sessao&, Sessao&) {
        liberado = true;
        return Json();
    });
    if (liberado) return std::nullopt;
    return r;
}

// ---- accounts and installments ------------------------------------------------------------------

Json GestaoApi::contas_cobranca() {
    // Either page lists the accounts: an operator who only sends remittances needs them too.
    const std::string_view acao = _recusa_do_portao(BOLETOS) && !_recusa_do_portao(REMESSAS) ? REMESSAS : BOLETOS;
    // The remittances' key is used only when it opens and the slips' key does not. With both
    // refused the slips' key stays, so the operator receives that refusal.
    return _guardado(chave_de(acao), [](Sessao& s, Sessao&) {
        Json contas = Json::array();
        // The id settles the order between accounts of the same name, so the list does not shuffle
        // from one call to the next.
        for (const auto& c : s.consultar<ContaCobranca>("WHERE ativo = 1 ORDER BY nome, id"))
            contas.push_back(Json{{"id", c->id}, {"nome", c->nome}, {"banco", c->banco}, {"layout", c->layout}});
        return PdvApi::_sucesso({{"contas", contas}});
    });
}

Json GestaoApi::parcelas_sem_boleto(std::optional<int64_t> cliente_id, int64_t limite) {
    return _guardado(chave_de(BOLETOS_DAS_PARCELAS), [&](Sessao& s, Sessao&) {
        return da_cobranca([&] {
            // Zero or less asks for one installment and 5000 for 1000.
            return Json{{"parcelas", bs::parcelas_sem_boleto(s, cliente_id, std::clamp<int64_t>(limite, 1, 1000))}};
        });
    });
}

Json GestaoApi::gerar_boleto_de_parcela(int64_t parcela_id, std::optional<int64_t> conta_cobranca_id,
                                        bool emitir_agora) {
    return _guardado(chave_de(BOLETOS_DAS_PARCELAS), [&](Sessao& s, Sessao&) {
        return da_cobranca([&] { return bs::gerar_de_parcela(s, parcela_id, conta_cobranca_id, emitir_agora); });
    });
}

Json GestaoApi::gerar_boletos_de_parcelas(const Json& parcelas, std::optional<int64_t> conta_cobranca_id) {
    // Checked ahead of the gate, so a malformed list is answered with its own message before any
    // session is opened for the slips.
    const auto ids = ids_de(parcelas);
    if (!ids) return PdvApi::_falha(IDS_INVALIDOS);
    return _guardado(chave_de(BOLETOS_EM_LOTE), [&](Sessao& s, Sessao&) {
        return da_cobranca([&] { return bs::gerar_em_lote(s, *ids, conta_cobranca_id); });
    });
}

// ---- slips -------------------------------------------------------------------------------------

Json GestaoApi::boletos_pendentes(std::optional<int64_t> conta_id) {
    return _guardado(chave_de(BOLETOS), [&](Sessao& s, Sessao&) {
        return da_cobranca([&] { return Json{{"boletos", bs::pendentes_de_emissao(s, conta_id)}}; });
    });
}

Json GestaoApi::boletos_emitidos(std::optional<int64_t> conta_id) {
    return _guardado(chave_de(BOLETOS), [&](Sessao& s, Sessao&) {
        return da_cobranca([&] { return Json{{"boletos", bs::emitidos(s, conta_id)}}; });
    });
}

Json GestaoApi::obter_boleto(int64_t boleto_id) {
    return _guardado(chave_de(BOLETOS), [&](Sessao& s, Sessao&) {
        return da_cobranca([&] {
            auto b = s.obter<Boleto>(boleto_id);
            // Thrown, not returned, so that da_cobranca gives a missing slip the same failure
            // envelope as the service's own refusals.
            if (!b) throw bs::BoletoServiceError("Boleto " + std::to_string(boleto_id) + " não encontrado.");
            Json emails = bs::emails_do_cliente(s, *b);
            // Absent texts go out as empty ones, so the page has no nulls to handle there. The due
            // date keeps the first ten characters of the ISO form, the day without the time. For
            // Pix only its presence is told, not the payload.
            return Json{{"boleto",
                         {{"id", b->id},
                          {"status", b->status},
                          {"nosso_numero", b->nosso_numero.value_or("")},
                          {"numero_documento", b->numero_documento.value_or("")},
                          {"valor", b->valor.to_double()},
                          {"vencimento", iso8601(b->data_vencimento).substr(0, 10)},
                          {"linha_digitavel", b->linha_digitavel.value_or("")},
                          {"registrado", bs::foi_registrado(*b)},
                          {"tem_pix", b->pix_payload && !b->pix_payload->empty()},
                          {"email_enviado_para", b->email_enviado_para.value_or("")},
                          {"emails_do_cliente", emails},
                          {"instrucao_pendente", bs::instrucao_pendente(s, b->id)},
                          {"acoes", acoes_de(*b)}}}};
        });
    });
}

Json GestaoApi::emitir_boleto(int64_t boleto_id) {
    return _guardado(chave_de(BOLETOS), [&](Sessao& s, Sessao&) { return da_cobranca([&] { return bs::emitir(s, boleto_id); }); });
}

Json GestaoApi::emitir_boletos(const Json& ids) {
    const auto lista = ids_de(ids);
    if (!lista) return PdvApi::_falha(IDS_INVALIDOS);
    return _guardado(chave_de(BOLETOS_EM_LOTE),
                     [&](Sessao& s, Sessao&) { return da_cobranca([&] { return bs::emitir_em_lote(s, *lista); }); });
}

Json GestaoApi::pdf_boleto(int64_t boleto_id) {
    return _guardado(chave_de(BOLETOS), [&](Sessao& s, Sessao&) {
        return da_cobranca([&] {
            const std::string pdf = bs::gerar_pdf(s, boleto_id);
            // The slip is read for its name after gerar_pdf has run, so the name carries the
            // number as it stands then.
            return pdf_json(nome_do_pdf(*s.obter<Boleto>(boleto_id)), pdf);
        });
    });
}

Json GestaoApi::pdf_boletos(const Json& ids) {
    const auto lista = ids_de(ids);
    if (!lista) return PdvApi::_falha(IDS_INVALIDOS);
    return _guardado(chave_de(BOLETOS_EM_LOTE), [&](Sessao& s, Sessao&) {
        return da_cobranca([&] {
            auto lote = bs::pdf_em_lote(s, *lista);
            // The whole batch is one file under a fixed name. The count and the failures travel
            // beside it, so a batch in which some slips failed is still a success with its file,
            // and the page has to look at falhas.
            Json r = pdf_json("boletos.pdf", lote.conteudo);
            r["quantidade"] = lote.quantidade;
            r["falhas"] = lote.falhas;
            return r;
        });
    });
}

// One movement is turned away here, since alterar_vencimento_boleto is the way to change the date;
// the others go to the service with their reason.
Json GestaoApi::instrucao_boleto(int64_t boleto_id, const std::string& movimento, const std::string& motivo) {
    // A due-date change must rebuild the barcode with the new date; queued alone it would tell
    // the bank a date the slip in the customer's hands does not carry.
    if (movimento == "AlterarVencimento")
        return PdvApi::_falha("Use Alterar vencimento: o código de barras precisa da data nova.");
    return _guardado(chave_de(BOLETOS), [&](Sessao& s, Sessao&) {
        return da_cobranca([&] { return bs::registrar_instrucao(s, boleto_id, movimento, motivo); });
    });
}

Json GestaoApi::acao_boleto(int64_t boleto_id, const std::string& acao) {
    return _guardado(chave_de(BOLETOS), [&](Sessao& s, Sessao&) {
        return da_cobranca([&] { return bs::executar_acao(s, boleto_id, acao); });
    });
}

Json GestaoApi::pix_boleto(int64_t boleto_id, const std::string& payload) {
    return _guardado(chave_de(BOLETOS), [&](Sessao& s, Sessao&) {
        return da_cobranca([&] { return bs::registrar_pix(s, boleto_id, payload); });
    });
}

Json GestaoApi::remover_pix_boleto(int64_t boleto_id) {
    return _guardado(chave_de(BOLETOS),
                     [&](Sessao& s, Sessao&) { return da_cobranca([&] { return bs::remover_pix(s, boleto_id); }); });
}

Json GestaoApi::alterar_vencimento_boleto(int64_t boleto_id, const std::string& novo_vencimento) {
    return _guardado(chave_de(BOLETOS), [&](Sessao& s, Sessao&) {
        // The date goes on as a JSON text, unparsed here.
        return da_cobranca([&] { return bs::alterar_vencimento(s, boleto_id, Json(novo_vencimento)); });
    });
}

Longa GestaoApi::enviar_boleto_por_email(int64_t boleto_id, const Json& destinatarios) {
    // Null is accepted and passed on to the service, as are a text and a list; only the outer type
    // is checked here, not the addresses.
    if (!destinatarios.is_null() && !destinatarios.is_string() && !destinatarios.is_array())
        return PdvApi::_falha("Destinatários: informe um texto ou uma lista de endereços.");
    // The gate is asked before the work is handed over, because the work itself runs without
    // _guardado.
    if (auto recusa = _recusa_do_portao(BOLETOS)) return *recusa;
    // Taken on the loop: a company switch meanwhile leaves the sending on this file.
    auto motor = database::motor_ativo();
    // Everything is captured by value: this method returns before the work runs, and references to
    // its parameters would dangle. The inner lambda may use references, as it is called at once.
    return Trabalho{"", [motor, boleto_id, destinatarios](std::stop_token) {
                        return da_cobranca([&] { return bs::enviar_por_email(motor, boleto_id, destinatarios); });
                    }};
}

Longa GestaoApi::enviar_boletos_por_email(const Json& ids) {
    const auto lista = ids_de(ids);
    if (!lista) return PdvApi::_falha(IDS_INVALIDOS);
    if (auto recusa = _recusa_do_portao(BOLETOS_EM_LOTE)) return *recusa;
    auto motor = database::motor_ativo();
    // The vector is copied out of the optional, a local that is gone by the time the work starts.
    return Trabalho{"", [motor, ids = *lista](std::stop_token) {
                        return da_cobranca([&] { return bs::enviar_em_lote(motor, ids); });
                    }};
}

// ---- remittances -------------------------------------------------------------------------------

Json GestaoApi::previa_remessa(int64_t conta_id) {
    return _guardado(chave_de(REMESSAS),
                     [&](Sessao& s, Sessao&) { return da_cobranca([&] { return bs::previa_remessa(s, conta_id); }); });
}

Json GestaoApi::simular_remessa(int64_t conta_id) {
    return _guardado(chave_de(REMESSAS), [&](Sessao& s, Sessao&) {
        return da_cobranca([&] {
            Json r = bs::simular_remessa(s, conta_id);
            // The file is plain ASCII by construction: its text is its bytes.
            r["conteudo_base64"] = base64(r["conteudo"].get<std::string>());
            // Erased once encoded, so the file does not travel twice and the page finds it under
            // the same key as in the other downloads.
            r.erase("conteudo");
            return r;
        });
    });
}

Json GestaoApi::gerar_remessa(int64_t conta_id) {
    return _guardado(chave_de(GERAR_REMESSA), [&](Sessao& s, Sessao&) {
        return da_cobranca([&] {
            Json r = bs::gerar_remessa(s, conta_id);
            // Copied out before the erase, which destroys the text inside r.
            const std::string conteudo = r["conteudo"].get<std::string>();
            r.erase("conteudo");
            // The remittance is recorded: its slips will not go in another file, so its own file
            // must reach the operator even when it cannot be kept here.
            std::string bytes = conteudo;
            // A refusal caught here stays inside a successful answer. Left to da_cobranca it would
            // turn the whole reply into a failure, and the file of a remittance already recorded
            // would be lost to the operator.
            try {
                r["caminho"] = bs::guardar_remessa(s, r["remessa_id"].get<int64_t>(), conteudo).string();
                // Read back after being stored, so the operator receives what was kept. If either
                // call throws, the assignment never happens and bytes still holds the generated
                // text; if only this one throws, caminho is already in the answer beside the
                // warning.
                bytes = bs::arquivo_da_remessa(s, r["remessa_id"].get<int64_t>()).conteudo;
            } catch (const bs::BoletoServiceError& e) {
                r["aviso"] = std::string("A remessa foi registrada, mas o arquivo não pôde ser guardado neste "
                                         "computador (") +
                             e.what() + "). Baixe-o agora: ele não poderá ser baixado depois.";
            }
            // Encoded outside the try, so both outcomes deliver the file under the same key.
            r["conteudo_base64"] = base64(bytes);
            return r;
        });
    });
}

Json GestaoApi::remessas(int64_t conta_id) {
    return _guardado(chave_de(REMESSAS), [&](Sessao& s, Sessao&) {
        return da_cobranca([&] { return Json{{"remessas", bs::remessas(s, conta_id)}}; });
    });
}

Json GestaoApi::baixar_remessa(int64_t remessa_id) {
    return _guardado(chave_de(REMESSAS), [&](Sessao& s, Sessao&) {
        return da_cobranca([&] {
            // The same reading gerar_remessa does after storing, so a later download gives the
            // file as it was kept.
            auto a = bs::arquivo_da_remessa(s, remessa_id);
            return Json{{"nome", a.nome}, {"tipo", "text/plain"}, {"conteudo_base64", base64(a.conteudo)}};
        });
    });
}

}  // namespace pelmar::pdv
