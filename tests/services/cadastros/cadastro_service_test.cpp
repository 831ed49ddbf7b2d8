// The back-office registries: the table of registries, saving with its rules, child lists,
// activation, deletion, users across the two files, and the listing's search and pages.
#include <gtest/gtest.h>

#include <optional>
#include <set>

#include "apoio/banco_de_teste.h"
#include "apoio/mensagem.h"
#include "pelmar_core/database.h"
#include "pelmar_core/models/acesso.h"
#include "pelmar_core/models/esquema.h"
#include "pelmar_core/models/pessoa.h"
#include "pelmar_core/models/retaguarda.h"
#include "pelmar_core/services/acesso/senha.h"
#include "pelmar_core/services/cadastros/cadastro_service.h"

using namespace pelmar;
using namespace pelmar::core;
namespace cs = pelmar::core::cadastro_service;
using teste::mensagem_de;
using Erro = cs::CadastroInvalidoError;

namespace {

class Cadastros : public teste::BancoDeTeste {
protected:
    void SetUp() override {
        BancoDeTeste::SetUp();
        se.emplace(database::nova_sessao());
        si.emplace(database::nova_sessao_global());
    }
    void TearDown() override {
        se.reset();
        si.reset();
        BancoDeTeste::TearDown();
    }

    Json salvar(std::string_view chave, const Json& dados) { return cs::salvar(*se, *si, chave, dados); }
    Json obter(std::string_view chave, int64_t id) { return cs::obter(*se, *si, chave, id); }
    std::string recusa(std::string_view chave, const Json& dados) {
        return mensagem_de<Erro>([&] { salvar(chave, dados); });
    }
    // Each change over `base` is accepted (empty message) or refused with that message.
    void conferir(std::string_view chave, const Json& base, const std::vector<std::pair<Json, std::string>>& casos) {
        for (auto& [mudanca, mensagem] : casos) {
            Json dados = base;
            dados.update(mudanca);
            if (mensagem.empty()) EXPECT_GT(salvar(chave, dados)["id"].get<int64_t>(), 0) << dados.dump();
            else EXPECT_EQ(recusa(chave, dados), mensagem) << dados.dump();
        }
    }
    cs::Pagina listar(std::string_view chave, cs::Pedido pedido = {}) { return cs::listar(*se, *si, chave, pedido); }
    std::vector<std::string> nomes(std::string_view chave, cs::Pedido pedido = {}, const char* campo = "nome") {
        std::vector<std::string> r;
        for (auto& j : listar(chave, std::move(pedido)).registros) r.push_back(j[campo].get<std::string>());
        return r;
    }
    // How many rows the company file holds, read by a session of its own.
    static int64_t linhas_em(const std::string& tabela, const std::string& onde = "1") {
        auto s = database::nova_sessao();
        return detalhe::inteiro_de(*s.escalar("SELECT count(*) FROM \"" + tabela + "\" WHERE " + onde));
    }
    int64_t cliente() {
        auto p = std::make_shared<Pessoa>();
        p->nome_razao_social = "Cliente Contrato";
        p->e_cliente = true;
        se->adicionar(p);
        se->commit();
        return p->id;
    }

    std::optional<Sessao> se, si;
};

// ---- the table -------------------------------------------------------------------------------------

TEST(TabelaDeCadastros, chaves_titulos_ordem_e_busca_como_declarados) {
    struct Linha {
        const char *chave, *modelo, *titulo, *singular, *ordem;
        std::vector<std::string> busca;
    };
    const std::vector<Linha> esperado = {
        {"categorias", "categorias", "Gerenciar Categorias", "Categoria", "nome", {"nome", "descricao"}},
        {"servicos", "servicos", "Gerenciar Serviços", "Serviço", "descricao", {"codigo", "descricao"}},
        {"promocoes", "promocoes", "Gerenciar Promoções", "Promoção", "nome", {"nome", "descricao"}},
        {"compromissos", "compromissos", "Gerenciar Compromissos", "Compromisso", "data_vencimento",
         {"titulo", "orgao", "descricao"}},
        {"tarefas", "tarefas", "Gerenciar Tarefas", "Tarefa", "titulo", {"titulo", "responsavel", "descricao"}},
        {"contratos", "contratos", "Gerenciar Contratos", "Contrato", "titulo", {"titulo", "descricao"}},
        {"tarefas_faturamento", "tarefas_faturamento", "Gerenciar Tarefas de Faturamento", "Tarefa de Faturamento",
         "nome", {"nome", "observacao"}},
        {"formas_pagamento", "meios_pagamento", "Gerenciar Formas de Pagamento", "Forma de Pagamento", "ordem",
         {"nome"}},
        {"planos_conta", "planos_conta", "Plano de Contas", "Conta", "codigo", {"codigo", "nome", "descricao"}},
        {"contas_caixa", "contas_caixa", "Contas de Caixa e Banco", "Conta", "nome", {"nome", "banco"}},
        {"contas_cobranca", "contas_cobranca", "Contas de Cobrança (cedente)", "Conta de Cobrança", "nome",
         {"nome", "cedente_nome"}},
        {"usuarios", "usuarios", "Gerenciar Usuários", "Usuário", "nome", {"nome", "login", "email"}},
        {"grupos_permissao", "grupos_permissao", "Gerenciar Grupos de Permissão", "Grupo", "nome",
         {"nome", "descricao"}},
        {"terminais", "terminais", "Cadastro de PDV", "Terminal", "identificador", {"nome", "identificador"}},
        {"operadoras_tef", "operadoras_tef", "Operadoras TEF", "Operadora", "nome", {"nome", "codigo_estabelecimento"}},
        {"bens_imobilizados", "bens_imobilizados", "CIAP — Bens do Ativo Imobilizado", "Bem", "descricao",
         {"descricao", "chave"}},
        {"condicoes_pagamento", "condicoes_pagamento", "Gerenciar Condições de Crediário", "Condição de Crediário",
         "nome", {"nome"}},
        {"tipos_ordem_servico", "tipos_ordem_servico", "Tipos de Ordem de Serviço", "Tipo de OS", "nome",
         {"nome", "categoria"}},
    };
    const auto& tabela = cs::CADASTROS();
    ASSERT_EQ(tabela.size(), esperado.size());
    for (size_t i = 0; i < esperado.size(); ++i) {
        const auto& c = tabela[i];
        const auto& e = esperado[i];
        SCOPED_TRACE(e.chave);
        EXPECT_EQ(c.chave, e.chave);
        EXPECT_EQ(c.modelo, e.modelo);
        EXPECT_EQ(c.titulo, e.titulo);
        EXPECT_EQ(c.singular, e.singular);
        EXPECT_EQ(c.ordenar_por, e.ordem);
        EXPECT_EQ(c.campos_busca, e.busca);
        EXPECT_EQ(&cs::obter_cadastro(e.chave), &c);
    }
    using L = std::vector<std::string>;
    EXPECT_EQ(cs::obter_cadastro("contratos").filhos, L{"itens"});
    EXPECT_EQ(cs::obter_cadastro("tarefas_faturamento").filhos, L{"itens"});
    EXPECT_EQ(cs::obter_cadastro("servicos").campo_rotulo, "descricao");
    EXPECT_EQ(cs::obter_cadastro("terminais").campo_rotulo, "nome");
}

TEST(TabelaDeCadastros, todo_nome_declarado_e_coluna_da_tabela_ou_campo_virtual) {
    for (const auto& c : cs::CADASTROS()) {
        SCOPED_TRACE(c.chave);
        const Tabela* t = tabela_por_nome(c.modelo);
        ASSERT_NE(t, nullptr);
        auto existe = [&](const std::string& nome) {
            const Campo* campo = c.campo(nome);
            return t->coluna(nome) != nullptr || (campo && campo->virtual_);
        };
        std::set<std::string> vistos;
        for (const Campo& campo : c.campos) {
            EXPECT_TRUE(existe(campo.nome)) << campo.nome;
            EXPECT_TRUE(vistos.insert(campo.nome).second) << "repetido: " << campo.nome;
            EXPECT_FALSE(campo.rotulo.empty()) << campo.nome;
            if (campo.tipo == "select") {
                EXPECT_FALSE(campo.opcoes.empty()) << campo.nome;
                if (!campo.padrao.is_null()) {
                    bool entre = false;
                    for (auto& o : campo.opcoes) entre |= campo.padrao == o.valor;
                    EXPECT_TRUE(entre) << campo.nome << " padrão " << campo.padrao.dump();
                }
            }
            if (campo.tipo == "referencia") EXPECT_TRUE(campo.referencia.has_value()) << campo.nome;
        }
        for (auto& n : c.colunas) EXPECT_TRUE(existe(n)) << "coluna " << n;
        for (auto& n : c.campos_busca) EXPECT_TRUE(t->coluna(n)) << "busca " << n;
        if (!c.ordenar_por.empty()) EXPECT_TRUE(t->coluna(c.ordenar_por)) << "ordem " << c.ordenar_por;
        EXPECT_NE(c.campo(c.campo_rotulo), nullptr) << c.campo_rotulo;
        // Every table of the registries has `ativo`, so activation works on every one.
        EXPECT_NE(t->coluna("ativo"), nullptr);
    }
    for (const auto& f : cs::FILHOS()) {
        const Tabela* t = tabela_por_nome(f.tabela);
        ASSERT_NE(t, nullptr) << f.chave;
        EXPECT_NE(t->coluna(f.coluna_pai), nullptr) << f.chave;
        for (auto& campo : f.campos) EXPECT_NE(t->coluna(campo.nome), nullptr) << f.chave << "." << campo.nome;
    }
}

TEST(TabelaDeCadastros, permissao_de_cada_cadastro) {
    const std::vector<std::pair<std::string, std::optional<std::string>>> casos = {
        {"usuarios", "Usuarios"},   {"grupos_permissao", "Usuarios"},    {"operadoras_tef", "ConfiguracoesSistema"},
        {"bens_imobilizados", "Ciap"}, {"tipos_ordem_servico", "OrdemServico"},
    };
    for (auto& [chave, esperada] : casos) EXPECT_EQ(cs::chave_de_permissao(chave), esperada) << chave;
    // Every registry is guarded by some key: none is open to any operator.
    for (auto& c : cs::CADASTROS()) EXPECT_TRUE(cs::chave_de_permissao(c.chave).has_value()) << c.chave;
}

// ---- every registry -------------------------------------------------------------------------------

// A page far into a long listing is read along an index, never by sorting the whole table.
TEST_F(Cadastros, ordem_de_cada_cadastro_tem_indice_no_seu_arquivo) {
    for (auto& c : cs::CADASTROS()) {
        Sessao& s = c.chave == "usuarios" ? *si : *se;
        auto n = s.escalar("SELECT count(*) FROM pragma_index_list(?) AS l, pragma_index_info(l.name) AS i "
                           "WHERE i.seqno = 0 AND i.name = ?",
                           {c.modelo, c.ordenar_por});
        EXPECT_GT(detalhe::inteiro_de(*n), 0) << c.chave << " por " << c.ordenar_por;
    }
}

// The least each registry needs to save, then activation off and on again.
TEST_F(Cadastros, cada_cadastro_salva_o_minimo_e_troca_o_ativo) {
    int64_t pessoa = cliente();
    const std::map<std::string, Json> minimo = {
        {"categorias", {{"nome", "Bebidas"}}},
        {"servicos", {{"codigo", "S1"}, {"descricao", "Manutenção"}}},
        {"promocoes",
         {{"nome", "Verão"}, {"inicio_em", "2027-01-01"}, {"fim_em", "2027-02-01"}, {"desconto_percentual", "10"}}},
        {"compromissos", {{"titulo", "DAS"}, {"data_vencimento", "2027-01-20"}}},
        {"tarefas", {{"titulo", "Fechar mês"}}},
        {"contratos", {{"titulo", "Suporte"}, {"pessoa_id", pessoa}}},
        {"tarefas_faturamento", {{"nome", "Mensal"}}},
        {"formas_pagamento", {{"nome", "Dinheiro"}}},
        {"planos_conta", {{"codigo", "1.1"}, {"nome", "Vendas"}}},
        {"contas_caixa", {{"nome", "Caixa"}}},
        {"contas_cobranca", {{"nome", "Itaú"}}},
        {"usuarios", {{"nome", "Ana"}, {"login", "ana"}, {"senha", "abcd"}}},
        {"grupos_permissao", {{"nome", "Caixas"}}},
        {"terminais", {{"nome", "Caixa 1"}, {"identificador", "pdv01"}}},
        {"operadoras_tef", {{"nome", "SiTef"}}},
        {"bens_imobilizados", {{"descricao", "Freezer"}, {"data_entrada", "2027-01-01"}, {"valor_icms_credito", "480,00"}}},
        {"condicoes_pagamento", {{"nome", "3x"}}},
        {"tipos_ordem_servico", {{"nome", "Instalação"}}},
    };
    ASSERT_EQ(minimo.size(), cs::CADASTROS().size());
    for (auto& c : cs::CADASTROS()) {
        SCOPED_TRACE(c.chave);
        // Some registries come seeded (service-order types): counted before.
        const int64_t todos = listar(c.chave).total, ativos = listar(c.chave, {.incluir_inativos = false}).total;
        Json r = salvar(c.chave, minimo.at(c.chave));
        int64_t id = r["id"].get<int64_t>();
        ASSERT_GT(id, 0);
        EXPECT_EQ(obter(c.chave, id)["id"], id);
        EXPECT_EQ(listar(c.chave).total, todos + 1);
        EXPECT_EQ(cs::definir_ativo(*se, *si, c.chave, id, false)["ativo"], false);
        EXPECT_EQ(listar(c.chave, {.incluir_inativos = false}).total, ativos);
        EXPECT_EQ(obter(c.chave, id)["ativo"], false);
        EXPECT_EQ(cs::definir_ativo(*se, *si, c.chave, id, true)["ativo"], true);
        EXPECT_EQ(listar(c.chave, {.incluir_inativos = false}).total, ativos + 1);
    }
}

TEST_F(Cadastros, novo_registro_toma_os_padroes_do_formulario_e_da_tabela) {
    Json t = salvar("terminais", {{"nome", "Caixa"}, {"identificador", "PDV01"}, {"tipo", ""}});
    EXPECT_EQ(t["tipo"], "PDV");  // left empty: the column's default
    EXPECT_EQ(t["modo_estoque"], "Bloquear");
    EXPECT_EQ(t["tempo_tela_ociosa"], 30);
    EXPECT_EQ(t["balanca_porta"], "COM2");
    EXPECT_EQ(t["timeout_inatividade"], nullptr);
    Json s = salvar("servicos", {{"codigo", "S1"}, {"descricao", "Visita"}});
    EXPECT_EQ(s["exigibilidade"], "1");
    EXPECT_EQ(s["ativo"], true);
    EXPECT_EQ(salvar("categorias", {{"nome", "Doces"}})["cor"], "#1E3A5F");
    EXPECT_EQ(salvar("tipos_ordem_servico", {{"nome", "Reparo"}})["ativo"], false);
}

// ---- edge cases by registry ------------------------------------------------------------------------

TEST_F(Cadastros, identificador_do_terminal_aparado_em_maiusculas_e_unico) {
    Json a = salvar("terminais", {{"nome", "Caixa 2"}, {"identificador", " pdv02 "}});
    EXPECT_EQ(a["identificador"], "PDV02");
    EXPECT_EQ(recusa("terminais", {{"nome", "Outro"}, {"identificador", "Pdv02"}}),
              "Já existe terminal com o identificador PDV02.");
    EXPECT_EQ(linhas_em("terminais"), 1);
    // The terminal itself keeps its identifier when edited.
    EXPECT_EQ(salvar("terminais", {{"id", a["id"]}, {"nome", "Caixa dois"}, {"identificador", "pdv02"}})["nome"],
              "Caixa dois");
    Json b = salvar("terminais", {{"nome", "Caixa 3"}, {"identificador", "pdv03"}});
    EXPECT_EQ(recusa("terminais", {{"id", b["id"]}, {"identificador", "PDV02 "}}),
              "Já existe terminal com o identificador PDV02.");
    EXPECT_EQ(obter("terminais", b["id"])["identificador"], "PDV03");
}

TEST_F(Cadastros, regras_do_contrato) {
    int64_t pessoa = cliente();
    Json servico = salvar("servicos", {{"codigo", "S1"}, {"descricao", "Suporte"}});
    struct Caso {
        Json dados;
        std::string mensagem;  // empty: accepted
    };
    const std::vector<Caso> casos = {
        {{{"automacao_ativa", true}}, "Automação exige um serviço de NFS-e."},
        {{{"automacao_ativa", true}, {"servico_id", servico["id"]}}, ""},
        {{{"data_inicio", "2027-03-01"}, {"data_fim", "2027-02-28"}}, "A data de fim não pode ser anterior à de início."},
        {{{"data_inicio", "2027-03-01"}, {"data_fim", "2027-03-01"}}, ""},
        // Without a start the contract begins now: an end in the past is before it.
        {{{"data_fim", "2020-01-01"}}, "A data de fim não pode ser anterior à de início."},
        {{{"data_fim", "2099-01-01"}}, ""},
        {{{"data_inicio", ""}, {"data_fim", "2020-01-01"}}, "A data de fim não pode ser anterior à de início."},
        {{{"pessoa_id", nullptr}}, "O campo Cliente é obrigatório."},
    };
    for (auto& c : casos) {
        Json dados = {{"titulo", "Contrato"}, {"pessoa_id", pessoa}};
        dados.update(c.dados);
        SCOPED_TRACE(dados.dump());
        int64_t antes = linhas_em("contratos");
        if (c.mensagem.empty()) {
            Json r = salvar("contratos", dados);
            EXPECT_GT(r["id"].get<int64_t>(), 0);
            EXPECT_TRUE(r["data_inicio"].is_string());
            EXPECT_EQ(linhas_em("contratos"), antes + 1);
        } else {
            EXPECT_EQ(recusa("contratos", dados), c.mensagem);
            EXPECT_EQ(linhas_em("contratos"), antes);
        }
    }
}

TEST_F(Cadastros, itens_do_contrato_substituem_a_lista) {
    int64_t pessoa = cliente();
    Json r = salvar("contratos", {{"titulo", "Suporte"},
                                  {"pessoa_id", pessoa},
                                  {"tipo_valor", "PorItens"},
                                  {"itens", {{{"descricao", ""}, {"preco_unitario", "99"}},
                                             {{"descricao", "Suporte"}, {"preco_unitario", "150,00"}}}}});
    ASSERT_EQ(r["itens"].size(), 1u);
    const Json& item = r["itens"][0];
    EXPECT_EQ(item["descricao"], "Suporte");
    EXPECT_EQ(item["unidade"], "un");
    EXPECT_EQ(item["ordem"], 1);
    EXPECT_EQ(item["contrato_id"], r["id"]);
    EXPECT_EQ(Decimal::de_texto(item["preco_unitario"].get<std::string>()), Decimal(150));
    EXPECT_EQ(item["quantidade_contratada"], nullptr);

    // A new list replaces the old one; lines keep the order they are given.
    Json e = salvar("contratos", {{"id", r["id"]},
                                  {"itens", {{{"descricao", " Hora extra "}, {"unidade", "h"}, {"preco_unitario", ""},
                                              {"quantidade_contratada", "1.5"}, {"ordem", "7"}},
                                             {{"descricao", "Visita"}, {"preco_unitario", 80.5}}}}});
    ASSERT_EQ(e["itens"].size(), 2u);
    EXPECT_EQ(e["itens"][0]["descricao"], "Visita");  // ordem 1 (its index) before 7
    EXPECT_EQ(e["itens"][1]["descricao"], "Hora extra");
    EXPECT_EQ(e["itens"][1]["unidade"], "h");
    EXPECT_EQ(Decimal::de_texto(e["itens"][1]["preco_unitario"].get<std::string>()), Decimal(0));
    EXPECT_EQ(Decimal::de_texto(e["itens"][1]["quantidade_contratada"].get<std::string>()), Decimal::de_texto("1.5"));
    EXPECT_EQ(linhas_em("itens_contrato"), 2);
    // Absent from an edit, the list stays.
    EXPECT_EQ(salvar("contratos", {{"id", r["id"]}, {"titulo", "Suporte 2"}})["itens"].size(), 2u);
}

TEST_F(Cadastros, linha_de_item_ilegivel_recusa_o_contrato_inteiro) {
    int64_t pessoa = cliente();
    Json r = salvar("contratos", {{"titulo", "Suporte"}, {"pessoa_id", pessoa},
                                  {"itens", {{{"descricao", "Hora"}, {"preco_unitario", "10"}}}}});
    const std::vector<std::pair<Json, std::string>> casos = {
        {{{"descricao", "A"}}, ""},  // a valid first line does not save the rest
        {{{"descricao", "B"}, {"preco_unitario", "dez"}}, "Item 2: Preço unitário tem valor numérico inválido."},
    };
    Json linhas = Json::array();
    for (auto& [l, _] : casos) linhas.push_back(l);
    EXPECT_EQ(recusa("contratos", {{"id", r["id"]}, {"titulo", "Mudou"}, {"itens", linhas}}), casos[1].second);
    const std::vector<std::pair<Json, std::string>> outras = {
        {{{"descricao", "B"}, {"quantidade_contratada", "1,2,3"}}, "Item 1: Quantidade contratada tem valor numérico inválido."},
        {{{"descricao", "B"}, {"ordem", "primeiro"}}, "Item 1: Ordem tem valor numérico inválido."},
        {{{"descricao", "B"}, {"preco_unitario", "1,234"}}, "Item 1: Preço unitário aceita no máximo 2 casas decimais."},
    };
    for (auto& [l, m] : outras) EXPECT_EQ(recusa("contratos", {{"id", r["id"]}, {"itens", {l}}}), m) << l.dump();
    auto s = database::nova_sessao();
    auto guardado = s.obter<Contrato>(r["id"].get<int64_t>());
    EXPECT_EQ(guardado->titulo, "Suporte");
    EXPECT_EQ(linhas_em("itens_contrato"), 1);
    EXPECT_EQ(linhas_em("itens_contrato", "descricao = 'Hora'"), 1);
}

TEST_F(Cadastros, itens_da_tarefa_de_faturamento) {
    int64_t pessoa = cliente();
    int64_t contrato = salvar("contratos", {{"titulo", "Suporte"}, {"pessoa_id", pessoa}})["id"];
    Json r = salvar("tarefas_faturamento",
                    {{"nome", "Mensal"}, {"itens", {{{"contrato_id", ""}}, {{"contrato_id", std::to_string(contrato)}}}}});
    ASSERT_EQ(r["itens"].size(), 1u);
    EXPECT_EQ(r["itens"][0]["contrato_id"], contrato);
    EXPECT_EQ(r["itens"][0]["tarefa_faturamento_id"], r["id"]);
    EXPECT_EQ(recusa("tarefas_faturamento", {{"id", r["id"]}, {"itens", {{{"contrato_id", 999}}}}}),
              "Item 1: Contrato não encontrado.");
    EXPECT_EQ(linhas_em("tarefa_faturamento_itens"), 1);
}

TEST_F(Cadastros, formas_de_pagamento_listadas_por_ordem_e_depois_por_id) {
    for (auto [nome, ordem] : std::vector<std::pair<const char*, int>>{{"Pix", 2}, {"Dinheiro", 0}, {"Vale", 2},
                                                                       {"Cartão", 1}, {"Cheque", 2}})
        salvar("formas_pagamento", {{"nome", nome}, {"ordem", ordem}});
    using V = std::vector<std::string>;
    EXPECT_EQ(nomes("formas_pagamento"), (V{"Dinheiro", "Cartão", "Pix", "Vale", "Cheque"}));
    // The ties stay in one order across pages.
    EXPECT_EQ(nomes("formas_pagamento", {.pagina = 2, .por_pagina = 2}), (V{"Pix", "Vale"}));
    EXPECT_EQ(nomes("formas_pagamento", {.pagina = 3, .por_pagina = 2}), (V{"Cheque"}));
    EXPECT_EQ(recusa("formas_pagamento", {{"nome", "X"}, {"ordem", 100}}), "Ordem no PDV não pode ser maior que 99.");
    Json f = salvar("formas_pagamento",
                    {{"nome", "Ticket"}, {"escopo", "selecionar"}, {"terminais", Json::array({3, " 12", ""})}});
    EXPECT_EQ(f["escopo"], "Selecionar");
    EXPECT_EQ(f["terminais"], "3,12");
}

TEST_F(Cadastros, categoria_nao_e_pai_dela_mesma) {
    Json a = salvar("categorias", {{"nome", "Bebidas"}});
    Json b = salvar("categorias", {{"nome", "Sucos"}, {"categoria_pai_id", a["id"]}});
    EXPECT_EQ(b["categoria_pai_id"], a["id"]);
    EXPECT_EQ(recusa("categorias", {{"id", a["id"]}, {"categoria_pai_id", a["id"]}}),
              "Uma categoria não pode ser pai dela mesma.");
    EXPECT_EQ(obter("categorias", a["id"])["categoria_pai_id"], nullptr);
}

TEST_F(Cadastros, regras_do_bem_imobilizado) {
    const Json base = {{"descricao", "Freezer"}, {"data_entrada", "2027-01-01"}, {"valor_icms_credito", "480,00"}};
    const std::vector<std::pair<Json, std::string>> casos = {
        {{{"valor_icms_credito", "0"}}, "O ICMS a creditar deve ser maior que zero."},
        {{{"valor_icms_credito", "0,00"}}, "O ICMS a creditar deve ser maior que zero."},
        {{{"valor_icms_credito", "-1"}}, "ICMS a creditar (R$) não pode ser negativo."},
        {{{"valor_icms_credito", ""}}, "O campo ICMS a creditar (R$) é obrigatório."},
        {{{"encerrado", true}}, "Informe a data do encerramento."},
        {{{"encerrado", true}, {"data_encerramento", "2027-06-30"}}, ""},
        {{{"numero_parcelas", 49}}, "Parcelas não pode ser maior que 48."},
        {{{"valor_icms_credito", "0,01"}}, ""},
    };
    conferir("bens_imobilizados", base, casos);
    EXPECT_EQ(linhas_em("bens_imobilizados"), 2);
    EXPECT_EQ(salvar("bens_imobilizados", base)["numero_parcelas"], 48);
}

TEST_F(Cadastros, regras_da_promocao) {
    const Json base = {{"nome", "P"}, {"inicio_em", "2027-01-01"}, {"fim_em", "2027-01-31"}};
    const std::vector<std::pair<Json, std::string>> casos = {
        {{{"fim_em", "2026-12-31"}, {"desconto_valor", "1"}}, "O fim da vigência não pode ser anterior ao início."},
        {{{"tipo", "LevePagueMenos"}, {"quantidade_leva", 3}}, "Informe as quantidades de 'Leve' e 'Pague'."},
        {{{"tipo", "LevePagueMenos"}, {"quantidade_leva", 3}, {"quantidade_paga", 3}},
         "A quantidade paga deve ser menor que a levada."},
        {{{"tipo", "LevePagueMenos"}, {"quantidade_leva", 3}, {"quantidade_paga", 2}}, ""},
        {Json::object(), "Informe o desconto em percentual ou em reais."},
        {{{"desconto_valor", "2,50"}}, ""},
        {{{"tipo", "DescontoCruzado"}, {"produto_condicao_id", 1}}, "Informe o produto de condição e o beneficiado."},
        {{{"tipo", "Fidelidade"}}, "Informe o valor por ponto ou os pontos concedidos."},
        {{{"tipo", "Fidelidade"}, {"pontos_concedidos", 5}}, ""},
        {{{"tipo", "Sorteio"}}, "Valor inválido em Tipo: Sorteio"},
        {{{"inicio_em", "amanhã"}}, "Início da vigência: data inválida (use AAAA-MM-DD)."},
    };
    conferir("promocoes", base, casos);
    EXPECT_EQ(linhas_em("promocoes"), 3);
}

TEST_F(Cadastros, edicao_que_esvazia_um_select_nao_nulo_e_recusada) {
    int64_t pessoa = cliente();
    Json r = salvar("contratos", {{"titulo", "Suporte"}, {"pessoa_id", pessoa}, {"status", "Suspenso"}});
    EXPECT_EQ(recusa("contratos", {{"id", r["id"]}, {"status", ""}}), "O campo Situação é obrigatório.");
    EXPECT_EQ(recusa("contratos", {{"id", r["id"]}, {"data_inicio", nullptr}}), "O campo Início é obrigatório.");
    EXPECT_EQ(recusa("contratos", {{"id", r["id"]}, {"titulo", "  "}}), "O campo Título é obrigatório.");
    EXPECT_EQ(obter("contratos", r["id"])["status"], "Suspenso");
    // A nullable field emptied on an edit is cleared.
    EXPECT_EQ(salvar("contratos", {{"id", r["id"]}, {"descricao", "x"}})["descricao"], "x");
    EXPECT_EQ(salvar("contratos", {{"id", r["id"]}, {"descricao", ""}})["descricao"], nullptr);
}

TEST_F(Cadastros, chave_e_id_desconhecidos) {
    EXPECT_EQ(mensagem_de<Erro>([] { cs::obter_cadastro("clientes"); }), "Cadastro desconhecido: clientes");
    EXPECT_EQ(mensagem_de<Erro>([&] { listar("clientes"); }), "Cadastro desconhecido: clientes");
    EXPECT_EQ(recusa("Categorias", {{"nome", "x"}}), "Cadastro desconhecido: Categorias");
    Json c = salvar("categorias", {{"nome", "Bebidas"}});
    const std::string NAO = "Registro não encontrado.";
    for (Json id : {Json(999), Json("999"), Json(-1), Json("abc")})
        EXPECT_EQ(recusa("categorias", {{"id", id}, {"nome", "x"}}), NAO) << id.dump();
    EXPECT_EQ(mensagem_de<Erro>([&] { obter("categorias", 999); }), NAO);
    EXPECT_EQ(mensagem_de<Erro>([&] { cs::definir_ativo(*se, *si, "categorias", 999, false); }), NAO);
    EXPECT_EQ(mensagem_de<Erro>([&] { cs::excluir(*se, *si, "categorias", 999); }), NAO);
    EXPECT_EQ(recusa("categorias", Json::array({"nome"})), "Dados do cadastro inválidos.");
    EXPECT_EQ(linhas_em("categorias"), 1);
    EXPECT_EQ(obter("categorias", c["id"])["nome"], "Bebidas");
}

// The form was opened (the record read) before another window deleted or changed the record.
TEST_F(Cadastros, gravacao_le_o_registro_do_arquivo_e_nao_da_leitura_anterior) {
    int64_t id = salvar("categorias", {{"nome", "Bebidas"}})["id"];
    int64_t outro = salvar("categorias", {{"nome", "Doces"}})["id"];
    obter("categorias", id);
    obter("categorias", outro);
    {
        auto janela = database::nova_sessao();
        cs::excluir(janela, *si, "categorias", id);
        cs::salvar(janela, *si, "categorias", {{"id", outro}, {"descricao", "da outra janela"}});
    }
    const std::string NAO = "Registro não encontrado.";
    EXPECT_EQ(recusa("categorias", {{"id", id}, {"nome", "Bebidas 2"}}), NAO);
    EXPECT_EQ(mensagem_de<Erro>([&] { cs::definir_ativo(*se, *si, "categorias", id, false); }), NAO);
    EXPECT_EQ(mensagem_de<Erro>([&] { cs::excluir(*se, *si, "categorias", id); }), NAO);
    Json r = salvar("categorias", {{"id", outro}, {"nome", "Doces finos"}});
    EXPECT_EQ(r["nome"], "Doces finos");
    EXPECT_EQ(r["descricao"], "da outra janela");
    EXPECT_EQ(linhas_em("categorias"), 1);
}

TEST_F(Cadastros, excluir_leva_os_itens_e_nao_olha_quem_aponta) {
    int64_t pessoa = cliente();
    Json servico = salvar("servicos", {{"codigo", "S1"}, {"descricao", "Suporte"}});
    Json r = salvar("contratos", {{"titulo", "Suporte"}, {"pessoa_id", pessoa}, {"servico_id", servico["id"]},
                                  {"itens", {{{"descricao", "A"}}, {{"descricao", "B"}}}}});
    Json outro = salvar("contratos", {{"titulo", "Outro"}, {"pessoa_id", pessoa}, {"itens", {{{"descricao", "C"}}}}});
    cs::excluir(*se, *si, "contratos", r["id"]);
    EXPECT_EQ(linhas_em("contratos"), 1);
    EXPECT_EQ(linhas_em("itens_contrato"), 1);
    cs::excluir(*se, *si, "servicos", servico["id"]);  // named by no one now, but it would go anyway
    EXPECT_EQ(linhas_em("servicos"), 0);
    EXPECT_EQ(obter("contratos", outro["id"])["itens"][0]["descricao"], "C");
}

// ---- users ------------------------------------------------------------------------------------------

TEST_F(Cadastros, usuario_na_instalacao_e_grupo_no_arquivo_da_empresa) {
    Json grupo = salvar("grupos_permissao", {{"nome", "Caixas"}, {"permissoes_pdv", Json::array({"Sangria", "LeituraX"})}});
    EXPECT_EQ(grupo["permissoes_pdv"], "Sangria,LeituraX");
    Json u = salvar("usuarios", {{"nome", "Bia"}, {"login", "  Bia.Souza "}, {"senha", "segredo"},
                                 {"grupo_permissao_id", grupo["id"]}});
    EXPECT_EQ(u["login"], "bia.souza");
    EXPECT_EQ(u["grupo_permissao_id"], grupo["id"]);
    EXPECT_FALSE(u.contains("senha_hash"));
    EXPECT_FALSE(u.contains("senha"));
    int64_t id = u["id"];
    {
        auto g = database::nova_sessao_global();
        auto guardado = g.obter<Usuario>(id);
        ASSERT_TRUE(guardado);
        EXPECT_TRUE(conferir_senha("segredo", guardado->senha_hash));
        auto e = database::nova_sessao();
        auto vinculo = e.primeiro<PermissaoUsuarioEmpresa>("WHERE usuario_id = ?", {id});
        ASSERT_TRUE(vinculo);
        EXPECT_EQ(vinculo->grupo_permissao_id, grupo["id"].get<int64_t>());
    }
    // No answer carries the hash: reading, listing, activation.
    auto lista = listar("usuarios", {.filtro = "bia"}).registros;
    ASSERT_EQ(lista.size(), 1u);
    for (const Json& j : {obter("usuarios", id), lista[0], cs::definir_ativo(*se, *si, "usuarios", id, true)})
        EXPECT_FALSE(j.contains("senha_hash")) << j.dump();

    // A blank password keeps the old one; clearing the group gives explicit full access.
    Json e = salvar("usuarios", {{"id", id}, {"nome", "Bia S."}, {"senha", ""}, {"grupo_permissao_id", ""}});
    EXPECT_EQ(e["grupo_permissao_id"], nullptr);
    auto g = database::nova_sessao_global();
    EXPECT_TRUE(conferir_senha("segredo", g.obter<Usuario>(id)->senha_hash));
    auto emp = database::nova_sessao();
    EXPECT_EQ(emp.primeiro<PermissaoUsuarioEmpresa>("WHERE usuario_id = ?", {id})->grupo_permissao_id, std::nullopt);
}

// A blank group sent back unchanged writes no link row: with several companies installed, a
// user nobody configured here has no access, and saving the name must not grant full access.
TEST_F(Cadastros, grupo_em_branco_devolvido_sem_mudanca_nao_grava_vinculo) {
    int64_t id = salvar("usuarios", {{"nome", "Caio"}, {"login", "caio"}, {"senha", "abcd"}})["id"];
    EXPECT_EQ(linhas_em("permissoes_usuario_empresa"), 0);
    Json e = salvar("usuarios", {{"id", id}, {"nome", "Caio R."}, {"grupo_permissao_id", nullptr}});
    EXPECT_EQ(e["nome"], "Caio R.");
    EXPECT_EQ(linhas_em("permissoes_usuario_empresa"), 0);
    int64_t grupo = salvar("grupos_permissao", {{"nome", "Caixas"}})["id"];
    salvar("usuarios", {{"id", id}, {"grupo_permissao_id", grupo}});
    EXPECT_EQ(linhas_em("permissoes_usuario_empresa", "grupo_permissao_id = " + std::to_string(grupo)), 1);
}

TEST_F(Cadastros, regras_da_conta_pelo_cadastro) {
    salvar("usuarios", {{"nome", "Ana"}, {"login", "ana"}, {"senha", "abcd"}});
    int64_t antes = detalhe::inteiro_de(*si->escalar("SELECT count(*) FROM usuarios"));
    const std::vector<std::pair<Json, std::string>> casos = {
        {{{"nome", "Ana 2"}, {"login", " ANA "}, {"senha", "abcd"}}, "O login 'ana' já está em uso."},
        {{{"nome", "Sem senha"}, {"login", "sem"}}, "Informe a senha do novo usuário."},
        {{{"nome", "Curta"}, {"login", "curta"}, {"senha", "abc"}}, "A senha deve ter ao menos 4 caracteres."},
        {{{"nome", "Sem login"}, {"login", " "}, {"senha", "abcd"}}, "O campo Login é obrigatório."},
        {{{"nome", "Grupo"}, {"login", "grupo"}, {"senha", "abcd"}, {"grupo_permissao_id", 4242}},
         "Grupo de permissão não encontrado."},
    };
    for (auto& [dados, mensagem] : casos) EXPECT_EQ(recusa("usuarios", dados), mensagem) << dados.dump();
    EXPECT_EQ(detalhe::inteiro_de(*si->escalar("SELECT count(*) FROM usuarios")), antes);
    EXPECT_EQ(linhas_em("permissoes_usuario_empresa"), 0);
}

// ---- search and pages --------------------------------------------------------------------------------

TEST_F(Cadastros, busca_ignora_caixa_e_acentos_e_toma_curingas_ao_pe_da_letra) {
    const std::vector<std::pair<const char*, const char*>> categorias = {
        {"Açúcar", nullptr},  {"ACUCAR mascavo", nullptr}, {"Doces", "com açúcar"}, {"100% natural", nullptr},
        {"10 natural", nullptr}, {"a_b", nullptr},          {"axb", nullptr},      {"Limpeza", "casa"},
    };
    for (auto [nome, descricao] : categorias)
        salvar("categorias", {{"nome", nome}, {"descricao", descricao ? Json(descricao) : Json(nullptr)}});
    using V = std::vector<std::string>;
    const std::vector<std::pair<std::string, V>> casos = {
        {"açucar", {"ACUCAR mascavo", "Açúcar", "Doces"}},
        {"  AÇÚCAR ", {"ACUCAR mascavo", "Açúcar", "Doces"}},
        {"%", {"100% natural"}},
        {"0%", {"100% natural"}},
        {"_", {"a_b"}},
        {"CASA", {"Limpeza"}},
        {"inexistente", {}},
        {"", {"10 natural", "100% natural", "ACUCAR mascavo", "Açúcar", "Doces", "Limpeza", "a_b", "axb"}},
    };
    for (auto& [filtro, esperado] : casos) {
        auto p = listar("categorias", {.filtro = filtro});
        V achados;
        for (auto& r : p.registros) achados.push_back(r["nome"]);
        EXPECT_EQ(achados, esperado) << "filtro '" << filtro << "'";
        EXPECT_EQ(p.total, int64_t(esperado.size())) << filtro;
    }
    // A registry searches its own fields only: "casa" is in no name of a payment form.
    salvar("formas_pagamento", {{"nome", "Pix"}});
    EXPECT_EQ(listar("formas_pagamento", {.filtro = "casa"}).total, 0);
}

TEST_F(Cadastros, paginas_bordas_e_total) {
    for (int i = 1; i <= 5; ++i) salvar("tarefas", {{"titulo", "T" + std::to_string(i)}, {"ativo", i != 3}});
    struct Caso {
        cs::Pedido pedido;
        std::vector<std::string> titulos;
        int64_t total, pagina, por_pagina;
    };
    const std::vector<Caso> casos = {
        {{.pagina = 1, .por_pagina = 2}, {"T1", "T2"}, 5, 1, 2},
        {{.pagina = 3, .por_pagina = 2}, {"T5"}, 5, 3, 2},
        {{.pagina = 4, .por_pagina = 2}, {}, 5, 4, 2},
        {{.pagina = 0, .por_pagina = 2}, {"T1", "T2"}, 5, 1, 2},
        {{.pagina = -7, .por_pagina = 0}, {"T1", "T2", "T3", "T4", "T5"}, 5, 1, 50},
        {{.pagina = 1, .por_pagina = 5000}, {"T1", "T2", "T3", "T4", "T5"}, 5, 1, 200},
        {{.incluir_inativos = false, .pagina = 2, .por_pagina = 2}, {"T4", "T5"}, 4, 2, 2},
        {{.filtro = "t", .pagina = 2, .por_pagina = 4}, {"T5"}, 5, 2, 4},
        {{.pagina = std::numeric_limits<int64_t>::max(), .por_pagina = 200}, {}, 5, std::numeric_limits<int64_t>::max() / 200, 200},
    };
    for (auto& c : casos) {
        auto p = listar("tarefas", c.pedido);
        std::vector<std::string> t;
        for (auto& r : p.registros) t.push_back(r["titulo"]);
        EXPECT_EQ(t, c.titulos) << c.pedido.pagina << "/" << c.pedido.por_pagina;
        EXPECT_EQ(p.total, c.total);
        EXPECT_EQ(p.pagina, c.pagina);
        EXPECT_EQ(p.por_pagina, c.por_pagina);
    }
}

}  // namespace
