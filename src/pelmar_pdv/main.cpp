// Start-up of the point-of-sale program: opens the storage, creates the bridge, then the desktop
// window (or, with PELMAR_UI=navegador or no display, the loopback browser shell) and runs the
// one GLib main loop until the window is gone. Takes no arguments. A storage that cannot be
// opened ends the program with a message before any window exists.
#include <glib-unix.h>
#include <glib.h>
#include <unistd.h>

#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <system_error>

#include "pelmar_core/database.h"
#include "pelmar_core/models/empresa.h"
#include "pelmar_pdv/agenda_backup.h"
#include "pelmar_pdv/api.h"
#include "pelmar_pdv/fila_contingencia.h"
#include "pelmar_pdv/gestao.h"
#include "pelmar_pdv/janela.h"
#include "pelmar_pdv/navegador.h"

namespace {

using namespace pelmar::pdv;
using pelmar::Json;

// ui/ lies beside the executable, wherever the program was started from.
std::filesystem::path pasta_ui() {
    std::error_code ec;
    auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec) exe = std::filesystem::current_path() / "pelmar_pdv";
    return exe.parent_path() / "ui";
}

enum class Modo { Janela, Navegador };

// PELMAR_UI: "navegador" forces the browser shell, "janela" the window; unset, the window when
// a display opens.
Modo escolher_modo() {
    const char* valor = std::getenv("PELMAR_UI");
    const std::string_view ui = valor ? valor : "";
    if (ui == "navegador") return Modo::Navegador;
    if (ui == "janela") {
        if (!abrir_tela()) throw std::runtime_error("PELMAR_UI=janela, mas não há tela disponível (DISPLAY).");
        return Modo::Janela;
    }
    if (!ui.empty())
        throw std::runtime_error("PELMAR_UI deve ser 'navegador' ou 'janela' (recebido: '" + std::string(ui) + "').");
    return abrir_tela() ? Modo::Janela : Modo::Navegador;
}

// The active company's file as the storage knows it, read on the main loop (the storage's state
// is swapped there, without a lock): asked from the queue's own thread, which waits a few seconds
// at most (a loop that has stopped answers nothing, and the queue then skips its turn).
std::shared_ptr<pelmar::core::Motor> motor_no_laco(GMainContext* contexto) {
    struct Pedido {
        std::mutex mutex;
        std::condition_variable pronto;
        bool respondido = false;
        std::shared_ptr<pelmar::core::Motor> motor;
    };
    auto pedido = std::make_shared<Pedido>();
    auto responder = [](gpointer dados) -> gboolean {
        auto& p = **static_cast<std::shared_ptr<Pedido>*>(dados);
        std::shared_ptr<pelmar::core::Motor> motor;
        try {
            motor = pelmar::core::database::nova_sessao().motor();
        } catch (const std::exception&) {
        }
        {
            std::lock_guard<std::mutex> g(p.mutex);
            p.motor = std::move(motor);
            p.respondido = true;
        }
        p.pronto.notify_all();
        return G_SOURCE_REMOVE;
    };
    g_main_context_invoke_full(contexto, G_PRIORITY_DEFAULT_IDLE, responder, new std::shared_ptr<Pedido>(pedido),
                               [](gpointer dados) { delete static_cast<std::shared_ptr<Pedido>*>(dados); });
    std::unique_lock<std::mutex> g(pedido->mutex);
    pedido->pronto.wait_for(g, std::chrono::seconds(5), [&] { return pedido->respondido; });
    return pedido->motor;
}

// Ctrl+C or a stop request ends the loop as closing the window does.
void parar_com_sinais(GMainLoop* laco) {
    auto parar = [](gpointer dados) -> gboolean {
        g_main_loop_quit(static_cast<GMainLoop*>(dados));
        return G_SOURCE_CONTINUE;
    };
    g_unix_signal_add(SIGINT, parar, laco);
    g_unix_signal_add(SIGTERM, parar, laco);
}

int executar() {
    try {
        pelmar::core::database::inicializar_instalacao();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "Não foi possível abrir o banco de dados do Pelmar PDV: %s\n", e.what());
        return 1;
    }

    PdvApi api;
    const Catalogo& catalogo = catalogo_pdv();
    // The back office's bridge, with its own operator, beside the counter's in the same process.
    GestaoApi gestao;
    const auto ui = pasta_ui();
    if (!std::filesystem::is_regular_file(ui / "index.html")) {
        std::fprintf(stderr, "A interface do Pelmar PDV não foi encontrada em %s.\n", ui.c_str());
        return 1;
    }

    const Modo modo = escolher_modo();
    GMainLoop* laco = g_main_loop_new(nullptr, FALSE);
    parar_com_sinais(laco);
    // The offline NFC-e queue on a thread of its own, at the company's interval (its
    // default until the first run has read the file).
    GMainContext* contexto = g_main_loop_get_context(laco);
    auto fila = std::make_unique<FilaContingencia>(
        std::chrono::minutes(pelmar::core::Empresa{}.contingencia_intervalo_minutos),
        [contexto] { return motor_no_laco(contexto); });
    auto agenda = std::make_unique<AgendaBackup>();
    int codigo = 0;
    // Long calls of the page run off the loop. Made before the shells and gone after them: at
    // the end it waits for a run in course, so closing the program never cuts one short.
    auto longas = std::make_unique<ChamadasLongas>();
    if (modo == Modo::Janela) {
        JanelaDesktop janela(api, catalogo, *longas, ui / "index.html", [laco] { g_main_loop_quit(laco); });
        api.definir_janela(&janela);
        // The back office's window, opened from the counter and closed on its own; it goes before
        // the counter's window.
        RetaguardaDesktop retaguarda(gestao, *longas, ui);
        api.definir_retaguarda([&retaguarda] { return retaguarda.abrir(); });
        g_main_loop_run(laco);
        api.definir_retaguarda(nullptr);
        api.definir_janela(nullptr);
    } else {
        try {
            ServidorNavegador servidor(Ponte(api, catalogo), *longas, opcoes_do_ambiente(ui),
                                       Ponte(gestao, catalogo_gestao()));
            api.definir_retaguarda([&servidor]() -> Json { return {{"endereco", servidor.caminho_retaguarda()}}; });
            std::printf("Pelmar PDV no modo navegador. Abra este endereço no navegador desta máquina:\n%s\n"
                        "Retaguarda:\n%s\n",
                        servidor.endereco().c_str(), servidor.endereco_retaguarda().c_str());
            std::fflush(stdout);
            g_main_loop_run(laco);
            api.definir_retaguarda(nullptr);
        } catch (const NavegadorError& e) {
            std::fprintf(stderr, "%s\n", e.what());
            codigo = 1;
        }
    }
    longas.reset();
    agenda.reset();
    fila.reset();
    g_main_loop_unref(laco);
    return codigo;
}

}  // namespace

int main(int argc, char**) {
    if (argc > 1) {
        std::fprintf(stderr, "O Pelmar PDV não recebe argumentos; a configuração vem do ambiente.\n");
        return 2;
    }
    try {
        return executar();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
}
