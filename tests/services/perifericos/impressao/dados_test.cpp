// The data the layouts take, read from stored records: a sale with its cash session, items and
// customer; an order with its note and customer; the company header; the layout settings.
#include <gtest/gtest.h>

#include "pelmar_core/models/caixa.h"
#include "pelmar_core/models/empresa.h"
#include "pelmar_core/services/perifericos/impressao_service.h"
#include "services/perifericos/impressao/apoio_impressao.h"

using namespace pelmar;
using namespace pelmar::core;
using namespace pelmar::core::impressao_service;
using pelmar::teste::b;
using pelmar::teste::linhas;

namespace {

Decimal d(const char* t) { return Decimal::de_texto(t); }

class Dados : public pelmar::teste::BancoDeImpressao {
protected:
    // Writes the record in a session of its own and commits before returning, so a session opened
    // afterwards can read the row. The tests then take the id from the returned object to link
    // sales to cash sessions and items to sales.
    template <class T> std::shared_ptr<T> gravar(std::shared_ptr<T> r) {
        auto s = database::nova_sessao();
        s.iniciar_escrita();
        s.adicionar(r);
        s.commit();
        return r;
    }
    std::shared_ptr<VendaItem> item(int64_t venda, const char* descricao, const char* qtd, const char* preco,
                                    const char* desconto, const char* total,
                                    std::optional<std::string> promocao = std::nullopt) {
        // Nothing is calculated here: discount and total are stored as given, so the caller must
        // keep them coherent, as in 3 x 1.00 less 1.00 giving 2.00. Leaving out the promotion
        // stores no description, which is distinct from storing an empty one.
        auto i = std::make_shared<VendaItem>();
        i->venda_id = venda;
        i->produto_id = 1;
        i->descricao = descricao;
        i->quantidade = d(qtd);
        i->preco_unitario = d(preco);
        i->desconto = d(desconto);
        i->total = d(total);
        i->promocao_descricao = std::move(promocao);
        return gravar(i);
    }
    // Sale 152 as finalization stores it: the gross sub-total and every discount in `desconto`.
    std::shared_ptr<Venda> venda_152(std::optional<int64_t> caixa) {
        auto v = std::make_shared<Venda>();
        v->numero = 152;
        v->data = instante_utc(2026, 3, 5, 20, 42, 31);  // 17:42 on the machine's clock
        // 38.80 is 25.90 + 9.90 + 3.00 before discounts. The 3.00 taken off covers the 1.00 of the
        // soap line and 2.00 more on the whole sale, leaving 35.80.
        v->sub_total = d("38.80");
        v->desconto = d("3.00");
        v->total = d("35.80");
        v->forma_pagamento = "Dinheiro";
        v->caixa_sessao_id = caixa;
        v->pontos_gerados = 35;
        return gravar(v);
    }
    std::shared_ptr<CaixaSessao> caixa_da_ana() {
        auto c = std::make_shared<CaixaSessao>();
        c->operador_nome = "Ana";
        c->data_abertura = instante_utc(2026, 3, 5, 11, 0);
        return gravar(c);
    }
};

}  // namespace

TEST_F(Dados, venda_gravada_da_o_cupom_com_subtotal_bruto_e_todos_os_descontos) {
    auto caixa = caixa_da_ana();
    auto v = venda_152(caixa->id);
    std::vector<std::shared_ptr<VendaItem>> itens = {
        item(v->id, "ARROZ TIPO 1 5KG", "1", "25.90", "0", "25.90"),
        item(v->id, "BANANA PRATA KG", "1.250", "7.92", "0", "9.90"),
        item(v->id, "SABONETE", "3", "1.00", "1.00", "2.00", "Leve 3 pague 2"),
    };
    auto s = database::nova_sessao();
    const Json dados = dados_para_cupom(s, *v, itens, nullptr);
    // Quantities come out with three decimals and amounts with two, whatever scale they were
    // written with: "1" becomes "1.000" and "0" becomes "0.00". The date stays in UTC with its
    // offset; the layout turns it into local time.
    const Json esperado = {
        {"numero", 152},
        {"tipo", "Venda"},
        {"data", "2026-03-05T20:42:31+00:00"},
        {"operador", "Ana"},
        {"cliente", ""},
        {"cpf_cnpj", ""},
        {"sub_total", "38.80"},
        {"desconto", "3.00"},
        {"total", "35.80"},
        {"forma_pagamento", "Dinheiro"},
        {"pontos", 35},
        {"promocoes", Json::array({"Leve 3 pague 2"})},
        {"itens", Json::array({
                      Json{{"descricao", "ARROZ TIPO 1 5KG"}, {"quantidade", "1.000"}, {"preco_unitario", "25.90"},
                           {"desconto", "0.00"}, {"total", "25.90"}},
                      Json{{"descricao", "BANANA PRATA KG"}, {"quantidade", "1.250"}, {"preco_unitario", "7.92"},
                           {"desconto", "0.00"}, {"total", "9.90"}},
                      Json{{"descricao", "SABONETE"}, {"quantidade", "3.000"}, {"preco_unitario", "1.00"},
                           {"desconto", "1.00"}, {"total", "2.00"}},
                  })},
    };
    // Comparing the dumped text also pins the order of the keys and that decimals travel as
    // strings, not as JSON numbers.
    EXPECT_EQ(dados.dump(), esperado.dump());

    // The indexes below follow from a company header of just the name: name, rule and title take 0
    // to 2, the sale line is 3, and the first item's amounts are at 10.
    const auto l = linhas(montar_cupom(dados, dados_da_empresa(s), config_para_dict(nullptr)));
    // 9 characters, 23 blanks and 16 of date make the 48 columns; 20:42 UTC is printed three hours
    // behind.
    EXPECT_EQ(l[3], "Venda 152" + b(23) + "05/03/2026 17:42");
    EXPECT_EQ(l[4], "Operador: Ana");
    EXPECT_EQ(l[10], b(4) + "1 x 25,90" + b(30) + "25,90");
    EXPECT_EQ(l[17], "Subtotal" + b(35) + "38,80");
    EXPECT_EQ(l[18], "Descontos" + b(34) + "-3,00");
    // Expanded text takes two columns per character, so this line is laid out in 24: 5 + 14 + 5.
    EXPECT_EQ(l[19], "<e>TOTAL" + b(14) + "35,80</e>");
}

TEST_F(Dados, cliente_documento_e_caixa_ausente_ou_apagado) {
    auto cliente = std::make_shared<Pessoa>();
    cliente->nome_razao_social = "JOSE DA SILVA";
    gravar(cliente);
    auto v = venda_152(std::nullopt);
    // These changes are made only on the object and not saved. That is enough because
    // dados_para_cupom reads them from the sale it is passed, not from the stored row.
    v->cliente_id = cliente->id;
    v->cpf_cnpj_consumidor = "12345678909";
    v->pontos_gerados = -10;  // redeemed more than earned
    auto s = database::nova_sessao();
    Json dados = dados_para_cupom(s, *v, {}, cliente);
    EXPECT_EQ(dados["operador"], "");
    EXPECT_EQ(dados["cliente"], "JOSE DA SILVA");
    EXPECT_EQ(dados["cpf_cnpj"], "12345678909");
    EXPECT_EQ(dados["pontos"], -10);
    EXPECT_EQ(dados["itens"], Json::array());

    v->caixa_sessao_id = 9999;  // the session is gone
    // An id that finds no session gives an empty operator, just as no id does, instead of stopping
    // the receipt.
    EXPECT_EQ(dados_para_cupom(s, *v, {}, nullptr)["operador"], "");
}

// Each promotion is listed once, where it first appears: A brings the first, C the second, and E
// repeats A's. B has no description and D an empty one, and neither adds an entry.
TEST_F(Dados, promocoes_distintas_na_ordem_dos_itens) {
    auto v = venda_152(std::nullopt);
    std::vector<std::shared_ptr<VendaItem>> itens = {
        item(v->id, "A", "1", "1", "0", "1", "Leve 3 pague 2"),
        item(v->id, "B", "1", "1", "0", "1"),
        item(v->id, "C", "1", "1", "0", "1", "Queima de estoque"),
        item(v->id, "D", "1", "1", "0", "1", ""),
        item(v->id, "E", "1", "1", "0", "1", "Leve 3 pague 2"),
    };
    auto s = database::nova_sessao();
    EXPECT_EQ(dados_para_cupom(s, *v, itens, nullptr)["promocoes"], Json::array({"Leve 3 pague 2", "Queima de estoque"}));
}

TEST_F(Dados, pedido_tira_o_vendedor_da_nota_e_o_cliente_do_cadastro_ou_do_nome_gravado) {
    // The order is filled in memory and never stored: dados_para_pedido takes no session and works
    // from the objects alone. The single item totals 16.00 against an order total of 41.90, so the
    // totals must be copied from the order, not summed from the items.
    Pedido p;
    p.numero = 45;
    p.data_emissao = instante_utc(2026, 3, 5, 12, 0);
    p.data_validade = instante_utc(2026, 3, 20, 2, 0);
    p.cliente_nome = "JOAO AVULSO";
    p.cliente_documento = "98765432100";
    p.sub_total = d("42.90");
    p.desconto = d("1.00");
    p.total = d("41.90");
    p.observacao = "Gerado no PDV — operador Ana";
    auto i = std::make_shared<ItemPedido>();
    i->descricao = "FEIJAO PRETO";
    i->quantidade = d("2.000");
    i->preco_unitario = d("8.50");
    i->desconto = d("1.00");
    i->total = d("16.00");
    const Json esperado = {
        {"numero", 45},
        {"data", "2026-03-05T12:00:00+00:00"},
        {"data_validade", "2026-03-20T02:00:00+00:00"},
        {"operador", "Ana"},
        {"cliente", "JOAO AVULSO"},
        {"cpf_cnpj", "98765432100"},
        {"sub_total", "42.90"},
        {"desconto", "1.00"},
        {"total", "41.90"},
        {"itens", Json::array({Json{{"descricao", "FEIJAO PRETO"}, {"quantidade", "2.000"}, {"preco_unitario", "8.50"},
                                    {"desconto", "1.00"}, {"total", "16.00"}}})},
    };
    EXPECT_EQ(dados_para_pedido(p, {i}, nullptr).dump(), esperado.dump());

    auto cadastro = std::make_shared<Pessoa>();
    cadastro->nome_razao_social = "JOAO DO CADASTRO";
    // The name in the customer's record wins over the one written on the order, which serves when
    // no customer is passed.
    EXPECT_EQ(dados_para_pedido(p, {}, cadastro)["cliente"], "JOAO DO CADASTRO");

    const std::vector<std::pair<std::optional<std::string>, std::string>> notas = {
        {"Gerado no PDV — operador Ana — operador Bia", "Bia"},  // the last occurrence
        {"Gerado no PDV", ""},
        {"Operador Ana", ""},  // the marker is lower case
        {std::nullopt, ""},
    };
    for (const auto& [nota, operador] : notas) {
        p.observacao = nota;
        EXPECT_EQ(dados_para_pedido(p, {}, nullptr)["operador"], operador) << nota.value_or("(nula)");
    }
    p.data_validade.reset();
    p.cliente_nome.reset();
    const Json sem = dados_para_pedido(p, {}, nullptr);
    EXPECT_EQ(sem["data_validade"], "");
    EXPECT_EQ(sem["cliente"], "");
}

TEST_F(Dados, cabecalho_da_empresa_em_suas_variantes) {
    auto s = database::nova_sessao();
    s.iniciar_escrita();
    // With the table emptied, the fallback is a header with the name alone: the other keys are
    // absent, not empty.
    s.executar("DELETE FROM empresas");
    s.commit();
    EXPECT_EQ(dados_da_empresa(s).dump(), R"({"nome":"PELMAR PDV"})");

    auto escrita = database::nova_sessao();
    escrita.iniciar_escrita();
    empresa_de_campinas(escrita, "MERCADO BOM PRECO");
    escrita.commit();
    auto s2 = database::nova_sessao();
    EXPECT_EQ(dados_da_empresa(s2).dump(),
              R"({"nome":"MERCADO BOM PRECO","documento":"CNPJ 12345678000199","endereco":"Rua A, 10, Centro - Campinas - SP","telefone":"(19) 3333-4444"})");

    auto s3 = database::nova_sessao();
    s3.iniciar_escrita();
    auto r = s3.primeiro<Empresa>("ORDER BY id");
    // A trade name of blanks counts as missing, so the header falls back to the registered name.
    r->nome_fantasia = "  ";
    r->cnpj.reset();
    r->logradouro.reset();
    r->numero.reset();
    // An empty district is skipped like a null one. With street, number and district all gone, the
    // part before the city is empty and only its separator remains, hence the leading " - ".
    r->bairro = "";
    r->telefone.reset();
    // The record was changed in place, and the commit alone writes it; s4 then reads the stored
    // values.
    s3.commit();
    auto s4 = database::nova_sessao();
    EXPECT_EQ(dados_da_empresa(s4).dump(),
              R"({"nome":"Mercado Bom Preco Ltda","documento":"","endereco":" - Campinas - SP","telefone":""})");
}

TEST_F(Dados, configuracao_de_layout_do_registro_ou_padrao) {
    // No record means 48 columns and empty texts. In a record, a rodape left unset also becomes an
    // empty string, so the layout receives the same three keys in both cases.
    EXPECT_EQ(config_para_dict(nullptr).dump(), R"({"colunas":48,"cabecalho":"","rodape":""})");
    ConfiguracaoImpressora c;
    c.colunas = 32;
    c.cabecalho = "Loja 2";
    EXPECT_EQ(config_para_dict(&c).dump(), R"({"colunas":32,"cabecalho":"Loja 2","rodape":""})");
}
