// The station's heartbeat (its snapshot in `terminais`) and the back office's monitor of every
// station. The heartbeat runs on every status call and every money-changing call, a sale's riding
// in its own commit, so its figures are kept in memory between calls and carried forward by what
// changed since (services/comum/agregado.h): a sale late in a long shift costs what the first did.
#include <ctime>

#include <fmt/format.h>

#include "pelmar_core/models/caixa.h"
#include "pelmar_core/models/empresa.h"
#include "pelmar_core/models/venda.h"
#include "pelmar_core/services/caixa/caixa_service.h"
#include "pelmar_core/services/comum/agregado.h"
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

using Dia = std::pair<int64_t, Decimal>;  // count and total

// Count and total of the station's sales since `inicio`: rows of type Venda, not cancelled,
// received by a cash session of this station; totals added as decimals, never in SQL. Read whole,
// the range on `data` drives the search (the unary plus keeps the planner off the per-session
// index, which would walk the station's whole past); carried forward, the same condition is
// asked of each sale added since, so both ways count the same rows.
agregado::Leitura<Dia> leitura_do_dia(int64_t terminal_id, Instante inicio) {
    return {
        .inteiro =
            [=](Sessao& s) {
                auto linhas = s.linhas(
                    "SELECT v.total FROM vendas v JOIN caixa_sessoes c ON c.id = +v.caixa_sessao_id "
                    "WHERE v.data >= ? AND v.tipo = 'Venda' AND v.status <> 'Cancelada' AND c.terminal_id = ?",
                    {inicio, terminal_id});
                Decimal soma(0);
                for (auto& l : linhas) soma += detalhe::decimal_de(l[0]);
                auto maior = s.escalar("SELECT COALESCE(MAX(id), 0) FROM vendas");
                return std::pair{Dia{int64_t(linhas.size()), soma}, maior ? detalhe::inteiro_de(*maior) : int64_t{0}};
            },
        .acrescentar =
            [=](Sessao& s, Dia& dia, int64_t desde) {
                auto linhas = s.linhas(
                    "SELECT v.id, v.data >= ? AND v.tipo = 'Venda' AND v.status <> 'Cancelada' AND c.terminal_id = ?, "
                    "v.total FROM vendas v LEFT JOIN caixa_sessoes c ON c.id = v.caixa_sessao_id WHERE v.id > ?",
                    {inicio, terminal_id, desde});
                int64_t maior = 0;
                for (auto& l : linhas) {
                    maior = std::max(maior, detalhe::inteiro_de(l[0]));
                    if (auto* conta = std::get_if<int64_t>(&l[1]); conta && *conta == 1) {
                        ++dia.first;
                        dia.second += detalhe::decimal_de(l[2]);
                    }
                }
                return std::pair{int64_t(linhas.size()), maior};
            },
    };
}

// What the heartbeat writes, read from the file as the caller's transaction sees it.
struct Retrato {
    bool caixa_aberto = false;
    std::optional<Decimal> saldo;
    Dia dia{0, Decimal(0)};
};

Retrato retrato(Sessao& s, int64_t terminal_id, Instante agora) {
    Retrato r;
    auto caixa = s.primeiro<CaixaSessao>("WHERE status = 'Aberta' AND terminal_id = ? ORDER BY id DESC", {terminal_id});
    const Instante inicio = inicio_do_dia_local(agora);
    // Which station a session belongs to decides which sales count: a change there starts over.
    auto caixas = agregado::versao(s, TABELA_CONTADOR_CAIXAS);
    r.dia = agregado::ler(s, TABELA_CONTADOR_VENDAS,
                          fmt::format("{}|{}|{}", terminal_id, texto_armazenado(inicio), caixas.value_or(-1)),
                          leitura_do_dia(terminal_id, inicio));
    r.caixa_aberto = caixa != nullptr;
    if (caixa) r.saldo = caixa_service::saldo_dinheiro(s, *caixa);
    return r;
}

// Puts the snapshot on the station's record, unless it says what the record says already and
// the last contact is recent (a contact ahead of this clock is written again).
void escrever(Terminal& t, const Retrato& r, std::string_view app_versao, Instante agora) {
    bool igual = t.caixa_aberto == r.caixa_aberto && t.caixa_saldo == r.saldo && t.vendas_dia_qtd == r.dia.first &&
                 t.vendas_dia_total == r.dia.second && (app_versao.empty() || t.app_versao == app_versao);
    if (igual && t.ultimo_contato && *t.ultimo_contato <= agora && agora - *t.ultimo_contato < RENOVACAO_CONTATO)
        return;
    t.ultimo_contato = agora;
    t.caixa_aberto = r.caixa_aberto;
    t.caixa_saldo = r.saldo;
    t.vendas_dia_qtd = r.dia.first;
    t.vendas_dia_total = r.dia.second;
    if (!app_versao.empty()) t.app_versao = std::string(app_versao);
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
        // Read before the station changes: the balance flushes the session, and a second flush
        // of the station would count a second version of one heartbeat.
        Retrato r = retrato(sessao, terminal_id, agora);
        escrever(*terminal, r, app_versao, agora);
    });
}

void heartbeat_no_commit(Sessao& sessao, int64_t terminal_id, std::string_view app_versao) {
    sessao.antes_do_commit([terminal_id, versao = std::string(app_versao)](Sessao& s) {
        const Instante agora = agora_utc();
        std::shared_ptr<Terminal> terminal;
        Retrato r;
        try {
            terminal = s.obter<Terminal>(terminal_id);
            if (!terminal) return;
            r = retrato(s, terminal_id, agora);
        } catch (const ErroBanco&) {
            // The snapshot is advisory: the sale it rides with is not refused for it.
            return;
        }
        escrever(*terminal, r, versao, agora);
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
