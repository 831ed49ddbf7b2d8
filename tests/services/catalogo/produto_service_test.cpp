// The product catalogue on a fresh company file with no product: maintenance rules in their
// order, the counter's three lookups, and the description search following every change of the
// catalogue, also one made by another program on the same file.
#include "pelmar_core/services/catalogo/produto_service.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <random>
#include <set>
#include <tuple>

#include "apoio/mensagem.h"
#include "apoio/pasta_temporaria.h"
#include "pelmar_core/base/texto.h"
#include "pelmar_core/dados/segredos.h"
#include "pelmar_core/database.h"

using namespace pelmar;
using namespace pelmar::core;
using namespace pelmar::core::produto_service;

namespace {

// The helpers open a session per call, so what they read is what was committed to the file and not
// objects still held by the session that made the change. Tests that need to see uncommitted work
// use their own session instead.
class Catalogo : public ::testing::Test {
protected:
    // The state left by an earlier test is dropped first, and the key file is pointed into this
    // test's folder before the installation is started there.
    void SetUp() override {
        database::_reiniciar_estado();
        segredos::definir_arquivo_chave(dados.pelmar() / "segredos.chave");
        database::inicializar_instalacao();
        auto s = database::nova_sessao();
        s.executar("DELETE FROM produtos");  // the starter catalogue would answer some searches
        s.commit();
    }
    // Runs before the `dados` member is destroyed, so the program has let go of its state while
    // the temporary folder still exists.
    void TearDown() override { database::_reiniciar_estado(); }

    // The returned product outlives the session that saved it. The tests take mostly its id and
    // read the stored row again through `reler`.
    static std::shared_ptr<Produto> criar(Json dados) {
        auto s = database::nova_sessao();
        return salvar(s, dados);
    }
    // Prices are text with a decimal comma, as typed in the form. `extra` is merged last, so it
    // can add fields and would also replace one of the three given here.
    static std::shared_ptr<Produto> criar(const std::string& barras, const std::string& descricao,
                                          const std::string& preco = "9,99", Json extra = Json::object()) {
        Json d = {{"codigo_barras", barras}, {"descricao", descricao}, {"preco", preco}};
        d.update(extra);
        return criar(d);
    }
    // Gives null when no row has the id, which the deletion test relies on.
    static std::shared_ptr<Produto> reler(int64_t id) {
        auto s = database::nova_sessao();
        return s.obter<Produto>(id);
    }
    static int64_t quantos() {
        auto s = database::nova_sessao();
        return std::get<int64_t>(*s.escalar("SELECT count(*) FROM produtos"));
    }
    // Null means that no active product answers to the code.
    static std::shared_ptr<Produto> no_caixa(const std::string& codigo) {
        auto s = database::nova_sessao();
        return buscar_produto(s, codigo);
    }
    static std::vector<std::string> descricoes(const std::string& termo, int limite = 20) {
        auto s = database::nova_sessao();
        std::vector<std::string> r;
        for (auto& p : buscar_por_descricao(s, termo, limite)) r.push_back(p->descricao);
        return r;
    }
    // The mark is compared for equality and nothing else; its content has no meaning to the tests.
    // The table must hold its row, because the result is dereferenced unchecked.
    static std::string marca_do_arquivo() {
        auto s = database::nova_sessao();
        return detalhe::texto_de(*s.escalar("SELECT marca FROM produtos_marca_descricoes"));
    }
    // What another program on the same file does: its own engine, raw statements.
    static void outro_programa(const std::string& sql) {
        // A second engine on the same file keeps this program's engine from taking part in the
        // change, so the search can learn of it only through the file.
        Sessao s(Motor::abrir(database::motor_ativo()->arquivo()));
        s.executar(sql);
        s.commit();
    }

    // Narrows the shared helper to the one exception type that the product rules raise, so the
    // tests compare just the message.
    template <class F> static std::string mensagem_de(F&& f) {
        return teste::mensagem_de<ProdutoInvalidoError>(std::forward<F>(f));
    }

    // Owns the folder in which the company file and the key of one test live, so no test sees the
    // products of another.
    teste::DadosTemporarios dados;
};

}  // namespace

// ---- form -------------------------------------------------------------------------------------------

TEST_F(Catalogo, formulario_segue_a_ordem_das_colunas_com_as_tres_excecoes) {
    // The expected order is derived from the columns of Produto, so a column added to the table
    // without a matching form field makes this test fail.
    std::vector<std::string> esperado;
    for (auto& c : Produto::descritor().colunas) {
        // Leaves out the columns the user does not fill in, `estoque` among them. `codigo` and
        // `controla_estoque` are skipped here because the form places them elsewhere: right after
        // `codigo_barras` and right after `preco_custo`.
        if (c.nome == "id" || c.nome == "uuid" || c.nome == "criado_em" || c.nome == "alterado_em" ||
            c.nome == "pendente_sincronizacao" || c.nome == "row_version" || c.nome == "dispositivo_origem" ||
            c.nome == "estoque" || c.nome == "codigo" || c.nome == "controla_estoque")
            continue;
        esperado.push_back(c.nome);
        if (c.nome == "codigo_barras") esperado.push_back("codigo");
        if (c.nome == "preco_custo") esperado.push_back("controla_estoque");
    }
    std::vector<std::string> nomes;
    for (auto& c : CAMPOS_PRODUTO()) nomes.push_back(c.nome);
    EXPECT_EQ(nomes, esperado);
    // Pins the first two names literally, so a mistake shared by the loop above and the form would
    // still show up here.
    EXPECT_EQ(nomes.front(), "codigo_barras");
    EXPECT_EQ(nomes[1], "codigo");
}

TEST_F(Catalogo, secoes_e_tabelas_de_opcoes_do_formulario) {
    // Looks fields up by name, so the section checks do not depend on the order tested above.
    auto secao = [](const char* nome) { return campo_por_nome(CAMPOS_PRODUTO(), nome)->secao; };
    EXPECT_EQ(secao("categoria_id"), "Geral");
    EXPECT_EQ(secao("ativo"), "Geral");
    EXPECT_EQ(secao("preco"), "Preços e estoque");
    EXPECT_EQ(secao("peso_bruto"), "Preços e estoque");
    EXPECT_EQ(secao("ncm"), "Classificação fiscal");
    EXPECT_EQ(secao("fator_conversao_tributavel"), "Classificação fiscal");
    EXPECT_EQ(secao("origem"), "ICMS");
    EXPECT_EQ(secao("aliquota_credito_sn"), "ICMS");
    EXPECT_EQ(secao("modalidade_bc_st"), "ICMS-ST");
    EXPECT_EQ(secao("aliquota_fcp_st"), "ICMS-ST");
    EXPECT_EQ(secao("cst_ipi"), "IPI / PIS / COFINS");
    EXPECT_EQ(secao("cofins"), "IPI / PIS / COFINS");
    EXPECT_EQ(secao("aliquota_ibs"), "Reforma tributária");
    EXPECT_EQ(secao("percentual_tributos"), "Reforma tributária");
    EXPECT_EQ(secao("conversao_ativa"), "Conversão de unidade");
    EXPECT_EQ(secao("conversao_divide"), "Conversão de unidade");
    // The sizes are asserted before indexing, so a table that lost an option ends the test instead
    // of being read past its end.
    ASSERT_EQ(ORIGENS().size(), 9u);
    EXPECT_EQ(ORIGENS()[8].valor, "8");
    EXPECT_EQ(ORIGENS()[8].rotulo, "8 — Nacional: conteúdo de importação acima de 70%");
    ASSERT_EQ(MODALIDADES_BC().size(), 4u);
    EXPECT_EQ(MODALIDADES_BC()[3].rotulo, "3 — Valor da operação");
    ASSERT_EQ(MODALIDADES_BC_ST().size(), 7u);
    EXPECT_EQ(MODALIDADES_BC_ST()[4].rotulo, "4 — Margem de valor agregado");
    EXPECT_EQ(campo_por_nome(CAMPOS_PRODUTO(), "unidade")->opcoes.size(), 10u);
}

// ---- saving -----------------------------------------------------------------------------------------

TEST_F(Catalogo, produto_novo_leva_os_padroes_do_formulario) {
    // The 50 sent as stock must be dropped, not refused: the save succeeds and the product starts
    // with zero.
    auto p = criar("7890000000017", "Sabonete", "2,50", {{"estoque", "50"}});  // stock moves only by movements
    auto r = reler(p->id);
    EXPECT_EQ(r->estoque, Decimal(0));
    EXPECT_EQ(r->preco, Decimal::de_texto("2.50"));
    EXPECT_EQ(r->unidade, "UN");
    EXPECT_EQ(r->preco_custo, Decimal(0));
    EXPECT_EQ(r->estoque_minimo, Decimal(0));
    // Both factors start at 1, the value that leaves a quantity unchanged whether it multiplies or
    // divides.
    EXPECT_EQ(r->fator_conversao_tributavel, Decimal(1));
    EXPECT_EQ(r->conversao_quantidade, Decimal(1));
    EXPECT_EQ(r->origem, 0);
    EXPECT_EQ(r->modalidade_bc, 3);
    EXPECT_EQ(r->modalidade_bc_st, 4);
    EXPECT_EQ(r->codigo_enquadramento_ipi, "999");
    EXPECT_TRUE(r->controla_estoque);
    EXPECT_TRUE(r->ativo);
    EXPECT_FALSE(r->conversao_ativa);
    // These two have no default: a field left out stays without a value, which is different from a
    // code or a maximum of zero.
    EXPECT_FALSE(r->codigo.has_value());
    EXPECT_FALSE(r->estoque_maximo.has_value());
}

TEST_F(Catalogo, codigo_interno_007_fica_7_e_7_ou_0007_de_outro_sao_recusados) {
    // The code is stored without its leading zeros, and uniqueness is checked on that stored form.
    // That is why "7", "0007" and " 07 " all collide with it and why the message says 7 each time.
    auto p = criar("7890000000017", "Sabonete", "2,50", {{"codigo", "007"}});
    EXPECT_EQ(reler(p->id)->codigo, "7");
    for (const char* codigo : {"7", "0007", " 07 "})
        EXPECT_EQ(mensagem_de([&] { criar("7890000000024", "Shampoo", "9,00", {{"codigo", codigo}}); }),
                  "Já existe produto com o código interno 7.")
            << codigo;
    EXPECT_EQ(quantos(), 1);
    // Its own code again is no conflict.
    auto s = database::nova_sessao();
    // The uniqueness check has to leave out the product being edited; otherwise saving a form with
    // its code unchanged would be refused.
    salvar(s, {{"id", p->id}, {"codigo", "0007"}});
    EXPECT_EQ(mensagem_de([&] { criar("7890000000024", "Shampoo", "9,00", {{"codigo", "7a"}}); }),
              "Código interno deve conter apenas números.");
    // A code made of zeros alone keeps one digit, since stripping them all would turn it into no
    // code at all.
    EXPECT_EQ(reler(criar("7890000000031", "Zero", "1", {{"codigo", "000"}})->id)->codigo, "0");
}

TEST_F(Catalogo, codigo_de_barras_de_outro_produto_e_recusado_mesmo_inativo) {
    // An inactive product still holds its barcode, so switching it on again can never create a
    // duplicate.
    auto inativo = criar("7891000315507", "Leite antigo", "4,00", {{"ativo", false}});
    EXPECT_FALSE(reler(inativo->id)->ativo);
    // The typed blanks are trimmed before the comparison, as the clean code in the message shows.
    EXPECT_EQ(mensagem_de([&] { criar(" 7891000315507 ", "Leite novo", "5,49"); }),
              "Já existe produto com o código 7891000315507.");
    auto outro = criar("7891000315514", "Leite desnatado", "5,49");
    // The same rule on the edit path, where the conflict comes from changing an existing product.
    // The reading afterwards shows that the old barcode stayed.
    EXPECT_EQ(mensagem_de([&] {
                  auto s = database::nova_sessao();
                  salvar(s, {{"id", outro->id}, {"codigo_barras", "7891000315507"}});
              }),
              "Já existe produto com o código 7891000315507.");
    EXPECT_EQ(reler(outro->id)->codigo_barras, "7891000315514");
}

TEST_F(Catalogo, preco_zero_e_preco_negativo_tem_cada_um_a_sua_mensagem) {
    EXPECT_EQ(mensagem_de([&] { criar("7890000000017", "Sabonete", "0"); }), "Preço de venda deve ser maior que zero.");
    EXPECT_EQ(mensagem_de([&] { criar("7890000000017", "Sabonete", "0,00"); }),
              "Preço de venda deve ser maior que zero.");
    // A negative price is caught by the check on the field itself, which names the field by its
    // label. Zero passes that check and falls to the separate selling price rule, hence two
    // messages.
    EXPECT_EQ(mensagem_de([&] { criar("7890000000017", "Sabonete", "-1"); }),
              "Preço de venda (R$) não pode ser negativo.");
    EXPECT_EQ(mensagem_de([&] { criar(Json{{"codigo_barras", "7890000000017"}, {"descricao", "Sabonete"}}); }),
              "O campo Preço de venda (R$) é obrigatório.");
    EXPECT_EQ(quantos(), 0);
}

TEST_F(Catalogo, as_regras_falham_na_ordem_em_que_a_venda_as_le) {
    criar("7890000000017", "Sabonete", "2,50", {{"codigo", "5"}});
    // The order pinned by these cases is: unreadable number, missing required field, barcode
    // taken, internal code taken, price of zero. Moving a check in `salvar` changes which message
    // the user sees first.
    struct Caso {
        Json dados;
        const char* mensagem;
    };
    // Each case breaks every rule from its own on; the first one in order is the one reported.
    for (auto& c : {
             Caso{{{"codigo_barras", "7890000000017"}, {"descricao", "X"}, {"preco", "abc"}, {"codigo", "5"}},
                  "Preço de venda (R$) tem valor numérico inválido."},
             Caso{{{"descricao", ""}, {"preco", "0"}, {"codigo", "5"}}, "O campo Código de barras (GTIN) é obrigatório."},
             Caso{{{"codigo_barras", "7890000000017"}, {"descricao", "X"}, {"preco", "0"}, {"codigo", "5"}},
                  "Já existe produto com o código 7890000000017."},
             Caso{{{"codigo_barras", "7890000000024"}, {"descricao", "X"}, {"preco", "0"}, {"codigo", "05"}},
                  "Já existe produto com o código interno 5."},
             Caso{{{"codigo_barras", "7890000000024"}, {"descricao", "X"}, {"preco", "0"}, {"codigo", "6"}},
                  "Preço de venda deve ser maior que zero."},
         }) {
        EXPECT_EQ(mensagem_de([&] { criar(c.dados); }), c.mensagem) << c.dados.dump();
    }
    EXPECT_EQ(quantos(), 1);
    // An unknown id is found out only after the value rules.
    auto s = database::nova_sessao();
    // Product 999 does not exist, yet the zero price is reported. With a valid price the same id
    // gives "not found", and so does an id that is not a number.
    EXPECT_EQ(mensagem_de([&] { salvar(s, {{"id", 999}, {"preco", "0"}}); }), "Preço de venda deve ser maior que zero.");
    EXPECT_EQ(mensagem_de([&] { salvar(s, {{"id", 999}, {"preco", "1"}}); }), "Produto não encontrado.");
    EXPECT_EQ(mensagem_de([&] { salvar(s, {{"id", "abc"}, {"preco", "1"}}); }), "Produto não encontrado.");
}

TEST_F(Catalogo, edicao_so_com_id_e_preco_muda_o_preco_e_nada_mais) {
    // Sets many fields away from their defaults, such as unit CX and inactive, so an edit that
    // wrongly refills missing fields with defaults would be noticed.
    auto p = criar("7890000000017", "Sabonete", "2,50",
                   {{"codigo", "12"}, {"marca", "Flor"}, {"unidade", "CX"}, {"icms", "18"}, {"ativo", false},
                    {"conversao_ativa", true}, {"conversao_cod_barras", "17890000000014"}, {"conversao_quantidade", "12"}});
    auto antes = reler(p->id);
    auto s = database::nova_sessao();
    salvar(s, {{"id", p->id}, {"preco", "12,50"}});
    auto depois = reler(p->id);
    EXPECT_EQ(depois->preco, Decimal::de_texto("12.50"));
    // These columns may differ after the edit: the price itself and the bookkeeping of a change.
    // Every other column is compared through the descriptor, which takes in columns added later.
    const std::set<std::string> mudam{"preco", "alterado_em", "row_version", "pendente_sincronizacao"};
    for (auto& c : Produto::descritor().colunas) {
        if (mudam.count(c.nome)) continue;
        EXPECT_EQ(c.ler(*antes), c.ler(*depois)) << c.nome;
    }
    EXPECT_EQ(depois->marca, "Flor");
    EXPECT_EQ(depois->codigo, "12");
    EXPECT_FALSE(depois->ativo);
}

TEST_F(Catalogo, unidade_digitada_kg_e_guardada_KG) {
    EXPECT_EQ(reler(criar("7890000000017", "Batata", "4,99", {{"unidade", "kg"}})->id)->unidade, "KG");
    // The refusal repeats the text as typed, not its uppercase form, so the user recognises it.
    EXPECT_EQ(mensagem_de([&] { criar("7890000000024", "Tomate", "6,99", {{"unidade", "quilo"}}); }),
              "Valor inválido em Unidade: quilo");
}

TEST_F(Catalogo, colunas_sem_nulo_levam_o_padrao_na_criacao_e_recusam_vazio_na_edicao) {
    // Empty text, a JSON null and a lone blank all count as not filled in, and on creation each
    // falls back to the default.
    auto p = criar("7890000000017", "Batata", "4,99",
                   {{"unidade", ""}, {"origem", nullptr}, {"modalidade_bc", " "}, {"modalidade_bc_st", ""}});
    auto r = reler(p->id);
    EXPECT_EQ(r->unidade, "UN");
    EXPECT_EQ(r->origem, 0);
    EXPECT_EQ(r->modalidade_bc, 3);
    EXPECT_EQ(r->modalidade_bc_st, 4);
    auto s = database::nova_sessao();
    // Moves `origem` from its default 0 to 2, so that an edit which quietly put the default back
    // would be visible at the end.
    salvar(s, {{"id", p->id}, {"origem", "2"}, {"unidade", "KG"}});
    struct Caso {
        const char* campo;
        const char* mensagem;
    };
    for (auto& c : {Caso{"unidade", "O campo Unidade é obrigatório."},
                    Caso{"origem", "O campo Origem da mercadoria é obrigatório."},
                    Caso{"modalidade_bc", "O campo Modalidade da BC é obrigatório."},
                    Caso{"modalidade_bc_st", "O campo Modalidade da BC ST é obrigatório."}}) {
        // Each attempt pairs a valid new price with one emptied field. If a refused edit were
        // saved in part, the price would read 5.00 instead of 4.99.
        EXPECT_EQ(mensagem_de([&] {
                      auto s2 = database::nova_sessao();
                      salvar(s2, {{"id", p->id}, {"preco", "5,00"}, {c.campo, ""}});
                  }),
                  c.mensagem);
    }
    auto depois = reler(p->id);
    EXPECT_EQ(depois->preco, Decimal::de_texto("4.99"));  // nothing of the refused edits was kept
    EXPECT_EQ(depois->origem, 2);
    EXPECT_EQ(depois->unidade, "KG");
}

TEST_F(Catalogo, custo_estoque_minimo_e_fatores_nunca_ficam_nulos) {
    // Starts three of the four fields away from their defaults, so a clearing that was simply
    // ignored would leave 3, 2 or 6 behind.
    auto p = criar("7890000000017", "Batata", "4,99",
                   {{"preco_custo", "3"}, {"estoque_minimo", "2"}, {"conversao_quantidade", "6"}});
    auto s = database::nova_sessao();
    // In contrast to the unit and the tax fields above, emptying these on an edit is accepted and
    // writes 0 or 1. Calculations can therefore count on a number being there.
    salvar(s, {{"id", p->id},
               {"preco_custo", ""},
               {"estoque_minimo", nullptr},
               {"fator_conversao_tributavel", ""},
               {"conversao_quantidade", ""}});
    auto r = reler(p->id);
    EXPECT_EQ(r->preco_custo, Decimal(0));
    EXPECT_EQ(r->estoque_minimo, Decimal(0));
    EXPECT_EQ(r->fator_conversao_tributavel, Decimal(1));
    EXPECT_EQ(r->conversao_quantidade, Decimal(1));
}

TEST_F(Catalogo, valor_que_a_coluna_nao_guarda_e_recusado_pelo_rotulo_sem_gravar_nada) {
    auto p = criar("7890000000017", "Batata", "4,99");
    struct Caso {
        Json dados;
        const char* mensagem;
    };
    // A value that does not fit is refused instead of being rounded or cut: 12,345 has three
    // decimals where two fit, and 21 digits exceed a barcode of 20. The last row adds a valid
    // brand beside an NCM of nine digits, to show that the good field is not kept either.
    for (auto& c : {
             Caso{{{"preco", "12,345"}}, "Preço de venda (R$) aceita no máximo 2 casas decimais."},
             Caso{{{"estoque_minimo", "1,2345"}}, "Estoque mínimo aceita no máximo 3 casas decimais."},
             Caso{{{"icms", "1234,5"}}, "Alíquota ICMS (%) tem valor grande demais para ser guardado."},
             Caso{{{"codigo_barras", std::string(21, '1')}}, "Código de barras (GTIN) aceita no máximo 20 caracteres."},
             Caso{{{"descricao", Json::array({"Batata"})}}, "Valor inválido em Descrição: [\"Batata\"]"},
             Caso{{{"preco", Json::object({{"valor", 1}})}}, "Preço de venda (R$) tem valor numérico inválido."},
             Caso{{{"marca", "Boa"}, {"ncm", "123456789"}}, "NCM aceita no máximo 8 caracteres."},
         }) {
        Json d = c.dados;
        // The id turns every case into an edit of the same product, whose untouched state is
        // checked after the loop.
        d["id"] = p->id;
        EXPECT_EQ(mensagem_de([&] {
                      auto s = database::nova_sessao();
                      salvar(s, d);
                  }),
                  c.mensagem)
            << d.dump();
    }
    auto r = reler(p->id);
    EXPECT_EQ(r->preco, Decimal::de_texto("4.99"));
    EXPECT_FALSE(r->marca.has_value());
    // Still the version given at creation, so none of the refused edits counted as a change.
    EXPECT_EQ(r->row_version, 1);
    EXPECT_EQ(mensagem_de([&] {
                  auto s = database::nova_sessao();
                  // A JSON array has no field names to look up, so it is refused as a whole before
                  // any single field is examined.
                  salvar(s, Json::array({"7890000000017"}));
              }),
              "Os dados do produto devem vir como um dicionário de campos.");
}

TEST_F(Catalogo, sessao_de_uma_edicao_recusada_continua_utilizavel) {
    auto p = criar("7890000000017", "Batata", "4,99");
    auto s = database::nova_sessao();
    // The refused price must not stay pending in the session: the next save on the same `s` has to
    // write 5 with no trace of 12,345.
    EXPECT_EQ(mensagem_de([&] { salvar(s, {{"id", p->id}, {"preco", "12,345"}}); }),
              "Preço de venda (R$) aceita no máximo 2 casas decimais.");
    salvar(s, {{"id", p->id}, {"preco", "5"}});
    EXPECT_EQ(reler(p->id)->preco, Decimal(5));
}

TEST_F(Catalogo, obter_ativar_e_excluir) {
    auto p = criar("7890000000017", "Batata", "4,99");
    auto s = database::nova_sessao();
    EXPECT_EQ(obter(s, p->id)->descricao, "Batata");
    // Checks both the returned object and, through a new session, the stored row, so a change made
    // just in memory would not pass.
    EXPECT_FALSE(definir_ativo(s, p->id, false)->ativo);
    EXPECT_FALSE(reler(p->id)->ativo);
    EXPECT_TRUE(definir_ativo(s, p->id, true)->ativo);
    excluir(s, p->id);
    EXPECT_EQ(reler(p->id), nullptr);
    // Once the product is gone, reading, switching on and deleting must all report it the same
    // way; deleting twice is an error and not a silent success.
    for (auto f : std::initializer_list<std::function<void()>>{[&] { obter(s, p->id); },
                                                               [&] { definir_ativo(s, p->id, true); },
                                                               [&] { excluir(s, p->id); }})
        EXPECT_EQ(mensagem_de(f), "Produto não encontrado.");
}

TEST_F(Catalogo, listagem_por_descricao_com_categoria_e_filtro) {
    // The category is committed in a session of its own, so that its id is known and valid when
    // the product refers to it.
    int64_t categoria;
    {
        auto s = database::nova_sessao();
        auto c = std::make_shared<Categoria>();
        c->nome = "Mercearia";
        s.adicionar(c);
        s.commit();
        categoria = c->id;
    }
    // The category id goes in as text, the way a form field delivers it, and must arrive as a
    // number in the column.
    criar("7890000000017", "café torrado", "18,90", {{"categoria_id", std::to_string(categoria)}});
    criar("7890000000024", "Arroz", "27,50", {{"marca", "Tio João"}});
    criar("7890000000031", "Água mineral", "2,00", {{"ativo", false}, {"referencia", "AGU-1"}});
    criar("7890000000048", "Biscoito", "4,00");
    auto s = database::nova_sessao();
    auto nomes = [](const std::vector<ProdutoListado>& l) {
        std::vector<std::string> r;
        for (auto& i : l) r.push_back(i.produto->descricao);
        return r;
    };
    auto todos = listar(s);
    // Sorting goes by the text without accents or case. By raw bytes "Água mineral" would come
    // after "café torrado", not first.
    EXPECT_EQ(nomes(todos), (std::vector<std::string>{"Água mineral", "Arroz", "Biscoito", "café torrado"}));
    // Asserted before the pointer is used. A product without a category is still listed, with a
    // null there, as the next check on the first item shows.
    ASSERT_TRUE(todos[3].categoria);
    EXPECT_EQ(todos[3].categoria->nome, "Mercearia");
    EXPECT_EQ(todos[0].categoria, nullptr);
    EXPECT_EQ(nomes(listar(s, "", false)), (std::vector<std::string>{"Arroz", "Biscoito", "café torrado"}));
    // The filter ignores blanks around it, case and accents, and looks into the brand, the
    // reference and any part of the barcode as well as the description.
    EXPECT_EQ(nomes(listar(s, " CAFE ")), std::vector<std::string>{"café torrado"});
    EXPECT_EQ(nomes(listar(s, "joao")), std::vector<std::string>{"Arroz"});     // brand
    EXPECT_EQ(nomes(listar(s, "agu-")), std::vector<std::string>{"Água mineral"});  // reference
    EXPECT_EQ(nomes(listar(s, "0048")), std::vector<std::string>{"Biscoito"});   // barcode
    // The same filter found this product above; leaving out inactive ones applies on top of the
    // filter.
    EXPECT_TRUE(listar(s, "agu-", false).empty());
}

// ---- counter lookups --------------------------------------------------------------------------------

TEST_F(Catalogo, codigo_no_caixa_barras_depois_embalagem_depois_codigo_interno) {
    auto leite = criar("7891000315507", "Leite", "5,49",
                       {{"conversao_ativa", true}, {"conversao_cod_barras", "17891000315504"}, {"conversao_quantidade", "12"}});
    // A barcode that looks like an internal code, set against the rice below whose internal code
    // is 7. "0007" matches this barcode exactly, while "007" matches no barcode, loses its zeros
    // and finds the rice.
    auto sabao = criar("0007", "Sabão em barra", "3,00");
    auto arroz = criar("7896004001647", "Arroz", "27,50", {{"codigo", "7"}});
    auto feijao = criar("7896004001654", "Feijão", "8,75", {{"codigo", "53"}});
    EXPECT_EQ(no_caixa(" 7891000315507 ")->id, leite->id);
    EXPECT_EQ(no_caixa("17891000315504")->id, leite->id);
    EXPECT_EQ(no_caixa("0007")->id, sabao->id);   // a barcode wins over an internal code
    EXPECT_EQ(no_caixa("007")->id, arroz->id);    // typed by hand
    EXPECT_EQ(no_caixa("7")->id, arroz->id);
    EXPECT_EQ(no_caixa("0053")->id, feijao->id);
    EXPECT_EQ(no_caixa("53")->id, feijao->id);
    EXPECT_EQ(no_caixa(""), nullptr);
    EXPECT_EQ(no_caixa("   "), nullptr);
    // Letters give no product instead of an error, although `normalizar_codigo_interno` raises one
    // for such text. A bad reading at the counter is simply not found.
    EXPECT_EQ(no_caixa("53a"), nullptr);
    EXPECT_EQ(no_caixa("999"), nullptr);
}

TEST_F(Catalogo, embalagem_desligada_nao_e_achada) {
    // The pack code is stored but the conversion is off, so the code must not lead to the product.
    criar("7891000315507", "Leite", "5,49",
          {{"conversao_ativa", false}, {"conversao_cod_barras", "17891000315504"}, {"conversao_quantidade", "12"}});
    EXPECT_EQ(no_caixa("17891000315504"), nullptr);
}

TEST_F(Catalogo, produto_inativo_nao_e_achado_por_nenhuma_busca_do_caixa) {
    auto p = criar("7891000315507", "Leite integral", "5,49",
                   {{"codigo", "10"}, {"conversao_ativa", true}, {"conversao_cod_barras", "17891000315504"}});
    // The product is found while active, so the empty answers further down are due to switching it
    // off and not to a wrong code.
    ASSERT_TRUE(no_caixa("7891000315507"));
    ASSERT_EQ(descricoes("leite").size(), 1u);
    auto s = database::nova_sessao();
    definir_ativo(s, p->id, false);
    // Covers each way in: unit barcode, pack barcode, and internal code with and without leading
    // zeros.
    for (const char* codigo : {"7891000315507", "17891000315504", "10", "0010"}) EXPECT_EQ(no_caixa(codigo), nullptr) << codigo;
    EXPECT_TRUE(descricoes("leite").empty());
}

TEST_F(Catalogo, duas_embalagens_iguais_dao_sempre_o_produto_mais_antigo) {
    // Pack codes, unlike unit barcodes, may repeat between products, so the lookup needs a fixed
    // choice between them.
    auto primeiro = criar("7891000315507", "Leite A", "5,49",
                          {{"conversao_ativa", true}, {"conversao_cod_barras", "17891000315504"}});
    auto segundo = criar("7891000315514", "Leite B", "5,49",
                         {{"conversao_ativa", true}, {"conversao_cod_barras", "17891000315504"}});
    // The later product is the one edited last: the answer must not follow the edit.
    auto s = database::nova_sessao();
    // Updating the first product makes it the row written last, which would change the answer if
    // the lookup followed edit time or had no defined order.
    salvar(s, {{"id", primeiro->id}, {"preco", "5,59"}});
    for (int i = 0; i < 3; ++i) EXPECT_EQ(no_caixa("17891000315504")->id, primeiro->id);
    definir_ativo(s, primeiro->id, false);
    // With the first product switched off the code passes to the next one sharing it, so the
    // choice is made among active products.
    EXPECT_EQ(no_caixa("17891000315504")->id, segundo->id);
}

TEST_F(Catalogo, quantidade_da_embalagem_multiplica_ou_divide_exatamente) {
    // A product built in memory is enough here, because the conversion reads just its fields and
    // needs no session.
    Produto caixa;
    caixa.conversao_ativa = true;
    caixa.conversao_cod_barras = "17891000315504";
    caixa.conversao_quantidade = Decimal(12);
    // Two packs of 12 make 24 units. The factor applies only when the code read is the pack's own.
    EXPECT_EQ(quantidade_convertida(caixa, "17891000315504", Decimal(2)), Decimal(24));
    EXPECT_EQ(quantidade_convertida(caixa, " 17891000315504 ", Decimal(2)), Decimal(24));
    EXPECT_EQ(quantidade_convertida(caixa, "7891000315507", Decimal(2)), Decimal(2));  // the unit's own barcode
    Produto fardo = caixa;
    fardo.conversao_quantidade = Decimal(6);
    fardo.conversao_divide = true;
    // With `conversao_divide` set the factor works the other way: 3 / 6 = 0.5, exact in decimal.
    EXPECT_EQ(quantidade_convertida(fardo, "17891000315504", Decimal(3)), Decimal::de_texto("0.5"));
    Produto desligado = caixa;
    desligado.conversao_ativa = false;
    EXPECT_EQ(quantidade_convertida(desligado, "17891000315504", Decimal(2)), Decimal(2));
    Produto fator_zero = fardo;
    // A zero factor in dividing mode would mean a division by zero; the quantity comes back
    // unchanged instead.
    fator_zero.conversao_quantidade = Decimal(0);
    EXPECT_EQ(quantidade_convertida(fator_zero, "17891000315504", Decimal(3)), Decimal(3));
}

TEST_F(Catalogo, busca_por_descricao_ignora_maiusculas_e_acentos_em_ordem_e_no_limite) {
    // In sorted order this description, ending in "500g", stands right before "cafeteira
    // elétrica". The last check of the test depends on that: texts joined without a separator
    // would contain "500gcafe".
    criar("7890000000017", "Café torrado 500g", "18,90");
    criar("7890000000024", "cafeteira elétrica", "99,00");
    criar("7890000000031", "Pão francês", "0,80");
    criar("7890000000048", "PÃO DE FORMA", "7,50");
    criar("7890000000055", "Açúcar refinado", "4,50");
    // Contains the searched word but is inactive, so it must be missing from the results for
    // "cafe".
    criar("7890000000062", "Bolo de café", "12,00", {{"ativo", false}});
    EXPECT_EQ(descricoes("cafe"), (std::vector<std::string>{"Café torrado 500g", "cafeteira elétrica"}));
    EXPECT_EQ(descricoes("CAFÉ"), (std::vector<std::string>{"Café torrado 500g", "cafeteira elétrica"}));
    // After folding, "pao de forma" comes before "pao frances"; the capitals of the first play no
    // part.
    EXPECT_EQ(descricoes("pão"), (std::vector<std::string>{"PÃO DE FORMA", "Pão francês"}));
    EXPECT_EQ(descricoes("  acucar "), std::vector<std::string>{"Açúcar refinado"});
    // Five active products contain an "a". The limit keeps the first three in sorted order, not
    // the first three created.
    EXPECT_EQ(descricoes("a", 3), (std::vector<std::string>{"Açúcar refinado", "Café torrado 500g", "cafeteira elétrica"}));
    EXPECT_EQ(descricoes("r", 1), std::vector<std::string>{"Açúcar refinado"});
    EXPECT_TRUE(descricoes("").empty());
    EXPECT_TRUE(descricoes("   ").empty());
    // A limit of zero yields an empty list and does not mean "no limit".
    EXPECT_TRUE(descricoes("cafe", 0).empty());
    EXPECT_TRUE(descricoes("xyz").empty());
    // The end of one description and the start of the next are no match.
    EXPECT_TRUE(descricoes("500gcafe").empty());
}

TEST_F(Catalogo, limite_grande_devolve_todos_os_achados_na_ordem) {
    {
        auto s = database::nova_sessao();
        // Groups the 1200 inserts into one write transaction instead of paying for a commit on
        // each.
        s.iniciar_escrita();
        for (int i = 0; i < 1200; ++i) {
            auto p = std::make_shared<Produto>();
            p->codigo_barras = std::to_string(7890000100000LL + i);
            // Starting at 10000 keeps every number at five digits, so text order equals numeric
            // order and the ends are known: 10000 and 10000 + 1199 = 11199.
            p->descricao = "Parafuso " + std::to_string(10000 + i);
            p->preco = Decimal(1);
            s.adicionar(p);
        }
        s.commit();
    }
    // The limit is far above the number of matches. Comparing the full count shows that nothing on
    // the way cuts the list short.
    auto todos = descricoes("parafuso", 100000);
    ASSERT_EQ(todos.size(), 1200u);
    EXPECT_EQ(todos.front(), "Parafuso 10000");
    EXPECT_EQ(todos.back(), "Parafuso 11199");
}

TEST_F(Catalogo, porcento_e_sublinhado_digitados_valem_por_si) {
    criar("7890000000017", "Desconto 10% Sabão", "5,00");
    criar("7890000000024", "Desconto 10 reais", "5,00");
    criar("7890000000031", "cabo_usb", "15,00");
    criar("7890000000048", "cabos usb", "15,00");
    // In an SQL LIKE pattern "%" stands for any text and "_" for any one character. Read that way,
    // "10%" would also find "Desconto 10 reais", and "%" or "_" alone would find all four
    // products.
    EXPECT_EQ(descricoes("10%"), std::vector<std::string>{"Desconto 10% Sabão"});
    EXPECT_EQ(descricoes("%"), std::vector<std::string>{"Desconto 10% Sabão"});
    EXPECT_EQ(descricoes("o_u"), std::vector<std::string>{"cabo_usb"});
    EXPECT_EQ(descricoes("_"), std::vector<std::string>{"cabo_usb"});
}

TEST_F(Catalogo, busca_por_descricao_acompanha_cada_mudanca_do_catalogo) {
    auto p = criar("7890000000017", "Sabonete", "2,50");
    // Searching between the changes matters: it makes the search build what it keeps in memory, so
    // the next answer shows whether that was brought up to date.
    EXPECT_EQ(descricoes("sabo"), std::vector<std::string>{"Sabonete"});
    auto s = database::nova_sessao();
    salvar(s, {{"id", p->id}, {"descricao", "Shampoo"}});
    // The old word must stop matching as well; finding the new one would not prove that the old
    // entry was removed.
    EXPECT_TRUE(descricoes("sabo").empty());
    EXPECT_EQ(descricoes("sham"), std::vector<std::string>{"Shampoo"});
    criar("7890000000024", "Shampoo infantil", "12,00");
    EXPECT_EQ(descricoes("sham"), (std::vector<std::string>{"Shampoo", "Shampoo infantil"}));
    excluir(s, p->id);
    EXPECT_EQ(descricoes("sham"), std::vector<std::string>{"Shampoo infantil"});
}

TEST_F(Catalogo, busca_por_descricao_ve_o_que_outro_programa_mudou_no_arquivo) {
    criar("7890000000017", "Sabonete", "2,50");
    // This first search leaves an index in memory. The statements that follow change the file
    // behind its back by update, insert, switching off and deletion in turn.
    EXPECT_EQ(descricoes("sabo"), std::vector<std::string>{"Sabonete"});
    outro_programa("UPDATE produtos SET descricao = 'Sabão de coco' WHERE codigo_barras = '7890000000017'");
    EXPECT_EQ(descricoes("sabao"), std::vector<std::string>{"Sabão de coco"});
    outro_programa("INSERT INTO produtos (uuid, criado_em, alterado_em, pendente_sincronizacao, row_version, "
                   "codigo_barras, descricao, unidade, preco, preco_custo, estoque, estoque_minimo, controla_estoque, "
                   "fator_conversao_tributavel, origem, modalidade_bc, modalidade_bc_st, conversao_ativa, "
                   "conversao_quantidade, conversao_divide, ativo) VALUES ('u-1', '2026-01-01 00:00:00.000000', "
                   "'2026-01-01 00:00:00.000000', 1, 1, '7890000000024', 'Sabão em pó', 'UN', 10, 0, 0, 0, 1, 1, 0, "
                   "3, 4, 0, 1, 0, 1)");
    EXPECT_EQ(descricoes("sabao"), (std::vector<std::string>{"Sabão de coco", "Sabão em pó"}));
    // The description is untouched here, so the search must notice a change of `ativo` on its own.
    outro_programa("UPDATE produtos SET ativo = 0 WHERE codigo_barras = '7890000000024'");
    EXPECT_EQ(descricoes("sabao"), std::vector<std::string>{"Sabão de coco"});
    outro_programa("DELETE FROM produtos");
    EXPECT_TRUE(descricoes("sabao").empty());
}

TEST_F(Catalogo, so_descricao_e_ativo_renovam_a_marca_da_busca) {
    auto p = criar("7890000000017", "Sabonete", "2,50");
    std::string marca = marca_do_arquivo();
    // A sale moves stock on every line: that must not throw the index away.
    outro_programa("UPDATE produtos SET estoque = estoque - 1, preco = 3 WHERE id = " + std::to_string(p->id));
    // Naming the two columns without altering their values must not renew the mark, so the test is
    // on the values and not on which columns a statement mentions.
    outro_programa("UPDATE produtos SET descricao = descricao, ativo = ativo WHERE id = " + std::to_string(p->id));
    EXPECT_EQ(marca_do_arquivo(), marca);
    outro_programa("UPDATE produtos SET descricao = 'Sabonete líquido' WHERE id = " + std::to_string(p->id));
    EXPECT_NE(marca_do_arquivo(), marca);
}

TEST_F(Catalogo, busca_na_sessao_que_ainda_nao_confirmou_ve_o_que_ela_mesma_mudou) {
    auto p = criar("7890000000017", "Sabonete", "2,50");
    ASSERT_EQ(descricoes("sabo").size(), 1u);
    {
        auto s = database::nova_sessao();
        // The change stays inside this open transaction, and the searches that must see it receive
        // the same session.
        s.iniciar_escrita();
        auto r = s.obter<Produto>(p->id);
        r->descricao = "Detergente";
        // The new description was merely assigned to the object, with no save call. The search
        // must still take it into account, and must stop matching the old one.
        EXPECT_TRUE(buscar_por_descricao(s, "sabo").empty());
        ASSERT_EQ(buscar_por_descricao(s, "deter").size(), 1u);
        // Not committed: rolled back when the session ends.
    }
    // After the rollback the old answer has to return, so nothing learned inside the abandoned
    // session may remain in the shared index.
    EXPECT_EQ(descricoes("sabo"), std::vector<std::string>{"Sabonete"});
    EXPECT_TRUE(descricoes("deter").empty());
}

TEST_F(Catalogo, arquivo_antigo_ganha_indices_e_marca_na_partida_seguinte) {
    // The path is taken now because the restart below drops the active engine that knows it.
    auto arquivo = database::motor_ativo()->arquivo();
    // The triggers go before the mark table, so no later write to `produtos` can fire one while
    // the table is missing.
    for (const char* gatilho : {"inclusao", "exclusao", "alteracao"})
        outro_programa(std::string("DROP TRIGGER tg_produtos_marca_") + gatilho);
    outro_programa("DROP TABLE produtos_marca_descricoes");
    outro_programa("DROP INDEX ix_produtos_codigo");
    criar("7890000000017", "Sabonete", "2,50", {{"codigo", "5"}});  // without the mark the search still answers
    EXPECT_EQ(descricoes("sabo"), std::vector<std::string>{"Sabonete"});
    EXPECT_EQ(no_caixa("5")->descricao, "Sabonete");
    database::_reiniciar_estado();
    // Opens the very same file by its path, as a program start on an existing file would, and this
    // is where the dropped objects must come back.
    database::inicializar(arquivo);
    auto s = database::nova_sessao();
    // `sqlite_master` is SQLite's own list of schema objects, so this asks the file itself whether
    // the object exists.
    auto existe = [&](const char* tipo, const char* nome) {
        return s.escalar("SELECT 1 FROM sqlite_master WHERE type = ? AND name = ?", {tipo, nome}).has_value();
    };
    EXPECT_TRUE(existe("trigger", "tg_produtos_marca_alteracao"));
    EXPECT_TRUE(existe("table", "produtos_marca_descricoes"));
    EXPECT_TRUE(existe("index", "ix_produtos_codigo"));
    EXPECT_TRUE(existe("index", "ix_produtos_conversao_cod_barras"));
    EXPECT_EQ(descricoes("sabo"), std::vector<std::string>{"Sabonete"});
}

TEST_F(Catalogo, normalizacao_do_codigo_interno) {
    EXPECT_EQ(normalizar_codigo_interno("00012"), "12");
    EXPECT_EQ(normalizar_codigo_interno("12"), "12");
    EXPECT_EQ(normalizar_codigo_interno("000"), "0");
    EXPECT_EQ(normalizar_codigo_interno(" 0053 "), "53");
    // A missing value and a blank one both mean "no code", which is kept apart from the code "0"
    // above.
    EXPECT_EQ(normalizar_codigo_interno(std::nullopt), std::nullopt);
    EXPECT_EQ(normalizar_codigo_interno("  "), std::nullopt);
    // A hyphen is refused wherever it stands, so a negative number is no valid code either.
    EXPECT_EQ(mensagem_de([] { normalizar_codigo_interno("12-3"); }), "Código interno deve conter apenas números.");
    EXPECT_EQ(mensagem_de([] { normalizar_codigo_interno("-12"); }), "Código interno deve conter apenas números.");
}

namespace {

// Random products for the tests of the index against a reading of every row: descriptions that
// fold to one another's, inserted by raw statements as another program would, one in `inativos`
// inactive.
struct Sorteio {
    // The fixed seed repeats the same draws of names and kinds of edit. `inativos` is a divisor
    // and must not be zero: with 10, about one inserted product in ten is inactive.
    Sorteio(unsigned semente, unsigned inativos) : gerador(semente), inativos(inativos) {}
    // Several names differ only in case or accents, and one draw in three adds " 1kg". That gives
    // at most 24 descriptions, so in a table of hundreds of rows ties are common and the ordering
    // has to be exact down to the id.
    std::string nome() {
        static const char* const NOMES[] = {"Água mineral", "agua mineral", "AGUA TONICA",   "Sabão em pó",
                                            "sabao em po",  "Sabonete",     "Óleo de soja",  "oleo",
                                            "Arroz",        "arroz integral", "Açúcar",      "acucar"};
        return std::string(NOMES[gerador() % std::size(NOMES)]) + (gerador() % 3 ? "" : " 1kg");
    }
    void inserir(Sessao& s) {
        // The running number serves as both uuid and barcode, so the two stay unique without a
        // lookup. Raw SQL goes around `salvar` and its rules, as a foreign program would.
        s.executar("INSERT INTO produtos (uuid, criado_em, alterado_em, pendente_sincronizacao, row_version, "
                   "codigo_barras, descricao, unidade, preco, preco_custo, estoque, estoque_minimo, controla_estoque, "
                   "fator_conversao_tributavel, origem, modalidade_bc, modalidade_bc_st, conversao_ativa, "
                   "conversao_quantidade, conversao_divide, ativo) VALUES (?, '2026-01-01 00:00:00.000000', "
                   "'2026-01-01 00:00:00.000000', 1, 1, ?, ?, 'UN', 10, 0, 0, 0, 1, 1, 0, 3, 4, 0, 1, 0, ?)",
                   {std::to_string(barras), std::to_string(barras), nome(), int64_t(gerador() % inativos != 0)});
        // Moves on after each insert, so products added later by the random edits do not clash
        // with the initial ones.
        ++barras;
    }
    // A session of this program or of another one holding one to six random edits, not committed:
    // renames, switching on or off, deletions, insertions and, with `estoque`, a stock change that
    // no search reads.
    Sessao editar(bool estoque) {
        // A coin toss decides between this program's engine and a separate one, so both paths of
        // learning about a change are mixed within a run.
        auto s = gerador() % 2 ? database::nova_sessao() : Sessao(Motor::abrir(database::motor_ativo()->arquivo()));
        for (int k = 0, n = int(gerador() % 6) + 1; k < n; ++k) {
            // The row is picked by SQLite's `random()`, which the seed does not control, so two
            // runs may edit different products. The result is dereferenced, so the table must not
            // be empty; the callers start with far more rows than their rounds could delete.
            auto id = s.escalar("SELECT id FROM produtos ORDER BY random() LIMIT 1");
            // With `estoque` false the draw stops at 3, so the stock case cannot be reached.
            switch (gerador() % (estoque ? 5 : 4)) {
                case 0: s.executar("UPDATE produtos SET descricao = ? WHERE id = ?", {nome(), *id}); break;
                case 1: s.executar("UPDATE produtos SET ativo = 1 - ativo WHERE id = ?", {*id}); break;
                case 2: s.executar("DELETE FROM produtos WHERE id = ?", {*id}); break;
                case 3: inserir(s); break;
                case 4: s.executar("UPDATE produtos SET estoque = estoque - 1 WHERE id = ?", {*id}); break;
            }
        }
        // Returned with the transaction still open: the caller chooses whether to look at the
        // edits first or commit them at once.
        return s;
    }
    std::mt19937 gerador;
    unsigned inativos;
    // Counts up from a thirteen-digit start, well within the 20 characters that a barcode may
    // have.
    int64_t barras = 7890000000000;
};

}  // namespace

// The index is mended with the products the log names instead of being rebuilt: after every round
// of random edits (by this program and by another one, several in one transaction, renames to a
// description that folds to another's, switching off, deleting, adding) it answers what a search
// over every row answers, and what an index built afresh on the same file answers.
TEST_F(Catalogo, busca_remendada_depois_de_edicoes_ao_acaso_responde_como_uma_refeita) {
    // Loaded through another engine with 1500 rows. Sixty rounds of at most six deletions remove
    // no more than 360, so the searches keep plenty to find.
    Sorteio sorteio(2026, 10);
    {
        Sessao s(Motor::abrir(database::motor_ativo()->arquivo()));
        for (int k = 0; k < 1500; ++k) sorteio.inserir(s);
        s.commit();
    }
    // Chosen to press on different points: "agua" and "água" must give equal answers, "o" matches
    // a great many rows and so meets the limit, and "1kg" sits at the end of the text.
    const char* const TERMOS[] = {"agua", "água", "sab", "o", "arroz", "açu", "1kg", "mineral"};
    // The reference answer, computed without the index: reads all active rows, folds each
    // description, keeps those containing the folded term, sorts them and takes the first 50.
    auto por_todas_as_linhas = [](const std::string& termo) {
        struct Linha {
            std::string dobrada, descricao;
            int64_t id;
        };
        std::vector<Linha> achadas;
        auto s = database::nova_sessao();
        std::string agulha = texto::dobrar(termo);
        for (auto& l : s.linhas("SELECT id, descricao FROM produtos WHERE ativo = 1")) {
            std::string d = detalhe::texto_de(l[1]);
            std::string f = texto::dobrar(d);
            if (f.find(agulha) != std::string::npos) achadas.push_back({f, d, detalhe::inteiro_de(l[0])});
        }
        std::sort(achadas.begin(), achadas.end(), [](const Linha& a, const Linha& b) {
            // Equal folded texts are ordered by the original description and then by id. As
            // descriptions repeat, without the id the expected order would not be defined.
            return std::tie(a.dobrada, a.descricao, a.id) < std::tie(b.dobrada, b.descricao, b.id);
        });
        std::vector<int64_t> r;
        // The same 50 that `pela_busca` passes as its limit; the two must be changed together.
        for (size_t k = 0; k < achadas.size() && k < 50; ++k) r.push_back(achadas[k].id);
        return r;
    };
    auto pela_busca = [&] {
        std::vector<std::vector<int64_t>> r;
        for (const char* termo : TERMOS) {
            auto s = database::nova_sessao();
            std::vector<int64_t> ids;
            for (auto& p : buscar_por_descricao(s, termo, 50)) ids.push_back(p->id);
            r.push_back(ids);
        }
        return r;
    };
    pela_busca();  // the index exists before the edits begin
    for (int rodada = 0; rodada < 60; ++rodada) {
        SCOPED_TRACE(rodada);
        auto s = sorteio.editar(true);
        // Committed before comparing, since both readers open sessions of their own and would not
        // see pending edits.
        s.commit();
        std::vector<std::vector<int64_t>> esperadas;
        for (const char* termo : TERMOS) esperadas.push_back(por_todas_as_linhas(termo));
        EXPECT_EQ(pela_busca(), esperadas);
    }
    // Keeps the answers of the long-mended index before the state is dropped, so they can be set
    // against those of an index built from the final rows.
    auto remendadas = pela_busca();
    database::_reiniciar_estado();  // a new engine on the file: its index is built afresh
    database::inicializar_instalacao();
    EXPECT_EQ(pela_busca(), remendadas);
}

// A listing page without a filter is cut from the description index instead of sorting every row:
// after every round of random edits (by this program and by another one, renames to a description
// that folds to another's, switching on and off, deleting, adding) each page answers what the
// plain ORDER BY answers, in the writing session before it commits and in a new one after.
TEST_F(Catalogo, pagina_da_listagem_responde_como_a_ordenacao_por_todas_as_linhas) {
    // One in five inactive here, more than in the search test, so pages with and without inactive
    // products differ clearly.
    Sorteio sorteio(4242, 5);
    {
        Sessao s(Motor::abrir(database::motor_ativo()->arquivo()));
        for (int k = 0; k < 700; ++k) sorteio.inserir(s);
        s.commit();
    }
    struct Pedido {
        // Must already be without accents and in lower case, because the reference query compares
        // it as it stands with the folded description. Empty means no filter.
        const char* filtro;
        // True lists inactive products along with the active ones, not instead of them.
        bool inativos;
        // Pages count from 1, so page 14 of 50 begins at offset 13 * 50 = 650.
        int64_t pagina, por_pagina;
    };
    // 700 rows: page 14 of 50 is the last one and part full when some are inactive, 15 and 1000
    // past the end; the filtered ones go through SQL and must agree all the same, a page past the
    // end and a filter matching nothing included (no row carries their count).
    const Pedido PEDIDOS[] = {{"", true, 1, 50},  {"", true, 2, 50},  {"", true, 14, 50}, {"", true, 15, 50},
                              {"", false, 1, 50}, {"", false, 12, 50}, {"", false, 1000, 50}, {"", true, 9, 7},
                              {"", false, 77, 7}, {"", true, 700, 1}, {"", false, 3, 200}, {"agua", true, 2, 20},
                              {"sab", false, 1, 50}, {"sab", true, 1000, 50}, {"zzz", false, 1, 50}};
    auto pela_ordenacao = [](Sessao& s, const Pedido& p) {
        std::string onde = p.inativos ? "" : "WHERE ativo = 1";
        std::vector<Parametro> params;
        if (*p.filtro) {
            // The joining word depends on whether the active condition is there already: "sab"
            // without inactive ones gives WHERE ativo = 1 AND instr(...), and "agua" with them
            // gives WHERE instr(...).
            onde += std::string(p.inativos ? "WHERE" : " AND") + " instr(dobrar(descricao), ?) > 0";
            params.emplace_back(std::string(p.filtro));
        }
        // The total goes in as the first element, so one comparison covers both count and page. It
        // is queried before the limit and offset are appended, as the count statement has no place
        // for those parameters.
        std::vector<int64_t> ids{detalhe::inteiro_de(*s.escalar("SELECT count(*) FROM produtos " + onde, params))};
        params.emplace_back(p.por_pagina);
        params.emplace_back((p.pagina - 1) * p.por_pagina);
        for (auto& l : s.linhas("SELECT id FROM produtos " + onde +
                                    " ORDER BY dobrar(descricao), descricao, id LIMIT ? OFFSET ?",
                                params))
            ids.push_back(detalhe::inteiro_de(l[0]));
        return ids;
    };
    // Builds the same shape as the reference, total first and then the ids in page order, so a
    // right set of products in the wrong order fails too.
    auto pela_listagem = [](Sessao& s, const Pedido& p) {
        auto pagina = listar_pagina(s, p.filtro, p.inativos, p.pagina, p.por_pagina);
        std::vector<int64_t> ids{pagina.total};
        for (auto& item : pagina.produtos) ids.push_back(item.produto->id);
        return ids;
    };
    // Both sides read through the session handed in, so they see the same uncommitted edits when
    // there are any.
    auto comparar = [&](Sessao& s) {
        for (const auto& p : PEDIDOS) {
            // A failure names the filter, the inactive flag and the page, which the bare lists of
            // ids would not tell.
            SCOPED_TRACE(::testing::Message() << '"' << p.filtro << "\" " << p.inativos << ' ' << p.pagina << '/'
                                              << p.por_pagina);
            EXPECT_EQ(pela_listagem(s, p), pela_ordenacao(s, p));
        }
    };
    {
        auto s = database::nova_sessao();
        comparar(s);  // the index exists before the edits begin
    }
    for (int rodada = 0; rodada < 40; ++rodada) {
        SCOPED_TRACE(rodada);
        // Stock changes are left out, so every edit made here touches something the listing
        // depends on.
        auto s = sorteio.editar(false);
        // Before the commit the pages have to include this session's own pending edits, even when
        // it belongs to the other engine.
        comparar(s);
        s.commit();
        // A new session on this program's engine must reach the same result from the committed
        // file, whichever engine wrote it.
        auto nova = database::nova_sessao();
        comparar(nova);
    }
}
