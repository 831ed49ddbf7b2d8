/*
 * Exercises the bridge between the counter page and the program: window commands, conversion of
 * values to JSON, answer envelopes, logo encoding and the catalogue of operations. Window commands
 * go through the catalogue to a window that only counts them, and they have an effect only after
 * definir_janela. The underscore helpers are called directly on PdvApi, because the catalogue must
 * refuse their names. The catalogue itself is compared with a table written by hand, and a further
 * list names operations that have to be present.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "apoio/pasta_temporaria.h"
#include "pelmar_core/base/decimal.h"
#include "pelmar_pdv/api.h"

using pelmar::Decimal;
using pelmar::Json;
using pelmar::pdv::PdvApi;
using pelmar::teste::PastaTemporaria;

namespace {

// Counts the commands it receives, so a test can tell how many times each one arrived and that no
// other did.
struct JanelaDeTeste : pelmar::pdv::Janela {
    int telas_cheias = 0, minimizacoes = 0, fechamentos = 0;
    void alternar_tela_cheia() override { ++telas_cheias; }
    void minimizar() override { ++minimizacoes; }
    void fechar() override { ++fechamentos; }
    // Answers as if no file had been chosen, so no dialog is needed.
    std::optional<std::string> escolher_arquivo(const std::string&, const std::vector<FiltroArquivo>&) override {
        return std::nullopt;
    }
};

// Binary mode keeps the bytes exactly as given. The stream closes on return, so the content is
// complete before the caller has it read.
void gravar(const std::filesystem::path& arquivo, const std::string& conteudo) {
    std::ofstream saida(arquivo, std::ios::binary);
    saida << conteudo;
}

}  // namespace

// Without a window, each command is a silent no-op, both when called directly and through the
// catalogue.
TEST(OperacoesDeJanela, operacoes_de_janela_antes_de_definir_janela_nao_fazem_nada) {
    PdvApi api;
    EXPECT_NO_THROW(api.alternar_tela_cheia());
    EXPECT_NO_THROW(api.minimizar());
    EXPECT_NO_THROW(api.fechar());
    // Through the page's road as well: they answer nothing, not an envelope.
    for (const char* nome : {"alternar_tela_cheia", "minimizar", "fechar"})
        EXPECT_TRUE(pelmar::pdv::catalogo_pdv().chamar(api, nome, Json::array()).is_null()) << nome;
}

TEST(OperacoesDeJanela, depois_de_definir_janela_cada_operacao_chega_a_janela) {
    PdvApi api;
    JanelaDeTeste janela;
    // The window is handed over by pointer, so the counts read below come from this same object.
    api.definir_janela(&janela);
    const auto& catalogo = pelmar::pdv::catalogo_pdv();
    catalogo.chamar(api, "alternar_tela_cheia", Json::array());
    // Called twice on purpose: a count of 2 shows that each call is passed on, which a single call
    // could not.
    catalogo.chamar(api, "alternar_tela_cheia", Json::array());
    catalogo.chamar(api, "minimizar", Json::array());
    catalogo.chamar(api, "fechar", Json::array());
    EXPECT_EQ(janela.telas_cheias, 2);
    EXPECT_EQ(janela.minimizacoes, 1);
    EXPECT_EQ(janela.fechamentos, 1);
}

TEST(Json, decimal_vira_numero_de_ponto_flutuante_do_mesmo_valor) {
    // The amount is built from text, so the Decimal holds exactly 12.34 before it is converted.
    const Json v = PdvApi::_json(Decimal::de_texto("12.34"));
    ASSERT_TRUE(v.is_number_float());
    EXPECT_DOUBLE_EQ(v.get<double>(), 12.34);
    // Whole amounts too: the page always gets a number it can format as money.
    const Json dez = PdvApi::_json(Decimal::de_texto("10.00"));
    ASSERT_TRUE(dez.is_number_float());
    // The text form shows the difference: a floating-point 10 is written as 10.0, an integer as
    // 10.
    EXPECT_EQ(dez.dump(), "10.0");
    EXPECT_DOUBLE_EQ(PdvApi::_json(Decimal::de_texto("-0.05")).get<double>(), -0.05);
}

TEST(Json, inteiro_e_texto_passam_inalterados) {
    const Json inteiro = PdvApi::_json(7);
    ASSERT_TRUE(inteiro.is_number_integer());
    EXPECT_EQ(inteiro.get<int>(), 7);
    // Text that looks like an amount must stay text; only the type decides the conversion, never
    // the content.
    const Json texto = PdvApi::_json(std::string("12.34"));
    ASSERT_TRUE(texto.is_string());
    EXPECT_EQ(texto.get<std::string>(), "12.34");
    // An optional without a value becomes null, not zero, so the page can tell a missing amount
    // from a zero one.
    EXPECT_TRUE(PdvApi::_json(std::optional<Decimal>{}).is_null());
}

TEST(Envelope, sem_login_pede_o_login) {
    // Other tests compare answers with _sem_login itself, so this is where its exact content is
    // fixed. The requer_login key sets it apart from an ordinary failure.
    EXPECT_EQ(PdvApi::_sem_login(),
              Json::parse(R"({"ok": false, "erro": "Faça login para continuar.", "requer_login": true})"));
}

TEST(Envelope, sucesso_junta_as_chaves_ao_lado_de_ok) {
    // The dumped text is compared, not the object, so order counts as well: ok comes first, then
    // the keys in the order given.
    EXPECT_EQ(PdvApi::_sucesso({{"caixa_id", 3}, {"saldo", 10.5}}).dump(),
              R"({"ok":true,"caixa_id":3,"saldo":10.5})");
    EXPECT_EQ(PdvApi::_falha("Caixa fechado.").dump(), R"({"ok":false,"erro":"Caixa fechado."})");
}

TEST(Logotipo, sem_arquivo_regular_o_logotipo_e_texto_vazio) {
    PastaTemporaria pasta;
    // A folder with an image extension shows that the name alone is not enough; the path must lead
    // to a regular file.
    std::filesystem::create_directory(pasta / "pasta.png");
    EXPECT_EQ(PdvApi::_logotipo_base64(std::nullopt), "");
    // A path that is present but empty is treated like one that is absent.
    EXPECT_EQ(PdvApi::_logotipo_base64(std::string()), "");
    EXPECT_EQ(PdvApi::_logotipo_base64((pasta / "pasta.png").string()), "");
    EXPECT_EQ(PdvApi::_logotipo_base64((pasta / "nao_existe.png").string()), "");
}

// The cases cover upper-case extensions, an unknown extension and none at all, the last two
// falling back to PNG. An empty file still gives the prefix with nothing after it, unlike a
// missing file, which gives empty text. Four bytes leave one over after the first group of three,
// hence the == at the end.
TEST(Logotipo, tipo_vem_da_extensao_e_png_quando_desconhecido) {
    PastaTemporaria pasta;
    struct Caso {
        std::string nome, conteudo, esperado;
    };
    // Base64 worked by hand: FF D8 FF -> "/9j/", "abc" -> "YWJj", "abcd" -> "YWJjZA==".
    const std::vector<Caso> casos = {
        {"logo.jpg", "\xff\xd8\xff", "data:image/jpeg;base64,/9j/"},
        {"LOGO.JPG", "\xff\xd8\xff", "data:image/jpeg;base64,/9j/"},
        {"logo.png", "abc", "data:image/png;base64,YWJj"},
        {"logo.gif", "abcd", "data:image/gif;base64,YWJjZA=="},
        {"logo.extensao_sem_tipo", "abc", "data:image/png;base64,YWJj"},
        {"logotipo", "abcd", "data:image/png;base64,YWJjZA=="},
        {"vazio.png", "", "data:image/png;base64,"},
    };
    for (const auto& c : casos) {
        gravar(pasta / c.nome, c.conteudo);
        EXPECT_EQ(PdvApi::_logotipo_base64((pasta / c.nome).string()), c.esperado) << c.nome;
    }
}

TEST(Logotipo, arquivo_grande_e_codificado_inteiro_como_o_base64_do_sistema) {
    PastaTemporaria pasta;
    std::string conteudo;
    // The factor is odd, so the bytes run through all 256 values before repeating: 0, 239, 222 and
    // so on. The largest product, 200000 * 7919 = 1583800000, still fits in a 32-bit int. The
    // length is a multiple of 3, so the result is 66667 groups of four characters without padding.
    for (int i = 0; i < 200001; ++i) conteudo.push_back(static_cast<char>((i * 7919) % 256));
    gravar(pasta / "grande.png", conteudo);

    std::string referencia;
    // The -w0 option turns off line wrapping, since line breaks would make the reference differ
    // from the single line expected. The quotes keep a path with spaces in one piece.
    const std::string comando = "base64 -w0 '" + (pasta / "grande.png").string() + "'";
    FILE* saida = popen(comando.c_str(), "r");
    ASSERT_NE(saida, nullptr);
    char bloco[4096];
    // The block is not null-terminated, so exactly n bytes are appended each time. The loop ends
    // when fread returns 0.
    for (size_t n; (n = fread(bloco, 1, sizeof bloco, saida)) > 0;) referencia.append(bloco, n);
    // A status other than 0 means the command failed, and its output must not be used as the
    // reference.
    ASSERT_EQ(pclose(saida), 0);

    EXPECT_EQ(PdvApi::_logotipo_base64((pasta / "grande.png").string()), "data:image/png;base64," + referencia);
}

// The catalogue of the page, transcribed by hand: every operation the page may ever call, with
// its parameters in order and the default of each (absent: required; null: none).
namespace {

using Parametros = std::vector<std::pair<std::string, std::optional<Json>>>;
const std::optional<Json> OBRIGATORIO;
// Not the same as the empty optional above: this one holds a value, JSON null, so the parameter
// may be left out. The two compare unequal, which is how the catalogue test tells a required
// parameter from one that defaults to null.
const std::optional<Json> NENHUM = Json(nullptr);

// Built on the first call and kept afterwards. That call comes from a running test, so the two
// constants copied into the table are already initialized.
const std::map<std::string, Parametros>& catalogo_publico() {
    static const std::map<std::string, Parametros> c = {
        {"alternar_tela_cheia", {}},
        {"minimizar", {}},
        {"fechar", {}},
        {"abrir_retaguarda", {}},
        {"listar_empresas_instaladas", {}},
        {"trocar_empresa", {{"empresa_id", OBRIGATORIO}}},
        {"entrar", {{"login", OBRIGATORIO}, {"senha", OBRIGATORIO}, {"empresa_id", NENHUM}}},
        {"sair", {}},
        {"trocar_senha", {{"senha_atual", OBRIGATORIO}, {"nova", OBRIGATORIO}}},
        {"sessao_atual", {}},
        {"autorizar", {{"login", OBRIGATORIO}, {"senha", OBRIGATORIO}, {"chave", OBRIGATORIO}}},
        {"status", {}},
        {"abrir_caixa", {{"valor", Json("0")}}},
        {"resumo_caixa", {}},
        {"sangria", {{"valor", OBRIGATORIO}, {"motivo", Json("")}, {"autorizacao", NENHUM}}},
        {"suprimento", {{"valor", OBRIGATORIO}, {"motivo", Json("")}, {"autorizacao", NENHUM}}},
        {"fechar_caixa", {{"valor_informado", OBRIGATORIO}, {"tratamento", Json("Nenhum")}, {"observacao", Json("")}}},
        {"buscar_produto", {{"codigo_barras", OBRIGATORIO}, {"quantidade", Json("1")}}},
        {"ler_balanca", {}},
        {"buscar_produtos_por_descricao", {{"termo", OBRIGATORIO}}},
        {"consultar_preco", {{"termo", OBRIGATORIO}}},
        {"conferir_documento", {{"documento", OBRIGATORIO}}},
        {"cancelar_item",
         {{"itens", OBRIGATORIO}, {"linha", OBRIGATORIO}, {"cliente_id", NENHUM}, {"desconto_manual", Json("0")},
          {"pontos_resgatar", Json(0)}}},
        {"calcular_venda",
         {{"itens", OBRIGATORIO}, {"cliente_id", NENHUM}, {"desconto_manual", Json("0")}, {"pontos_resgatar", Json(0)}}},
        {"finalizar_venda",
         {{"itens", OBRIGATORIO}, {"forma_pagamento", Json("Dinheiro")}, {"cliente_id", NENHUM}, {"cpf_cnpj", Json("")},
          {"desconto_manual", Json("0")}, {"pontos_resgatar", Json(0)}, {"condicao_pagamento_id", NENHUM},
          {"cliente_nfe_id", NENHUM}, {"pedido_id", NENHUM}, {"autorizacao", NENHUM}}},
        {"gerar_pedido", {{"itens", OBRIGATORIO}, {"cliente_id", NENHUM}, {"desconto_manual", Json("0")}}},
        {"buscar_pedido", {{"numero", OBRIGATORIO}}},
        {"cancelar_venda", {{"numero", OBRIGATORIO}, {"motivo", OBRIGATORIO}, {"autorizacao", NENHUM}}},
        {"ultimas_vendas", {{"limite", Json(20)}}},
        {"itens_disponiveis_devolucao", {{"numero_venda", OBRIGATORIO}}},
        {"registrar_devolucao",
         {{"numero_venda", OBRIGATORIO}, {"itens", OBRIGATORIO}, {"motivo", OBRIGATORIO}, {"tipo", Json("Devolucao")},
          {"autorizacao", NENHUM}}},
        {"buscar_clientes", {{"termo", Json("")}}},
        {"listar_condicoes_pagamento", {}},
        {"formas_pagamento", {}},
        {"obter_configuracoes", {}},
        {"salvar_configuracoes",
         {{"impressora", OBRIGATORIO}, {"terminal", OBRIGATORIO}, {"nfce", NENHUM}, {"nfe", NENHUM},
          {"personalizacao", NENHUM}, {"autorizacao", NENHUM}}},
        {"selecionar_logotipo", {{"autorizacao", NENHUM}}},
        {"limpar_logotipo", {{"autorizacao", NENHUM}}},
        {"estado_sincronizacao", {}},
        {"sincronizar", {}},
        {"reimprimir", {{"venda_id", OBRIGATORIO}}},
        {"reimprimir_nfce", {{"venda_id", OBRIGATORIO}}},
        {"imprimir_teste", {}},
        {"estado_impressora", {}},
        {"abrir_gaveta", {{"autorizacao", NENHUM}}},
        {"emitir_nfce", {{"venda_id", OBRIGATORIO}}},
        {"transmitir_contingencia", {}},
        {"estado_nfce", {}},
        {"nfe_habilitada", {}},
        {"buscar_cliente_nfe", {{"documento", OBRIGATORIO}}},
        {"criar_cliente_nfe", {{"dados", OBRIGATORIO}}},
        {"buscar_mensagens", {}},
        {"listar_avisos", {}},
        {"marcar_mensagem_lida", {{"mensagem_id", OBRIGATORIO}}},
        {"ler_configuracao", {{"chave", OBRIGATORIO}}},
        {"salvar_configuracao", {{"chave", OBRIGATORIO}, {"dados", OBRIGATORIO}, {"autorizacao", NENHUM}}},
        {"descrever_configuracao", {{"chave", OBRIGATORIO}}},
        {"enviar_certificado",
         {{"nome", OBRIGATORIO}, {"conteudo_base64", OBRIGATORIO}, {"senha", Json("")}, {"autorizacao", NENHUM}}},
        {"selecionar_certificado", {{"senha", Json("")}, {"autorizacao", NENHUM}}},
        {"testar_certificado", {{"senha", Json("")}, {"autorizacao", NENHUM}}},
        {"status_servico_nfe", {{"modelo", Json("")}}},
        {"salvar_chave_portal", {{"chave", OBRIGATORIO}, {"autorizacao", NENHUM}}},
    };
    return c;
}

}  // namespace

// The check runs from the catalogue to the table: an operation added to the program must be
// entered in the table with its parameters. A table entry that the catalogue lacks is not reported
// here; the last test names those that must exist.
TEST(Catalogo, cada_operacao_listada_e_publica_com_os_argumentos_e_padroes_do_catalogo) {
    const auto& publico = catalogo_publico();
    for (const auto& op : pelmar::pdv::catalogo_pdv().operacoes()) {
        auto esperado = publico.find(op.nome);
        // Fatal, because the lines below read through this iterator and it may not be the end of
        // the map.
        ASSERT_NE(esperado, publico.end()) << op.nome << " não é uma operação pública da página";
        // Equal sizes are needed before the loop, which uses one index for both lists.
        ASSERT_EQ(op.parametros.size(), esperado->second.size()) << op.nome;
        for (size_t i = 0; i < op.parametros.size(); ++i) {
            const auto& p = op.parametros[i];
            EXPECT_EQ(p.nome, esperado->second[i].first) << op.nome;
            // The kind of value counts as well: desconto_manual defaults to the text 0 and
            // pontos_resgatar to the number 0, and the two are not interchangeable.
            EXPECT_EQ(p.padrao, esperado->second[i].second) << op.nome << "." << p.nome;
            if (p.nome == "autorizacao") {
                // With the credential in last place, the other arguments keep their positions
                // whether or not one is sent.
                EXPECT_EQ(i, op.parametros.size() - 1) << op.nome << ": a credencial vem por último";
                EXPECT_EQ(p.tipo, pelmar::pdv::Tipo::Dicionario) << op.nome;
            }
        }
    }
}

// These names exist in the program, some of them called directly in the tests above, but the page
// must be able neither to find nor to call them.
TEST(Catalogo, janela_e_nomes_privados_nunca_chegam_a_pagina) {
    PdvApi api;
    JanelaDeTeste janela;
    api.definir_janela(&janela);
    const auto& catalogo = pelmar::pdv::catalogo_pdv();
    for (const char* nome : {"definir_janela", "_window", "_json", "_sem_login", "_logotipo_base64", "_usuario",
                             "_terminal", "_permitir", "_terminal_atual", "_pulsar", "_operador", "_grupo_do_operador",
                             "_erro_permissao", "_cliente_dict", "_sucesso", "_falha"}) {
        EXPECT_EQ(catalogo.procurar(nome), nullptr) << nome;
        // The name must be refused as unknown, whatever the arguments. The single null is there so
        // that a call does not come without any.
        EXPECT_THROW(catalogo.chamar(api, nome, Json::array({nullptr})), pelmar::pdv::OperacaoDesconhecidaError)
            << nome;
    }
    // All three counters are still zero, so none of the refused calls reached the window.
    EXPECT_EQ(janela.telas_cheias + janela.minimizacoes + janela.fechamentos, 0);
    // The counterpart: the three window commands themselves stay available, so the names above are
    // not missing just because the catalogue is empty.
    for (const char* nome : {"alternar_tela_cheia", "minimizar", "fechar"})
        EXPECT_NE(catalogo.procurar(nome), nullptr) << nome;
}

// Only presence is checked and nothing is run; names, order and defaults of the parameters are
// left to the comparison with the table. Operations that are in the table but not in this list,
// such as limpar_logotipo, are not required here.
TEST(Catalogo, toda_operacao_de_entrada_status_e_balcao_esta_no_catalogo) {
    const auto& catalogo = pelmar::pdv::catalogo_pdv();
    for (const char* nome :
         {"listar_empresas_instaladas", "trocar_empresa", "entrar", "sair", "trocar_senha", "sessao_atual", "autorizar",
          "status", "abrir_caixa", "resumo_caixa", "sangria", "suprimento", "fechar_caixa", "buscar_produto",
          "buscar_produtos_por_descricao", "calcular_venda", "finalizar_venda", "gerar_pedido", "buscar_pedido",
          "cancelar_venda", "ultimas_vendas", "itens_disponiveis_devolucao", "registrar_devolucao", "buscar_clientes",
          "listar_condicoes_pagamento", "formas_pagamento", "ler_balanca", "emitir_nfce", "estado_nfce",
          "nfe_habilitada", "buscar_cliente_nfe", "criar_cliente_nfe", "transmitir_contingencia", "reimprimir",
          "imprimir_teste", "estado_impressora", "reimprimir_nfce", "abrir_gaveta", "consultar_preco",
          "conferir_documento", "cancelar_item", "ler_configuracao", "salvar_configuracao", "estado_sincronizacao",
          "sincronizar"})
        EXPECT_NE(catalogo.procurar(nome), nullptr) << nome;
}
