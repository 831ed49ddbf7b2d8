// The one conversion of a typed value into a form field, across every kind of field, and the
// check of a converted value against the column that will keep it.
#include "pelmar_core/services/comum/campo.h"

#include <gtest/gtest.h>

#include "pelmar_core/models/empresa.h"
#include "pelmar_core/models/produto.h"

using namespace pelmar;
using namespace pelmar::core;

namespace {

// Sample fields shared by the tests, covering the different kinds. A member left out of an
// initializer keeps its default, so a field without tipo is plain text and one without obrigatorio
// may be empty.
const Campo DECIMAL{.nome = "peso", .rotulo = "Peso", .tipo = "decimal"};
const Campo MOEDA{.nome = "preco", .rotulo = "Preço de venda (R$)", .tipo = "moeda", .obrigatorio = true};
const Campo PERCENTUAL{.nome = "icms", .rotulo = "Alíquota ICMS (%)", .tipo = "percentual", .maximo = Decimal(100)};
// Both limits are inclusive: 1 and 999 are accepted, 0 and 1000 refused.
const Campo SERIE{.nome = "serie_nfe", .rotulo = "Série", .tipo = "inteiro", .minimo = Decimal(1), .maximo = Decimal(999)};
const Campo INTEIRO{.nome = "ajuste", .rotulo = "Ajuste", .tipo = "inteiro"};
const Campo CATEGORIA{.nome = "categoria_id", .rotulo = "Categoria", .tipo = "referencia", .referencia = "categorias"};
const Campo DESCRICAO{.nome = "descricao", .rotulo = "Descrição", .obrigatorio = true};
const Campo MARCA{.nome = "marca", .rotulo = "Marca"};
const Campo UNIDADE{.nome = "unidade", .rotulo = "Unidade", .tipo = "select",
                    .opcoes = {{"UN", "UN"}, {"KG", "KG"}, {"LT", "LT"}}};
const Campo PSP{.nome = "psp", .rotulo = "Provedor (PSP)", .tipo = "select", .opcoes = {{"Itau", "Itau"}, {"Sicoob", "Sicoob"}}};
const Campo VENCIMENTO{.nome = "vencimento", .rotulo = "Vencimento", .tipo = "data"};
const Campo ATIVO{.nome = "ativo", .rotulo = "Ativo", .tipo = "booleano", .obrigatorio = true};
const Campo TERMINAIS{.nome = "terminais", .rotulo = "Terminais", .tipo = "terminais"};
const Campo CNPJ{.nome = "cnpj", .rotulo = "CNPJ", .tipo = "cnpj"};

// Returns the refusal message, or "(aceito)" when the value was converted, so a value wrongly
// accepted shows up as a plain text mismatch. Any other exception type passes through and fails
// the test.
std::string erro_de(const Campo& c, const Json& v) {
    try {
        _converter(c, v);
    } catch (const ConversaoError& e) {
        return e.what();
    }
    return "(aceito)";
}

// std::get throws if the result holds another alternative, so this also checks that the field
// converts to a Decimal.
Decimal decimal_de(const Campo& c, const Json& v) { return std::get<Decimal>(_converter(c, v)); }

}  // namespace

TEST(Converter, numeros_decimais_em_forma_brasileira_ou_com_ponto_ficam_exatos) {
    struct Caso {
        const Campo* campo;
        Json entrada;
        const char* esperado;
        int casas;
    };
    // When a comma is present it is the decimal mark and dots group thousands, so "1.234,56" is
    // 1234.56. Without a comma the dot is the decimal mark, so "1234.56" gives the same number.
    for (auto& c : {Caso{&DECIMAL, "1.234,56", "1234.56", 2}, Caso{&DECIMAL, "1234.56", "1234.56", 2},
                    Caso{&MOEDA, " 12,50 ", "12.50", 2}, Caso{&DECIMAL, "12,345", "12.345", 3},
                    Caso{&DECIMAL, "0,5", "0.5", 1}, Caso{&DECIMAL, 7, "7", 0}, Caso{&PERCENTUAL, "100", "100", 0}}) {
        Decimal d = decimal_de(*c.campo, c.entrada);
        EXPECT_EQ(d, Decimal::de_texto(c.esperado)) << c.entrada;
        // The number of decimal places is compared apart from the value: "12,345" must keep 3.
        // Limits on places belong to the column and are applied later by valor_para_coluna.
        EXPECT_EQ(d.casas(), c.casas) << c.entrada;  // never rounded here
    }
}

TEST(Converter, cada_regra_recusa_com_a_sua_mensagem) {
    struct Caso {
        const Campo* campo;
        Json entrada;
        const char* mensagem;
    };
    for (auto& c : {
             // DECIMAL declares no minimo, yet a negative is refused: the rule comes with the
             // decimal kind. Plain integers have no such rule.
             Caso{&DECIMAL, "-1", "Peso não pode ser negativo."},
             Caso{&DECIMAL, "abc", "Peso tem valor numérico inválido."},
             Caso{&DECIMAL, "NaN", "Peso tem valor numérico inválido."},
             Caso{&DECIMAL, "Infinity", "Peso tem valor numérico inválido."},
             Caso{&DECIMAL, "1e99999", "Peso tem valor numérico inválido."},
             Caso{&DECIMAL, Json::array({1}), "Peso tem valor numérico inválido."},
             Caso{&MOEDA, "-1", "Preço de venda (R$) não pode ser negativo."},
             Caso{&MOEDA, "", "O campo Preço de venda (R$) é obrigatório."},
             Caso{&MOEDA, nullptr, "O campo Preço de venda (R$) é obrigatório."},
             Caso{&DESCRICAO, "   ", "O campo Descrição é obrigatório."},
             Caso{&PERCENTUAL, "100,01", "Alíquota ICMS (%) não pode ser maior que 100."},
             Caso{&SERIE, "1000", "Série não pode ser maior que 999."},
             Caso{&SERIE, "0", "Série não pode ser menor que 1."},
             Caso{&SERIE, "1.5", "Série deve ser um número inteiro."},
             Caso{&SERIE, "abc", "Série deve ser um número inteiro."},
             Caso{&SERIE, 1.5, "Série deve ser um número inteiro."},
             Caso{&SERIE, "99999999999999999999", "Série deve ser um número inteiro."},
             Caso{&CATEGORIA, "3a", "Categoria deve ser um número inteiro."},
             Caso{&UNIDADE, "xx", "Valor inválido em Unidade: xx"},
             Caso{&DESCRICAO, Json::array({"Leite"}), "Valor inválido em Descrição: [\"Leite\"]"},
             Caso{&MARCA, true, "Valor inválido em Marca: true"},
             Caso{&VENCIMENTO, "31/12/2026", "Vencimento: data inválida (use AAAA-MM-DD)."},
             Caso{&VENCIMENTO, "2026-02-30", "Vencimento: data inválida (use AAAA-MM-DD)."},
         }) {
        EXPECT_EQ(erro_de(*c.campo, c.entrada), c.mensagem) << c.entrada;
    }
}

TEST(Converter, inteiros_e_referencias_com_limites_inclusivos) {
    EXPECT_EQ(std::get<int64_t>(_converter(SERIE, "1")), 1);
    // Blanks around the number are dropped before parsing, and the upper limit itself is accepted.
    EXPECT_EQ(std::get<int64_t>(_converter(SERIE, " 999 ")), 999);
    EXPECT_EQ(std::get<int64_t>(_converter(SERIE, 12)), 12);
    EXPECT_EQ(std::get<int64_t>(_converter(INTEIRO, "-1")), -1);  // no rule against negatives here
    EXPECT_EQ(std::get<int64_t>(_converter(INTEIRO, "+4")), 4);
    EXPECT_EQ(std::get<int64_t>(_converter(CATEGORIA, "3")), 3);
}

TEST(Converter, textos_aparados_e_selects_devolvem_o_valor_declarado) {
    EXPECT_EQ(std::get<std::string>(_converter(DESCRICAO, "  Leite integral  ")), "Leite integral");
    EXPECT_EQ(std::get<std::string>(_converter(MARCA, 789)), "789");
    // Case and surrounding blanks are ignored when matching, but the result is the option's
    // declared value, so "kg" is stored as KG.
    EXPECT_EQ(std::get<std::string>(_converter(UNIDADE, "kg")), "KG");
    EXPECT_EQ(std::get<std::string>(_converter(UNIDADE, " Lt ")), "LT");
    // Accents are ignored as well: "ITAÚ" finds the option Itau.
    EXPECT_EQ(std::get<std::string>(_converter(PSP, "ITAÚ")), "Itau");
}

TEST(Converter, vazio_que_nao_e_obrigatorio_e_nenhum) {
    EXPECT_TRUE(vazio(_converter(MARCA, "")));
    EXPECT_TRUE(vazio(_converter(MARCA, nullptr)));
    // Blanks alone are an empty value here, so the minimum of 1 is not applied to them.
    EXPECT_TRUE(vazio(_converter(SERIE, " ")));
    EXPECT_TRUE(vazio(_converter(VENCIMENTO, "")));
    EXPECT_TRUE(vazio(_converter(UNIDADE, "")));
}

TEST(Converter, datas_iso_sem_fuso_sao_utc) {
    // A date without a time becomes midnight UTC.
    EXPECT_EQ(std::get<Instante>(_converter(VENCIMENTO, "2026-12-20")), instante_utc(2026, 12, 20));
    EXPECT_EQ(std::get<Instante>(_converter(VENCIMENTO, "2026-12-20T10:30:00")), instante_utc(2026, 12, 20, 10, 30));
    // An explicit offset is honoured: 10:30 at -03:00 is 13:30 UTC.
    EXPECT_EQ(std::get<Instante>(_converter(VENCIMENTO, "2026-12-20T10:30:00-03:00")),
              instante_utc(2026, 12, 20, 13, 30));
}

TEST(Converter, booleano_e_verdadeiro_para_qualquer_texto_nao_vazio) {
    struct Caso {
        Json entrada;
        bool esperado;
    };
    // Text is judged by being empty or not, without reading its meaning or trimming it, so "0",
    // "false" and a single blank are all true. Numbers are true when not zero, and arrays when
    // they have an element, even if that element is 0.
    for (auto& c : {Caso{"0", true}, Caso{"false", true}, Caso{"não", true}, Caso{" ", true}, Caso{"", false},
                    Caso{nullptr, false}, Caso{false, false}, Caso{true, true}, Caso{0, false}, Caso{1, true},
                    Caso{0.0, false}, Caso{Json::array(), false}, Caso{Json::array({0}), true}}) {
        // Required changes nothing for a checkbox: unticked is a value, not a missing one.
        EXPECT_EQ(std::get<bool>(_converter(ATIVO, c.entrada)), c.esperado) << c.entrada;
    }
}

TEST(Converter, tipos_sem_regra_passam_sem_mudanca) {
    EXPECT_EQ(std::get<Json>(_converter(TERMINAIS, Json::array({1, 2}))), Json::array({1, 2}));
    // The leading blank and the punctuation survive: this kind gets no trimming or digit check
    // here. Empty text still becomes no value.
    EXPECT_EQ(std::get<Json>(_converter(CNPJ, " 11.111.111/0001-11")), " 11.111.111/0001-11");
    EXPECT_TRUE(vazio(_converter(CNPJ, "")));
}

TEST(Converter, erro_relancado_como_o_tipo_do_chamador_com_a_mesma_mensagem) {
    // Declares an exception type local to this test, to show that converter_como throws the
    // caller's own type and not ConversaoError.
    PELMAR_ERRO_VALOR(ErroDoChamador);
    try {
        converter_como<ErroDoChamador>(SERIE, "1000");
        // Reached only if nothing was thrown, which would otherwise let the test pass without
        // checking the message.
        FAIL() << "aceitou 1000";
    } catch (const ErroDoChamador& e) {
        EXPECT_STREQ(e.what(), "Série não pode ser maior que 999.");
    }
}

// ---- the converted value against its column ------------------------------------------------------

namespace {

// Takes a value that is already converted, so a test can pass the column check something the
// field's own conversion would have refused. The column must exist in the table, since the lookup
// result is dereferenced.
std::string erro_na_coluna(const Campo& c, const Tabela& t, const char* coluna, const Convertido& v) {
    try {
        valor_para_coluna(c, *t.coluna(coluna), v);
    } catch (const ConversaoError& e) {
        return e.what();
    }
    return "(aceito)";
}

}  // namespace

TEST(ValorParaColuna, recusa_o_que_a_coluna_nao_guarda_nomeando_o_rotulo) {
    const Tabela& produtos = Produto::descritor();
    const Tabela& empresas = Empresa::descritor();
    const Campo GTIN{.nome = "codigo_barras", .rotulo = "Código de barras (GTIN)"};
    const Campo CSC{.nome = "csc", .rotulo = "CSC (código de segurança)"};
    // A third decimal place is refused instead of being rounded away without notice.
    EXPECT_EQ(erro_na_coluna(MOEDA, produtos, "preco", Decimal::de_texto("12.345")),
              "Preço de venda (R$) aceita no máximo 2 casas decimais.");
    EXPECT_EQ(erro_na_coluna(MOEDA, produtos, "preco", Decimal::de_texto("12345678901234567")),
              "Preço de venda (R$) tem valor grande demais para ser guardado.");
    // 21 characters against a limit of 20; the next check shows that exactly 20 still fits.
    EXPECT_EQ(erro_na_coluna(GTIN, produtos, "codigo_barras", std::string(21, '7')),
              "Código de barras (GTIN) aceita no máximo 20 caracteres.");
    EXPECT_EQ(erro_na_coluna(GTIN, produtos, "codigo_barras", std::string(20, '7')), "(aceito)");
    // SERIE is not declared required, so this refusal comes from the column, which does not take
    // an empty value.
    EXPECT_EQ(erro_na_coluna(SERIE, empresas, "serie_nfe", std::monostate{}), "O campo Série é obrigatório.");
    EXPECT_EQ(erro_na_coluna(DESCRICAO, produtos, "descricao", Json::array({"a"})),
              "Valor inválido em Descrição: [\"a\"]");
    // A secret column is declared for its protected form; the operator's limit is the clear one.
    EXPECT_EQ(erro_na_coluna(CSC, empresas, "csc", std::string(65, 'x')),
              "CSC (código de segurança) aceita no máximo 64 caracteres.");
    EXPECT_EQ(erro_na_coluna(CSC, empresas, "csc", std::string(64, 'x')), "(aceito)");
}

TEST(ValorParaColuna, select_de_digitos_vira_inteiro_e_decimal_vai_na_escala_da_coluna) {
    const Tabela& empresas = Empresa::descritor();
    const Campo CRT{.nome = "crt", .rotulo = "Regime tributário", .tipo = "select"};
    // A select converts to text; the integer column turns "3" into the number 3.
    EXPECT_EQ(valor_para_coluna(CRT, *empresas.coluna("crt"), std::string("3")), Valor{int64_t{3}});
    // The decimal goes to the database as text padded to the column's two places, so 12.5 is
    // written "12.50".
    EXPECT_EQ(valor_para_coluna(MOEDA, *Produto::descritor().coluna("preco"), Decimal::de_texto("12.5")),
              Valor{std::string("12.50")});
    // An empty optional field becomes a null value, not empty text.
    EXPECT_EQ(valor_para_coluna(MARCA, *Produto::descritor().coluna("marca"), std::monostate{}), Valor{});
    EXPECT_EQ(valor_para_coluna(ATIVO, *Produto::descritor().coluna("ativo"), false), Valor{int64_t{0}});
}
