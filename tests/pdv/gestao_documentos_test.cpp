// The back office's documents through its catalogue: the "gestao" key of each document (and of
// each value of a split one: a receivables page never reaches a payable), the form's descriptor,
// one path per operation with its figures worked out by hand, and the service's refusals on the
// envelope with nothing written.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "apoio/falha_gravacao.h"
#include "pdv/retaguarda_de_teste.h"
#include "pelmar_core/models/financeiro.h"

using namespace pelmar;
using namespace pelmar::core;
using pelmar::pdv::PdvApi;

namespace {

// Shared ground for the document tests. Each helper opens its own session and commits before it
// returns, so the operations a test calls afterwards work on stored rows rather than on objects
// still held in memory. The tests follow one order: write the users and rows, log in, take a
// snapshot if a refusal is to be checked, call the operations, compare.
class GestaoDocumentos : public teste::Retaguarda {
protected:
    // Sets nothing but the name. The supplier flag keeps its default, so a test that needs a
    // supplier has to set it afterwards.
    static int64_t pessoa(const std::string& nome) {
        auto p = std::make_shared<Pessoa>();
        p->nome_razao_social = nome;
        return gravar(p);
    }
    // Opens a new session for each snapshot, so two of them compare what is stored at two moments.
    // Take the first one after the setup, because the users and rows written by the test would
    // change it too.
    static std::string retrato() {
        auto s = sessao();
        return teste::retrato_do_arquivo(s);
    }
    // A payable and a receivable of 100.00, straight through the data layer.
    static int64_t titulo(const std::string& tipo) {
        auto s = sessao();
        auto t = std::make_shared<TituloFinanceiro>();
        t->tipo = tipo;
        t->descricao = "Título " + tipo;
        t->valor_total = Decimal(100);
        s.adicionar(t);
        // The flush gives the title its id before the commit, and the installment needs it for
        // `titulo_id`. Both rows then go in with the single commit below.
        s.flush();
        auto p = std::make_shared<ParcelaFinanceira>();
        p->titulo_id = t->id;
        p->valor = Decimal(100);
        p->data_vencimento = instante_utc(2026, 3, 10);
        s.adicionar(p);
        s.commit();
        // This is the title's id, not the installment's: the document operations address a title
        // and reach its installments through it.
        return t->id;
    }
    static int64_t parcela_de(int64_t titulo_id) {
        auto s = sessao();
        return s.primeiro<ParcelaFinanceira>("WHERE titulo_id = ?", {titulo_id})->id;
    }
};

}  // namespace

// Runs one table of calls under three identities: nobody logged in, Bia with two keys, and Ana
// with no group. The part after the colon picks one value of a split document, and the key depends
// on it: with ContasReceber, "titulos:Receber" opens while "titulos:Pagar" is refused for want of
// ContasPagar.
TEST_F(GestaoDocumentos, permissoes_por_documento_e_por_valor) {
    usuario("Ana", "ana", "senha-ana");  // no group: every key
    // Only two keys are granted, so every refusal in Bia's rows has to name the one key that the
    // document itself asks for.
    usuario("Bia", "bia", "senha-bia", grupo_gestao("Vendas", "Pedidos,ContasReceber"));
    const int64_t pagar = titulo("Pagar");
    const int64_t receber = titulo("Receber");
    // The columns are the login (empty for none), the operation, its arguments and the expected
    // outcome: "ok", "login" when nobody is logged in, or the key named by the refusal.
    const std::vector<CasoDePermissao> casos = {
        {"", "documentos", Json::array(), "login"},
        {"", "listar_documentos", {"pedidos"}, "login"},
        {"bia", "listar_documentos", {"pedidos"}, "ok"},
        {"bia", "descrever_documento", {"orcamentos"}, "Orcamentos"},
        {"bia", "listar_documentos", {"notas_entrada"}, "NfeEntrada"},
        {"bia", "listar_documentos", {"notas_saida:65"}, "NfeSaida"},
        {"bia", "listar_documentos", {"nfse:Tomado"}, "NfseTomados"},
        {"bia", "listar_documentos", {"nfse:Prestado"}, "NfsePrestados"},
        {"bia", "listar_documentos", {"titulos:Receber"}, "ok"},
        {"bia", "listar_documentos", {"titulos:Pagar"}, "ContasPagar"},
        {"bia", "obter_documento", {"titulos:Receber", receber}, "ok"},
        {"bia", "excluir_documento", {"titulos:Pagar", pagar}, "ContasPagar"},
        {"bia", "salvar_documento", {"notas_entrada", {{"numero", "1"}}}, "NfeEntrada"},
        {"bia", "executar_acao_documento", {"boletos", 1, "baixar"}, "Boletos"},
        {"bia", "listar_documentos", {"remessas"}, "Remessas"},
        {"bia", "listar_documentos", {"cte"}, "Cte"},
        {"bia", "listar_documentos", {"manifestacoes"}, "Manifestacao"},
        {"bia", "listar_documentos", {"ordens_faturamento"}, "OrdensFaturamento"},
        {"bia", "listar_documentos", {"ordens_servico"}, "OrdemServico"},
        {"ana", "listar_documentos", {"titulos:Pagar"}, "ok"},
        {"ana", "listar_documentos", {"notas_saida:55"}, "ok"},
        {"ana", "listar_documentos", {"manifestacoes"}, "ok"},
    };
    // Taken after the users and both titles are written. The rows expected to pass are all reads,
    // so they must leave the snapshot unchanged as well.
    const std::string antes = retrato();
    conferir_permissoes(casos);
    EXPECT_EQ(retrato(), antes);  // the refused save and deletion wrote nothing
}

// Bia may use the receivables page, so the key check passes in every call here. What has to stop
// her is the page's own filter on the title's type, applied when the id of a payable is sent
// through it.
TEST_F(GestaoDocumentos, pagina_de_receber_nao_alcanca_um_titulo_a_pagar) {
    usuario("Bia", "bia", "senha-bia", grupo_gestao("Vendas", "ContasReceber"));
    const int64_t pagar = titulo("Pagar");
    const int64_t receber = titulo("Receber");
    entrar_gestao("bia", "senha-bia");

    auto lista = g("listar_documentos", {"titulos:Receber"});
    ASSERT_EQ(lista["ok"], true) << lista.dump();
    // Two titles are stored, one of each type. A total of 1 shows that the count is filtered too,
    // not just the lines of the page.
    ASSERT_EQ(lista["total"], 1);
    EXPECT_EQ(lista["linhas"][0]["id"], receber);

    const std::string antes = retrato();
    // Covers reading, saving, running an action and deleting, each with the payable's real id. The
    // reply is the one given for an id that does not exist, so the page does not tell the two
    // situations apart.
    for (const auto& [op, args] : std::vector<std::pair<std::string, Json>>{
             {"obter_documento", {"titulos:Receber", pagar}},
             {"salvar_documento", {"titulos:Receber", {{"id", pagar}, {"descricao", "Outro"}}}},
             {"executar_acao_documento", {"titulos:Receber", pagar, "cancelar"}},
             {"excluir_documento", {"titulos:Receber", pagar}}}) {
        auto r = g(op, args);
        EXPECT_EQ(r["ok"], false) << op;
        EXPECT_EQ(r["erro"], "Documento não encontrado.") << op;
    }
    // The save carried a new description and the deletion named an existing row, so an equal
    // snapshot shows that neither got as far as the payable.
    EXPECT_EQ(retrato(), antes);

    // A new title of the receivables page is a receivable, whatever type was sent.
    auto novo = g("salvar_documento", {"titulos:Receber",
                                       {{"tipo", "Pagar"}, {"descricao", "Mensalidade"},
                                        {"parcelas", {{{"data_vencimento", "2026-04-10"}, {"valor", "60,00"}},
                                                      {{"data_vencimento", "2026-05-10"}, {"valor", "40"}}}}}});
    ASSERT_EQ(novo["ok"], true) << novo.dump();
    EXPECT_EQ(novo["registro"]["tipo"], "Receber");
    // No total was sent. It comes from the installments, 60.00 + 40.00 = 100.00, with "60,00" and
    // "40" both read as amounts.
    EXPECT_EQ(novo["registro"]["valor_total"], "100.00");
    // The status was not sent either; a new installment starts out open.
    EXPECT_EQ(novo["registro"]["parcelas"][0]["status"], "Aberta");
}

// Three keys give four entries. NfeSaida opens both values of the outgoing notes, 55 and 65, while
// ContasReceber opens just one of the two values of the titles.
TEST_F(GestaoDocumentos, menu_mostra_so_o_que_o_operador_abre) {
    usuario("Bia", "bia", "senha-bia", grupo_gestao("Vendas", "Pedidos,ContasReceber,NfeSaida"));
    entrar_gestao("bia", "senha-bia");
    auto menu = g("documentos");
    ASSERT_EQ(menu["ok"], true) << menu.dump();
    std::vector<std::string> chaves;
    for (const auto& d : menu["documentos"]) chaves.push_back(d["chave"]);
    // Compares the order as well as the content. The entries follow the catalogue, not the group's
    // list of keys, where ContasReceber comes before NfeSaida.
    EXPECT_EQ(chaves, (std::vector<std::string>{"pedidos", "notas_saida:55", "notas_saida:65", "titulos:Receber"}));
    EXPECT_EQ(menu["documentos"][3]["titulo"], "Contas a Receber");
    // `chave` is what the other operations take, value included; `documento` is the bare name
    // shared by all the values of a split document.
    EXPECT_EQ(menu["documentos"][3]["documento"], "titulos");
}

// Checks one descriptor in depth, that of the receivables, and then only the kind of totals and
// the first action's effect for a sample of other documents. A form is built from these names, so
// renaming a key or a column breaks it without any error on the service side.
TEST_F(GestaoDocumentos, descritor_tem_campos_grade_totais_e_acoes) {
    usuario("Ana", "ana", "senha-ana");
    entrar_gestao("ana", "senha-ana");
    auto t = g("descrever_documento", {"titulos:Receber"});
    ASSERT_EQ(t["ok"], true) << t.dump();
    EXPECT_EQ(t["titulo"], "Contas a Receber");
    EXPECT_EQ(t["singular"], "Título");
    EXPECT_EQ(t["campo_rotulo"], "descricao");
    // Names the field fixed by the part after the colon, and its value. A braced list of pairs
    // that start with a text becomes a JSON object, while the lists of plain texts further down
    // become arrays.
    EXPECT_EQ(t["variante"], (Json{{"campo", "tipo"}, {"valor", "Receber"}}));
    // Points into `t` itself, since the loop goes by reference; it holds only while `t` is alive
    // and unchanged. The field is found by name, so its position in the form may move.
    const Json* tipo = nullptr;
    for (const auto& c : t["campos"])
        if (c["nome"] == "tipo") tipo = &c;
    // An ASSERT rather than an EXPECT: the lines below dereference the pointer, so the test has to
    // stop here if the field is gone.
    ASSERT_NE(tipo, nullptr);
    EXPECT_EQ((*tipo)["somente_leitura"], true);  // the page's value, never sent
    EXPECT_EQ((*tipo)["padrao"], "Receber");
    ASSERT_EQ(t["filhos"].size(), 1u);
    EXPECT_EQ(t["filhos"][0]["nome"], "parcelas");
    EXPECT_EQ(t["filhos"][0]["campo_chave"], "valor");
    EXPECT_EQ(t["filhos"][0]["colunas"], (Json{"numero", "data_vencimento", "valor", "forma_pagamento", "status"}));
    EXPECT_EQ(t["totais"]["tipo"], "parcelas");
    ASSERT_EQ(t["acoes"].size(), 2u);
    EXPECT_EQ(t["acoes"][0]["chave"], "cancelar");
    EXPECT_EQ(t["acoes"][0]["de"], (Json{"Aberto", "PagoParcial"}));
    EXPECT_EQ(t["acoes"][0]["confirmar"], "Cancelar este título e suas parcelas em aberto?");
    // An action without a question to the operator carries null here, not an empty text.
    EXPECT_EQ(t["acoes"][1]["confirmar"], nullptr);

    // One document with its expected kind of totals and the expected effect of its first action.
    // Null means that the document has no totals, or that the action declares no effect.
    struct Caso {
        const char* chave;
        Json totais;
        Json efeito_da_primeira_acao;
    };
    const Caso casos[] = {
        {"pedidos", "padrao", nullptr},
        {"notas_entrada", "nota", "estoque_entrada"},
        {"notas_saida:55", "nota", "estoque_saida"},
        {"ordens_faturamento", "itens", nullptr},
        {"nfse:Prestado", "nfse", nullptr},
        {"boletos", nullptr, "instrucao_banco"},
    };
    for (const auto& c : casos) {
        auto d = g("descrever_documento", {c.chave});
        ASSERT_EQ(d["ok"], true) << d.dump();
        // Null totals are compared as they are: indexing a null JSON value by a key would turn it
        // into an object inside `d`.
        EXPECT_EQ(d["totais"].is_null() ? Json(nullptr) : d["totais"]["tipo"], c.totais) << c.chave;
        EXPECT_EQ(d["acoes"][0]["efeito"], c.efeito_da_primeira_acao) << c.chave;
    }
    // Kept out of the table because its list of actions is empty, so there is no first action to
    // look at. It has no status field either.
    auto cte = g("descrever_documento", {"cte"});
    EXPECT_EQ(cte["acoes"], Json::array());
    EXPECT_EQ(cte["campo_status"], nullptr);
    EXPECT_EQ(g("descrever_documento", {"orcamentos"})["campo_numero"], "numero");
}

// Takes an order through its whole life: save, list, search, read, cancel, delete. Two more orders
// stay in place, so that paging, search and deletion each have something to leave out.
TEST_F(GestaoDocumentos, pedido_salvo_listado_cancelado_e_excluido) {
    usuario("Ana", "ana", "senha-ana");
    entrar_gestao("ana", "senha-ana");
    const int64_t maria = pessoa("Maria Souza");
    // No id is sent, so each call creates another order. Only the note changes between them, which
    // is what the search further down tells apart.
    auto salvar = [&](const char* observacao) {
        return g("salvar_documento",
                 {"pedidos",
                  {{"cliente_id", maria}, {"observacao", observacao}, {"desconto", "4,00"},
                   {"itens", {{{"descricao", "Caneta"}, {"quantidade", "2"}, {"preco_unitario", "10"}, {"desconto", "1"}}}}}});
    };
    auto r = salvar("entrega na loja");
    ASSERT_EQ(r["ok"], true) << r.dump();
    // 2 x 10.00 - 1.00 = 19.00; less 4.00 on the whole: 15.00.
    EXPECT_EQ(r["registro"]["numero"], 1);
    EXPECT_EQ(r["registro"]["itens"][0]["total"], "19.00");
    EXPECT_EQ(r["registro"]["sub_total"], "19.00");
    EXPECT_EQ(r["registro"]["total"], "15.00");
    EXPECT_EQ(r["registro"]["status"], "Aberto");
    const int64_t primeiro = r["registro"]["id"];
    ASSERT_EQ(salvar("entrega em casa")["ok"], true);
    ASSERT_EQ(salvar("retirar amanhã")["ok"], true);

    // Newest first, two to a page: the second page holds the first order alone.
    auto pagina = g("listar_documentos", {"pedidos", "", 2, 2});
    ASSERT_EQ(pagina["ok"], true) << pagina.dump();
    EXPECT_EQ(pagina["total"], 3);
    ASSERT_EQ(pagina["linhas"].size(), 1u);
    // With three orders at two to a page, the first page takes the third and the second, leaving
    // the first one for page 2. The total still counts all three.
    EXPECT_EQ(pagina["linhas"][0]["id"], primeiro);
    EXPECT_EQ(pagina["linhas"][0]["cliente_id_texto"], "Maria Souza");
    EXPECT_EQ(pagina["linhas"][0]["total"], "15.00");
    // The term is in capitals and the notes are not. "entrega na loja" and "entrega em casa"
    // match, "retirar amanhã" does not: 2 of 3.
    auto busca = g("listar_documentos", {"pedidos", "ENTREGA"});
    EXPECT_EQ(busca["total"], 2);

    auto obtido = g("obter_documento", {"pedidos", primeiro});
    ASSERT_EQ(obtido["ok"], true) << obtido.dump();
    EXPECT_EQ(obtido["registro"]["itens"].size(), 1u);

    auto cancelado = g("executar_acao_documento", {"pedidos", primeiro, "cancelar"});
    ASSERT_EQ(cancelado["ok"], true) << cancelado.dump();
    EXPECT_EQ(cancelado["registro"]["status"], "Cancelado");
    // The first call left the order in a status from which this action is not offered. Repeating
    // it is refused with the action's label and the current status, instead of passing silently.
    auto de_novo = g("executar_acao_documento", {"pedidos", primeiro, "cancelar"});
    EXPECT_EQ(de_novo["erro"], "Ação 'Cancelar' não é permitida com o status atual (Cancelado).");
    EXPECT_EQ(g("excluir_documento", {"pedidos", primeiro})["ok"], true);
    EXPECT_EQ(g("obter_documento", {"pedidos", primeiro})["erro"], "Documento não encontrado.");
    // Each of the three orders had one line. Deleting the first takes its line along, 3 - 1 = 2,
    // and leaves no orphan in the table.
    EXPECT_EQ(contar("itens_pedido"), 2);
}

// Books an incoming note with two products, one that controls its stock and one that does not, and
// checks the stock, the movement written for it and the lock on deletion that follows.
TEST_F(GestaoDocumentos, nota_de_entrada_escriturada_soma_o_estoque) {
    usuario("Ana", "ana", "senha-ana");
    entrar_gestao("ana", "senha-ana");
    const int64_t fornecedor = pessoa("Distribuidora Sul");
    // The notebook starts with 5 in stock and controls it; the packaging starts with 0 and does
    // not. The same quantity, 10 of each, comes in on the note.
    const int64_t caderno = produto("7891", "Caderno", "12", "5", true);
    const int64_t embalagem = produto("7892", "Embalagem", "1", "0", false);
    auto nota = g("salvar_documento",
                  {"notas_entrada",
                   {{"numero", "123"}, {"fornecedor_id", fornecedor},
                    {"itens", {{{"produto_id", caderno}, {"descricao", "Caderno"}, {"quantidade", "10"}, {"valor_unitario", "2,50"}},
                               {{"produto_id", embalagem}, {"descricao", "Embalagem"}, {"quantidade", "10"}, {"valor_unitario", "0.10"}}}}}});
    ASSERT_EQ(nota["ok"], true) << nota.dump();
    // Comma and dot both mark the decimals: 10 x 2,50 and 10 x 0.10.
    EXPECT_EQ(nota["registro"]["valor_total"], "26.00");  // 25.00 + 1.00
    const int64_t id = nota["registro"]["id"];
    auto r = g("executar_acao_documento", {"notas_entrada", id, "escriturar"});
    ASSERT_EQ(r["ok"], true) << r.dump();
    EXPECT_EQ(r["registro"]["status"], "Escriturada");
    auto s = sessao();
    // 5 + 10 = 15. A note counted both when saved and when booked would give 25 here.
    EXPECT_EQ(s.obter<Produto>(caderno)->estoque, Decimal(15));
    EXPECT_EQ(s.obter<Produto>(embalagem)->estoque, Decimal(0));  // does not control its stock
    // The highest id is the latest movement, so an earlier one of the same product would not be
    // picked up. Its reason carries the number of the note.
    auto movimento = s.primeiro<MovimentacaoEstoque>("WHERE produto_id = ? ORDER BY id DESC", {caderno});
    ASSERT_TRUE(movimento);
    EXPECT_EQ(movimento->motivo, "Nota de Entrada 123");
    // A booked note has already changed the stock, so it must be cancelled first. The order of the
    // previous test could be deleted because it was cancelled.
    EXPECT_EQ(g("excluir_documento", {"notas_entrada", id})["erro"],
              "Documento escriturada não pode ser excluído — cancele-o.");
}

// Refusals come in two forms. What the service turns down is answered with `ok` false and an exact
// message; arguments of the wrong shape throw before there is any answer.
TEST_F(GestaoDocumentos, recusas_do_servico_no_envelope_sem_gravar) {
    usuario("Ana", "ana", "senha-ana");
    entrar_gestao("ana", "senha-ana");
    // One stored quote gives the table a real id, so its action rows get past the lookup and are
    // refused for the status or for the unknown action. No quantity is sent, and the save is still
    // accepted.
    auto orcamento = g("salvar_documento", {"orcamentos", {{"itens", {{{"descricao", "Mesa"}, {"preco_unitario", "300"}}}}}});
    ASSERT_EQ(orcamento["ok"], true) << orcamento.dump();
    const int64_t id = orcamento["registro"]["id"];
    // Has to come after the quote is saved, or that save itself would make the two snapshots
    // differ.
    const std::string antes = retrato();
    struct Caso {
        std::string operacao;
        Json argumentos;
        std::string erro;
    };
    // In the first row the line is worth 2 x 10 = 20, less than its discount of 25. The two action
    // rows differ: "converter" exists but not for a draft, "voar" does not exist at all.
    const std::vector<Caso> casos = {
        {"salvar_documento",
         {"pedidos", {{"itens", {{{"descricao", "Caneta"}, {"quantidade", "2"}, {"preco_unitario", "10"}, {"desconto", "25"}}}}}},
         "Item 1 (Caneta): desconto maior que o valor do item."},
        {"salvar_documento", {"pedidos", {{"itens", Json::array()}}}, "Informe ao menos um item."},
        {"salvar_documento", {"pedidos", {{"desconto", "abc"}, {"itens", {{{"descricao", "X"}, {"preco_unitario", "1"}}}}}},
         "Desconto no total (R$) tem valor numérico inválido."},
        {"executar_acao_documento", {"orcamentos", id, "converter"},
         "Ação 'Converter' não é permitida com o status atual (Rascunho)."},
        {"executar_acao_documento", {"orcamentos", id, "voar"}, "Ação desconhecida: voar"},
        {"obter_documento", {"orcamentos", 999}, "Documento não encontrado."},
        {"listar_documentos", {"planetas"}, "Documento desconhecido: planetas"},
        // A split document only opens by its values.
        {"listar_documentos", {"titulos"}, "Documento desconhecido: titulos"},
        {"listar_documentos", {"titulos:Talvez"}, "Documento desconhecido: titulos:Talvez"},
    };
    for (const auto& c : casos) {
        auto r = g(c.operacao, c.argumentos);
        EXPECT_EQ(r["ok"], false) << c.argumentos.dump();
        EXPECT_EQ(r["erro"], c.erro) << c.argumentos.dump();
    }
    EXPECT_EQ(retrato(), antes);
    // A text where an id is expected, and below it an array where the record should be an object.
    // Both are mistakes of the caller, not of the operator, and so are thrown.
    EXPECT_THROW(g("obter_documento", {"pedidos", "um"}), pdv::ArgumentosInvalidosError);
    EXPECT_THROW(g("salvar_documento", {"pedidos", Json::array()}), pdv::ArgumentosInvalidosError);
}

// The options offered for a field depend on the document and on the field, not just on the table
// they come from. The same term finds one person as a supplier and two as the other party of a
// title.
TEST_F(GestaoDocumentos, seletor_de_referencia_do_cabecalho_e_da_grade) {
    usuario("Ana", "ana", "senha-ana");
    usuario("Bia", "bia", "senha-bia", grupo_gestao("Vendas", "Pedidos"));
    const int64_t sul = pessoa("Distribuidora Sul");
    pessoa("Distribuidora Norte");  // no role
    {
        // The block ends this session before the operations run. The loaded person is changed in
        // place and the commit writes it; no second `adicionar` is needed.
        auto s = sessao();
        auto p = s.obter<Pessoa>(sul);
        p->e_fornecedor = true;
        s.commit();
    }
    const int64_t caderno = produto("7891", "Caderno", "12", "5", true);
    entrar_gestao("ana", "senha-ana");
    auto nomes = [&](const Json& r) {
        std::vector<std::string> v;
        for (const auto& o : r["opcoes"]) v.push_back(o["texto"]);
        return v;
    };
    using Nomes = std::vector<std::string>;
    struct Caso {
        Json argumentos;
        Nomes esperados;
    };
    const std::vector<Caso> casos = {
        // The supplier picker lists suppliers only; "pessoas" alone lists anyone.
        {{"notas_entrada", "fornecedor_id", "distrib"}, Nomes{"Distribuidora Sul"}},
        {{"titulos:Pagar", "pessoa_id", "distrib"}, Nomes{"Distribuidora Norte", "Distribuidora Sul"}},
        // A field of the item grid.
        {{"notas_entrada", "produto_id", "cader"}, Nomes{"Caderno"}},
        {{"notas_entrada", "produto_id", "lapis"}, Nomes{}},
    };
    for (const auto& c : casos) {
        auto r = g("opcoes_referencia_documento", c.argumentos);
        ASSERT_EQ(r["ok"], true) << r.dump();
        auto v = nomes(r);
        // The expected names are in alphabetical order, so sorting leaves the order of the answer
        // out of the comparison.
        std::sort(v.begin(), v.end());
        EXPECT_EQ(v, c.esperados) << c.argumentos.dump();
    }
    // `numero` is a field of this document but holds a plain value, so there is no list to choose
    // from. The refusal names the field.
    auto sem_referencia = g("opcoes_referencia_documento", {"notas_entrada", "numero", ""});
    EXPECT_EQ(sem_referencia["ok"], false);
    EXPECT_EQ(sem_referencia["erro"], "O campo numero não escolhe de outro cadastro.");
    EXPECT_EQ(g("opcoes_referencia_documento", {"planetas", "x", ""})["erro"], "Documento desconhecido: planetas");

    // The stored references come back with their names, header and lines.
    auto nota = g("salvar_documento", {"notas_entrada",
                                       {{"numero", "77"}, {"fornecedor_id", sul},
                                        {"itens", {{{"produto_id", caderno}, {"descricao", "Caderno"}, {"valor_unitario", "2"}}}}}});
    ASSERT_EQ(nota["ok"], true) << nota.dump();
    // The answer to the save already carries the supplier's name next to the id; the read below
    // must give the same from what is stored.
    EXPECT_EQ(nota["registro"]["fornecedor_id_texto"], "Distribuidora Sul");
    auto lida = g("obter_documento", {"notas_entrada", nota["registro"]["id"]});
    ASSERT_EQ(lida["ok"], true) << lida.dump();
    EXPECT_EQ(lida["registro"]["fornecedor_id_texto"], "Distribuidora Sul");
    EXPECT_EQ(lida["registro"]["itens"][0]["produto_id_texto"], "Caderno");

    // Guarded by the document's key: an operator without NfeEntrada sees no supplier through it.
    entrar_gestao("bia", "senha-bia");
    // The term is empty, so nothing but the missing key can account for the refusal, which names
    // that key for the caller to act on.
    auto recusa = g("opcoes_referencia_documento", {"notas_entrada", "fornecedor_id", ""});
    EXPECT_EQ(recusa["ok"], false);
    EXPECT_EQ(recusa["requer_autorizacao"], "NfeEntrada") << recusa.dump();
}
