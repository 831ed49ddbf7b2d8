/*
 * Exercises the dispatch of operations by name directly, without HTTP: a Catalogo receives a name
 * and a JSON list and gives back JSON or throws. Early tests go through chamar and recusa with a
 * catalogue whose operations mostly echo their arguments, so the result shows exactly what the
 * operation received. Later ones build small catalogues whose operations throw, to separate what
 * reaches the caller from what goes only to the log. Throughout, a refusal by the dispatch itself
 * is an exception, while an error from inside an operation becomes an envelope with "ok" false.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "pelmar_pdv/api.h"
#include "pelmar_pdv/ponte.h"
#include "pdv/catalogo_de_teste.h"

using pelmar::Json;
using pelmar::pdv::ArgumentosInvalidosError;
using pelmar::pdv::Catalogo;
using pelmar::pdv::Operacao;
using pelmar::pdv::OperacaoDesconhecidaError;
using pelmar::pdv::Parametro;
using pelmar::pdv::PdvApi;
using pelmar::pdv::Tipo;
using pelmar::pdv::teste::catalogo_de_teste;
using pelmar::pdv::teste::eco;

namespace {

// Uses a new PdvApi and a new catalogue for each call, so no case depends on an earlier one. The
// arguments are JSON text and must parse, though they need not be a list.
Json chamar(const std::string& nome, const std::string& argumentos) {
    PdvApi api;
    return catalogo_de_teste().chamar(api, nome, Json::parse(argumentos));
}

// Turns a refusal of the arguments into its message so that tables can compare text. A call that
// goes through gives "(aceito)", which matches no expected message, and other exceptions pass on
// to the test.
std::string recusa(const std::string& nome, const std::string& argumentos) {
    try {
        chamar(nome, argumentos);
    } catch (const ArgumentosInvalidosError& e) {
        return e.what();
    }
    return "(aceito)";
}

}  // namespace

TEST(Despacho, padroes_deixados_de_fora_sao_preenchidos_em_ordem) {
    struct Caso {
        std::string operacao, argumentos, completos;
    };
    // The third column is the list the operation received. For sangria, ["10"] fills one of three
    // parameters, so "" and null are appended in order; an explicit null for the last one gives
    // the same list as leaving it out.
    const std::vector<Caso> casos = {
        {"sangria", R"(["10"])", R"(["10","",null])"},
        {"sangria", R"(["10","troco"])", R"(["10","troco",null])"},
        {"sangria", R"(["10","",{"login":"ana","senha":"x"}])", R"(["10","",{"login":"ana","senha":"x"}])"},
        {"sangria", R"(["10","",null])", R"(["10","",null])"},
        {"ultimas_vendas", R"([])", R"([20])"},
        {"ultimas_vendas", R"([5])", R"([5])"},
        {"calcular_venda", R"([[{"produto_id":1,"quantidade":"2"}]])", R"([[{"produto_id":1,"quantidade":"2"}],0])"},
        {"status", R"([])", R"([])"},
    };
    for (const auto& c : casos)
        EXPECT_EQ(chamar(c.operacao, c.argumentos), Json::parse(c.completos)) << c.operacao << c.argumentos;
}

TEST(Despacho, argumentos_errados_sao_recusados_com_mensagem_clara) {
    struct Caso {
        std::string operacao, argumentos, mensagem;
    };
    const std::vector<Caso> casos = {
        {"sangria", R"([])", "Falta o argumento 'valor' de sangria."},
        {"sangria", R"(["10","",null,1])", "sangria aceita no máximo 3 argumentos, mas recebeu 4."},
        {"ultimas_vendas", R"([1,2])", "ultimas_vendas aceita no máximo 1 argumento, mas recebeu 2."},
        {"status", R"([null])", "status aceita no máximo 0 argumentos, mas recebeu 1."},
        {"sangria", R"([10])", "O argumento 'valor' de sangria deve ser um texto."},
        {"sangria", R"(["10",null])", "O argumento 'motivo' de sangria deve ser um texto."},
        {"sangria", R"(["10","","ana"])", "O argumento 'autorizacao' de sangria deve ser um dicionário."},
        {"ultimas_vendas", R"([2.5])", "O argumento 'limite' de ultimas_vendas deve ser um número inteiro."},
        {"ultimas_vendas", R"(["5"])", "O argumento 'limite' de ultimas_vendas deve ser um número inteiro."},
        {"calcular_venda", R"([{}])", "O argumento 'itens' de calcular_venda deve ser uma lista."},
        {"sangria", R"({"valor":"10"})", "Os argumentos de sangria devem vir numa lista."},
        {"status", R"("")", "Os argumentos de status devem vir numa lista."},
    };
    for (const auto& c : casos) EXPECT_EQ(recusa(c.operacao, c.argumentos), c.mensagem) << c.argumentos;
}

TEST(Despacho, nome_desconhecido_e_recusado_antes_dos_argumentos) {
    try {
        // The arguments are not a list and would be refused on their own, so getting the
        // unknown-name error proves that the name is looked up first.
        chamar("apagar_tudo", R"({"nem":"lista"})");
        FAIL() << "aceitou uma operação que não existe";
    } catch (const OperacaoDesconhecidaError& e) {
        EXPECT_STREQ(e.what(), "Operação desconhecida: apagar_tudo.");
    }
}

TEST(Despacho, catalogo_recusa_nome_privado_repetido_ou_aridade_trocada) {
    // These are mistakes in the table itself, so they must surface as logic_error when the
    // catalogue is built and not when a page makes a call.
    EXPECT_THROW(Catalogo({eco("_json", {})}), std::logic_error);
    EXPECT_THROW(Catalogo({eco("", {})}), std::logic_error);
    EXPECT_THROW(Catalogo({eco("status", {}), eco("status", {})}), std::logic_error);
    // One parameter is described for a method that takes none from the page, and the mismatch is
    // caught while the row is being made, before any catalogue holds it.
    EXPECT_THROW(pelmar::pdv::operacao("minimizar", &PdvApi::minimizar, {{"x", Tipo::Qualquer, std::nullopt}}),
                 std::logic_error);
}

TEST(Despacho, descricao_da_pagina_traz_nomes_e_padroes) {
    // A parameter without "padrao" is required. A default of null is still written out, so the
    // page can tell it from having no default.
    EXPECT_EQ(catalogo_de_teste().descrever()["sangria"],
              Json::parse(R"([{"nome":"valor"},{"nome":"motivo","padrao":""},{"nome":"autorizacao","padrao":null}])"));
    EXPECT_EQ(catalogo_de_teste().descrever()["status"], Json::array());
}

// What an operation lets escape is answered in the envelope, the detail only in the log; the
// refusals of the dispatch itself keep their own kinds for the shells.
TEST(Despacho, erro_inesperado_da_operacao_vira_envelope_e_o_detalhe_vai_para_o_log) {
    // The capture ends before the other calls, so the log holds only what "quebrar" wrote.
    testing::internal::CaptureStderr();
    Json r = chamar("quebrar", "[]");
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_EQ(r, Json({{"ok", false},
                       {"erro", "Erro inesperado em quebrar. O detalhe ficou registrado no log do programa; "
                                "tente de novo e, se repetir, chame o suporte."}}));
    EXPECT_NE(log.find("pelmar_pdv: erro inesperado em quebrar: disco cheio\n"), std::string::npos) << log;
    // recusa catches only ArgumentosInvalidosError, so this also proves that the refusal is still
    // thrown and not turned into an envelope.
    EXPECT_EQ(recusa("sangria", "[10]"), "O argumento 'valor' de sangria deve ser um texto.");
    PdvApi api;
    EXPECT_THROW(catalogo_de_teste().chamar(api, "nao_existe", Json::array()), OperacaoDesconhecidaError);
}

// The core's own error kinds reach the page with their message even when the operation did not
// name them; only what no kind describes is reduced to the generic message.
TEST(Despacho, erro_do_nucleo_que_escapa_mostra_a_sua_mensagem) {
    PELMAR_ERRO_VALOR(RecusaDeTeste);
    PELMAR_ERRO_RECURSO(RecursoDeTeste);
    // Makes an operation that throws a copy of the given error. The generic parameter keeps the
    // concrete type, so the dispatch catches exactly the kind that was passed in and not a base
    // class.
    auto lancar = [](auto erro) {
        return [erro](PdvApi&, const std::vector<Json>&) -> Json { throw erro; };
    };
    const Catalogo catalogo({
        Operacao{"recusa", {}, lancar(RecusaDeTeste("Quantidade inválida."))},
        Operacao{"recurso", {}, lancar(RecursoDeTeste("Impressora desligada."))},
        Operacao{"concorrente", {}, lancar(pelmar::core::EscritaConcorrenteError("Outro programa gravou. Tente de novo.", 5))},
        Operacao{"banco", {}, lancar(pelmar::ErroBanco("disk I/O error em /dados/empresa.db", 10, true))},
        Operacao{"estouro", {}, lancar(std::overflow_error("Valor decimal fora do intervalo."))},
    });
    PdvApi api;
    // The first three messages reach the page word for word. The database error and the standard
    // overflow are replaced by the generic text, which names only the operation, so the file path
    // in the database message stays out of the answer.
    const std::pair<const char*, const char*> casos[] = {
        {"recusa", "Quantidade inválida."},
        {"recurso", "Impressora desligada."},
        {"concorrente", "Outro programa gravou. Tente de novo."},
        {"banco", "Erro inesperado em banco. O detalhe ficou registrado no log do programa; tente de novo e, se repetir, "
                  "chame o suporte."},
        {"estouro", "Erro inesperado em estouro. O detalhe ficou registrado no log do programa; tente de novo e, se "
                    "repetir, chame o suporte."},
    };
    for (const auto& [nome, erro] : casos) {
        testing::internal::CaptureStderr();
        Json r = catalogo.chamar(api, nome, Json::array());
        const std::string log = testing::internal::GetCapturedStderr();
        EXPECT_EQ(r, Json({{"ok", false}, {"erro", erro}})) << nome;
        // The detail hidden from the page must still be found in the log, or the failure could not
        // be diagnosed.
        if (std::string(nome) == "banco") {
            EXPECT_NE(log.find("disk I/O error em /dados/empresa.db"), std::string::npos) << log;
        }
        if (std::string(nome) == "recusa") {
            // An error that explains itself to the user is an ordinary refusal, so it must write
            // nothing to the log.
            EXPECT_EQ(log, "");
        }
    }
}

// A long operation answers what escapes it as the quick ones do, whether it escapes while the
// call is prepared on the loop or from the work on its own thread.
TEST(Despacho, operacao_longa_responde_o_que_escapa_do_preparo_e_do_trabalho_como_as_outras) {
    PELMAR_ERRO_VALOR(RecusaDeTeste);
    using pelmar::pdv::Longa;
    using pelmar::pdv::Trabalho;
    // The quick function is null in these rows and the long one follows it. "no_preparo" throws
    // before it has returned any work, while "no_trabalho" returns a Trabalho whose function
    // throws when it runs.
    const Catalogo catalogo({
        Operacao{"no_preparo", {}, nullptr,
                 [](PdvApi&, const std::vector<Json>&) -> Longa { throw RecusaDeTeste("Servidor não configurado."); }},
        Operacao{"no_trabalho", {}, nullptr,
                 [](PdvApi&, const std::vector<Json>&) -> Longa {
                     return Trabalho{{}, [](std::stop_token) -> Json { throw RecusaDeTeste("Senha recusada."); }};
                 }},
        Operacao{"concluida", {}, nullptr,
                 [](PdvApi&, const std::vector<Json>&) -> Longa {
                     return Trabalho{{}, [](std::stop_token) -> Json { return {{"ok", true}, {"enviados", 3}}; }};
                 }},
    });
    PdvApi api;
    EXPECT_EQ(catalogo.chamar(api, "no_preparo", Json::array()), Json({{"ok", false}, {"erro", "Servidor não configurado."}}));
    // Called straight on the catalogue, a long operation still gives its final JSON, so chamar
    // runs the work to its end before returning.
    EXPECT_EQ(catalogo.chamar(api, "no_trabalho", Json::array()), Json({{"ok", false}, {"erro", "Senha recusada."}}));
    EXPECT_EQ(catalogo.chamar(api, "concluida", Json::array()), Json({{"ok", true}, {"enviados", 3}}));
    // A row is quick or long, never both nor neither.
    EXPECT_THROW(Catalogo({Operacao{"nenhum", {}, nullptr}}), std::logic_error);
}
