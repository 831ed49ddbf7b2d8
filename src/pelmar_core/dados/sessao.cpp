#include "pelmar_core/dados/sessao.h"

#include <sqlite3.h>

#include <algorithm>
#include <atomic>
#include <unordered_set>

#include <fmt/format.h>

#include "pelmar_core/base/uuid.h"
#include "pelmar_core/dados/conexao.h"
#include "pelmar_core/dados/segredos.h"

namespace pelmar::core {

namespace {
std::atomic<int64_t> espera_ms{30000};
std::atomic<bool> hook_registrado{false};

// Positions of the base columns every table opens with.
constexpr size_t ID = 0, UUID = 1, CRIADO = 2, ALTERADO = 3, PENDENTE = 4, VERSAO = 5;

// "SELECT <every column> FROM <table>", built once per table: a lookup by barcode runs it often.
const std::string& selecao(const Tabela& t) {
    static std::mutex mutex;
    static std::unordered_map<const Tabela*, std::string> prontas;
    std::lock_guard g(mutex);
    auto [it, nova] = prontas.try_emplace(&t);
    if (nova) {
        std::string s = "SELECT ";
        for (size_t i = 0; i < t.colunas.size(); ++i) {
            if (i) s += ", ";
            s += '"' + t.colunas[i].nome + '"';
        }
        it->second = s + " FROM \"" + t.nome + "\"";
    }
    return it->second;
}

// The value as it goes to the file: normalized, and protected when the column is a secret.
Valor para_arquivo(const Coluna& c, const Valor& v) {
    Valor n = normalizar(c, v);
    if (c.segredo) {
        if (auto* s = std::get_if<std::string>(&n); s && !s->empty() && !segredos::protegido(*s))
            return segredos::proteger(*s);
    }
    return n;
}

// A stored decimal as the record holds it: at the column's scale when it has fewer places
// ("5.5" in a money column is 5.50), otherwise exactly as stored. Another program (or an older
// version) may have written more places than the column has; reading must not fail on that,
// and the value only has to fit the column when a changed record is written.
Valor decimal_lido(const Coluna& c, Valor v) {
    if (auto* n = std::get_if<int64_t>(&v)) {
        std::string t = std::to_string(*n);
        if (c.casas > 0) t += '.' + std::string(size_t(c.casas), '0');
        return t;
    }
    auto* t = std::get_if<std::string>(&v);
    if (!t) return v;
    // Plain "[sign]digits[.digits]" is padded as text; anything else (SQLite writes a large or
    // tiny REAL with an exponent) goes through Decimal.
    size_t ponto = std::string::npos, digitos = 0;
    bool plano = true;
    for (size_t k = (!t->empty() && (t->front() == '-' || t->front() == '+')) ? 1 : 0; k < t->size() && plano; ++k) {
        char ch = (*t)[k];
        if (ch >= '0' && ch <= '9')
            ++digitos;
        else if (ch == '.' && ponto == std::string::npos)
            ponto = k;
        else
            plano = false;
    }
    if (plano && digitos > 0) {
        int casas = ponto == std::string::npos ? 0 : int(t->size() - ponto - 1);
        if (casas < c.casas) {
            if (ponto == std::string::npos) *t += '.';
            t->append(size_t(c.casas - casas), '0');
        }
        return v;
    }
    auto d = Decimal::tentar(*t);
    if (!d) return v;  // not a number at all: the record's conversion says so
    if (d->casas() < c.casas) {
        try {
            return d->quantizar(c.casas).texto();
        } catch (const std::exception&) {
        }
    }
    return d->texto();
}

std::vector<Valor> so_valores(std::vector<Parametro>&& ps) {
    std::vector<Valor> v;
    v.reserve(ps.size());
    for (auto& p : ps) v.push_back(std::move(p.valor));
    return v;
}

// Called inside a catch of a failed write. A transaction that had only read cannot become a
// writer once another connection committed (or while one writes): SQLite answers "busy" at once,
// with no wait. Said plainly, as what it is; any other failure goes on as it came.
[[noreturn]] void relancar_escrita(const ErroBanco& e, bool promovida) {
    if (promovida && (e.codigo() & 0xFF) == SQLITE_BUSY)
        throw EscritaConcorrenteError(
            "Outro programa gravou neste banco depois que esta operação começou a ler; nada foi gravado. "
            "Tente de novo.",
            e.codigo());
    throw;
}

}  // namespace

std::chrono::milliseconds espera_banco() { return std::chrono::milliseconds(espera_ms.load()); }
void definir_espera_banco(std::chrono::milliseconds espera) { espera_ms = espera.count(); }

void registrar_hook_sincronizacao() { hook_registrado = true; }
bool hook_sincronizacao_registrado() { return hook_registrado; }

Valor normalizar(const Coluna& c, const Valor& v) {
    if (std::holds_alternative<std::monostate>(v)) return v;
    switch (c.tipo) {
        case TipoColuna::Booleano: return int64_t{detalhe::inteiro_de(v) != 0 ? 1 : 0};
        case TipoColuna::Inteiro: return detalhe::inteiro_de(v);
        case TipoColuna::Texto: return detalhe::texto_de(v);
        case TipoColuna::Instante: return texto_armazenado(detalhe::instante_de(v));
        case TipoColuna::Decimal: {
            std::optional<Decimal> d;
            if (auto* i = std::get_if<int64_t>(&v))
                d = Decimal(*i);
            else
                d = Decimal::tentar(detalhe::texto_de(v));
            auto recusar = [&] {
                std::string t = d ? d->texto() : detalhe::texto_de(v);
                // A value out of every range is written out as thousands of digits: name its size.
                if (t.size() > 40) t = fmt::format("{}… ({} caracteres)", t.substr(0, 12), t.size());
                return ValorNaoArmazenavelError(fmt::format(
                    "O valor {} não pode ser guardado exatamente no campo {} ({} casas decimais, até {} dígitos).",
                    t, c.nome, c.casas, std::min(c.tamanho > 0 ? c.tamanho : 15, 15)));
            };
            if (!d) throw recusar();
            Decimal q;
            try {
                q = d->quantizar(c.casas);
            } catch (const std::exception&) {
                throw recusar();  // beyond every range ("1e40" at two places needs 43 digits)
            }
            // SQLite keeps NUMERIC values as 64-bit floats, exact up to 15 significant digits;
            // anything beyond would come back different, so it is refused instead of rounded.
            int inteiros = q.digitos_significativos() - q.casas();
            if (q != *d || (c.tamanho > 0 && inteiros > c.tamanho - c.casas) ||
                (!q.zero() && q.digitos_significativos() > 15))
                throw recusar();
            return q.texto();
        }
    }
    return v;
}

// ---- Motor --------------------------------------------------------------------------------------

std::shared_ptr<Motor> Motor::abrir(const std::filesystem::path& arquivo) {
    std::shared_ptr<Motor> m(new Motor(arquivo));
    try {
        m->devolver(std::make_unique<Conexao>(arquivo));  // fails here on a file that is not a database
    } catch (const ErroBanco& e) {
        throw ErroBanco(fmt::format("O arquivo {} não pôde ser aberto como banco de dados: {}", arquivo.string(),
                                    e.what()),
                        e.codigo(), e.operacional());
    }
    return m;
}

Motor::Motor(std::filesystem::path arquivo) : arquivo_(std::move(arquivo)) {}
Motor::~Motor() = default;

void Motor::liberar() {
    std::lock_guard g(mutex_);
    livres_.clear();
}

std::unique_ptr<Conexao> Motor::emprestar() {
    {
        std::lock_guard g(mutex_);
        if (!livres_.empty()) {
            auto c = std::move(livres_.back());
            livres_.pop_back();
            return c;
        }
    }
    return std::make_unique<Conexao>(arquivo_);
}

void Motor::devolver(std::unique_ptr<Conexao> c) {
    // A connection left inside a transaction (a failed ROLLBACK) would hand its locks to the
    // next session: it is closed instead.
    if (!c || c->em_transacao()) return;
    std::lock_guard g(mutex_);
    if (livres_.size() < 4) livres_.push_back(std::move(c));
}

// ---- Sessao -------------------------------------------------------------------------------------

// A loaded record that this flush writes, with the positions of its changed columns.
struct Sessao::Mudanca {
    Chave chave;
    Carregado* carregado;
    std::vector<size_t> mudadas;
};

// What a flush changed in the session's memory, so that a failed flush can put it all back.
struct Sessao::Retorno {
    std::vector<std::shared_ptr<EntidadeBase>> novos, excluidos;  // the pending lists before
    std::vector<std::pair<Chave, Carregado>> carregados;           // map entries before (changed or removed)
    std::vector<Chave> inseridos;                                  // map entries the flush added
    std::vector<Marcas> marcas;                                    // values the flush overwrote
    size_t marcas_da_transacao = 0;                                // length of that list before
    bool savepoint = false;                                        // the flush ran inside a savepoint
};

Sessao::Sessao(std::shared_ptr<Motor> motor) : motor_(std::move(motor)) {}

Sessao::Sessao(Sessao&& o) noexcept
    : motor_(std::move(o.motor_)),
      conexao_(std::move(o.conexao_)),
      em_transacao_(o.em_transacao_),
      escrevendo_(o.escrevendo_),
      travou_antes_de_ler_(o.travou_antes_de_ler_),
      falhou_(o.falhou_),
      mapa_(std::move(o.mapa_)),
      novos_(std::move(o.novos_)),
      em_novos_(std::move(o.em_novos_)),
      excluidos_(std::move(o.excluidos_)),
      marcas_da_transacao_(std::move(o.marcas_da_transacao_)),
      marcados_(std::move(o.marcados_)) {
    o.em_transacao_ = o.escrevendo_ = o.travou_antes_de_ler_ = o.falhou_ = false;
}

Sessao::~Sessao() {
    try {
        fechar();
    } catch (...) {
        // A rollback that fails leaves nothing committed; the connection is dropped below.
    }
}

void Sessao::fechar() {
    if (!conexao_) {
        devolver_marcas_guardadas();
        return;
    }
    if (em_transacao_) {
        em_transacao_ = escrevendo_ = false;
        try {
            conexao_->passo("ROLLBACK");
        } catch (...) {
            devolver_marcas_guardadas();
            conexao_.reset();
            throw;
        }
    }
    devolver_marcas_guardadas();
    falhou_ = false;
    mapa_.clear();
    novos_.clear();
    em_novos_.clear();
    excluidos_.clear();
    if (motor_) motor_->devolver(std::move(conexao_));
    conexao_.reset();
}

Conexao& Sessao::conexao() {
    if (!conexao_) conexao_ = motor_->emprestar();
    return *conexao_;
}

void Sessao::garantir_transacao(bool escrita) {
    if (!em_transacao_) {
        conexao().passo(escrita ? "BEGIN IMMEDIATE" : "BEGIN");
        em_transacao_ = true;
        escrevendo_ = escrita;
        // Records held from an earlier transaction may be stale; only an empty map means that
        // everything this session will hold is read under the lock just taken.
        travou_antes_de_ler_ = escrita && mapa_.empty();
    }
}

void Sessao::conferir_nao_falhou() const {
    if (falhou_)
        throw TransacaoDesfeitaError(
            "Uma falha do banco de dados desfez esta operação; nada dela foi gravado. Tente de novo.",
            SQLITE_ABORT);
}

// After a failed statement: SQLite may have rolled the whole transaction back by itself (disk
// full, I/O error). The session then no longer holds what its earlier flushes wrote.
void Sessao::depois_de_falha() {
    if (em_transacao_ && conexao_ && !conexao_->em_transacao()) {
        em_transacao_ = escrevendo_ = false;
        falhou_ = true;
    }
}

void Sessao::ler(std::string_view sql, const std::vector<Valor>& params, std::vector<Linha>& linhas) {
    try {
        conexao().executar(sql, params, &linhas);
    } catch (const ErroBanco&) {
        depois_de_falha();
        throw;
    }
}

void Sessao::iniciar_escrita() {
    conferir_nao_falhou();
    if (em_transacao_ && !escrevendo_)
        throw std::logic_error("iniciar_escrita chamado depois de uma leitura na mesma transação");
    garantir_transacao(true);
}

std::shared_ptr<EntidadeBase> Sessao::carregar(const Tabela& t, Linha&& valores) {
    int64_t id = detalhe::inteiro_de(valores[0]);
    auto it = mapa_.find(Chave{&t, id});
    if (it != mapa_.end()) return it->second.registro;
    auto r = t.criar();
    bool segredo_em_claro = false;
    for (size_t i = 0; i < t.colunas.size(); ++i) {
        const Coluna& c = t.colunas[i];
        if (c.tipo == TipoColuna::Decimal) valores[i] = decimal_lido(c, std::move(valores[i]));
        if (c.segredo) {
            if (auto* s = std::get_if<std::string>(&valores[i]); s && !s->empty()) {
                if (segredos::protegido(*s)) {
                    // A value this machine cannot open reads as absent; the step that needs it asks again.
                    auto claro = segredos::abrir(*s);
                    valores[i] = claro ? Valor{*claro} : Valor{c.anulavel ? Valor{} : Valor{std::string()}};
                } else {
                    segredo_em_claro = true;
                }
            }
        }
        c.escrever(*r, valores[i]);
    }
    auto instantaneo = t.clonar(*r);
    mapa_.emplace(Chave{&t, id}, Carregado{r, std::move(instantaneo), segredo_em_claro});
    return r;
}

std::vector<std::shared_ptr<EntidadeBase>> Sessao::consultar(const Tabela& t, std::string_view resto,
                                                             std::vector<Parametro> params) {
    flush();
    garantir_transacao(false);
    std::string sql = selecao(t);
    if (!resto.empty()) {
        sql += ' ';
        sql += resto;
    }
    std::vector<Linha> linhas;
    ler(sql, so_valores(std::move(params)), linhas);
    std::vector<std::shared_ptr<EntidadeBase>> r;
    r.reserve(linhas.size());
    for (auto& l : linhas) r.push_back(carregar(t, std::move(l)));
    return r;
}

std::shared_ptr<EntidadeBase> Sessao::obter(const Tabela& t, int64_t id) {
    auto it = mapa_.find(Chave{&t, id});
    if (it != mapa_.end()) return it->second.registro;
    auto r = consultar(t, "WHERE id = ?", {id});
    return r.empty() ? nullptr : r.front();
}

void Sessao::adicionar(std::shared_ptr<EntidadeBase> registro) {
    if (!registro) return;
    if (em_novos_.count(registro.get())) return;
    if (registro->id != 0 && mapa_.count(Chave{&registro->tabela(), registro->id})) return;
    em_novos_.insert(registro.get());
    novos_.push_back(std::move(registro));
}

void Sessao::excluir(const std::shared_ptr<EntidadeBase>& registro) {
    if (em_novos_.erase(registro.get())) {
        novos_.erase(std::find(novos_.begin(), novos_.end(), registro));
        return;
    }
    excluidos_.push_back(registro);
}

// Keeps the values the data layer is about to set on `r` (its stamps; for an insert, also the
// id, uuid and time defaults), once for the flush and once for the whole transaction.
void Sessao::anotar(Retorno& retorno, const std::shared_ptr<EntidadeBase>& r, bool inserido) {
    const auto& cols = r->tabela().colunas;
    Marcas m{r, {}, inserido};
    auto guardar = [&](size_t i) { m.valores.emplace_back(i, cols[i].ler(*r)); };
    if (inserido) {
        for (size_t i : {ID, UUID, CRIADO}) guardar(i);
    }
    for (size_t i : {ALTERADO, PENDENTE, VERSAO}) guardar(i);
    if (inserido)
        for (size_t i = VERSAO + 1; i < cols.size(); ++i)
            if (cols[i].padrao_computado && cols[i].tipo == TipoColuna::Instante) guardar(i);
    if (marcados_.try_emplace(r.get(), marcas_da_transacao_.size()).second) marcas_da_transacao_.push_back(m);
    retorno.marcas.push_back(std::move(m));
}

void Sessao::inserir(EntidadeBase& r) {
    // Column defaults that are computed take their value at insert, as the database would.
    if (r.uuid.empty()) r.uuid = novo_uuid();
    auto agora = agora_utc();
    if (r.criado_em == Instante{}) r.criado_em = agora;
    if (r.alterado_em == Instante{}) r.alterado_em = agora;
    const Tabela& t = r.tabela();
    // Every other "now" default (a sale's date, a session's opening) is filled the same way.
    for (auto& c : t.colunas) {
        if (!c.padrao_computado || c.tipo != TipoColuna::Instante) continue;
        Valor v = c.ler(r);
        if (std::holds_alternative<std::monostate>(v) || v == Valor{texto_armazenado(Instante{})})
            c.escrever(r, texto_armazenado(agora));
    }
    std::vector<Valor> valores;
    std::string nomes, marcas;
    for (auto& c : t.colunas) {
        if (c.chave_primaria && r.id == 0) continue;
        valores.push_back(para_arquivo(c, c.ler(r)));
        if (!nomes.empty()) nomes += ", ", marcas += ", ";
        nomes += '"' + c.nome + '"';
        marcas += '?';
    }
    conexao().executar("INSERT INTO \"" + t.nome + "\" (" + nomes + ") VALUES (" + marcas + ")", valores);
    if (r.id == 0) r.id = conexao().ultimo_id();
}

void Sessao::atualizar(Carregado& c, std::vector<size_t>& mudadas) {
    EntidadeBase& r = *c.registro;
    const Tabela& t = r.tabela();
    const auto& cols = t.colunas;
    // A secret stored in clear by an older version is protected at the record's next save.
    if (c.segredo_em_claro) {
        for (size_t i = 0; i < cols.size(); ++i)
            if (cols[i].segredo && std::find(mudadas.begin(), mudadas.end(), i) == mudadas.end())
                mudadas.push_back(i);
        c.segredo_em_claro = false;
    }
    bool somar_versao = false;
    // A balance moved by other rows (stock, points) is no change of the record: two counters
    // selling one product must not make its price, edited elsewhere, lose to a higher version.
    bool so_saldo = std::all_of(mudadas.begin(), mudadas.end(), [&](size_t i) { return cols[i].saldo; });
    if (hook_registrado && !so_saldo) {
        bool flag_mudou = false, versao_mudou = false;
        for (size_t i : mudadas) flag_mudou |= (i == PENDENTE), versao_mudou |= (i == VERSAO);
        // A row marked as sent in this very flush is not flagged again: that is how the
        // synchronizer records a send. Otherwise the row is pending with a new version.
        if (!(flag_mudou && !r.pendente_sincronizacao)) {
            r.alterado_em = agora_utc();
            r.pendente_sincronizacao = true;
            // The increment happens in the file, on the version the row has there now, so a
            // change flushed meanwhile by another program on the same row is never counted away.
            if (versao_mudou)
                r.row_version += 1;
            else
                somar_versao = true;
            for (size_t i : {ALTERADO, PENDENTE}) {
                bool ja = std::find(mudadas.begin(), mudadas.end(), i) != mudadas.end();
                if (!ja && !cols[i].igual(r, *c.instantaneo)) mudadas.push_back(i);
            }
        }
    }
    std::string sets;
    std::vector<Valor> valores;
    valores.reserve(mudadas.size() + 1);
    for (size_t i : mudadas) {
        if (!sets.empty()) sets += ", ";
        sets += '"' + cols[i].nome + "\" = ?";
        valores.push_back(para_arquivo(cols[i], cols[i].ler(r)));
    }
    if (somar_versao) sets += std::string(sets.empty() ? "" : ", ") + "\"row_version\" = \"row_version\" + 1";
    valores.emplace_back(std::in_place_type<int64_t>, r.id);
    std::vector<Linha> devolvida;
    conexao().executar("UPDATE \"" + t.nome + "\" SET " + sets + " WHERE id = ? RETURNING \"row_version\"", valores,
                       &devolvida);
    // No row: another program deleted it since it was loaded. Writing nothing and reporting
    // success would leave the record claiming a version the file does not have.
    if (devolvida.empty())
        throw RegistroAusenteError(fmt::format(
            "O registro {} de {} foi excluído por outro programa enquanto esta operação o alterava; nada foi "
            "gravado. Abra-o de novo e refaça a alteração.",
            r.id, t.nome));
    if (somar_versao) r.row_version = detalhe::inteiro_de(devolvida.front().front());
    c.instantaneo = t.clonar(r);
}

void Sessao::flush() {
    conferir_nao_falhou();
    // What there is to write is found without SQL: an unchanged session issues none.
    std::unordered_set<const EntidadeBase*> a_excluir;
    for (auto& r : excluidos_) a_excluir.insert(r.get());
    std::vector<Mudanca> mudancas;
    for (auto& [chave, c] : mapa_) {
        const auto& cols = chave.tabela->colunas;
        std::vector<size_t> mudadas;
        // Member by member against the copy: no allocation, no SQL, for a record nobody touched.
        for (size_t i = 0; i < cols.size(); ++i)
            if (!cols[i].igual(*c.registro, *c.instantaneo)) mudadas.push_back(i);
        if (!mudadas.empty() && !a_excluir.count(c.registro.get())) mudancas.push_back({chave, &c, std::move(mudadas)});
    }
    if (novos_.empty() && excluidos_.empty() && mudancas.empty()) return;

    Retorno retorno;
    retorno.novos = novos_;
    retorno.excluidos = excluidos_;
    retorno.marcas_da_transacao = marcas_da_transacao_.size();
    bool promovida = em_transacao_ && !escrevendo_;  // this flush turns a reading transaction into a writer
    // A transaction this flush opens holds nothing else: a failure rolls it back whole. Inside
    // one already open, a savepoint keeps what came before.
    retorno.savepoint = em_transacao_;
    try {
        garantir_transacao(true);
        if (retorno.savepoint) conexao().passo("SAVEPOINT pelmar_flush");
    } catch (const ErroBanco&) {
        depois_de_falha();
        throw;
    }
    try {
        for (auto& m : mudancas) retorno.carregados.emplace_back(m.chave, *m.carregado);
        auto novos = std::move(novos_);
        novos_.clear();
        em_novos_.clear();
        for (auto& r : novos) {
            anotar(retorno, r, true);
            inserir(*r);
            Chave k{&r->tabela(), r->id};
            auto antes = mapa_.find(k);
            if (antes != mapa_.end()) retorno.carregados.emplace_back(k, antes->second);
            mapa_.insert_or_assign(k, Carregado{r, r->tabela().clonar(*r), false});
            retorno.inseridos.push_back(k);
        }
        for (auto& m : mudancas) {
            anotar(retorno, m.carregado->registro, false);
            atualizar(*m.carregado, m.mudadas);
        }
        auto excluidos = std::move(excluidos_);
        excluidos_.clear();
        for (auto& r : excluidos) {
            if (r->id == 0) continue;
            conexao().executar("DELETE FROM \"" + r->tabela().nome + "\" WHERE id = ?", {Valor{r->id}});
            Chave k{&r->tabela(), r->id};
            if (auto it = mapa_.find(k); it != mapa_.end()) {
                retorno.carregados.emplace_back(k, it->second);
                mapa_.erase(it);
            }
        }
        // Balances that the rows just written moved in the file (stock by its movements) are
        // read back into the records held, so no later write or reading here works from the old one.
        std::vector<std::string> saldos;
        auto moveu = [&](const std::shared_ptr<EntidadeBase>& r) {
            const auto& alvo = r->tabela().move_saldo_de;
            if (!alvo.empty() && std::find(saldos.begin(), saldos.end(), alvo) == saldos.end()) saldos.push_back(alvo);
        };
        for (auto& r : novos) moveu(r);
        for (auto& r : excluidos) moveu(r);
        for (auto& m : mudancas) moveu(m.carregado->registro);
        if (!saldos.empty()) reler_saldos(saldos);
        if (retorno.savepoint) conexao().passo("RELEASE pelmar_flush");
        escrevendo_ = true;
    } catch (const ErroBanco& e) {
        desfazer(retorno);
        relancar_escrita(e, promovida);
    } catch (...) {
        desfazer(retorno);
        throw;
    }
}

void Sessao::reler_saldos(const std::vector<std::string>& tabelas) {
    for (auto& [chave, c] : mapa_) {
        if (std::find(tabelas.begin(), tabelas.end(), chave.tabela->nome) == tabelas.end()) continue;
        const auto& cols = chave.tabela->colunas;
        std::string lista;
        std::vector<size_t> posicoes;
        for (size_t i = 0; i < cols.size(); ++i)
            if (cols[i].saldo) {
                lista += std::string(lista.empty() ? "" : ", ") + '"' + cols[i].nome + '"';
                posicoes.push_back(i);
            }
        if (posicoes.empty()) continue;
        std::vector<Linha> lidas;
        conexao().executar("SELECT " + lista + " FROM \"" + chave.tabela->nome + "\" WHERE id = ?", {Valor{chave.id}},
                           &lidas);
        if (lidas.empty()) continue;
        for (size_t k = 0; k < posicoes.size(); ++k) {
            const Coluna& col = cols[posicoes[k]];
            Valor v = lidas[0][k];
            if (col.tipo == TipoColuna::Decimal) v = decimal_lido(col, std::move(v));
            // A change of the balance made on the record and not yet written is kept on top.
            bool pendente = !col.igual(*c.registro, *c.instantaneo);
            col.escrever(*c.instantaneo, v);
            if (!pendente) col.escrever(*c.registro, v);
        }
    }
}

// Puts the session back as it was before the flush that failed: the file through the savepoint
// (or the rollback of the transaction the flush opened), the memory through what the flush kept.
void Sessao::desfazer(Retorno& retorno) {
    bool desfeita = false;
    try {
        if (!conexao().em_transacao()) {
            // SQLite ended the transaction by itself (disk full, I/O error).
        } else if (retorno.savepoint) {
            conexao().passo("ROLLBACK TO pelmar_flush");
            conexao().passo("RELEASE pelmar_flush");
            desfeita = true;
        } else {
            conexao().passo("ROLLBACK");
        }
    } catch (const ErroBanco&) {
    }
    bool aberta = conexao().em_transacao();
    if (retorno.savepoint) {
        // What earlier flushes wrote survives only in a transaction still open whose savepoint
        // was rolled back; otherwise nothing of this transaction may be committed any more.
        if (!aberta) em_transacao_ = escrevendo_ = false;
        if (!aberta || !desfeita) falhou_ = true;
    } else {
        em_transacao_ = aberta;
        escrevendo_ = escrevendo_ && aberta;
        if (aberta) falhou_ = true;  // the rollback failed: the state of the file is not known
    }
    for (auto& k : retorno.inseridos) mapa_.erase(k);
    for (auto& [k, c] : retorno.carregados) mapa_.insert_or_assign(k, std::move(c));
    for (auto it = retorno.marcas.rbegin(); it != retorno.marcas.rend(); ++it) {
        const auto& cols = it->registro->tabela().colunas;
        for (auto& [i, v] : it->valores) cols[i].escrever(*it->registro, v);
    }
    for (size_t i = retorno.marcas_da_transacao; i < marcas_da_transacao_.size(); ++i)
        marcados_.erase(marcas_da_transacao_[i].registro.get());
    marcas_da_transacao_.resize(retorno.marcas_da_transacao);
    novos_ = std::move(retorno.novos);
    em_novos_.clear();
    for (auto& r : novos_) em_novos_.insert(r.get());
    excluidos_ = std::move(retorno.excluidos);
}

// The transaction is over without a commit: each record it stamped shows the stored stamps
// again, and a record it inserted is new again (id 0), so a later flush neither skips nor
// doubles a version and a later insert is a real one.
void Sessao::devolver_marcas_guardadas() {
    for (auto it = marcas_da_transacao_.rbegin(); it != marcas_da_transacao_.rend(); ++it) {
        const auto& cols = it->registro->tabela().colunas;
        for (auto& [i, v] : it->valores) cols[i].escrever(*it->registro, v);
    }
    marcas_da_transacao_.clear();
    marcados_.clear();
}

void Sessao::commit() {
    flush();
    if (em_transacao_) {
        try {
            conexao().passo("COMMIT");
        } catch (const ErroBanco&) {
            depois_de_falha();
            throw;
        }
        em_transacao_ = escrevendo_ = false;
        marcas_da_transacao_.clear();
        marcados_.clear();
    }
}

void Sessao::rollback() {
    falhou_ = false;
    if (em_transacao_) {
        em_transacao_ = escrevendo_ = false;
        try {
            conexao().passo("ROLLBACK");
        } catch (...) {
            devolver_marcas_guardadas();
            conexao_.reset();  // its state is unknown: never back to the pool
            mapa_.clear();
            novos_.clear();
            em_novos_.clear();
            excluidos_.clear();
            throw;
        }
    }
    devolver_marcas_guardadas();
    mapa_.clear();
    novos_.clear();
    em_novos_.clear();
    excluidos_.clear();
}

int64_t Sessao::executar(std::string_view sql, std::vector<Parametro> params) {
    flush();
    bool promovida = em_transacao_ && !escrevendo_;
    try {
        garantir_transacao(true);
        int64_t n = conexao().executar(sql, so_valores(std::move(params)));
        escrevendo_ = true;
        return n;
    } catch (const ErroBanco& e) {
        depois_de_falha();
        relancar_escrita(e, promovida);
    }
}

std::vector<Linha> Sessao::linhas(std::string_view sql, std::vector<Parametro> params) {
    flush();
    garantir_transacao(false);
    std::vector<Linha> r;
    ler(sql, so_valores(std::move(params)), r);
    return r;
}

std::optional<Valor> Sessao::escalar(std::string_view sql, std::vector<Parametro> params) {
    auto r = linhas(sql, std::move(params));
    if (r.empty() || r.front().empty()) return std::nullopt;
    return r.front().front();
}

bool Sessao::tem_tabela(std::string_view nome) {
    auto r = linhas("SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = ?", {std::string(nome)});
    return !r.empty();
}

std::vector<std::string> Sessao::colunas_presentes(std::string_view tabela) {
    std::vector<std::string> nomes;
    for (auto& l : linhas("SELECT name FROM pragma_table_info(?)", {std::string(tabela)}))
        nomes.push_back(detalhe::texto_de(l[0]));
    return nomes;
}

}  // namespace pelmar::core
