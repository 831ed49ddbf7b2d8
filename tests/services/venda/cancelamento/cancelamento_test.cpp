// Cancelling a sale: stock, points and cash come back exactly once, the status and the audit,
// the credit title cancelled with it when nothing of it was paid, and each refusal leaving every
// table as it was.
#include <gtest/gtest.h>

#include "apoio/mensagem.h"
#include "pelmar_core/models/administracao.h"
#include "pelmar_core/services/venda/devolucao_service.h"
#include "services/venda/devolucao/vendas_de_teste.h"

using namespace pelmar;
using namespace pelmar::core;
using namespace pelmar::core::venda_service;

namespace {

// Sales here are made through the fixture's real sale path or written straight into the tables,
// then cancelled through the two helpers below. Each helper call opens its own session, so the
// cancellation never works on a record the test body already holds loaded.
class Cancelamento : public teste::VendasDeTeste {
protected:
    // " Ana " is padded on purpose: the first test expects it back trimmed as the audit's
    // autorizado_por_nome, while "Maria" comes back as usuario_nome.
    static std::shared_ptr<Venda> cancelar(int64_t venda_id, const char* motivo = "Cliente desistiu") {
        auto s = sessao();
        return cancelar_venda(s, venda_id, motivo, " Ana ", "Maria");
    }
    // The session lives inside the lambda, so it is already destroyed when the exception leaves
    // it. A retrato() taken afterwards therefore compares what really stayed in the database, not
    // changes still pending in the refused session.
    static std::string recusa_de(int64_t venda_id, const std::string& motivo = "Cliente desistiu") {
        return teste::mensagem_de<ItemInvalidoError>([&] {
            auto s = sessao();
            cancelar_venda(s, venda_id, motivo);
        });
    }
};

}  // namespace

TEST_F(Cancelamento, estoque_pontos_e_dinheiro_voltam_uma_vez_so) {
    int64_t arroz = produto("Arroz", "20.00", "10");
    int64_t feijao = produto("Feijão", "8.00", "10");
    int64_t sal = produto("Sal", "2.00", "10", /*controla_estoque=*/false);
    // A starting balance of 5 rather than 0 tells the sale's 50 points being taken back apart from
    // the balance being wiped.
    int64_t joao = cliente("João", "0", 5);
    fidelidade("1.00", std::nullopt);  // one point per real
    auto caixa = abrir_caixa(1);
    auto venda = vender({{arroz, "2"}, {feijao, "1"}, {sal, "1"}}, "Dinheiro", 1, joao);  // 50.00, 50 points
    // These three stop the test if the sale moved nothing; otherwise the "back as before" checks
    // further down would pass without a cancellation doing any work. The drawer holds 100.00
    // before the sale, so 40.00 + 8.00 + 2.00 in cash makes 150.00.
    ASSERT_EQ(venda->pontos_gerados, 50);
    ASSERT_EQ(reler<Pessoa>(joao)->pontos, 55);
    ASSERT_EQ(saldo(caixa->id), d("150.00"));

    // The reason is sent with spaces around it and must reach the audit text without them.
    auto c = cancelar(venda->id, "  Cliente desistiu  ");
    EXPECT_EQ(c->status, "Cancelada");
    EXPECT_EQ(reler<Venda>(venda->id)->status, "Cancelada");
    EXPECT_EQ(reler<Produto>(arroz)->estoque, d("10"));
    EXPECT_EQ(reler<Produto>(feijao)->estoque, d("10"));
    EXPECT_EQ(reler<Produto>(sal)->estoque, d("10"));  // never moved
    EXPECT_EQ(reler<Pessoa>(joao)->pontos, 5);
    EXPECT_EQ(saldo(caixa->id), d("100.00"));

    auto s = sessao();
    // Three lines were sold but two entries are expected, because salt does not control stock.
    // Ordering by id makes entry 0 the rice, the first line of the sale.
    auto entradas = s.consultar<MovimentacaoEstoque>("WHERE tipo = 'Entrada' ORDER BY id");
    ASSERT_EQ(entradas.size(), 2u);
    EXPECT_EQ(entradas[0]->produto_id, arroz);
    EXPECT_EQ(entradas[0]->quantidade, d("2"));
    EXPECT_EQ(entradas[0]->estoque_apos, d("10"));
    EXPECT_EQ(entradas[0]->motivo, "Cancelamento da venda 1");
    EXPECT_EQ(entradas[0]->venda_id, std::optional<int64_t>(venda->id));
    auto devolucao = s.primeiro<MovimentoCaixa>("WHERE tipo = 'Devolucao'");
    ASSERT_TRUE(devolucao);
    EXPECT_EQ(devolucao->valor, d("50.00"));
    EXPECT_EQ(devolucao->descricao, std::optional<std::string>("Cancelamento da venda 1"));
    auto a = s.primeiro<RegistroAuditoria>("WHERE acao = 'CupomCancelado'");
    ASSERT_TRUE(a);
    EXPECT_EQ(a->descricao, "Venda 1 cancelada: Cliente desistiu");
    EXPECT_EQ(a->usuario_nome, std::optional<std::string>("Maria"));
    EXPECT_EQ(a->autorizado_por_nome, std::optional<std::string>("Ana"));
    EXPECT_EQ(a->documento, std::optional<std::string>("1"));
    EXPECT_EQ(a->valor, std::optional<Decimal>(d("50.00")));

    // Taken after the first cancellation, so an equal picture after the second attempt shows that
    // stock, points and cash were not given back twice.
    auto antes = retrato();
    EXPECT_EQ(recusa_de(venda->id), "Esta venda já está cancelada.");
    EXPECT_EQ(retrato(), antes);
}

TEST_F(Cancelamento, pontos_liquidos_saem_ou_voltam_sem_o_saldo_ficar_negativo) {
    // pontos_da_venda is the sale's net: points earned minus points redeemed. The cancellation
    // subtracts it from the balance, so a negative net adds: 7 - (-18) = 25, and 40 - 12 = 28.
    struct Caso {
        int64_t pontos_da_venda;
        int64_t saldo_antes;
        int64_t saldo_depois;
    };
    // Earned 12 and redeemed 30: net -18 gives 18 back. Earned 12 with 5 left: the balance stops at 0.
    const Caso casos[] = {{-18, 7, 25}, {12, 5, 0}, {12, 40, 28}, {0, 9, 9}};
    // All cases share one store, so each round gets its own sale number, product and customer.
    int numero = 0;
    for (const auto& caso : casos) {
        SCOPED_TRACE(caso.pontos_da_venda);
        int64_t p = produto("Café", "10.00", "10");
        int64_t c = cliente("Cliente", "0", caso.saldo_antes);
        // The net points are handed in directly, which allows a negative or zero net without any
        // loyalty promotion in force.
        auto v = venda_gravada(++numero, {{p, "1", "10.00"}}, "Dinheiro", std::nullopt, c, caso.pontos_da_venda);
        cancelar(v->id);
        EXPECT_EQ(reler<Pessoa>(c)->pontos, caso.saldo_depois);
    }
}

TEST_F(Cancelamento, depois_do_caixa_fechado_estoque_e_pontos_voltam_sem_movimento_de_caixa) {
    int64_t p = produto("Vinho", "60.00", "3");
    int64_t c = cliente("Rita", "0", 0);
    // One point per 10.00 spent, so the 60.00 sale earns 6 points for the cancellation to take
    // back.
    fidelidade("10.00", std::nullopt);
    auto caixa = abrir_caixa(1);
    auto venda = vender({{p, "1"}}, "Dinheiro", 1, c);
    {
        auto s = sessao();
        // 160.00 is the 100.00 the drawer started with plus this sale's 60.00.
        caixa_service::fechar(s, caixa->id, "160.00");
    }
    // Counted after the closing, so only the cancellation itself could raise it.
    int64_t movimentos = contar("movimentos_caixa");
    cancelar(venda->id);
    EXPECT_EQ(reler<Venda>(venda->id)->status, "Cancelada");
    EXPECT_EQ(reler<Produto>(p)->estoque, d("3"));
    EXPECT_EQ(reler<Pessoa>(c)->pontos, 0);
    EXPECT_EQ(contar("movimentos_caixa"), movimentos);
}

TEST_F(Cancelamento, recusas_deixam_tudo_como_estava) {
    int64_t p = produto("Caneca", "5.00", "10");
    auto venda = vender({{p, "3"}});
    auto devolvida = vender({{p, "2"}});
    {
        auto s = sessao();
        devolucao_service::registrar(s, devolvida->numero, Json::array({{{"produto_id", p}, {"quantidade", "1"}}}),
                                     "Defeito");
    }
    // The return is stored as a row of the sales table too, right after the sale it belongs to.
    // The assertion on tipo guards the id + 1 guess before the row is used as a case below.
    auto registro_de_devolucao = reler<Venda>(devolvida->id + 1);
    ASSERT_EQ(registro_de_devolucao->tipo, "Devolucao");
    // "Venda 1 cancelada: " takes 19 of the audit's 500 characters.
    const std::string longo(482, 'x');
    struct Caso {
        int64_t venda_id;
        std::string motivo;
        std::string mensagem;
    };
    const Caso casos[] = {
        {venda->id + 100, "Cliente desistiu", "Venda não encontrada."},
        {venda->id, "   ", "Informe o motivo do cancelamento."},
        {venda->id, longo, "O motivo pode ter no máximo 481 caracteres."},
        {devolvida->id, "Cliente desistiu",
         "A venda 2 já tem devolução ou troca registrada — registre a devolução dos itens restantes em vez de "
         "cancelá-la."},
        {registro_de_devolucao->id, "Cliente desistiu",
         "O número 3 é de uma devolução ou troca, não de uma venda — não pode ser cancelado."},
    };
    // One picture serves every case: a refusal that wrote something shows up under its own
    // SCOPED_TRACE message.
    auto antes = retrato();
    for (const auto& caso : casos) {
        SCOPED_TRACE(caso.mensagem);
        EXPECT_EQ(recusa_de(caso.venda_id, caso.motivo), caso.mensagem);
        EXPECT_EQ(retrato(), antes);
    }
    // 19 + 481 = 500 fills the audit's description exactly, one character less than the refused
    // reason. It runs last because it does change the store, and it also shows that the refusals
    // left sale 1 open to cancelling.
    EXPECT_EQ(cancelar(venda->id, std::string(481, 'x').c_str())->status, "Cancelada");
}

TEST_F(Cancelamento, venda_no_crediario_sem_nada_pago_cancela_o_titulo_e_as_parcelas) {
    int64_t p = produto("Geladeira", "1000.00", "2");
    int64_t ana = cliente("Ana", "5000");
    auto venda = vender({{p, "1"}}, "Crediario", std::nullopt, ana, condicao("3x 2%", 3, 30, 30, "2"));
    {
        auto s = sessao();
        // Equal instalments at 2% a period: 1000 x 0.02 / (1 - 1.02^-3) = 346.7547, and three of
        // them make 1040.26. The debt includes the interest, so the zero at the end covers it as
        // well as the price.
        ASSERT_EQ(saldo_devedor(s, ana), d("1040.26"));
    }
    cancelar(venda->id);
    // A new session, so the title and its instalments are read as the cancellation left them.
    auto s = sessao();
    auto titulo = s.primeiro<TituloFinanceiro>("WHERE venda_id = ?", {venda->id});
    ASSERT_TRUE(titulo);
    EXPECT_EQ(titulo->status, "Cancelado");
    auto parcelas = s.consultar<ParcelaFinanceira>("WHERE titulo_id = ?", {titulo->id});
    ASSERT_EQ(parcelas.size(), 3u);
    for (auto& parcela : parcelas) EXPECT_EQ(parcela->status, "Cancelada");
    EXPECT_TRUE(saldo_devedor(s, ana).zero());
}

TEST_F(Cancelamento, venda_no_crediario_com_parcela_paga_vai_para_a_retaguarda) {
    int64_t p = produto("Geladeira", "1000.00", "2");
    int64_t ana = cliente("Ana", "5000");
    auto venda = vender({{p, "1"}}, "Crediario", std::nullopt, ana, condicao("2x", 2));
    {
        auto s = sessao();
        auto titulo = s.primeiro<TituloFinanceiro>("WHERE venda_id = ?", {venda->id});
        auto primeira = s.primeiro<ParcelaFinanceira>("WHERE titulo_id = ? AND numero = 1", {titulo->id});
        // The payment is written by hand, as a settlement row plus the instalment's status. A
        // partial payment of one instalment is already enough for the refusal.
        auto pg = std::make_shared<LiquidacaoParcela>();
        pg->parcela_id = primeira->id;
        pg->valor_principal = d("200.00");
        s.adicionar(pg);
        primeira->status = "Parcial";
        // Without the commit the cancellation, which runs in another session, would not see the
        // payment.
        s.commit();
    }
    auto antes = retrato();
    EXPECT_EQ(recusa_de(venda->id),
              "A venda 1 tem parcelas do crediário já pagas ou renegociadas — cancele-a pela retaguarda.");
    EXPECT_EQ(retrato(), antes);
}

// A cancellation reads its sale's lines by sale: a file made before the index gets it at the
// next start, and the lookup uses it instead of scanning every line ever sold.
TEST_F(Cancelamento, as_linhas_da_venda_sao_lidas_pelo_indice_tambem_em_arquivo_antigo) {
    {
        auto s = database::nova_sessao();
        s.executar("DROP INDEX ix_venda_itens_venda_id");
        s.commit();
    }
    database::_reiniciar_estado();
    database::inicializar_instalacao();
    auto s = database::nova_sessao();
    auto plano = s.linhas("EXPLAIN QUERY PLAN SELECT id FROM venda_itens WHERE venda_id = ?", {int64_t{1}});
    ASSERT_FALSE(plano.empty());
    EXPECT_NE(std::get<std::string>(plano.back().back()).find("ix_venda_itens_venda_id"), std::string::npos);
}
