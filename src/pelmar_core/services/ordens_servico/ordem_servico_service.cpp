/*
 * Keeps the stored service-order types in step with the built-in catalogue and mirrors scheduled
 * orders into calendar entries. Seeding loads the stored types and fields once, indexes them in
 * memory, then walks the catalogue, creating or repairing one type at a time, and ends in a single
 * commit or a rollback. Rows are matched by type key and field name; the uuids made from those
 * same texts are set only at creation. The calendar functions find an entry through the order's
 * id, so the order must have its id before they run.
 */
#include "pelmar_core/services/ordens_servico/ordem_servico_service.h"

#include <algorithm>
#include <map>

#include "pelmar_core/base/texto.h"
#include "pelmar_core/base/uuid.h"
#include "pelmar_core/models/pessoa.h"

namespace pelmar::core::ordem_servico_service {

namespace {

std::optional<std::string> opcional(std::optional<std::string_view> v) {
    if (!v) return std::nullopt;
    return std::string(*v);
}

// Name-based uuids: every terminal seeds the same catalogue rows under the same uuids, so
// synchronization knows them as one row wherever they were seeded.
const std::string& espaco_do_catalogo() {
    static const std::string espaco = uuid_v5(UUID_ESPACO_DNS, "tipos-ordem-servico.pelmarpdv.com.br");
    return espaco;
}
std::string uuid_do_tipo(std::string_view chave) { return uuid_v5(espaco_do_catalogo(), chave); }
// The type's key is part of the hashed text, so two types can each have a field of the same name
// without sharing a uuid. Changing a key or a field name in the catalogue gives a different uuid.
std::string uuid_do_campo(std::string_view chave, std::string_view nome) {
    return uuid_v5(espaco_do_catalogo(), std::string(chave) + "." + std::string(nome));
}

// Text made only of blanks counts as empty, so seeding may fill it.
bool vazio(const std::optional<std::string>& v) { return !v || texto::aparar(*v).empty(); }

// Leaves uuid, tipo_id and ordem alone, which lets it serve both a new field and a stored one
// whose place in the form must not move.
void preencher(CampoTipoOrdemServico& c, const CampoCatalogo& d) {
    c.nome = d.nome;
    c.rotulo = d.rotulo;
    c.tipo_campo = d.tipo_campo;
    c.opcoes = opcional(d.opcoes);
    c.obrigatorio = d.obrigatorio;
    c.campo_condicional = opcional(d.campo_condicional);
    c.valor_condicional = opcional(d.valor_condicional);
}

// Has to compare whatever preencher writes, or a catalogue change would go unnoticed on stored
// fields. The name is left out because the caller has already matched on it.
bool difere(const CampoTipoOrdemServico& c, const CampoCatalogo& d) {
    return c.rotulo != d.rotulo || c.tipo_campo != d.tipo_campo || c.opcoes != opcional(d.opcoes) ||
           c.obrigatorio != d.obrigatorio || c.campo_condicional != opcional(d.campo_condicional) ||
           c.valor_condicional != opcional(d.valor_condicional);
}

void criar_tipo(Sessao& sessao, const TipoCatalogo& e) {
    auto t = std::make_shared<TipoOrdemServico>();
    t->uuid = uuid_do_tipo(e.chave);
    t->chave = e.chave;
    t->nome = e.nome;
    t->categoria = e.categoria;
    t->cnae_sugerido = std::string(e.cnae);
    t->descricao = std::string(e.descricao);
    t->etapas = opcional(e.etapas);
    t->documentos_fiscais = std::string(e.documentos);
    t->ativo = false;
    sessao.adicionar(t);
    sessao.flush();  // the fields need the type's id
    int64_t ordem = 0;
    for (auto& d : e.campos) {
        auto c = std::make_shared<CampoTipoOrdemServico>();
        c->uuid = uuid_do_campo(e.chave, d.nome);
        c->tipo_id = t->id;
        preencher(*c, d);
        c->ordem = ordem++;
        sessao.adicionar(c);
    }
}

// Brings a stored type's fields and empty texts back to the catalogue; answers whether it changed.
bool atualizar_tipo(Sessao& sessao, TipoOrdemServico& t, const TipoCatalogo& e,
                    std::vector<std::shared_ptr<CampoTipoOrdemServico>>& campos) {
    bool mudou = false;
    // Fills a text only when the stored one is empty and the catalogue has something to offer;
    // without the second test, a type with no stages would count as changed on every run.
    auto completar = [&](std::optional<std::string>& atual, std::optional<std::string_view> catalogo) {
        if (vazio(atual) && catalogo && !catalogo->empty()) {
            atual = std::string(*catalogo);
            mudou = true;
        }
    };
    completar(t.etapas, e.etapas);
    completar(t.descricao, e.descricao);
    completar(t.documentos_fiscais, e.documentos);

    int64_t proxima = 0;
    // Stored orders 0, 1 and 4 give 5 for the first added field; with no stored fields it starts
    // at 0.
    for (auto& c : campos) proxima = std::max(proxima, c->ordem + 1);
    for (auto& d : e.campos) {
        auto achado = std::find_if(campos.begin(), campos.end(), [&](auto& c) { return c->nome == d.nome; });
        if (achado != campos.end()) {
            if (difere(**achado, d)) {
                // The loaded row is changed in place; only new rows go through adicionar.
                preencher(**achado, d);
                mudou = true;
            }
            continue;
        }
        auto c = std::make_shared<CampoTipoOrdemServico>();
        c->uuid = uuid_do_campo(e.chave, d.nome);
        c->tipo_id = t.id;
        preencher(*c, d);
        c->ordem = proxima++;
        sessao.adicionar(c);
        mudou = true;
    }
    return mudou;
}

}  // namespace

int semear_tipos_os(Sessao& sessao) {
    // Under the write lock before the first read: a second program opening the same new file
    // waits here and then finds every type already stored.
    sessao.iniciar_escrita();
    std::map<std::string, std::shared_ptr<TipoOrdemServico>, std::less<>> por_chave;
    for (auto& t : sessao.consultar<TipoOrdemServico>()) por_chave[t->chave] = t;
    std::map<int64_t, std::vector<std::shared_ptr<CampoTipoOrdemServico>>> campos_por_tipo;
    // A type with no stored fields gets no entry here; the lookup below then creates an empty
    // list, and its catalogue fields are all added.
    for (auto& c : sessao.consultar<CampoTipoOrdemServico>("ORDER BY ordem, id")) campos_por_tipo[c->tipo_id].push_back(c);

    int criados = 0;
    bool mudou = false;
    for (auto& e : CATALOGO_TIPOS_OS()) {
        auto achado = por_chave.find(e.chave);
        if (achado == por_chave.end()) {
            criar_tipo(sessao, e);
            ++criados;
            mudou = true;
        } else if (atualizar_tipo(sessao, *achado->second, e, campos_por_tipo[achado->second->id])) {
            mudou = true;
        }
    }
    // Both branches end the transaction, so the write lock is not kept when nothing changed.
    if (mudou)
        sessao.commit();
    else
        sessao.rollback();
    return criados;
}

std::vector<std::shared_ptr<TipoOrdemServico>> listar_tipos(Sessao& sessao) {
    auto tipos = sessao.consultar<TipoOrdemServico>("ORDER BY id");
    // Sorted here rather than in SQL: SQLite compares bytes, and accented names must sort as
    // Portuguese readers expect.
    std::stable_sort(tipos.begin(), tipos.end(), [](auto& a, auto& b) {
        // Category decides first and name breaks the tie; types equal in both keep the id order of
        // the query, because the sort is stable.
        auto ca = texto::dobrar(a->categoria), cb = texto::dobrar(b->categoria);
        if (ca != cb) return ca < cb;
        return texto::dobrar(a->nome) < texto::dobrar(b->nome);
    });
    return tipos;
}

std::shared_ptr<TipoOrdemServico> alternar_ativo(Sessao& sessao, int64_t tipo_id, bool ativo) {
    sessao.iniciar_escrita();
    auto t = sessao.obter<TipoOrdemServico>(tipo_id);
    if (!t) {
        // Ends the transaction opened above, so a wrong id does not leave the write lock held.
        sessao.rollback();
        return nullptr;
    }
    t->ativo = ativo;
    sessao.commit();
    return t;
}

std::vector<std::shared_ptr<CampoTipoOrdemServico>> campos_do_tipo(Sessao& sessao, int64_t tipo_id) {
    return sessao.consultar<CampoTipoOrdemServico>("WHERE tipo_id = ? ORDER BY ordem, id", {tipo_id});
}

bool tem_etapa_agendada(std::optional<std::string_view> etapas) {
    if (!etapas) return false;
    for (auto etapa : texto::itens_da_lista(*etapas))
        if (etapa == "Agendado") return true;
    return false;
}

void sincronizar_compromisso_os(Sessao& sessao, const OrdemServico& ordem) {
    // Should an order have several entries, only the one with the lowest id is kept up to date.
    auto entrada = sessao.primeiro<Compromisso>("WHERE ordem_servico_id = ? ORDER BY id", {ordem.id});
    std::shared_ptr<TipoOrdemServico> tipo;
    if (ordem.tipo_os_id) tipo = sessao.obter<TipoOrdemServico>(*ordem.tipo_os_id);
    bool espelhada = tipo && tem_etapa_agendada(tipo->etapas) && ordem.data_previsao.has_value();
    if (!espelhada) {
        // Switched off rather than deleted, so the same row is found and switched on again if the
        // order gets its date back.
        if (entrada) entrada->ativo = false;
        return;
    }
    if (!entrada) {
        entrada = std::make_shared<Compromisso>();
        entrada->ordem_servico_id = ordem.id;
        entrada->categoria = "Serviço";
        sessao.adicionar(entrada);
    }
    std::string titulo = "OS #" + std::to_string(ordem.numero) + " — " + tipo->nome;
    // With no customer, or one that is not found, the title stops at the type, as in "OS #12 —
    // Eletricista".
    if (ordem.cliente_id)
        if (auto cliente = sessao.obter<Pessoa>(*ordem.cliente_id)) titulo += " — " + cliente->nome_razao_social;
    entrada->titulo = titulo;
    entrada->categoria = "Serviço";
    entrada->data_vencimento = *ordem.data_previsao;
    entrada->observacao = "Gerado automaticamente a partir da Ordem de Serviço.";
    entrada->ativo = true;
    // Worked out from the order's status at each call, so reopening an order clears the mark, and
    // a value set by hand on the entry is overwritten.
    entrada->concluido = ordem.situacao == "Finalizada" || ordem.situacao == "Faturada" || ordem.situacao == "Cancelada";
}

// Unlike the mirroring above, this takes every entry of the order, active or not.
void remover_compromisso_os(Sessao& sessao, int64_t ordem_servico_id) {
    for (auto& e : sessao.consultar<Compromisso>("WHERE ordem_servico_id = ?", {ordem_servico_id})) sessao.excluir(e);
}

}  // namespace pelmar::core::ordem_servico_service
