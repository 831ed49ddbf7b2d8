#include "pelmar_core/services/comum/indice_texto.h"

#include <string.h>

#include <algorithm>
#include <mutex>
#include <optional>

namespace pelmar::core::indice_texto {

Indice::Indice(std::vector<Entrada> entradas) {
    size_t total = 0;
    for (auto& e : entradas) total += e.texto.size() + 1;
    textos_.reserve(total);
    inicios_.reserve(entradas.size());
    ids_.reserve(entradas.size());
    marcas_.reserve(entradas.size());
    for (size_t k = 0; k < entradas.size(); ++k) {
        auto& e = entradas[k];
        inicios_.push_back(textos_.size());
        ids_.push_back(e.id);
        marcas_.push_back(e.marcas);
        textos_ += e.texto;
        textos_ += '\0';  // no match runs from one row into the next
        if (!e.chave.empty()) chaves_.emplace_back(std::move(e.chave), k);
    }
    std::sort(chaves_.begin(), chaves_.end());
}

size_t Indice::entrada_em(size_t deslocamento) const {
    return size_t(std::upper_bound(inicios_.begin(), inicios_.end(), deslocamento) - inicios_.begin()) - 1;
}

// The first entry from `desde` on whose text holds the needle; tamanho() when none does.
size_t Indice::proxima_por_texto(std::string_view agulha, size_t desde) const {
    if (desde >= ids_.size()) return ids_.size();
    const char* base = textos_.data();
    size_t pos = inicios_[desde];
    auto* achado = static_cast<const char*>(memmem(base + pos, textos_.size() - pos, agulha.data(), agulha.size()));
    return achado ? entrada_em(size_t(achado - base)) : ids_.size();
}

std::vector<int64_t> Indice::buscar(const Consulta& c, size_t limite) const {
    std::vector<int64_t> r;
    const size_t n = ids_.size();
    auto serve = [&](size_t k) { return (marcas_[k] & c.exigidas) == c.exigidas; };
    if (c.agulha.empty()) {
        for (size_t k = 0; k < n && r.size() < limite; ++k)
            if (serve(k)) r.push_back(ids_[k]);
        return r;
    }
    // Two streams of entries in index order, merged: those that hold the needle and those of the key.
    const bool por_texto = c.agulha.find('\0') == std::string_view::npos;
    auto i = chaves_.end();
    if (!c.chave.empty())
        i = std::lower_bound(chaves_.begin(), chaves_.end(), c.chave,
                             [](const std::pair<std::string, size_t>& e, std::string_view v) { return e.first < v; });
    size_t t = por_texto ? proxima_por_texto(c.agulha, 0) : n;
    while (r.size() < limite) {
        size_t k_chave = i != chaves_.end() && i->first == c.chave ? i->second : n;
        size_t k = std::min(t, k_chave);
        if (k >= n) break;
        if (serve(k)) r.push_back(ids_[k]);
        if (k == t) t = proxima_por_texto(c.agulha, k + 1);
        if (k == k_chave) ++i;
    }
    return r;
}

namespace {

struct Guardado {
    std::weak_ptr<Motor> motor;
    std::string tabela_marca;
    std::string marca;
    std::shared_ptr<const Indice> indice;
};

std::mutex mutex_guardados;
std::vector<Guardado> guardados;  // guarded by mutex_guardados

// The file's mark; none when the file has no such table (its index is then never kept).
std::optional<std::string> _marca(Sessao& sessao, std::string_view tabela_marca) {
    try {
        auto v = sessao.escalar("SELECT marca FROM \"" + std::string(tabela_marca) + "\" WHERE id = 1");
        if (v) return detalhe::texto_de(*v);
    } catch (const ErroBanco&) {
    }
    return std::nullopt;
}

}  // namespace

std::shared_ptr<const Indice> obter(Sessao& sessao, std::string_view tabela_marca,
                                    const std::function<std::vector<Entrada>(Sessao&)>& construir) {
    auto marca = _marca(sessao, tabela_marca);
    const auto& motor = sessao.motor();
    auto deste = [&](const Guardado& g) { return g.tabela_marca == tabela_marca && g.motor.lock() == motor; };
    if (marca) {
        std::lock_guard trava(mutex_guardados);
        for (auto& g : guardados)
            if (g.marca == *marca && deste(g)) return g.indice;
    }
    auto novo = std::make_shared<const Indice>(construir(sessao));
    if (marca) {
        std::lock_guard trava(mutex_guardados);
        std::erase_if(guardados, [&](const Guardado& g) { return g.motor.expired() || deste(g); });
        guardados.push_back({motor, std::string(tabela_marca), *marca, novo});
    }
    return novo;
}

}  // namespace pelmar::core::indice_texto
