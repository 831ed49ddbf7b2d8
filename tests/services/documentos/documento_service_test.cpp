// The documents worked by hand: the descriptors against their tables, totals of the four kinds,
// the service-invoice values, numbering, the statuses that lock a document, every flow action from
// a status that allows it and one that does not, the stock and bank effects, and deletion.
#include "pelmar_core/services/documentos/documento_service.h"

#include <gtest/gtest.h>

#include <set>

#include "pelmar_core/models/cobranca.h"
#include "pelmar_core/models/financeiro.h"
#include "pelmar_core/models/fiscal.h"
#include "pelmar_core/models/retaguarda.h"
#include "pelmar_core/models/servicos_os.h"
#include "pelmar_core/models/venda.h"
#include "services/documentos/apoio_documentos.h"

using namespace pelmar;
using namespace pelmar::core;
namespace ds = pelmar::core::documento_service;


namespace {

using teste::Documentos;

// Expected amounts are built from decimal text and compared as Decimal values, so no binary
// floating point enters the checks.
Decimal d(const char* t) { return Decimal::de_texto(t); }
// Amounts come back from the service as JSON strings. get<std::string>() throws on a JSON number,
// so a field that changed type would fail here instead of being converted.
Decimal dj(const Json& j) { return Decimal::de_texto(j.get<std::string>()); }

}  // namespace

// ---- descriptors ------------------------------------------------------------------------------

TEST(Descritores, doze_documentos_na_ordem_e_cada_nome_e_coluna_da_sua_tabela) {
    std::vector<std::string> chaves;
    for (auto& doc : ds::DOCUMENTOS()) chaves.push_back(doc.chave);
    // Comparing whole vectors checks the order as well as the names, so adding, removing or moving
    // a descriptor means updating this list.
    EXPECT_EQ(chaves, (std::vector<std::string>{"pedidos", "orcamentos", "ordens_servico", "notas_entrada",
                                                "notas_saida", "nfse", "cte", "titulos", "boletos", "remessas",
                                                "ordens_faturamento", "manifestacoes"}));
    // Descriptors name tables and columns as plain strings, which the compiler cannot check. This
    // loop resolves them against the table definitions, so a misspelt column fails here and not at
    // the first query that uses it.
    for (auto& doc : ds::DOCUMENTOS()) {
        const Tabela* t = tabela_por_nome(doc.modelo);
        // A fatal assertion, because the lines below dereference t.
        ASSERT_TRUE(t) << doc.chave;
        // Uses EXPECT so that a single run reports all the missing columns, with the document key
        // and table in the message.
        auto tem = [&](const Tabela& tab, const std::string& nome) {
            EXPECT_TRUE(tab.coluna(nome)) << doc.chave << ": " << tab.nome << "." << nome;
        };
        for (auto& c : doc.campos) tem(*t, c.nome);
        for (auto& c : doc.colunas) tem(*t, c);
        for (auto& c : doc.campos_busca) tem(*t, c);
        tem(*t, doc.campo_rotulo);
        // The number column is optional and the status column may be empty, so both are guarded;
        // the label column is looked up unconditionally and must exist for all documents.
        if (doc.campo_numero) tem(*t, *doc.campo_numero);
        if (!doc.campo_status.empty()) tem(*t, doc.campo_status);
        // Actions carry their own status column, so it is checked apart from the document's.
        for (auto& a : doc.acoes) tem(*t, a.campo_status);
        // A document without an item table must not declare item fields either. The continue also
        // keeps the code below from dereferencing an empty modelo_item.
        if (!doc.modelo_item) {
            EXPECT_TRUE(doc.campos_item.empty()) << doc.chave;
            continue;
        }
        const Tabela* ti = tabela_por_nome(*doc.modelo_item);
        ASSERT_TRUE(ti) << doc.chave;
        tem(*ti, doc.fk_item);
        tem(*ti, doc.campo_item_chave);
        for (auto& c : doc.campos_item) tem(*ti, c.nome);
        for (auto& c : doc.colunas_item) tem(*ti, c);
        // Totals are optional too, and the quantity and price columns matter only where the line
        // total is worked out from them; a line whose amount is typed has no need of them.
        if (doc.totais) {
            tem(*ti, doc.totais->item_total);
            tem(*t, doc.totais->doc_total);
            if (doc.totais->item_calcula) {
                tem(*ti, doc.totais->item_quantidade);
                tem(*ti, doc.totais->item_preco);
            }
        }
    }
    // Titles return their lines under "parcelas", although they are sent as "itens" like the lines
    // of the other documents. The tests below depend on that difference.
    EXPECT_EQ(ds::obter_documento("titulos").colecao_itens, "parcelas");
    EXPECT_EQ(teste::mensagem_de<ds::DocumentoInvalidoError>([] { ds::obter_documento("faturas"); }),
              "Documento desconhecido: faturas");
}

// ---- totals -----------------------------------------------------------------------------------

TEST_F(Documentos, totais_dos_quatro_tipos_calculados_pelo_servidor) {
    // Standard: 1.5 × 3.33 − 0.10 = 4.895 → 4.90 (half-up); 2 × 10 = 20; 24.90 − 4.90 = 20.00.
    auto pedido = salvar("pedidos", {{"desconto", "4,90"},
                                     {"sub_total", "999"},  // read-only: never taken from the screen
                                     {"itens",
                                      {{{"descricao", "Caneta"}, {"quantidade", "1.5"}, {"preco_unitario", "3.33"},
                                        {"desconto", "0.10"}, {"total", "1"}},
                                       {{"descricao", "Lápis"}, {"quantidade", 2}, {"preco_unitario", "10"}}}}});
    // The "1" sent as this line's total is discarded: the server works the value out again from
    // quantity, price and discount.
    EXPECT_EQ(dj(pedido["itens"][0]["total"]), d("4.90"));
    EXPECT_EQ(dj(pedido["itens"][1]["total"]), d("20"));
    // The sequence was not sent. It comes from the position in the list, counted from 1.
    EXPECT_EQ(pedido["itens"][1]["sequencia"], 2);
    // The sum of the rounded lines, 4.90 + 20, and not the 999 that was sent.
    EXPECT_EQ(dj(pedido["sub_total"]), d("24.90"));
    // The discount arrived as "4,90" with a comma while the line values used a point, so this also
    // shows that both separators are understood.
    EXPECT_EQ(dj(pedido["total"]), d("20.00"));

    // Invoice: 3 × 1.2345 = 3.7035 → 3.70; 1 × 10 − 1 = 9.00; products 12.70 − 2.70 = 10.00.
    auto nota = salvar("notas_entrada", {{"numero", "77"},
                                         {"fornecedor_id", fornecedor},
                                         {"valor_desconto", "2.70"},
                                         {"itens",
                                          {{{"descricao", "Parafuso"}, {"quantidade", "3"}, {"valor_unitario", "1.2345"}},
                                           {{"descricao", "Porca"}, {"quantidade", 1}, {"valor_unitario", "10"}, {"desconto", "1"}}}}});
    // The unit price of an invoice may have four decimal places, unlike the order price, which is
    // refused beyond two. Rounding happens on the line total.
    EXPECT_EQ(dj(nota["itens"][0]["valor_total"]), d("3.70"));
    EXPECT_EQ(dj(nota["itens"][1]["valor_total"]), d("9.00"));
    // Adds the lines after rounding, 3.70 + 9.00; the header discount is taken off afterwards, in
    // valor_total.
    EXPECT_EQ(dj(nota["valor_produtos"]), d("12.70"));
    EXPECT_EQ(dj(nota["valor_total"]), d("10.00"));

    // Typed installments: 100 + 50, the zero line dropped, both open.
    auto titulo = salvar("titulos", {{"tipo", "Receber"},
                                     {"descricao", "Venda a prazo"},
                                     {"itens",
                                      {{{"numero", 1}, {"data_vencimento", "2027-02-01"}, {"valor", "100"}},
                                       {{"numero", 2}, {"data_vencimento", "2027-03-01"}, {"valor", "0"}},
                                       {{"numero", 3}, {"data_vencimento", "2027-04-01"}, {"valor", "50"},
                                        {"status", "Paga"}}}}});
    // Fatal, because the checks below index the list. Three lines were sent and the one worth zero
    // is gone, so index 1 is now the line numbered 3.
    ASSERT_EQ(titulo["parcelas"].size(), 2u);
    EXPECT_EQ(dj(titulo["valor_total"]), d("150"));
    EXPECT_EQ(titulo["parcelas"][0]["status"], "Aberta");
    // This line was sent as "Paga". The status from the screen is ignored, so an installment
    // cannot be created already settled.
    EXPECT_EQ(titulo["parcelas"][1]["status"], "Aberta");
    EXPECT_EQ(titulo["status"], "Aberto");

    // Item totals only: 3 × 33.33 = 99.99; 0.5 × 0.05 = 0.025 → 0.03; 100.02.
    auto contrato = std::make_shared<Contrato>();
    // A billing order refers to a contract, so one is written first and its id goes into the
    // document.
    contrato->pessoa_id = cliente;
    contrato->titulo = "Manutenção";
    const int64_t contrato_id = gravar(contrato);
    auto ordem = salvar("ordens_faturamento",
                        {{"contrato_id", contrato_id},
                         {"competencia", "2027-01-01"},
                         {"itens",
                          {{{"descricao", "Visita"}, {"quantidade", "3"}, {"preco_unitario", "33.33"}},
                           {{"descricao", "Peça"}, {"quantidade", "0.5"}, {"preco_unitario", "0.05"}}}}});
    // The half cent decides the result: 0.025 rounds up to 0.03, where rounding half to even would
    // give 0.02.
    EXPECT_EQ(dj(ordem["itens"][1]["total"]), d("0.03"));
    EXPECT_EQ(dj(ordem["valor_total"]), d("100.02"));
}

// Runs a table of bad inputs and compares the full message of the refusal, since that text is what
// the user reads. The snapshot taken first is compared once at the end, so a write left behind by
// any one of the refusals makes the test fail.
TEST_F(Documentos, recusas_dos_totais_e_dos_itens_nada_gravam) {
    const std::string antes = retrato();
    struct Caso {
        // Printed when the case fails; it takes no part in the check.
        const char* nome;
        Json dados;
        const char* mensagem;
    } casos[] = {
        {"item_negativo_nomeia_a_descricao",
         {{"itens", {{{"descricao", "Caneta"}, {"quantidade", 2}, {"preco_unitario", "10"}, {"desconto", "25"}}}}},
         "Item 1 (Caneta): desconto maior que o valor do item."},
        {"o_numero_e_a_posicao_na_grade",
         {{"itens",
           {{{"descricao", "Lápis"}, {"preco_unitario", "1"}},
            {{"descricao", "Borracha"}, {"quantidade", 1}, {"preco_unitario", "1"}, {"desconto", "1.01"}}}}},
         "Item 2 (Borracha): desconto maior que o valor do item."},
        {"desconto_acima_do_subtotal",
         {{"desconto", "20.01"}, {"itens", {{{"descricao", "Lápis"}, {"quantidade", 2}, {"preco_unitario", "10"}}}}},
         "Desconto maior que o subtotal do documento."},
        {"nenhuma_linha", {{"itens", Json::array()}}, "Informe ao menos um item."},
        {"descricao_obrigatoria", {{"itens", {{{"descricao", "  "}, {"preco_unitario", "1"}}}}},
         "O campo Descrição é obrigatório."},
        {"texto_no_lugar_do_numero", {{"itens", {{{"descricao", "Lápis"}, {"quantidade", "abc"}}}}},
         "Qtd tem valor numérico inválido."},
        {"nan", {{"desconto", "NaN"}}, "Desconto no total (R$) tem valor numérico inválido."},
        {"grande_demais", {{"desconto", "1e400"}}, "Desconto no total (R$) tem valor numérico inválido."},
        {"negativo", {{"desconto", "-1"}}, "Desconto no total (R$) não pode ser negativo."},
        {"centavos_demais", {{"itens", {{{"descricao", "Lápis"}, {"preco_unitario", "1.005"}}}}},
         "Preço unit. aceita no máximo 2 casas decimais."},
        {"data_invalida", {{"data_emissao", "ontem"}}, "Emissão: data inválida (use AAAA-MM-DD)."},
    };
    // The discount cases sit just past or well past the limit: 2 × 10 − 25 = −5 on the first, 1 ×
    // 1 − 1.01 = −0.01 on the second, and 20.01 against a subtotal of 20 on the third. In the
    // second case the message says "Item 2" because numbering follows the grid position.
    for (auto& c : casos) EXPECT_EQ(recusa([&] { salvar("pedidos", c.dados); }), c.mensagem) << c.nome;
    // Required fields are checked inside the lines as well: this installment has an amount but no
    // due date.
    EXPECT_EQ(recusa([&] { salvar("titulos", {{"tipo", "Receber"}, {"descricao", "X"}, {"itens", {{{"valor", "10"}}}}}); }),
              "O campo Vencimento é obrigatório.");
    EXPECT_EQ(recusa([&] { salvar("titulos", {{"descricao", "X"}}); }), "O campo Tipo é obrigatório.");
    // An id in the data means an edit, so an id that matches no row is refused and does not create
    // a new document.
    EXPECT_EQ(recusa([&] { salvar("pedidos", {{"id", 999}}); }), "Documento não encontrado.");
    // An id that is not a number gets the same answer as a missing one, not a conversion error.
    EXPECT_EQ(recusa([&] { salvar("pedidos", {{"id", "abc"}}); }), "Documento não encontrado.");
    EXPECT_EQ(recusa([&] { salvar("pedido", Json::object()); }), "Documento desconhecido: pedido");
    EXPECT_EQ(retrato(), antes);
}

// Base is services less deductions and unconditional discount, ISS is the rate on that base, and
// the net value takes off the withheld amounts. First row: 1000 − 100 = 900; 5 % of it is 45; 900
// − 45 − 6.50 = 848.50.
TEST_F(Documentos, valores_da_nfse) {
    struct Caso {
        Json dados;
        const char *base, *iss, *liquido;
    } casos[] = {
        {{{"valor_servicos", "1000"}, {"valor_deducoes", "100"}, {"aliquota_iss", "5"}, {"iss_retido", true},
          {"valor_pis", "6.50"}},
         "900.00", "45.00", "848.50"},
        {{{"valor_servicos", "1000"}, {"valor_deducoes", "100"}, {"aliquota_iss", "5"}, {"iss_retido", false},
          {"valor_pis", "6.50"}},
         "900.00", "45.00", "893.50"},
        // 333.33 × 2.5 % = 8.33325 → 8.33.
        {{{"valor_servicos", "333.33"}, {"aliquota_iss", "2.5"}}, "333.33", "8.33", "333.33"},
        // Deductions above the services: the base is never negative.
        {{{"valor_servicos", "100"}, {"valor_deducoes", "80"}, {"desconto_incondicionado", "30"}, {"aliquota_iss", "5"}},
         "0.00", "0.00", "0.00"},
    };
    // The second row differs from the first only in iss_retido: ISS is still 45.00 but is not
    // subtracted, so the net is 900 − 6.50 = 893.50. In the last row 100 − 80 − 30 = −10 is held
    // at zero, and ISS and net follow it to zero.
    for (auto& c : casos) {
        auto n = salvar("nfse", c.dados);
        // The rows have no name, so the input itself is printed to tell which one failed.
        EXPECT_EQ(dj(n["base_calculo"]), d(c.base)) << c.dados.dump();
        EXPECT_EQ(dj(n["valor_iss"]), d(c.iss)) << c.dados.dump();
        EXPECT_EQ(dj(n["valor_liquido"]), d(c.liquido)) << c.dados.dump();
        EXPECT_EQ(n["status"], "Rascunho");
    }
}

// ---- numbering, editing, listing -------------------------------------------------------------------

TEST_F(Documentos, numeracao_pelo_maior_mais_um_e_nota_de_entrada_com_o_numero_digitado) {
    // The first document in an empty table gets number 1.
    auto um = salvar("orcamentos", {{"cliente_nome", "Ana"}});
    auto dois = salvar("orcamentos", {{"cliente_nome", "Bia"}, {"numero", 50}});  // read-only: ignored
    EXPECT_EQ(um["numero"], 1);
    EXPECT_EQ(dois["numero"], 2);
    // Opens a gap in the numbering: two quotes exist, with numbers 1 and 40. The next one must be
    // 41; counting rows would give 3.
    executar_sql("UPDATE orcamentos SET numero = 40 WHERE id = ?", {dois["id"].get<int64_t>()});
    EXPECT_EQ(salvar("orcamentos", Json::object())["numero"], 41);
    // Editing keeps the number.
    EXPECT_EQ(salvar("orcamentos", {{"id", um["id"]}, {"cliente_nome", "Ana Lima"}})["numero"], 1);

    // Here the number is typed and is kept as text, so the leading zeros survive. Nothing is
    // generated when it is missing: the save is refused.
    auto nota = salvar("notas_entrada", {{"numero", "000123"}, {"fornecedor_id", fornecedor}});
    EXPECT_EQ(nota["numero"], "000123");
    EXPECT_EQ(recusa([&] { salvar("notas_entrada", {{"fornecedor_id", fornecedor}}); }), "O campo Número é obrigatório.");
}

// An edit is a partial update: fields absent from the JSON keep their stored values, while a field
// present but empty counts as an attempt to clear it. Callers must therefore leave out what they
// do not mean to change.
TEST_F(Documentos, edicao_mexe_so_no_que_veio_e_esvaziar_coluna_obrigatoria_e_recusado) {
    auto nota = salvar("notas_entrada", {{"numero", "9"},
                                         {"fornecedor_id", fornecedor},
                                         {"observacao", "urgente"},
                                         {"modelo", ""},  // empty on creation: the column's default
                                         {"itens", {{{"descricao", "Caderno"}, {"quantidade", 1}, {"valor_unitario", "2"}}}}});
    EXPECT_EQ(nota["modelo"], "55");
    const Json id = nota["id"];
    // Sends nothing but the id and the discount. The stored line of 1 × 2 is still used for the
    // totals, which gives 2 − 0.50 = 1.50.
    auto editada = salvar("notas_entrada", {{"id", id}, {"valor_desconto", "0.50"}});
    EXPECT_EQ(editada["observacao"], "urgente");
    EXPECT_EQ(editada["itens"].size(), 1u);                    // no list given: the items stay
    EXPECT_EQ(dj(editada["valor_total"]), d("1.50"));          // and the totals follow the discount
    // On creation an empty value fell back to the column's default, as with modelo above; on an
    // edit, null in a mandatory column is refused.
    EXPECT_EQ(recusa([&] { salvar("notas_entrada", {{"id", id}, {"finalidade", nullptr}}); }),
              "O campo Finalidade é obrigatório.");
    EXPECT_EQ(recusa([&] { salvar("notas_entrada", {{"id", id}, {"finalidade", "Outra"}}); }),
              "Valor inválido em Finalidade: Outra");
    // The option is recognised in lower case and stored with the spelling of the list, so later
    // comparisons can rely on that one form.
    EXPECT_EQ(salvar("notas_entrada", {{"id", id}, {"finalidade", "devolucao"}})["finalidade"], "Devolucao");
}

// Follows two documents into a locking status and tries to edit and delete both. Editing and
// deletion are locked separately: a cancelled order refuses the first and accepts the second.
TEST_F(Documentos, documento_convertido_ou_escriturado_nao_e_alterado_nem_excluido) {
    auto pedido = salvar("pedidos", {{"itens", {{{"descricao", "Caneta"}, {"preco_unitario", "2"}}}}});
    const int64_t id = pedido["id"];
    // Run through the action and not by SQL, so the lock is checked on a status the flow really
    // produces.
    acao("pedidos", id, "converter");
    EXPECT_EQ(recusa([&] { salvar("pedidos", {{"id", id}, {"observacao", "x"}}); }),
              "Documento convertido não pode ser alterado.");
    auto s = database::nova_sessao();
    EXPECT_EQ(recusa([&] { ds::excluir(s, "pedidos", id); }), "Documento convertido não pode ser excluído — cancele-o.");

    const int64_t nota = nota_entrada();
    acao("notas_entrada", nota, "escriturar");
    // The list sent is empty, yet the answer is about the status: the lock takes precedence.
    EXPECT_EQ(recusa([&] { salvar("notas_entrada", {{"id", nota}, {"itens", Json::array()}}); }),
              "Documento escriturada não pode ser alterado.");
    EXPECT_EQ(recusa([&] { ds::excluir(s, "notas_entrada", nota); }),
              "Documento escriturada não pode ser excluído — cancele-o.");
    // Cancelled: no longer editable, still deletable.
    acao("pedidos", id, "reabrir");
    // The order was converted, and cancelling is not allowed from that status, so it has to be
    // reopened first.
    acao("pedidos", id, "cancelar");
    // Nothing but the id is sent: a locked document is refused even when there is no change to
    // make.
    EXPECT_EQ(recusa([&] { salvar("pedidos", {{"id", id}}); }), "Documento cancelado não pode ser alterado.");
    EXPECT_NO_THROW(ds::excluir(s, "pedidos", id));
}

// Three orders, each with one trait the checks look for: the first has a line, the second has a
// note, the third is inactive.
TEST_F(Documentos, listagem_mais_novo_primeiro_com_itens_filtro_e_inativos) {
    salvar("pedidos", {{"cliente_nome", "José Álvares"}, {"itens", {{{"descricao", "A"}, {"preco_unitario", "1"}}}}});
    auto b = salvar("pedidos", {{"cliente_nome", "Maria"}, {"observacao", "entregar à tarde"}});
    auto c = salvar("pedidos", {{"cliente_nome", "Pedro"}});
    executar_sql("UPDATE pedidos SET ativo = 0 WHERE id = ?", {c["id"].get<int64_t>()});
    auto s = database::nova_sessao();
    // Without further arguments the list includes inactive documents, hence three rows.
    auto todos = ds::listar(s, "pedidos");
    ASSERT_EQ(todos.size(), 3u);
    // Pedro was saved last and so comes first, although inactive.
    EXPECT_EQ(todos[0]["cliente_nome"], "Pedro");
    EXPECT_EQ(todos[2]["itens"].size(), 1u);
    EXPECT_EQ(todos[1]["itens"].size(), 0u);
    // The search text is trimmed, and case and accents are ignored: "  alvares " finds "José
    // Álvares". The result still carries its lines.
    auto achados = ds::listar(s, "pedidos", "  alvares ");
    ASSERT_EQ(achados.size(), 1u);
    EXPECT_EQ(achados[0]["itens"][0]["descricao"], "A");
    // The word appears in the note and not in the customer's name, so the search covers more than
    // one column.
    EXPECT_EQ(ds::listar(s, "pedidos", "TARDE").front()["id"], b["id"]);
    // The last argument set to false leaves out the inactive order, and two remain.
    EXPECT_EQ(ds::listar(s, "pedidos", "", false).size(), 2u);
    EXPECT_EQ(recusa([&] { ds::obter(s, "pedidos", 999); }), "Documento não encontrado.");
}

// ---- flow actions ----------------------------------------------------------------------------------

namespace {

// One row drives two checks on the same document: the action run from permitido must end in
// destino, then the action run from recusado must be refused.
struct CasoAcao {
    const char* documento;
    const char* acao;
    const char* permitido;  // a status the action runs from
    const char* recusado;   // one it is refused from (null: allowed from any)
    // The status expected in the action's own status column after it runs.
    const char* destino;
};

}  // namespace

// Goes through the action table with statuses forced by SQL, then counts the cases against the
// descriptors so that a new action cannot go in untested. Effects beyond the status are left to
// the tests that follow.
TEST_F(Documentos, cada_acao_de_um_status_permitido_e_de_um_recusado) {
    const CasoAcao casos[] = {
        {"pedidos", "converter", "Aberto", "Cancelado", "Convertido"},
        {"pedidos", "cancelar", "Aberto", "Convertido", "Cancelado"},
        {"pedidos", "reabrir", "Convertido", "Aberto", "Aberto"},
        {"orcamentos", "enviar", "Rascunho", "Aprovado", "Enviado"},
        {"orcamentos", "aprovar", "Enviado", "Recusado", "Aprovado"},
        {"orcamentos", "recusar", "Rascunho", "Aprovado", "Recusado"},
        {"orcamentos", "converter", "Aprovado", "Rascunho", "Convertido"},
        {"orcamentos", "cancelar", "Convertido", nullptr, "Cancelado"},
        {"ordens_servico", "abrir", "Orcamento", "Aberta", "Aberta"},
        {"ordens_servico", "finalizar", "Aberta", "Orcamento", "Finalizada"},
        {"ordens_servico", "cancelar", "Faturada", nullptr, "Cancelada"},
        {"notas_saida", "cancelar", "Emitida", "Denegada", "Cancelada"},
        {"nfse", "registrar", "Rascunho", "Autorizada", "Registrada"},
        {"nfse", "autorizar", "EmProcessamento", "Cancelada", "Autorizada"},
        {"nfse", "cancelar", "Registrada", nullptr, "Cancelada"},
        {"titulos", "cancelar", "PagoParcial", "Quitado", "Cancelado"},
        {"titulos", "reabrir", "Cancelado", "Aberto", "Aberto"},
        {"boletos", "baixar", "Vencido", "Pago", "BaixadoManual"},
        {"boletos", "cancelar", "Emitido", "Rejeitado", "Cancelado"},
        {"boletos", "protestar", "Registrado", "Emitido", "Protestado"},
        {"boletos", "sustar_protesto", "Protestado", "Registrado", "Registrado"},
        {"ordens_faturamento", "emitir", "Rascunho", "Emitida", "Emitida"},
        {"ordens_faturamento", "transmitir", "Emitida", "Rascunho", "Transmitida"},
        {"ordens_faturamento", "enviar", "Transmitida", "Emitida", "Enviada"},
        {"ordens_faturamento", "cancelar", "Enviada", nullptr, "Cancelada"},
        {"manifestacoes", "transmitir", "Pendente", "Rejeitada", "Transmitida"},
    };
    // A service order cannot be saved without a type. A given one is preferred, with the first by
    // id as the fallback.
    auto tipo = database::nova_sessao().primeiro<TipoOrdemServico>("WHERE chave = 'assistencia_tecnica'");
    if (!tipo) tipo = database::nova_sessao().primeiro<TipoOrdemServico>("ORDER BY id");
    auto contrato = std::make_shared<Contrato>();
    contrato->pessoa_id = cliente;
    contrato->titulo = "Mensal";
    const int64_t contrato_id = gravar(contrato);
    // Creates the smallest document of the given kind that the service accepts. Kinds not listed
    // here, such as orders and quotes, are saved from an empty object; a kind that gains a
    // mandatory field needs a line here.
    auto novo = [&](const std::string& doc) -> int64_t {
        Json dados = Json::object();
        if (doc == "ordens_servico") dados = {{"tipo_os_id", tipo->id}};
        if (doc == "notas_saida") dados = {{"numero", "5"}, {"cliente_id", cliente}};
        if (doc == "titulos") dados = {{"tipo", "Pagar"}, {"descricao", "Aluguel"}};
        if (doc == "boletos") dados = {{"valor", "10"}, {"data_vencimento", "2027-02-01"}};
        if (doc == "ordens_faturamento") dados = {{"contrato_id", contrato_id}, {"competencia", "2027-01-01"}};
        if (doc == "manifestacoes") dados = {{"chave", std::string(44, '3')}};
        return salvar(doc, dados)["id"].get<int64_t>();
    };
    for (auto& c : casos) {
        const ds::Documento& doc = ds::obter_documento(c.documento);
        const ds::Acao& a = *doc.acao(c.acao);
        const std::string contexto = std::string(c.documento) + "." + c.acao;
        // Table and column names cannot be bound as parameters, so they are taken from the
        // descriptor; the status column varies, being "situacao" for service orders. The values
        // are bound.
        const std::string atualizar =
            "UPDATE \"" + doc.modelo + "\" SET \"" + a.campo_status + "\" = ? WHERE id = ?";
        const int64_t id = novo(c.documento);
        // Puts the document straight into the starting status, so a case does not depend on other
        // actions working.
        executar_sql(atualizar, {c.permitido, id});
        EXPECT_EQ(acao(c.documento, id, c.acao)[a.campo_status], c.destino) << contexto;
        // nfse.cancelar also has null here, although some of its statuses are refused: those
        // answer with a message of their own and are covered in the test of the fiscal
        // cancellation.
        if (c.recusado) {
            // The same document is reused; this overwrites the status the action has just left.
            executar_sql(atualizar, {c.recusado, id});
            // The message shows the action's label, not its key, together with the current status
            // as stored.
            EXPECT_EQ(recusa([&] { acao(c.documento, id, c.acao); }),
                      "Ação '" + a.rotulo + "' não é permitida com o status atual (" + c.recusado + ").")
                << contexto;
        }
    }
    // Every action of the table is in the cases above or in the effect tests below.
    std::set<std::string> cobertas;
    // A set, so a pair repeated in the table would count once and could not hide an action that is
    // missing.
    for (auto& c : casos) cobertas.insert(std::string(c.documento) + "." + c.acao);
    // These three have tests of their own because they do more than change a status: they move
    // stock or create a service invoice.
    for (const char* outra : {"ordens_servico.faturar", "notas_entrada.escriturar", "notas_saida.emitir"})
        cobertas.insert(outra);
    size_t todas = 0;
    for (auto& doc : ds::DOCUMENTOS()) todas += doc.acoes.size();
    // 26 cases plus these 3 make 29, which must equal the number of actions in all descriptors.
    // Adding an action without a case breaks the equality.
    EXPECT_EQ(cobertas.size(), todas);

    const int64_t orcamento = novo("orcamentos");
    EXPECT_EQ(recusa([&] { acao("orcamentos", orcamento, "converter"); }),
              "Ação 'Converter' não é permitida com o status atual (Rascunho).");
    EXPECT_EQ(recusa([&] { acao("orcamentos", orcamento, "faturar"); }), "Ação desconhecida: faturar");
    EXPECT_EQ(recusa([&] { acao("orcamentos", 999, "enviar"); }), "Documento não encontrado.");
    // No cte was saved in this test, and the answer is still about the action: its name is checked
    // before the document is looked for.
    EXPECT_EQ(recusa([&] { acao("cte", 1, "cancelar"); }), "Ação desconhecida: cancelar");
}

// Posting an entry invoice adds its quantities to stock and records a movement. The status is what
// prevents a second posting from adding them again.
TEST_F(Documentos, escriturar_soma_o_estoque_dos_produtos_controlados_uma_vez) {
    const int64_t nota = nota_entrada("123");
    auto r = acao("notas_entrada", nota, "escriturar");
    EXPECT_EQ(r["status"], "Escriturada");
    // The product starts at 5 and the invoice brings 10.
    EXPECT_EQ(estoque(controlado), d("15"));
    EXPECT_EQ(estoque(livre), d("0"));  // does not control its stock: untouched, no movement
    auto s = database::nova_sessao();
    auto movimentos = s.consultar<MovimentacaoEstoque>("ORDER BY id");
    // One movement for the whole invoice: the product without stock control leaves no row.
    ASSERT_EQ(movimentos.size(), 1u);
    EXPECT_EQ(movimentos[0]->tipo, "Entrada");
    EXPECT_EQ(movimentos[0]->quantidade, d("10"));
    // The movement stores the balance reached after it, 5 + 10, besides the quantity moved.
    EXPECT_EQ(movimentos[0]->estoque_apos, d("15"));
    EXPECT_EQ(movimentos[0]->motivo, "Nota de Entrada 123");
    // The movement comes from an invoice, so it has no sale to point to.
    EXPECT_FALSE(movimentos[0]->venda_id);
    EXPECT_EQ(recusa([&] { acao("notas_entrada", nota, "escriturar"); }),
              "Ação 'Escriturar (entrada no estoque)' não é permitida com o status atual (Escriturada).");
    // Still 15 and not 25: the refused attempt did not touch the stock.
    EXPECT_EQ(estoque(controlado), d("15"));
}

// The balance must be carried from line to line: 5 − 2 = 3, then 3 − 1.5 = 1.5. Reading the
// opening stock for both lines would leave 3.5 after the second and lose the first.
TEST_F(Documentos, duas_linhas_do_mesmo_produto_contam_uma_a_partir_da_outra) {
    auto n = salvar("notas_saida", {{"numero", "8"},
                                    {"cliente_id", cliente},
                                    {"itens",
                                     {{{"produto_id", controlado}, {"descricao", "Caderno"}, {"quantidade", "2"}},
                                      {{"produto_id", controlado}, {"descricao", "Caderno"}, {"quantidade", "1.5"}},
                                      {{"produto_id", 9999}, {"descricao", "Produto apagado"}, {"quantidade", "1"}}}}});
    // The third line points to a product id that does not exist. Issuing the note goes through all
    // the same.
    acao("notas_saida", n["id"], "emitir");
    EXPECT_EQ(estoque(controlado), d("1.5"));
    auto s = database::nova_sessao();
    auto m = s.consultar<MovimentacaoEstoque>("ORDER BY id");
    // Two rows for three lines: the line whose product is missing produces no movement.
    ASSERT_EQ(m.size(), 2u);
    EXPECT_EQ(m[0]->tipo, "Saida");
    EXPECT_EQ(m[0]->estoque_apos, d("3"));
    EXPECT_EQ(m[1]->estoque_apos, d("1.5"));
    EXPECT_EQ(m[1]->motivo, "Nota de Saída 8");
    // Cancelling an issued note gives nothing back.
    acao("notas_saida", n["id"], "cancelar");
    EXPECT_EQ(estoque(controlado), d("1.5"));
}

// A note linked to a counter sale must not lower the stock when issued. The link in venda_id is
// what makes the difference from the previous test.
TEST_F(Documentos, nota_de_venda_do_balcao_emitida_aqui_nao_baixa_de_novo) {
    const int64_t venda_id = 4242;  // the sale's own rows do not matter here, only the link
    auto n = salvar("notas_saida", {{"numero", "9"},
                                    {"cliente_id", cliente},
                                    {"itens", {{{"produto_id", controlado}, {"descricao", "Caderno"}, {"quantidade", "2"}}}}});
    executar_sql("UPDATE notas_saida SET venda_id = ? WHERE id = ?", {venda_id, n["id"].get<int64_t>()});
    // The status changes as usual; only the stock effect is left out.
    EXPECT_EQ(acao("notas_saida", n["id"], "emitir")["status"], "Emitida");
    // Still the opening 5; without the link, the line of 2 would have left 3.
    EXPECT_EQ(estoque(controlado), d("5"));
    EXPECT_EQ(contar("SELECT COUNT(*) FROM movimentacoes_estoque"), 0);
}

// Once the tax authority or the city holds the document, changing the local status alone would
// leave the two sides in disagreement, so the plain cancel action is refused with a message that
// points to the other route.
TEST_F(Documentos, nota_e_nfse_autorizadas_so_pelo_cancelamento_fiscal) {
    auto n = salvar("notas_saida", {{"numero", "10"}, {"cliente_id", cliente}});
    const int64_t nota = n["id"];
    executar_sql("UPDATE notas_saida SET status = 'Autorizada' WHERE id = ?", {nota});
    EXPECT_EQ(recusa([&] { acao("notas_saida", nota, "cancelar"); }),
              "Nota autorizada: cancele pelo cancelamento fiscal, que informa a SEFAZ.");
    // The same note, taken back to draft, can be cancelled, which shows that the refusal came from
    // the status and not from the note.
    executar_sql("UPDATE notas_saida SET status = 'Rascunho' WHERE id = ?", {nota});
    EXPECT_EQ(acao("notas_saida", nota, "cancelar")["status"], "Cancelada");

    // For the service invoice a request still being processed is blocked as well, since its
    // outcome is not yet known.
    for (const char* status : {"Autorizada", "EmProcessamento"}) {
        const int64_t id = salvar("nfse", {{"valor_servicos", "10"}})["id"];
        executar_sql("UPDATE nfse_documentos SET status = ? WHERE id = ?", {status, id});
        EXPECT_EQ(recusa([&] { acao("nfse", id, "cancelar"); }),
                  "NFS-e autorizada ou em processamento: cancele pelo cancelamento fiscal, que informa a prefeitura.")
            << status;
    }
    EXPECT_EQ(acao("nfse", salvar("nfse", Json::object())["id"], "cancelar")["status"], "Cancelada");
}

// Actions on a slip already registered with the bank must also leave an instruction row, because
// the bank has to be told of the change.
TEST_F(Documentos, acoes_do_boleto_deixam_a_instrucao_para_a_proxima_remessa) {
    auto remessa = std::make_shared<RemessaBoleto>();
    const int64_t remessa_id = gravar(remessa);
    // Creates a slip; when registrado is true it also gets the registered status and the link to a
    // remittance, as if it had already been sent.
    auto boleto = [&](bool registrado) {
        const int64_t id = salvar("boletos", {{"valor", "40"}, {"data_vencimento", "2027-02-01"}})["id"];
        if (registrado)
            executar_sql("UPDATE boletos SET status = 'Registrado', remessa_boleto_id = ? WHERE id = ?", {remessa_id, id});
        return id;
    };
    struct Caso {
        const char* acao;
        // Writing off and cancelling give the same movement, "Baixa"; the reason, which repeats
        // the action's label, is what tells them apart.
        const char* movimento;
        const char* motivo;
    } casos[] = {{"baixar", "Baixa", "Baixar manualmente"},
                 {"cancelar", "Baixa", "Cancelar"},
                 {"protestar", "Protestar", "Protestar"}};
    for (auto& c : casos) {
        // A new slip per case, so that exactly one instruction is expected for it.
        const int64_t id = boleto(true);
        acao("boletos", id, c.acao);
        auto s = database::nova_sessao();
        auto i = s.consultar<InstrucaoBoleto>("WHERE boleto_id = ?", {id});
        ASSERT_EQ(i.size(), 1u) << c.acao;
        EXPECT_EQ(i[0]->movimento, c.movimento);
        EXPECT_EQ(i[0]->motivo, c.motivo);
        EXPECT_EQ(i[0]->status, "Pendente");
    }
    // Lifting a protest is allowed only on a protested slip, so the protest runs first.
    const int64_t protestado = boleto(true);
    acao("boletos", protestado, "protestar");
    EXPECT_EQ(acao("boletos", protestado, "sustar_protesto")["status"], "Registrado");
    // This slip now has the protest instruction too, so the count filters by movement.
    EXPECT_EQ(contar("SELECT COUNT(*) FROM instrucoes_boleto WHERE boleto_id = ? AND movimento = 'SustarProtesto'",
                     {protestado}),
              1);
    // A slip the bank never received needs no instruction: only its status changes.
    const int64_t local = boleto(false);
    EXPECT_EQ(acao("boletos", local, "cancelar")["status"], "Cancelado");
    EXPECT_EQ(contar("SELECT COUNT(*) FROM instrucoes_boleto WHERE boleto_id = ?", {local}), 0);
}

// Follows a service order through its side effects: the expected date creates an appointment,
// finishing closes it, billing creates a draft service invoice, and deleting the order removes the
// appointment.
TEST_F(Documentos, ordem_de_servico_agenda_fatura_e_sai_da_agenda_ao_ser_excluida) {
    auto s0 = database::nova_sessao();
    auto tipo = s0.primeiro<TipoOrdemServico>("WHERE chave = 'eletricista'");
    ASSERT_TRUE(tipo);
    s0.fechar();
    auto servico = std::make_shared<Servico>();
    servico->codigo = "0107";
    servico->descricao = "Instalação elétrica";
    // The rate that billing applies to the services to reach the ISS checked below.
    servico->aliquota_iss = d("5");
    const int64_t servico_id = gravar(servico);

    auto os = salvar("ordens_servico", {{"tipo_os_id", tipo->id},
                                        {"cliente_id", cliente},
                                        {"data_previsao", "2027-02-10T14:00:00"},
                                        {"servico_fiscal_id", servico_id},
                                        {"campos_extra", {{"voltagem", "220"}}},
                                        {"itens",
                                         {{{"tipo", "Servico"}, {"descricao", "Instalação"}, {"quantidade", 1}, {"preco_unitario", "200"}},
                                          {{"tipo", "Peca"}, {"produto_id", controlado}, {"descricao", "Disjuntor"},
                                           {"quantidade", "2"}, {"preco_unitario", "30"}}}}});
    const int64_t id = os["id"];
    EXPECT_EQ(os["numero"], 1);
    // Service orders keep their status in "situacao", and a new one starts open.
    EXPECT_EQ(os["situacao"], "Aberta");
    // Services and parts both count here: 1 × 200 + 2 × 30.
    EXPECT_EQ(dj(os["total"]), d("260"));
    // Sent as an object but returned as JSON text, so it has to be parsed before reading a key.
    EXPECT_EQ(Json::parse(os["campos_extra"].get<std::string>())["voltagem"], "220");
    EXPECT_EQ(contar("SELECT COUNT(*) FROM compromissos WHERE ordem_servico_id = ? AND concluido = 0", {id}), 1);

    acao("ordens_servico", id, "finalizar");
    // Still a single row, now concluded: finishing updates the appointment and does not add
    // another.
    EXPECT_EQ(contar("SELECT COUNT(*) FROM compromissos WHERE ordem_servico_id = ? AND concluido = 1", {id}), 1);
    EXPECT_EQ(acao("ordens_servico", id, "faturar")["situacao"], "Faturada");
    auto s = database::nova_sessao();
    auto nfse = s.consultar<NfseDocumento>("WHERE ordem_servico_id = ?", {id});
    ASSERT_EQ(nfse.size(), 1u);
    EXPECT_EQ(nfse[0]->status, "Rascunho");
    EXPECT_EQ(nfse[0]->valor_servicos, d("200"));  // parts are not on the service invoice
    // 5 % of 200. Had the parts been included, the base would be 260 and the ISS 13.
    EXPECT_EQ(nfse[0]->valor_iss, d("10"));
    EXPECT_EQ(estoque(controlado), d("5"));  // a service order moves no stock
    EXPECT_EQ(recusa([&] { ds::excluir(s, "ordens_servico", id); }),
              "Documento faturada não pode ser excluído — cancele-o.");

    // A date without a time is enough to create the appointment, with no customer and no lines.
    const int64_t outra = salvar("ordens_servico", {{"tipo_os_id", tipo->id}, {"data_previsao", "2027-03-01"}})["id"];
    EXPECT_EQ(contar("SELECT COUNT(*) FROM compromissos WHERE ordem_servico_id = ?", {outra}), 1);
    ds::excluir(s, "ordens_servico", outra);
    // The appointment goes with the order, so the calendar keeps no entry for an order that no
    // longer exists.
    EXPECT_EQ(contar("SELECT COUNT(*) FROM compromissos WHERE ordem_servico_id = ?", {outra}), 0);
    EXPECT_EQ(recusa([&] { salvar("ordens_servico", {{"cliente_id", cliente}}); }), "O campo Tipo de OS é obrigatório.");
}

// Billing without a fiscal service is refused because no ISS rate is available, and the order must
// stay as it was.
TEST_F(Documentos, faturar_sem_servico_fiscal_e_recusado_e_nada_muda) {
    auto tipo = database::nova_sessao().primeiro<TipoOrdemServico>("ORDER BY id");
    const int64_t id = salvar("ordens_servico", {{"tipo_os_id", tipo->id},
                                                 {"itens", {{{"descricao", "Conserto"}, {"quantidade", 1}, {"preco_unitario", "80"}}}}})["id"];
    // Billing from this status is allowed in the previous test, so the refusal below can come only
    // from the missing service.
    executar_sql("UPDATE ordens_servico SET situacao = 'Finalizada' WHERE id = ?", {id});
    const std::string antes = retrato();
    EXPECT_EQ(recusa([&] { acao("ordens_servico", id, "faturar"); }),
              "Selecione o Serviço (NFS-e) na Ordem de Serviço antes de faturar, para calcular o ISS corretamente.");
    // Neither the status change nor a partial invoice may remain after the refusal.
    EXPECT_EQ(retrato(), antes);
}

// ---- deletion ---------------------------------------------------------------------------------------

TEST_F(Documentos, exclusao_leva_os_itens_e_deixa_lapides) {
    auto o = salvar("orcamentos", {{"itens",
                                    {{{"descricao", "Mesa"}, {"preco_unitario", "300"}},
                                     {{"descricao", "Cadeira"}, {"preco_unitario", "80"}}}}});
    std::set<std::string> uuids;
    {
        auto s = database::nova_sessao();
        // The uuids are collected before the deletion, since afterwards the rows are gone and
        // there would be nothing to compare the tombstones with.
        for (auto& l : s.linhas("SELECT uuid FROM orcamentos UNION ALL SELECT uuid FROM itens_orcamento"))
            uuids.insert(detalhe::texto_de(l[0]));
        ds::excluir(s, "orcamentos", o["id"]);
    }
    // One quote and its two lines.
    EXPECT_EQ(uuids.size(), 3u);
    // Counts cannot be negative, so a sum of zero means both tables are empty.
    EXPECT_EQ(contar("SELECT COUNT(*) FROM orcamentos") + contar("SELECT COUNT(*) FROM itens_orcamento"), 0);
    auto s = database::nova_sessao();
    std::set<std::string> lapides;
    for (auto& l : s.linhas("SELECT uuid FROM exclusoes_sincronizacao WHERE tabela IN ('orcamentos', 'itens_orcamento')"))
        lapides.insert(detalhe::texto_de(l[0]));
    // Comparing sets requires a tombstone for the quote and for both lines, under the same uuids
    // and with no extra ones. Synchronisation needs the uuid to know which record was removed.
    EXPECT_EQ(lapides, uuids);
    EXPECT_EQ(recusa([&] { ds::excluir(s, "orcamentos", o["id"]); }), "Documento não encontrado.");

    // Replacing the grid deletes the old lines the same way.
    auto p = salvar("pedidos", {{"itens", {{{"descricao", "A"}, {"preco_unitario", "1"}}}}});
    salvar("pedidos", {{"id", p["id"]}, {"itens", {{{"descricao", "B"}, {"preco_unitario", "1"}}}}});
    // One tombstone, for line A: line B is new and the order itself was not deleted.
    EXPECT_EQ(contar("SELECT COUNT(*) FROM exclusoes_sincronizacao WHERE tabela = 'itens_pedido'"), 1);
}

// Payments point to installments by id. Replacing the list or deleting the title would leave the
// payment without its installment, so both are refused until it is reversed.
TEST_F(Documentos, titulo_com_baixas_guarda_as_parcelas) {
    auto t = salvar("titulos", {{"tipo", "Receber"},
                                {"descricao", "Venda"},
                                {"itens", {{{"data_vencimento", "2027-02-01"}, {"valor", "100"}}}}});
    auto baixa = std::make_shared<LiquidacaoParcela>();
    baixa->parcela_id = t["parcelas"][0]["id"];
    // A partial payment, 40 of 100: the block does not wait for the installment to be settled.
    baixa->valor_principal = d("40");
    gravar(baixa);
    // Taken after the payment is written, so that the comparison below covers only the refused
    // calls.
    const std::string antes = retrato();
    EXPECT_EQ(recusa([&] {
                  salvar("titulos", {{"id", t["id"]}, {"itens", {{{"data_vencimento", "2027-02-01"}, {"valor", "60"}}}}});
              }),
              "Título com baixas registradas: estorne as baixas antes de alterar as parcelas.");
    auto s = database::nova_sessao();
    EXPECT_EQ(recusa([&] { ds::excluir(s, "titulos", t["id"]); }),
              "Título com baixas registradas não pode ser excluído: estorne as baixas.");
    EXPECT_EQ(retrato(), antes);
    // The header alone can still be edited.
    EXPECT_EQ(salvar("titulos", {{"id", t["id"]}, {"documento", "NF 55"}})["documento"], "NF 55");
}

// incluir_documento works inside a transaction opened by the caller and leaves the commit to it,
// so that a larger operation can create a title together with its own changes or undo everything
// at once.
TEST_F(Documentos, peca_sem_commit_vale_so_com_o_commit_de_quem_chama) {
    const Json titulo = {{"tipo", "Receber"},
                         {"descricao", "Renegociação"},
                         {"itens",
                          {{{"numero", 1}, {"data_vencimento", "2027-02-01"}, {"valor", "55"}},
                           {{"numero", 2}, {"data_vencimento", "2027-03-03"}, {"valor", "55"}}}}};
    auto s = database::nova_sessao();
    s.iniciar_escrita();
    // The id is already available before the commit, so the caller can link other rows to it in
    // the same transaction.
    EXPECT_GT(ds::incluir_documento(s, "titulos", titulo), 0);
    s.rollback();
    // The rollback must undo the header and the installments alike.
    EXPECT_EQ(contar("SELECT COUNT(*) FROM titulos_financeiros") + contar("SELECT COUNT(*) FROM parcelas_financeiras"), 0);

    // The same session and the same data serve again, which shows that the rollback left nothing
    // in the way of a second attempt.
    s.iniciar_escrita();
    const int64_t id = ds::incluir_documento(s, "titulos", titulo);
    s.commit();
    auto lido = ds::obter(s, "titulos", id);
    // Totals are worked out on this path too: 55 + 55, with no valor_total sent.
    EXPECT_EQ(dj(lido["valor_total"]), d("110"));
    EXPECT_EQ(lido["parcelas"].size(), 2u);
}
