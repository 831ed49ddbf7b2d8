// A sum over a table that the counter reads on every sale (a cash balance, a station's figures of
// the day) while the table only grows, kept in memory per database file so that reading it costs
// the rows added since, not the whole shift. What is kept is trusted by the table's change counter
// (models/marca_indice.h), which triggers raise for every row any program inserts, deletes or
// changes: when the counter moved by exactly the number of rows added after the greatest id
// seen, those rows are all that changed and are added to what was kept; otherwise everything is
// read again. Nothing is stored in the file but the counter: the aggregate is always the sum of
// the rows. What a transaction that has written reads is kept only once it commits (a rollback
// would take back what it saw). The file's history is taken as linear while the program runs:
// restoring a backup over it asks for a restart. Safe to use from several threads.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "pelmar_core/dados/sessao.h"

namespace pelmar::core::agregado {

// The counter `tabela_contador` of the session's file as its transaction sees it; none when the
// file has no such table (an aggregate is then read whole every time).
std::optional<int64_t> versao(Sessao& sessao, std::string_view tabela_contador);

// What is kept of one aggregate: the counter and the greatest id it was read at, and its value.
template <class V> struct Guardado {
    std::weak_ptr<Motor> motor;
    std::string chave;
    int64_t versao = 0;
    int64_t ultimo_id = 0;
    V valor{};
};

// How to read an aggregate: `inteiro` reads it over every row and answers it with the table's
// greatest id; `acrescentar` adds to it the rows whose id is above `desde`, answering how many
// rows there were (every one, counted or not) and the greatest id among them (0 when none).
template <class V> struct Leitura {
    std::function<std::pair<V, int64_t>(Sessao&)> inteiro;
    std::function<std::pair<int64_t, int64_t>(Sessao&, V&, int64_t desde)> acrescentar;
};

// The aggregate `chave` of the table counted by `tabela_contador`, as the session's transaction
// sees the file.
template <class V>
V ler(Sessao& sessao, std::string_view tabela_contador, const std::string& chave_, const Leitura<V>& leitura) {
    static std::mutex mutex;
    static std::vector<Guardado<V>> guardados;  // guarded by mutex; few: one per cash session, per station's day
    constexpr size_t MAXIMO = 64;

    auto v = versao(sessao, tabela_contador);
    if (!v) return leitura.inteiro(sessao).first;
    const auto& motor = sessao.motor();
    const std::string chave = std::string(tabela_contador) + '\0' + chave_;
    std::optional<Guardado<V>> base;
    {
        std::lock_guard trava(mutex);
        for (auto& g : guardados)
            if (g.chave == chave && g.motor.lock() == motor) base = g;
    }
    std::optional<Guardado<V>> novo;
    if (base && base->versao == *v) return base->valor;
    if (base && base->versao < *v) {
        V valor = base->valor;
        auto [linhas, maior] = leitura.acrescentar(sessao, valor, base->ultimo_id);
        if (linhas == *v - base->versao)
            novo = Guardado<V>{motor, chave, *v, std::max(maior, base->ultimo_id), std::move(valor)};
    }
    if (!novo) {
        auto [valor, maior] = leitura.inteiro(sessao);
        novo = Guardado<V>{motor, chave, *v, maior, std::move(valor)};
    }
    auto guardar = [novo = *novo] {
        std::lock_guard trava(mutex);
        std::erase_if(guardados, [&](const Guardado<V>& g) {
            auto m = g.motor.lock();
            return !m || (g.chave == novo.chave && m == novo.motor.lock());
        });
        if (guardados.size() >= MAXIMO) guardados.erase(guardados.begin());
        guardados.push_back(novo);
    };
    // What a writing transaction read is the file's only once it commits (its later writes to
    // the table then count as changes after it).
    if (sessao.escreveu())
        sessao.depois_do_commit(std::move(guardar));
    else
        guardar();
    return novo->valor;
}

}  // namespace pelmar::core::agregado
