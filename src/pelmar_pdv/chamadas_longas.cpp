#include "pelmar_pdv/chamadas_longas.h"

#include <glib.h>

#include <atomic>
#include <list>
#include <map>
#include <mutex>
#include <set>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

namespace pelmar::pdv {

// A facility's side of the outcomes: the loop they go to, the sources posted there and not yet
// run, and the threads of the runs it started.
struct ChamadasLongas::Destino : std::enable_shared_from_this<Destino> {
    struct Linha {
        std::thread linha;
        std::shared_ptr<std::atomic<bool>> terminou;
    };

    GMainContext* contexto = g_main_context_ref_thread_default();
    std::stop_source parar;
    mutable std::mutex mutex;
    bool encerrado = false;
    std::size_t pendentes = 0;
    std::set<GSource*> fontes;  // each with a reference of ours, dropped when it leaves the set
    std::list<Linha> linhas;

    ~Destino() { g_main_context_unref(contexto); }

    // From any thread: runs `entrega` on the loop, unless the facility is gone by then.
    void postar(std::function<void()> entrega) {
        struct Pacote {
            std::shared_ptr<Destino> destino;
            std::function<void()> entrega;
            GSource* fonte;
        };
        std::lock_guard g(mutex);
        if (encerrado) return;
        GSource* fonte = g_idle_source_new();
        g_source_set_priority(fonte, G_PRIORITY_DEFAULT);
        auto* pacote = new Pacote{shared_from_this(), std::move(entrega), fonte};
        GSourceFunc despachar = +[](gpointer dados) -> gboolean {
            auto* p = static_cast<Pacote*>(dados);
            {
                std::lock_guard g(p->destino->mutex);
                if (p->destino->encerrado) return G_SOURCE_REMOVE;
                p->destino->fontes.erase(p->fonte);
                --p->destino->pendentes;
            }
            g_source_unref(p->fonte);  // the context keeps it alive until this dispatch ends
            // The answer must not escape into GLib's C frames; the shells' deliveries catch their own.
            try {
                p->entrega();
            } catch (...) {
            }
            return G_SOURCE_REMOVE;
        };
        g_source_set_callback(fonte, despachar, pacote, [](gpointer dados) { delete static_cast<Pacote*>(dados); });
        fontes.insert(fonte);
        g_source_attach(fonte, contexto);
    }

    // Joins the threads whose run has ended (a thread not joined keeps its stack).
    void recolher() {
        std::list<Linha> terminadas;
        {
            std::lock_guard g(mutex);
            for (auto it = linhas.begin(); it != linhas.end();) {
                auto atual = it++;
                if (atual->terminou->load()) terminadas.splice(terminadas.end(), linhas, atual);
            }
        }
        for (auto& l : terminadas) l.linha.join();
    }

    void encerrar() {
        std::set<GSource*> abandonadas;
        {
            std::lock_guard g(mutex);
            encerrado = true;
            abandonadas.swap(fontes);
        }
        for (GSource* f : abandonadas) {
            g_source_destroy(f);
            g_source_unref(f);
        }
        parar.request_stop();
        std::list<Linha> todas;
        {
            std::lock_guard g(mutex);
            todas.swap(linhas);
        }
        for (auto& l : todas) l.linha.join();
    }
};

namespace {

struct Espera {
    std::shared_ptr<ChamadasLongas::Destino> destino;
    ChamadasLongas::Entrega entregar;
};

// One run in course: the calls waiting for its outcome.
struct Corrida {
    std::stop_token parar;
    std::vector<Espera> esperas;  // under mutex_registro
};

// The keyed runs in course in this process: one run per key whichever facility started it.
std::mutex mutex_registro;

std::map<std::string, std::shared_ptr<Corrida>, std::less<>>& em_curso() {
    static std::map<std::string, std::shared_ptr<Corrida>, std::less<>> corridas;
    return corridas;
}

// The run is over: later calls under its key start a new one, and every call that waited gets
// the outcome on its own loop.
void concluir(const std::string& chave, const std::shared_ptr<Corrida>& corrida, const Desfecho& desfecho) {
    std::vector<Espera> esperas;
    {
        std::lock_guard g(mutex_registro);
        if (!chave.empty()) {
            auto it = em_curso().find(chave);
            if (it != em_curso().end() && it->second == corrida) em_curso().erase(it);
        }
        esperas.swap(corrida->esperas);
    }
    for (auto& e : esperas)
        e.destino->postar([entregar = std::move(e.entregar), desfecho]() { entregar(desfecho); });
}

}  // namespace

ChamadasLongas::ChamadasLongas() : destino_(std::make_shared<Destino>()) {}

ChamadasLongas::~ChamadasLongas() { destino_->encerrar(); }

void ChamadasLongas::iniciar(Trabalho trabalho, Entrega entregar) {
    destino_->recolher();
    std::shared_ptr<Corrida> corrida;
    {
        std::lock_guard g(mutex_registro);
        {
            std::lock_guard d(destino_->mutex);
            ++destino_->pendentes;
        }
        if (!trabalho.chave.empty()) {
            if (auto it = em_curso().find(trabalho.chave); it != em_curso().end()) {
                it->second->esperas.push_back({destino_, std::move(entregar)});
                return;
            }
        }
        corrida = std::make_shared<Corrida>(Corrida{destino_->parar.get_token(), {}});
        corrida->esperas.push_back({destino_, std::move(entregar)});
        if (!trabalho.chave.empty()) em_curso()[trabalho.chave] = corrida;
    }

    auto terminou = std::make_shared<std::atomic<bool>>(false);
    auto corpo = [corrida, terminou, chave = trabalho.chave, executar = std::move(trabalho.executar)]() {
        Desfecho desfecho;
        try {
            desfecho.resposta = executar(corrida->parar);
        } catch (...) {
            desfecho.erro = std::current_exception();
        }
        concluir(chave, corrida, desfecho);
        terminou->store(true);
    };
    try {
        std::thread linha(std::move(corpo));
        std::lock_guard g(destino_->mutex);
        destino_->linhas.push_back({std::move(linha), terminou});
    } catch (const std::system_error&) {
        // No thread to be had: the calls that wait get the failure, on the loop as always.
        concluir(trabalho.chave, corrida, Desfecho{nullptr, std::current_exception()});
    }
}

std::size_t ChamadasLongas::pendentes() const {
    std::lock_guard g(destino_->mutex);
    return destino_->pendentes;
}

}  // namespace pelmar::pdv
