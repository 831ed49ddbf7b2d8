// The handle and buffer protocol our fiscal libraries share (NF-e and NFS-e): a handle is a
// session pointer known to the library's registry, refused (-2) when it is not, never
// dereferenced; a function runs under the session's lock, and a Falha (or anything else) becomes
// its negative code with the message waiting in UltimoRetorno. A text answer of L bytes is copied
// when it fits and the size set to L; a repeated call bringing a buffer of that size is served
// from the answer the handle kept, so a function that acts (Enviar, Emitir, Cancelar) never acts
// twice. Header only: each library instantiates it over its own session type, which must have
// `std::mutex mutex`, `std::optional<protocolo::Guardada> guardada` and `std::string ultimo`.
#pragma once

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>

#include "util.h"

namespace acbr_emulador::protocolo {

// The answer a short buffer could not take, kept for the repeat that brings the right size.
struct Guardada {
    std::string funcao, argumentos, resposta;
};

// The library's open sessions; Inicializar adds, Finalizar removes, under the mutex.
template <class S> struct Registro {
    static inline std::mutex mutex;
    static inline std::set<S*> sessoes;
};

// Inicializar: a new session reading `arquivo_config` (none: the defaults; a path that names a
// folder or an unreadable file: -1), registered and handed out as the handle.
template <class S>
int abrir(void** handle, const char* arquivo_config, const std::function<void(S&, const std::string&)>& ler_config) {
    if (!handle) return -1;
    auto s = std::make_unique<S>();
    try {
        s->arquivo_config = arquivo_config ? arquivo_config : "";
        std::error_code ec;
        if (!s->arquivo_config.empty() && std::filesystem::exists(s->arquivo_config, ec) &&
            !std::filesystem::is_regular_file(s->arquivo_config, ec))
            return -1;
        ler_config(*s, s->arquivo_config);
    } catch (...) {
        return -1;
    }
    std::lock_guard<std::mutex> g(Registro<S>::mutex);
    *handle = s.get();
    Registro<S>::sessoes.insert(s.release());
    return 0;
}

// Finalizar: the handle leaves the registry (-2 when it is not there), then the session is freed
// once a call still running on it has ended.
template <class S> int fechar(void* handle) {
    S* s = nullptr;
    {
        std::lock_guard<std::mutex> g(Registro<S>::mutex);
        auto it = Registro<S>::sessoes.find(static_cast<S*>(handle));
        if (it == Registro<S>::sessoes.end()) return -2;
        s = *it;
        Registro<S>::sessoes.erase(it);
    }
    { std::lock_guard<std::mutex> espera(s->mutex); }
    delete s;
    return 0;
}

// The handle's session while it is alive; the holder keeps its lock.
template <class S> class Acesso {
public:
    explicit Acesso(void* h) {
        std::lock_guard<std::mutex> g(Registro<S>::mutex);
        auto it = Registro<S>::sessoes.find(static_cast<S*>(h));
        if (it != Registro<S>::sessoes.end()) {
            s_ = *it;
            trava_ = std::unique_lock<std::mutex>(s_->mutex);
        }
    }
    S* operator->() const { return s_; }
    explicit operator bool() const { return s_ != nullptr; }
    S& operator*() const { return *s_; }

private:
    S* s_ = nullptr;
    std::unique_lock<std::mutex> trava_;
};

template <class S> int executar(void* h, const std::function<int(S&)>& corpo) {
    Acesso<S> s(h);
    if (!s) return -2;
    try {
        return corpo(*s);
    } catch (const Falha& f) {
        s->ultimo = f.what();
        s->guardada.reset();
        return f.codigo();
    } catch (const std::exception& e) {
        s->ultimo = std::string("Erro interno da biblioteca: ") + e.what();
        s->guardada.reset();
        return -1;
    }
}

inline int copiar(const std::string& resposta, char* buf, int* tamanho) {
    int capacidade = *tamanho;
    size_t n = std::min(resposta.size(), size_t(capacidade > 0 ? capacidade : 0));
    if (buf && n) std::memcpy(buf, resposta.data(), n);
    if (buf && n < size_t(capacidade)) buf[n] = '\0';
    *tamanho = int(resposta.size());
    return 0;
}

template <class S>
int com_resposta(void* h, const char* funcao, const std::string& argumentos, char* buf, int* tamanho,
                 const std::function<std::string(S&)>& produzir) {
    return executar<S>(h, [&](S& s) {
        if (!tamanho) throw Falha(std::string(funcao) + ": tamanho do buffer não informado.");
        if (s.guardada && s.guardada->funcao == funcao && s.guardada->argumentos == argumentos &&
            *tamanho >= int(s.guardada->resposta.size())) {
            std::string r = std::move(s.guardada->resposta);
            s.guardada.reset();
            return copiar(r, buf, tamanho);
        }
        s.guardada.reset();
        std::string r = produzir(s);
        s.ultimo = r;
        if (r.size() > size_t(*tamanho)) s.guardada = Guardada{funcao, argumentos, r};
        return copiar(r, buf, tamanho);
    });
}

template <class S> int sem_resposta(void* h, const std::function<void(S&)>& corpo) {
    return executar<S>(h, [&](S& s) {
        s.guardada.reset();
        corpo(s);
        s.ultimo = "OK";
        return 0;
    });
}

}  // namespace acbr_emulador::protocolo
