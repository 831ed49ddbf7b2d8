// The receive pass: in one snapshot of the server, every row written by a transaction that had
// not finished at this terminal's previous receive (the mark the server gives each write), plus
// the rows this run must fetch again (ties the server won, rows that waited for a reference).
// Rows stream through a cursor; each chunk is applied here in a short transaction of its own,
// so the counter sells between chunks.
#include <algorithm>

#include <fmt/format.h>

#include "pelmar_core/dados/exclusoes.h"
#include "pelmar_core/models/sincronizacao.h"
#include "pelmar_core/models/venda.h"
#include "pelmar_core/services/sincronizacao/regras.h"

namespace pelmar::core::sync_service {

namespace {

constexpr int PEDACO = 500;  // rows fetched from the cursor at a time

struct Acerto {
    const Plano* plano;
    std::string uuid;
    size_t coluna;
    const Tabela* alvo;
    std::string alvo_uuid;
};

class Recebimento {
public:
    Recebimento(Sessao& local, Servidor& remoto, std::optional<int64_t> desde, Corrida& corrida)
        : motor_(local.motor()), remoto_(remoto), desde_(desde), corrida_(corrida) {}
    int64_t correr();

private:
    void receber_exclusoes();
    void receber_tabela(const Plano& p, const std::set<std::string>& refazer);
    void aplicar(const Plano& p, std::vector<std::vector<Texto>>& linhas);
    std::optional<int64_t> id_local(Sessao& s, const Tabela& t, const std::string& uuid, const Texto& chave);
    void acertar();

    std::shared_ptr<Motor> motor_;
    Servidor& remoto_;
    std::optional<int64_t> desde_;
    Corrida& corrida_;
    int64_t recebidos_ = 0;
    std::map<std::string, std::map<std::string, int64_t>> ids_;  // table -> uuid -> local id
    std::vector<Acerto> acertos_;
    std::map<std::string, std::set<std::string>> refazer_;     // rows to fetch again next run
    std::map<std::string, std::set<std::string>> feitos_;      // rows applied in this pass
};

// "NEW" columns of the query: the table's columns, then per reference the uuid it names (and, for
// a built-in catalogue, its key too), then an adjustment's direction.
std::string selecao(const Plano& p) {
    const Tabela& t = *p.t;
    std::string s;
    for (size_t i = 0; i < t.colunas.size(); ++i) s += (i ? ", t." : "t.") + aspas(t.colunas[i].nome);
    for (auto& r : p.refs) {
        const std::string col = "t." + aspas(t.colunas[r.coluna].nome);
        if (r.lista) {
            s += fmt::format(", (SELECT string_agg(x.\"uuid\", ',' ORDER BY y.o) FROM unnest(string_to_array({}, ',')) WITH "
                             "ORDINALITY AS y(i, o) JOIN {} x ON x.\"id\"::text = btrim(y.i))",
                             col, aspas(r.alvo->nome));
        } else {
            s += fmt::format(", (SELECT x.\"uuid\" FROM {} x WHERE x.\"id\" = {})", aspas(r.alvo->nome), col);
        }
        std::string chave;
        for (auto& c : r.alvo->colunas)
            if (c.unico && c.nome != "uuid") {
                chave = c.nome;
                break;
            }
        if (r.alvo_local && !chave.empty())
            s += fmt::format(", (SELECT x.{} FROM {} x WHERE x.\"id\" = {})", aspas(chave), aspas(r.alvo->nome), col);
        else
            s += ", NULL";
    }
    if (t.nome == "movimentacoes_estoque")
        s += fmt::format(", (SELECT s.\"sinal\" FROM {} s WHERE s.\"uuid\" = t.\"uuid\")", SRV_SINAIS);
    return s;
}

// The points a sale moves on its customer: what it earned less what it redeemed, none once cancelled.
int64_t pontos_da_venda(const Linha& v, const Tabela& t) {
    if (detalhe::texto_de(v[t.indice("status")]) == "Cancelada") return 0;
    return detalhe::inteiro_de(v[t.indice("pontos_gerados")]);
}

}  // namespace

std::optional<int64_t> Recebimento::id_local(Sessao& s, const Tabela& t, const std::string& uuid, const Texto& chave) {
    auto& cache = ids_[t.nome];
    if (auto it = cache.find(uuid); it != cache.end()) return it->second;
    auto v = s.escalar("SELECT \"id\" FROM " + aspas(t.nome) + " WHERE \"uuid\" = ?", {uuid});
    if (!v && chave) {
        // A built-in catalogue row: the same record here may have another uuid.
        for (auto& c : t.colunas)
            if (c.unico && c.nome != "uuid") {
                v = s.escalar("SELECT \"id\" FROM " + aspas(t.nome) + " WHERE " + aspas(c.nome) + " = ?", {*chave});
                break;
            }
    }
    if (!v) return std::nullopt;
    return cache[uuid] = detalhe::inteiro_de(*v);
}

void Recebimento::aplicar(const Plano& p, std::vector<std::vector<Texto>>& linhas) {
    const Tabela& t = *p.t;
    const size_t n = t.colunas.size();
    const size_t iv = t.indice("row_version"), ipend = t.indice("pendente_sincronizacao");
    std::string todas, nomes, marcas;
    for (auto& c : t.colunas) todas += (todas.empty() ? "" : ", ") + aspas(c.nome);
    for (size_t i : p.viajam) {
        nomes += (nomes.empty() ? "" : ", ") + aspas(t.colunas[i].nome);
        marcas += marcas.empty() ? "?" : ", ?";
    }
    // Written once per chunk: the same text for every row (and one prepared statement).
    const std::string insercao =
        "INSERT INTO " + aspas(t.nome) + " (" + nomes + ") VALUES (" + marcas + ") RETURNING \"id\"";
    Sessao s(motor_);
    s.iniciar_escrita();
    const auto& meus = corrida_.enviados_agora[t.nome];
    // The chunk's rows here, by uuid, and their twins by natural key: one query each for the
    // whole chunk, under the lock just taken.
    std::map<std::string, Linha> aqui;
    std::vector<std::map<std::string, int64_t>> gemeos(n);
    {
        std::string marcas;
        std::vector<Parametro> ps;
        for (auto& srv : linhas) marcas += marcas.empty() ? "?" : ", ?", ps.emplace_back(*srv[1]);
        if (!ps.empty())
            for (auto& l : s.linhas("SELECT " + todas + " FROM " + aspas(t.nome) + " WHERE \"uuid\" IN (" + marcas + ")",
                                    std::move(ps)))
                aqui[detalhe::texto_de(l[1])] = std::move(l);
        for (size_t i : p.naturais) {
            std::string m;
            std::vector<Parametro> vs;
            for (auto& srv : linhas)
                if (!aqui.count(*srv[1]) && srv[i] && !srv[i]->empty()) m += m.empty() ? "?" : ", ?", vs.emplace_back(*srv[i]);
            if (vs.empty()) continue;
            for (auto& l : s.linhas("SELECT " + aspas(t.colunas[i].nome) + ", \"id\" FROM " + aspas(t.nome) + " WHERE " +
                                        aspas(t.colunas[i].nome) + " IN (" + m + ")",
                                    std::move(vs)))
                gemeos[i][detalhe::texto_de(l[0])] = detalhe::inteiro_de(l[1]);
        }
    }
    for (auto& srv : linhas) {
        const std::string uuid = *srv[1];
        // A row this run just sent comes back as it went: nothing to do with it here.
        if (auto it = meus.find(uuid); it != meus.end() && srv[iv] && std::to_string(it->second) == *srv[iv]) {
            feitos_[t.nome].insert(uuid);
            continue;
        }
        Linha copia(n);
        bool completa = true;
        try {
            for (size_t i = 1; i < n; ++i) copia[i] = do_servidor(t.colunas[i], srv[i]);
        } catch (const Recusa& e) {
            corrida_.recusadas.push_back({t.nome, uuid, e.what()});
            refazer_[t.nome].insert(uuid);
            continue;
        }
        copia[ipend] = int64_t{0};
        // References: the server's ids become this file's through the uuid.
        size_t k = n;
        std::vector<Acerto> acertos;
        for (auto& r : p.refs) {
            const Texto& alvo_uuid = srv[k];
            const Texto& chave = srv[k + 1];
            k += 2;
            if (!srv[r.coluna]) continue;
            if (r.lista) {
                std::string ids;
                std::string lista = alvo_uuid.value_or("");
                for (size_t ini = 0; ini < lista.size();) {
                    size_t fim = lista.find(',', ini);
                    if (fim == std::string::npos) fim = lista.size();
                    auto id = id_local(s, *r.alvo, lista.substr(ini, fim - ini), std::nullopt);
                    if (!id) completa = false;
                    else ids += (ids.empty() ? "" : ",") + std::to_string(*id);
                    ini = fim + 1;
                }
                copia[r.coluna] = ids;
                continue;
            }
            if (!alvo_uuid) {
                copia[r.coluna] = std::monostate{};
                continue;
            }
            auto id = id_local(s, *r.alvo, *alvo_uuid, r.alvo_local ? chave : Texto{});
            if (id) {
                copia[r.coluna] = *id;
            } else if (r.adiada) {
                copia[r.coluna] = std::monostate{};
                acertos.push_back({&p, uuid, r.coluna, r.alvo, *alvo_uuid});
            } else {
                completa = false;
            }
        }
        if (!completa) {
            // Its reference is not here yet: fetched again next run, whatever the marks say.
            refazer_[t.nome].insert(uuid);
            continue;
        }
        std::optional<int64_t> sinal;
        if (t.nome == "movimentacoes_estoque" && srv[k]) sinal = std::stoll(*srv[k]);

        // The local row: by uuid, else a twin by natural key, else (single-row record) the first.
        std::vector<Linha> achada;
        if (auto it = aqui.find(uuid); it != aqui.end()) achada.push_back(it->second);
        if (achada.empty()) {
            std::optional<int64_t> gemeo;
            for (size_t i : p.naturais) {
                if (std::holds_alternative<std::monostate>(copia[i]) || detalhe::texto_de(copia[i]).empty()) continue;
                if (auto it = gemeos[i].find(detalhe::texto_de(copia[i])); it != gemeos[i].end()) {
                    gemeo = it->second;
                    gemeos[i].erase(it);  // one twin for one row
                    break;
                }
            }
            if (!gemeo && p.unica_linha)
                if (auto v = s.escalar("SELECT \"id\" FROM " + aspas(t.nome) + " ORDER BY \"id\" LIMIT 1"))
                    gemeo = detalhe::inteiro_de(*v);
            if (gemeo) {
                s.executar("UPDATE " + aspas(t.nome) + " SET \"uuid\" = ? WHERE \"id\" = ?", {uuid, *gemeo});
                achada = s.linhas("SELECT " + todas + " FROM " + aspas(t.nome) + " WHERE \"id\" = ?", {*gemeo});
            }
        }
        if (sinal && achada.empty())
            s.executar(fmt::format("INSERT OR REPLACE INTO {} (\"uuid\", \"sinal\") VALUES (?, ?)", aspas(TABELA_SINAIS_AJUSTE)),
                       {uuid, *sinal});
        const int64_t v_srv = detalhe::inteiro_de(copia[iv]);
        // A row this file refuses (a constraint of its own) is one row: it waits, the chunk goes on.
        try {
            if (achada.empty()) {
                std::vector<Parametro> ps;
                ps.reserve(p.viajam.size());
                for (size_t i : p.viajam) ps.emplace_back(copia[i]);
                auto id = s.linhas(insercao, std::move(ps));
                ids_[t.nome][uuid] = detalhe::inteiro_de(id.at(0).at(0));
                if (t.nome == "vendas") {
                    int64_t pontos = pontos_da_venda(copia, t);
                    auto cliente = copia[t.indice("cliente_id")];
                    if (pontos && !std::holds_alternative<std::monostate>(cliente))
                        s.executar("UPDATE \"pessoas\" SET \"pontos\" = MAX(0, \"pontos\" + ?) WHERE \"id\" = ?", {pontos, cliente});
                }
                if (t.nome == "notas_saida")
                    s.executar(fmt::format("INSERT OR IGNORE INTO {} (\"uuid\") VALUES (?)", aspas(TABELA_NOTAS_DE_FORA)), {uuid});
                ++recebidos_;
                ++corrida_.progresso.recebidos;
            } else {
                Linha& atual = achada[0];
                const int64_t v_loc = detalhe::inteiro_de(atual[iv]);
                ids_[t.nome][uuid] = detalhe::inteiro_de(atual[0]);
                if (v_srv < v_loc) {
                    feitos_[t.nome].insert(uuid);
                    continue;  // the local row is newer: it goes in the next send
                }
                bool igual = v_srv == v_loc && detalhe::inteiro_de(atual[ipend]) == 0;
                for (size_t i : p.viajam) igual = igual && normalizar(t.colunas[i], atual[i]) == copia[i];
                if (!igual) {
                    std::string sets;
                    std::vector<Parametro> ps;
                    for (size_t i : p.viajam) {
                        if (t.colunas[i].nome == "uuid") continue;
                        sets += (sets.empty() ? "" : ", ") + aspas(t.colunas[i].nome) + " = ?";
                        ps.emplace_back(copia[i]);
                    }
                    ps.emplace_back(atual[0]);
                    ps.emplace_back(v_loc);
                    // Under the write lock of this chunk, at the version just read.
                    s.executar("UPDATE " + aspas(t.nome) + " SET " + sets + " WHERE \"id\" = ? AND \"row_version\" = ?",
                               std::move(ps));
                    if (t.nome == "vendas") {
                        auto antes_cli = atual[t.indice("cliente_id")], depois_cli = copia[t.indice("cliente_id")];
                        int64_t antes = pontos_da_venda(atual, t), depois = pontos_da_venda(copia, t);
                        if (antes_cli == depois_cli) {
                            if (antes != depois && !std::holds_alternative<std::monostate>(depois_cli))
                                s.executar("UPDATE \"pessoas\" SET \"pontos\" = MAX(0, \"pontos\" + ?) WHERE \"id\" = ?",
                                           {depois - antes, depois_cli});
                        } else {
                            if (antes && !std::holds_alternative<std::monostate>(antes_cli))
                                s.executar("UPDATE \"pessoas\" SET \"pontos\" = MAX(0, \"pontos\" - ?) WHERE \"id\" = ?",
                                           {antes, antes_cli});
                            if (depois && !std::holds_alternative<std::monostate>(depois_cli))
                                s.executar("UPDATE \"pessoas\" SET \"pontos\" = MAX(0, \"pontos\" + ?) WHERE \"id\" = ?",
                                           {depois, depois_cli});
                        }
                    }
                }
                if (v_srv > v_loc) {
                    ++recebidos_;
                    ++corrida_.progresso.recebidos;
                }
            }
        } catch (const ErroBanco& e) {
            if (!s.em_escrita()) throw;  // the file itself failed: the run stops
            corrida_.recusadas.push_back({t.nome, uuid, e.what()});
            refazer_[t.nome].insert(uuid);
            continue;
        }
        feitos_[t.nome].insert(uuid);
        for (auto& a : acertos) acertos_.push_back(a);
    }
    s.commit();
}

void Recebimento::receber_tabela(const Plano& p, const std::set<std::string>& refazer) {
    const Tabela& t = *p.t;
    std::string onde;
    std::vector<Texto> ps;
    if (desde_) {
        ps.push_back(t.nome);
        ps.push_back(std::to_string(*desde_));
        ps.push_back(matriz(std::vector<std::string>(refazer.begin(), refazer.end())));
        onde = fmt::format(" WHERE t.\"uuid\" IN (SELECT m.\"uuid\" FROM {} m WHERE m.\"tabela\" = $1 AND m.\"xid\" >= "
                           "$2::text::xid8) OR t.\"uuid\" = ANY($3::varchar[])",
                           SRV_MARCAS);
    }
    // The rows this run just sent come back unchanged (same version): left on the server.
    const auto& meus = corrida_.enviados_agora[t.nome];
    if (!meus.empty()) {
        std::vector<std::string> us, vs;
        for (auto& [u, v] : meus) us.push_back(u), vs.push_back(std::to_string(v));
        ps.push_back(matriz(us));
        ps.push_back(matriz(vs));
        const size_t a = ps.size() - 1, b = ps.size();
        onde = (onde.empty() ? " WHERE " : " WHERE (" + onde.substr(7) + ") AND ") +
               fmt::format("NOT EXISTS (SELECT 1 FROM unnest(${}::varchar[], ${}::bigint[]) AS e(u, v) WHERE e.u = "
                           "t.\"uuid\" AND e.v = t.\"row_version\")",
                           a, b);
    }
    // Rows stream through a cursor in the receive snapshot: a table of any size never sits whole
    // in memory.
    std::string cursor = "DECLARE pelmar_receber NO SCROLL CURSOR FOR SELECT " + selecao(p) + " FROM " + aspas(t.nome) +
                         " t" + onde + " ORDER BY t.\"id\"";
    remoto_.executar(cursor, ps);
    for (;;) {
        corrida_.conferir_parada();
        auto r = remoto_.executar(fmt::format("FETCH {} FROM pelmar_receber", PEDACO));
        if (r.linhas.empty()) break;
        aplicar(p, r.linhas);
        corrida_.avisar();
    }
    remoto_.comando("CLOSE pelmar_receber");
}

void Recebimento::receber_exclusoes() {
    std::string sql = fmt::format("SELECT \"tabela\", \"uuid\" FROM {}", SRV_EXCLUSOES);
    std::vector<Texto> ps;
    if (desde_) {
        sql += " WHERE \"xid\" >= $1::text::xid8";
        ps.push_back(std::to_string(*desde_));
    }
    auto r = remoto_.executar(sql, ps);
    if (r.linhas.empty()) return;
    Sessao s(motor_);
    s.iniciar_escrita();
    bool tem_exclusoes = s.tem_tabela(TABELA_EXCLUSOES);
    for (auto& l : r.linhas) {
        if (!plano_de(*l[0]) || !s.tem_tabela(*l[0])) continue;
        if (s.executar("DELETE FROM " + aspas(*l[0]) + " WHERE \"uuid\" = ?", {*l[1]}) > 0) ++recebidos_;
        // The deletion came from the server: its tombstone here is not news to send back.
        if (tem_exclusoes)
            s.executar(fmt::format("UPDATE {} SET \"pendente_sincronizacao\" = 0 WHERE \"tabela\" = ? AND \"uuid\" = ?",
                                   aspas(TABELA_EXCLUSOES)),
                       {*l[0], *l[1]});
    }
    s.commit();
}

void Recebimento::acertar() {
    if (acertos_.empty()) return;
    Sessao s(motor_);
    s.iniciar_escrita();
    for (auto& a : acertos_) {
        auto id = id_local(s, *a.alvo, a.alvo_uuid, std::nullopt);
        if (!id) {
            refazer_[a.plano->t->nome].insert(a.uuid);
            continue;
        }
        s.executar("UPDATE " + aspas(a.plano->t->nome) + " SET " + aspas(a.plano->t->colunas[a.coluna].nome) +
                       " = ? WHERE \"uuid\" = ?",
                   {*id, a.uuid});
    }
    s.commit();
}

int64_t Recebimento::correr() {
    corrida_.progresso.etapa = "recebendo";
    std::map<std::string, std::set<std::string>> refazer = corrida_.buscar_de_novo;
    std::set<std::string> presentes;
    {
        Sessao leitura(motor_);
        for (auto& l : leitura.linhas("SELECT \"tabela\", \"uuid\" FROM " + aspas(LOC_REFAZER)))
            refazer[detalhe::texto_de(l[0])].insert(detalhe::texto_de(l[1]));
        for (auto& l : leitura.linhas("SELECT name FROM sqlite_master WHERE type = 'table'"))
            presentes.insert(detalhe::texto_de(l[0]));
    }
    receber_exclusoes();
    // Only the tables the server wrote since the mark (or that have rows to fetch again) are read.
    std::set<std::string> escritas;
    if (desde_) {
        for (auto& l : remoto_.executar(fmt::format("SELECT DISTINCT \"tabela\" FROM {} WHERE \"xid\" >= $1::text::xid8",
                                                    SRV_MARCAS),
                                        {std::to_string(*desde_)})
                           .linhas)
            escritas.insert(*l[0]);
    }
    int n = 0;
    for (auto& p : planos()) {
        corrida_.progresso.tabela = p.t->nome;
        corrida_.progresso.tabela_atual = ++n;
        corrida_.avisar();
        if (!presentes.count(p.t->nome)) continue;
        if (desde_ && !escritas.count(p.t->nome) && refazer[p.t->nome].empty()) continue;
        receber_tabela(p, refazer[p.t->nome]);
    }
    corrida_.progresso.tabela.clear();
    acertar();
    // What waits for a reference is fetched again next run; what was applied is off the list.
    Sessao s(motor_);
    s.iniciar_escrita();
    for (auto& [tabela, uuids] : feitos_)
        for (auto& u : uuids)
            if (!refazer_[tabela].count(u))
                s.executar("DELETE FROM " + aspas(LOC_REFAZER) + " WHERE \"tabela\" = ? AND \"uuid\" = ?", {tabela, u});
    for (auto& [tabela, uuids] : refazer_)
        for (auto& u : uuids)
            s.executar("INSERT OR IGNORE INTO " + aspas(LOC_REFAZER) + " (\"tabela\", \"uuid\") VALUES (?, ?)", {tabela, u});
    s.commit();
    return recebidos_;
}

int64_t receber(Sessao& local, Servidor& remoto, std::optional<int64_t> desde, Corrida& corrida) {
    Recebimento r(local, remoto, desde, corrida);
    return r.correr();
}

}  // namespace pelmar::core::sync_service
