// The counter's preview call while long calls are in flight: the program started in browser mode
// (as bench/venda_navegador.cpp starts it), signed in with an open cash session, and
// calcular_venda of a 30-line cart on one kept-alive loopback connection, beside the same call in
// the same program with nothing else in flight (the floor). While the second case runs, another
// connection keeps a synchronization in flight against a server that takes the connection and
// never answers (each run waits the 20 s the synchronizer gives a server, and is asked again as
// soon as it answers), so the run waits on its worker while the loop serves the counter. The
// third adds a portal fetch held the same way (the portal's 8 s, asked again at once).
// The program is the pelmar_pdv beside this benchmark, or PELMAR_PROGRAMA.
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <arpa/inet.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>

#include "balcao_navegador.h"
#include "pelmar_core/models/empresa.h"
#include "pelmar_core/models/sincronizacao.h"

using namespace pelmar;
using namespace pelmar::core;

namespace {

// A port of 127.0.0.1 that the kernel connects and nobody ever reads: a server that is there
// and does not answer.
struct ServidorMudo {
    int escuta = socket(AF_INET, SOCK_STREAM, 0);
    int porta = 0;
    ServidorMudo() {
        sockaddr_in e{};
        e.sin_family = AF_INET;
        e.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (bind(escuta, reinterpret_cast<sockaddr*>(&e), sizeof e) != 0 || listen(escuta, 64) != 0)
            throw std::runtime_error("escuta");
        socklen_t n = sizeof e;
        getsockname(escuta, reinterpret_cast<sockaddr*>(&e), &n);
        porta = ntohs(e.sin_port);
    }
    ~ServidorMudo() { close(escuta); }
};

// A second client of the program that keeps one call of `operacao` in flight on its own
// connection, asking again as soon as it is answered; `respostas` counts the answers.
class ChamadaPendente {
public:
    ChamadaPendente(int porta, std::string token, std::string operacao)
        : porta_(porta), token_(std::move(token)), operacao_(std::move(operacao)) {
        linha_ = std::thread([this] {
            while (!parar_) pedir();
        });
    }
    std::atomic<int> respostas{0};

    ~ChamadaPendente() {
        parar_ = true;
        if (int c = conexao_.exchange(-1); c >= 0) shutdown(c, SHUT_RDWR);
        linha_.join();
    }

private:
    void pedir() {
        const int c = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(uint16_t(porta_));
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (connect(c, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
            close(c);
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            return;
        }
        conexao_ = c;
        const std::string pedido = "POST /api/" + operacao_ + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(porta_) +
                                   "\r\nX-Pelmar-Token: " + token_ +
                                   "\r\nContent-Type: application/json\r\nConnection: close\r\nContent-Length: 2\r\n\r\n[]";
        send(c, pedido.data(), pedido.size(), MSG_NOSIGNAL);
        char bloco[4096];
        while (recv(c, bloco, sizeof bloco, 0) > 0) {
        }
        if (conexao_.exchange(-1) >= 0) {
            close(c);
            if (!parar_) ++respostas;
        }
    }

    int porta_;
    std::string token_;
    std::string operacao_;
    std::atomic<bool> parar_{false};
    std::atomic<int> conexao_{-1};
    std::thread linha_;
};

// The counter, with synchronization configured for one mute server and the portal at another
// (the program inherits PELMAR_PORTAL_URL; the company has its CNPJ and the installation a key).
struct Balcao {
    ServidorMudo mudo;
    ServidorMudo portal;
    bool portal_no_ambiente = setenv("PELMAR_PORTAL_URL", ("http://127.0.0.1:" + std::to_string(portal.porta)).c_str(), 1) == 0;
    bench::BalcaoNavegador balcao{[this](Sessao& s) {
        auto c = std::make_shared<ConfiguracaoSincronizacao>();
        c->ativo = true;
        c->host = "127.0.0.1";
        c->porta = mudo.porta;
        c->usuario = "pelmar";
        c->senha = "bancada";
        s.adicionar(c);
        auto e = std::make_shared<Empresa>();
        e->razao_social = "Mercado de bancada";
        e->cnpj = "12345678000195";
        s.adicionar(e);
    }};
    teste::ProgramaNavegador& pdv = *balcao.pdv;
    bool chave = bench::BalcaoNavegador::exigir(pdv.chamar("salvar_chave_portal", {"chave-de-bancada"})).value("ok", false);

    bool sincronizando() { return pdv.chamar("estado_sincronizacao").value("em_andamento", false); }
};

Balcao& balcao() {
    static Balcao b;
    return b;
}

// The run asked for by the case has begun; refuses the case when it does not within 10 s.
bool esperar_sincronizando(benchmark::State& st, Balcao& b) {
    const auto limite = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!b.sincronizando()) {
        if (std::chrono::steady_clock::now() > limite) {
            st.SkipWithError("a sincronização não começou");
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

void calcular(benchmark::State& st, Balcao& b) {
    const std::string corpo = Json::array({b.balcao.carrinho(30)}).dump();
    b.balcao.exigir(Json::parse(b.pdv.post("calcular_venda", corpo).corpo));  // warm, and proves the call works
    for (auto _ : st) benchmark::DoNotOptimize(b.pdv.post("calcular_venda", corpo));
}

// The floor: the same call in the same program with nothing else in flight.
void BM_calcular_venda_30_linhas_sem_chamada_longa(benchmark::State& st) {
    auto& b = balcao();
    // A run asked for by the other case ends within the 20 s the synchronizer waits for a server.
    const auto limite = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (b.sincronizando()) {
        if (std::chrono::steady_clock::now() > limite) {
            st.SkipWithError("uma sincronização ficou em andamento");
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    calcular(st, b);
}
BENCHMARK(BM_calcular_venda_30_linhas_sem_chamada_longa)->Unit(benchmark::kMillisecond);

void BM_calcular_venda_30_linhas_com_sincronizacao_em_andamento(benchmark::State& st) {
    auto& b = balcao();
    ChamadaPendente pendente(b.pdv.porta(), "bench", "sincronizar");
    if (!esperar_sincronizando(st, b)) return;
    calcular(st, b);
    // Still waiting on the server when the timing ended: the whole case ran beside it.
    if (!b.sincronizando()) st.SkipWithError("a sincronização terminou antes do fim da medida");
}
BENCHMARK(BM_calcular_venda_30_linhas_com_sincronizacao_em_andamento)->Unit(benchmark::kMillisecond);

// A run and a portal fetch both pending. The fetch waits its 8 s on the mute portal: an answer
// within the timing would be a fetch that did not wait, and the case is refused.
void BM_calcular_venda_30_linhas_com_sincronizacao_e_portal_em_andamento(benchmark::State& st) {
    auto& b = balcao();
    ChamadaPendente sincronizacao(b.pdv.porta(), "bench", "sincronizar");
    ChamadaPendente mensagens(b.pdv.porta(), "bench", "buscar_mensagens");
    if (!esperar_sincronizando(st, b)) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));  // the fetch's request has reached the portal
    const int antes = mensagens.respostas;
    const auto inicio = std::chrono::steady_clock::now();
    calcular(st, b);
    const bool dentro_do_prazo = std::chrono::steady_clock::now() - inicio < std::chrono::seconds(7);
    if (!b.sincronizando()) st.SkipWithError("a sincronização terminou antes do fim da medida");
    if (dentro_do_prazo && mensagens.respostas != antes) st.SkipWithError("a busca no Portal não ficou pendente");
}
BENCHMARK(BM_calcular_venda_30_linhas_com_sincronizacao_e_portal_em_andamento)->Unit(benchmark::kMillisecond);

}  // namespace
