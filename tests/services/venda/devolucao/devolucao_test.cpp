// Returns and exchanges: what can still be returned, each return a record of its own with the
// next number, stock and cash back, the exchange credit, the audit, and every refusal leaving
// every table exactly as it was.
#include <gtest/gtest.h>

#include "apoio/mensagem.h"
#include "pelmar_core/models/administracao.h"
#include "pelmar_core/services/venda/devolucao_service.h"
#include "services/venda/devolucao/vendas_de_teste.h"

using namespace pelmar;
using namespace pelmar::core;
using namespace pelmar::core::devolucao_service;

namespace {

// Registers returns and exchanges against earlier sales and follows their effect on stock, cash,
// loyalty points and credit titles. A sale is either made through the sale service or planted as a
// record by venda_gravada when a test needs exact line totals, a chosen number or a chosen status.
// Each return runs in its own session, so a later one is worked out from what earlier ones saved.
// Two derived fixtures reuse these helpers: one for sales on credit, where a return lowers the
// installments from the last backwards, and one for sales with discounts or points applied to the
// whole sale.
class Devolucao : public teste::VendasDeTeste {
protected:
    // The names "Maria" and "Ana" are fixed here and reappear in the audit assertions as the user
    // and the authoriser. The order of tipo and motivo differs from that of registrar, and both
    // are text, so swapping them would still compile.
    static Resultado devolver(int64_t numero, Json itens, const char* tipo = "Devolucao",
                              std::optional<int64_t> operador_id = std::nullopt, const char* motivo = "Defeito") {
        auto s = sessao();
        return registrar(s, numero, itens, motivo, tipo, "Maria", "Ana", operador_id);
    }

    // The quantity stays a Json value so that a test can send text, a number or null exactly as a
    // caller might.
    static Json um(int64_t produto, Json quantidade) {
        return Json::array({{{"produto_id", produto}, {"quantidade", quantidade}}});
    }

    static Json disponiveis(int64_t numero) {
        auto s = sessao();
        return itens_disponiveis(s, numero);
    }

    // Names DevolucaoError, so the refusal is expected as the return service's own error type and
    // not merely with the right text.
    static std::string recusa_de(int64_t numero, Json itens, const char* tipo = "Devolucao",
                                 const char* motivo = "Defeito") {
        return teste::mensagem_de<DevolucaoError>([&] { devolver(numero, itens, tipo, std::nullopt, motivo); });
    }

    // Ordered by id, so the entries come back in the order in which the returns were registered.
    static std::vector<std::shared_ptr<MovimentacaoEstoque>> entradas(int64_t produto) {
        auto s = sessao();
        return s.consultar<MovimentacaoEstoque>("WHERE produto_id = ? AND tipo = 'Entrada' ORDER BY id", {produto});
    }
};

}  // namespace

TEST_F(Devolucao, um_e_depois_dois_de_uma_linha_de_tres_esgotam_a_linha_e_o_seguinte_ve_zero) {
    int64_t caneca = produto("Caneca", "5.00", "10");
    auto venda = vender({{caneca, "3"}});  // sale 1; stock 7
    ASSERT_EQ(venda->numero, 1);

    auto r1 = devolver(1, um(caneca, "1"));
    // Returns draw from the same number sequence as sales, so the first return after sale 1 is
    // number 2.
    EXPECT_EQ(r1.venda->numero, 2);
    EXPECT_EQ(r1.venda->tipo, "Devolucao");
    // The link to the original sale holds its row id, not the sale number that the caller passed
    // in.
    EXPECT_EQ(r1.venda->venda_origem_id, std::optional<int64_t>(venda->id));
    EXPECT_EQ(r1.venda->total, d("5.00"));
    EXPECT_EQ(r1.venda->motivo, std::optional<std::string>("Defeito"));
    EXPECT_TRUE(r1.credito.zero());
    Json lista = disponiveis(1);
    ASSERT_EQ(lista["itens"].size(), 1u);
    // The bought quantity stays at 3 while the available one falls, 3 - 1 = 2.
    EXPECT_EQ(lista["itens"][0]["quantidade_comprada"], 3.0);
    EXPECT_EQ(lista["itens"][0]["quantidade_disponivel"], 2.0);

    auto r2 = devolver(1, um(caneca, 2));
    EXPECT_EQ(r2.venda->numero, 3);
    EXPECT_EQ(r2.venda->total, d("10.00"));
    // A line with nothing left drops out of the list instead of showing 0. Asking for it anyway
    // still gets a refusal that names the product.
    EXPECT_TRUE(disponiveis(1)["itens"].empty());
    EXPECT_EQ(recusa_de(1, um(caneca, "1")), "Caneca: só 0 disponível para devolução/troca.");

    EXPECT_EQ(reler<Produto>(caneca)->estoque, d("10"));
    auto e = entradas(caneca);
    ASSERT_EQ(e.size(), 2u);
    EXPECT_EQ(e[0]->quantidade, d("1"));
    // Stock goes 10 - 3 = 7 with the sale, then 8 after the first return and 10 after the second.
    EXPECT_EQ(e[0]->estoque_apos, d("8"));
    EXPECT_EQ(e[0]->motivo, "Devolução da venda 1");
    // The stock entry points to the return's own record, while its text names the original sale.
    EXPECT_EQ(e[0]->venda_id, std::optional<int64_t>(r1.venda->id));
    EXPECT_EQ(e[1]->estoque_apos, d("10"));

    auto s = sessao();
    auto auditoria = s.consultar<RegistroAuditoria>("WHERE acao = 'VendaDevolvida' ORDER BY id");
    ASSERT_EQ(auditoria.size(), 2u);
    EXPECT_EQ(auditoria[0]->descricao, "Devolução da venda 1: Defeito");
    EXPECT_EQ(auditoria[0]->usuario_nome, std::optional<std::string>("Maria"));
    EXPECT_EQ(auditoria[0]->autorizado_por_nome, std::optional<std::string>("Ana"));
    // The audit document is the number of the original sale, 1, and not the return's number, 2.
    EXPECT_EQ(auditoria[0]->documento, std::optional<std::string>("1"));
    EXPECT_EQ(auditoria[0]->valor, std::optional<Decimal>(d("5.00")));
    auto linhas = s.consultar<VendaItem>("WHERE venda_id = ?", {r2.venda->id});
    ASSERT_EQ(linhas.size(), 1u);
    EXPECT_EQ(linhas[0]->quantidade, d("2"));
    EXPECT_EQ(linhas[0]->preco_unitario, d("5.00"));
    EXPECT_EQ(linhas[0]->total, d("10.00"));
    // The return's line carries only the refund, 2 x 5.00 = 10.00, with no discount and no
    // promotion of its own.
    EXPECT_TRUE(linhas[0]->desconto.zero());
    EXPECT_FALSE(linhas[0]->promocao_id);
}

TEST_F(Devolucao, duas_linhas_do_mesmo_produto_num_pedido_contam_juntas_e_a_segunda_ve_um) {
    int64_t caneca = produto("Caneca", "5.00", "10");
    vender({{caneca, "3"}});
    auto antes = retrato();
    // Neither line alone exceeds the 3 sold, but together they ask for 4. The first takes 2, so
    // the second finds 1 left and the whole request is refused.
    Json itens = Json::array({{{"produto_id", caneca}, {"quantidade", "2"}}, {{"produto_id", caneca}, {"quantidade", "2"}}});
    EXPECT_EQ(recusa_de(1, itens), "Caneca: só 1 disponível para devolução/troca.");
    EXPECT_EQ(retrato(), antes);
}

TEST_F(Devolucao, um_de_tres_vendidos_por_9_98_devolve_3_33_e_o_ultimo_fecha_no_que_foi_pago) {
    int64_t kit = produto("Kit", "3.33", "0");
    // The line was charged 9.98, one cent less than 3 x 3.33. Refunds must follow the amount
    // charged, not the list price.
    venda_gravada(1, {{kit, "3", "9.98"}});
    // The listed unit value is not rounded: 9.98 / 3 = 3.3266... Rounding to cents takes place
    // only when a refund is worked out.
    EXPECT_DOUBLE_EQ(disponiveis(1)["itens"][0]["valor_unitario"].get<double>(), 9.98 / 3);
    EXPECT_EQ(devolver(1, um(kit, "1")).venda->total, d("3.33"));  // 3.3266... half-up
    EXPECT_EQ(devolver(1, um(kit, "1")).venda->total, d("3.33"));
    // The last unit gets what is left of 9.98, so the three refunds add up to what was charged.
    EXPECT_EQ(devolver(1, um(kit, "1")).venda->total, d("3.32"));
}

TEST_F(Devolucao, venda_de_um_produto_em_duas_linhas_aparece_uma_vez_e_volta_inteira) {
    int64_t copo = produto("Copo", "5.00", "20");
    int64_t prato = produto("Prato", "8.00", "20");
    // The same product sits on two lines at different unit prices, 10.00 for two and 4.00 for one,
    // with another product between them.
    venda_gravada(1, {{copo, "2", "10.00"}, {prato, "1", "8.00"}, {copo, "1", "4.00"}});

    Json lista = disponiveis(1);
    ASSERT_EQ(lista["itens"].size(), 2u);
    EXPECT_EQ(lista["itens"][0]["produto_id"], copo);
    EXPECT_EQ(lista["itens"][0]["quantidade_comprada"], 3.0);
    EXPECT_EQ(lista["itens"][0]["quantidade_disponivel"], 3.0);
    // The lines are merged into 3 units for 14.00, so the unit value is the average, 4.666...
    EXPECT_DOUBLE_EQ(lista["itens"][0]["valor_unitario"].get<double>(), 14.0 / 3);
    EXPECT_EQ(lista["itens"][1]["produto_id"], prato);

    auto r = devolver(1, um(copo, "3"));
    // Returning all three gives exactly 14.00. Multiplying a unit value already rounded to 4.67
    // would give 14.01.
    EXPECT_EQ(r.venda->total, d("14.00"));
    // 20 + 3 = 23: the planted sale took nothing out of stock, so only the return moves it.
    EXPECT_EQ(reler<Produto>(copo)->estoque, d("23"));
    ASSERT_EQ(disponiveis(1)["itens"].size(), 1u);
    EXPECT_EQ(disponiveis(1)["itens"][0]["produto_id"], prato);
}

TEST_F(Devolucao, quantidade_com_virgula_com_ponto_ou_numero_e_lida_como_decimal) {
    int64_t queijo = produto("Queijo kg", "40.00", "10");
    venda_gravada(1, {{queijo, "3", "120.00"}});
    // At 40.00 a kilo, 0.5 gives 20.00, 0.25 gives 10.00 and 0.125 gives 5.00. The spaces around
    // the second text are ignored.
    EXPECT_EQ(devolver(1, um(queijo, "0,5")).venda->total, d("20.00"));
    EXPECT_EQ(devolver(1, um(queijo, " 0.25 ")).venda->total, d("10.00"));
    EXPECT_EQ(devolver(1, um(queijo, 0.125)).venda->total, d("5.00"));
    // 0.5 + 0.25 + 0.125 = 0.875 returned, which leaves 3 - 0.875 = 2.125.
    EXPECT_EQ(disponiveis(1)["itens"][0]["quantidade_disponivel"], 2.125);
}

TEST_F(Devolucao, devolucao_so_tira_dinheiro_da_gaveta_quando_a_venda_foi_em_dinheiro) {
    // One payment form and the drawer balance expected once the sale and the return are both
    // recorded.
    struct Caso {
        const char* forma;
        const char* saldo_depois;
    };
    // 100 of fund, + 45 of the sale and - 30 of the return when they are cash.
    const Caso casos[] = {{"Dinheiro", "115.00"}, {"Cartao Credito", "100.00"}, {"Pix", "100.00"}};
    int64_t operador = 0;
    for (const auto& caso : casos) {
        SCOPED_TRACE(caso.forma);
        // Each case gets an operator of its own, so its cash session starts from the fund alone
        // and no earlier case affects the balance.
        ++operador;
        int64_t p = produto("Toalha", "15.00", "10");
        auto caixa = abrir_caixa(operador);
        auto venda = vender({{p, "3"}}, caso.forma, operador);  // 45.00
        auto r = devolver(venda->numero, um(p, "2"), "Devolucao", operador);
        EXPECT_EQ(r.venda->caixa_sessao_id, std::optional<int64_t>(caixa->id));
        EXPECT_EQ(r.venda->forma_pagamento, caso.forma);
        auto s = sessao();
        auto movs = s.consultar<MovimentoCaixa>("WHERE venda_id = ? AND tipo = 'Devolucao'", {r.venda->id});
        // The movement is written for every payment form, with the form on it. What differs is the
        // balance, where only the cash movements count.
        ASSERT_EQ(movs.size(), 1u);
        EXPECT_EQ(movs[0]->valor, d("30.00"));
        EXPECT_EQ(movs[0]->forma_pagamento, std::optional<std::string>(caso.forma));
        EXPECT_EQ(movs[0]->descricao, std::optional<std::string>("Devolução da venda " + std::to_string(venda->numero)));
        EXPECT_EQ(saldo(caixa->id), d(caso.saldo_depois));
    }
}

TEST_F(Devolucao, sem_caixa_aberto_do_operador_a_devolucao_nao_move_dinheiro) {
    int64_t p = produto("Toalha", "15.00", "10");
    auto caixa = abrir_caixa(1);
    auto venda = vender({{p, "1"}}, "Dinheiro", 1);
    {
        auto s = sessao();
        // 100.00 of fund plus 15.00 of the sale. Once this session is closed, operator 1 has no
        // open one when the return is registered.
        caixa_service::fechar(s, caixa->id, "115.00");
    }
    auto r = devolver(venda->numero, um(p, "1"), "Devolucao", 1);
    // The return still goes through without a cash session: it has no session id and no movement,
    // but the goods do come back to stock.
    EXPECT_FALSE(r.venda->caixa_sessao_id);
    EXPECT_EQ(contar("movimentos_caixa", "tipo = 'Devolucao'"), 0);
    EXPECT_EQ(reler<Produto>(p)->estoque, d("10"));
}

TEST_F(Devolucao, troca_da_credito_do_valor_devolvido_sem_movimento_de_caixa) {
    int64_t p = produto("Camisa", "49.90", "5");
    auto caixa = abrir_caixa(1);
    auto venda = vender({{p, "2"}}, "Dinheiro", 1);
    // Counted after the sale, so that the check below isolates what the exchange itself adds to
    // the cash movements.
    int64_t movimentos = contar("movimentos_caixa");
    auto r = devolver(venda->numero, um(p, "1"), "Troca", 1, "  Tamanho errado  ");
    EXPECT_EQ(r.venda->tipo, "Troca");
    EXPECT_EQ(r.venda->total, d("49.90"));
    // The credit equals the value of the returned goods. In a plain return the credit is zero and
    // the total is what is handed back.
    EXPECT_EQ(r.credito, d("49.90"));
    // The reason is stored without the spaces around it, and the audit text uses the trimmed form
    // too.
    EXPECT_EQ(r.venda->motivo, std::optional<std::string>("Tamanho errado"));
    EXPECT_EQ(contar("movimentos_caixa"), movimentos);
    // 100.00 of fund plus 2 x 49.90 = 199.80. The exchange takes nothing out of the drawer.
    EXPECT_EQ(saldo(caixa->id), d("199.80"));
    EXPECT_EQ(entradas(p).at(0)->motivo, "Troca da venda 1");
    auto s = sessao();
    auto a = s.primeiro<RegistroAuditoria>("WHERE acao = 'VendaTrocada'");
    ASSERT_TRUE(a);
    EXPECT_EQ(a->descricao, "Troca da venda 1: Tamanho errado");
    EXPECT_EQ(a->valor, std::optional<Decimal>(d("49.90")));
}

TEST_F(Devolucao, cada_recusa_deixa_todas_as_tabelas_como_estavam) {
    int64_t caneca = produto("Caneca", "5.00", "10");
    int64_t fora = produto("Pires", "3.00", "10");
    abrir_caixa(1);
    vender({{caneca, "3"}}, "Dinheiro", 1);
    // Sale 2 is planted as cancelled for the case that tries to return it. It also takes up number
    // 2, which is why the record after all the refusals gets 3.
    venda_gravada(2, {{caneca, "1", "5.00"}}, "Dinheiro", std::nullopt, std::nullopt, 0, "Cancelada");
    // One character more than the 200 the message allows.
    const std::string longo(201, 'x');
    // The reason and the message are held as std::string because the long reason is built at run
    // time; the struct keeps its own copy.
    struct Caso {
        int64_t numero;
        Json itens;
        const char* tipo;
        std::string motivo;
        std::string mensagem;
    };
    // Each row spoils one thing in a request against sale 1 or changes the sale number. The last
    // row pairs a valid item with one from outside the sale, so a good first item must not be
    // registered before the second is refused.
    const Caso casos[] = {
        {1, um(caneca, "1"), "Estorno", "Defeito", "Tipo inválido — use Devolucao ou Troca."},
        {1, um(caneca, "1"), "Devolucao", "   ", "Informe o motivo."},
        {1, um(caneca, "1"), "Devolucao", longo, "O motivo pode ter no máximo 200 caracteres."},
        {1, Json::array(), "Devolucao", "Defeito", "Selecione ao menos um item."},
        {1, Json::object(), "Troca", "Defeito", "Selecione ao menos um item."},
        {99, um(caneca, "1"), "Devolucao", "Defeito", "Venda 99 não encontrada."},
        {2, um(caneca, "1"), "Devolucao", "Defeito", "Esta venda foi cancelada — não há o que devolver."},
        {1, um(caneca, "abc"), "Devolucao", "Defeito", "Quantidade inválida."},
        {1, um(caneca, "0"), "Devolucao", "Defeito", "Quantidade inválida."},
        {1, um(caneca, "-1"), "Devolucao", "Defeito", "Quantidade inválida."},
        {1, um(caneca, "0,0005"), "Devolucao", "Defeito", "Quantidade inválida."},
        {1, um(caneca, nullptr), "Devolucao", "Defeito", "Quantidade inválida."},
        {1, um(fora, "1"), "Devolucao", "Defeito", "Item não pertence a esta venda."},
        {1, Json::array({{{"produto_id", "x"}, {"quantidade", "1"}}}), "Troca", "Defeito",
         "Item não pertence a esta venda."},
        {1, um(caneca, "3,5"), "Devolucao", "Defeito", "Caneca: só 3 disponível para devolução/troca."},
        {1, Json::array({{{"produto_id", caneca}, {"quantidade", "1"}}, {{"produto_id", fora}, {"quantidade", "1"}}}),
         "Devolucao", "Defeito", "Item não pertence a esta venda."},
    };
    auto antes = retrato();
    for (const auto& caso : casos) {
        SCOPED_TRACE(caso.mensagem);
        EXPECT_EQ(recusa_de(caso.numero, caso.itens, caso.tipo, caso.motivo.c_str()), caso.mensagem);
        // Compared after every case, so a refusal that leaves something behind is reported under
        // its own message and not at the end of the loop.
        EXPECT_EQ(retrato(), antes);
    }
    // No number was consumed by the refusals: the next record takes 3.
    EXPECT_EQ(devolver(1, um(caneca, "1")).venda->numero, 3);
}

TEST_F(Devolucao, numero_de_duas_vendas_vindas_de_terminais_diferentes_e_recusado) {
    int64_t p = produto("Caneca", "5.00", "10");
    venda_gravada(5, {{p, "1", "5.00"}});
    // Two sales share number 5. The number alone cannot tell which one is meant, so the service
    // has to refuse instead of picking one.
    venda_gravada(5, {{p, "2", "10.00"}});
    auto antes = retrato();
    const std::string esperado =
        "Há 2 vendas com o número 5 (de terminais diferentes) — registre a devolução pela retaguarda.";
    EXPECT_EQ(recusa_de(5, um(p, "1")), esperado);
    // Listing what can be returned fails with the same message, so the ambiguity already shows
    // before any return is attempted.
    EXPECT_EQ(teste::mensagem_de<DevolucaoError>([&] { disponiveis(5); }), esperado);
    EXPECT_EQ(retrato(), antes);
}

TEST_F(Devolucao, uma_devolucao_de_mesmo_numero_nao_confunde_a_venda) {
    // A return record numbered like a sale from elsewhere is not a sale: only `Venda` rows count.
    int64_t p = produto("Caneca", "5.00", "10");
    auto v = venda_gravada(5, {{p, "2", "10.00"}});
    auto s = sessao();
    auto troca = std::make_shared<Venda>();
    troca->numero = 5;
    troca->tipo = "Troca";
    // An origin that is not the id of the sale above, so this record cannot count as an exchange
    // of that sale either.
    troca->venda_origem_id = v->id + 100;
    s.adicionar(troca);
    s.commit();
    // The lookup finds one sale and raises no error about duplicated numbers, although two records
    // carry number 5.
    EXPECT_EQ(disponiveis(5)["venda_id"], v->id);
}

TEST_F(Devolucao, devolucao_cancelada_nao_conta_como_devolvida) {
    int64_t p = produto("Caneca", "5.00", "10");
    venda_gravada(1, {{p, "3", "15.00"}});
    auto r = devolver(1, um(p, "3"));
    {
        auto s = sessao();
        auto reg = s.obter<Venda>(r.venda->id);
        // Only the status of the return is changed. That alone must make its three units available
        // again.
        reg->status = "Cancelada";
        s.commit();
    }
    EXPECT_EQ(disponiveis(1)["itens"][0]["quantidade_disponivel"], 3.0);
}

// ---- returns from a credit sale ---------------------------------------------------------------------

class DevolucaoCrediario : public Devolucao {
protected:
    // Goes from the sale to its title and then to the installments. The title is used without a
    // check, so call this only for a sale that has one.
    static std::vector<std::shared_ptr<ParcelaFinanceira>> parcelas(int64_t venda_id) {
        auto s = sessao();
        auto t = s.primeiro<TituloFinanceiro>("WHERE venda_id = ?", {venda_id});
        return s.consultar<ParcelaFinanceira>("WHERE titulo_id = ? ORDER BY numero", {t->id});
    }
    static std::shared_ptr<TituloFinanceiro> titulo(int64_t venda_id) {
        auto s = sessao();
        return s.primeiro<TituloFinanceiro>("WHERE venda_id = ?", {venda_id});
    }
    // The first installment settled in full, as the back office would record it.
    static void pagar_a_primeira(int64_t venda_id) {
        auto s = sessao();
        // This installment was loaded through another session inside parcelas, so it serves only
        // to supply the id and the value.
        auto primeira = parcelas(venda_id).at(0);
        auto pg = std::make_shared<LiquidacaoParcela>();
        pg->parcela_id = primeira->id;
        pg->valor_principal = primeira->valor;
        s.adicionar(pg);
        // The row is loaded again through s so that the new status is saved by the commit below
        // together with the settlement.
        s.obter<ParcelaFinanceira>(primeira->id)->status = "Paga";
        s.commit();
    }
};

TEST_F(DevolucaoCrediario, devolucao_abate_das_ultimas_parcelas_o_que_a_mercadoria_custou_no_crediario) {
    int64_t cadeira = produto("Cadeira", "100.00", "20");
    int64_t ana = cliente("Ana", "5000");
    int64_t plano = condicao("3x 2%", 3, 30, 30, "2");
    // Ten chairs make 1000.00 of goods, which become 1040.26 in three installments at 2 %.
    auto venda = vender({{cadeira, "10"}}, "Crediario", std::nullopt, ana, plano);
    ASSERT_EQ(titulo(venda->id)->valor_total, d("1040.26"));

    // One chair of 100.00: 100 x 1040.26 / 1000 = 104.026, so 104.03 off the last installment.
    auto r = devolver(venda->numero, um(cadeira, "1"));
    // The return record keeps the price of the goods, 100.00. The interest share shows only in the
    // title, which falls by 104.03.
    EXPECT_EQ(r.venda->total, d("100.00"));
    EXPECT_EQ(r.venda->forma_pagamento, "Crediario");
    auto p = parcelas(venda->id);
    ASSERT_EQ(p.size(), 3u);
    EXPECT_EQ(p[0]->valor, d("346.75"));
    EXPECT_EQ(p[1]->valor, d("346.75"));
    // 346.76 - 104.03 = 242.73. The reduction fits in the last installment, so the first two keep
    // their values and this one stays open.
    EXPECT_EQ(p[2]->valor, d("242.73"));
    EXPECT_EQ(p[2]->status, "Aberta");
    // 1040.26 - 104.03 = 936.23, which is also the customer's balance because nothing has been
    // paid.
    EXPECT_EQ(titulo(venda->id)->valor_total, d("936.23"));
    auto s = sessao();
    EXPECT_EQ(venda_service::saldo_devedor(s, ana), d("936.23"));
}

TEST_F(DevolucaoCrediario, devolucao_de_tudo_sem_nada_pago_zera_e_cancela_o_titulo) {
    int64_t p = produto("Sofá", "300.00", "2");
    int64_t ana = cliente("Ana", "1000");
    int64_t plano = condicao("3x", 3);
    auto venda = vender({{p, "1"}}, "Crediario", std::nullopt, ana, plano);
    devolver(venda->numero, um(p, "1"));
    // The installments are not deleted. They remain as rows with a value of zero and the status
    // "Cancelada", and the title follows them.
    for (auto& parcela : parcelas(venda->id)) {
        EXPECT_TRUE(parcela->valor.zero());
        EXPECT_EQ(parcela->status, "Cancelada");
    }
    EXPECT_EQ(titulo(venda->id)->status, "Cancelado");
    EXPECT_TRUE(titulo(venda->id)->valor_total.zero());
    auto s = sessao();
    EXPECT_TRUE(venda_service::saldo_devedor(s, ana).zero());
}

TEST_F(DevolucaoCrediario, devolucao_maior_que_o_que_resta_a_pagar_de_crediario_ja_pago_vai_para_a_retaguarda) {
    int64_t p = produto("Poltrona", "150.00", "4");
    int64_t ana = cliente("Ana", "1000");
    int64_t plano = condicao("3x", 3);
    auto venda = vender({{p, "2"}}, "Crediario", std::nullopt, ana, plano);  // 3 x 100.00
    {
        auto s = sessao();
        auto primeira = parcelas(venda->id).at(0);
        auto pg = std::make_shared<LiquidacaoParcela>();
        pg->parcela_id = primeira->id;
        // The whole first installment is settled, so 200.00 of the 300.00 is still owed.
        pg->valor_principal = d("100.00");
        s.adicionar(pg);
        auto linha = s.obter<ParcelaFinanceira>(primeira->id);
        linha->status = "Paga";
        s.commit();
    }
    auto antes = retrato();
    // Returning both chairs is worth 300.00 but only 200.00 is owed. The other 100.00 would be
    // money to hand back, so the return is refused as a whole and not cut down to what fits.
    EXPECT_EQ(recusa_de(venda->numero, um(p, "2")),
              "O cliente já pagou parte deste crediário e deve 200.00 — menos que os 300.00 desta devolução. "
              "Registre-a pela retaguarda.");
    EXPECT_EQ(retrato(), antes);
    // What is still owed can be returned: the last installment goes.
    auto r = devolver(venda->numero, um(p, "1"));
    EXPECT_EQ(r.venda->total, d("150.00"));
    auto ps = parcelas(venda->id);
    EXPECT_EQ(ps[2]->status, "Cancelada");
    // The 150.00 comes off from the end: 100.00 cancels the third installment and 50.00 comes off
    // the second, leaving 50.00.
    EXPECT_EQ(ps[1]->valor, d("50.00"));
    // The title keeps the paid 100.00 plus the 50.00 still open.
    EXPECT_EQ(titulo(venda->id)->valor_total, d("150.00"));
}

TEST_F(DevolucaoCrediario, troca_de_venda_no_crediario_deixa_o_titulo_como_estava) {
    int64_t p = produto("Sofá", "300.00", "2");
    int64_t ana = cliente("Ana", "1000");
    int64_t plano = condicao("3x", 3);
    auto venda = vender({{p, "1"}}, "Crediario", std::nullopt, ana, plano);
    // An exchange hands over a credit for the goods, so the debt must stay whole. Lowering the
    // title as well would give the customer the 300.00 twice.
    auto r = devolver(venda->numero, um(p, "1"), "Troca");
    EXPECT_EQ(r.credito, d("300.00"));
    EXPECT_EQ(titulo(venda->id)->valor_total, d("300.00"));
    EXPECT_EQ(titulo(venda->id)->status, "Aberto");
}

// ---- what a return gives back of a sale with sale-wide discounts ----------------------------------

class DevolucaoComDesconto : public Devolucao {
protected:
    // A cash sale of `linhas` with a manual discount and points redeemed, in the cash session of
    // operator 1.
    static std::shared_ptr<Venda> vender_com(const std::vector<std::pair<int64_t, const char*>>& linhas,
                                             const char* desconto, std::optional<int64_t> cliente_id = std::nullopt,
                                             int64_t pontos = 0) {
        venda_service::DadosVenda dados;
        dados.itens = Json::array();
        for (auto& [p, q] : linhas) dados.itens.push_back({{"produto_id", p}, {"quantidade", q}});
        dados.desconto_manual = desconto;
        dados.cliente_id = cliente_id;
        dados.pontos_resgatar = pontos;
        // The sale goes to operator 1, so the tests open that operator's cash session before
        // calling this.
        dados.operador_id = 1;
        auto s = sessao();
        return venda_service::finalizar_venda(s, dados);
    }
};

// Each line gives back its value less its share of the sale-wide discount, split by largest
// remainder as the sale's fiscal note splits it; the lines together give back what was paid.
TEST_F(DevolucaoComDesconto, cada_linha_devolve_seu_valor_menos_sua_parte_do_desconto_da_venda) {
    // One sale to build and the refund expected for each of its lines. linhas and devolvido run in
    // parallel, so they need the same length and order.
    struct Caso {
        const char* nome;
        std::vector<std::tuple<const char*, const char*>> linhas;  // price, quantity
        const char* desconto;
        std::vector<const char*> devolvido;  // each line returned whole, in order
    };
    const Caso casos[] = {
        // 4.00 over 10.00 and 30.00: 1.00 and 3.00.
        {"dez e trinta com 4 de desconto", {{"10.00", "1"}, {"30.00", "1"}}, "4.00", {"9.00", "27.00"}},
        // 2.81 over 16.47 and 6.34: 2.03 and 0.78, the note's vDesc of the same sale.
        {"a venda do exemplo da nota", {{"5.49", "3"}, {"16.90", "0.375"}}, "2.81", {"14.44", "5.56"}},
        // 0.02 over four lines of 1.00: the first two take a cent each.
        {"desconto pequeno em linhas iguais", {{"1.00", "1"}, {"1.00", "1"}, {"1.00", "1"}, {"1.00", "1"}}, "0.02",
         {"0.99", "0.99", "1.00", "1.00"}},
    };
    // Despite its name this counts items across all the cases, which gives every product a name of
    // its own.
    int64_t numero_caso = 0;
    for (const auto& c : casos) {
        SCOPED_TRACE(c.nome);
        std::vector<std::pair<int64_t, const char*>> linhas;
        for (auto& [preco, qtd] : c.linhas)
            linhas.emplace_back(produto("Item " + std::to_string(++numero_caso), preco, "10"), qtd);
        auto caixa = abrir_caixa(1);
        auto venda = vender_com(linhas, c.desconto);
        // Taken after the sale and before the first return, so the later difference is made up of
        // the refunds alone.
        const Decimal saldo_antes = saldo(caixa->id);
        Decimal soma;
        for (size_t i = 0; i < linhas.size(); ++i) {
            auto r = devolver(venda->numero, um(linhas[i].first, linhas[i].second), "Devolucao", 1);
            EXPECT_EQ(r.venda->total, d(c.devolvido[i])) << "linha " << i + 1;
            soma += r.venda->total;
        }
        // The refunds must add up to what was paid, for example 9.00 + 27.00 = 36.00 = 40.00 -
        // 4.00. A cent lost in splitting the discount would show here.
        EXPECT_EQ(soma, venda->total);
        EXPECT_EQ(saldo(caixa->id), saldo_antes - venda->total);
        auto s = sessao();
        // The session is closed at its own balance because the next case opens another for the
        // same operator.
        caixa_service::fechar(s, caixa->id, saldo(caixa->id).texto());
    }
}

// 20.00 paid as 15.00 in cash and 50 points at 0.10: the return gives 15.00 in cash and the 50
// points back (an exchange: 15.00 of credit and the points).
TEST_F(DevolucaoComDesconto, parte_paga_com_pontos_volta_aos_pontos_do_cliente) {
    fidelidade(std::nullopt, "0.10");
    for (const char* tipo : {"Devolucao", "Troca"}) {
        SCOPED_TRACE(tipo);
        // The type is part of the product and customer names, so each pass works on its own stock
        // and its own points.
        int64_t p = produto(std::string("Panela ") + tipo, "20.00", "5");
        int64_t ana = cliente(std::string("Ana ") + tipo, "0", 100);
        auto caixa = abrir_caixa(1);
        auto venda = vender_com({{p, "1"}}, "0", ana, 50);
        ASSERT_EQ(venda->total, d("15.00"));
        // 100 points less the 50 redeemed. The return must bring the customer back to 100.
        ASSERT_EQ(reler<Pessoa>(ana)->pontos, 50);
        auto r = devolver(venda->numero, um(p, "1"), tipo, 1);
        EXPECT_EQ(r.venda->total, d("15.00"));
        EXPECT_EQ(r.pontos, 50);
        // The points given back are stored on the return's own record, in the field that on a sale
        // holds the points redeemed.
        EXPECT_EQ(reler<Venda>(r.venda->id)->pontos_resgatados, 50);
        EXPECT_EQ(reler<Pessoa>(ana)->pontos, 100);
        EXPECT_EQ(r.credito, std::string(tipo) == "Troca" ? d("15.00") : d("0"));
        // 100.00 of fund plus 15.00 of the sale. The exchange leaves the drawer at 115.00, while
        // the return takes the 15.00 out again.
        EXPECT_EQ(saldo(caixa->id), std::string(tipo) == "Troca" ? d("115.00") : d("100.00"));
        auto s = sessao();
        caixa_service::fechar(s, caixa->id, saldo(caixa->id).texto());
    }
}

// 3 x 10.00 less 2.00 by hand and 50 points (5.00): 23.00 in money and 50 points for the three.
// One at a time: 7.67, 7.67 and the last exactly what is left, 7.66; points 17 (16.67), 16 (33
// in all) and 17 (50 in all).
TEST_F(DevolucaoComDesconto, as_ultimas_unidades_levam_exatamente_o_que_resta_da_parte_da_linha) {
    fidelidade(std::nullopt, "0.10");
    int64_t p = produto("Copo", "10.00", "10");
    int64_t ana = cliente("Ana", "0", 50);
    abrir_caixa(1);
    // 30.00 - 2.00 - 50 x 0.10 = 23.00. All 50 points are spent, so the customer starts the
    // returns with none.
    auto venda = vender_com({{p, "3"}}, "2.00", ana, 50);
    ASSERT_EQ(venda->total, d("23.00"));
    // 7.67 + 7.67 = 15.34, and 23.00 - 15.34 = 7.66. A third refund of 7.67 would hand back a cent
    // more than was paid.
    const char* valores[] = {"7.67", "7.67", "7.66"};
    const int64_t pontos[] = {17, 16, 17};
    for (int i = 0; i < 3; ++i) {
        auto r = devolver(venda->numero, um(p, "1"), "Devolucao", 1);
        EXPECT_EQ(r.venda->total, d(valores[i])) << i + 1;
        EXPECT_EQ(r.pontos, pontos[i]) << i + 1;
    }
    EXPECT_EQ(reler<Pessoa>(ana)->pontos, 50);
    EXPECT_EQ(disponiveis(venda->numero)["itens"].size(), 0u);
}

// ---- a credit sale returned in steps ---------------------------------------------------------------

// Each return lowers what the customer owes by the returned goods' share of what the title still
// stands for; once everything is back the balance is exactly zero, interest included.
TEST_F(DevolucaoCrediario, devolvida_em_partes_a_venda_a_prazo_termina_sem_nada_devido) {
    // One credit sale returned a unit at a time. The length of devido sets how many returns are
    // made, so it must not exceed the quantity sold.
    struct Caso {
        const char* nome;
        const char* preco;
        const char* quantidade;
        int64_t parcelas;
        const char* juros;
        const char* em_dinheiro;  // the cash part of a split sale, or null
        bool primeira_paga;
        std::vector<const char*> devido;  // open balance after each return of one unit
        const char* situacao_final;
    };
    const Caso casos[] = {
        // One installment of 100.00: 50.00 and then nothing.
        {"uma parcela de dois de 50", "50.00", "2", 1, "0", nullptr, false, {"50.00", "0.00"}, "Cancelado"},
        // 1040.26 at 2 %: half of it, 520.13, and then the other half.
        {"duas de 500 em 3 a 2%", "500.00", "2", 3, "2", nullptr, false, {"520.13", "0.00"}, "Cancelado"},
        // 312.08 at 2 %: 100/300 of it is 104.0267 (104.03), then half of 208.05 is 104.025
        // (104.03, the tie to the goods returned), then the 104.02 left.
        {"tres devolucoes de uma em tres", "100.00", "3", 3, "2", nullptr, false, {"208.05", "104.02", "0.00"},
         "Cancelado"},
        // 150.00 as 50.00 cash and 100.00 on credit: the first 75.00 comes back as the 50.00 of
        // cash and 25.00 off the credit, the second as the 75.00 left on it.
        {"parte de 100 no crediario numa venda dividida", "75.00", "2", 1, "0", "50.00", false, {"75.00", "0.00"},
         "Cancelado"},
        // 3 x 100.00 with the first paid: each return takes 100.00 off the last installments;
        // the goods kept are the ones paid for, and the title is settled.
        {"depois de uma parcela paga", "100.00", "3", 3, "0", nullptr, true, {"100.00", "0.00"}, "Quitado"},
    };
    int64_t n = 0;
    for (const auto& c : casos) {
        SCOPED_TRACE(c.nome);
        ++n;
        int64_t p = produto("Artigo " + std::to_string(n), c.preco, "10");
        int64_t cliente_id = cliente("Cliente " + std::to_string(n), "10000");
        int64_t plano = condicao("Plano " + std::to_string(n), c.parcelas, 30, 30, c.juros);
        std::shared_ptr<Venda> venda;
        // A split sale lists its payments by form, so a payment method called "Crediario" is
        // stored first. The unsplit cases go through vender with a single form.
        if (c.em_dinheiro) {
            auto forma = std::make_shared<MeioPagamento>();
            forma->nome = "Crediario";
            forma->tipo = "Crediario";
            gravar(forma);
            // The credit part is whatever the cash leaves, 75.00 x 2 - 50.00 = 100.00, so the two
            // payments always add up to the goods.
            Decimal total = d(c.preco) * d(c.quantidade);
            venda_service::DadosVenda dados;
            dados.itens = um(p, c.quantidade);
            dados.cliente_id = cliente_id;
            dados.condicao_pagamento_id = plano;
            dados.pagamentos = Json::array({{{"forma", "Dinheiro"}, {"valor", c.em_dinheiro}},
                                            {{"forma", "Crediario"}, {"valor", (total - d(c.em_dinheiro)).texto()}}});
            auto s = sessao();
            venda = venda_service::finalizar_venda(s, dados);
        } else {
            venda = vender({{p, c.quantidade}}, "Crediario", std::nullopt, cliente_id, plano);
        }
        // The payment is recorded before any return, so the returns have only the second and third
        // installments left to lower.
        if (c.primeira_paga) pagar_a_primeira(venda->id);
        for (size_t i = 0; i < c.devido.size(); ++i) {
            devolver(venda->numero, um(p, "1"));
            auto s = sessao();
            // Checked after each step and not only at the end, since a wrong share in the middle
            // could still finish at zero.
            EXPECT_EQ(venda_service::saldo_devedor(s, cliente_id), d(c.devido[i])) << "devolução " << i + 1;
        }
        // With nothing paid, the emptied title ends as "Cancelado". With one installment paid it
        // ends as "Quitado", because that payment still stands for goods the customer kept.
        EXPECT_EQ(titulo(venda->id)->status, c.situacao_final);
        Decimal soma;
        for (auto& parcela : parcelas(venda->id)) {
            EXPECT_FALSE(parcela->valor.negativo());
            soma += parcela->valor;
        }
        // The installments must still add up to the title after all the reductions, whatever the
        // rounding along the way, and none may fall below zero.
        EXPECT_EQ(soma, titulo(venda->id)->valor_total);
    }
}

TEST_F(DevolucaoCrediario, com_parcela_paga_o_que_passa_do_devido_vai_para_a_retaguarda) {
    int64_t p = produto("Mesa", "100.00", "10");
    int64_t ana = cliente("Ana", "1000");
    int64_t plano = condicao("3x", 3);
    auto venda = vender({{p, "3"}}, "Crediario", std::nullopt, ana, plano);
    pagar_a_primeira(venda->id);
    // Two units are worth 200.00, exactly what is open after the first 100.00 was paid, so the
    // balance reaches zero.
    devolver(venda->numero, um(p, "2"));
    // The unit kept was paid for; giving it back means money to hand back, which the back office settles.
    auto antes = retrato();
    // Nothing is owed, so there is no debt from which the 100.00 of the last unit could be taken.
    EXPECT_EQ(recusa_de(venda->numero, um(p, "1")),
              "O cliente já pagou parte deste crediário e deve 0.00 — menos que os 100.00 desta devolução. "
              "Registre-a pela retaguarda.");
    EXPECT_EQ(retrato(), antes);
}

TEST_F(Devolucao, quantidade_que_nenhuma_linha_guarda_e_recusada_com_a_mensagem_da_devolucao) {
    int64_t p = produto("Caneca", "5.00", "10");
    auto venda = vender({{p, "3"}});
    auto antes = retrato();
    // Huge quantities as numbers and as text, one of them negative. Even 1e9 must be refused as an
    // invalid quantity, not with the message about only 3 being available, and the error must be
    // the return service's own.
    for (const Json& q : {Json(1e308), Json("1e308"), Json(1e9), Json("99999999999999999999999999999999,5"), Json(-1e308)}) {
        EXPECT_EQ(recusa_de(venda->numero, um(p, q)), "Quantidade inválida.") << q.dump();
        EXPECT_EQ(retrato(), antes) << q.dump();
    }
}
