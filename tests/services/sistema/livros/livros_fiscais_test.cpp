// The monthly tax ledgers: CIAP installments (1/48, the remainder in the last, ties to even), the
// ICMS assessment with the balance carried from a closed month, the closing (once), PIS/COFINS,
// and which invoices each ledger counts. Every figure is worked out by hand.
#include <gtest/gtest.h>

#include "apoio/falha_gravacao.h"
#include "apoio/mensagem.h"
#include "apoio/processos.h"
#include "pelmar_core/models/fiscal.h"
#include "pelmar_core/models/retaguarda.h"
#include "pelmar_core/services/sistema/livros_fiscais.h"
#include "pelmar_core/services/sistema/sistema_service.h"
#include "services/venda/loja_de_teste.h"

using namespace pelmar;
using namespace pelmar::core;
namespace ss = pelmar::core::sistema_service;

namespace {

Decimal d(const char* t) { return Decimal::de_texto(t); }

// Builds an asset in memory without saving it, so the installment rules can be tested with no
// database. The figure is the whole credit, not the monthly share.
BemImobilizado bem(const char* credito, int64_t parcelas, Instante entrada) {
    BemImobilizado b;
    b.descricao = "Forno";
    b.valor_icms_credito = d(credito);
    b.numero_parcelas = parcelas;
    b.data_entrada = entrada;
    return b;
}

TEST(Ciap, parcela_regular_arredonda_para_o_par_e_a_ultima_leva_o_resto) {
    struct Caso {
        const char* credito;
        int64_t parcelas, indice;
        const char* esperado;
    };
    // For 100.00 in 48, 100 / 48 = 2.0833 gives 2.08; 47 of them make 97.76, and the last takes
    // the remaining 2.24. Ties go to the even cent: 1.25 / 2 = 0.625 becomes 0.62, while 1.35 / 2
    // = 0.675 becomes 0.68. An index outside 1 to the number of installments gives zero, and so
    // does an asset with zero installments, where a division would fail.
    const Caso casos[] = {
        {"100.00", 48, 1, "2.08"},  {"100.00", 48, 47, "2.08"}, {"100.00", 48, 48, "2.24"},
        {"100.00", 48, 49, "0"},    {"100.00", 48, 0, "0"},     {"1.25", 2, 1, "0.62"},  // 0.625 to even
        {"1.25", 2, 2, "0.63"},     {"1.35", 2, 1, "0.68"},     {"100.00", 0, 1, "0"},
    };
    for (const auto& c : casos)
        EXPECT_EQ(ss::valor_parcela(bem(c.credito, c.parcelas, instante_utc(2025, 1, 15)), c.indice), d(c.esperado))
            << c.credito << " em " << c.parcelas << " parcela " << c.indice;
}

TEST(Ciap, credito_do_mes_conta_do_mes_de_entrada_e_para_no_mes_de_encerramento) {
    // Entry one minute before the end of January still makes January the first month: whole
    // calendar months are counted, not days.
    BemImobilizado b = bem("100.00", 48, instante_utc(2025, 1, 31, 23, 59));
    struct Caso {
        int ano, mes;
        const char* esperado;
    };
    // The installment is the distance in months plus one. December 2028 is 47 months after January
    // 2025, so it is number 48 and takes the remainder; January 2029 would be 49 and gives
    // nothing.
    const Caso casos[] = {{2024, 12, "0"}, {2025, 1, "2.08"}, {2028, 11, "2.08"}, {2028, 12, "2.24"}, {2029, 1, "0"}};
    for (const auto& c : casos) EXPECT_EQ(ss::credito_no_mes(b, c.ano, c.mes), d(c.esperado)) << c.ano << "-" << c.mes;
    b.encerrado = true;
    b.data_encerramento = instante_utc(2025, 10, 20);  // its tenth month
    // The closing month still earns its installment and the credit stops from the next one.
    EXPECT_EQ(ss::credito_no_mes(b, 2025, 10), d("2.08"));
    EXPECT_EQ(ss::credito_no_mes(b, 2025, 11), d("0"));
}

// The helpers save through sessions of their own and commit, so the session a test opens
// afterwards sees finished rows, as a ledger would in use.
class Livros : public teste::LojaDeTeste {
protected:
    // Creates one item for each entry of icms, and repeats the same pis and cofins on every item.
    // The total goes on the invoice alone and is not derived from the items, so a test can tell
    // which of the two a ledger reads.
    static int64_t nota_saida(const std::string& status, Instante emissao, std::vector<const char*> icms,
                              const char* pis = "0", const char* cofins = "0", const char* total = "0") {
        auto s = sessao();
        auto n = std::make_shared<NotaSaida>();
        n->status = status;
        n->data_emissao = emissao;
        n->valor_total = d(total);
        s.adicionar(n);
        // The flush sends the invoice to the database so that its id exists before the items refer
        // to it.
        s.flush();
        for (auto v : icms) {
            auto i = std::make_shared<ItemNotaSaida>();
            i->nota_saida_id = n->id;
            i->descricao = "Pão";
            i->valor_icms = d(v);
            i->valor_pis = d(pis);
            i->valor_cofins = d(cofins);
            s.adicionar(i);
        }
        s.commit();
        return n->id;
    }
    // The purchase counterpart of nota_saida, always with a single item.
    static int64_t nota_entrada(const std::string& status, Instante emissao, const char* icms, const char* pis = "0",
                                const char* cofins = "0") {
        auto s = sessao();
        auto n = std::make_shared<NotaEntrada>();
        n->status = status;
        n->data_emissao = emissao;
        s.adicionar(n);
        s.flush();
        auto i = std::make_shared<ItemNotaEntrada>();
        i->nota_entrada_id = n->id;
        i->descricao = "Farinha";
        i->valor_icms = d(icms);
        i->valor_pis = d(pis);
        i->valor_cofins = d(cofins);
        s.adicionar(i);
        s.commit();
        return n->id;
    }
    // Saves an asset with 48 installments. The last parameter sets whether it is active, which is
    // separate from being closed (encerrado).
    static int64_t ativo(const char* credito, Instante entrada, const std::string& descricao = "Forno",
                         bool ativo = true) {
        auto b = std::make_shared<BemImobilizado>(bem(credito, 48, entrada));
        b->descricao = descricao;
        b->ativo = ativo;
        return gravar(b);
    }
    static double n(const Json& r, const char* chave) { return r[chave].get<double>(); }
};

TEST_F(Livros, ciap_lista_os_bens_ativos_por_entrada_com_sua_situacao) {
    ativo("100.00", instante_utc(2025, 3, 1), "Balcão refrigerado");
    ativo("480.00", instante_utc(2023, 1, 1), "Forno antigo");
    ativo("999.00", instante_utc(2025, 3, 1), "Vendido", false);
    {
        auto s = sessao();
        // This asset is closed but still active, so it must stay on the list, with no credit after
        // June 2024.
        auto b = std::make_shared<BemImobilizado>(bem("48.00", 48, instante_utc(2024, 1, 1)));
        b->descricao = "Furtado";
        b->encerrado = true;
        b->data_encerramento = instante_utc(2024, 6, 1);
        s.adicionar(b);
        s.commit();
    }
    auto s = sessao();
    Json r = ss::ciap(s, 2025, 3);
    EXPECT_EQ(r["competencia"], "03/2025");
    // Four assets were saved and three are listed: the inactive one is left out, and its 999.00
    // would have shown in the total. The rows follow the entry date, not the order of saving.
    ASSERT_EQ(r["bens"], 3);
    EXPECT_EQ(r["linhas"][0]["descricao"], "Forno antigo");   // month 27 of 48: 10.00
    EXPECT_EQ(r["linhas"][0]["parcela_atual"], 27);
    EXPECT_DOUBLE_EQ(n(r["linhas"][0], "credito_mes"), 10.0);
    EXPECT_EQ(r["linhas"][0]["situacao"], "Apropriando");
    EXPECT_EQ(r["linhas"][1]["descricao"], "Furtado");
    EXPECT_EQ(r["linhas"][1]["situacao"], "Encerrado");
    EXPECT_DOUBLE_EQ(n(r["linhas"][1], "credito_mes"), 0.0);
    EXPECT_EQ(r["linhas"][2]["parcela_atual"], 1);
    EXPECT_DOUBLE_EQ(n(r["linhas"][2], "credito_mes"), 2.08);
    EXPECT_EQ(r["linhas"][2]["data_entrada"], "2025-03-01T00:00:00+00:00");
    // 10.00 from the old oven, nothing from the closed asset and 2.08 from the counter.
    EXPECT_DOUBLE_EQ(n(r, "total_credito_mes"), 12.08);

    // A month before the entry date still lists the asset, with installment 0 and its own status.
    Json antes = ss::ciap(s, 2025, 2);
    EXPECT_EQ(antes["linhas"][2]["parcela_atual"], 0);
    EXPECT_EQ(antes["linhas"][2]["situacao"], "Fora da janela");
    // January 2030 would be month 85 of an asset from January 2023; the number shown stops at the
    // last installment, 48.
    Json depois = ss::ciap(s, 2030, 1);
    EXPECT_EQ(depois["linhas"][0]["parcela_atual"], 48);
}

TEST_F(Livros, apuracao_conta_so_as_notas_validas_do_mes_em_utc) {
    nota_saida("Autorizada", instante_utc(2025, 3, 1), {"300.00", "150.00"});
    // The last microsecond of March must count while the first instant of April must not, so the
    // month runs from its first instant up to, but not including, that of the next.
    nota_saida("Emitida", instante_utc(2025, 3, 31, 23, 59, 59, 999999), {"50.00"});
    nota_saida("Contingencia", instante_utc(2025, 3, 10), {"0.00"});
    // Each status left out carries 1000.00, far from the expected 500.00, so a single one let in
    // would show.
    for (const char* fora : {"Cancelada", "Rejeitada", "Denegada", "Rascunho"})
        nota_saida(fora, instante_utc(2025, 3, 10), {"1000.00"});
    nota_saida("Autorizada", instante_utc(2025, 4, 1), {"1000.00"});          // next month's first instant
    nota_saida("Autorizada", instante_utc(2025, 2, 28, 23, 59, 59), {"1000.00"});
    nota_entrada("Escriturada", instante_utc(2025, 3, 5), "800.00");
    nota_entrada("Rascunho", instante_utc(2025, 3, 5), "1000.00");
    auto s = sessao();
    Json r = ss::apuracao_icms(s, 2025, 3);
    EXPECT_EQ(r["competencia"], "03/2025");
    // 300.00 + 150.00 + 50.00 from the valid invoices; the one under contingency counts too but
    // adds zero.
    EXPECT_DOUBLE_EQ(n(r, "total_debitos"), 500.0);
    EXPECT_DOUBLE_EQ(n(r, "creditos_entradas"), 800.0);
    EXPECT_DOUBLE_EQ(n(r, "credito_ciap"), 0.0);
    EXPECT_DOUBLE_EQ(n(r, "saldo_credor_anterior"), 0.0);
    EXPECT_DOUBLE_EQ(n(r, "total_creditos"), 800.0);
    // Credits exceed debits by 300.00, so nothing is due and the difference goes to the balance to
    // carry. The amount due does not go negative.
    EXPECT_DOUBLE_EQ(n(r, "icms_a_recolher"), 0.0);
    EXPECT_DOUBLE_EQ(n(r, "saldo_credor_transportar"), 300.0);
    EXPECT_EQ(r["fechada"], false);
    EXPECT_TRUE(r["data_fechamento"].is_null());
}

TEST_F(Livros, saldo_credor_passa_ao_mes_seguinte_so_depois_do_fechamento) {
    nota_saida("Autorizada", instante_utc(2025, 12, 10), {"500.00"});
    nota_entrada("Escriturada", instante_utc(2025, 12, 5), "800.00");
    nota_saida("Autorizada", instante_utc(2026, 1, 10), {"450.00"});
    ativo("96.00", instante_utc(2026, 1, 2));  // 2.00 a month
    auto s = sessao();
    // December already has a surplus, but it is not carried while the month is open, because its
    // figures may still change.
    EXPECT_DOUBLE_EQ(n(ss::apuracao_icms(s, 2026, 1), "saldo_credor_anterior"), 0.0);
    Json fechada = ss::fechar_apuracao_icms(s, 2025, 12);
    EXPECT_EQ(fechada["fechada"], true);
    EXPECT_FALSE(fechada["data_fechamento"].is_null());
    EXPECT_DOUBLE_EQ(n(fechada, "saldo_credor_transportar"), 300.0);

    // January (from December of the year before): 450 against 300 carried and 2.00 of CIAP.
    Json janeiro = ss::apuracao_icms(s, 2026, 1);
    EXPECT_DOUBLE_EQ(n(janeiro, "saldo_credor_anterior"), 300.0);
    EXPECT_DOUBLE_EQ(n(janeiro, "credito_ciap"), 2.0);
    EXPECT_DOUBLE_EQ(n(janeiro, "total_creditos"), 302.0);
    // 450.00 - (300.00 + 2.00) = 148.00. Also checks the step over the year: the month before
    // January 2026 is looked up in 2025.
    EXPECT_DOUBLE_EQ(n(janeiro, "icms_a_recolher"), 148.0);
    EXPECT_DOUBLE_EQ(n(janeiro, "saldo_credor_transportar"), 0.0);

    // Reads the saved row itself, where the figures must be exact decimals, while the JSON above
    // carries doubles.
    auto linha = s.primeiro<ApuracaoIcms>("WHERE ano = 2025 AND mes = 12");
    ASSERT_TRUE(linha);
    EXPECT_EQ(linha->total_debitos, d("500.00"));
    EXPECT_EQ(linha->total_creditos, d("800.00"));
    EXPECT_EQ(linha->saldo_credor_transportar, d("300.00"));
    EXPECT_EQ(linha->icms_a_recolher, d("0"));
    EXPECT_TRUE(linha->fechada);
    s.commit();

    // Closing twice is refused and writes nothing.
    const std::string antes = teste::retrato(s, {"apuracoes_icms"});
    EXPECT_EQ(teste::mensagem_de<ss::SistemaInvalidoError>([&] { ss::fechar_apuracao_icms(s, 2025, 12); }),
              "A apuração de 12/2025 já está fechada.");
    // The refusal must leave the whole table as it was, including the original closing date.
    EXPECT_EQ(teste::retrato(s, {"apuracoes_icms"}), antes);
}

TEST_F(Livros, mes_com_duas_linhas_esta_fechado_e_carrega_o_primeiro_fechamento) {
    // Two terminals closed February offline; synchronization brought both rows.
    auto s = sessao();
    // The later closing is saved first, so it gets the lower id. Taking the first row by id would
    // carry 70.00; taking the earliest closing date gives 40.00.
    for (auto [saldo, quando] : {std::pair{"70.00", instante_utc(2025, 3, 2)}, std::pair{"40.00", instante_utc(2025, 3, 1)}}) {
        auto a = std::make_shared<ApuracaoIcms>();
        a->ano = 2025;
        a->mes = 2;
        a->saldo_credor_transportar = d(saldo);
        a->fechada = true;
        a->data_fechamento = quando;
        s.adicionar(a);
    }
    s.commit();
    EXPECT_EQ(ss::apuracao_icms(s, 2025, 2)["fechada"], true);
    EXPECT_DOUBLE_EQ(n(ss::apuracao_icms(s, 2025, 3), "saldo_credor_anterior"), 40.0);
    EXPECT_EQ(teste::mensagem_de<ss::SistemaInvalidoError>([&] { ss::fechar_apuracao_icms(s, 2025, 2); }),
              "A apuração de 02/2025 já está fechada.");
}

TEST_F(Livros, competencia_invalida_e_recusada_em_todos_os_livros) {
    auto s = sessao();
    struct Caso {
        int ano, mes;
        const char* mensagem;
    };
    const Caso casos[] = {{2025, 13, "Mês inválido (use 1 a 12)."},
                          {2025, 0, "Mês inválido (use 1 a 12)."},
                          {1999, 5, "Ano inválido."},
                          {2101, 5, "Ano inválido."}};
    // All four ledgers must give the same message for the same bad month, so the validation cannot
    // differ between reading and closing.
    for (const auto& c : casos) {
        EXPECT_EQ(teste::mensagem_de<ss::SistemaInvalidoError>([&] { ss::ciap(s, c.ano, c.mes); }), c.mensagem);
        EXPECT_EQ(teste::mensagem_de<ss::SistemaInvalidoError>([&] { ss::apuracao_icms(s, c.ano, c.mes); }), c.mensagem);
        EXPECT_EQ(teste::mensagem_de<ss::SistemaInvalidoError>([&] { ss::fechar_apuracao_icms(s, c.ano, c.mes); }),
                  c.mensagem);
        EXPECT_EQ(teste::mensagem_de<ss::SistemaInvalidoError>([&] { ss::efd_contribuicoes(s, c.ano, c.mes); }),
                  c.mensagem);
    }
    // A refused closing must not leave a row for a month that does not exist.
    EXPECT_EQ(s.linhas("SELECT id FROM apuracoes_icms").size(), 0u);
}

TEST_F(Livros, pis_e_cofins_a_recolher_e_receita_bruta) {
    nota_saida("Autorizada", instante_utc(2025, 5, 3), {"0", "0"}, "6.50", "30.00", "1000.00");  // two items
    nota_saida("Cancelada", instante_utc(2025, 5, 3), {"0"}, "100.00", "100.00", "5000.00");
    nota_entrada("Escriturada", instante_utc(2025, 5, 4), "0", "3.00", "70.00");
    auto s = sessao();
    Json r = ss::efd_contribuicoes(s, 2025, 5);
    EXPECT_EQ(r["competencia"], "05/2025");
    // The gross revenue comes from the invoice total, once, although the invoice has two items.
    EXPECT_DOUBLE_EQ(n(r, "receita_bruta"), 1000.0);
    // Two items of 6.50 give 13.00, less the credit of 3.00 leaves 10.00 due. The cancelled
    // invoice adds nothing.
    EXPECT_DOUBLE_EQ(n(r, "pis_debito"), 13.0);
    EXPECT_DOUBLE_EQ(n(r, "pis_credito"), 3.0);
    EXPECT_DOUBLE_EQ(n(r, "pis_a_recolher"), 10.0);
    EXPECT_DOUBLE_EQ(n(r, "cofins_debito"), 60.0);
    EXPECT_DOUBLE_EQ(n(r, "cofins_credito"), 70.0);
    // Credit of 70.00 exceeds the debit of 60.00, so the amount due is zero. The 10.00 left over
    // does not reduce PIS, which is why the total remains 10.00.
    EXPECT_DOUBLE_EQ(n(r, "cofins_a_recolher"), 0.0);
    EXPECT_DOUBLE_EQ(n(r, "total_a_recolher"), 10.0);
}

TEST_F(Livros, falha_ao_gravar_o_fechamento_nada_deixa) {
    nota_saida("Autorizada", instante_utc(2025, 6, 3), {"10.00"});
    {
        // A row of the month that is not closed yet (an older program's), updated by the closing.
        auto a = std::make_shared<ApuracaoIcms>();
        a->ano = 2025;
        a->mes = 7;
        gravar(a);
    }
    // June has no row, so closing it inserts one; July has an open row, so closing it updates that
    // one. The failure is set on the statement each path uses.
    for (auto [quando, mes] : {std::pair{"INSERT", 6}, std::pair{"UPDATE", 7}}) {
        auto s = sessao();
        const std::string antes = teste::retrato(s, {"apuracoes_icms"});
        teste::falhar_em(s, quando, "apuracoes_icms");
        EXPECT_THROW(ss::fechar_apuracao_icms(s, 2025, mes), std::exception);
        // The failure is removed before the table is compared and the closing tried again on the
        // same session, which must still be usable after the error.
        teste::sem_falha(s, quando, "apuracoes_icms");
        EXPECT_EQ(teste::retrato(s, {"apuracoes_icms"}), antes) << quando;
        EXPECT_EQ(ss::fechar_apuracao_icms(s, 2025, mes)["fechada"], true);
        // One row in both paths: the retry adds no duplicate in June and reuses the open row in
        // July.
        EXPECT_EQ(s.linhas("SELECT id FROM apuracoes_icms WHERE mes = ?", {mes}).size(), 1u);
    }
}

TEST_F(Livros, dois_programas_fechando_o_mesmo_mes_fecham_uma_vez) {
    const auto arquivo_empresa = arquivo;
    // This process lets go of its engine before the other two open the same file with engines of
    // their own.
    database::motor_ativo()->liberar();
    auto r = teste::respostas_em_processos(2, dados.base(), [&](int) -> std::string {
        Sessao s(Motor::abrir(arquivo_empresa));
        try {
            // The loser's refusal is turned into its answer, so both outcomes come back as plain
            // text.
            return ss::fechar_apuracao_icms(s, 2025, 8)["fechada"].get<bool>() ? "fechou" : "?";
        } catch (const ss::SistemaInvalidoError& e) {
            return e.what();
        }
    });
    // Either process may win the race, so the expected list is in text order and says nothing
    // about which one closed. Two closings or two refusals would both fail here.
    EXPECT_EQ(r, (std::vector<std::string>{"A apuração de 08/2025 já está fechada.", "fechou"}));
    auto s = sessao();
    EXPECT_EQ(s.linhas("SELECT id FROM apuracoes_icms").size(), 1u);
}

}  // namespace
