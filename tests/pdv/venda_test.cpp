// The sale through the bridge: lookups with their notices, the pricing, and finalization with
// the supervisor's discount, the receipt, the fiscal seam and the customer's card.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "pdv/balcao.h"
#include "pelmar_core/models/administracao.h"
#include "pelmar_core/models/financeiro.h"
#include "pelmar_core/models/impressora.h"

using namespace pelmar;
using namespace pelmar::core;
using pelmar::pdv::PdvApi;

namespace {

// Each test drives the bridge through chamar, with a method name and a JSON argument list as the
// page sends them, then checks both the answer and the stored rows. The fixture supplies a cashier
// with limited permissions, an operator who can also authorise, and two products with small known
// stocks. The station, the signed-in operator, the open drawer and the printer carry over from one
// call to the next within a test, so their order matters: a cash sale needs a login, then an open
// drawer. Refusals are checked twice, by the exact answer and by row counts or stock that must not
// have moved.
class Venda_ : public teste::Balcao {
protected:
    // The base fixture has to be up before users and products can be stored, so its SetUp runs
    // first.
    void SetUp() override {
        Balcao::SetUp();
        // Carla's group lacks just these two keys, which is why a discount or a points redemption
        // by her can end in a request for a supervisor.
        usuario("Carla", "carla", "senha-carla", grupo("Caixas", chaves_pdv_sem({"Descontos", "ResgatarPontos"})));
        usuario("Ana", "ana", "senha-ana");
        // Stocks are small on purpose: selling 2 beans empties the shelf exactly, and asking for 3
        // goes one over. Tests that count on these figures break if they change.
        arroz = produto("7891000000011", "Arroz 5kg", "50.00", "10");
        feijao = produto("7891000000028", "Feijão 1kg", "4.50", "2");
    }

    // The quantity stays text, as the page sends it, so the bridge's own parsing is under test
    // too.
    static Json linha(int64_t produto_id, const char* quantidade) {
        return {{"produto_id", produto_id}, {"quantidade", quantidade}};
    }

    // Binary mode keeps the printed bytes unchanged. A file that can't be opened yields an empty
    // string, so the searches on it fail instead of throwing.
    static std::string conteudo(const std::filesystem::path& arquivo) {
        std::ifstream f(arquivo, std::ios::binary);
        return {std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
    }

    // The port may be a file path, which lets a test read back what would have gone to the device.
    // A path in a missing folder makes the printing fail.
    static void impressora(const std::string& porta) {
        auto c = std::make_shared<ConfiguracaoImpressora>();
        c->ativo = true;
        c->imprimir_ao_finalizar = true;
        c->porta = porta;
        gravar(c);
    }

    // A payment form offered to every station.
    static void forma(const char* nome, const char* tipo) {
        // A sale names the form by nome, while tipo decides how it is treated: "Espécie" of type
        // "Dinheiro" needs an open drawer just as plain cash does.
        auto f = std::make_shared<MeioPagamento>();
        f->nome = nome;
        f->tipo = tipo;
        gravar(f);
    }

    // Cash is only taken into an open session: the operator signed in opens one first.
    void abrir_caixa() { ASSERT_EQ(chamar("abrir_caixa", {"0"})["ok"], true); }

    int64_t arroz = 0, feijao = 0;
    // The supervisor's credential, sent as the tenth argument of finalizar_venda.
    const Json ANA = {{"login", "ana"}, {"senha", "senha-ana"}};
};

}  // namespace

TEST_F(Venda_, desconto_que_exige_supervisor_nao_grava_nada_sem_ele_e_audita_o_supervisor_com_ele) {
    // The last argument makes this station demand a supervisor for discounts; the next test passes
    // false and none is asked for.
    terminal("PDV-01", "Bloquear", true);
    entrar("carla", "senha-carla");
    abrir_caixa();
    const Json itens = Json::array({linha(arroz, "1")});

    // Arguments are positional: items, payment, customer, consumer's document, discount, points to
    // redeem, payment condition, and customer for the NF-e in eighth place. Those not needed
    // before a later one are filled with null, "" or 0.
    auto recusada = chamar("finalizar_venda", {itens, "Dinheiro", nullptr, "", "5,00"});
    EXPECT_EQ(recusada, Json::parse(R"({"ok": false, "erro": "Sem permissão para Descontos.",
                                         "requer_autorizacao": "Descontos"})"));
    // The refusal must come before any write, since the page will send the whole sale again. A
    // sale, an audit entry or a stock change left here would be doubled by the second call.
    EXPECT_EQ(contar("vendas"), 0);
    EXPECT_EQ(contar("registros_auditoria"), 0);
    EXPECT_EQ(reler<Produto>(arroz)->estoque, Decimal(10));

    // The page repeats the call with the credential as the last argument.
    auto r = chamar("finalizar_venda", {itens, "Dinheiro", nullptr, "", "5,00", 0, nullptr, nullptr, nullptr, ANA});
    ASSERT_EQ(r["ok"], true) << r.dump();
    // Number 1 also shows that the refused attempt used up no sale number.
    EXPECT_EQ(r["numero"], 1);
    EXPECT_EQ(r["sub_total"], 50.0);
    EXPECT_EQ(r["desconto"], 5.0);
    EXPECT_EQ(r["total"], 45.0);
    // The entry keeps the two people apart: Carla stays the operator and Ana is the one who
    // authorised. It holds the discount of 5.00, not the total, and ties to the sale by its number
    // as text.
    auto auditoria = sessao().consultar<RegistroAuditoria>();
    ASSERT_EQ(auditoria.size(), 1u);
    EXPECT_EQ(auditoria[0]->acao, "DescontoAutorizado");
    EXPECT_EQ(auditoria[0]->autorizado_por_nome, "Ana");
    EXPECT_EQ(auditoria[0]->usuario_nome, "Carla");
    EXPECT_EQ(auditoria[0]->valor, Decimal::de_texto("5.00"));
    EXPECT_EQ(auditoria[0]->documento, "1");
}

TEST_F(Venda_, desconto_sem_exigencia_do_terminal_ou_sem_terminal_nao_pede_supervisor) {
    entrar("carla", "senha-carla");
    abrir_caixa();
    auto sem_terminal = chamar("finalizar_venda", {Json::array({linha(arroz, "1")}), "Dinheiro", nullptr, "", "2.5"});
    ASSERT_EQ(sem_terminal["ok"], true) << sem_terminal.dump();
    EXPECT_EQ(sem_terminal["total"], 47.5);
    terminal("PDV-01", "Bloquear", false);
    auto com_terminal = chamar("finalizar_venda", {Json::array({linha(arroz, "1")}), "Dinheiro", nullptr, "", "1"});
    EXPECT_EQ(com_terminal["ok"], true) << com_terminal.dump();
    // Filters on the supervisor's name, so audit entries of other kinds would not fail the test.
    EXPECT_EQ(sessao().consultar<RegistroAuditoria>("WHERE autorizado_por_nome IS NOT NULL").size(), 0u);
}

// No drawer is open and the payment is cash, so the answer also proves that the permission is
// checked before the open session.
TEST_F(Venda_, resgatar_pontos_sem_a_chave_pede_supervisor_antes_de_gravar) {
    entrar("carla", "senha-carla");
    const int64_t maria = cliente("Maria", "0", 500);
    auto r = chamar("finalizar_venda", {Json::array({linha(arroz, "1")}), "Dinheiro", maria, "", "0", "100"});
    // The message carries the spaced label, while requer_autorizacao carries the raw key.
    EXPECT_EQ(r, Json::parse(R"({"ok": false, "erro": "Sem permissão para Resgatar Pontos.",
                                 "requer_autorizacao": "ResgatarPontos"})"));
    EXPECT_EQ(contar("vendas"), 0);
    EXPECT_EQ(reler<Pessoa>(maria)->pontos, 500);
}

TEST_F(Venda_, finalizar_responde_a_venda_o_saldo_do_caixa_e_nada_fiscal) {
    terminal("PDV-01");
    entrar("ana", "senha-ana");
    ASSERT_EQ(chamar("abrir_caixa", {"10"})["ok"], true);
    auto r = chamar("finalizar_venda", {Json::array({linha(feijao, "2")}), "Dinheiro", nullptr, "123.456.789-09"});
    ASSERT_EQ(r["ok"], true) << r.dump();
    // Read back from the database by the answered id, so the checks cover what was stored and not
    // just what was answered.
    const auto venda = reler<Venda>(r["venda_id"].get<int64_t>());
    EXPECT_EQ(r["numero"], 1);
    EXPECT_EQ(venda->numero, 1);
    // The document arrives punctuated and is stored as digits only.
    EXPECT_EQ(venda->cpf_cnpj_consumidor, "12345678909");
    EXPECT_EQ(r["total"], 9.0);
    EXPECT_EQ(r["pontos"], 0);
    EXPECT_EQ(r["pontos_resgatados"], 0);
    EXPECT_EQ(r["saldo_caixa"], 19.0);  // fund 10 + the cash sale of 9
    EXPECT_TRUE(r["impressao"].is_null()) << "no printer set up";
    EXPECT_TRUE(r["nfce"].is_null());
    EXPECT_TRUE(r["nfe"].is_null());
    // Selling the last 2 of 2 is allowed and leaves exactly zero.
    EXPECT_EQ(reler<Produto>(feijao)->estoque, Decimal(0));

    // A buyer who asks for an NF-e still buys; the answer says plainly why none was issued (a
    // shop that issues NF-e, and a customer id that names nobody).
    auto empresa = std::make_shared<Empresa>();
    empresa->razao_social = "Mercado";
    gravar(empresa);
    // The NF-e customer is a separate argument from the buyer, which stays null here. Since 77
    // matches no customer, the issue fails, but that error sits inside the nfe field and the sale
    // itself answers ok with number 2.
    auto nfe = chamar("finalizar_venda", {Json::array({linha(arroz, "1")}), "Cartao Credito", nullptr, "", "0", 0,
                                          nullptr, 77});
    ASSERT_EQ(nfe["ok"], true) << nfe.dump();
    EXPECT_EQ(nfe["numero"], 2);
    EXPECT_EQ(nfe["nfe"],
              Json::parse(R"({"ok": false, "erro": "Cadastro do cliente incompleto: Cliente não selecionado."})"));
    EXPECT_TRUE(nfe["nfce"].is_null());
    EXPECT_EQ(nfe["saldo_caixa"], 19.0) << "a card sale does not reach the drawer";

    // With the session closed a card sale goes on, with no drawer balance to answer.
    chamar("fechar_caixa", {"19"});
    auto sem_caixa = chamar("finalizar_venda", {Json::array({linha(arroz, "1")}), "Cartao Debito"});
    ASSERT_EQ(sem_caixa["ok"], true) << sem_caixa.dump();
    EXPECT_TRUE(sem_caixa["saldo_caixa"].is_null());
}

TEST_F(Venda_, dinheiro_sem_caixa_aberto_e_recusado_antes_de_gravar_qualquer_coisa) {
    terminal("PDV-01");
    forma("Espécie", "Dinheiro");
    forma("Débito", "Cartao Debito");
    entrar("ana", "senha-ana");
    const Json itens = Json::array({linha(feijao, "2")});
    // One expected answer for every variant, so the reply can't depend on how the cash was named.
    const Json recusa = PdvApi::_falha("Abra o caixa antes de receber em dinheiro.");
    // Cash by its kind, by a station's form of that kind, or as one part of several.
    for (const Json& forma : {Json("Dinheiro"), Json("Espécie"),
                              Json::array({{{"forma", "Débito"}, {"valor", "5"}}, {{"forma", "Dinheiro"}, {"valor", "4"}}})})
        EXPECT_EQ(chamar("finalizar_venda", {itens, forma}), recusa) << forma.dump();
    EXPECT_EQ(contar("vendas"), 0);
    EXPECT_EQ(contar("movimentacoes_estoque"), 0);
    EXPECT_EQ(reler<Produto>(feijao)->estoque, Decimal(2));

    // Another operator's open session is not this operator's drawer.
    usuario("Bia", "bia", "senha-bia");
    entrar("bia", "senha-bia");
    abrir_caixa();
    // Signing in again switches the operator without signing out first; Bia's session stays open
    // meanwhile.
    entrar("ana", "senha-ana");
    EXPECT_EQ(chamar("finalizar_venda", {itens, "Dinheiro"}), recusa);

    // The same items now pass under the same operator, so the drawer was the only obstacle. It
    // opens with 0 and takes 9.00.
    abrir_caixa();
    auto r = chamar("finalizar_venda", {itens, "Espécie"});
    ASSERT_EQ(r["ok"], true) << r.dump();
    EXPECT_EQ(r["saldo_caixa"], 9.0);
}

TEST_F(Venda_, erro_de_preco_ou_estoque_responde_a_mensagem_e_nao_grava_nada) {
    // "Bloquear" is what turns the lack of stock below into a refusal rather than a warning.
    terminal("PDV-01", "Bloquear");
    entrar("ana", "senha-ana");
    abrir_caixa();
    EXPECT_EQ(chamar("finalizar_venda", {Json::array()}), PdvApi::_falha("Venda sem itens."));
    // The available amount shows the three decimals of the stored stock, while the requested one
    // appears as it was sent, "3". The barcode lookup words the same message with 3.000.
    EXPECT_EQ(chamar("finalizar_venda", {Json::array({linha(feijao, "3")})}),
              PdvApi::_falha("Estoque insuficiente de Feijão 1kg: disponível 2.000, pedido 3."));
    // A thousands point together with a decimal comma is refused rather than guessed at.
    EXPECT_EQ(chamar("finalizar_venda", {Json::array({linha(arroz, "1")}), "Dinheiro", nullptr, "", "1.234,00"}),
              PdvApi::_falha("Desconto inválido."));
    EXPECT_EQ(contar("vendas"), 0);
    // Sign-out comes last because the login check answers ahead of everything else.
    chamar("sair");
    EXPECT_EQ(chamar("finalizar_venda", {Json::array({linha(arroz, "1")})}), PdvApi::_sem_login());
}

TEST_F(Venda_, recibo_sai_na_porta_quando_a_impressora_imprime_ao_finalizar) {
    entrar("ana", "senha-ana");
    abrir_caixa();
    // The port is a file in the test's data folder, read back below.
    impressora((dados.base() / "recibos.bin").string());
    auto r = chamar("finalizar_venda", {Json::array({linha(arroz, "1")})});
    ASSERT_EQ(r["ok"], true) << r.dump();
    ASSERT_TRUE(r["impressao"].is_object()) << r.dump();
    EXPECT_EQ(r["impressao"]["ok"], true) << r.dump();
    EXPECT_EQ(r["impressao"]["numero"], 1);
    // Searches for fragments instead of comparing the whole output, so the layout can change
    // freely. The price is printed with a decimal comma, unlike the numbers in the JSON answer.
    const std::string bytes = conteudo(dados.base() / "recibos.bin");
    EXPECT_NE(bytes.find("Arroz 5kg"), std::string::npos);
    EXPECT_NE(bytes.find("50,00"), std::string::npos);
}

TEST_F(Venda_, impressora_que_falha_vira_aviso_ao_lado_da_venda_gravada) {
    entrar("ana", "senha-ana");
    abrir_caixa();
    // Opening a file does not create its parent folder, so this port can't be written. The sale
    // must survive that: ok stays true, the error goes under impressao and the row remains.
    impressora((dados.base() / "pasta_que_nao_existe" / "recibos.bin").string());
    auto r = chamar("finalizar_venda", {Json::array({linha(arroz, "1")})});
    ASSERT_EQ(r["ok"], true) << r.dump();
    EXPECT_EQ(r["impressao"]["ok"], false);
    EXPECT_FALSE(r["impressao"]["erro"].get<std::string>().empty());
    EXPECT_EQ(contar("vendas"), 1);
}

TEST_F(Venda_, embalagem_lida_converte_a_quantidade_e_avisa) {
    auto caixa = std::make_shared<Produto>();
    caixa->codigo_barras = "7890000000042";
    caixa->descricao = "Refrigerante lata";
    caixa->preco = Decimal::de_texto("4.99");
    caixa->estoque = Decimal(100);
    // One product carries two barcodes: its own for a single unit and this second one for a
    // package of 12. Both lead to the same record.
    caixa->conversao_ativa = true;
    caixa->conversao_cod_barras = "17890000000049";
    caixa->conversao_quantidade = Decimal(12);
    const int64_t lata = gravar(caixa);

    // The blanks around the code are trimmed. Two packages become 2 × 12 = 24 units, while the
    // price answered is still that of one unit, 4.99.
    auto r = chamar("buscar_produto", {" 17890000000049 ", "2"});
    ASSERT_EQ(r["ok"], true) << r.dump();
    EXPECT_EQ(r["produto"]["id"], lata);
    EXPECT_EQ(r["produto"]["preco"], 4.99);
    EXPECT_EQ(r["produto"]["unidade"], "UN");
    EXPECT_EQ(r["quantidade"], 24.0);
    EXPECT_EQ(r["aviso"], "Embalagem lida: 2 × 12.000 = 24.000 UN");
    // The unit barcode itself is no package.
    auto unidade = chamar("buscar_produto", {"7890000000042"});
    EXPECT_EQ(unidade["quantidade"], 1.0);
    EXPECT_EQ(unidade["aviso"], "");
}

TEST_F(Venda_, busca_por_codigo_segue_o_modo_de_estoque_do_terminal) {
    EXPECT_EQ(chamar("buscar_produto", {"7891000000028", "3"})["aviso"], "") << "without a station: Ignorar";
    const int64_t pdv = terminal("PDV-01", "Alertar");
    auto alerta = chamar("buscar_produto", {"7891000000028", "3"});
    EXPECT_EQ(alerta["ok"], true);
    EXPECT_EQ(alerta["aviso"], "Estoque insuficiente de Feijão 1kg: disponível 2.000, pedido 3.000.");
    {
        // The session commits and closes within its own block, so the next call sees the new mode.
        // The station's mode is therefore picked up on a later lookup without signing in or
        // registering it again.
        auto s = sessao();
        s.obter<Terminal>(pdv)->modo_estoque = "Bloquear";
        s.commit();
    }
    // The text is the same one that came as a warning under "Alertar"; only its place changes,
    // from aviso on a good answer to erro on a failed one.
    EXPECT_EQ(chamar("buscar_produto", {"7891000000028", "3"}),
              PdvApi::_falha("Estoque insuficiente de Feijão 1kg: disponível 2.000, pedido 3.000."));
    // A request equal to the stock passes, so the limit is inclusive.
    EXPECT_EQ(chamar("buscar_produto", {"7891000000028", "2"})["ok"], true);
}

TEST_F(Venda_, codigo_ou_quantidade_ruins_na_busca_dao_mensagem_clara) {
    EXPECT_EQ(chamar("buscar_produto", {"  "}), PdvApi::_falha("Informe um codigo de barras."));
    EXPECT_EQ(chamar("buscar_produto", {"999"}), PdvApi::_falha("Produto nao encontrado: 999"));
    const auto invalida = PdvApi::_falha("Quantidade inválida: informe um número maior que zero, com até 3 casas decimais.");
    // Zero, a negative, plain text, a fourth decimal, an exponent, a 40-digit number and a billion
    // all get the one message; the oversized values must not surface as a conversion error.
    for (const char* q : {"0", "-1", "abc", "1.2345", "1e400", "1234567890123456789012345678901234567890",
                          "1000000000"})
        EXPECT_EQ(chamar("buscar_produto", {"7891000000011", q}), invalida) << q;
    // Typed as the operator types it: a comma is the decimal point; blank is one unit.
    EXPECT_EQ(chamar("buscar_produto", {"7891000000011", "1,5"})["quantidade"], 1.5);
    EXPECT_EQ(chamar("buscar_produto", {"7891000000011", ""})["quantidade"], 1.0);
}

TEST_F(Venda_, descricao_e_calculo_respondem_o_que_a_tela_mostra) {
    // The search ignores both case and accents: "FEIJAO 1" finds "Feijão 1kg".
    auto achados = chamar("buscar_produtos_por_descricao", {"FEIJAO 1"});
    ASSERT_EQ(achados["produtos"].size(), 1u) << achados.dump();
    // Compares the whole object, so a field added, dropped or renamed in the answer fails here.
    EXPECT_EQ(achados["produtos"][0],
              Json({{"id", feijao}, {"codigo_barras", "7891000000028"}, {"descricao", "Feijão 1kg"}, {"preco", 4.5},
                    {"unidade", "UN"}, {"estoque", 2.0}}));

    // 2 x 50.00 + 3 x 4.50 = 113.50; a manual discount of 3.50 leaves 110.00.
    auto c = chamar("calcular_venda", {Json::array({linha(arroz, "2"), linha(feijao, "3")}), nullptr, "3,50"});
    ASSERT_EQ(c["ok"], true) << c.dump();
    EXPECT_EQ(c["sub_total"], 113.5);
    EXPECT_EQ(c["desconto_manual"], 3.5);
    EXPECT_EQ(c["desconto"], 3.5);
    EXPECT_EQ(c["desconto_resgate"], 0.0);
    EXPECT_EQ(c["total"], 110.0);
    EXPECT_EQ(c["pontos"], 0);
    EXPECT_EQ(c["pontos_resgatados"], 0);
    EXPECT_EQ(c["promocoes"], Json::array());
    ASSERT_EQ(c["itens"].size(), 2u);
    // The line totals 3 x 4.50 = 13.50 with no discount of its own: the manual 3.50 comes off the
    // sale and is not spread over the lines. The 3 beans exceed the stock of 2 and are still
    // priced, with no station set.
    EXPECT_EQ(c["itens"][1], Json({{"produto_id", feijao}, {"descricao", "Feijão 1kg"}, {"quantidade", 3.0},
                                   {"preco_unitario", 4.5}, {"desconto", 0.0}, {"total", 13.5}, {"promocao", ""}}));
    // A decimal comma that buscar_produto accepts is refused in a sale line, so the page has to
    // send lines with a point.
    EXPECT_EQ(chamar("calcular_venda", {Json::array({linha(arroz, "1,5")})}), PdvApi::_falha("Quantidade inválida."));
    EXPECT_EQ(chamar("calcular_venda", {Json::array({{{"quantidade", "1"}}})})["ok"], false);
}

TEST_F(Venda_, cartao_do_cliente_nunca_mostra_credito_negativo) {
    const int64_t maria = cliente("Maria Souza", "1000", 40);
    const int64_t tres_vezes = condicao("3x", 3);
    entrar("ana", "senha-ana");
    // 6 x 50.00 = 300.00 on credit leaves 1000 - 300 = 700 available. No drawer is opened, as only
    // cash needs one.
    auto venda = chamar("finalizar_venda",
                        {Json::array({linha(arroz, "6")}), "Crediario", maria, "", "0", 0, tres_vezes});
    ASSERT_EQ(venda["ok"], true) << venda.dump();

    auto cartao = chamar("buscar_clientes", {"maria"});
    ASSERT_EQ(cartao["clientes"].size(), 1u);
    EXPECT_EQ(cartao["clientes"][0], Json({{"id", maria}, {"nome", "Maria Souza"}, {"cpf_cnpj", ""}, {"pontos", 40},
                                           {"limite_credito", 1000.0}, {"credito_disponivel", 700.0}}));
    {
        // Cuts the limit below the debt already owed: 100 - 300 would be -200, and the card must
        // show 0 instead.
        auto s = sessao();
        s.obter<Pessoa>(maria)->limite_credito = Decimal(100);
        s.commit();
    }
    auto s = sessao();
    auto card = PdvApi::_cliente_dict(s, *s.obter<Pessoa>(maria));
    EXPECT_EQ(card["limite_credito"], 100.0);
    EXPECT_EQ(card["credito_disponivel"], 0.0) << "owes 300 against a limit of 100";
    // Both amounts the refusal names come beside it, for the page to show as money.
    auto recusada = chamar("finalizar_venda", {Json::array({linha(arroz, "1")}), "Crediario", maria, "", "0", 0, tres_vezes});
    EXPECT_EQ(recusada, Json::parse(R"({"ok": false, "erro": "Limite de crédito insuficiente: disponível 0.00, venda 50.00.",
                                        "quantias": [0.0, 50.0]})"));
}

TEST_F(Venda_, venda_em_duas_formas_responde_o_troco_e_cada_pagamento) {
    terminal("PDV-01");
    forma("Débito", "Cartao Debito");
    entrar("ana", "senha-ana");
    ASSERT_EQ(chamar("abrir_caixa", {"10"})["ok"], true);
    // 2 x 4.50 = 9.00: 5.00 on the debit card, 10.00 in cash, 6.00 back.
    const Json partes = Json::array({{{"forma", "Débito"}, {"valor", "5"}}, {{"forma", "Dinheiro"}, {"valor", "10,00"}}});
    // 5.00 + 10.00 = 15.00 against 9.00 gives 6.00 of change, taken out of the cash part alone.
    auto r = chamar("finalizar_venda", {Json::array({linha(feijao, "2")}), partes});
    ASSERT_EQ(r["ok"], true) << r.dump();
    EXPECT_EQ(r["troco"], 6.0);
    // A payment's valor is what was handed over, before change: the cash line says 10.0 with 6.0
    // of change, though only 4.00 stays in the drawer.
    EXPECT_EQ(r["pagamentos"], Json::parse(R"([{"forma": "Débito", "tipo": "Cartao Debito", "valor": 5.0, "troco": 0.0},
                                                {"forma": "Dinheiro", "tipo": "Dinheiro", "valor": 10.0, "troco": 6.0}])"));
    EXPECT_EQ(r["saldo_caixa"], 14.0);  // fund 10 + the 4.00 the cash left after its change
    // The sale row holds a single form, here the name of the debit card and not its type.
    EXPECT_EQ(reler<Venda>(r["venda_id"].get<int64_t>())->forma_pagamento, "Débito");

    // One cent short, 50.00 - 49.99 = 0.01, is enough to refuse. The missing amount also comes as
    // a number in quantias.
    auto curta = chamar("finalizar_venda", {Json::array({linha(arroz, "1")}), Json::array({{{"forma", "Débito"}, {"valor", "49.99"}}})});
    EXPECT_EQ(curta, Json::parse(R"({"ok": false, "erro": "Os pagamentos não cobrem o total: faltam 0.01.", "quantias": [0.01]})"));
    // A lone object is neither a form's name nor a list of parts. The final count of 1 confirms
    // that neither failed attempt stored a sale.
    auto estranha = chamar("finalizar_venda", {Json::array({linha(arroz, "1")}), Json{{"forma", "Dinheiro"}}});
    EXPECT_EQ(estranha["ok"], false);
    EXPECT_EQ(contar("vendas"), 1);
}

TEST_F(Venda_, balanca_pede_login_e_sem_balanca_ativa_diz_isso) {
    terminal("PDV-01");
    // The login is asked for before the scale is looked up, so a signed-out call learns nothing
    // about the station's equipment.
    EXPECT_EQ(chamar("ler_balanca", Json::array())["requer_login"], true);
    entrar("ana", "senha-ana");
    EXPECT_EQ(chamar("ler_balanca", Json::array()),
              Json::parse(R"({"ok": false, "erro": "Nenhuma balança ativa neste terminal."})"));
}
