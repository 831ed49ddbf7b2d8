// The back office's tax ledgers through its catalogue, fed by documents entered on its own pages:
// an outgoing note issued and an incoming one posted in March give the month's ICMS, closed once
// and carried into April; the PIS/COFINS of the same notes; the CIAP of an asset; each ledger
// under its key, and the period refused with its message.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "pdv/retaguarda_de_teste.h"
#include "pelmar_core/models/administracao.h"

using namespace pelmar;
using namespace pelmar::core;
using pelmar::pdv::PdvApi;

namespace {

// Every test begins logged in as Ana, whom usuario() creates without naming a group; the last test
// logs her out to try a user with fewer keys.
class GestaoLivros : public teste::Retaguarda {
protected:
    void SetUp() override {
        Retaguarda::SetUp();
        usuario("Ana", "ana", "senha-ana");
        entrar_gestao("ana", "senha-ana");
    }

    // Records the person straight through gravar, not through a page, and gives back the id that
    // the notes take as cliente_id or fornecedor_id.
    static int64_t pessoa(const std::string& nome) {
        auto p = std::make_shared<Pessoa>();
        p->nome_razao_social = nome;
        return gravar(p);
    }

    // March's notes, entered and moved on through the document pages: an outgoing one of
    // 10 x 100.00 with ICMS 500.00, PIS 6.50 and COFINS 30.00, issued; an incoming one with ICMS
    // 800.00, posted.
    void notas_de_marco() {
        // Amounts go in as typed text: "6,50" with a comma must be read as 6.50, the PIS figure
        // expected later.
        auto saida = g("salvar_documento",
                       {"notas_saida:55",
                        {{"numero", "10"}, {"cliente_id", pessoa("Maria")}, {"data_emissao", "2026-03-10"},
                         {"itens", {{{"descricao", "Serviço de montagem"}, {"quantidade", "10"}, {"valor_unitario", "100"},
                                     {"valor_icms", "500"}, {"valor_pis", "6,50"}, {"valor_cofins", "30"}}}}}});
        // A failed ASSERT returns from this helper only, so the calling test runs on with the
        // notes missing or half posted.
        ASSERT_EQ(saida["ok"], true) << saida.dump();
        EXPECT_EQ(saida["registro"]["valor_total"], "1000.00");
        // Saving comes first, because the action works on the id that the save answered with.
        auto emitida = g("executar_acao_documento", {"notas_saida:55", saida["registro"]["id"], "emitir"});
        ASSERT_EQ(emitida["ok"], true) << emitida.dump();
        auto entrada = g("salvar_documento",
                         {"notas_entrada",
                          {{"numero", "55"}, {"fornecedor_id", pessoa("Distribuidora")}, {"data_emissao", "2026-03-20"},
                           {"itens", {{{"descricao", "Mercadoria"}, {"quantidade", "1"}, {"valor_unitario", "4000"},
                                       {"valor_icms", "800"}}}}}});
        ASSERT_EQ(entrada["ok"], true) << entrada.dump();
        auto escriturada = g("executar_acao_documento", {"notas_entrada", entrada["registro"]["id"], "escriturar"});
        ASSERT_EQ(escriturada["ok"], true) << escriturada.dump();
    }

    // Throws when the value is text or null, so a figure sent as a string or left out fails the
    // test too.
    static double n(const Json& v) { return v.get<double>(); }
};

}  // namespace

TEST_F(GestaoLivros, icms_de_marco_fechado_uma_vez_e_levado_a_abril) {
    notas_de_marco();
    auto marco = g("apuracao_icms", {2026, 3});
    ASSERT_EQ(marco["ok"], true) << marco.dump();
    EXPECT_EQ(marco["competencia"], "03/2026");
    // Debits of 500.00 against credits of 800.00 leave nothing to pay and 300.00 to carry forward.
    EXPECT_DOUBLE_EQ(n(marco["total_debitos"]), 500.0);
    EXPECT_DOUBLE_EQ(n(marco["creditos_entradas"]), 800.0);
    EXPECT_DOUBLE_EQ(n(marco["icms_a_recolher"]), 0.0);
    EXPECT_DOUBLE_EQ(n(marco["saldo_credor_transportar"]), 300.0);
    EXPECT_EQ(marco["fechada"], false);
    // Not closed, March carries nothing.
    EXPECT_DOUBLE_EQ(n(g("apuracao_icms", {2026, 4})["saldo_credor_anterior"]), 0.0);

    // The closing is what lets the balance through: April's previous credit goes from 0.00 to
    // 300.00.
    auto fechada = g("fechar_apuracao_icms", {2026, 3});
    ASSERT_EQ(fechada["ok"], true) << fechada.dump();
    EXPECT_EQ(fechada["fechada"], true);
    auto abril = g("apuracao_icms", {2026, 4});
    EXPECT_DOUBLE_EQ(n(abril["saldo_credor_anterior"]), 300.0);
    // April has no notes of its own, so what comes in goes out unchanged.
    EXPECT_DOUBLE_EQ(n(abril["saldo_credor_transportar"]), 300.0);

    auto de_novo = g("fechar_apuracao_icms", {2026, 3});
    EXPECT_EQ(de_novo["ok"], false);
    EXPECT_EQ(de_novo["erro"], "A apuração de 03/2026 já está fechada.");
    EXPECT_EQ(contar("apuracoes_icms"), 1);
}

TEST_F(GestaoLivros, pis_cofins_das_mesmas_notas) {
    notas_de_marco();
    auto r = g("efd_contribuicoes", {2026, 3});
    ASSERT_EQ(r["ok"], true) << r.dump();
    // Revenue is the outgoing note alone, 10 x 100.00; the incoming 4000.00 is not part of it.
    EXPECT_DOUBLE_EQ(n(r["receita_bruta"]), 1000.0);
    EXPECT_DOUBLE_EQ(n(r["pis_debito"]), 6.5);
    EXPECT_DOUBLE_EQ(n(r["pis_a_recolher"]), 6.5);
    EXPECT_DOUBLE_EQ(n(r["cofins_a_recolher"]), 30.0);
    // 6.50 of PIS plus 30.00 of COFINS.
    EXPECT_DOUBLE_EQ(n(r["total_a_recolher"]), 36.5);
}

TEST_F(GestaoLivros, ciap_de_um_bem_no_terceiro_mes) {
    auto bem = std::make_shared<BemImobilizado>();
    bem->descricao = "Forno";
    bem->valor_icms_credito = Decimal(100);
    bem->numero_parcelas = 48;
    // The month of entry counts as the first instalment: January 1, February 2, March 3.
    bem->data_entrada = instante_utc(2026, 1, 15);
    gravar(bem);
    auto r = g("ciap", {2026, 3});
    ASSERT_EQ(r["ok"], true) << r.dump();
    ASSERT_EQ(r["linhas"].size(), 1u);
    EXPECT_EQ(r["linhas"][0]["parcela_atual"], 3);
    EXPECT_DOUBLE_EQ(n(r["linhas"][0]["credito_mes"]), 2.08);  // 100.00 / 48
    EXPECT_EQ(r["linhas"][0]["situacao"], "Apropriando");
    // The asset's credit reaches the ICMS of the same month, with no note entered in March.
    EXPECT_DOUBLE_EQ(n(g("apuracao_icms", {2026, 3})["credito_ciap"]), 2.08);
}

TEST_F(GestaoLivros, cada_livro_sob_a_sua_chave_e_periodo_recusado) {
    // Bia's group holds the single key "Ciap"; each refusal below names the key she lacks, and
    // seeing the ICMS and closing it share one.
    usuario("Bia", "bia", "senha-bia", grupo_gestao("Fiscal", "Ciap"));
    gestao.sair();
    entrar_gestao("bia", "senha-bia");
    EXPECT_EQ(g("ciap", {2026, 3})["ok"], true);
    EXPECT_EQ(g("apuracao_icms", {2026, 3})["requer_autorizacao"], "ApuracaoIcms");
    EXPECT_EQ(g("fechar_apuracao_icms", {2026, 3})["requer_autorizacao"], "ApuracaoIcms");
    EXPECT_EQ(g("efd_contribuicoes", {2026, 3})["requer_autorizacao"], "SpedContribuicoes");
    EXPECT_EQ(contar("apuracoes_icms"), 0);
    gestao.sair();
    // With nobody logged in the answer is the login one, even for the ledger Bia could open.
    EXPECT_EQ(g("ciap", {2026, 3}), PdvApi::_sem_login());

    entrar_gestao("ana", "senha-ana");
    struct Caso {
        std::string operacao;
        Json argumentos;
        std::string erro;
    };
    // The last year is 2^32 + 2026, whose low 32 bits are exactly 2026: cut to 32 bits before the
    // check, it would pass as a good year.
    const std::vector<Caso> casos = {
        {"apuracao_icms", {2026, 13}, "Mês inválido (use 1 a 12)."},
        {"fechar_apuracao_icms", {2026, 0}, "Mês inválido (use 1 a 12)."},
        {"ciap", {1999, 5}, "Ano inválido."},
        {"efd_contribuicoes", {int64_t(1) << 32 | 2026, 3}, "Ano inválido."},  // not read as 2026
    };
    for (const auto& c : casos) {
        auto r = g(c.operacao, c.argumentos);
        EXPECT_EQ(r["ok"], false) << c.argumentos.dump();
        EXPECT_EQ(r["erro"], c.erro) << c.argumentos.dump();
    }
    EXPECT_EQ(contar("apuracoes_icms"), 0);
    // A year of the wrong type throws instead of answering; the wrong values above come back as ok
    // false with a message.
    EXPECT_THROW(g("apuracao_icms", {"2026", 3}), pdv::ArgumentosInvalidosError);
}
