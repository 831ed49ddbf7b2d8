// The real program in browser mode, as the page reaches it: bad arguments answered without
// harm, two programs on one fresh data folder, and the shop the end-to-end fixture sets up.
#include <gtest/gtest.h>

#include <algorithm>
#include <barrier>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <thread>
#include <vector>

#include "apoio/pasta_temporaria.h"
#include "apoio/programa_navegador.h"
#include "pelmar_core/dados/sessao.h"
#include "pelmar_core/services/sistema/sistema_service.h"

using namespace pelmar;
using pelmar::teste::PastaTemporaria;
using pelmar::teste::ProgramaNavegador;

namespace {

// Starts the built counter program on a temporary data folder, drives it through the operations
// its page calls, and then checks what it left on disk. Answers are judged twice: by the JSON that
// comes back, and by counting rows in the database files through contar, which opens them from
// this process. Calls that need an operator come after entrar, and sales come after abrir_caixa.
// The last case lets the fixture program fill the folder first and takes identifiers and
// credentials from the JSON it prints.
const std::filesystem::path PROGRAMA = std::filesystem::path(PELMAR_DIR_BUILD) / "pelmar_pdv";
const std::filesystem::path FIXTURE = std::filesystem::path(PELMAR_DIR_BUILD) / "loja_fixture";

// The starter catalogue every fresh company file gets.
constexpr const char* LEITE = "7891000315507";

// Opens the file beside the program, so it sees only what was committed. The query must give one
// integer: the result is dereferenced unchecked, and std::get throws on another type. A COUNT
// fits, since it returns a row even over an empty table.
int64_t contar(const std::filesystem::path& banco, const std::string& sql) {
    core::Sessao s(core::Motor::abrir(banco));
    return std::get<int64_t>(*s.escalar(sql));
}

std::filesystem::path banco_padrao(const PastaTemporaria& pasta) { return pasta / "PelmarPDV" / "pelmar_pdv.db"; }

// A failed ASSERT returns from this helper only, so the test that called it carries on with its
// next line.
void entrar(ProgramaNavegador& p, const std::string& login, const std::string& senha) {
    auto r = p.chamar("entrar", {login, senha});
    ASSERT_EQ(r["ok"], true) << r.dump();
}

// Throws where entrar asserts, because ASSERT macros need a function returning void. The exception
// ends the test and carries the program's whole answer.
int64_t id_do_produto(ProgramaNavegador& p, const std::string& codigo) {
    auto r = p.chamar("buscar_produto", {codigo});
    if (r["ok"] != true) throw std::runtime_error(r.dump());
    return r["produto"]["id"].get<int64_t>();
}

// A file that can't be opened reads as an empty string, so a missing receipt shows up as text not
// found.
std::string conteudo(const std::filesystem::path& arquivo) {
    std::ifstream f(arquivo, std::ios::binary);
    return {std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
}

}  // namespace

TEST(Programa, argumentos_ruins_respondem_ok_falso_e_a_proxima_chamada_segue_sem_nada_pela_metade) {
    PastaTemporaria pasta;
    ProgramaNavegador p(PROGRAMA, pasta.caminho());
    entrar(p, "admin", "admin");
    ASSERT_EQ(p.chamar("abrir_caixa", {"100"})["ok"], true);
    const int64_t leite = id_do_produto(p, LEITE);
    // Far beyond the 19 digits of a 64-bit integer, so a conversion to one would overflow.
    const std::string quarenta_digitos(40, '9');

    struct Caso {
        std::string operacao, corpo;
        int status;
        std::string erro;
    };
    // A 400 goes with an argument of the wrong type, and its message names both argument and
    // operation. A 200 with ok false is a refusal of a value of acceptable type: "dez" is text, as
    // sangria takes, but no number. The same forty digits get a different message from
    // finalizar_venda than from buscar_produto.
    const std::vector<Caso> casos = {
        {"trocar_empresa", R"(["um"])", 400, "O argumento 'empresa_id' de trocar_empresa deve ser um número inteiro."},
        {"calcular_venda", R"([[{"produto_id": 1, "quantidade": "1"}], "abc"])", 400,
         "O argumento 'cliente_id' de calcular_venda deve ser um número inteiro."},
        {"sangria", R"(["10", "troco", ["admin", "admin"]])", 400,
         "O argumento 'autorizacao' de sangria deve ser um dicionário."},
        {"finalizar_venda", R"([[{"quantidade": "1"}]])", 200, "Item 1 do carrinho sem produto_id."},
        {"finalizar_venda", "[[{\"produto_id\": " + std::to_string(leite) + ", \"quantidade\": \"" + quarenta_digitos +
                                "\"}]]",
         200, "Quantidade acima do máximo de uma linha (999999999.999)."},
        {"buscar_produto", "[\"" + std::string(LEITE) + "\", \"" + quarenta_digitos + "\"]", 200,
         "Quantidade inválida: informe um número maior que zero, com até 3 casas decimais."},
        {"ultimas_vendas", R"(["muitas"])", 200, "Limite inválido: informe um número inteiro maior que zero."},
        {"ultimas_vendas", R"([0])", 200, "Limite inválido: informe um número inteiro maior que zero."},
        {"sangria", R"(["dez"])", 200, "Valor da sangria: valor numérico inválido."},
        {"finalizar_venda", R"([{"produto_id": 1}])", 400, "O argumento 'itens' de finalizar_venda deve ser uma lista."},
    };
    for (const auto& c : casos) {
        auto r = p.post(c.operacao, c.corpo);
        EXPECT_EQ(r.status, c.status) << c.operacao << " " << c.corpo;
        // Parsing without exceptions turns a body that isn't JSON into a discarded value, which
        // fails this comparison and lets the remaining cases run.
        EXPECT_EQ(Json::parse(r.corpo, nullptr, false), Json({{"ok", false}, {"erro", c.erro}}))
            << c.operacao << " " << c.corpo;
        // Whatever came before, the next call is answered.
        EXPECT_EQ(p.chamar("status")["ok"], true);
    }
    // Three of the bad calls were sangria, one with a valid amount of 10 and a bad authorization.
    // A second movement here would mean one of them went through.
    auto resumo = p.chamar("resumo_caixa");
    EXPECT_EQ(resumo["movimentos"].size(), 1u) << "only the opening fund: " << resumo.dump();
    EXPECT_EQ(resumo["saldo_dinheiro"], 100.0);
    EXPECT_EQ(p.chamar("ultimas_vendas")["vendas"], Json::array());
    // Stopped before the counts, so they read a file this program no longer has open.
    EXPECT_TRUE(p.parar()) << "the program ended without a crash";
    EXPECT_EQ(contar(banco_padrao(pasta), "SELECT COUNT(*) FROM vendas"), 0);
    EXPECT_EQ(contar(banco_padrao(pasta), "SELECT COUNT(*) FROM venda_itens"), 0);
    EXPECT_EQ(contar(banco_padrao(pasta), "SELECT COUNT(*) FROM movimentacoes_estoque"), 0);
}

// Both programs share one folder, so whatever keeps accounts and sale numbers unique has to work
// between processes, not just between threads.
TEST(Programa, dois_programas_na_mesma_pasta_nova_criam_um_administrador_e_numeram_200_vendas_sem_repetir) {
    PastaTemporaria pasta;
    ProgramaNavegador a(PROGRAMA, pasta.caminho());
    ProgramaNavegador b(PROGRAMA, pasta.caminho());
    std::vector<ProgramaNavegador*> programas = {&a, &b};

    // Both ask for the status at the same moment: neither has found an account yet.
    {
        // Neither thread gets past the barrier until both reach it, which brings the two first
        // calls as close together as possible.
        std::barrier juntos(2);
        std::vector<Json> respostas(2);
        std::vector<std::thread> linhas;
        for (int i = 0; i < 2; ++i)
            linhas.emplace_back([&, i] {
                juntos.arrive_and_wait();
                // Each thread writes only its own slot of a vector sized beforehand, so no lock is
                // needed. The answers are read after both joins.
                respostas[i] = programas[i]->chamar("status");
            });
        for (auto& l : linhas) l.join();
        for (auto& r : respostas) EXPECT_EQ(r["ok"], true) << r.dump();
    }
    EXPECT_EQ(contar(pasta / "PelmarPDV" / "pelmar_instalacao.db", "SELECT COUNT(*) FROM usuarios"), 1);

    for (auto* p : programas) entrar(*p, "admin", "admin");
    // One operator, one cash session on the shared file: both programs take cash into it.
    ASSERT_EQ(programas[0]->chamar("abrir_caixa", {"0"})["ok"], true);
    const int64_t leite = id_do_produto(a, LEITE);
    // One cart with one line. The sale call wraps it again, because the outer array is the
    // argument list: [[{produto_id, quantidade}]].
    const Json itens = Json::array({{{"produto_id", leite}, {"quantidade", "1"}}});
    std::vector<std::vector<int64_t>> numeros(2);
    std::vector<std::vector<std::string>> falhas(2);
    {
        std::barrier juntos(2);
        std::vector<std::thread> linhas;
        for (int i = 0; i < 2; ++i)
            linhas.emplace_back([&, i] {
                juntos.arrive_and_wait();
                for (int n = 0; n < 100; ++n) {
                    auto r = programas[i]->chamar("finalizar_venda", Json::array({itens}));
                    // Refusals are kept per thread and reported after the join, so one failed sale
                    // doesn't stop the others.
                    if (r["ok"] == true)
                        numeros[i].push_back(r["numero"].get<int64_t>());
                    else
                        falhas[i].push_back(r.dump());
                }
            });
        for (auto& l : linhas) l.join();
    }
    // The message is evaluated only when the check fails, so front() is never called on an empty
    // list.
    for (auto& f : falhas) EXPECT_TRUE(f.empty()) << f.front();
    std::vector<int64_t> todos = numeros[0];
    todos.insert(todos.end(), numeros[1].begin(), numeros[1].end());
    std::sort(todos.begin(), todos.end());
    // Two programs with 100 sales each must give exactly 1 to 200. If 57 were handed out twice,
    // the sorted list would hold 57, 57 and differ from there on; a gap or a failed sale breaks
    // the equality too.
    std::vector<int64_t> esperados(200);
    for (int i = 0; i < 200; ++i) esperados[i] = i + 1;
    EXPECT_EQ(todos, esperados);
    // Each program's own numbers rise: a number is taken under the lock, inside its sale.
    for (auto& n : numeros) EXPECT_TRUE(std::is_sorted(n.begin(), n.end()));
    EXPECT_TRUE(a.parar());
    EXPECT_TRUE(b.parar());
    EXPECT_EQ(contar(banco_padrao(pasta), "SELECT COUNT(*) FROM vendas"), 200);
    // Checks the stored numbers as well, since the list above holds only what the programs
    // answered.
    EXPECT_EQ(contar(banco_padrao(pasta), "SELECT COUNT(DISTINCT numero) FROM vendas"), 200);
}

// The schedule is written between two runs of the program, so the second run finds it already
// active when it starts.
TEST(Programa, agenda_de_backup_ativa_copia_o_banco_logo_depois_de_abrir) {
    PastaTemporaria pasta;
    { ProgramaNavegador primeira(PROGRAMA, pasta.caminho()); }  // the first start makes the files
    const auto copias = pasta / "copias";
    {
        // Midnight is past today: a slot the program was closed for, due at once.
        core::registrar_hook_sincronizacao();
        core::Sessao s(core::Motor::abrir(banco_padrao(pasta)));
        core::sistema_service::salvar_configuracao(
            s, "agendamento_backup", {{"ativo", true}, {"horarios", "00:00"}, {"diretorio_destino", copias.string()}});
    }
    ProgramaNavegador p(PROGRAMA, pasta.caminho());
    bool copiou = false;
    // Polls every 100 ms for up to 600 rounds, about a minute, and leaves at the first .db file.
    for (int i = 0; i < 600 && !copiou; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        // The folder may not exist yet. With an error code the iterator becomes the end iterator
        // instead of throwing, and that round finds nothing.
        std::error_code ec;
        for (auto& e : std::filesystem::directory_iterator(copias, ec))
            copiou = copiou || e.path().extension() == ".db";
    }
    EXPECT_TRUE(copiou) << "nenhum backup apareceu em " << copias;
    EXPECT_TRUE(p.parar());
    // Exactly one success: the overdue slot must not run again while the program stays open.
    EXPECT_EQ(contar(banco_padrao(pasta), "SELECT COUNT(*) FROM historicos_backup WHERE sucesso = 1"), 1);
    EXPECT_EQ(contar(banco_padrao(pasta), "SELECT COUNT(*) FROM agendamentos_backup WHERE ultima_execucao IS NOT NULL"), 1);
}

TEST(LojaFixture, monta_a_loja_que_o_balcao_enxerga) {
    PastaTemporaria pasta;
    std::string saida;
    {
        // The shell sets the variable for this one command, which points the fixture at the same
        // folder the program gets below.
        const std::string comando = "LOCALAPPDATA='" + pasta.caminho().string() + "' '" + FIXTURE.string() + "'";
        FILE* f = popen(comando.c_str(), "r");
        ASSERT_NE(f, nullptr);
        char bloco[4096];
        // Reads to the end of the output before pclose, so the fixture can't block on a full pipe
        // and its exit status is final.
        for (size_t n; (n = fread(bloco, 1, sizeof bloco, f)) > 0;) saida.append(bloco, n);
        ASSERT_EQ(pclose(f), 0) << saida;
    }
    // Standard output must be a single JSON document; one extra line printed there makes this
    // parse throw.
    const Json loja = Json::parse(saida);
    ProgramaNavegador p(PROGRAMA, pasta.caminho());

    auto status = p.chamar("status");
    EXPECT_EQ(status["empresa"], "Mercado Pelmar Ltda");
    EXPECT_EQ(status["empresa_ativa_id"], loja["empresa"]["id"]);
    EXPECT_EQ(status["fechamento_cego"], true);
    EXPECT_EQ(status["terminal"], "PDV-01");
    EXPECT_EQ(status["exigir_supervisor_desconto"], true);

    auto caixa = p.chamar("entrar", {"caixa", "caixa123"});
    ASSERT_EQ(caixa["ok"], true) << caixa.dump();
    EXPECT_EQ(caixa["primeiro_acesso"], false);
    const Json& permissoes = caixa.at("permissoes");
    // The missing Descontos key is what makes the discounted sale below ask for a supervisor.
    for (const char* chave : {"Descontos", "CancelarCupom", "Sangria"})
        EXPECT_EQ(std::count(permissoes.begin(), permissoes.end(), chave), 0) << chave;
    for (const char* chave : {"Suprimento", "LeituraX", "DevolucaoProdutos", "TrocarProdutos", "ResgatarPontos"})
        EXPECT_EQ(std::count(permissoes.begin(), permissoes.end(), chave), 1) << chave;

    std::vector<std::string> formas;
    const Json oferecidas = p.chamar("formas_pagamento");
    for (auto& f : oferecidas.at("formas")) formas.push_back(f.at("nome"));
    EXPECT_EQ(formas, (std::vector<std::string>{"Dinheiro", "Cartão de Débito", "Cartão de Crédito", "Pix", "Crediário"}));

    // The code belongs to a package of 12, so asking for 2 gives 2 × 12 = 24 units.
    auto embalagem = p.chamar("buscar_produto", {"17890000000049", "2"});
    EXPECT_EQ(embalagem["quantidade"], 24.0) << embalagem.dump();
    EXPECT_EQ(embalagem["aviso"], "Embalagem lida: 2 × 12.000 = 24.000 UN");

    ASSERT_EQ(p.chamar("abrir_caixa", {"50"})["ok"], true);
    // Relies on the order in which the fixture lists its products: the third is the one priced
    // 12.90 whose name is looked for on the receipt.
    const Json itens = Json::array({{{"produto_id", loja["produtos"][2]["id"]}, {"quantidade", "1"}}});
    auto sem_supervisor = p.chamar("finalizar_venda", {itens, "Dinheiro", nullptr, "", "1,90"});
    EXPECT_EQ(sem_supervisor["requer_autorizacao"], "Descontos") << sem_supervisor.dump();
    const Json supervisor = {{"login", loja["supervisor"]["login"]}, {"senha", loja["supervisor"]["senha"]}};
    // Arguments go by position, so the ones between the discount and the supervisor have to be
    // filled in for the credentials to land in the tenth place.
    auto venda = p.chamar("finalizar_venda",
                          {itens, "Dinheiro", nullptr, "", "1,90", 0, nullptr, nullptr, nullptr, supervisor});
    ASSERT_EQ(venda["ok"], true) << venda.dump();
    EXPECT_EQ(venda["total"], 11.0);  // 12.90 - 1.90
    EXPECT_EQ(venda["impressao"]["ok"], true) << venda.dump();
    // The fixture's printer port is a path to a plain file, so the printed receipt can be read
    // back.
    EXPECT_NE(conteudo(loja["impressora"]["porta"].get<std::string>()).find("Sabao em po 1kg"), std::string::npos);

    auto resumo = p.chamar("resumo_caixa");
    EXPECT_EQ(resumo["ok"], true) << resumo.dump();
    // Follows from fechamento_cego being true in the status above: the summary leaves the balance
    // out altogether, where the first test reads it.
    EXPECT_FALSE(resumo.contains("saldo_dinheiro")) << "blind closing";

    // The fixture refuses a folder that already holds an installation.
    p.parar();
    const std::string de_novo = "LOCALAPPDATA='" + pasta.caminho().string() + "' '" + FIXTURE.string() + "' >/dev/null 2>&1";
    // The fixture's output is discarded here, so the non-zero status is the only sign of the
    // refusal.
    EXPECT_NE(std::system(de_novo.c_str()), 0);
}
