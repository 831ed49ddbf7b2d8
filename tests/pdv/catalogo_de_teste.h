// A catalogue for the shells' tests: operations that answer the arguments the dispatch handed
// them (so a test sees the defaults filled in), operations that fail the way an uncaught error
// would, and long operations whose work waits at a gate the test opens (through the quick
// operation `abrir_portao`, so a page can open it too). Shaped like the real rows, never shipped.
#pragma once

#include <condition_variable>
#include <map>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "pelmar_pdv/api.h"
#include "pelmar_pdv/ponte.h"

namespace pelmar::pdv::teste {

// Gates by label, shared by the test and the works it started (thread-safe).
class Portoes {
public:
    void abrir(const std::string& rotulo) {
        {
            std::lock_guard g(mutex_);
            abertos_.insert(rotulo);
        }
        mudou_.notify_all();
    }
    // Blocks until the gate opens (true) or the program asks the run to stop (false); counts the
    // wait and how it ended.
    bool esperar(const std::string& rotulo, const std::stop_token& parar) {
        std::unique_lock g(mutex_);
        ++esperando_[rotulo];
        mudou_.notify_all();
        const bool aberto = mudou_.wait(g, parar, [&] { return abertos_.count(rotulo) > 0; });
        --esperando_[rotulo];
        ++(aberto ? concluidas_ : interrompidas_)[rotulo];
        return aberto;
    }
    // Blocks the test until `n` works wait at the gate.
    void aguardar_esperando(const std::string& rotulo, int n) {
        std::unique_lock g(mutex_);
        mudou_.wait(g, [&] { return esperando_[rotulo] >= n; });
    }
    int concluidas(const std::string& rotulo) {
        std::lock_guard g(mutex_);
        return concluidas_[rotulo];
    }
    int interrompidas(const std::string& rotulo) {
        std::lock_guard g(mutex_);
        return interrompidas_[rotulo];
    }
    // Closes every gate and forgets the counts (each test starts from closed gates).
    void reiniciar() {
        std::lock_guard g(mutex_);
        abertos_.clear();
        esperando_.clear();
        concluidas_.clear();
        interrompidas_.clear();
    }

private:
    std::mutex mutex_;
    std::condition_variable_any mudou_;
    std::set<std::string> abertos_;
    std::map<std::string, int> esperando_, concluidas_, interrompidas_;
};

inline Portoes& portoes() {
    static Portoes p;
    return p;
}

// A long operation whose work waits at the gate named by its argument and answers that label.
// With `chave`, calls made while one waits share its run.
inline Operacao espera(std::string nome, std::string chave = {}) {
    return {std::move(nome), {{"rotulo", Tipo::Texto, std::nullopt}}, nullptr,
            [chave](PdvApi&, const std::vector<Json>& args) -> Longa {
                const std::string rotulo = args[0].get<std::string>();
                return Trabalho{chave, [rotulo](std::stop_token parar) -> Json {
                                    if (!portoes().esperar(rotulo, parar))
                                        return {{"ok", false}, {"erro", "interrompida"}};
                                    return {{"ok", true}, {"rotulo", rotulo}};
                                }};
            }};
}

inline Operacao eco(std::string nome, std::vector<Parametro> parametros) {
    return {std::move(nome), std::move(parametros),
            [](PdvApi&, const std::vector<Json>& args) { return Json(args); }};
}

inline const Catalogo& catalogo_de_teste() {
    static const Catalogo c({
        eco("sangria", {{"valor", Tipo::Texto, std::nullopt},
                        {"motivo", Tipo::Texto, Json("")},
                        {"autorizacao", Tipo::Dicionario, Json(nullptr)}}),
        eco("ultimas_vendas", {{"limite", Tipo::Inteiro, Json(20)}}),
        eco("calcular_venda", {{"itens", Tipo::Lista, std::nullopt}, {"pontos_resgatar", Tipo::Inteiro, Json(0)}}),
        eco("status", {}),
        // Refuses for want of a permission until a credential comes in its last argument.
        Operacao{"sangria_guardada",
                 {{"valor", Tipo::Texto, std::nullopt},
                  {"motivo", Tipo::Texto, Json("")},
                  {"autorizacao", Tipo::Dicionario, Json(nullptr)}},
                 [](PdvApi&, const std::vector<Json>& args) -> Json {
                     if (args[2].is_null())
                         return {{"ok", false}, {"erro", "Sem permissão para Sangria."}, {"requer_autorizacao", "Sangria"}};
                     return {{"ok", true}, {"recebidos", args}};
                 }},
        // An amount as every operation sends one: a decimal through _json.
        Operacao{"total", {}, [](PdvApi&, const std::vector<Json>&) -> Json {
                     return {{"ok", true}, {"total", PdvApi::_json(Decimal::de_texto("12.34"))}};
                 }},
        Operacao{"quebrar", {}, [](PdvApi&, const std::vector<Json>&) -> Json {
                     throw std::runtime_error("disco cheio");
                 }},
        Operacao{"quebrar_sem_mensagem", {}, [](PdvApi&, const std::vector<Json>&) -> Json { throw 42; }},
        espera("esperar"),
        espera("esperar_unica", "unica"),
        Operacao{"abrir_portao", {{"rotulo", Tipo::Texto, std::nullopt}},
                 [](PdvApi&, const std::vector<Json>& args) -> Json {
                     portoes().abrir(args[0].get<std::string>());
                     return {{"ok", true}};
                 }},
        // A long operation that refuses on the loop (as one does with nobody signed in).
        Operacao{"longa_recusada", {}, nullptr, [](PdvApi&, const std::vector<Json>&) -> Longa {
                     return Json{{"ok", false}, {"erro", "Faça login para continuar."}, {"requer_login", true}};
                 }},
        Operacao{"longa_quebrada", {}, nullptr, [](PdvApi&, const std::vector<Json>&) -> Longa {
                     return Trabalho{{}, [](std::stop_token) -> Json { throw std::runtime_error("servidor caiu"); }};
                 }},
    });
    return c;
}

}  // namespace pelmar::pdv::teste
