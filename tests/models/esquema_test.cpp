// The central table list: complete, in dependency order, every table opening with the base columns.
#include "pelmar_core/models/esquema.h"

#include <gtest/gtest.h>

#include <map>
#include <set>

using namespace pelmar::core;

// The list is compared with a set kept by hand, in both directions: a table missing from the code
// and one missing from the set each fail under their own name. Adding or removing a table
// therefore means editing this set too.
TEST(Esquema, todas_as_tabelas_do_sistema_estao_declaradas) {
    const std::set<std::string> esperadas = {
        "empresas", "terminais", "configuracoes_aparencia", "empresas_instaladas", "grupos_permissao",
        "permissoes_usuario_empresa", "usuarios", "categorias", "produtos", "servicos", "promocoes",
        "promocao_produtos", "meios_pagamento", "movimentacoes_estoque", "vendas", "venda_itens", "venda_pagamentos",
        "titulos_financeiros", "parcelas_financeiras", "liquidacoes_parcela", "condicoes_pagamento", "pedidos",
        "itens_pedido", "pessoas", "pessoa_enderecos", "pessoa_telefones", "pessoa_emails", "caixa_sessoes",
        "movimentos_caixa", "configuracoes_impressora", "notas_saida", "itens_nota_saida", "nota_saida_pagamentos", "cfops",
        "nfse_documentos", "tabela_ibpt", "configuracoes_sincronizacao", "mensagens_recebidas",
        "registros_auditoria", "alertas_sistema", "agendamentos_backup", "historicos_backup", "bens_imobilizados",
        "apuracoes_icms", "tarefas", "contratos", "itens_contrato", "tarefas_faturamento",
        "tarefa_faturamento_itens", "operadoras_tef", "transacoes_tef", "ordens_faturamento",
        "itens_ordem_faturamento", "orcamentos", "itens_orcamento", "notas_entrada", "itens_nota_entrada",
        "cte_documentos", "manifestacoes", "planos_conta", "contas_caixa", "compromissos", "tipos_ordem_servico",
        "campos_tipo_ordem_servico", "ordens_servico", "itens_ordem_servico", "contas_cobranca", "boletos",
        "configuracoes_pix", "instrucoes_boleto", "credenciais_api_banco", "remessas_boleto", "configuracoes_email",
    };
    std::set<std::string> declaradas;
    for (auto* t : esquema()) declaradas.insert(t->nome);
    for (auto& e : esperadas) EXPECT_TRUE(declaradas.count(e)) << "falta a tabela " << e;
    for (auto& d : declaradas) EXPECT_TRUE(esperadas.count(d)) << "tabela a mais: " << d;
    // The set folds repeated names into one, so the two sizes differ only when some name was
    // declared more than once.
    EXPECT_EQ(esquema().size(), declaradas.size()) << "tabela declarada duas vezes";
}

TEST(Esquema, toda_chave_estrangeira_aponta_para_tabela_anterior) {
    std::map<std::string, size_t> posicao;
    // Positions are collected for the whole list first, so that a reference can be looked up
    // whether its table comes before or after.
    for (size_t i = 0; i < esquema().size(); ++i) posicao[esquema()[i]->nome] = i;
    for (size_t i = 0; i < esquema().size(); ++i)
        for (auto& c : esquema()[i]->colunas) {
            // An empty reference marks a plain column. A table that refers to itself is let
            // through, since it can never come before itself.
            if (c.referencia.empty() || c.referencia == esquema()[i]->nome) continue;
            // This has to stop the test: further down, operator[] would insert an unknown name
            // with position 0, which would pass as an earlier table. It also runs before the
            // back-reference exception, so even those must name a declared table.
            ASSERT_TRUE(posicao.count(c.referencia)) << esquema()[i]->nome << "." << c.nome;
            if (c.referencia_de_volta) continue;
            EXPECT_LT(posicao[c.referencia], i) << esquema()[i]->nome << "." << c.nome << " -> " << c.referencia;
        }
}

// The one declared exception to the order: a note names the sale it was drawn for, and the sale
// names its note. Any other back reference is a mistake in a declaration.
TEST(Esquema, so_a_venda_da_nota_aponta_para_tabela_posterior) {
    std::vector<std::string> de_volta;
    for (auto* t : esquema())
        for (auto& c : t->colunas)
            if (c.referencia_de_volta) de_volta.push_back(t->nome + "." + c.nome + " -> " + c.referencia);
    // The whole vector is compared, so a second back reference fails here just as the loss of this
    // one does.
    EXPECT_EQ(de_volta, std::vector<std::string>{"notas_saida.venda_id -> vendas"});
}

TEST(Esquema, cada_tabela_abre_com_as_sete_colunas_base) {
    const char* base[] = {"id", "uuid", "criado_em", "alterado_em", "pendente_sincronizacao", "row_version",
                          "dispositivo_origem"};
    for (auto* t : esquema()) {
        // The fixed indexes below reach up to column 6, so a shorter table must end the test
        // before they are used.
        ASSERT_GE(t->colunas.size(), 7u) << t->nome;
        for (size_t i = 0; i < 7; ++i) EXPECT_EQ(t->colunas[i].nome, base[i]) << t->nome;
        std::set<std::string> nomes;
        // insert reports false in second when the name is already in the set, which catches a
        // table's own column repeating a base column.
        for (auto& c : t->colunas) EXPECT_TRUE(nomes.insert(c.nome).second) << t->nome << "." << c.nome << " repetida";
        // Columns 0 and 1 are id and uuid by the order checked above.
        EXPECT_TRUE(t->colunas[0].chave_primaria);
        EXPECT_TRUE(t->colunas[1].unico && t->colunas[1].indexado);
    }
}

TEST(Esquema, colunas_de_sistema_tem_os_padroes_da_base) {
    auto* t = tabela_por_nome("empresas");
    ASSERT_TRUE(t);
    // The default of this flag is held as the integer 1, not as a bool, so the expected Valor has
    // to carry an int64_t to compare equal.
    EXPECT_EQ(t->coluna("pendente_sincronizacao")->padrao, Valor{int64_t{1}});
    EXPECT_EQ(t->coluna("row_version")->padrao, Valor{int64_t{1}});
    // The uuid has no fixed default to compare; only the mark that it is computed can be checked.
    EXPECT_TRUE(t->coluna("uuid")->padrao_computado);
    EXPECT_TRUE(t->coluna("dispositivo_origem")->anulavel);
    EXPECT_EQ(t->coluna("uuid")->tipo_sql(), "VARCHAR(36)");
    EXPECT_EQ(t->coluna("rbt12")->tipo_sql(), "NUMERIC(18, 2)");
    EXPECT_EQ(t->coluna("nfse_padrao")->padrao, Valor{std::string("Nacional")});
    EXPECT_TRUE(t->coluna("senha_certificado")->segredo);
    EXPECT_TRUE(t->coluna("csc")->segredo);
    EXPECT_FALSE(t->coluna("razao_social")->anulavel);
}
