// Synchronization at the counter, through the bridge: the status without sign-in, a run that needs
// one, the preconditions' messages, and, through the browser shell, a run that does not hold the
// counter: other calls are answered while it waits on the server, a second request gets its
// answer, a company switch leaves it on its own file, and closing the program mid-run loses
// nothing. The real server is the one ./testar starts (scripts/servico_postgresql.sh); the tests
// that need it are skipped, saying so, without its variables.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <future>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "pdv/balcao.h"
#include "pdv/navegador_de_teste.h"
#include "pelmar_core/models/sincronizacao.h"
#include "pelmar_core/services/sincronizacao/servidor.h"
#include "pelmar_core/services/acesso/usuario_service.h"
#include "pelmar_core/services/sincronizacao/sync_service.h"
#include "pelmar_core/services/sistema/backup_service.h"

using namespace pelmar;
using namespace pelmar::core;
using pelmar::pdv::PdvApi;
using pelmar::pdv::teste::json_de;
using pelmar::pdv::teste::NavegadorDeTeste;
using pelmar::pdv::teste::RespostaHttp;

namespace sinc = core::sync_service;

namespace {

std::string variavel(const char* nome) {
    const char* v = std::getenv(nome);
    return v ? v : "";
}

// A listening socket on a free port of 127.0.0.1; the port goes to `porta`.
int escutar_no_loopback(int& porta) {
    const int escuta = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in e{};
    e.sin_family = AF_INET;
    e.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (bind(escuta, reinterpret_cast<sockaddr*>(&e), sizeof e) != 0 || listen(escuta, 16) != 0)
        throw std::runtime_error("escuta");
    socklen_t n = sizeof e;
    getsockname(escuta, reinterpret_cast<sockaddr*>(&e), &n);
    porta = ntohs(e.sin_port);
    return escuta;
}

// A port on loopback that takes connections (the kernel completes them) and never says a word:
// a server that is there and does not answer. Counts the connections made to it.
class ServidorMudo {
public:
    ServidorMudo() : escuta_(escutar_no_loopback(porta_)) {}
    ~ServidorMudo() { close(escuta_); }
    int porta() const { return porta_; }
    // The connections made so far (taken from the queue, and closed).
    int conexoes() {
        int n = 0;
        pollfd p{escuta_, POLLIN, 0};
        while (poll(&p, 1, 0) > 0) {
            int c = accept(escuta_, nullptr, nullptr);
            if (c < 0) break;
            close(c);
            ++n;
        }
        return n;
    }

private:
    int porta_ = 0;
    int escuta_ = -1;
};

// A relay in front of the real server that holds every connection at a gate until the test opens
// it: a run that has started and waits on the network, for as long as the test needs.
class Comporta {
public:
    Comporta(std::string host, int porta)
        : host_(std::move(host)), porta_destino_(porta), escuta_(escutar_no_loopback(porta_)) {
        aceitador_ = std::thread([this] { aceitar(); });
    }
    ~Comporta() {
        {
            std::lock_guard g(mutex_);
            fim_ = true;
        }
        mudou_.notify_all();
        shutdown(escuta_, SHUT_RDWR);
        close(escuta_);
        aceitador_.join();
        for (auto& t : ligacoes_) t.join();
    }
    int porta() const { return porta_; }
    void abrir() {
        {
            std::lock_guard g(mutex_);
            aberta_ = true;
        }
        mudou_.notify_all();
    }
    // Blocks until `n` connections wait at the gate (or went through).
    void aguardar_conexoes(int n) {
        std::unique_lock g(mutex_);
        mudou_.wait(g, [&] { return chegadas_ >= n; });
    }

private:
    void aceitar() {
        for (;;) {
            int cliente = accept(escuta_, nullptr, nullptr);
            if (cliente < 0) return;
            std::lock_guard g(mutex_);
            ++chegadas_;
            mudou_.notify_all();
            ligacoes_.emplace_back([this, cliente] { ligar(cliente); });
        }
    }

    void ligar(int cliente) {
        {
            std::unique_lock g(mutex_);
            mudou_.wait(g, [&] { return aberta_ || fim_; });
            if (fim_ && !aberta_) {
                close(cliente);
                return;
            }
        }
        int destino = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in e{};
        e.sin_family = AF_INET;
        e.sin_port = htons(uint16_t(porta_destino_));
        inet_pton(AF_INET, host_.c_str(), &e.sin_addr);
        if (connect(destino, reinterpret_cast<sockaddr*>(&e), sizeof e) != 0) {
            close(destino);
            close(cliente);
            return;
        }
        // Both ways until either side ends.
        pollfd p[2] = {{cliente, POLLIN, 0}, {destino, POLLIN, 0}};
        char bloco[16384];
        for (bool vivo = true; vivo;) {
            if (poll(p, 2, 200) < 0) break;
            {
                std::lock_guard g(mutex_);
                if (fim_) break;
            }
            for (int i = 0; i < 2 && vivo; ++i) {
                if (!(p[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
                ssize_t n = recv(p[i].fd, bloco, sizeof bloco, 0);
                if (n <= 0 || send(p[1 - i].fd, bloco, size_t(n), MSG_NOSIGNAL) != n) vivo = false;
            }
        }
        close(destino);
        close(cliente);
    }

    std::string host_;
    int porta_destino_;
    int porta_ = 0;
    int escuta_ = -1;
    std::mutex mutex_;
    std::condition_variable mudou_;
    bool aberta_ = false, fim_ = false;
    int chegadas_ = 0;
    std::thread aceitador_;
    std::vector<std::thread> ligacoes_;
};

class Sincronizacao : public teste::Balcao {
protected:
    void SetUp() override {
        for (const char* v : {"PGHOST", "PGPORT", "PGUSER", "PGPASSWORD", "PGDATABASE", "PGSSLMODE", "PGPASSFILE"})
            unsetenv(v);
        setenv("TZ", "America/Sao_Paulo", 1);
        tzset();
        sinc::_definir_tempo_conexao(std::chrono::seconds(3));
        Balcao::SetUp();
        ana_ = usuario("Ana", "ana", "senha-ana");
        terminal("PDV-01");
        produto("7890000000017", "Café 500 g", "18.90");
    }
    void TearDown() override {
        Balcao::TearDown();
        if (!banco_.empty()) {
            try {
                admin("postgres")->comando("DROP DATABASE IF EXISTS " + banco_ + " WITH (FORCE)");
            } catch (...) {
            }
        }
    }

    // The real server, or the test is skipped.
    bool servidor_real() {
        host_ = variavel("PELMAR_PG_HOST");
        if (host_.empty()) return false;
        porta_ = std::stoi(variavel("PELMAR_PG_PORTA"));
        usuario_ = variavel("PELMAR_PG_USUARIO");
        senha_ = variavel("PELMAR_PG_SENHA");
        std::random_device rd;
        banco_ = fmt::format("pelmar_pdv_{:08x}{:04x}", rd(), rd() & 0xffff);
        admin("postgres")->comando("CREATE DATABASE " + banco_);
        return true;
    }

    std::unique_ptr<sinc::Servidor> admin(const std::string& banco) const {
        return sinc::Servidor::conectar({{"host", host_}, {"port", std::to_string(porta_)}, {"dbname", banco},
                                         {"user", usuario_}, {"password", senha_}, {"sslmode", "require"},
                                         {"passfile", "/dev/null/x"}},
                                        std::chrono::seconds(10));
    }

    // The synchronization record as an operator saves it on the settings screen.
    Json configurar(const std::string& host, int porta, const std::string& usuario = "pelmar",
                    const std::string& senha = "x", bool ativo = true) {
        return chamar("salvar_configuracao", {"sincronizacao",
                                              {{"ativo", ativo},
                                               {"host", host},
                                               {"porta", porta},
                                               {"banco", banco_.empty() ? "pelmar" : banco_},
                                               {"usuario", usuario},
                                               {"senha", senha},
                                               {"exigir_ssl", true},
                                               {"dispositivo", "PDV-01"}}});
    }

    std::string host_, usuario_, senha_, banco_;
    int porta_ = 0;
    int64_t ana_ = 0;
};

#define EXIGIR_SERVIDOR_REAL()                                                                                   \
    if (!servidor_real())                                                                                        \
    GTEST_SKIP() << "Sem servidor PostgreSQL: defina PELMAR_PG_HOST, PELMAR_PG_PORTA, PELMAR_PG_USUARIO e "     \
                    "PELMAR_PG_SENHA (./testar os define com scripts/servico_postgresql.sh)."

// Calls the shell until `pronto` holds for the answer of `operacao`.
template <class F>
Json esperar_resposta(NavegadorDeTeste& s, const std::string& operacao, F pronto) {
    const auto fim = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    for (;;) {
        Json r = json_de(s.api(operacao, "[]"));
        if (pronto(r) || std::chrono::steady_clock::now() > fim) return r;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

}  // namespace

TEST_F(Sincronizacao, estado_sem_configuracao_responde_sem_login_com_os_padroes) {
    auto r = chamar("estado_sincronizacao");
    EXPECT_EQ(r["ok"], true);
    const Json padroes = Json::parse(R"({"configurado": false, "ativo": false, "servidor": "", "dispositivo": "",
        "intervalo_minutos": 5, "ultima_sincronizacao": "", "ultimo_erro": "", "em_andamento": false,
        "progresso": null})");
    for (const auto& [chave, valor] : padroes.items()) EXPECT_EQ(r[chave], valor) << chave;
    EXPECT_TRUE(r["pendentes"].is_number_integer());
}

TEST_F(Sincronizacao, sincronizar_pede_login_e_as_condicoes_respondem_a_mensagem) {
    EXPECT_EQ(chamar("sincronizar"), PdvApi::_sem_login());
    entrar("ana", "senha-ana");
    EXPECT_EQ(chamar("sincronizar"),
              PdvApi::_falha("Sincronização não configurada. Preencha o servidor em Sistema → Configurações → "
                             "Sincronização."));
    ASSERT_EQ(configurar("pg.loja", 5432, "pelmar", "x", false)["ok"], true);
    EXPECT_EQ(chamar("sincronizar"), PdvApi::_falha("A sincronização está desativada nas configurações."));
}

TEST_F(Sincronizacao, corrida_pela_ponte_usa_a_senha_guardada_e_o_estado_mostra_a_marca) {
    EXIGIR_SERVIDOR_REAL();
    entrar("ana", "senha-ana");
    ASSERT_EQ(configurar(host_, porta_, usuario_, senha_)["ok"], true);
    const auto pendentes = chamar("estado_sincronizacao")["pendentes"].get<int64_t>();
    ASSERT_GT(pendentes, 0);  // the starter catalogue, the station, the accounts' groups...

    auto r = chamar("sincronizar");
    ASSERT_EQ(r["ok"], true) << r.dump();
    EXPECT_EQ(r["restam_pendentes"], 0);
    EXPECT_GT(r["enviados"].get<int64_t>(), 0);
    EXPECT_TRUE(r["momento"].is_string());
    auto estado = chamar("estado_sincronizacao");
    EXPECT_EQ(estado["pendentes"], 0);
    EXPECT_EQ(estado["ultimo_erro"], "");
    EXPECT_NE(estado["ultima_sincronizacao"], "");
    EXPECT_EQ(estado["em_andamento"], false);
    // The secret never came back in clear on the way.
    EXPECT_EQ(chamar("ler_configuracao", {"sincronizacao"})["valores"]["senha"], "");
}

TEST_F(Sincronizacao, corrida_presa_no_servidor_nao_segura_o_balcao_e_o_segundo_pedido_recebe_a_mesma_resposta) {
    ServidorMudo mudo;
    entrar("ana", "senha-ana");
    ASSERT_EQ(configurar("127.0.0.1", mudo.porta())["ok"], true);
    NavegadorDeTeste s(pdv::catalogo_pdv(), dados.base());
    ASSERT_EQ(json_de(s.api("entrar", R"(["ana","senha-ana"])"))["ok"], true);

    auto primeira = std::async(std::launch::async, [&s] { return s.api("sincronizar", "[]"); });
    auto estado = esperar_resposta(s, "estado_sincronizacao", [](const Json& r) { return r["em_andamento"] == true; });
    ASSERT_EQ(estado["em_andamento"], true) << estado.dump();
    EXPECT_EQ(estado["progresso"]["etapa"], "conectando");
    // The counter is served while the run waits on the server.
    EXPECT_EQ(json_de(s.api("status", "[]"))["ok"], true);
    EXPECT_EQ(json_de(s.api("buscar_produto", R"(["7890000000017"])"))["ok"], true);
    auto segunda = std::async(std::launch::async, [&s] { return s.api("sincronizar", "[]"); });
    EXPECT_EQ(primeira.wait_for(std::chrono::milliseconds(0)), std::future_status::timeout);

    const Json a = json_de(primeira.get()), b = json_de(segunda.get());
    const std::string alvo = "127.0.0.1:" + std::to_string(mudo.porta());
    EXPECT_EQ(a, PdvApi::_falha("Não foi possível conectar em " + alvo +
                                ". Verifique a internet, o endereço e se o servidor aceita conexões externas."));
    EXPECT_EQ(b, a);
    EXPECT_EQ(mudo.conexoes(), 1) << "o segundo pedido começou uma corrida sua";
    EXPECT_EQ(json_de(s.api("estado_sincronizacao", "[]"))["em_andamento"], false);
}

TEST_F(Sincronizacao, troca_de_empresa_no_meio_da_corrida_deixa_a_corrida_no_seu_arquivo) {
    EXIGIR_SERVIDOR_REAL();
    auto instaladas = database::registrar_empresas({{"11222333000181", "Alfa Comércio Ltda"},
                                                    {"44555666000172", "Beta Mercado Ltda"}});
    // With two companies installed, an account needs its access set in each.
    for (const char* cnpj : {"44555666000172", "11222333000181"}) {
        database::selecionar_empresa(cnpj);
        auto s = sessao();
        core::usuario_service::definir_grupo(s, ana_, std::nullopt);
    }
    terminal("PDV-A");
    entrar("ana", "senha-ana");
    Comporta comporta(host_, porta_);
    ASSERT_EQ(configurar("127.0.0.1", comporta.porta(), usuario_, senha_)["ok"], true);
    const auto arquivo_a = database::motor_ativo();

    NavegadorDeTeste s(pdv::catalogo_pdv(), dados.base());
    ASSERT_EQ(json_de(s.api("entrar", R"(["ana","senha-ana"])"))["ok"], true);
    auto corrida = std::async(std::launch::async, [&s] { return s.api("sincronizar", "[]"); });
    comporta.aguardar_conexoes(1);
    // The switch is answered at once, while the run of the other file waits.
    auto troca = json_de(s.api("trocar_empresa", Json::array({instaladas[1]->id}).dump()));
    ASSERT_EQ(troca["ok"], true) << troca.dump();
    EXPECT_EQ(troca["empresa"], "Beta Mercado Ltda");
    auto estado_b = json_de(s.api("estado_sincronizacao", "[]"));
    EXPECT_EQ(estado_b["em_andamento"], false);
    EXPECT_EQ(estado_b["configurado"], false);

    comporta.abrir();
    auto r = json_de(corrida.get());
    ASSERT_EQ(r["ok"], true) << r.dump();
    EXPECT_EQ(r["restam_pendentes"], 0);
    // Alfa's file holds the run; Beta's is as it was.
    Sessao a(arquivo_a);
    auto config_a = a.primeiro<ConfiguracaoSincronizacao>("ORDER BY id");
    ASSERT_TRUE(config_a);
    EXPECT_TRUE(config_a->ultima_sincronizacao.has_value());
    EXPECT_EQ(sinc::pendentes(a), 0);
    EXPECT_EQ(json_de(s.api("estado_sincronizacao", "[]"))["ultima_sincronizacao"], "");
}

TEST_F(Sincronizacao, programa_fechado_no_meio_da_corrida_nada_se_perde_e_a_proxima_completa) {
    EXIGIR_SERVIDOR_REAL();
    entrar("ana", "senha-ana");
    Comporta comporta(host_, porta_);
    ASSERT_EQ(configurar("127.0.0.1", comporta.porta(), usuario_, senha_)["ok"], true);
    const auto pendentes = chamar("estado_sincronizacao")["pendentes"].get<int64_t>();
    std::future<RespostaHttp> corrida;
    {
        NavegadorDeTeste s(pdv::catalogo_pdv(), dados.base());
        ASSERT_EQ(json_de(s.api("entrar", R"(["ana","senha-ana"])"))["ok"], true);
        corrida = std::async(std::launch::async, [&s] { return s.api("sincronizar", "[]"); });
        comporta.aguardar_conexoes(1);
    }  // closed: the run was asked to stop and ended before the program did
    EXPECT_EQ(corrida.get().status, 0) << "a página já não estava lá para a resposta";
    EXPECT_EQ(chamar("estado_sincronizacao")["pendentes"], pendentes) << "nada foi marcado como enviado";

    comporta.abrir();
    auto r = chamar("sincronizar");
    ASSERT_EQ(r["ok"], true) << r.dump();
    EXPECT_EQ(r["enviados"], pendentes);
    EXPECT_EQ(r["restam_pendentes"], 0);
    // Each product once on the server.
    auto produtos = admin(banco_)->executar("SELECT count(*), count(DISTINCT uuid) FROM produtos").linhas;
    EXPECT_EQ(*produtos[0][0], std::to_string(contar("produtos")));
    EXPECT_EQ(*produtos[0][1], *produtos[0][0]);
}

TEST_F(Sincronizacao, restauracao_pedida_no_meio_da_corrida_espera_a_corrida_terminar) {
    EXIGIR_SERVIDOR_REAL();
    entrar("ana", "senha-ana");
    ASSERT_EQ(configurar(host_, porta_, usuario_, senha_)["ok"], true);
    Json copia;
    {
        auto s = sessao();
        copia = backup_service::executar_backup(s, (dados.base() / "copias").string());
    }
    // The run stops inside its send pass (rows sent in the server's open transaction, none
    // marked here yet) until the test lets it go on.
    std::promise<void> dentro, soltar;
    auto solta = soltar.get_future().share();
    std::atomic<bool> parou{false};
    sinc::Opcoes opcoes;
    opcoes.progresso = [&](const sinc::Progresso& p) {
        if (p.etapa == "enviando" && p.enviados > 0 && !parou.exchange(true)) {
            dentro.set_value();
            solta.wait();
        }
    };
    auto motor = database::motor_ativo();
    auto corrida = std::async(std::launch::async, [&] {
        Sessao local(motor);
        return sinc::sincronizar(local, opcoes);
    });
    dentro.get_future().wait();
    auto restauracao = std::async(std::launch::async, [&] {
        return backup_service::restaurar_backup(motor, copia["caminho"].get<std::string>());
    });
    EXPECT_EQ(restauracao.wait_for(std::chrono::milliseconds(400)), std::future_status::timeout)
        << "a restauração passou no meio da corrida";
    soltar.set_value();
    const Json r = corrida.get();
    const Json restaurado = restauracao.get();
    EXPECT_EQ(r["restam_pendentes"], 0) << r.dump();
    EXPECT_EQ(restaurado["reiniciar"], true);
    // The run ended whole on the old content, which the safety copy keeps; the restored file is
    // the backup's, nothing of the run marked in it.
    {
        Sessao seguranca(Motor::abrir(restaurado["copia_seguranca"].get<std::string>()));
        EXPECT_EQ(sinc::pendentes(seguranca), 0);
        EXPECT_TRUE(seguranca.primeiro<ConfiguracaoSincronizacao>("ORDER BY id")->ultima_sincronizacao.has_value());
    }
    Sessao viva(motor);
    EXPECT_GT(sinc::pendentes(viva), 0);
    EXPECT_FALSE(viva.primeiro<ConfiguracaoSincronizacao>("ORDER BY id")->ultima_sincronizacao.has_value());
}
