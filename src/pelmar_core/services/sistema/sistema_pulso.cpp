// The station's heartbeat (its snapshot in `terminais`) and the back office's monitor of every
// station. The heartbeat runs on every status call and every money-changing call, so its day
// figures read only today's sales, through the index on `vendas.data` (declared with the table).
#include <ctime>

#include "pelmar_core/models/caixa.h"
#include "pelmar_core/models/empresa.h"
#include "pelmar_core/services/caixa/caixa_service.h"
#include "pelmar_core/services/comum/escrita.h"
#include "pelmar_core/services/sistema/sistema_service.h"

namespace pelmar::core::sistema_service {

namespace {

// The first instant of the machine's local calendar day holding `agora`, in UTC. Where a DST
// change skips local midnight, the day starts at the first local time that exists.
Instante inicio_do_dia_local(Instante agora) {
    using namespace std::chrono;
    ::tzset();
    std::time_t t = system_clock::to_time_t(time_point_cast<system_clock::duration>(agora));
    std::tm local{};
    ::localtime_r(&t, &local);
    local.tm_hour = local.tm_min = local.tm_sec = 0;
    local.tm_isdst = -1;
    std::time_t meia_noite = ::mktime(&local);
    return time_point_cast<microseconds>(system_clock::from_time_t(meia_noite));
}

// Count and total of the station's sales since `inicio`: rows of type Venda, not cancelled,
// received by a cash session of this station. The range on `data` drives the search (the unary
// plus keeps the planner off the per-session index, which would walk the station's whole past);
// totals are added as decimals, never in SQL.
std::pair<int64_t, Decimal> vendas_do_dia(Sessao& s, int64_t terminal_id, Instante inicio) {
    auto linhas = s.linhas(
        "SELECT v.total FROM vendas v JOIN caixa_sessoes c ON c.id = +v.caixa_sessao_id "
        "WHERE v.data >= ? AND v.tipo = 'Venda' AND v.status <> 'Cancelada' AND c.terminal_id = ?",
        {inicio, terminal_id});
    Decimal soma(0);
    for (auto& l : linhas) soma += detalhe::decimal_de(l[0]);
    return {int64_t(linhas.size()), soma};
}

}  // namespace

void heartbeat(Sessao& sessao, int64_t terminal_id, std::string_view app_versao) {
    heartbeat(sessao, terminal_id, app_versao, agora_utc());
}

void heartbeat(Sessao& sessao, int64_t terminal_id, std::string_view app_versao, Instante agora) {
    // An unknown station changes nothing, not even the caller's pending work, so it is looked up
    // apart, in a session that only reads.
    {
        Sessao consulta(sessao.motor());
        if (!consulta.escalar("SELECT 1 FROM terminais WHERE id = ?", {terminal_id})) return;
    }
    // The caller's pending work is committed and its loaded records forgotten, so the station
    // and its cash session are read afresh under the write lock.
    escrever_do_arquivo(sessao, [&] {
        auto terminal = sessao.obter<Terminal>(terminal_id);
        if (!terminal) return;  // removed meanwhile by another program
        auto caixa = sessao.primeiro<CaixaSessao>("WHERE status = 'Aberta' AND terminal_id = ? ORDER BY id DESC",
                                                  {terminal_id});
        auto [quantidade, total] = vendas_do_dia(sessao, terminal_id, inicio_do_dia_local(agora));
        // Read before the station changes: the balance flushes the session, and a second flush
        // of the station would count a second version of one heartbeat.
        std::optional<Decimal> saldo;
        if (caixa) saldo = caixa_service::saldo_dinheiro(sessao, *caixa);

        terminal->ultimo_contato = agora;
        terminal->caixa_aberto = caixa != nullptr;
        terminal->caixa_saldo = saldo;
        terminal->vendas_dia_qtd = quantidade;
        terminal->vendas_dia_total = total;
        if (!app_versao.empty()) terminal->app_versao = std::string(app_versao);
    });
}

Json monitor(Sessao& sessao) { return monitor(sessao, agora_utc()); }

Json monitor(Sessao& sessao, Instante agora) {
    using namespace std::chrono;
    Json lista = Json::array();
    int64_t online = 0, offline = 0, caixas = 0;
    Decimal vendas(0);
    for (auto& t : sessao.consultar<Terminal>("ORDER BY identificador, id")) {
        Json e;
        e["id"] = t->id;
        e["identificador"] = t->identificador;
        e["nome"] = t->nome;
        e["tipo"] = t->tipo;
        if (!t->ultimo_contato) {
            e["situacao"] = "Nunca conectou";
            e["minutos_sem_contato"] = nullptr;
            e["ultimo_contato"] = nullptr;
        } else {
            auto decorrido = agora - *t->ultimo_contato;
            bool esta_online = decorrido <= LIMITE_ONLINE;
            e["situacao"] = esta_online ? "Online" : "Offline";
            ++(esta_online ? online : offline);
            // A contact stamped ahead of this clock reads as 0 minutes, never a negative count.
            e["minutos_sem_contato"] = std::max<int64_t>(0, floor<minutes>(decorrido).count());
            e["ultimo_contato"] = iso8601(*t->ultimo_contato);
        }
        e["caixa_aberto"] = t->caixa_aberto;
        e["caixa_saldo"] = t->caixa_saldo ? t->caixa_saldo->to_double() : 0.0;
        e["vendas_dia_qtd"] = t->vendas_dia_qtd;
        e["vendas_dia_total"] = t->vendas_dia_total.to_double();
        e["app_versao"] = t->app_versao.value_or("—");
        if (t->caixa_aberto) ++caixas;
        vendas += t->vendas_dia_total;
        lista.push_back(std::move(e));
    }
    Json r;
    r["terminais"] = std::move(lista);
    r["online"] = online;
    r["offline"] = offline;
    r["caixas_abertos"] = caixas;
    r["vendas_dia"] = vendas.quantizar(2).to_double();
    return r;
}

}  // namespace pelmar::core::sistema_service
