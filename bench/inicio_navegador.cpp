// Start-up of the program in browser mode up to the first answered bridge call: launch, storage
// opened, loopback shell listening, address printed, one POST answered. Measured on a data folder
// that already exists (the everyday start) and on a fresh one (the first start of a terminal).
// The program is the pelmar_pdv beside this benchmark, or PELMAR_PROGRAMA.
#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <regex>
#include <stdexcept>
#include <string>

namespace {

std::filesystem::path programa() {
    if (const char* p = std::getenv("PELMAR_PROGRAMA")) return p;
    return std::filesystem::read_symlink("/proc/self/exe").parent_path() / "pelmar_pdv";
}

struct Processo {
    pid_t pid = -1;
    int saida = -1;
};

Processo iniciar(const std::filesystem::path& dados) {
    int canal[2];
    if (pipe(canal) != 0) throw std::runtime_error("pipe");
    const std::string exe = programa().string();
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(canal[1], STDOUT_FILENO);
        close(canal[0]);
        close(canal[1]);
        setenv("PELMAR_UI", "navegador", 1);
        setenv("PELMAR_PORTA", "0", 1);
        setenv("PELMAR_TOKEN", "bench", 1);
        setenv("LOCALAPPDATA", dados.c_str(), 1);
        execl(exe.c_str(), exe.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    close(canal[1]);
    return {pid, canal[0]};
}

int ler_porta(int saida) {
    static const std::regex endereco(R"(http://127\.0\.0\.1:(\d+)/#token=)");
    std::string texto;
    char bloco[512];
    for (ssize_t n; (n = read(saida, bloco, sizeof bloco)) > 0;) {
        texto.append(bloco, static_cast<size_t>(n));
        std::smatch m;
        if (std::regex_search(texto, m, endereco) && texto.find('\n', m.position(0)) != std::string::npos)
            return std::stoi(m[1]);
    }
    throw std::runtime_error("o programa não mostrou o endereço: " + texto);
}

// One POST on a fresh connection; answers the status code.
int chamar(int porta, const std::string& operacao) {
    const int s = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(porta));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) throw std::runtime_error("connect");
    const std::string pedido = "POST /api/" + operacao + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(porta) +
                               "\r\nX-Pelmar-Token: bench\r\nConnection: close\r\nContent-Length: 2\r\n\r\n[]";
    send(s, pedido.data(), pedido.size(), MSG_NOSIGNAL);
    std::string resposta;
    char bloco[1024];
    for (ssize_t n; (n = recv(s, bloco, sizeof bloco, 0)) > 0;) resposta.append(bloco, static_cast<size_t>(n));
    close(s);
    return resposta.size() > 12 ? std::stoi(resposta.substr(9, 3)) : 0;
}

void parar(const Processo& p) {
    kill(p.pid, SIGTERM);
    int estado = 0;
    waitpid(p.pid, &estado, 0);
    close(p.saida);
}

// The first operation every screen of the counter can count on; it answers with no storage read.
constexpr const char* OPERACAO = "minimizar";

double uma_partida(const std::filesystem::path& dados, benchmark::State& state) {
    const auto inicio = std::chrono::steady_clock::now();
    const Processo p = iniciar(dados);
    const int porta = ler_porta(p.saida);
    const int status = chamar(porta, OPERACAO);
    const auto fim = std::chrono::steady_clock::now();
    parar(p);
    if (status != 200) state.SkipWithError(("a chamada respondeu " + std::to_string(status)).c_str());
    return std::chrono::duration<double>(fim - inicio).count();
}

std::filesystem::path pasta_temporaria() {
    std::string modelo = (std::filesystem::temp_directory_path() / "pelmar-bench-XXXXXX").string();
    if (!mkdtemp(modelo.data())) throw std::runtime_error("mkdtemp");
    return modelo;
}

void BM_inicio_ate_primeira_resposta_dados_existentes(benchmark::State& state) {
    const auto dados = pasta_temporaria();
    uma_partida(dados, state);  // creates the databases once, outside the measure
    for (auto _ : state) state.SetIterationTime(uma_partida(dados, state));
    std::filesystem::remove_all(dados);
}
BENCHMARK(BM_inicio_ate_primeira_resposta_dados_existentes)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(20);

void BM_inicio_ate_primeira_resposta_pasta_nova(benchmark::State& state) {
    for (auto _ : state) {
        const auto dados = pasta_temporaria();
        state.SetIterationTime(uma_partida(dados, state));
        std::filesystem::remove_all(dados);
    }
}
BENCHMARK(BM_inicio_ate_primeira_resposta_pasta_nova)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);

}  // namespace
