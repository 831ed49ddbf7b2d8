#include "pelmar_core/services/comum/indice_texto.h"

#include <string.h>

#include <algorithm>
#include <mutex>
#include <optional>

namespace pelmar::core::indice_texto {

namespace {

// Rows per block: mending a row copies its block, and a search walks the blocks one by one, so a
// block is small next to the catalogue and large next to the cost of stepping to the next one.
constexpr size_t POR_BLOCO = 512;

}  // namespace

// A run of entries in index order, their texts one after the other in one buffer.
struct Indice::Bloco {
    std::string textos;                                    // each entry's text, then '\0'
    std::vector<uint32_t> inicios;                         // where each entry's text starts
    std::vector<int64_t> ids;
    std::vector<uint32_t> marcas;
    std::vector<std::pair<std::string, uint32_t>> chaves;  // (key, entry), sorted

    size_t tamanho() const { return ids.size(); }

    std::string_view texto(size_t k) const {
        size_t fim = k + 1 < inicios.size() ? inicios[k + 1] : textos.size();
        return {textos.data() + inicios[k], fim - 1 - inicios[k]};
    }

    void acrescentar(Entrada& e) {
        if (!e.chave.empty()) chaves.emplace_back(std::move(e.chave), uint32_t(ids.size()));
        inicios.push_back(uint32_t(textos.size()));
        textos += e.texto;
        textos += '\0';  // no match runs from one row into the next
        ids.push_back(e.id);
        marcas.push_back(e.marcas);
    }

    // Every entry again, keys included, for a block that is rebuilt.
    std::vector<Entrada> entradas() const {
        std::vector<const std::string*> chave_de(tamanho(), nullptr);
        for (auto& [chave, k] : chaves) chave_de[k] = &chave;
        std::vector<Entrada> r;
        r.reserve(tamanho());
        for (size_t k = 0; k < tamanho(); ++k)
            r.push_back({.id = ids[k], .texto = std::string(texto(k)), .chave = chave_de[k] ? *chave_de[k] : "",
                         .marcas = marcas[k]});
        return r;
    }

    void inserir(size_t p, Entrada&& e) {
        const uint32_t pos = p < tamanho() ? inicios[p] : uint32_t(textos.size());
        const uint32_t ocupa = uint32_t(e.texto.size() + 1);
        textos.insert(pos, e.texto);
        textos.insert(textos.begin() + pos + e.texto.size(), '\0');
        for (size_t k = p; k < inicios.size(); ++k) inicios[k] += ocupa;
        inicios.insert(inicios.begin() + long(p), pos);
        ids.insert(ids.begin() + long(p), e.id);
        marcas.insert(marcas.begin() + long(p), e.marcas);
        for (auto& [chave, k] : chaves)
            if (k >= p) ++k;
        if (!e.chave.empty()) {
            std::pair<std::string, uint32_t> nova{std::move(e.chave), uint32_t(p)};
            chaves.insert(std::lower_bound(chaves.begin(), chaves.end(), nova), std::move(nova));
        }
    }

    size_t entrada_em(size_t deslocamento) const {
        return size_t(std::upper_bound(inicios.begin(), inicios.end(), deslocamento) - inicios.begin()) - 1;
    }

    // The first entry from `desde` on whose text holds the needle; tamanho() when none does.
    size_t proxima_por_texto(std::string_view agulha, size_t desde) const {
        if (desde >= tamanho()) return tamanho();
        const char* base = textos.data();
        size_t pos = inicios[desde];
        auto* achado = static_cast<const char*>(memmem(base + pos, textos.size() - pos, agulha.data(), agulha.size()));
        return achado ? entrada_em(size_t(achado - base)) : tamanho();
    }

    static std::shared_ptr<Bloco> de(std::vector<Entrada>::iterator inicio, std::vector<Entrada>::iterator fim) {
        auto b = std::make_shared<Bloco>();
        size_t total = 0;
        for (auto i = inicio; i != fim; ++i) total += i->texto.size() + 1;
        b->textos.reserve(total);
        b->inicios.reserve(size_t(fim - inicio));
        b->ids.reserve(size_t(fim - inicio));
        b->marcas.reserve(size_t(fim - inicio));
        for (auto i = inicio; i != fim; ++i) b->acrescentar(*i);
        std::sort(b->chaves.begin(), b->chaves.end());
        return b;
    }
};

Indice::Indice(std::vector<Entrada> entradas) : tamanho_(entradas.size()) {
    for (size_t k = 0; k < entradas.size(); k += POR_BLOCO)
        blocos_.push_back(Bloco::de(entradas.begin() + long(k),
                                    entradas.begin() + long(std::min(entradas.size(), k + POR_BLOCO))));
}

std::vector<int64_t> Indice::buscar(const Consulta& c, size_t limite, size_t pular) const {
    std::vector<int64_t> r;
    if (limite == 0) return r;
    const bool por_texto = c.agulha.find('\0') == std::string_view::npos;
    // Counts a match: false while it is still one of the `pular` first.
    auto conta = [&]() {
        if (pular == 0) return true;
        --pular;
        return false;
    };
    for (auto& bloco : blocos_) {
        const Bloco& b = *bloco;
        const size_t n = b.tamanho();
        auto serve = [&](size_t k) { return (b.marcas[k] & c.exigidas) == c.exigidas && conta(); };
        if (c.agulha.empty()) {
            // Every entry matches: a block wholly before the page is passed over by its size.
            if (c.exigidas == 0 && pular >= n) {
                pular -= n;
                continue;
            }
            for (size_t k = 0; k < n; ++k)
                if (serve(k)) {
                    r.push_back(b.ids[k]);
                    if (r.size() >= limite) return r;
                }
            continue;
        }
        // Two streams of the block's entries in index order, merged: those that hold the needle and
        // those of the key.
        auto i = b.chaves.end();
        if (!c.chave.empty())
            i = std::lower_bound(b.chaves.begin(), b.chaves.end(), c.chave,
                                 [](const std::pair<std::string, uint32_t>& e, std::string_view v) { return e.first < v; });
        size_t t = por_texto ? b.proxima_por_texto(c.agulha, 0) : n;
        for (;;) {
            size_t k_chave = i != b.chaves.end() && i->first == c.chave ? i->second : n;
            size_t k = std::min(t, k_chave);
            if (k >= n) break;
            if (serve(k)) {
                r.push_back(b.ids[k]);
                if (r.size() >= limite) return r;
            }
            if (k == t) t = b.proxima_por_texto(c.agulha, k + 1);
            if (k == k_chave) ++i;
        }
    }
    return r;
}

std::shared_ptr<const Indice> Indice::mudado(const std::vector<int64_t>& ids, std::vector<Entrada> novas,
                                             const std::function<bool(const Entrada&, const Vista&)>& vem_antes) const {
    std::vector<int64_t> fora(ids);
    std::sort(fora.begin(), fora.end());
    fora.erase(std::unique(fora.begin(), fora.end()), fora.end());
    // Asked of every entry of the index: the range test alone turns nearly all of them away.
    auto sai = [&](int64_t id) {
        return !fora.empty() && id >= fora.front() && id <= fora.back() &&
               std::binary_search(fora.begin(), fora.end(), id);
    };

    // The blocks of the new index; `meu` is set on the ones it owns and may still change.
    struct Trabalho {
        std::shared_ptr<const Bloco> bloco;
        Bloco* meu = nullptr;
    };
    std::vector<Trabalho> bs;
    bs.reserve(blocos_.size() + 1);
    for (auto& b : blocos_) {
        bool toca = !fora.empty() && std::any_of(b->ids.begin(), b->ids.end(), sai);
        if (!toca) {
            bs.push_back({b});
            continue;
        }
        auto entradas = b->entradas();
        std::erase_if(entradas, [&](const Entrada& e) { return sai(e.id); });
        if (entradas.empty()) continue;
        auto novo = Bloco::de(entradas.begin(), entradas.end());
        bs.push_back({novo, novo.get()});
    }
    auto vista = [](const Bloco& b, size_t k) { return Vista{b.ids[k], b.texto(k)}; };
    for (auto& e : novas) {
        // The first block whose last entry the new one comes before holds its place; past every
        // entry, the last block.
        size_t lo = 0, hi = bs.size();
        while (lo < hi) {
            size_t meio = (lo + hi) / 2;
            const Bloco& b = *bs[meio].bloco;
            if (vem_antes(e, vista(b, b.tamanho() - 1)))
                hi = meio;
            else
                lo = meio + 1;
        }
        if (bs.empty()) {
            auto novo = std::make_shared<Bloco>();
            bs.push_back({novo, novo.get()});
        }
        size_t alvo = std::min(lo, bs.size() - 1);
        Trabalho& w = bs[alvo];
        if (!w.meu) {
            auto copia = std::make_shared<Bloco>(*w.bloco);
            w.meu = copia.get();
            w.bloco = std::move(copia);
        }
        Bloco& b = *w.meu;
        size_t p = 0, fim = b.tamanho();
        while (p < fim) {
            size_t meio = (p + fim) / 2;
            if (vem_antes(e, vista(b, meio)))
                fim = meio;
            else
                p = meio + 1;
        }
        b.inserir(p, std::move(e));
        if (b.tamanho() >= 2 * POR_BLOCO) {
            auto entradas = b.entradas();
            auto primeira = Bloco::de(entradas.begin(), entradas.begin() + long(POR_BLOCO));
            auto segunda = Bloco::de(entradas.begin() + long(POR_BLOCO), entradas.end());
            bs[alvo] = {primeira, primeira.get()};
            bs.insert(bs.begin() + long(alvo) + 1, Trabalho{segunda, segunda.get()});
        }
    }
    std::shared_ptr<Indice> r(new Indice());
    r->blocos_.reserve(bs.size());
    for (auto& w : bs) {
        r->tamanho_ += w.bloco->tamanho();
        r->blocos_.push_back(std::move(w.bloco));
    }
    return r;
}

size_t Indice::bytes() const {
    size_t total = sizeof(*this) + blocos_.capacity() * sizeof(blocos_[0]);
    for (auto& b : blocos_) {
        total += sizeof(Bloco) + 16;  // the block and its shared count
        total += b->textos.capacity() + b->inicios.capacity() * sizeof(uint32_t) +
                 b->ids.capacity() * sizeof(int64_t) + b->marcas.capacity() * sizeof(uint32_t) +
                 b->chaves.capacity() * sizeof(b->chaves[0]);
        for (auto& [chave, _] : b->chaves)
            if (chave.capacity() > 15) total += chave.capacity() + 1;
    }
    return total;
}

namespace {

struct Guardado {
    std::weak_ptr<Motor> motor;
    std::string tabela_marca;
    std::string marca;
    int64_t registro = -1;  // the last entry of the file's change log it holds; -1 when unknown
    std::shared_ptr<const Indice> indice;
};

std::mutex mutex_guardados;
std::vector<Guardado> guardados;  // guarded by mutex_guardados

// The file's mark; none when the file has no such table (its index is then never kept).
std::optional<std::string> _marca(Sessao& sessao, std::string_view tabela_marca) {
    sessao.flush();  // outside the catch: a write that fails must not read as a missing mark
    try {
        auto v = sessao.escalar("SELECT marca FROM \"" + std::string(tabela_marca) + "\" WHERE id = 1");
        if (v) return detalhe::texto_de(*v);
    } catch (const ErroBanco&) {
    }
    return std::nullopt;
}

// The last entry of the change log; none when the file has no log.
std::optional<int64_t> _ultimo_registro(Sessao& sessao, std::string_view tabela) {
    try {
        auto v = sessao.escalar("SELECT COALESCE(MAX(seq), 0) FROM \"" + std::string(tabela) + "\"");
        if (v) return detalhe::inteiro_de(*v);
    } catch (const ErroBanco&) {
    }
    return std::nullopt;
}

// The ids the log names after entry `desde`, each once; none when some of those entries are gone
// (the log keeps only its latest) or when the mark moved without any: the index is then rebuilt.
std::optional<std::vector<int64_t>> _mudados(Sessao& sessao, std::string_view tabela, int64_t desde) {
    auto linhas = sessao.linhas("SELECT seq, registro_id FROM \"" + std::string(tabela) + "\" WHERE seq > ? ORDER BY seq",
                                {desde});
    if (linhas.empty() || detalhe::inteiro_de(linhas.front()[0]) != desde + 1) return std::nullopt;
    std::vector<int64_t> ids;
    ids.reserve(linhas.size());
    for (auto& l : linhas) ids.push_back(detalhe::inteiro_de(l[1]));
    std::sort(ids.begin(), ids.end());
    ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
    return ids;
}

}  // namespace

std::shared_ptr<const Indice> obter(Sessao& sessao, std::string_view tabela_marca,
                                    const std::function<std::vector<Entrada>(Sessao&)>& construir,
                                    const Remendo* remendo) {
    auto marca = _marca(sessao, tabela_marca);
    const auto& motor = sessao.motor();
    auto deste = [&](const Guardado& g) { return g.tabela_marca == tabela_marca && g.motor.lock() == motor; };
    std::optional<Guardado> base;
    if (marca) {
        std::lock_guard trava(mutex_guardados);
        for (auto& g : guardados)
            if (deste(g)) base = g;
    }
    if (base && base->marca == *marca) return base->indice;

    std::shared_ptr<const Indice> novo;
    int64_t registro = -1;
    if (marca && remendo) {
        if (auto ultimo = _ultimo_registro(sessao, remendo->tabela_registro)) {
            registro = *ultimo;
            if (base && base->registro >= 0) {
                auto ids = _mudados(sessao, remendo->tabela_registro, base->registro);
                // Past a share of the rows, reading them all again is as cheap as mending.
                if (ids && ids->size() <= std::max<size_t>(64, base->indice->tamanho() / 8))
                    novo = remendo->remendar(sessao, *base->indice, *ids);
            }
        }
    }
    if (!novo) novo = std::make_shared<const Indice>(construir(sessao));
    if (marca) {
        auto guardar = [g = Guardado{motor, std::string(tabela_marca), *marca, registro, novo}] {
            std::lock_guard trava(mutex_guardados);
            auto m = g.motor.lock();
            std::erase_if(guardados, [&](const Guardado& o) {
                auto om = o.motor.lock();
                return !om || (o.tabela_marca == g.tabela_marca && om == m);
            });
            guardados.push_back(g);
        };
        // What a writing transaction read is the file's only once it commits.
        if (sessao.escreveu())
            sessao.depois_do_commit(std::move(guardar));
        else
            guardar();
    }
    return novo;
}

size_t memoria(const std::shared_ptr<Motor>& motor) {
    std::lock_guard trava(mutex_guardados);
    size_t total = 0;
    for (auto& g : guardados)
        if (g.motor.lock() == motor) total += g.indice->bytes();
    return total;
}

}  // namespace pelmar::core::indice_texto
