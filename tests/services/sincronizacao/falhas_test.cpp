// What the operator sees when the server cannot be reached or goes away, and that nothing is lost
// or doubled when a run dies halfway (the server ends its connection, the program is killed, the
// run is asked to stop): the next run completes.
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>

#include <atomic>
#include <fstream>
#include <thread>

#include "services/sincronizacao/apoio_sinc.h"

#include "pelmar_core/dados/trava_arquivo.h"
#include "pelmar_core/models/produto.h"

namespace pelmar::teste {
namespace {

using namespace core;

// A TCP port on loopback: nobody listening (fechada), or a listener that answers the TLS request
// of libpq with "no" (sem_tls), or one that never answers (mudo).
class Porta {
public:
    enum Tipo { fechada, sem_tls, mudo };
    // Port 0 in the zeroed address makes the kernel pick a free port, and getsockname reads the
    // choice back, so the tests depend on no fixed number being free.
    explicit Porta(Tipo tipo) {
        fd_ = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
        socklen_t n = sizeof a;
        getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &n);
        numero_ = ntohs(a.sin_port);
        // Once the bound socket is closed nothing listens on the number, so a connect to it is
        // refused at once. fd_ returns to -1 so that the destructor does not close a descriptor
        // number that may have been reused by then.
        if (tipo == fechada) {
            close(fd_);
            fd_ = -1;
            return;
        }
        // For mudo this is all that happens: the kernel completes the TCP handshake from the
        // backlog, so the client connects and then waits for bytes that do not come. Only a time
        // limit on the client's side ends that wait.
        listen(fd_, 4);
        if (tipo == sem_tls)
            servidor_ = std::thread([fd = fd_] {
                // One client is served. accept fails when the destructor shuts the listener down,
                // which lets the thread end even if nobody connected.
                int c = accept(fd, nullptr, nullptr);
                if (c < 0) return;
                char pedido[8];
                // The SSL request of the PostgreSQL protocol is 8 bytes long, and MSG_WAITALL
                // gathers it even when it arrives in pieces. The single byte N declines TLS while
                // the connection stays open.
                if (recv(c, pedido, sizeof pedido, MSG_WAITALL) == 8) send(c, "N", 1, 0);
                char resto[64];
                // Reading until the client closes leaves the end of the connection to the client,
                // so what it reports comes from the declined TLS and not from a socket dropped
                // under it.
                while (recv(c, resto, sizeof resto, 0) > 0) {
                }
                close(c);
            });
    }
    ~Porta() {
        // shutdown goes first because on Linux it wakes a thread blocked in accept, which close
        // alone does not do. The join is required, since destroying a joinable std::thread
        // terminates the program. A thread already serving a client ends only when that client
        // closes, so the client's connection must be gone before this runs.
        if (fd_ >= 0) shutdown(fd_, SHUT_RDWR), close(fd_);
        if (servidor_.joinable()) servidor_.join();
    }
    int numero() const { return numero_; }

private:
    int fd_ = -1;
    int numero_ = 0;
    std::thread servidor_;
};

class Falhas : public ServidorDeTeste {
protected:
    // All rows go into one local transaction. The codes run from base to base + quantos - 1, so
    // calls on the same data need bases far enough apart. The description 'item' is what the
    // counting queries below filter on to tell these rows from other products.
    void novos_produtos(const Estacao& t, int quantos, int base) {
        auto s = t.sessao();
        s.iniciar_escrita();
        for (int i = 0; i < quantos; ++i) {
            auto p = std::make_shared<Produto>();
            p->codigo_barras = std::to_string(base + i);
            p->descricao = "item";
            p->preco = Decimal(1);
            s.adicionar(p);
        }
        s.commit();
    }
    // Only SincronizacaoError becomes text; an exception of another type escapes and fails the
    // test. The marker for success cannot be mistaken for an empty message.
    std::string erro_de(const Estacao& t) {
        try {
            t.sincronizar();
        } catch (const sinc::SincronizacaoError& e) {
            return e.what();
        }
        return "<sem erro>";
    }
    Json estado(const Estacao& t) {
        auto s = t.sessao();
        return sinc::estado(s);
    }
};

struct CasoConexao {
    std::string nome;
    // Changes the terminal's settings before the run. Cases that ignore porta_extra keep the
    // configured server and spoil just the password, user or database, so their Porta is opened
    // but not used.
    std::function<void(core::ConfiguracaoSincronizacao&, int porta_extra)> ajuste;
    Porta::Tipo porta;
    std::string mensagem;  // {alvo} is host:port, {banco} the database of the test
};

class Conexoes : public Falhas, public ::testing::WithParamInterface<CasoConexao> {};

TEST_P(Conexoes, falha_de_conexao_da_a_mensagem_e_nao_e_anotada) {
    const auto& caso = GetParam();
    Porta porta(caso.porta);
    // The silent port can only fail by running out of time, so the limit is cut to 1.5 seconds to
    // keep that case short.
    sinc::_definir_tempo_conexao(std::chrono::milliseconds(1500));
    auto a = terminal("caixa1");
    configurar(a, [&](core::ConfiguracaoSincronizacao& c) { caso.ajuste(c, porta.numero()); });
    std::string alvo;
    {
        auto s = a.sessao();
        // Read back from the stored settings after ajuste has changed them, so the expected text
        // carries the port of this case and not the one of the real server.
        alvo = sinc::_alvo(*sinc::configuracao(s));
    }
    std::string esperado = caso.mensagem;
    // Replaces each placeholder wherever it occurs. The search restarts from the beginning every
    // time, and ends because neither replacement contains its own placeholder.
    for (auto [de, para] : {std::pair<std::string, std::string>{"{alvo}", alvo}, {"{banco}", "nao_existe_pelmar"}})
        for (size_t p; (p = esperado.find(de)) != std::string::npos;) esperado.replace(p, de.size(), para);
    EXPECT_EQ(erro_de(a), esperado);
    auto e = estado(a);
    // A run that could not connect leaves no trace in the state, unlike one that breaks after
    // connecting, whose message is kept in ultimo_erro (see the next test).
    EXPECT_EQ(e["ultimo_erro"], "");
    EXPECT_EQ(e["ultima_sincronizacao"], "");
}

const std::string NAO_CONECTA = "Não foi possível conectar em {alvo}. Verifique a internet, o endereço e se o servidor "
                                "aceita conexões externas.";

INSTANTIATE_TEST_SUITE_P(
    Tabela, Conexoes,
    ::testing::Values(
        CasoConexao{"servidor_parado", [](auto& c, int p) { c.porta = p; }, Porta::fechada, NAO_CONECTA},
        CasoConexao{"servidor_mudo", [](auto& c, int p) { c.porta = p; }, Porta::mudo, NAO_CONECTA},
        CasoConexao{"senha_errada", [](auto& c, int) { c.senha = "errada"; }, Porta::fechada,
                    "Usuário ou senha recusados pelo servidor {alvo}."},
        CasoConexao{"usuario_desconhecido", [](auto& c, int) { c.usuario = "ninguem_aqui"; }, Porta::fechada,
                    "Usuário ou senha recusados pelo servidor {alvo}."},
        CasoConexao{"banco_inexistente", [](auto& c, int) { c.banco = "nao_existe_pelmar"; }, Porta::fechada,
                    "O banco '{banco}' não existe em {alvo}."},
        CasoConexao{"tls_recusado", [](auto& c, int p) { c.porta = p; }, Porta::sem_tls,
                    "Falha de SSL com {alvo}. Se o servidor não exige SSL, desmarque a opção."}),
    [](const auto& info) { return info.param.nome; });

TEST_F(Falhas, servidor_derruba_a_conexao_no_meio_do_envio_e_a_proxima_completa) {
    auto a = terminal("caixa1");
    // This run completes before the products exist, so the next one has exactly the 50 new rows to
    // send.
    a.sincronizar();
    novos_produtos(a, 50, 100000);
    sinc::Opcoes o;
    bool derrubou = false;
    o.progresso = [&](const sinc::Progresso& p) {
        // The flag limits the cut to the first report of this stage. The query ends the server
        // processes of this test's database that carry the program's application name, which
        // spares other connections such as the one issuing it.
        if (!derrubou && p.etapa == "enviando" && p.tabela == "produtos") {
            derrubou = true;
            admin()->executar("SELECT pg_terminate_backend(pid) FROM pg_stat_activity WHERE datname = $1 AND "
                              "application_name = 'pelmar_pdv'",
                              {banco_});
        }
    };
    std::string erro;
    try {
        a.sincronizar(o);
    } catch (const sinc::SincronizacaoError& e) {
        erro = e.what();
    }
    ASSERT_TRUE(derrubou);
    // rfind with position 0 is a starts-with test: the text after the prefix comes from the
    // connection layer and is left open.
    EXPECT_EQ(erro.rfind("Falha ao falar com " + host_ + ":" + porta_ + ": ", 0), 0u) << erro;
    EXPECT_EQ(estado(a)["ultimo_erro"], erro);
    // Nothing of the broken send was kept on the server, although the 50 rows exist locally. The
    // next run must therefore send all 50, not a remainder.
    EXPECT_EQ(um_valor("SELECT count(*) FROM produtos WHERE descricao = 'item'"), "0");
    auto r = a.sincronizar();
    EXPECT_EQ(r["enviados"], 50);
    EXPECT_EQ(r["restam_pendentes"], 0);
    EXPECT_EQ(estado(a)["ultimo_erro"], "");
    // Equal numbers on both sides mean no uuid is doubled: the 50 new products plus 6 others give
    // 56.
    EXPECT_EQ(um_valor("SELECT count(DISTINCT uuid) || '/' || count(*) FROM produtos"), "56/56");
}

TEST_F(Falhas, programa_morto_no_meio_do_recebimento_nao_perde_nem_duplica) {
    auto a = terminal("caixa1"), b = terminal("caixa2");
    novos_produtos(a, 1200, 200000);  // more than one chunk of the cursor
    a.sincronizar();
    a.sincronizar();
    a.sincronizar();
    auto marca = dados_.base() / "recebendo";
    const auto arquivo = b.motor->arquivo();
    pid_t filho = fork();
    ASSERT_GE(filho, 0);
    if (filho == 0) {
        // Its own engine: nothing opened by the parent is used across the fork.
        Estacao propria{core::Motor::abrir(arquivo), "caixa2"};
        sinc::Opcoes o;
        o.progresso = [&](const sinc::Progresso& p) {
            // The child reports that rows have arrived and then stays inside the callback, which
            // holds the run halfway. Its 60 seconds outlast the parent's wait of at most 600 × 50
            // ms = 30 seconds, so the kill finds it there.
            if (p.etapa == "recebendo" && p.recebidos > 0) {
                std::ofstream(marca) << p.recebidos;
                std::this_thread::sleep_for(std::chrono::seconds(60));
            }
        };
        try {
            propria.sincronizar(o);
        } catch (...) {
        }
        // _exit skips the exit handlers and the rest of the test run, which belong to the parent.
        _exit(0);
    }
    for (int i = 0; i < 600 && !std::filesystem::exists(marca); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    ASSERT_TRUE(std::filesystem::exists(marca));
    // SIGKILL cannot be caught, so no destructor or rollback code runs in the child. waitpid then
    // makes sure it is gone before the file is examined.
    kill(filho, SIGKILL);
    int st = 0;
    waitpid(filho, &st, 0);
    {
        auto s = b.sessao();
        auto ja = detalhe::inteiro_de(*s.escalar("SELECT count(*) FROM produtos WHERE descricao = 'item'"));
        // Some rows but not all proves that the kill fell between chunks already committed locally
        // and the rest.
        EXPECT_GT(ja, 0);
        EXPECT_LT(ja, 1200);
    }
    auto r = b.sincronizar();
    auto s = b.sessao();
    EXPECT_EQ(detalhe::inteiro_de(*s.escalar("SELECT count(*) FROM produtos WHERE descricao = 'item'")), 1200);
    EXPECT_EQ(detalhe::inteiro_de(*s.escalar("SELECT count(DISTINCT uuid) FROM produtos")),
              detalhe::inteiro_de(*s.escalar("SELECT count(*) FROM produtos")));
    EXPECT_EQ(r["restam_pendentes"], 0);
    EXPECT_EQ(um_valor("SELECT count(*) FROM produtos"), "1206");
}

TEST_F(Falhas, pedido_de_parada_interrompe_e_a_proxima_continua) {
    auto a = terminal("caixa1");
    std::stop_source parar;
    sinc::Opcoes o;
    o.parar = parar.get_token();
    o.progresso = [&](const sinc::Progresso& p) {
        // A stop request cannot be withdrawn, so the run that completes the work below is started
        // without these options.
        if (p.etapa == "enviando" && p.tabela == "produtos") parar.request_stop();
    };
    EXPECT_EQ(erro_de(a) == "<sem erro>", true);  // a first run without a stop, for the schema
    novos_produtos(a, 10, 300000);
    try {
        a.sincronizar(o);
        FAIL() << "a corrida deveria parar";
    } catch (const sinc::SincronizacaoError& e) {
        EXPECT_STREQ(e.what(), "A sincronização foi interrompida antes do fim; a próxima continua de onde esta parou.");
    }
    EXPECT_EQ(um_valor("SELECT count(*) FROM produtos WHERE descricao = 'item'"), "0");
    auto r = a.sincronizar();
    EXPECT_EQ(r["enviados"], 10);
}

TEST_F(Falhas, corrida_espera_a_restauracao_do_arquivo_e_mostra_o_progresso) {
    auto a = terminal("caixa1");
    // Held through a pointer so that it can be released in the middle of the test, while the run
    // in the other thread waits for it.
    auto trava = std::make_unique<TravaDeArquivo>(a.motor->arquivo());
    std::atomic<bool> terminou{false};
    std::thread corrida([&] {
        a.sincronizar();
        terminou = true;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
    EXPECT_FALSE(terminou);
    {
        // The state can be read while the lock is held, and shows the waiting run as under way,
        // still at its first reported stage.
        auto s = a.sessao();
        auto e = sinc::estado(s);
        EXPECT_EQ(e["em_andamento"], true);
        EXPECT_EQ(e["progresso"]["etapa"], "conectando");
    }
    // Must come before the join: the run cannot finish while the lock is held, and the join would
    // wait for it forever.
    trava.reset();
    corrida.join();
    EXPECT_TRUE(terminou);
    auto s = a.sessao();
    EXPECT_EQ(sinc::estado(s)["em_andamento"], false);
}

}  // namespace
}  // namespace pelmar::teste
