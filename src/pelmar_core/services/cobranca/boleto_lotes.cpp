// Slips made from receivable installments, the lists of the screens and the batches: each item
// its own transactions, a failure rolled back and reported without stopping the rest.
#include <fmt/format.h>

#include <system_error>
#include <unordered_map>

#include "pelmar_core/base/texto.h"
#include "pelmar_core/boleto/nucleo.h"
#include "pelmar_core/models/financeiro.h"
#include "pelmar_core/services/cobranca/boleto_interno.h"
#include "pelmar_core/services/comum/escrita.h"

namespace pelmar::core::boleto_service {

using namespace detalhe;

namespace {

// Sums the principal of the settlements recorded for the installment. Callers subtract it from the
// installment's amount to get what is open: an amount of 100.00 with settlements of 30.00 and
// 20.00 leaves 50.00.
Decimal _liquidado(Sessao& sessao, int64_t parcela_id) {
    Decimal soma;
    for (auto& l : sessao.consultar<LiquidacaoParcela>("WHERE parcela_id = ?", {parcela_id})) soma += l->valor_principal;
    return soma;
}

// An installment that may receive a slip. When _parcela_para_boleto returns one, both pointers are
// set, the balance is above zero and the title has a customer, so callers use them without testing
// again.
struct ParcelaParaBoleto {
    std::shared_ptr<ParcelaFinanceira> parcela;
    std::shared_ptr<TituloFinanceiro> titulo;
    Decimal saldo;
};

// Applies the rules for giving an installment a slip, one after the other. falhar does not return,
// so the first broken rule ends the call with its message and nothing has been written by then.
ParcelaParaBoleto _parcela_para_boleto(Sessao& sessao, int64_t parcela_id) {
    ParcelaParaBoleto r;
    r.parcela = sessao.obter<ParcelaFinanceira>(parcela_id);
    // The title is looked up only when the installment exists; either one missing gives the same
    // message.
    if (r.parcela) r.titulo = sessao.obter<TituloFinanceiro>(r.parcela->titulo_id);
    if (!r.parcela || !r.titulo) falhar(fmt::format("Parcela {} não encontrada.", parcela_id));
    if (r.titulo->tipo != "Receber")
        falhar("Boleto se emite para o que se recebe. Esta parcela é de uma conta a pagar.");
    if (r.parcela->status != "Aberta" && r.parcela->status != "Parcial")
        falhar("A parcela está " + texto::minusculas(r.parcela->status) + " e não precisa de boleto.");
    // Only a slip that still exists and is not cancelled blocks a new one. A link to a cancelled
    // slip is let through and later overwritten by _criar_de_parcela.
    if (r.parcela->boleto_id)
        if (auto b = sessao.obter<Boleto>(*r.parcela->boleto_id); b && b->status != "Cancelado")
            falhar("Esta parcela já tem o boleto " + (b->nosso_numero ? *b->nosso_numero : std::to_string(b->id)) +
                   ". Cancele-o antes de emitir outro.");
    r.saldo = r.parcela->valor - _liquidado(sessao, parcela_id);
    // An installment can be open by status and still have nothing left to pay, so the computed
    // balance decides too. An overpaid one gives a negative balance and is refused as well.
    if (r.saldo <= Decimal(0)) falhar("A parcela não tem saldo em aberto.");
    if (!r.titulo->pessoa_id) falhar("O título não tem cliente vinculado — sem sacado não há boleto.");
    return r;
}

// The slip of the installment, recorded and linked both ways (not issued).
std::shared_ptr<Boleto> _criar_de_parcela(Sessao& sessao, int64_t parcela_id, std::optional<int64_t> conta_id) {
    // The checks run in the same write that records the slip, because gerar_de_parcela calls this
    // inside escrever_do_arquivo.
    auto p = _parcela_para_boleto(sessao, parcela_id);
    std::shared_ptr<ContaCobranca> conta;
    // A requested account has to exist; there is no fallback to another one. The first active
    // account is used only when the caller named none.
    if (conta_id) {
        conta = sessao.obter<ContaCobranca>(*conta_id);
        if (!conta) falhar("Conta de cobrança não encontrada.");
    } else {
        conta = primeira_conta_ativa(sessao);
        if (!conta) falhar(std::string(SEM_CONTA));
    }
    auto b = std::make_shared<Boleto>();
    b->cliente_id = p.titulo->pessoa_id;
    b->conta_cobranca_id = conta->id;
    b->banco = conta->banco;
    b->carteira = conta->carteira;
    b->parcela_id = p.parcela->id;
    b->valor = p.saldo;  // what is still owed, not the installment's first amount
    b->data_vencimento = p.parcela->data_vencimento;
    // A document made only of blanks counts as absent, and the title's id takes its place.
    const bool tem_documento = p.titulo->documento && !texto::aparar(*p.titulo->documento).empty();
    // The installment number tells apart slips of one title: document "A100" and installment 2
    // give "A100/2", and a title without document and with id 57 gives "57/2". The joined text is
    // then limited to 20.
    b->numero_documento = texto::prefixo(
        (tem_documento ? *p.titulo->documento : std::to_string(p.titulo->id)) + "/" + std::to_string(p.parcela->numero), 20);
    if (!texto::aparar(p.titulo->descricao).empty()) b->instrucoes = texto::prefixo(p.titulo->descricao, 300);
    // The status reads "Emitido" before the slip is issued. What marks it as not issued is the
    // missing linha_digitavel, which pendentes_de_emissao looks for, and pendentes_de_remessa
    // likewise demands a barcode.
    b->status = "Emitido";
    sessao.adicionar(b);
    // The flush comes before the link because the installment needs the new slip's id.
    sessao.flush();
    p.parcela->boleto_id = b->id;
    return b;
}

// Names a slip in a failure report. The id stands in when the slip cannot be found, since the
// failure may be exactly that.
std::string _documento_de(Sessao& sessao, int64_t boleto_id) {
    auto b = sessao.obter<Boleto>(boleto_id);
    return b ? documento(*b) : std::to_string(boleto_id);
}

// One operation per slip: a service or operating-system error rolls that slip back, joins the
// failures and the batch goes on.
template <class F> Json _lote(Sessao& sessao, std::string_view operacao, const std::vector<int64_t>& ids, F&& uma) {
    Json feitos = Json::array(), falhas = Json::array();
    for (int64_t id : ids) {
        std::string erro;
        // The result joins the successes only after the operation returned, and the continue skips
        // the failure steps below. Exceptions other than the two types caught here leave the loop
        // and end the batch.
        try {
            feitos.push_back(uma(id));
            continue;
        } catch (const BoletoServiceError& e) {
            erro = e.what();
        } catch (const std::system_error& e) {
            erro = e.what();
        }
        // Rolling back first drops the failed slip's pending changes, so the document in the
        // report is read from the stored record.
        sessao.rollback();
        falhas.push_back({{"id", id}, {"documento", _documento_de(sessao, id)}, {"erro", erro}});
        // Ends whatever the document lookup began, so the next slip starts with its own
        // transaction.
        sessao.commit();
    }
    // The count covers successes only: five ids with two failures give 3.
    return Json{{"operacao", operacao}, {"feitos", feitos}, {"falhas", falhas}, {"quantidade", feitos.size()}};
}

Json _linha_da_lista(const Boleto& b, const Pagadores& pagadores) {
    return Json{{"id", b.id},
                {"documento", documento(b)},
                {"sacado", pagadores.nome(b)},
                {"vencimento", data_br(b.data_vencimento)},
                {"valor", b.valor.to_double()}};
}

// Shared query behind the two screen lists. The condition is pasted into the SQL, so callers must
// pass fixed text, as both do here; values go in as parameters, in the order of their marks:
// account first, limit last.
Json _lista(Sessao& sessao, std::string_view condicao, std::optional<int64_t> conta_id, int64_t limite,
            bool com_nosso_numero) {
    std::string sql = "WHERE ativo = 1 AND " + std::string(condicao);
    std::vector<Parametro> params;
    if (conta_id) {
        sql += " AND conta_cobranca_id = ?";
        params.emplace_back(*conta_id);
    }
    sql += " ORDER BY data_vencimento, id LIMIT ?";
    params.emplace_back(limite);
    auto boletos = sessao.consultar<Boleto>(sql, params);
    // Built once for the whole list, so the rows do not each query their payer.
    Pagadores pagadores(sessao, boletos);
    Json r = Json::array();
    for (const auto& b : boletos) {
        Json linha = _linha_da_lista(*b, pagadores);
        if (com_nosso_numero) {
            linha["nosso_numero"] = b->nosso_numero.value_or("");
            linha["enviado"] = b->email_enviado_em.has_value();
        }
        r.push_back(std::move(linha));
    }
    return r;
}

}  // namespace

// Works in two steps: the slip is created and linked in one write, then issued in another. After a
// refused issue, calling this again for the same installment fails on the existing link; the
// recorded slip has to go through emitir instead.
Json gerar_de_parcela(Sessao& sessao, int64_t parcela_id, std::optional<int64_t> conta_cobranca_id, bool emitir_agora) {
    auto b = escrever_do_arquivo(sessao, [&] { return _criar_de_parcela(sessao, parcela_id, conta_cobranca_id); });
    if (!emitir_agora) return Json{{"id", b->id}, {"parcela_id", parcela_id}, {"banco", b->banco}};
    // Its own commit: a slip whose issue is refused stays recorded, linked, and pending issue.
    Json r = emitir(sessao, b->id);
    r["parcela_id"] = parcela_id;
    return r;
}

// Repeats in SQL the rules _parcela_para_boleto enforces, so that the list offers installments
// that can get a slip. A change to one needs the same change in the other.
Json parcelas_sem_boleto(Sessao& sessao, std::optional<int64_t> cliente_id, int64_t limite) {
    // An installment whose slip was cancelled needs a new one as much as one that never had any.
    std::string sql =
        "WHERE ativo = 1 AND status IN ('Aberta', 'Parcial') "
        "AND (boleto_id IS NULL OR NOT EXISTS (SELECT 1 FROM boletos b WHERE b.id = boleto_id AND b.status <> "
        "'Cancelado')) "
        "AND titulo_id IN (SELECT id FROM titulos_financeiros WHERE tipo = 'Receber' AND pessoa_id IS NOT NULL";
    std::vector<Parametro> params;
    // The subquery's parenthesis is still open here, so the customer filter applies to the title
    // and not to the installment.
    if (cliente_id) {
        sql += " AND pessoa_id = ?";
        params.emplace_back(*cliente_id);
    }
    sql += ") ORDER BY data_vencimento, id LIMIT ?";
    params.emplace_back(limite);
    auto parcelas = sessao.consultar<ParcelaFinanceira>(sql, params);
    std::unordered_map<int64_t, std::shared_ptr<TituloFinanceiro>> titulos;
    std::unordered_map<int64_t, std::shared_ptr<Pessoa>> pessoas;
    Json r = Json::array();
    for (const auto& p : parcelas) {
        // The map entry starts out null and is filled on first use, so installments of one title
        // share a single read. The people below work the same way.
        auto& t = titulos[p->titulo_id];
        if (!t) t = sessao.obter<TituloFinanceiro>(p->titulo_id);
        const Decimal saldo = p->valor - _liquidado(sessao, p->id);
        // The balance is not part of the query, so settled rows drop out only here. They already
        // counted towards the limit, and the list can be shorter than it.
        if (!t || saldo <= Decimal(0)) continue;
        // Dereferencing the customer id relies on the query, which admits only titles that have
        // one.
        auto& pessoa = pessoas[*t->pessoa_id];
        if (!pessoa) pessoa = sessao.obter<Pessoa>(*t->pessoa_id);
        const bool tem_documento = t->documento && !texto::aparar(*t->documento).empty();
        r.push_back(Json{{"id", p->id},
                         {"cliente", pessoa ? pessoa->nome_razao_social : ""},
                         {"documento", tem_documento ? *t->documento : std::to_string(t->id)},
                         {"parcela", p->numero},
                         {"descricao", t->descricao},
                         {"vencimento", data_br(p->data_vencimento)},
                         {"valor", saldo.to_double()}});
    }
    return r;
}

Json gerar_em_lote(Sessao& sessao, const std::vector<int64_t>& parcelas, std::optional<int64_t> conta_cobranca_id) {
    Json gerados = Json::array(), falhas = Json::array();
    Decimal total;
    for (int64_t parcela_id : parcelas) {
        try {
            // When the issue is what fails, the slip is already committed. The rollback then
            // undoes only the issue, and the installment is reported as failed while its slip
            // waits in pendentes_de_emissao.
            Json r = gerar_de_parcela(sessao, parcela_id, conta_cobranca_id);
            // The amount is read from the slip and added as Decimal; the conversion to double
            // happens once, on the final total.
            if (auto b = sessao.obter<Boleto>(r["id"].get<int64_t>())) total += b->valor;
            sessao.commit();
            gerados.push_back(std::move(r));
        } catch (const BoletoServiceError& e) {
            sessao.rollback();
            falhas.push_back({{"parcela_id", parcela_id}, {"erro", e.what()}});
        }
    }
    return Json{{"gerados", gerados}, {"falhas", falhas}, {"quantidade", gerados.size()}, {"valor_total", total.to_double()}};
}

Json pendentes_de_emissao(Sessao& sessao, std::optional<int64_t> conta_id, int64_t limite) {
    return _lista(sessao, "(linha_digitavel IS NULL OR linha_digitavel = '') AND status NOT IN ('Pago', 'Cancelado')",
                  conta_id, limite, false);
}

// Unlike the pending list, this one has no status condition, so paid and cancelled slips with a
// linha_digitavel appear too.
Json emitidos(Sessao& sessao, std::optional<int64_t> conta_id, int64_t limite) {
    return _lista(sessao, "linha_digitavel IS NOT NULL AND linha_digitavel <> ''", conta_id, limite, true);
}

Json emitir_em_lote(Sessao& sessao, const std::vector<int64_t>& ids) {
    return _lote(sessao, "emissão", ids, [&](int64_t id) { return emitir(sessao, id); });
}

Json enviar_em_lote(Sessao& sessao, const std::vector<int64_t>& ids) {
    return _lote(sessao, "envio por e-mail", ids, [&](int64_t id) { return enviar_por_email(sessao, id); });
}

// Opens a session of its own that lasts for this batch, for callers that hold the Motor and no
// session.
Json enviar_em_lote(const std::shared_ptr<Motor>& motor, const std::vector<int64_t>& ids) {
    Sessao sessao(motor);
    return enviar_em_lote(sessao, ids);
}

LotePdf pdf_em_lote(Sessao& sessao, const std::vector<int64_t>& ids) {
    LotePdf r;
    std::vector<std::shared_ptr<Boleto>> boletos;
    detalhe::em_blocos(ids, [&](const std::string& marcas, std::vector<Parametro> params) {
        for (auto& b : sessao.consultar<Boleto>("WHERE id IN (" + marcas + ")", std::move(params))) boletos.push_back(b);
    });
    std::unordered_map<int64_t, std::shared_ptr<Boleto>> por_id;
    // The query returns slips in no promised order. Looking them up by id lets the pages follow
    // the caller's order, and an id given twice prints twice.
    for (auto& b : boletos) por_id[b->id] = b;
    Pagadores pagadores(sessao, boletos);
    std::vector<core::boleto::pdf::DadosBoleto> paginas;
    std::string primeira_falha;
    for (int64_t id : ids) {
        try {
            auto it = por_id.find(id);
            if (it == por_id.end()) falhar(fmt::format("Boleto {} não encontrado.", id));
            paginas.push_back(dados_do_pdf(sessao, *it->second, pagadores));
        } catch (const BoletoServiceError& e) {
            if (primeira_falha.empty()) primeira_falha = e.what();
            auto it = por_id.find(id);
            r.falhas.push_back({{"id", id},
                                {"documento", it == por_id.end() ? std::to_string(id) : documento(*it->second)},
                                {"erro", e.what()}});
        }
    }
    // Some failures still give a PDF, with the rest listed in falhas; only when no page is left
    // does the call fail, quoting the first reason. An empty id list has no failure to quote and
    // goes on to the generator.
    if (paginas.empty() && !primeira_falha.empty())
        falhar("Nenhum dos boletos selecionados pode ser impresso. " + primeira_falha);
    r.conteudo = com_mensagens_do_boleto([&] { return core::boleto::pdf::gerar_varios(paginas); });
    r.quantidade = static_cast<int64_t>(paginas.size());
    return r;
}

}  // namespace pelmar::core::boleto_service
