// Recording a sale: what every table holds afterwards, numbering, the consumer's document, the
// stock check over the whole cart, and a failure at each later step leaving every table (rows
// and row versions) exactly as it was.
#include <gtest/gtest.h>

#include <functional>
#include <limits>

#include "apoio/mensagem.h"
#include "pelmar_core/services/caixa/caixa_service.h"
#include "pelmar_core/services/caixa/financeiro_service.h"
#include "pelmar_core/services/venda/venda_service.h"
#include "services/venda/loja_de_teste.h"

using namespace pelmar;
using namespace pelmar::core;
using namespace pelmar::core::venda_service;

namespace {

// Records sales through finalizar_venda in the test shop and checks the rows they leave, reading
// them back mostly through sessions opened after the sale. Tests build a cart from the shop's
// products, customers and till sessions, call vender for a sale that must pass or recusa for one
// that must fail, then compare tables. Where a refusal must leave no trace, retrato() is taken
// before and after and the two must be equal. Storage failures are staged with a trigger on one
// table, which has to be dropped again before the shop can sell normally.
class Finalizar : public teste::LojaDeTeste {
protected:
    // Each call opens its own session, so the sale begins with nothing loaded by earlier steps.
    // The shared_ptr keeps the returned sale usable after that session has ended.
    static std::shared_ptr<Venda> vender(DadosVenda d) {
        auto s = sessao();
        return finalizar_venda(s, d);
    }

    // Catches any std::exception, so the class of the error is not checked; the text the tests
    // compare is what tells one refusal from another.
    static std::string recusa(const DadosVenda& d) {
        return teste::mensagem_de<std::exception>([&] { vender(d); });
    }

    // The till opens with 100 in cash, which later balances include. The operator id is what a
    // sale is matched on: a session opened for operator 8 gets nothing from a sale by operator 7.
    static std::shared_ptr<CaixaSessao> abrir_caixa(int64_t operador, std::optional<int64_t> terminal_id = std::nullopt) {
        auto s = sessao();
        return caixa_service::abrir(s, "100", "Operador " + std::to_string(operador), terminal_id, operador);
    }

    // RAISE(ABORT) undoes only the failing INSERT and leaves the transaction open, so rows written
    // by earlier steps stay pending until something rolls them back. That makes it a real test of
    // the sale's own rollback. The table name is joined into the text because SQL cannot bind
    // identifiers as parameters.
    static void gatilho_de_falha(const std::string& tabela) {
        auto s = sessao();
        s.executar("CREATE TRIGGER falha_" + tabela + " BEFORE INSERT ON " + tabela +
                   " BEGIN SELECT RAISE(ABORT, 'falha de gravação simulada'); END");
        s.commit();
    }

    // Needs a prior gatilho_de_falha for the same table, since DROP TRIGGER without IF EXISTS
    // fails when there is none. A trigger left in place would make every later insert into that
    // table fail.
    static void sem_gatilho(const std::string& tabela) {
        auto s = sessao();
        s.executar("DROP TRIGGER falha_" + tabela);
        s.commit();
    }

    static Decimal d(const char* t) { return Decimal::de_texto(t); }
};

}  // namespace

// One sale meant to touch every area at once: a registered customer, points, an open till, a
// manual discount and a product without stock control.
TEST_F(Finalizar, depois_de_uma_venda_cada_tabela_tem_o_que_deve) {
    int64_t caneta = produto("Caneta", "2.50", "10");
    int64_t caderno = produto("Caderno", "15.00", "5");
    int64_t servico = produto("Embrulho", "1.00", "0", false);
    int64_t terminal_id = terminal("PDV01");
    int64_t maria = cliente("Maria", "0", 20);
    fidelidade("5.00", std::nullopt);  // one point per 5.00 spent
    auto caixa = abrir_caixa(7, terminal_id);

    // The inputs are deliberately untidy: a quantity as text and others as numbers, a punctuated
    // CPF, a decimal comma, blanks around the authorizer's name. The checks below expect each in
    // its stored form, such as 1.00, 12345678909 and "Sônia".
    auto venda = vender({.itens = Json::array({linha(caneta, "4"), linha(caderno, 2), linha(servico, 1)}),
                         .cliente_id = maria,
                         .cpf_cnpj = "123.456.789-09",
                         .desconto_manual = "1,00",
                         .autorizado_por = "  Sônia ",
                         .operador_nome = "Operador 7",
                         .operador_id = 7});
    // 4 x 2.50 + 2 x 15.00 + 1.00 = 41.00; 1.00 off; 41.00 of lines gives 8 points.
    auto s = sessao();
    // Read again in a new session, so the values come from the file and not from the object
    // finalizar_venda returned.
    auto v = s.obter<Venda>(venda->id);
    EXPECT_EQ(v->numero, 1);
    EXPECT_EQ(v->sub_total, d("41.00"));
    EXPECT_EQ(v->desconto, d("1.00"));
    EXPECT_EQ(v->total, d("40.00"));
    EXPECT_EQ(v->forma_pagamento, "Dinheiro");
    EXPECT_EQ(v->status, "Finalizada");
    EXPECT_EQ(v->tipo, "Venda");
    EXPECT_EQ(v->cliente_id, maria);
    EXPECT_EQ(v->cpf_cnpj_consumidor, "12345678909");
    EXPECT_EQ(v->pontos_gerados, 8);
    EXPECT_EQ(v->caixa_sessao_id, caixa->id);

    // Ordering by id gives the order of insertion, which lets the indexes below follow the order
    // of the cart.
    auto itens = s.consultar<VendaItem>("WHERE venda_id = ? ORDER BY id", {v->id});
    ASSERT_EQ(itens.size(), 3u);
    EXPECT_EQ(itens[0]->produto_id, caneta);
    EXPECT_EQ(itens[0]->descricao, "Caneta");
    EXPECT_EQ(itens[0]->quantidade, Decimal(4));
    EXPECT_EQ(itens[0]->preco_unitario, d("2.50"));
    EXPECT_EQ(itens[0]->total, d("10.00"));
    EXPECT_EQ(itens[1]->total, d("30.00"));
    EXPECT_EQ(itens[2]->total, d("1.00"));

    EXPECT_EQ(s.obter<Produto>(caneta)->estoque, Decimal(6));
    EXPECT_EQ(s.obter<Produto>(caderno)->estoque, Decimal(3));
    EXPECT_EQ(s.obter<Produto>(servico)->estoque, Decimal(0));  // does not control stock

    // Three lines but two movements: the wrapping service does not control stock, so it leaves
    // none.
    auto movs = s.consultar<MovimentacaoEstoque>("ORDER BY id");
    ASSERT_EQ(movs.size(), 2u);
    EXPECT_EQ(movs[0]->produto_id, caneta);
    EXPECT_EQ(movs[0]->tipo, "Saida");
    EXPECT_EQ(movs[0]->quantidade, Decimal(4));
    EXPECT_EQ(movs[0]->estoque_apos, Decimal(6));
    EXPECT_EQ(movs[0]->motivo, "Venda 1");
    EXPECT_EQ(movs[0]->venda_id, v->id);
    EXPECT_EQ(movs[1]->estoque_apos, Decimal(3));

    // 20 points from before plus the 8 earned here.
    EXPECT_EQ(s.obter<Pessoa>(maria)->pontos, 28);

    // Opening the till already left one entry, so the sale is the second. It carries the total
    // after the discount, and the cash balance is 100 + 40.00 = 140.00.
    auto caixa_movs = caixa_service::movimentos(s, *caixa);
    ASSERT_EQ(caixa_movs.size(), 2u);
    EXPECT_EQ(caixa_movs[1]->tipo, "Venda");
    EXPECT_EQ(caixa_movs[1]->valor, d("40.00"));
    EXPECT_EQ(caixa_movs[1]->forma_pagamento, "Dinheiro");
    EXPECT_EQ(caixa_movs[1]->descricao, "Venda 1");
    EXPECT_EQ(caixa_movs[1]->venda_id, v->id);
    EXPECT_EQ(caixa_service::saldo_dinheiro(s, *caixa), d("140.00"));

    // The manual discount is what causes the audit row; a sale without one leaves the table empty.
    // The document is the sale number kept as text.
    auto auditoria = s.consultar<RegistroAuditoria>();
    ASSERT_EQ(auditoria.size(), 1u);
    EXPECT_EQ(auditoria[0]->acao, "DescontoAutorizado");
    EXPECT_EQ(auditoria[0]->descricao, "Desconto de 1.00 aplicado na venda 1");
    EXPECT_EQ(auditoria[0]->usuario_nome, "Operador 7");
    EXPECT_EQ(auditoria[0]->autorizado_por_nome, "Sônia");
    EXPECT_EQ(auditoria[0]->terminal_id, terminal_id);
    EXPECT_EQ(auditoria[0]->documento, "1");
    EXPECT_EQ(auditoria[0]->valor, d("1.00"));
}

// Both movements record 10 - 2 - 3 = 5, not 8 and then 5, so estoque_apos must not be read as a
// running balance between lines of one sale.
TEST_F(Finalizar, estoque_apos_de_cada_linha_e_o_da_venda_inteira) {
    int64_t p = produto("Pilha", "3.00", "10");
    vender({.itens = Json::array({linha(p, 2), linha(p, 3)})});
    auto s = sessao();
    auto movs = s.consultar<MovimentacaoEstoque>("ORDER BY id");
    ASSERT_EQ(movs.size(), 2u);  // no promotion: the lines stay apart, one movement each
    EXPECT_EQ(movs[0]->quantidade, Decimal(2));
    EXPECT_EQ(movs[1]->quantidade, Decimal(3));
    EXPECT_EQ(movs[0]->estoque_apos, Decimal(5));
    EXPECT_EQ(movs[1]->estoque_apos, Decimal(5));
    EXPECT_EQ(s.obter<Produto>(p)->estoque, Decimal(5));
    EXPECT_TRUE(s.consultar<RegistroAuditoria>().empty());  // no manual discount, no audit
}

// 100 points are offered but 7.35 / 0.10 is 73.5, and only whole points that fit in the total are
// taken. That leaves 0.05 to pay.
TEST_F(Finalizar, pontos_resgatados_descontam_do_saldo_menos_os_ganhos_na_venda) {
    int64_t p = produto("Sabonete", "7.35");
    int64_t ana = cliente("Ana", "0", 100);
    fidelidade("1.00", "0.10");  // one point per 1.00 of the lines' totals; 0.10 per point redeemed
    auto v = vender({.itens = Json::array({linha(p, 1)}), .cliente_id = ana, .pontos_resgatar = 100});
    // 73 redeemed (7.30), 7 earned on 7.35 of lines: 100 - 73 + 7 = 34.
    EXPECT_EQ(v->total, d("0.05"));
    // The field holds the net change, 7 earned - 73 redeemed, so it goes below zero when more is
    // redeemed than earned.
    EXPECT_EQ(v->pontos_gerados, -66);
    EXPECT_EQ(reler<Pessoa>(ana)->pontos, 34);
}

// Returns share the numbering with sales. After a return numbered 41 the next sale is 42, although
// only one sale was made before it.
TEST_F(Finalizar, numeracao_comeca_em_1_e_segue_o_maior_numero_mesmo_de_devolucao) {
    int64_t p = produto("Lápis", "1.00");
    EXPECT_EQ(vender({.itens = Json::array({linha(p, 1)})})->numero, 1);
    auto devolucao = std::make_shared<Venda>();
    devolucao->numero = 41;
    devolucao->tipo = "Devolucao";
    gravar(devolucao);
    EXPECT_EQ(vender({.itens = Json::array({linha(p, 1)})})->numero, 42);
}

TEST_F(Finalizar, documento_do_consumidor_fica_so_com_os_digitos) {
    int64_t p = produto("Lápis", "1.00");
    EXPECT_EQ(vender({.itens = Json::array({linha(p, 1)}), .cpf_cnpj = "12.345.678/0001-95"})->cpf_cnpj_consumidor,
              "12345678000195");
    // A document of blanks counts as none given and is stored as null, not as an empty string or
    // an error.
    EXPECT_EQ(vender({.itens = Json::array({linha(p, 1)}), .cpf_cnpj = "  "})->cpf_cnpj_consumidor, std::nullopt);
    // Taken after the two accepted sales, so the comparison covers only the refused one, whose
    // document has six digits.
    auto antes = retrato();
    EXPECT_EQ(recusa({.itens = Json::array({linha(p, 1)}), .cpf_cnpj = "123.456"}), "CPF/CNPJ deve ter 11 ou 14 dígitos.");
    EXPECT_EQ(retrato(), antes);
}

// The limit counts characters, not bytes: 41 ASCII letters are refused, while 40 two-byte letters
// pass and come back whole.
TEST_F(Finalizar, forma_de_pagamento_maior_que_a_coluna_e_recusada) {
    int64_t p = produto("Lápis", "1.00");
    auto antes = retrato();
    EXPECT_EQ(recusa({.itens = Json::array({linha(p, 1)}), .forma_pagamento = std::string(41, 'X')}),
              "A forma de pagamento pode ter no máximo 40 caracteres.");
    EXPECT_EQ(retrato(), antes);
    std::string quarenta;
    for (int i = 0; i < 40; ++i) quarenta += "ã";  // 40 characters, 80 bytes
    // The long name has to be registered first, because a form the station does not know is
    // refused whatever its length.
    auto forma = std::make_shared<MeioPagamento>();
    forma->nome = quarenta;
    gravar(forma);
    EXPECT_EQ(vender({.itens = Json::array({linha(p, 1)}), .forma_pagamento = quarenta})->forma_pagamento, quarenta);
}

TEST_F(Finalizar, sem_caixa_aberto_a_venda_e_gravada_sem_movimento_de_caixa) {
    int64_t p = produto("Lápis", "1.00");
    abrir_caixa(8);  // someone else's session receives nothing
    auto v = vender({.itens = Json::array({linha(p, 1)}), .operador_id = 7});
    EXPECT_EQ(v->caixa_sessao_id, std::nullopt);
    auto s = sessao();
    // Filtered by type because opening operator 8's till leaves a movement of its own, which is
    // not what this test is about.
    EXPECT_TRUE(s.linhas("SELECT id FROM movimentos_caixa WHERE tipo = 'Venda'").empty());
}

TEST_F(Finalizar, estoque_e_conferido_pelo_total_do_produto_no_carrinho) {
    int64_t p = produto("Pilha", "3.00", "3");
    auto antes = retrato();
    // Two lines of 2 pass one by one against 3 but together they are 4.
    EXPECT_EQ(recusa({.itens = Json::array({linha(p, 2), linha(p, 2)}), .modo_estoque = "Bloquear"}),
              "Estoque insuficiente de Pilha: disponível 3.000, pedido 4.");
    EXPECT_EQ(retrato(), antes);
    // 1 + 2 equals the stock of 3, so the limit is inclusive: blocking starts only above what is
    // available, and the stock may reach zero.
    auto v = vender({.itens = Json::array({linha(p, 1), linha(p, 2)}), .modo_estoque = "Bloquear"});
    EXPECT_EQ(reler<Produto>(p)->estoque, Decimal(0));
}

// Selling 3 out of 2 leaves -1. Each mode gets a new product so that the first sale's negative
// stock does not carry into the second.
TEST_F(Finalizar, estoque_curto_em_alertar_ou_ignorar_vende_e_fica_negativo) {
    for (const char* modo : {"Alertar", "Ignorar"}) {
        int64_t p = produto(std::string("Cola ") + modo, "4.00", "2");
        vender({.itens = Json::array({linha(p, 3)}), .modo_estoque = modo});
        EXPECT_EQ(reler<Produto>(p)->estoque, Decimal(-1)) << modo;
    }
}

// There are three outcomes: an empty string when there is nothing to say, a warning text in
// "Alertar", and ItemInvalidoError when the shortage blocks. With no mode given a shortage throws,
// as the last check shows. A product without stock control passes even in "Bloquear".
TEST_F(Finalizar, conferir_estoque_avisa_recusa_ou_cala_conforme_o_modo) {
    int64_t p = produto("Cola", "4.00", "2");
    int64_t livre = produto("Frete", "4.00", "0", false);
    auto s = sessao();
    auto cola = s.obter<Produto>(p);
    EXPECT_EQ(conferir_estoque(s, *cola, Decimal(2)), "");
    EXPECT_EQ(conferir_estoque(s, *cola, d("2.5"), "Alertar"), "Estoque insuficiente de Cola: disponível 2.000, pedido 2.5.");
    EXPECT_EQ(conferir_estoque(s, *cola, Decimal(9), "Ignorar"), "");
    EXPECT_EQ(conferir_estoque(s, *s.obter<Produto>(livre), Decimal(9), "Bloquear"), "");
    EXPECT_THROW(conferir_estoque(s, *cola, Decimal(3)), ItemInvalidoError);
}

TEST_F(Finalizar, falha_em_qualquer_passo_nao_deixa_rastro) {
    int64_t p = produto("Pilha", "3.00", "5");
    int64_t ana = cliente("Ana", "100", 40);
    int64_t tres_vezes = condicao("3x", 3);
    fidelidade("1.00", "0.10");
    abrir_caixa(7);
    // Taken once, after all the setup; every attempt below is compared with this same picture, so
    // a trace left by one case would also show in the next ones.
    auto antes = retrato();
    Json itens = Json::array({linha(p, 2)});
    struct Caso {
        const char* passo;
        // Left empty for cases the sale refuses by its own rules. An empty std::function throws
        // when called, so the loop tests each one first.
        std::function<void()> preparar, desfazer;
        DadosVenda dados;
        std::string mensagem;
    };
    // The first three fail on the sale's own rules: 6 units against 5, 40 x 3.00 = 120.00 against
    // a limit of 100, and 6.00 less a discount of 6, which leaves nothing to split into
    // instalments. The others fail while writing, each through a trigger on a different table. The
    // audit case needs a manual discount, because without one no audit row is inserted and its
    // trigger would never fire.
    const Caso casos[] = {
        {"estoque", {}, {}, {.itens = Json::array({linha(p, 6)}), .modo_estoque = "Bloquear", .operador_id = 7},
         "Estoque insuficiente de Pilha: disponível 5.000, pedido 6."},
        {"limite", {}, {}, {.itens = Json::array({linha(p, 40)}), .forma_pagamento = "Crediario", .cliente_id = ana,
                            .condicao_pagamento_id = tres_vezes, .operador_id = 7},
         "Limite de crédito insuficiente: disponível 100.00, venda 120.00."},
        {"parcelas", {}, {}, {.itens = itens, .forma_pagamento = "Crediario", .cliente_id = ana,
                              .desconto_manual = "6", .condicao_pagamento_id = tres_vezes, .operador_id = 7},
         "O valor total deve ser maior que zero."},
        {"movimento de estoque", [] { gatilho_de_falha("movimentacoes_estoque"); },
         [] { sem_gatilho("movimentacoes_estoque"); }, {.itens = itens, .cliente_id = ana, .operador_id = 7},
         "falha de gravação simulada"},
        {"parcelas gravadas", [] { gatilho_de_falha("parcelas_financeiras"); },
         [] { sem_gatilho("parcelas_financeiras"); },
         {.itens = itens, .forma_pagamento = "Crediario", .cliente_id = ana, .condicao_pagamento_id = tres_vezes,
          .operador_id = 7},
         "falha de gravação simulada"},
        {"caixa", [] { gatilho_de_falha("movimentos_caixa"); }, [] { sem_gatilho("movimentos_caixa"); },
         {.itens = itens, .cliente_id = ana, .pontos_resgatar = 3, .operador_id = 7}, "falha de gravação simulada"},
        {"auditoria", [] { gatilho_de_falha("registros_auditoria"); }, [] { sem_gatilho("registros_auditoria"); },
         {.itens = itens, .cliente_id = ana, .desconto_manual = "0,50", .pontos_resgatar = 3, .operador_id = 7},
         "falha de gravação simulada"},
    };
    // One session for every attempt, committed after each failure: a failed sale must have
    // rolled itself back, not merely been left for the caller to discard.
    auto s = sessao();
    for (auto& c : casos) {
        if (c.preparar) c.preparar();
        // Stays as it is when nothing is thrown, so a wrongly accepted sale shows up by name in
        // the failure message.
        std::string mensagem = "(aceito)";
        try {
            finalizar_venda(s, c.dados);
        } catch (const std::exception& e) {
            mensagem = e.what();
        }
        // Makes permanent anything the failed sale left pending in this session, so that retrato()
        // below can see it.
        s.commit();
        // Looks for the text inside the message instead of comparing the whole, so wording added
        // around the trigger's text does not matter.
        EXPECT_NE(mensagem.find(c.mensagem), std::string::npos) << c.passo << ": " << mensagem;
        if (c.desfazer) c.desfazer();
        EXPECT_EQ(retrato(), antes) << c.passo;
    }
    // Nothing was consumed: the next sale is number 1 and moves exactly its own stock and points.
    auto v = vender({.itens = itens, .cliente_id = ana, .operador_id = 7});
    // Seven failed attempts used up no number. Stock goes from 5 to 3, and 6.00 at one point per
    // 1.00 takes Ana from 40 to 46.
    EXPECT_EQ(v->numero, 1);
    EXPECT_EQ(reler<Produto>(p)->estoque, Decimal(3));
    EXPECT_EQ(reler<Pessoa>(ana)->pontos, 46);
}

// 10 - 3 - 2 = 5. A sale that trusted the copy already in the session would write 10 - 2 = 8 and
// lose the other session's sale.
TEST_F(Finalizar, sessao_que_ja_leu_o_produto_vende_sobre_o_estoque_do_arquivo) {
    int64_t p = produto("Pilha", "3.00", "10");
    auto antiga = sessao();
    EXPECT_EQ(antiga.obter<Produto>(p)->estoque, Decimal(10));
    antiga.commit();
    vender({.itens = Json::array({linha(p, 3)})});  // another session: 7 left
    // The old session still holds the product at 10; its sale must start from the file's 7.
    finalizar_venda(antiga, {.itens = Json::array({linha(p, 2)})});
    EXPECT_EQ(reler<Produto>(p)->estoque, Decimal(5));
    // Asked of the old session itself: the copy it holds must have been brought up to date too,
    // not just the row in the file.
    EXPECT_EQ(antiga.obter<Produto>(p)->estoque, Decimal(5));
}

// A price stored with more places than a sale line keeps (another program, a synchronized row):
// the preview and the sale both price the line at the price rounded half up to cents, and the
// sale records exactly what the preview showed instead of being refused by the storage.
TEST_F(Finalizar, preco_guardado_com_mais_casas_vale_o_mesmo_na_previa_e_na_venda) {
    struct Caso {
        const char* guardado;
        const char* unitario;
        const char* total;  // 3 units
    };
    // The unit price is rounded before it is multiplied. 3.994 becomes 3.99 and 3 units make
    // 11.97, while rounding only the total would turn 11.982 into 11.98. Likewise 0.005 gives 0.03
    // and not 0.02. 3.995 sits on the half and goes up.
    const Caso casos[] = {
        {"3.999", "4.00", "12.00"}, {"3.994", "3.99", "11.97"}, {"3.995", "4.00", "12.00"},
        {"0.005", "0.01", "0.03"},  {"2.50", "2.50", "7.50"},
    };
    for (const auto& c : casos) {
        int64_t p = produto("Bala", "1.00");
        {
            auto s = sessao();
            // Written by SQL, with the price bound as text, so the extra places reach the column
            // without passing through Produto.
            s.executar("UPDATE produtos SET preco = ? WHERE id = ?", {std::string(c.guardado), p});
            s.commit();
        }
        const Json itens = Json::array({linha(p, "3")});
        Calculo previa;
        {
            // The preview has a session of its own that ends before the sale, so the sale has to
            // work out the price again from the file.
            auto s = sessao();
            previa = calcular(s, itens, std::nullopt);
        }
        EXPECT_EQ(previa.itens.at(0).preco_unitario, d(c.unitario)) << c.guardado;
        EXPECT_EQ(previa.total, d(c.total)) << c.guardado;
        auto v = vender({.itens = itens});
        EXPECT_EQ(v->total, previa.total) << c.guardado;
        auto s = sessao();
        auto linhas = s.consultar<VendaItem>("WHERE venda_id = ?", {v->id});
        ASSERT_EQ(linhas.size(), 1u) << c.guardado;
        EXPECT_EQ(linhas[0]->preco_unitario, d(c.unitario)) << c.guardado;
        EXPECT_EQ(linhas[0]->total, d(c.total)) << c.guardado;
    }
}

TEST_F(Finalizar, cliente_que_nao_existe_e_recusado_sem_gravar_nada) {
    int64_t p = produto("Lápis", "1.00");
    abrir_caixa(7);
    // A negative id, a plausible but unused one and the largest the type can hold must all meet
    // the same refusal.
    for (int64_t id : {int64_t(-1), int64_t(987654321), std::numeric_limits<int64_t>::max()}) {
        auto antes = retrato();
        EXPECT_EQ(recusa({.itens = Json::array({linha(p, 1)}), .cliente_id = id, .operador_id = 7}),
                  "Cliente não encontrado.")
            << id;
        EXPECT_EQ(retrato(), antes) << id;
    }
    // The same cart and operator with a real customer go through, which shows that the id alone
    // caused the refusals.
    int64_t ana = cliente("Ana");
    EXPECT_EQ(vender({.itens = Json::array({linha(p, 1)}), .cliente_id = ana, .operador_id = 7})->cliente_id, ana);
}

// A payment form sent as text is checked as a part of a list is: the station's forms, or with
// none registered the kinds the counter offers; nothing else is recorded as a way of paying.
TEST_F(Finalizar, forma_em_texto_so_passa_se_o_terminal_a_aceita) {
    int64_t p = produto("Lápis", "1.00");
    struct Caso {
        const char* nome;
        std::string forma;
        const char* recusa;  // null: accepted, recorded with the kind below
        // Compared with the kind stored in the sale's single payment part, which can differ from
        // the text sent: "débito elo" is recorded as "Cartao Debito".
        const char* tipo;
    };
    // With no form registered, a line break at the end is trimmed and accepted, but a control
    // character inside the word is refused and appears as "?" in the message. "Crediario" passes
    // the check of the form and is stopped later, for lack of a customer.
    const Caso sem_formas[] = {
        {"vazia", "", "Informe a forma de pagamento.", nullptr},
        {"só espaços", "   ", "Informe a forma de pagamento.", nullptr},
        {"desconhecida", "Bitcoin", "Forma de pagamento não aceita neste terminal: Bitcoin.", nullptr},
        {"quebra de linha no fim, aparada como numa lista", "Dinheiro\n", nullptr, "Dinheiro"},
        {"controle no meio", std::string("Din\x01heiro"), "Forma de pagamento não aceita neste terminal: Din?heiro.",
         nullptr},
        {"tipo padrão", "Pix", nullptr, "Pix"},
        {"crediário sem condição cai na regra do crediário", "Crediario",
         "Crediário exige um cliente identificado.", nullptr},
    };
    // Used for both tables. A refusal must also leave the tables unchanged; an accepted form must
    // produce exactly one payment part.
    auto conferir = [&](const Caso& c) {
        auto antes = retrato();
        if (c.recusa) {
            EXPECT_EQ(recusa({.itens = Json::array({linha(p, 1)}), .forma_pagamento = c.forma}), c.recusa) << c.nome;
            EXPECT_EQ(retrato(), antes) << c.nome;
            return;
        }
        auto v = vender({.itens = Json::array({linha(p, 1)}), .forma_pagamento = c.forma});
        auto s = sessao();
        auto partes = pagamentos_da_venda(s, *v);
        ASSERT_EQ(partes.size(), 1u) << c.nome;
        EXPECT_EQ(partes[0]->tipo, c.tipo) << c.nome;
    };
    for (const auto& c : sem_formas) conferir(c);

    // Must come after the first loop: registering a single form replaces the standard kinds, so
    // Pix, accepted above, is refused from here on.
    auto debito = std::make_shared<MeioPagamento>();
    debito->nome = "Débito Elo";
    debito->tipo = "Cartao Debito";
    gravar(debito);
    // A registered form is found by its name, ignoring case, or by its kind. "Dinheiro" is
    // accepted although the station never registered it.
    const Caso com_formas[] = {
        {"desconhecida", "Bitcoin", "Forma de pagamento não aceita neste terminal: Bitcoin.", nullptr},
        {"tipo padrão que a estação não tem", "Pix", "Forma de pagamento não aceita neste terminal: Pix.", nullptr},
        {"pelo nome", "débito elo", nullptr, "Cartao Debito"},
        {"pelo tipo", "Cartao Debito", nullptr, "Cartao Debito"},
        {"dinheiro sempre", "Dinheiro", nullptr, "Dinheiro"},
    };
    for (const auto& c : com_formas) conferir(c);
}
