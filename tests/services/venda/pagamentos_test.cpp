// A sale paid in several forms: the parts checked against the total and the station's forms,
// the change out of the cash, what each table and the cash session hold afterwards, card slips
// recorded by hand, and the receipt of such a sale. Every refusal leaves every table as it was.
#include <gtest/gtest.h>

#include "apoio/mensagem.h"
#include "pelmar_core/services/caixa/caixa_service.h"
#include "pelmar_core/services/venda/devolucao_service.h"
#include "pelmar_core/services/perifericos/impressao_service.h"
#include "pelmar_core/services/venda/venda_service.h"
#include "services/venda/loja_de_teste.h"

using namespace pelmar;
using namespace pelmar::core;
using namespace pelmar::core::venda_service;

namespace {

// Sells small carts paid in one or several forms and checks the outcome in the payment rows, the
// cash session summary, the installments and the receipt. A test builds its parts with parte,
// sells through vender or collects the refusal through recusa, and then reads the stored result
// with partes and resumo. The sale, the cash session and the returns all use operator 7, and the
// fund of 100 is the base of the drawer balances. The refusal tests also compare a picture of the
// tables taken before and after the attempt.
class Pagamentos : public teste::LojaDeTeste {
protected:
    // The base SetUp has to run first, because it opens the company file these forms are written
    // to. Neither "Dinheiro" nor "Cheque" is recorded here: the sales below still pay in cash,
    // while the refusal table relies on "Cheque" being unknown.
    void SetUp() override {
        LojaDeTeste::SetUp();
        forma("Cartao Debito", "Cartao Debito");
        forma("Cartao Credito", "Cartao Credito");
        forma("Crediario", "Crediario");
        forma("Pix", "Pix");
    }

    // Only name and type are set; order, scope and active flag keep the model's defaults.
    static int64_t forma(const std::string& nome, const std::string& tipo) {
        auto f = std::make_shared<MeioPagamento>();
        f->nome = nome;
        f->tipo = tipo;
        return gravar(f);
    }

    // The mode doubles as name and identifier, which keeps the terminals of one test apart as long
    // as each mode is used once.
    static int64_t terminal_tef(const std::string& modo) {
        auto t = std::make_shared<Terminal>();
        t->nome = "Caixa " + modo;
        t->identificador = modo;
        t->modo_tef = modo;
        return gravar(t);
    }

    // The value goes through untouched, so a test can send "10,00", "10.00" or "dez" just as an
    // operator might type it.
    static Json parte(const std::string& forma, const Json& valor) { return {{"forma", forma}, {"valor", valor}}; }

    // The 7 matches the operador_id that vender puts on a sale. Tests that check a drawer balance
    // call this before selling.
    static std::shared_ptr<CaixaSessao> abrir_caixa() {
        auto s = sessao();
        return caixa_service::abrir(s, "100", "Operador 7", std::nullopt, 7);
    }

    // Takes the data by value, so setting the operator does not alter the caller's copy. The
    // session ends on return; the tests read the outcome through other sessions.
    static std::shared_ptr<Venda> vender(DadosVenda d) {
        d.operador_id = 7;
        auto s = sessao();
        return finalizar_venda(s, d);
    }

    // Returns the text of the ItemInvalidoError the sale raises, so that a test can compare the
    // exact message shown for a refusal.
    static std::string recusa(const DadosVenda& d) {
        return teste::mensagem_de<ItemInvalidoError>([&] { vender(d); });
    }

    // The order by sequencia is what lets tests address the parts by index. It serves returns too,
    // since a return is stored as a sale with payment rows of its own.
    static std::vector<std::shared_ptr<VendaPagamento>> partes(int64_t venda_id) {
        auto s = sessao();
        return s.consultar<VendaPagamento>("WHERE venda_id = ? ORDER BY sequencia", {venda_id});
    }

    // Loads the cash session again by id, because the object a test got from abrir_caixa dates
    // from before the sales.
    static Json resumo(const CaixaSessao& caixa) {
        auto s = sessao();
        return caixa_service::resumo(s, *s.obter<CaixaSessao>(caixa.id));
    }

    static Decimal d(const char* t) { return Decimal::de_texto(t); }
};

}  // namespace

// The form written on the sale itself is the one that paid most after change. Both parts tendered
// 10.00 here, but the cash counts as 10.00 - 3.53 = 6.47, so the card wins. The two parts also mix
// comma and point as decimal separator, and both are read as 10.00.
TEST_F(Pagamentos, debito_e_dinheiro_com_troco_entram_no_caixa_pelo_que_ficou) {
    int64_t cesta = produto("Cesta", "16.47");
    auto caixa = abrir_caixa();
    auto venda = vender({.itens = Json::array({linha(cesta, 1)}),
                         .pagamentos = Json::array({parte("Cartao Debito", "10,00"), parte("Dinheiro", "10.00")})});

    // 20.00 tendered for 16.47: 3.53 back, all of it from the cash part.
    auto p = partes(venda->id);
    ASSERT_EQ(p.size(), 2u);
    EXPECT_EQ(p[0]->sequencia, 1);
    EXPECT_EQ(p[0]->forma, "Cartao Debito");
    EXPECT_EQ(p[0]->tipo, "Cartao Debito");
    EXPECT_EQ(p[0]->valor, d("10.00"));
    EXPECT_EQ(p[0]->troco, d("0.00"));
    EXPECT_EQ(p[1]->forma, "Dinheiro");
    EXPECT_EQ(p[1]->valor, d("10.00"));
    EXPECT_EQ(p[1]->troco, d("3.53"));
    // The card paid 10.00 of the sale, the cash 6.47 once the change went back.
    EXPECT_EQ(reler<Venda>(venda->id)->forma_pagamento, "Cartao Debito");

    Json r = resumo(*caixa);
    EXPECT_EQ(r["vendas"], 1) << "one sale, though it left two movements";
    EXPECT_DOUBLE_EQ(r["total_vendas"].get<double>(), 16.47);
    // The whole object is compared, so a form that took no part in the sale would fail the check
    // even with a zero beside it.
    EXPECT_EQ(r["por_forma"], Json({{"Cartao Debito", 10.00}, {"Dinheiro", 6.47}}));
    EXPECT_DOUBLE_EQ(r["saldo_dinheiro"].get<double>(), 106.47);  // the fund of 100 + 6.47
}

// A sale that names a form in forma_pagamento and sends no pagamentos gets a single part worth the
// total: 2 x 16.47 = 32.94. Being a card, it leaves the drawer at the fund of 100.
TEST_F(Pagamentos, uma_forma_em_texto_continua_pagando_o_total_numa_parte) {
    int64_t cesta = produto("Cesta", "16.47");
    auto caixa = abrir_caixa();
    auto venda = vender({.itens = Json::array({linha(cesta, 2)}), .forma_pagamento = "Cartao Credito"});
    auto p = partes(venda->id);
    ASSERT_EQ(p.size(), 1u);
    EXPECT_EQ(p[0]->forma, "Cartao Credito");
    EXPECT_EQ(p[0]->tipo, "Cartao Credito");
    EXPECT_EQ(p[0]->valor, d("32.94"));
    EXPECT_EQ(p[0]->troco, d("0.00"));
    EXPECT_EQ(reler<Venda>(venda->id)->forma_pagamento, "Cartao Credito");
    EXPECT_DOUBLE_EQ(resumo(*caixa)["saldo_dinheiro"].get<double>(), 100.00);
}

TEST_F(Pagamentos, cada_recusa_diz_o_motivo_e_nao_grava_nada) {
    int64_t cesta = produto("Cesta", "16.47");
    // Every case gets this customer, with ample credit, and the 3x condition, so a case with a
    // "Crediario" part cannot be refused for lacking either of them.
    int64_t maria = cliente("Maria", "1000");
    int64_t tres = condicao("3x", 3);
    abrir_caixa();
    struct Caso {
        const char* nome;
        Json pagamentos;
        std::string mensagem;
    };
    // The amounts sit close to the total of 16.47 so that a case breaks one rule. 10 + 6.48 is one
    // cent over with no cash to give change from; 10 + 5,00 is 15.00, which leaves 1.47 missing.
    // In the zero case the card already covers the total, so the empty cash part is refused for
    // itself. The two credit parts add up to exactly 16.47, which leaves their number as the
    // reason.
    const Caso casos[] = {
        {"cartão acima do total", Json::array({parte("Cartao Debito", "20.00")}),
         "Só o pagamento em dinheiro pode ter troco."},
        {"cartão e crediário juntos acima do total",
         Json::array({parte("Cartao Debito", "10"), parte("Crediario", "6.48")}),
         "Só o pagamento em dinheiro pode ter troco."},
        {"partes abaixo do total", Json::array({parte("Dinheiro", "10"), parte("Cartao Debito", "5,00")}),
         "Os pagamentos não cobrem o total: faltam 1.47."},
        {"forma desconhecida", Json::array({parte("Dinheiro", "10"), parte("Cheque", "6.47")}),
         "Forma de pagamento não aceita neste terminal: Cheque."},
        {"parte de zero", Json::array({parte("Cartao Debito", "16.47"), parte("Dinheiro", "0")}),
         "Valor de pagamento inválido: Dinheiro."},
        {"parte negativa", Json::array({parte("Dinheiro", "-1")}), "Valor de pagamento inválido: Dinheiro."},
        {"fração de centavo", Json::array({parte("Dinheiro", "16.475")}), "Valor de pagamento inválido: Dinheiro."},
        {"valor que não é número", Json::array({parte("Dinheiro", "dez")}), "Valor de pagamento inválido: Dinheiro."},
        {"duas partes no crediário", Json::array({parte("Crediario", "6.47"), parte("Crediario", "10.00")}),
         "Só uma parte pode ser no crediário."},
        {"lista vazia", Json::array(), "Informe a forma de pagamento."},
    };
    for (const auto& c : casos) {
        // Taken anew for each case, after the setup has written its own rows, so a difference can
        // only come from the attempt that follows.
        auto antes = retrato();
        EXPECT_EQ(recusa({.itens = Json::array({linha(cesta, 1)}),
                          .cliente_id = maria,
                          .condicao_pagamento_id = tres,
                          .pagamentos = c.pagamentos}),
                  c.mensagem)
            << c.nome;
        EXPECT_EQ(retrato(), antes) << c.nome;
    }
}

TEST_F(Pagamentos, entrada_em_dinheiro_e_o_resto_em_parcelas_que_somam_exatamente_o_resto) {
    int64_t tv = produto("Televisor", "200.00");
    int64_t joao = cliente("João", "150");  // the whole 200.00 would pass the limit; the 100.00 on credit does not
    int64_t tres = condicao("3x", 3);
    auto caixa = abrir_caixa();
    auto venda = vender({.itens = Json::array({linha(tv, 1)}),
                         .cliente_id = joao,
                         .condicao_pagamento_id = tres,
                         .pagamentos = Json::array({parte("Dinheiro", "100.00"), parte("Crediario", "100,00")})});

    auto s = sessao();
    auto titulos = s.consultar<TituloFinanceiro>("WHERE venda_id = ?", {venda->id});
    ASSERT_EQ(titulos.size(), 1u);
    EXPECT_EQ(titulos[0]->valor_total, d("100.00"));
    // The order by numero matters, because the odd cent is expected on the last installment:
    // 100.00 / 3 gives 33.33 twice, and 100.00 - 66.66 leaves 33.34.
    auto parcelas = s.consultar<ParcelaFinanceira>("WHERE titulo_id = ? ORDER BY numero", {titulos[0]->id});
    ASSERT_EQ(parcelas.size(), 3u);
    EXPECT_EQ(parcelas[0]->valor, d("33.33"));
    EXPECT_EQ(parcelas[1]->valor, d("33.33"));
    EXPECT_EQ(parcelas[2]->valor, d("33.34"));
    // A tie between the two parts goes to the first.
    EXPECT_EQ(reler<Venda>(venda->id)->forma_pagamento, "Dinheiro");
    // The fund of 100 plus the 100.00 paid in cash; the credit part never enters the drawer.
    EXPECT_DOUBLE_EQ(resumo(*caixa)["saldo_dinheiro"].get<double>(), 200.00);
}

// The counterpart of the accepted down payment: 160 on credit passes the limit of 150 although 40
// is paid in cash. The message quotes the credit part, 160.00, and not the sale's total of 200.00.
TEST_F(Pagamentos, crediario_em_parte_confere_o_limite_so_sobre_a_parte) {
    int64_t tv = produto("Televisor", "200.00");
    int64_t joao = cliente("João", "150");
    int64_t tres = condicao("3x", 3);
    auto antes = retrato();
    EXPECT_EQ(recusa({.itens = Json::array({linha(tv, 1)}),
                      .cliente_id = joao,
                      .condicao_pagamento_id = tres,
                      .pagamentos = Json::array({parte("Dinheiro", "40"), parte("Crediario", "160")})}),
              "Limite de crédito insuficiente: disponível 150.00, venda 160.00.");
    EXPECT_EQ(retrato(), antes);
}

// What the operator copies from the slip is normalized before it is stored. The brand may come as
// a name or as a number and ends up as a two-digit code, the authorization loses its outer spaces,
// and the acquirer's CNPJ keeps only its digits. No cash session is open in this test, and the
// sales go through all the same.
TEST_F(Pagamentos, cartao_manual_guarda_bandeira_autorizacao_e_credenciadora) {
    int64_t cesta = produto("Cesta", "16.47");
    int64_t manual = terminal_tef("Manual");
    Json cartao = parte("Cartao Credito", "16.47");
    cartao["bandeira"] = "Visa";
    cartao["codigo_autorizacao"] = " A1B2C3 ";
    cartao["cnpj_credenciadora"] = "01.027.058/0001-91";
    auto venda =
        vender({.itens = Json::array({linha(cesta, 1)}), .pagamentos = Json::array({cartao}), .terminal_id = manual});
    auto p = partes(venda->id);
    ASSERT_EQ(p.size(), 1u);
    EXPECT_EQ(p[0]->bandeira, "01");
    EXPECT_EQ(p[0]->codigo_autorizacao, "A1B2C3");
    EXPECT_EQ(p[0]->cnpj_credenciadora, "01027058000191");

    Json por_codigo = parte("Cartao Debito", "16.47");
    por_codigo["bandeira"] = "2";
    por_codigo["codigo_autorizacao"] = "998877";
    auto outra = vender(
        {.itens = Json::array({linha(cesta, 1)}), .pagamentos = Json::array({por_codigo}), .terminal_id = manual});
    EXPECT_EQ(partes(outra->id)[0]->bandeira, "02");  // Mastercard
}

// In "Manual" mode both the brand and the authorization are required, and Pix falls under the same
// rule as cards.
TEST_F(Pagamentos, modo_do_cartao_no_terminal_decide_o_que_se_pede) {
    int64_t cesta = produto("Cesta", "16.47");
    int64_t manual = terminal_tef("Manual");
    int64_t integrado = terminal_tef("Integrado");
    int64_t sem_tef = terminal_tef("SemTef");
    Json so_bandeira = parte("Cartao Credito", "16.47");
    so_bandeira["bandeira"] = "Elo";
    // An authorization is supplied, so the brand is the only thing left to object to.
    Json bandeira_falsa = parte("Cartao Credito", "16.47");
    bandeira_falsa["bandeira"] = "Cartão da Loja";
    bandeira_falsa["codigo_autorizacao"] = "1";
    struct Caso {
        const char* nome;
        int64_t terminal;
        Json pagamentos;
        std::string forma_texto;
        std::string mensagem;
    };
    // The brand alone is not enough in "Manual", and naming the form as plain text does not get
    // round the requirement. An unknown brand is refused even on the "SemTef" terminal, where
    // leaving the brand out is accepted. On "Integrado" one card part refuses the whole sale,
    // although 6.47 of it is cash.
    const Caso casos[] = {
        {"manual sem bandeira nem autorização", manual, Json::array({parte("Cartao Credito", "16.47")}), "",
         "Informe a bandeira e a autorização do cartão."},
        {"manual só com bandeira", manual, Json::array({so_bandeira}), "",
         "Informe a bandeira e a autorização do cartão."},
        {"manual com uma forma em texto", manual, nullptr, "Cartao Debito",
         "Informe a bandeira e a autorização do cartão."},
        {"pix no manual sem autorização", manual, Json::array({parte("Pix", "16.47")}), "",
         "Informe a bandeira e a autorização do cartão."},
        {"bandeira fora da tabela", sem_tef, Json::array({bandeira_falsa}), "",
         "Bandeira do cartão desconhecida: Cartão da Loja."},
        {"integrado", integrado, Json::array({parte("Dinheiro", "6.47"), parte("Cartao Debito", "10")}), "",
         "Pagamento com cartão integrado (TEF) não está disponível neste terminal."},
    };
    for (const auto& c : casos) {
        auto antes = retrato();
        DadosVenda dados{.itens = Json::array({linha(cesta, 1)}), .pagamentos = c.pagamentos, .terminal_id = c.terminal};
        // Set only for the case that pays by plain text, whose pagamentos is null; the other cases
        // leave the field at its default.
        if (!c.forma_texto.empty()) dados.forma_pagamento = c.forma_texto;
        EXPECT_EQ(recusa(dados), c.mensagem) << c.nome;
        EXPECT_EQ(retrato(), antes) << c.nome;
    }
    // Without integration a card needs nothing more: the slip is the operator's business.
    auto venda = vender({.itens = Json::array({linha(cesta, 1)}),
                         .pagamentos = Json::array({parte("Cartao Credito", "16.47")}),
                         .terminal_id = sem_tef});
    // An omitted brand is stored as no value, which is different from an empty text.
    EXPECT_EQ(partes(venda->id)[0]->bandeira, std::nullopt);
}

// Cancelling gives back what each form really paid, not what was tendered: 10.00 on the card and
// 6.47 in cash, 16.47 together. The drawer goes from 106.47 back to 100.00, and both forms stay
// listed in por_forma with zero.
TEST_F(Pagamentos, cancelar_venda_dividida_devolve_cada_forma_e_o_caixa_volta_ao_fundo) {
    int64_t cesta = produto("Cesta", "16.47");
    auto caixa = abrir_caixa();
    auto venda = vender({.itens = Json::array({linha(cesta, 1)}),
                         .pagamentos = Json::array({parte("Cartao Debito", "10.00"), parte("Dinheiro", "10.00")})});
    {
        auto s = sessao();
        cancelar_venda(s, venda->id, "cliente desistiu");
    }
    Json r = resumo(*caixa);
    EXPECT_DOUBLE_EQ(r["saldo_dinheiro"].get<double>(), 100.00);
    EXPECT_DOUBLE_EQ(r["devolucoes"].get<double>(), 16.47);
    EXPECT_EQ(r["por_forma"], Json({{"Cartao Debito", 0.0}, {"Dinheiro", 0.0}}));
}

// Cash is used up first whatever the order of payment: the card was the first part of the sale,
// yet "Dinheiro" is the first part of the return. The second return has to take the first one into
// account. The card had 10.00 and gave back 3.53, so 6.47 is left on it, exactly the price of the
// bread.
TEST_F(Pagamentos, devolucao_sai_do_dinheiro_que_ficou_e_depois_das_outras_formas) {
    int64_t pao = produto("Pão", "6.47");
    int64_t queijo = produto("Queijo", "10.00");
    auto caixa = abrir_caixa();
    auto venda = vender({.itens = Json::array({linha(pao, 1), linha(queijo, 1)}),
                         .pagamentos = Json::array({parte("Cartao Debito", "10.00"), parte("Dinheiro", "10.00")})});
    // The drawer kept 6.47 of this sale: the cheese's 10.00 goes back 6.47 in cash, 3.53 on the card.
    auto s = sessao();
    auto primeira = devolucao_service::registrar(s, venda->numero, Json::array({linha(queijo, 1)}), "defeito",
                                                 "Devolucao", "Operador 7", "", 7);
    auto p1 = partes(primeira.venda->id);
    ASSERT_EQ(p1.size(), 2u);
    EXPECT_EQ(p1[0]->forma, "Dinheiro");
    EXPECT_EQ(p1[0]->valor, d("6.47"));
    EXPECT_EQ(p1[1]->forma, "Cartao Debito");
    EXPECT_EQ(p1[1]->valor, d("3.53"));
    EXPECT_DOUBLE_EQ(resumo(*caixa)["saldo_dinheiro"].get<double>(), 100.00);
    // No cash is left of the sale: the bread's 6.47 goes back on the card alone.
    auto segunda = devolucao_service::registrar(s, venda->numero, Json::array({linha(pao, 1)}), "vencido",
                                                "Devolucao", "Operador 7", "", 7);
    auto p2 = partes(segunda.venda->id);
    ASSERT_EQ(p2.size(), 1u);
    EXPECT_EQ(p2[0]->forma, "Cartao Debito");
    EXPECT_EQ(p2[0]->valor, d("6.47"));
    Json r = resumo(*caixa);
    // The cash that came in, 6.47, went out with the first return, so the second leaves the drawer
    // alone.
    EXPECT_DOUBLE_EQ(r["saldo_dinheiro"].get<double>(), 100.00);
    EXPECT_EQ(r["por_forma"], Json({{"Cartao Debito", 0.0}, {"Dinheiro", 0.0}}));
}

// The receipt lists the amounts tendered and states the change apart: 10.00 + 10.00 - 3.53 =
// 16.47. The data carries amounts with a point and the printed text shows them with a comma, hence
// "3.53" in one check and "3,53" in the other.
TEST_F(Pagamentos, cupom_da_venda_dividida_mostra_cada_pagamento_e_o_troco) {
    int64_t cesta = produto("Cesta", "16.47");
    auto venda = vender({.itens = Json::array({linha(cesta, 1)}),
                         .pagamentos = Json::array({parte("Cartao Debito", "10.00"), parte("Dinheiro", "10.00")})});
    auto s = sessao();
    auto v = s.obter<Venda>(venda->id);
    auto itens = s.consultar<VendaItem>("WHERE venda_id = ?", {v->id});
    Json dados = impressao_service::dados_para_cupom(s, *v, itens, nullptr);
    EXPECT_EQ(dados["pagamentos"], Json::parse(R"([{"forma":"Cartao Debito","valor":"10.00"},
                                                   {"forma":"Dinheiro","valor":"10.00"}])"));
    EXPECT_EQ(dados["troco"], "3.53");
    // The two other arguments can be empty objects. The checks look for fragments of the text, so
    // they do not depend on the layout.
    std::string cupom = impressao_service::montar_cupom(dados, Json::object(), Json::object());
    EXPECT_NE(cupom.find("TROCO"), std::string::npos) << cupom;
    EXPECT_NE(cupom.find("3,53"), std::string::npos) << cupom;
}

// After the cash, a return reduces the debt instead of handing out money. The drawer goes from 100
// to 200 with the down payment and back to 100, while the other 100.00 brings the title to zero
// and cancels its installments.
TEST_F(Pagamentos, devolucao_de_venda_com_entrada_devolve_o_dinheiro_e_abate_o_resto_das_parcelas) {
    int64_t tv = produto("Televisor", "200.00");
    int64_t joao = cliente("João", "150");
    int64_t tres = condicao("3x", 3);
    auto caixa = abrir_caixa();
    auto venda = vender({.itens = Json::array({linha(tv, 1)}),
                         .cliente_id = joao,
                         .condicao_pagamento_id = tres,
                         .pagamentos = Json::array({parte("Dinheiro", "100.00"), parte("Crediario", "100.00")})});
    // The 200.00 back: the 100.00 the drawer kept, then the 100.00 still owed on the installments.
    auto s = sessao();
    auto r = devolucao_service::registrar(s, venda->numero, Json::array({linha(tv, 1)}), "defeito", "Devolucao",
                                          "Operador 7", "", 7);
    auto p = partes(r.venda->id);
    ASSERT_EQ(p.size(), 2u);
    EXPECT_EQ(p[0]->forma, "Dinheiro");
    EXPECT_EQ(p[0]->valor, d("100.00"));
    EXPECT_EQ(p[1]->forma, "Crediario");
    EXPECT_EQ(p[1]->valor, d("100.00"));
    EXPECT_DOUBLE_EQ(resumo(*caixa)["saldo_dinheiro"].get<double>(), 100.00);
    // The title and its installments are read in a new session, not in the one that ran the
    // return, so the checks see the rows as stored.
    auto leitura = sessao();
    // at(0) throws when the sale has no title, so the test fails cleanly instead of reading past
    // an empty list.
    auto titulo = leitura.consultar<TituloFinanceiro>("WHERE venda_id = ?", {venda->id}).at(0);
    EXPECT_EQ(titulo->status, "Cancelado");
    EXPECT_EQ(titulo->valor_total, d("0.00"));
    for (auto& parcela : leitura.consultar<ParcelaFinanceira>("WHERE titulo_id = ?", {titulo->id}))
        EXPECT_EQ(parcela->status, "Cancelada") << parcela->numero;
    {
        auto saldo = sessao();
        EXPECT_EQ(saldo_devedor(saldo, joao), d("0.00"));
    }
}
