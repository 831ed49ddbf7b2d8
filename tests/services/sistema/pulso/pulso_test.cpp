// The station's heartbeat and the monitor of stations. The clock is fixed and the machine's zone
// is three hours west of UTC, so "today" starts at 03:00 UTC and a sale made between UTC midnight
// and local midnight belongs to yesterday.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <functional>
#include <memory>
#include <random>

#include <fmt/format.h>

#include "apoio/pasta_temporaria.h"
#include "pelmar_core/dados/segredos.h"
#include "pelmar_core/database.h"
#include "pelmar_core/models/caixa.h"
#include "pelmar_core/models/empresa.h"
#include "pelmar_core/models/venda.h"
#include "pelmar_core/services/sistema/sistema_service.h"

using namespace pelmar;
using namespace pelmar::core;
using namespace std::chrono_literals;

namespace {

// 09:00 local time on 2026-03-10 in a zone at UTC-3.
const Instante AGORA = instante_utc(2026, 3, 10, 12, 0);

Decimal D(const char* t) { return Decimal::de_texto(t); }

// Each test runs against a new shop under a fixed time zone. The helpers open a session for each
// action and commit it, so the code under test finds the data on disk and not in a shared session.
class Pulso : public ::testing::Test {
protected:
    void SetUp() override {
        // The value is copied because the pointer from getenv may stop being valid after setenv.
        // When TZ was not set the optional stays empty, and TearDown then removes the variable
        // rather than leaving it blank.
        if (const char* tz = std::getenv("TZ")) tz_anterior_ = tz;
        // A POSIX zone string: three hours behind UTC, no daylight saving, no zone files needed.
        setenv("TZ", "<-03>3", 1);
        ::tzset();
        abrir_loja();
    }
    void TearDown() override {
        // The database state is reset before the folder goes, so the shop's files are no longer in
        // use when they are deleted. The time zone comes back last, with tzset to make the C
        // library reread it.
        database::_reiniciar_estado();
        dados_.reset();
        if (tz_anterior_)
            setenv("TZ", tz_anterior_->c_str(), 1);
        else
            unsetenv("TZ");
        ::tzset();
    }

    // Registers a station. Without a version the field stays empty, which lets a test see whether
    // the heartbeat filled it.
    static int64_t terminal(const std::string& identificador, std::optional<std::string> versao = std::nullopt) {
        auto s = database::nova_sessao();
        auto t = std::make_shared<Terminal>();
        t->nome = "Caixa " + identificador;
        t->identificador = identificador;
        t->app_versao = std::move(versao);
        s.adicionar(t);
        s.commit();
        return t->id;
    }

    // An open cash session of the station with an opening fund (an Abertura movement) of `fundo`.
    static int64_t caixa(std::optional<int64_t> terminal_id, const char* fundo = "0", const char* status = "Aberta") {
        auto s = database::nova_sessao();
        auto c = std::make_shared<CaixaSessao>();
        c->terminal_id = terminal_id;
        c->status = status;
        c->valor_abertura = D(fundo);
        s.adicionar(c);
        s.flush();
        // A zero fund writes no movement, so such a session has an empty cash history and the
        // balance has to come out as zero by itself. The flush above supplies the id that the
        // movement refers to.
        if (!D(fundo).zero()) movimento(s, c->id, "Abertura", fundo, std::nullopt);
        s.commit();
        return c->id;
    }

    // Only adds the row to the caller's session; the caller commits. That lets a movement be saved
    // in the same transaction as the sale or the session it belongs to.
    static void movimento(Sessao& s, int64_t caixa_id, const char* tipo, const char* valor,
                          std::optional<std::string> forma) {
        auto m = std::make_shared<MovimentoCaixa>();
        m->caixa_sessao_id = caixa_id;
        m->tipo = tipo;
        m->valor = D(valor);
        m->forma_pagamento = std::move(forma);
        s.adicionar(m);
    }

    // The defaults describe a finished cash sale, so a case spells out just what differs. Without
    // caixa_id the sale belongs to no session and causes no cash movement.
    struct Linha {
        std::optional<int64_t> caixa_id;
        Instante data;
        const char* total;
        const char* tipo = "Venda";
        const char* status = "Finalizada";
        const char* forma = "Dinheiro";
    };
    // A row of `vendas` as the sale (or the return) leaves it, with the cash movements it causes
    // (a cancelled sale: its sale and its refund).
    static void venda(const Linha& l) {
        // The counter is static and goes on through the shops of a run, so sale numbers do not
        // repeat among the rows made here.
        static int64_t numero = 0;
        auto s = database::nova_sessao();
        auto v = std::make_shared<Venda>();
        v->numero = ++numero;
        v->data = l.data;
        v->total = v->sub_total = D(l.total);
        v->tipo = l.tipo;
        v->status = l.status;
        v->forma_pagamento = l.forma;
        v->caixa_sessao_id = l.caixa_id;
        s.adicionar(v);
        s.flush();
        if (l.caixa_id) {
            // Amounts are given as positive for both kinds; the movement type alone says whether
            // the cash comes in or goes out.
            bool e_venda = std::string_view(l.tipo) == "Venda";
            movimento(s, *l.caixa_id, e_venda ? "Venda" : "Devolucao", l.total, l.forma);
            // A cancelled sale keeps its incoming movement and gains a refund of the same amount,
            // so its effect on the cash is zero.
            if (e_venda && std::string_view(l.status) == "Cancelada")
                movimento(s, *l.caixa_id, "Devolucao", l.total, l.forma);
        }
        s.commit();
    }

    // A new session is used so that the values come from the saved row and not from an object some
    // other session still holds.
    static std::shared_ptr<Terminal> ler(int64_t id) {
        auto s = database::nova_sessao();
        return s.obter<Terminal>(id);
    }

    // Sends one heartbeat with a given clock, so tests can place it at exact distances from AGORA.
    static void pulsar(int64_t id, std::string_view versao = "0.1.0", Instante agora = AGORA) {
        auto s = database::nova_sessao();
        sistema_service::heartbeat(s, id, versao, agora);
    }

    // A fresh data folder with its installation and default company file.
    void abrir_loja() {
        // The order matters: close the database, delete the old folder, make the new one, place
        // the key file inside it, then initialise. Resetting dados_ first also makes the old
        // folder go before the new one is built; a plain assignment would build the new one first.
        database::_reiniciar_estado();
        dados_.reset();
        dados_ = std::make_unique<teste::DadosTemporarios>();
        segredos::definir_arquivo_chave(dados_->pelmar() / "segredos.chave");
        database::inicializar_instalacao();
    }

    std::unique_ptr<teste::DadosTemporarios> dados_;
    std::optional<std::string> tz_anterior_;
};

// One situation and the snapshot expected from it. An empty caixa_saldo means that the station has
// no open session, which is different from a balance of zero.
struct Caso {
    const char* nome;
    // Builds the shop around station `pdv` and returns the id the heartbeat is given.
    std::function<int64_t(int64_t pdv)> montar;
    std::string_view versao;
    bool caixa_aberto;
    std::optional<const char*> caixa_saldo;
    int64_t vendas_qtd;
    const char* vendas_total;
    std::optional<std::string> app_versao;
};

TEST_F(Pulso, o_retrato_do_terminal_conta_so_as_vendas_de_hoje_do_proprio_caixa) {
    const Caso casos[] = {
        {"duas vendas hoje, uma cancelada, e uma devolucao contam uma",
         [](int64_t pdv) {
             // Balance: 100.00 + 30.00 + 45.50 - 45.50 - 10.00 = 120.00. The day's figures hold
             // the 30.00 sale alone: the cancelled one is left out, and the return neither counts
             // nor reduces the total.
             auto c = caixa(pdv, "100.00");
             venda({c, AGORA - 2h, "30.00"});
             venda({c, AGORA - 1h, "45.50", "Venda", "Cancelada"});
             venda({c, AGORA - 30min, "10.00", "Devolucao"});
             return pdv;
         },
         "0.1.0", true, "120.00", 1, "30.00", "0.1.0"},
        {"a venda entre a meia-noite UTC e a meia-noite local e de ontem; a das 03:00 UTC ja e de hoje",
         [](int64_t pdv) {
             // The two figures follow different rules. The balance covers the whole session but
             // only cash, 7.00 + 11.25 = 18.25, so the 7.00 of yesterday is in and the 8.75 by
             // card is out. The day takes every payment method from 03:00 UTC on, 11.25 + 8.75 =
             // 20.00.
             auto c = caixa(pdv);
             venda({c, instante_utc(2026, 3, 10, 2, 59, 59), "7.00"});
             venda({c, instante_utc(2026, 3, 10, 3, 0), "11.25"});
             venda({c, instante_utc(2026, 3, 10, 11, 59), "8.75", "Venda", "Finalizada", "Cartao Credito"});
             return pdv;
         },
         "0.1.0", true, "18.25", 2, "20.00", "0.1.0"},
        {"vendas de outro terminal e sem caixa ficam fora",
         [](int64_t pdv) {
             auto outro = terminal("PDV-OUTRO");
             venda({caixa(outro), AGORA - 1h, "99.00"});
             venda({std::nullopt, AGORA - 1h, "5.00"});
             // The session is closed, so there is no balance to show, yet the sale made in it
             // still counts for the day.
             auto c = caixa(pdv, "0", "Fechada");
             venda({c, AGORA - 3h, "12.34"});
             return pdv;
         },
         "0.1.0", false, std::nullopt, 1, "12.34", "0.1.0"},
        {"caixa aberto de outro terminal nao abre o deste",
         [](int64_t pdv) {
             // Neither the other station's open session nor one tied to no station may be taken
             // for this one's.
             caixa(terminal("PDV-OUTRO"), "50.00");
             caixa(std::nullopt, "20.00");
             return pdv;
         },
         "0.1.0", false, std::nullopt, 0, "0", "0.1.0"},
        {"versao vazia guarda a anterior",
         [](int64_t pdv) { return pdv; },
         "", false, std::nullopt, 0, "0", "0.0.9"},
        {"dois caixas abertos: vale o de maior id",
         [](int64_t pdv) {
             // The balance is that of the second session alone; adding both would give 35.00.
             caixa(pdv, "10.00");
             caixa(pdv, "25.00");
             return pdv;
         },
         "0.2.0", true, "25.00", 0, "0", "0.2.0"},
    };
    for (const auto& caso : casos) {
        SCOPED_TRACE(caso.nome);
        // Each case needs its own shop, or the sales and sessions of the previous one would enter
        // the count.
        abrir_loja();
        // Starts with an older version so that keeping it and replacing it give different results.
        int64_t pdv = terminal("PDV-01", "0.0.9");
        pulsar(caso.montar(pdv), caso.versao);
        auto t = ler(pdv);
        ASSERT_TRUE(t);
        EXPECT_EQ(t->ultimo_contato, std::optional<Instante>(AGORA));
        EXPECT_EQ(t->caixa_aberto, caso.caixa_aberto);
        std::optional<Decimal> saldo;
        // Turns the optional text into an optional decimal, so that a missing balance is compared
        // as missing and not as zero.
        if (caso.caixa_saldo) saldo = D(*caso.caixa_saldo);
        EXPECT_EQ(t->caixa_saldo, saldo);
        EXPECT_EQ(t->vendas_dia_qtd, caso.vendas_qtd);
        EXPECT_EQ(t->vendas_dia_total, D(caso.vendas_total));
        EXPECT_EQ(t->app_versao, caso.app_versao);
    }
}

TEST_F(Pulso, terminal_desconhecido_nao_muda_nada_nem_o_pendente_de_quem_chamou) {
    int64_t pdv = terminal("PDV-01", "0.0.9");
    auto antes = ler(pdv);
    // This session holds an unsaved station when the heartbeat finds no row for the id. A commit
    // inside the heartbeat would save that station, and the rollback below would come too late.
    auto s = database::nova_sessao();
    auto outro = std::make_shared<Terminal>();
    outro->nome = "Pendente";
    outro->identificador = "PDV-02";
    s.adicionar(outro);
    sistema_service::heartbeat(s, pdv + 1000, "0.1.0", AGORA);
    s.rollback();

    auto depois = ler(pdv);
    EXPECT_EQ(depois->row_version, antes->row_version);
    EXPECT_FALSE(depois->ultimo_contato);
    auto leitura = database::nova_sessao();
    // Just the station created at the start remains, so the pending one was left to its caller.
    EXPECT_EQ(detalhe::inteiro_de(*leitura.escalar("SELECT COUNT(*) FROM terminais")), 1);
}

TEST_F(Pulso, pulso_numa_sessao_que_ja_leu_confirma_o_pendente_e_marca_a_linha_para_sincronizar) {
    int64_t pdv = terminal("PDV-01");
    auto antes = ler(pdv);
    auto s = database::nova_sessao();
    // The caller has read the station (as the status call does) and left a change pending.
    auto lido = s.obter<Terminal>(pdv);
    ASSERT_TRUE(lido);
    auto c = std::make_shared<CaixaSessao>();
    c->terminal_id = pdv;
    s.adicionar(c);
    // The session already holds a copy of the station read earlier. The heartbeat has to write
    // over the current row without being stopped by that copy.
    sistema_service::heartbeat(s, pdv, "0.1.0", AGORA);

    auto t = ler(pdv);
    EXPECT_TRUE(t->caixa_aberto);           // the caller's session was committed before counting
    // An open session without movements has a balance of zero, not a missing one.
    EXPECT_EQ(t->caixa_saldo, std::optional<Decimal>(D("0")));
    // Saving the pending session and the snapshot raises the station's version by one, not two.
    EXPECT_EQ(t->row_version, antes->row_version + 1);
    EXPECT_TRUE(t->pendente_sincronizacao);
}

TEST_F(Pulso, o_indice_das_vendas_do_dia_chega_ao_arquivo_que_nao_o_tinha_na_abertura_seguinte) {
    {
        auto s = database::nova_sessao();
        // Stands in for a company file created before the index existed.
        s.executar("DROP INDEX ix_vendas_data");
        s.commit();
    }
    // Dropping the in-memory state makes the next call open the file again, and that opening has
    // to bring the index back.
    database::_reiniciar_estado();
    database::inicializar_instalacao();
    auto s = database::nova_sessao();
    EXPECT_TRUE(s.escalar("SELECT 1 FROM sqlite_master WHERE type = 'index' AND name = 'ix_vendas_data' "
                          "AND tbl_name = 'vendas'"));
}

TEST_F(Pulso, monitor_classifica_por_cinco_minutos_inclusive_e_soma_os_totais) {
    struct Estacao {
        const char* identificador;
        std::optional<std::chrono::seconds> sem_contato;
        bool caixa_aberto;
        std::optional<const char*> saldo;
        int64_t qtd;
        const char* total;
    };
    // Listed out of order, so the sorted result cannot come from the order of saving. The contact
    // times fall on both sides of the five minute limit and exactly on it, and one station has no
    // contact.
    const Estacao estacoes[] = {
        {"PDV-D", std::chrono::seconds(6 * 60), false, std::nullopt, 1, "0.10"},
        {"PDV-A", std::chrono::seconds(4 * 60 + 59), true, "150.25", 3, "100.005"},
        {"PDV-C", std::nullopt, false, std::nullopt, 0, "0"},
        {"PDV-B", std::chrono::seconds(5 * 60), true, "10.00", 2, "20.20"},
    };
    {
        auto s = database::nova_sessao();
        for (const auto& e : estacoes) {
            auto t = std::make_shared<Terminal>();
            t->identificador = e.identificador;
            t->nome = std::string("Caixa ") + e.identificador;
            if (e.sem_contato) t->ultimo_contato = AGORA - *e.sem_contato;
            t->caixa_aberto = e.caixa_aberto;
            if (e.saldo) t->caixa_saldo = D(*e.saldo);
            t->vendas_dia_qtd = e.qtd;
            // The total is rounded before saving, so the monitor receives 100.01 and the sum
            // further down uses that figure.
            t->vendas_dia_total = D(e.total).quantizar(2);
            if (std::string_view(e.identificador) == "PDV-A") t->app_versao = "0.1.0";
            s.adicionar(t);
        }
        s.commit();
    }
    auto s = database::nova_sessao();
    // No sale or cash session exists in this shop, so the monitor can take its figures only from
    // the snapshots stored on the stations.
    Json m = sistema_service::monitor(s, AGORA);

    ASSERT_EQ(m["terminais"].size(), 4u);
    std::vector<std::string> ordem;
    for (auto& e : m["terminais"]) ordem.push_back(e["identificador"]);
    EXPECT_EQ(ordem, (std::vector<std::string>{"PDV-A", "PDV-B", "PDV-C", "PDV-D"}));

    const Json& a = m["terminais"][0];
    EXPECT_EQ(a["situacao"], "Online");
    // Whole minutes, rounded down: 4 minutes 59 seconds shows as 4. The contact itself is 12:00:00
    // less that time, given in UTC and not in the machine's zone.
    EXPECT_EQ(a["minutos_sem_contato"], 4);
    EXPECT_EQ(a["ultimo_contato"], "2026-03-10T11:55:01+00:00");
    EXPECT_EQ(a["caixa_saldo"], 150.25);
    EXPECT_EQ(a["vendas_dia_total"], 100.01);  // 100.005 stored at 2 places, half-up
    EXPECT_EQ(a["app_versao"], "0.1.0");
    // The test does not set the type, so this is a default.
    EXPECT_EQ(a["tipo"], "PDV");
    EXPECT_EQ(a["nome"], "Caixa PDV-A");

    const Json& b = m["terminais"][1];
    EXPECT_EQ(b["situacao"], "Online");  // exactly five minutes
    EXPECT_EQ(b["minutos_sem_contato"], 5);

    const Json& c = m["terminais"][2];
    EXPECT_EQ(c["situacao"], "Nunca conectou");
    EXPECT_TRUE(c["minutos_sem_contato"].is_null());
    EXPECT_TRUE(c["ultimo_contato"].is_null());
    // A station without a balance is shown with 0.0, while the missing contact above remains null
    // so that it cannot be read as zero minutes.
    EXPECT_EQ(c["caixa_saldo"], 0.0);
    EXPECT_EQ(c["app_versao"], "—");

    const Json& d = m["terminais"][3];
    EXPECT_EQ(d["situacao"], "Offline");
    EXPECT_EQ(d["minutos_sem_contato"], 6);

    // The station that never connected is in neither count, so the two add up to three of the
    // four.
    EXPECT_EQ(m["online"], 2);
    EXPECT_EQ(m["offline"], 1);
    EXPECT_EQ(m["caixas_abertos"], 2);
    EXPECT_EQ(m["vendas_dia"], 120.31);  // 100.01 + 20.20 + 0.10
}

TEST_F(Pulso, monitor_um_instante_depois_de_cinco_minutos_ja_e_offline) {
    auto s = database::nova_sessao();
    auto t = std::make_shared<Terminal>();
    t->identificador = "PDV-01";
    t->nome = "Caixa";
    // One microsecond past the limit. The minutes shown are still 5, the same as for a station
    // that is online, so the status has to come from the full duration and not from the rounded
    // minutes.
    t->ultimo_contato = AGORA - 5min - 1us;
    s.adicionar(t);
    s.commit();
    Json m = sistema_service::monitor(s, AGORA);
    EXPECT_EQ(m["terminais"][0]["situacao"], "Offline");
    EXPECT_EQ(m["terminais"][0]["minutos_sem_contato"], 5);
    EXPECT_EQ(m["online"], 0);
    EXPECT_EQ(m["offline"], 1);
}


// The day's figures are kept in memory between heartbeats and carried forward by the sales added
// since; after every step of a random day they must be those of a count over every sale. The
// expected figures are counted here from the rows: local midnight is 03:00 UTC in this zone.
TEST_F(Pulso, figuras_do_dia_guardadas_entre_pulsos_sao_as_de_uma_contagem_inteira) {
    int64_t pdv = terminal("PDV-01");
    int64_t outro = terminal("PDV-02");
    // Both sessions stay open throughout. The second starts at the other station and may move
    // between the two, taking its sales along.
    int64_t c1 = caixa(pdv, "10.00"), c2 = caixa(outro);
    // The fixed seed keeps the draws repeatable, so a failure can be studied by its step number.
    std::mt19937 sorteio(7);
    Instante agora = AGORA;
    // Recounts the day from all the sales with none of the service's own code. It captures agora
    // by reference, so the day moves on with the loop.
    auto contado = [&] {
        std::tm dia{};
        std::time_t t = std::chrono::system_clock::to_time_t(
            std::chrono::time_point_cast<std::chrono::system_clock::duration>(agora - 3h));
        gmtime_r(&t, &dia);
        // Taking 3 hours off before gmtime_r gives the local date, and the day then starts at
        // 03:00 UTC of that date. At 01:00 UTC on the 11th the local date is still the 10th, so
        // the start is 03:00 on the 10th.
        Instante inicio = instante_utc(dia.tm_year + 1900, dia.tm_mon + 1, dia.tm_mday, 3, 0);
        auto s = database::nova_sessao();
        int64_t qtd = 0;
        Decimal total(0);
        for (auto& l : s.linhas("SELECT v.data, v.tipo, v.status, v.total, c.terminal_id FROM vendas v "
                                "LEFT JOIN caixa_sessoes c ON c.id = v.caixa_sessao_id")) {
            // No upper limit is needed: sales are dated before the current clock and the clock
            // only moves forward.
            if (detalhe::instante_de(l[0]) < inicio || detalhe::texto_de(l[1]) != "Venda") continue;
            // The left join leaves the station null for a sale without a session or whose session
            // has no station, and such a sale belongs to nobody's day.
            if (detalhe::texto_de(l[2]) == "Cancelada" || !std::holds_alternative<int64_t>(l[4])) continue;
            if (std::get<int64_t>(l[4]) != pdv) continue;
            ++qtd;
            total += detalhe::decimal_de(l[3]);
        }
        return std::pair{qtd, total};
    };
    // Gives amounts from 1.00 to 80.99, with two digits for the cents.
    auto valor = [&] { return fmt::format("{}.{:02}", sorteio() % 80 + 1, sorteio() % 100); };
    for (int passo = 0; passo < 120; ++passo) {
        SCOPED_TRACE(passo);
        // Moves 0 to 89 seconds, so some heartbeats fall within a minute of the last one and
        // others do not. The figures must be right in both cases.
        agora += std::chrono::seconds(sorteio() % 90);
        // The text is kept in a variable because Linha stores just a pointer to it.
        std::string v = valor();
        switch (sorteio() % 9) {
            case 0:
            case 1: venda({c1, agora - 1min, v.c_str()}); break;
            case 2: venda({c1, agora - 1min, v.c_str(), "Venda", "Cancelada"}); break;
            case 3: venda({c1, agora - 1min, v.c_str(), "Devolucao"}); break;
            case 4: venda({sorteio() % 2 ? c2 : std::optional<int64_t>(), agora - 1min, v.c_str()}); break;
            // Thirty hours back is before the current local day at whatever hour it is. The row is
            // new but its date is old, so adding up new rows without looking at the date would
            // count it.
            case 5: venda({c1, agora - 30h, v.c_str()}); break;  // recorded late, from yesterday
            case 6: {  // the back office cancels one of the day's sales
                auto s = database::nova_sessao();
                // A sale already counted changes without any new row, so the stored figures must
                // be corrected and not just carried forward. SQLite makes the choice with its own
                // random(), outside the seed, which does no harm because the expected figures are
                // recounted afterwards.
                s.executar("UPDATE vendas SET status = 'Cancelada' WHERE id = (SELECT id FROM vendas "
                           "WHERE status <> 'Cancelada' ORDER BY random() LIMIT 1)");
                s.commit();
                break;
            }
            case 7: {  // a session is said to belong to the other station, or back
                auto s = database::nova_sessao();
                // Changes the owner of past sales without touching the sales themselves: moving c2
                // to this station brings in its sales of the day, and moving it back takes them
                // out.
                s.executar("UPDATE caixa_sessoes SET terminal_id = ? WHERE id = ?", {sorteio() % 2 ? outro : pdv, c2});
                s.commit();
                break;
            }
            case 8: agora += 20h; break;  // the next day starts empty
        }
        pulsar(pdv, "0.1.0", agora);
        auto t = ler(pdv);
        // Compared after each step, so a failure points to the step that caused it and not to a
        // difference that built up.
        auto [qtd, total] = contado();
        EXPECT_EQ(t->vendas_dia_qtd, qtd);
        EXPECT_EQ(t->vendas_dia_total, total);
    }
}

TEST_F(Pulso, pulso_sem_nada_novo_em_menos_de_um_minuto_nao_grava) {
    struct Caso {
        const char* nome;
        std::chrono::seconds depois;
        std::function<void(int64_t caixa_id)> entre;  // what happens between the two heartbeats
        std::string_view versao;
        // Whether the second heartbeat is expected to write the station's row.
        bool grava;
    } casos[] = {
        {"nada mudou, 59 s depois", 59s, [](int64_t) {}, "0.1.0", false},
        {"nada mudou, versao vazia", 30s, [](int64_t) {}, "", false},
        {"nada mudou, um minuto depois", 60s, [](int64_t) {}, "0.1.0", true},
        {"uma venda", 5s, [](int64_t c) { venda({c, AGORA, "3.00"}); }, "0.1.0", true},
        {"um suprimento muda o saldo e so ele",
         5s,
         [](int64_t c) {
             // Cash added to the drawer moves the balance from 10.00 to 15.00 and leaves the sales
             // figures alone, so the balance has to take part in the comparison.
             auto s = database::nova_sessao();
             movimento(s, c, "Suprimento", "5.00", std::nullopt);
             s.commit();
         },
         "0.1.0", true},
        {"outra versao", 5s, [](int64_t) {}, "0.2.0", true},
    };
    for (const auto& caso : casos) {
        SCOPED_TRACE(caso.nome);
        abrir_loja();
        int64_t pdv = terminal("PDV-01");
        int64_t c = caixa(pdv, "10.00");
        pulsar(pdv, "0.1.0", AGORA);
        // Read after the first heartbeat, so the version difference below belongs to the second
        // one.
        auto antes = ler(pdv);
        caso.entre(c);
        pulsar(pdv, caso.versao, AGORA + caso.depois);
        auto depois = ler(pdv);
        // The row version shows whether a write took place even where the values would be the
        // same. Skipping it spares a change that would otherwise be marked for synchronization.
        EXPECT_EQ(depois->row_version, antes->row_version + (caso.grava ? 1 : 0));
        EXPECT_EQ(depois->ultimo_contato, std::optional<Instante>(caso.grava ? AGORA + caso.depois : AGORA));
    }
    // A contact stamped ahead of this clock is written again, figures unchanged or not.
    int64_t pdv = terminal("PDV-09");
    // The stored contact is one hour ahead of the next heartbeat. The elapsed time is then
    // negative, which is less than a minute but must not count as recent, or the station would
    // keep a future contact.
    pulsar(pdv, "0.1.0", AGORA + 1h);
    pulsar(pdv, "0.1.0", AGORA);
    EXPECT_EQ(ler(pdv)->ultimo_contato, std::optional<Instante>(AGORA));
}

TEST_F(Pulso, pulso_no_commit_grava_o_retrato_com_o_trabalho_e_so_quando_ele_e_gravado) {
    int64_t pdv = terminal("PDV-01");
    int64_t c = caixa(pdv, "10.00");
    auto antes = ler(pdv);
    // Adds a sale and its cash movement to a transaction the caller has already begun, and leaves
    // the commit to the caller. The date is not set here, and heartbeat_no_commit receives no
    // clock either, so this test does not depend on AGORA.
    auto vender = [&](Sessao& s, const char* total) {
        auto v = std::make_shared<Venda>();
        v->numero = 900;
        v->total = v->sub_total = D(total);
        v->caixa_sessao_id = c;
        s.adicionar(v);
        s.flush();
        movimento(s, c, "Venda", total, std::string("Dinheiro"));
    };
    {  // rolled back: neither the sale nor the snapshot
        auto s = database::nova_sessao();
        s.iniciar_escrita();
        // Called before the sale exists: it arranges for the snapshot to be taken when the
        // transaction commits, and the rollback must discard that arrangement too.
        sistema_service::heartbeat_no_commit(s, pdv, "0.1.0");
        vender(s, "99.00");
        s.rollback();
    }
    EXPECT_EQ(ler(pdv)->row_version, antes->row_version);
    auto s = database::nova_sessao();
    s.iniciar_escrita();
    s.obter<Terminal>(pdv);  // the caller has read the station under the lock, as the counter does
    // Again requested before the sale is added. The expected balance of 10.00 + 7.50 = 17.50 shows
    // that the figures are taken at the commit and not at this call.
    sistema_service::heartbeat_no_commit(s, pdv, "0.1.0");
    vender(s, "7.50");
    s.commit();
    auto t = ler(pdv);
    EXPECT_EQ(t->row_version, antes->row_version + 1);  // one commit, one version
    EXPECT_TRUE(t->caixa_aberto);
    EXPECT_EQ(t->caixa_saldo, std::optional<Decimal>(D("17.50")));
    EXPECT_EQ(t->vendas_dia_qtd, 1);
    EXPECT_EQ(t->vendas_dia_total, D("7.50"));
    EXPECT_EQ(t->app_versao, "0.1.0");
    // A station nobody knows leaves the work to commit as it would.
    s.iniciar_escrita();
    sistema_service::heartbeat_no_commit(s, pdv + 1000, "0.1.0");
    vender(s, "1.00");
    s.commit();
    // The sales of 7.50 and 1.00 are there and the 99.00 that was rolled back is not. An unknown
    // station must not make the sale fail.
    EXPECT_EQ(detalhe::inteiro_de(*database::nova_sessao().escalar("SELECT COUNT(*) FROM vendas")), 2);
}

}  // namespace
