// Sales from programs running at once on one company file, and a program killed in the middle
// of a sale: every number given once, every stock decrement kept, and only whole sales on disk.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <random>
#include <set>
#include <stdexcept>

#include "apoio/processos.h"
#include "pelmar_core/services/caixa/caixa_service.h"
#include "pelmar_core/services/venda/venda_service.h"
#include "services/venda/loja_de_teste.h"

using namespace pelmar;
using namespace pelmar::core;
using namespace pelmar::core::venda_service;

namespace {

class Concorrencia : public teste::LojaDeTeste {
protected:
    static int64_t inteiro(Sessao& s, const std::string& sql) { return detalhe::inteiro_de(*s.escalar(sql)); }
};

struct Carrinho {
    Json itens;
    std::optional<int64_t> cliente_id;
};

// A program selling on its own engine, with one session for all its sales (so a record it
// loaded in an earlier sale is never what the next one writes from). Writes a byte to `pronto`
// once it is about to sell; `vezes` < 0 sells until it is killed.
void vender(const std::filesystem::path& arquivo, int64_t operador, int vezes, const Carrinho& carrinho,
            int pronto = -1) {
    Sessao s(Motor::abrir(arquivo));
    if (!caixa_service::sessao_aberta(s, operador)) caixa_service::abrir(s, "0", "Operador", std::nullopt, operador);
    s.commit();
    if (pronto >= 0 && write(pronto, "x", 1) != 1) throw std::runtime_error("canal fechado");
    for (int i = 0; i < vezes || vezes < 0; ++i)
        finalizar_venda(s, {.itens = carrinho.itens, .cliente_id = carrinho.cliente_id, .operador_id = operador});
}

}  // namespace

TEST_F(Concorrencia, dois_processos_com_200_vendas_cada_numeram_1_a_400_e_baixam_todo_o_estoque) {
    int64_t a = produto("Água", "2.00", "1000");
    int64_t b = produto("Arroz kg", "6.90", "1000");
    Carrinho carrinho{Json::array({linha(a, 1), linha(b, "0.5")})};
    // Each program sells as its own operator (its process id), into its own cash session.
    EXPECT_TRUE(teste::em_processos(2, [&] { vender(arquivo, getpid(), 200, carrinho); }))
        << "um processo falhou (locked?)";
    auto s = sessao();
    std::set<int64_t> numeros;
    for (auto& l : s.linhas("SELECT numero FROM vendas")) numeros.insert(detalhe::inteiro_de(l[0]));
    EXPECT_EQ(inteiro(s, "SELECT COUNT(*) FROM vendas"), 400);
    ASSERT_EQ(numeros.size(), 400u);
    EXPECT_EQ(*numeros.begin(), 1);
    EXPECT_EQ(*numeros.rbegin(), 400);
    EXPECT_EQ(s.obter<Produto>(a)->estoque, Decimal(600));
    EXPECT_EQ(s.obter<Produto>(b)->estoque, Decimal(800));
    EXPECT_EQ(inteiro(s, "SELECT COUNT(*) FROM venda_itens"), 800);
    EXPECT_EQ(inteiro(s, "SELECT COUNT(*) FROM movimentacoes_estoque"), 800);
    EXPECT_EQ(inteiro(s, "SELECT COUNT(*) FROM movimentos_caixa WHERE tipo = 'Venda'"), 400);
    // Each program's sales went to its own operator's cash session.
    for (auto& l : s.linhas("SELECT COUNT(*) FROM vendas GROUP BY caixa_sessao_id"))
        EXPECT_EQ(detalhe::inteiro_de(l[0]), 200);
}

TEST_F(Concorrencia, processo_morto_no_meio_da_venda_deixa_so_vendas_inteiras) {
    int64_t a = produto("Água", "2.00", "100000");
    int64_t b = produto("Pão", "0.75", "100000");
    int64_t c = produto("Leite", "4.89", "100000");
    int64_t cliente_id = cliente("Cliente fiel", "0", 0);
    fidelidade("1.00", std::nullopt);
    Carrinho carrinho{Json::array({linha(a, 2), linha(b, 6), linha(c, "1.5")}),
                      cliente_id};
    unsigned semente = std::random_device{}();
    std::mt19937 gerador(semente);
    std::uniform_int_distribution<int> espera_ms(1, 60);
    for (int rodada = 0; rodada < 15; ++rodada) {
        int canal[2];
        ASSERT_EQ(pipe(canal), 0);
        pid_t f = fork();
        ASSERT_GE(f, 0);
        if (f == 0) {
            close(canal[0]);
            try {
                vender(arquivo, 7, -1, carrinho, canal[1]);
            } catch (const std::exception& e) {
                fprintf(stderr, "filho falhou: %s\n", e.what());
            }
            _exit(1);
        }
        close(canal[1]);
        char x;
        ASSERT_EQ(read(canal[0], &x, 1), 1);
        close(canal[0]);
        usleep(useconds_t(espera_ms(gerador)) * 1000);
        kill(f, SIGKILL);
        int status = 0;
        waitpid(f, &status, 0);
        ASSERT_TRUE(WIFSIGNALED(status)) << "o filho terminou sozinho (semente " << semente << ")";
    }
    // One more program after the kills sells normally and continues the numbering.
    ASSERT_TRUE(teste::em_processos(1, [&] { vender(arquivo, 7, 3, carrinho); }));

    auto s = sessao();
    EXPECT_EQ(s.linhas("PRAGMA integrity_check")[0][0], Valor{std::string("ok")});
    int64_t vendas = inteiro(s, "SELECT COUNT(*) FROM vendas");
    ASSERT_GE(vendas, 3);
    std::set<int64_t> numeros;
    for (auto& l : s.linhas("SELECT numero FROM vendas")) numeros.insert(detalhe::inteiro_de(l[0]));
    EXPECT_EQ(int64_t(numeros.size()), vendas) << "número repetido (semente " << semente << ")";
    EXPECT_EQ(*numeros.rbegin(), vendas) << "número pulado (semente " << semente << ")";
    // Whole sales only: three lines, three stock movements and one cash movement each.
    EXPECT_TRUE(s.linhas("SELECT v.id FROM vendas v WHERE (SELECT COUNT(*) FROM venda_itens i WHERE i.venda_id = v.id) <> 3"
                         " OR (SELECT COUNT(*) FROM movimentacoes_estoque m WHERE m.venda_id = v.id) <> 3"
                         " OR (SELECT COUNT(*) FROM movimentos_caixa m WHERE m.venda_id = v.id) <> 1")
                    .empty());
    EXPECT_EQ(inteiro(s, "SELECT COUNT(*) FROM venda_itens"), 3 * vendas);
    EXPECT_EQ(inteiro(s, "SELECT COUNT(*) FROM movimentacoes_estoque"), 3 * vendas);
    EXPECT_EQ(inteiro(s, "SELECT COUNT(*) FROM movimentos_caixa WHERE tipo = 'Venda'"), vendas);
    EXPECT_EQ(s.obter<Produto>(a)->estoque, Decimal(100000) - Decimal(2 * vendas));
    EXPECT_EQ(s.obter<Produto>(b)->estoque, Decimal(100000) - Decimal(6 * vendas));
    EXPECT_EQ(s.obter<Produto>(c)->estoque, Decimal(100000) - Decimal::de_texto("1.5") * Decimal(vendas));
    // 4.00 + 4.50 + 7.34 (1.5 x 4.89 = 7.335) = 15.84: 15 points per sale.
    EXPECT_EQ(s.obter<Pessoa>(cliente_id)->pontos, 15 * vendas);
}
