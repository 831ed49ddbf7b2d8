// The send pass: pending rows of each table, in dependency order, up to LOTE sent per table,
// their references translated through uuids, written on the server at the version they were
// decided on, and marked sent here only once the server committed them, and only if they did not
// change meanwhile. Local reads and writes are short transactions of their own: the write lock
// of the file is never held while the server is being talked to.
#include <algorithm>

#include <fmt/format.h>

#include "pelmar_core/base/texto.h"
#include "pelmar_core/dados/exclusoes.h"
#include "pelmar_core/models/venda.h"
#include "pelmar_core/services/sincronizacao/regras.h"

namespace pelmar::core::sync_service {

namespace {

struct Candidata {
    Linha local;                               // every column of the table, as stored here
    std::vector<std::optional<std::string>> ref_uuid;  // per reference: the uuid it points to
    std::vector<std::vector<std::string>> ref_lista;   // per list reference: the uuids
    std::string uuid;                          // as sent (a twin's once adopted)
    std::string uuid_local;                    // as stored here
    int64_t versao = 0;
    std::vector<Texto> valores;                // per Plano::viajam column
    std::optional<int64_t> sinal;              // an adjustment's direction
};

struct Acerto {  // a reference back up the order, settled once both rows are on the server
    const Plano* plano;
    std::string uuid;
    size_t coluna;
    const Tabela* alvo;
    std::string alvo_uuid;
    int64_t versao;
};

bool de_conexao(const FalhaServidor& e) {
    const auto& s = e.estado();
    return s.empty() || s.rfind("08", 0) == 0 || s.rfind("57P", 0) == 0 || s == "40P01" || s == "25P02";
}

class Envio {
public:
    Envio(Sessao& local, Servidor& remoto, std::string_view dispositivo, Corrida& corrida)
        : motor_(local.motor()), remoto_(remoto), dispositivo_(dispositivo), corrida_(corrida) {}

    int64_t correr();

private:
    void enviar_exclusoes();
    void enviar_tabela(const Plano& p);
    int64_t processar(const Plano& p, std::vector<Candidata> lote, int profundidade);
    std::vector<Candidata> ler_pendentes(const Plano& p, int64_t depois_de, int limite, int64_t& ultimo);
    std::map<std::string, int64_t>& ids(const Tabela& t) { return ids_servidor_[t.nome]; }
    void buscar_ids(const Tabela& t, const std::vector<std::string>& uuids);
    std::optional<int64_t> publicar_local(const Tabela& t, const std::string& uuid);
    bool traduzir(const Plano& p, Candidata& c);
    void escrever(const Plano& p, std::vector<Candidata*>& inserir, std::vector<Candidata*>& atualizar,
                  std::vector<Candidata*>& perdidas);
    void escrever_um(const Plano& p, Candidata& c, bool inserir, std::vector<Candidata*>& perdidas);
    void acertar();
    void concluir_local();

    std::shared_ptr<Motor> motor_;
    Servidor& remoto_;
    std::string dispositivo_;
    Corrida& corrida_;
    int64_t enviados_ = 0;
    std::map<std::string, std::map<std::string, int64_t>> ids_servidor_;  // table -> uuid -> server id
    std::map<std::string, std::set<std::string>> pendentes_aqui_;          // rows pending here, by uuid
    std::map<std::string, std::set<std::string>> excluidos_servidor_;      // referenced rows deleted elsewhere
    std::vector<Acerto> acertos_;
    // What the local file learns once the server committed.
    std::vector<std::tuple<std::string, std::string, int64_t>> marcar_;   // table, uuid, version decided
    std::vector<std::tuple<std::string, std::string, std::string>> adotar_;  // table, local uuid, server uuid
    std::vector<std::pair<std::string, std::string>> apagar_;            // deleted on the server meanwhile
    std::vector<std::tuple<std::string, std::string, std::string>> exclusoes_;  // tombstones sent
    std::vector<Acerto> sem_acerto_;
};

std::string lista_colunas(const Tabela& t, const std::vector<size_t>& idx, std::string_view prefixo = {}) {
    std::string s;
    for (size_t i : idx) s += (s.empty() ? "" : ", ") + std::string(prefixo) + aspas(t.colunas[i].nome);
    return s;
}

std::string tipo_pg_de(const Coluna& c) {
    switch (c.tipo) {
        case TipoColuna::Texto: return c.tamanho > 0 ? fmt::format("varchar({})", c.tamanho) : "text";
        case TipoColuna::Inteiro: return "bigint";
        case TipoColuna::Booleano: return "boolean";
        case TipoColuna::Decimal: return fmt::format("numeric({},{})", c.tamanho, c.casas);
        case TipoColuna::Instante: return "timestamptz";
    }
    return "text";
}

}  // namespace

std::vector<Candidata> Envio::ler_pendentes(const Plano& p, int64_t depois_de, int limite, int64_t& ultimo) {
    const Tabela& t = *p.t;
    std::string sql = "SELECT ";
    for (size_t i = 0; i < t.colunas.size(); ++i) sql += (i ? ", t." : "t.") + aspas(t.colunas[i].nome);
    for (auto& r : p.refs)
        if (!r.lista)
            sql += fmt::format(", (SELECT x.\"uuid\" FROM {} x WHERE x.\"id\" = t.{})", aspas(r.alvo->nome),
                               aspas(t.colunas[r.coluna].nome));
    bool ajuste = t.nome == "movimentacoes_estoque";
    if (ajuste) sql += fmt::format(", (SELECT s.\"sinal\" FROM {} s WHERE s.\"uuid\" = t.\"uuid\")", aspas(TABELA_SINAIS_AJUSTE));
    sql += fmt::format(" FROM {} t WHERE t.\"pendente_sincronizacao\" = 1 AND t.\"id\" > ? ORDER BY t.\"id\" LIMIT ?",
                       aspas(t.nome));
    Sessao leitura(motor_);
    auto linhas = leitura.linhas(sql, {depois_de, limite});
    std::vector<Candidata> r;
    const size_t n = t.colunas.size();
    for (auto& l : linhas) {
        Candidata c;
        size_t k = n;
        for (auto& ref : p.refs) {
            if (ref.lista) {
                c.ref_uuid.emplace_back();
                // "3,7": each terminal id of this file, by its uuid.
                std::vector<std::string> uuids;
                std::string texto = detalhe::texto_de(l[ref.coluna]);
                size_t ini = 0;
                while (ini <= texto.size()) {
                    size_t fim = texto.find(',', ini);
                    if (fim == std::string::npos) fim = texto.size();
                    auto parte = std::string(texto::aparar(std::string_view(texto).substr(ini, fim - ini)));
                    if (!parte.empty())
                        if (auto u = leitura.escalar(fmt::format("SELECT \"uuid\" FROM {} WHERE \"id\" = ?",
                                                                 aspas(ref.alvo->nome)),
                                                     {parte}))
                            uuids.push_back(detalhe::texto_de(*u));
                    ini = fim + 1;
                }
                c.ref_lista.push_back(std::move(uuids));
            } else {
                auto& v = l[k++];
                c.ref_uuid.push_back(std::holds_alternative<std::monostate>(v) ? std::nullopt
                                                                               : std::optional(detalhe::texto_de(v)));
                c.ref_lista.emplace_back();
            }
        }
        if (ajuste && !std::holds_alternative<std::monostate>(l[k])) c.sinal = detalhe::inteiro_de(l[k]);
        l.resize(n);
        c.uuid = c.uuid_local = detalhe::texto_de(l[1]);
        c.versao = detalhe::inteiro_de(l[t.indice("row_version")]);
        ultimo = detalhe::inteiro_de(l[0]);
        c.local = std::move(l);
        r.push_back(std::move(c));
    }
    return r;
}

void Envio::buscar_ids(const Tabela& t, const std::vector<std::string>& uuids) {
    auto& cache = ids(t);
    std::vector<std::string> faltam;
    for (auto& u : uuids)
        if (!cache.count(u)) faltam.push_back(u);
    if (faltam.empty()) return;
    std::sort(faltam.begin(), faltam.end());
    faltam.erase(std::unique(faltam.begin(), faltam.end()), faltam.end());
    auto r = remoto_.executar(fmt::format("SELECT \"uuid\", \"id\" FROM {} WHERE \"uuid\" = ANY($1::varchar[])", aspas(t.nome)),
                              {matriz(faltam)});
    for (auto& l : r.linhas) cache[*l[0]] = std::stoll(*l[1]);
    // A row named here and deleted elsewhere: the reference goes as none (a sale made offline to a
    // customer deleted meanwhile still travels), as this file will hold it once the deletion arrives.
    std::vector<std::string> ausentes;
    for (auto& u : faltam)
        if (!cache.count(u)) ausentes.push_back(u);
    if (ausentes.empty()) return;
    for (auto& l : remoto_.executar(fmt::format("SELECT \"uuid\" FROM {} WHERE \"tabela\" = $1 AND \"uuid\" = "
                                                "ANY($2::varchar[])",
                                                SRV_EXCLUSOES),
                                    {t.nome, matriz(ausentes)})
                       .linhas)
        excluidos_servidor_[t.nome].insert(*l[0]);
}

// A built-in catalogue row (the same on every terminal, never synchronized) named by a row that
// travels: found on the server by uuid, else by its key, else published there as it is here.
std::optional<int64_t> Envio::publicar_local(const Tabela& t, const std::string& uuid) {
    auto& cache = ids(t);
    if (auto it = cache.find(uuid); it != cache.end()) return it->second;
    Sessao leitura(motor_);
    auto linhas = leitura.linhas("SELECT * FROM " + aspas(t.nome) + " WHERE \"uuid\" = ?", {uuid});
    if (linhas.empty()) return std::nullopt;
    auto presentes = leitura.colunas_presentes(t.nome);
    std::map<std::string, Valor> por_nome;
    for (size_t i = 0; i < presentes.size(); ++i) por_nome[presentes[i]] = linhas[0][i];
    std::string chave_natural;
    for (auto& c : t.colunas)
        if (c.unico && c.nome != "uuid") {
            chave_natural = c.nome;
            break;
        }
    std::string onde = "\"uuid\" = $1";
    std::vector<Texto> ps{uuid};
    if (!chave_natural.empty()) {
        onde += " OR " + aspas(chave_natural) + " = $2";
        ps.push_back(detalhe::texto_de(por_nome[chave_natural]));
    }
    auto achado = remoto_.executar("SELECT \"id\" FROM " + aspas(t.nome) + " WHERE " + onde + " ORDER BY \"id\" LIMIT 1", ps);
    if (achado.linhas.empty()) {
        std::string nomes, marcas;
        std::vector<Texto> valores;
        for (auto& c : t.colunas) {
            if (c.chave_primaria || c.segredo) continue;
            Valor v = c.nome == "pendente_sincronizacao" ? Valor{int64_t{0}} : por_nome[c.nome];
            valores.push_back(para_servidor(c, v));
            nomes += (nomes.empty() ? "" : ", ") + aspas(c.nome);
            marcas += fmt::format("{}${}::{}", marcas.empty() ? "" : ", ", valores.size(), tipo_pg_de(c));
        }
        remoto_.executar("INSERT INTO " + aspas(t.nome) + " (" + nomes + ") VALUES (" + marcas + ") ON CONFLICT DO NOTHING",
                         valores);
        achado = remoto_.executar("SELECT \"id\" FROM " + aspas(t.nome) + " WHERE " + onde + " ORDER BY \"id\" LIMIT 1", ps);
    }
    if (achado.linhas.empty()) return std::nullopt;
    return cache[uuid] = std::stoll(*achado.linhas[0][0]);
}

// The row's values as the server takes them, its references by server id. False when a
// referenced row is not on the server yet (the row waits for a later run).
bool Envio::traduzir(const Plano& p, Candidata& c) {
    const Tabela& t = *p.t;
    c.valores.clear();
    std::vector<Acerto> acertos;  // kept only if the whole row translates
    for (size_t i : p.viajam) {
        const Coluna& col = t.colunas[i];
        const Referencia* ref = p.ref(i);
        if (col.nome == "uuid") {
            c.valores.push_back(c.uuid);
        } else if (col.nome == "pendente_sincronizacao") {
            c.valores.push_back(std::string("false"));
        } else if (col.nome == "dispositivo_origem") {
            // The name of the terminal that first sent the row; on the copy only.
            auto atual = para_servidor(col, c.local[i]);
            c.valores.push_back(atual && !atual->empty() ? atual
                                : dispositivo_.empty() ? atual
                                                       : Texto{dispositivo_});
        } else if (!ref) {
            c.valores.push_back(para_servidor(col, c.local[i]));
        } else {
            size_t k = size_t(ref - p.refs.data());
            if (std::holds_alternative<std::monostate>(c.local[i])) {
                c.valores.emplace_back();
            } else if (ref->lista) {
                std::string ids_texto;
                for (auto& u : c.ref_lista[k]) {
                    auto it = ids(*ref->alvo).find(u);
                    if (it == ids(*ref->alvo).end()) return false;
                    ids_texto += (ids_texto.empty() ? "" : ",") + std::to_string(it->second);
                }
                c.valores.push_back(ids_texto);
            } else if (!c.ref_uuid[k]) {
                // It names a row this file does not have: it names none anywhere else either.
                c.valores.emplace_back();
            } else {
                const std::string& u = *c.ref_uuid[k];
                std::optional<int64_t> id;
                if (ref->alvo_local) {
                    id = publicar_local(*ref->alvo, u);
                } else if (auto it = ids(*ref->alvo).find(u); it != ids(*ref->alvo).end()) {
                    id = it->second;
                }
                if (id) {
                    c.valores.push_back(std::to_string(*id));
                } else if (excluidos_servidor_[ref->alvo->nome].count(u)) {
                    c.valores.emplace_back();
                } else if (ref->adiada && pendentes_aqui_[ref->alvo->nome].count(u)) {
                    // Goes later in this pass (a sale named by its note, a parent row of its own
                    // table): written as none now and settled before the server commits.
                    c.valores.emplace_back();
                    acertos.push_back({&p, c.uuid, i, ref->alvo, u, c.versao});
                } else {
                    return false;
                }
            }
        }
    }
    acertos_.insert(acertos_.end(), acertos.begin(), acertos.end());
    return true;
}

int64_t Envio::processar(const Plano& p, std::vector<Candidata> lote, int profundidade) {
    const Tabela& t = *p.t;
    // References first, in one query per referenced table.
    for (size_t k = 0; k < p.refs.size(); ++k) {
        const auto& ref = p.refs[k];
        if (ref.alvo_local) continue;
        std::vector<std::string> uuids;
        for (auto& c : lote) {
            if (ref.lista)
                uuids.insert(uuids.end(), c.ref_lista[k].begin(), c.ref_lista[k].end());
            else if (c.ref_uuid[k])
                uuids.push_back(*c.ref_uuid[k]);
        }
        buscar_ids(*ref.alvo, uuids);
    }
    std::vector<Candidata> prontas;
    size_t acertos_antes = acertos_.size();
    for (auto& c : lote) {
        try {
            if (traduzir(p, c)) prontas.push_back(std::move(c));
        } catch (const Recusa& e) {
            corrida_.recusadas.push_back({t.nome, c.uuid_local, e.what()});
        }
    }
    (void)acertos_antes;
    if (prontas.empty()) return 0;

    // The server rows with the same uuid, and the deletions made elsewhere.
    std::vector<std::string> uuids;
    for (auto& c : prontas) uuids.push_back(c.uuid);
    std::map<std::string, std::pair<int64_t, int64_t>> no_servidor;  // uuid -> id, version
    for (auto& l : remoto_.executar(fmt::format("SELECT \"uuid\", \"id\", \"row_version\" FROM {} WHERE \"uuid\" = "
                                                "ANY($1::varchar[])",
                                                aspas(t.nome)),
                                    {matriz(uuids)})
                       .linhas)
        no_servidor[*l[0]] = {std::stoll(*l[1]), std::stoll(*l[2])};
    std::set<std::string> excluidas;
    for (auto& l : remoto_.executar(fmt::format("SELECT \"uuid\" FROM {} WHERE \"tabela\" = $1 AND \"uuid\" = "
                                                "ANY($2::varchar[])",
                                                SRV_EXCLUSOES),
                                    {t.nome, matriz(uuids)})
                       .linhas)
        excluidas.insert(*l[0]);

    // Twins: the same record made on another terminal, found by a natural key (or, for a
    // single-row record, the server's row).
    // Per natural key, one query for the whole page: value -> the server row holding it.
    std::vector<std::map<std::string, std::tuple<std::string, int64_t, int64_t>>> por_chave(p.viajam.size());
    for (size_t k = 0; k < p.viajam.size(); ++k) {
        size_t i = p.viajam[k];
        if (std::find(p.naturais.begin(), p.naturais.end(), i) == p.naturais.end()) continue;
        std::vector<std::string> valores;
        for (auto& c : prontas)
            if (!no_servidor.count(c.uuid) && !excluidas.count(c.uuid) && c.valores[k] && !c.valores[k]->empty())
                valores.push_back(*c.valores[k]);
        if (valores.empty()) continue;
        const Coluna& col = t.colunas[i];
        auto r = remoto_.executar(fmt::format("SELECT {0}::text, \"uuid\", \"id\", \"row_version\" FROM {1} WHERE {0} = "
                                              "ANY($1::{2}[])",
                                              aspas(col.nome), aspas(t.nome), tipo_pg_de(col)),
                                  {matriz(valores)});
        for (auto& l : r.linhas) por_chave[k][*l[0]] = {*l[1], std::stoll(*l[2]), std::stoll(*l[3])};
    }
    for (auto& c : prontas) {
        if (no_servidor.count(c.uuid) || excluidas.count(c.uuid)) continue;
        std::optional<std::tuple<std::string, int64_t, int64_t>> gemeo;
        for (size_t k = 0; k < p.viajam.size() && !gemeo; ++k) {
            if (!c.valores[k] || c.valores[k]->empty()) continue;
            if (auto it = por_chave[k].find(*c.valores[k]); it != por_chave[k].end()) gemeo = it->second;
        }
        if (!gemeo && p.unica_linha) {
            Sessao leitura(motor_);
            auto primeira = leitura.escalar("SELECT \"uuid\" FROM " + aspas(t.nome) + " ORDER BY \"id\" LIMIT 1");
            if (primeira && detalhe::texto_de(*primeira) == c.uuid_local) {
                auto r = remoto_.executar("SELECT \"uuid\", \"id\", \"row_version\" FROM " + aspas(t.nome) +
                                          " ORDER BY \"id\" LIMIT 1");
                if (!r.linhas.empty())
                    gemeo.emplace(*r.linhas[0][0], std::stoll(*r.linhas[0][1]), std::stoll(*r.linhas[0][2]));
            }
        }
        if (gemeo) {
            auto& [u, id, v] = *gemeo;
            adotar_.emplace_back(t.nome, c.uuid_local, u);
            c.uuid = u;
            c.valores[0] = u;  // uuid is the first column that travels
            no_servidor[u] = {id, v};
        }
    }

    std::vector<Candidata*> inserir, atualizar, perdidas;
    int64_t antes = enviados_;
    for (auto& c : prontas) {
        if (excluidas.count(c.uuid)) {
            // Deleted elsewhere: the deletion wins, and this copy goes too.
            apagar_.emplace_back(t.nome, c.uuid_local);
            continue;
        }
        auto it = no_servidor.find(c.uuid);
        if (it == no_servidor.end()) {
            inserir.push_back(&c);
        } else if (c.versao > it->second.second) {
            atualizar.push_back(&c);
        } else {
            // The server wins (a tie too): nothing sent, and the server's row is fetched in this run.
            ids(t)[c.uuid] = ids(t)[c.uuid_local] = it->second.first;
            marcar_.emplace_back(t.nome, c.uuid, c.versao);
            corrida_.buscar_de_novo[t.nome].insert(c.uuid);
        }
    }
    escrever(p, inserir, atualizar, perdidas);
    if (!perdidas.empty() && profundidade < 3) {
        // Lost a race for a key with another terminal: decided again against what is there now.
        std::vector<Candidata> de_novo;
        for (auto* c : perdidas) {
            Candidata d = *c;
            d.uuid = d.uuid_local;
            de_novo.push_back(std::move(d));
        }
        processar(p, std::move(de_novo), profundidade + 1);
    }
    return enviados_ - antes;
}

void Envio::escrever(const Plano& p, std::vector<Candidata*>& inserir, std::vector<Candidata*>& atualizar,
                     std::vector<Candidata*>& perdidas) {
    const Tabela& t = *p.t;
    const size_t ncol = p.viajam.size();
    // Two terminals sending at once lock the rows they write: in one order (by uuid) they wait
    // for each other instead of deadlocking as often.
    auto por_uuid = [](const Candidata* a, const Candidata* b) { return a->uuid < b->uuid; };
    std::sort(inserir.begin(), inserir.end(), por_uuid);
    std::sort(atualizar.begin(), atualizar.end(), por_uuid);
    // An adjustment's direction goes before the adjustment: the server's stock trigger reads it.
    if (t.nome == "movimentacoes_estoque") {
        std::vector<std::string> us, ss;
        for (auto* c : inserir)
            if (c->sinal) us.push_back(c->uuid), ss.push_back(std::to_string(*c->sinal));
        if (!us.empty())
            remoto_.executar(fmt::format("INSERT INTO {} (\"uuid\", \"sinal\") SELECT * FROM unnest($1::varchar[], "
                                         "$2::smallint[]) ON CONFLICT DO NOTHING",
                                         SRV_SINAIS),
                             {matriz(us), matriz(ss)});
    }
    // The page goes as one array per column: the statement stays small whatever the rows, so the
    // server parses it once instead of a VALUES list of tens of thousands of parameters.
    auto colunas_de = [&](const std::vector<Candidata*>& linhas, size_t de, size_t ate, std::vector<Texto>& ps) {
        std::string sql;
        for (size_t k = 0; k < ncol; ++k) {
            std::vector<Texto> coluna;
            coluna.reserve(ate - de);
            for (size_t r = de; r < ate; ++r) coluna.push_back(linhas[r]->valores[k]);
            ps.push_back(matriz(coluna));
            sql += fmt::format("{}${}::{}[]", k ? ", " : "", ps.size(), tipo_pg_de(t.colunas[p.viajam[k]]));
        }
        return "unnest(" + sql + ")";
    };
    const size_t por_comando = 5000;
    const std::string nomes = lista_colunas(t, p.viajam);
    std::string sets;
    for (size_t k = 1; k < ncol; ++k)
        sets += fmt::format("{}{} = v.{}", sets.empty() ? "" : ", ", aspas(t.colunas[p.viajam[k]].nome),
                            aspas(t.colunas[p.viajam[k]].nome));
    auto aceitar = [&](const Resposta& r, std::vector<Candidata*>& linhas, size_t de, size_t ate) {
        std::map<std::string, int64_t> aceitas;
        for (auto& l : r.linhas) aceitas[*l[0]] = std::stoll(*l[1]);
        for (size_t i = de; i < ate; ++i) {
            auto* c = linhas[i];
            auto it = aceitas.find(c->uuid);
            if (it == aceitas.end()) {
                perdidas.push_back(c);
                continue;
            }
            ids(t)[c->uuid] = ids(t)[c->uuid_local] = it->second;
            marcar_.emplace_back(t.nome, c->uuid, c->versao);
            corrida_.enviados_agora[t.nome][c->uuid] = c->versao;
            ++enviados_;
            ++corrida_.progresso.enviados;
        }
    };
    auto um_lote = [&](std::vector<Candidata*>& linhas, bool insercao) {
        for (size_t de = 0; de < linhas.size(); de += por_comando) {
            size_t ate = std::min(linhas.size(), de + por_comando);
            std::vector<Texto> ps;
            std::string sql;
            if (insercao) {
                sql = "INSERT INTO " + aspas(t.nome) + " (" + nomes + ") SELECT * FROM " + colunas_de(linhas, de, ate, ps) +
                      " ON CONFLICT DO NOTHING RETURNING \"uuid\", \"id\"";
            } else {
                // Applies only where the server still has a lower version than the one decided on:
                // a sender that raised it meanwhile is never overwritten by an older row.
                sql = "UPDATE " + aspas(t.nome) + " AS t SET " + sets + " FROM " + colunas_de(linhas, de, ate, ps) +
                      " AS v (" + nomes + ") WHERE t.\"uuid\" = v.\"uuid\" AND t.\"row_version\" < v.\"row_version\" "
                      "RETURNING t.\"uuid\", t.\"id\"";
            }
            remoto_.comando("SAVEPOINT pelmar_lote");
            try {
                auto r = remoto_.executar(sql, ps);
                remoto_.comando("RELEASE SAVEPOINT pelmar_lote");
                aceitar(r, linhas, de, ate);
            } catch (const FalhaServidor& e) {
                if (de_conexao(e)) throw;
                // One row the server refuses must not hold back the others: one by one.
                remoto_.comando("ROLLBACK TO SAVEPOINT pelmar_lote");
                remoto_.comando("RELEASE SAVEPOINT pelmar_lote");
                for (size_t i = de; i < ate; ++i) escrever_um(p, *linhas[i], insercao, perdidas);
            }
        }
    };
    um_lote(inserir, true);
    um_lote(atualizar, false);
}

void Envio::escrever_um(const Plano& p, Candidata& c, bool inserir, std::vector<Candidata*>& perdidas) {
    std::vector<Candidata*> um{&c};
    std::vector<Candidata*> nada;
    remoto_.comando("SAVEPOINT pelmar_linha");
    try {
        const Tabela& t = *p.t;
        std::vector<Texto> ps;
        std::string lista;
        for (size_t k = 0; k < p.viajam.size(); ++k) {
            ps.push_back(c.valores[k]);
            lista += fmt::format("{}${}::{}", k ? ", " : "", ps.size(), tipo_pg_de(t.colunas[p.viajam[k]]));
        }
        std::string sql;
        if (inserir) {
            sql = "INSERT INTO " + aspas(t.nome) + " (" + lista_colunas(t, p.viajam) + ") VALUES (" + lista +
                  ") ON CONFLICT DO NOTHING RETURNING \"uuid\", \"id\"";
        } else {
            std::string sets;
            for (size_t k = 1; k < p.viajam.size(); ++k)
                sets += fmt::format("{}{} = ${}::{}", sets.empty() ? "" : ", ", aspas(t.colunas[p.viajam[k]].nome), k + 1,
                                    tipo_pg_de(t.colunas[p.viajam[k]]));
            sql = "UPDATE " + aspas(t.nome) + " SET " + sets + " WHERE \"uuid\" = $1 AND \"row_version\" < $" +
                  std::to_string(size_t(std::find(p.viajam.begin(), p.viajam.end(), t.indice("row_version")) -
                                        p.viajam.begin()) +
                                 1) +
                  "::bigint RETURNING \"uuid\", \"id\"";
        }
        auto r = remoto_.executar(sql, ps);
        remoto_.comando("RELEASE SAVEPOINT pelmar_linha");
        if (r.linhas.empty()) {
            perdidas.push_back(&c);
        } else {
            ids(t)[c.uuid] = ids(t)[c.uuid_local] = std::stoll(*r.linhas[0][1]);
            marcar_.emplace_back(t.nome, c.uuid, c.versao);
            corrida_.enviados_agora[t.nome][c.uuid] = c.versao;
            ++enviados_;
            ++corrida_.progresso.enviados;
        }
    } catch (const FalhaServidor& e) {
        if (de_conexao(e)) throw;
        remoto_.comando("ROLLBACK TO SAVEPOINT pelmar_linha");
        remoto_.comando("RELEASE SAVEPOINT pelmar_linha");
        // Stays pending here; the alert names it until the row is mended.
        corrida_.recusadas.push_back({p.t->nome, c.uuid_local, e.what()});
        acertos_.erase(std::remove_if(acertos_.begin(), acertos_.end(),
                                      [&](const Acerto& a) { return a.plano == &p && a.uuid == c.uuid; }),
                       acertos_.end());
    }
}

void Envio::enviar_tabela(const Plano& p) {
    int64_t enviados = 0, depois_de = 0;
    while (enviados < LOTE) {
        corrida_.conferir_parada();
        int64_t ultimo = depois_de;
        auto lote = ler_pendentes(p, depois_de, LOTE, ultimo);
        if (lote.empty()) break;
        depois_de = ultimo;
        // Never more than LOTE sent per table: the rest of the page waits for the next run.
        enviados += processar(p, std::move(lote), 0);
        corrida_.avisar();
    }
}

void Envio::enviar_exclusoes() {
    Sessao leitura(motor_);
    if (!leitura.tem_tabela(TABELA_EXCLUSOES)) return;
    auto linhas = leitura.linhas(fmt::format("SELECT \"tabela\", \"uuid\", \"excluido_em\" FROM {} WHERE "
                                             "\"pendente_sincronizacao\" = 1 ORDER BY \"id\"",
                                             aspas(TABELA_EXCLUSOES)));
    leitura.fechar();
    std::map<std::string, std::vector<std::string>> por_tabela;
    for (auto& l : linhas) {
        std::string tabela = detalhe::texto_de(l[0]);
        exclusoes_.emplace_back(tabela, detalhe::texto_de(l[1]), detalhe::texto_de(l[2]));
        if (plano_de(tabela)) por_tabela[tabela].push_back(detalhe::texto_de(l[1]));
    }
    for (auto& [tabela, uuids] : por_tabela) {
        // The server's delete trigger records the tombstone; one is kept even for a row the
        // server never had, so a copy still held by another terminal is not sent back.
        remoto_.executar(fmt::format("DELETE FROM {} WHERE \"uuid\" = ANY($1::varchar[])", aspas(tabela)), {matriz(uuids)});
        remoto_.executar(fmt::format("INSERT INTO {} (\"tabela\", \"uuid\", \"xid\") SELECT $1, u, pg_current_xact_id() "
                                     "FROM unnest($2::varchar[]) AS u ON CONFLICT (\"tabela\", \"uuid\") DO UPDATE SET "
                                     "\"xid\" = EXCLUDED.\"xid\"",
                                     SRV_EXCLUSOES),
                         {tabela, matriz(uuids)});
        enviados_ += int64_t(uuids.size());
        corrida_.progresso.enviados += int64_t(uuids.size());
    }
}

void Envio::acertar() {
    for (auto& a : acertos_) {
        buscar_ids(*a.alvo, {a.alvo_uuid});
        auto it = ids(*a.alvo).find(a.alvo_uuid);
        if (it == ids(*a.alvo).end()) {
            sem_acerto_.push_back(a);
            continue;
        }
        remoto_.executar(fmt::format("UPDATE {} SET {} = $1::bigint WHERE \"uuid\" = $2", aspas(a.plano->t->nome),
                                     aspas(a.plano->t->colunas[a.coluna].nome)),
                         {std::to_string(it->second), a.uuid});
    }
}

void Envio::concluir_local() {
    Sessao s(motor_);
    s.iniciar_escrita();
    for (auto& [tabela, velho, novo] : adotar_) {
        // This file's row becomes the server's: the same record made on two terminals is one.
        if (!s.escalar("SELECT 1 FROM " + aspas(tabela) + " WHERE \"uuid\" = ?", {novo}))
            s.executar("UPDATE " + aspas(tabela) + " SET \"uuid\" = ? WHERE \"uuid\" = ?", {novo, velho});
    }
    // Marked sent only at the version that was sent: a change made here meanwhile stays pending.
    // The device name the copy carried is what the row comes back with from the server: written
    // here too, so this file needs no second trip to hold what every other one holds.
    for (auto& [tabela, uuid, versao] : marcar_)
        s.executar("UPDATE " + aspas(tabela) + " SET \"pendente_sincronizacao\" = 0, \"dispositivo_origem\" = "
                   "coalesce(nullif(\"dispositivo_origem\", ''), ?) WHERE \"uuid\" = ? AND \"row_version\" = ?",
                   {dispositivo_.empty() ? Parametro(std::nullopt) : Parametro(dispositivo_), uuid, versao});
    for (auto& [tabela, uuid] : apagar_) s.executar("DELETE FROM " + aspas(tabela) + " WHERE \"uuid\" = ?", {uuid});
    for (auto& [tabela, uuid] : apagar_)
        s.executar(fmt::format("UPDATE {} SET \"pendente_sincronizacao\" = 0 WHERE \"tabela\" = ? AND \"uuid\" = ?",
                               aspas(TABELA_EXCLUSOES)),
                   {tabela, uuid});
    for (auto& [tabela, uuid, quando] : exclusoes_)
        s.executar(fmt::format("UPDATE {} SET \"pendente_sincronizacao\" = 0 WHERE \"tabela\" = ? AND \"uuid\" = ? AND "
                               "\"excluido_em\" = ?",
                               aspas(TABELA_EXCLUSOES)),
                   {tabela, uuid, quando});
    s.commit();
}

int64_t Envio::correr() {
    // Which rows wait here, for the references that may be settled later in this pass.
    {
        Sessao leitura(motor_);
        for (auto& p : planos()) {
            bool alvo = false;
            for (auto& q : planos())
                for (auto& r : q.refs) alvo |= r.adiada && r.alvo == p.t;
            if (!alvo || !leitura.tem_tabela(p.t->nome)) continue;
            for (auto& l : leitura.linhas("SELECT \"uuid\" FROM " + aspas(p.t->nome) + " WHERE \"pendente_sincronizacao\" = 1"))
                pendentes_aqui_[p.t->nome].insert(detalhe::texto_de(l[0]));
        }
    }
    corrida_.progresso.etapa = "enviando";
    corrida_.progresso.tabelas = int(planos().size());
    remoto_.comando("BEGIN");
    enviar_exclusoes();
    std::set<std::string> presentes;
    {
        Sessao leitura(motor_);
        for (auto& l : leitura.linhas("SELECT name FROM sqlite_master WHERE type = 'table'"))
            presentes.insert(detalhe::texto_de(l[0]));
    }
    int n = 0;
    for (auto& p : planos()) {
        corrida_.progresso.tabela = p.t->nome;
        corrida_.progresso.tabela_atual = ++n;
        if (!presentes.count(p.t->nome)) continue;  // a table this file lacks (accounts) is skipped
        enviar_tabela(p);
    }
    corrida_.progresso.tabela.clear();
    acertar();
    if (!sem_acerto_.empty()) {
        // A reference that could not be settled (its row stayed behind) would leave the server's
        // copy without it at the same version: raised here first, so the next run sends it whole.
        Sessao s(motor_);
        s.iniciar_escrita();
        for (auto& a : sem_acerto_) {
            s.executar("UPDATE " + aspas(a.plano->t->nome) + " SET \"row_version\" = \"row_version\" + 1 WHERE \"uuid\" = ? "
                       "AND \"row_version\" = ?",
                       {a.uuid, a.versao});
            auto& m = marcar_;
            m.erase(std::remove_if(m.begin(), m.end(),
                                   [&](auto& x) { return std::get<0>(x) == a.plano->t->nome && std::get<1>(x) == a.uuid; }),
                    m.end());
        }
        s.commit();
    }
    corrida_.conferir_parada();
    remoto_.comando("COMMIT");
    concluir_local();
    return enviados_;
}

int64_t enviar(Sessao& local, Servidor& remoto, std::string_view dispositivo, Corrida& corrida) {
    Envio e(local, remoto, dispositivo, corrida);
    return e.correr();
}

}  // namespace pelmar::core::sync_service
