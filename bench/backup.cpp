// Backups of a 200 MB company file beside the raw floor, `cp` of the same file in the same run
// (with and without syncing the copy to disk, which a backup does): the backup with the file idle
// and while another program sells on it (a commit of one order and five lines every 2 ms), and
// the restore of that backup over the live file (safety copy, replacement, log folded). The
// figures to read are the ratios to the floor; the note gives them with `nproc`.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <stdexcept>
#include <thread>

#include "pasta_de_bench.h"
#include "pelmar_core/database.h"
#include "pelmar_core/services/sistema/backup_service.h"

using namespace pelmar;
using namespace pelmar::core;
namespace fs = std::filesystem;

extern char** environ;

namespace {

constexpr int MEGABYTES = 200;

// One data folder for the whole program, its company file filled once to 200 MB.
struct Loja {
    bench::Pasta pasta;
    fs::path copias = pasta.caminho / "copias";
    Loja() {
        auto s = database::nova_sessao();
        s.iniciar_escrita();
        s.executar("CREATE TABLE cabecalhos_bench (id INTEGER PRIMARY KEY, numero INTEGER NOT NULL)");
        s.executar("CREATE TABLE linhas_bench (id INTEGER PRIMARY KEY, cabecalho_id INTEGER NOT NULL, n INTEGER NOT NULL,"
                   " enchimento BLOB)");
        s.executar("WITH RECURSIVE r(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM r WHERE i < ?) "
                   "INSERT INTO linhas_bench (cabecalho_id, n, enchimento) SELECT i / 5, i % 5, randomblob(1000) FROM r",
                   {int64_t(MEGABYTES) * 1000});
        s.commit();
        s.fechar();
        fs::create_directories(copias);
    }
    static fs::path arquivo() { return database::motor_ativo()->arquivo(); }
};

Loja& loja() {
    static Loja l;
    return l;
}

void remover(const fs::path& p) {
    std::error_code ec;
    fs::remove(p, ec);
}

void cp(const fs::path& de, const fs::path& para) {
    pid_t pid;
    const char* argv[] = {"cp", "--", de.c_str(), para.c_str(), nullptr};
    if (posix_spawnp(&pid, "cp", nullptr, nullptr, const_cast<char**>(argv), environ) != 0)
        throw std::runtime_error("cp");
    int estado = 0;
    waitpid(pid, &estado, 0);
    if (!WIFEXITED(estado) || WEXITSTATUS(estado) != 0) throw std::runtime_error("cp falhou");
}

void sincronizar(const fs::path& p) {
    int fd = ::open(p.c_str(), O_RDONLY);
    ::fsync(fd);
    ::close(fd);
}

void BM_cp_do_arquivo(benchmark::State& st) {
    auto& l = loja();
    const fs::path destino = l.copias / "cp.db";
    for (auto _ : st) {
        cp(Loja::arquivo(), destino);
        st.PauseTiming();
        remover(destino);
        st.ResumeTiming();
    }
    st.SetBytesProcessed(int64_t(st.iterations()) * int64_t(fs::file_size(Loja::arquivo())));
}
BENCHMARK(BM_cp_do_arquivo)->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_cp_e_fsync_do_arquivo(benchmark::State& st) {
    auto& l = loja();
    const fs::path destino = l.copias / "cp.db";
    for (auto _ : st) {
        cp(Loja::arquivo(), destino);
        sincronizar(destino);
        st.PauseTiming();
        remover(destino);
        st.ResumeTiming();
    }
    st.SetBytesProcessed(int64_t(st.iterations()) * int64_t(fs::file_size(Loja::arquivo())));
}
BENCHMARK(BM_cp_e_fsync_do_arquivo)->Unit(benchmark::kMillisecond)->Iterations(5);

void backup_medido(benchmark::State& st) {
    auto& l = loja();
    for (auto _ : st) {
        auto s = database::nova_sessao();
        auto r = backup_service::executar_backup(s, l.copias.string());
        st.PauseTiming();
        remover(r["caminho"].get<std::string>());
        st.ResumeTiming();
    }
    st.SetBytesProcessed(int64_t(st.iterations()) * int64_t(fs::file_size(Loja::arquivo())));
}

void BM_backup_ocioso(benchmark::State& st) { backup_medido(st); }
BENCHMARK(BM_backup_ocioso)->Unit(benchmark::kMillisecond)->Iterations(5);

// Another program selling on the file while the copies run: one order every 2 ms.
void BM_backup_com_caixa_vendendo(benchmark::State& st) {
    loja();
    database::motor_ativo()->liberar();  // the child opens the file afresh
    auto* parar = static_cast<std::atomic<bool>*>(
        mmap(nullptr, sizeof(std::atomic<bool>), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0));
    auto* vendas = static_cast<std::atomic<int64_t>*>(
        mmap(nullptr, sizeof(std::atomic<int64_t>), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0));
    new (parar) std::atomic<bool>(false);
    new (vendas) std::atomic<int64_t>(0);
    const fs::path arquivo = Loja::arquivo();
    pid_t filho = fork();
    if (filho == 0) {
        try {
            Sessao s(Motor::abrir(arquivo));
            for (int64_t n = 1; !*parar; ++n) {
                s.iniciar_escrita();
                s.executar("INSERT INTO cabecalhos_bench (numero) VALUES (?)", {n});
                auto id = std::get<int64_t>(*s.escalar("SELECT last_insert_rowid()"));
                for (int k = 1; k <= 5; ++k)
                    s.executar("INSERT INTO linhas_bench (cabecalho_id, n) VALUES (?, ?)", {id, k});
                s.commit();
                ++*vendas;
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
            }
        } catch (...) {
            _exit(1);
        }
        _exit(0);
    }
    while (*vendas < 10) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    const int64_t antes = *vendas;
    backup_medido(st);
    st.counters["vendas_durante"] = double(*vendas - antes);
    *parar = true;
    int estado = 0;
    waitpid(filho, &estado, 0);
    if (!WIFEXITED(estado) || WEXITSTATUS(estado) != 0) st.SkipWithError("o outro programa falhou");
    munmap(parar, sizeof *parar);
    munmap(vendas, sizeof *vendas);
}
BENCHMARK(BM_backup_com_caixa_vendendo)->Unit(benchmark::kMillisecond)->Iterations(5);

// The restore of a backup of the same file: its checks, the safety copy of the live file, the
// replacement in one transaction and the log folded back.
void BM_restauracao(benchmark::State& st) {
    auto& l = loja();
    fs::path copia;
    {
        auto s = database::nova_sessao();
        copia = backup_service::executar_backup(s, (l.pasta.caminho / "origem").string())["caminho"].get<std::string>();
    }
    for (auto _ : st) {
        auto r = backup_service::restaurar_backup(copia);
        st.PauseTiming();
        remover(r["copia_seguranca"].get<std::string>());
        st.ResumeTiming();
    }
    st.SetBytesProcessed(int64_t(st.iterations()) * int64_t(fs::file_size(copia)));
}
BENCHMARK(BM_restauracao)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
