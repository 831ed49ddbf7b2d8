#include "pelmar_core/dados/sessao.h"

#include <algorithm>
#include <atomic>

#include <fmt/format.h>

#include "pelmar_core/base/uuid.h"
#include "pelmar_core/dados/conexao.h"
#include "pelmar_core/dados/segredos.h"

namespace pelmar::core {

namespace {
std::atomic<int64_t> espera_ms{30000};
std::atomic<bool> hook_registrado{false};

std::string lista_colunas(const Tabela& t) {
    std::string s;
    for (auto& c : t.colunas) {
        if (!s.empty()) s += ", ";
        s += '"' + c.nome + '"';
    }
    return s;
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

std::vector<Valor> so_valores(std::vector<Parametro>&& ps) {
    std::vector<Valor> v;
    v.reserve(ps.size());
    for (auto& p : ps) v.push_back(std::move(p.valor));
    return v;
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
            Decimal d = detalhe::decimal_de(v);
            Decimal q = d.quantizar(c.casas);
            // SQLite keeps NUMERIC values as 64-bit floats, exact up to 15 significant digits;
            // anything beyond would come back different, so it is refused instead of rounded.
            int inteiros = q.digitos_significativos() - q.casas();
            if (q != d || (c.tamanho > 0 && inteiros > c.tamanho - c.casas) ||
                (!q.zero() && q.digitos_significativos() > 15))
                throw ValorNaoArmazenavelError(fmt::format(
                    "O valor {} não pode ser guardado exatamente no campo {} ({} casas decimais, até {} dígitos).",
                    d.texto(), c.nome, c.casas, std::min(c.tamanho > 0 ? c.tamanho : 15, 15)));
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
    std::lock_guard g(mutex_);
    if (livres_.size() < 4) livres_.push_back(std::move(c));
}

// ---- Sessao -------------------------------------------------------------------------------------

Sessao::Sessao(std::shared_ptr<Motor> motor) : motor_(std::move(motor)) {}

Sessao::Sessao(Sessao&& o) noexcept
    : motor_(std::move(o.motor_)),
      conexao_(std::move(o.conexao_)),
      em_transacao_(o.em_transacao_),
      escrevendo_(o.escrevendo_),
      mapa_(std::move(o.mapa_)),
      novos_(std::move(o.novos_)),
      excluidos_(std::move(o.excluidos_)) {
    o.em_transacao_ = o.escrevendo_ = false;
}

Sessao::~Sessao() {
    try {
        fechar();
    } catch (...) {
        // A rollback that fails leaves nothing committed; the connection is dropped below.
    }
}

void Sessao::fechar() {
    if (!conexao_) return;
    if (em_transacao_) {
        em_transacao_ = escrevendo_ = false;
        try {
            conexao_->exec("ROLLBACK");
        } catch (...) {
            conexao_.reset();
            throw;
        }
    }
    mapa_.clear();
    novos_.clear();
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
        conexao().exec(escrita ? "BEGIN IMMEDIATE" : "BEGIN");
        em_transacao_ = true;
        escrevendo_ = escrita;
    } else if (escrita) {
        escrevendo_ = true;
    }
}

void Sessao::iniciar_escrita() {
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
        valores[i] = normalizar(c, valores[i]);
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
    std::string sql = "SELECT " + lista_colunas(t) + " FROM \"" + t.nome + "\"";
    if (!resto.empty()) {
        sql += ' ';
        sql += resto;
    }
    std::vector<Linha> linhas;
    conexao().executar(sql, so_valores(std::move(params)), &linhas);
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
    for (auto& n : novos_)
        if (n == registro) return;
    if (registro->id != 0 && mapa_.count(Chave{&registro->tabela(), registro->id})) return;
    novos_.push_back(std::move(registro));
}

void Sessao::excluir(const std::shared_ptr<EntidadeBase>& registro) {
    for (auto it = novos_.begin(); it != novos_.end(); ++it)
        if (*it == registro) {
            novos_.erase(it);
            return;
        }
    excluidos_.push_back(registro);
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

bool Sessao::atualizar(Carregado& c) {
    EntidadeBase& r = *c.registro;
    const Tabela& t = r.tabela();
    const auto& cols = t.colunas;
    std::vector<size_t> mudadas;
    // Member by member against the copy: no allocation, no SQL, for a record nobody touched.
    for (size_t i = 0; i < cols.size(); ++i)
        if (!cols[i].igual(r, *c.instantaneo)) mudadas.push_back(i);
    if (mudadas.empty()) return false;
    // A secret stored in clear by an older version is protected at the record's next save.
    if (c.segredo_em_claro) {
        for (size_t i = 0; i < cols.size(); ++i)
            if (cols[i].segredo && std::find(mudadas.begin(), mudadas.end(), i) == mudadas.end())
                mudadas.push_back(i);
        c.segredo_em_claro = false;
    }
    bool somar_versao = false;
    if (hook_registrado) {
        constexpr size_t ALTERADO = 3, PENDENTE = 4, VERSAO = 5;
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
                bool ja = false;
                for (size_t m : mudadas) ja |= (m == i);
                if (!ja && !cols[i].igual(r, *c.instantaneo)) mudadas.push_back(i);
            }
        }
    }
    std::string sets;
    std::vector<Valor> valores;
    for (size_t i : mudadas) {
        if (!sets.empty()) sets += ", ";
        sets += '"' + cols[i].nome + "\" = ?";
        valores.push_back(para_arquivo(cols[i], cols[i].ler(r)));
    }
    if (somar_versao) sets += std::string(sets.empty() ? "" : ", ") + "\"row_version\" = \"row_version\" + 1";
    valores.push_back(r.id);
    garantir_transacao(true);
    std::vector<Linha> devolvida;
    conexao().executar("UPDATE \"" + t.nome + "\" SET " + sets + " WHERE id = ? RETURNING \"row_version\"", valores,
                       &devolvida);
    if (somar_versao)
        r.row_version = devolvida.empty() ? r.row_version + 1 : detalhe::inteiro_de(devolvida.front().front());
    c.instantaneo = t.clonar(r);
    return true;
}

void Sessao::flush() {
    if (!novos_.empty()) {
        garantir_transacao(true);
        auto novos = std::move(novos_);
        novos_.clear();
        for (auto& r : novos) {
            inserir(*r);
            mapa_.insert_or_assign(Chave{&r->tabela(), r->id}, Carregado{r, r->tabela().clonar(*r), false});
        }
    }
    for (auto& [_, c] : mapa_) atualizar(c);
    if (!excluidos_.empty()) {
        garantir_transacao(true);
        auto excluidos = std::move(excluidos_);
        excluidos_.clear();
        for (auto& r : excluidos) {
            if (r->id == 0) continue;
            conexao().executar("DELETE FROM \"" + r->tabela().nome + "\" WHERE id = ?", {Valor{r->id}});
            mapa_.erase(Chave{&r->tabela(), r->id});
        }
    }
}

void Sessao::commit() {
    flush();
    if (em_transacao_) {
        conexao().exec("COMMIT");
        em_transacao_ = escrevendo_ = false;
    }
}

void Sessao::rollback() {
    if (em_transacao_) {
        em_transacao_ = escrevendo_ = false;
        conexao().exec("ROLLBACK");
    }
    mapa_.clear();
    novos_.clear();
    excluidos_.clear();
}

int64_t Sessao::executar(std::string_view sql, std::vector<Parametro> params) {
    flush();
    garantir_transacao(true);
    return conexao().executar(sql, so_valores(std::move(params)));
}

std::vector<Linha> Sessao::linhas(std::string_view sql, std::vector<Parametro> params) {
    flush();
    garantir_transacao(false);
    std::vector<Linha> r;
    conexao().executar(sql, so_valores(std::move(params)), &r);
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
