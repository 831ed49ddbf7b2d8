// The data layer over the SQLite C API: an engine per database file and sessions (units of work)
// on it. A session keeps an identity map of the records it loaded with a snapshot of their
// stored values; flush compares each record with its snapshot and writes only what changed,
// after the change hook (see registrar_hook_sincronizacao) has stamped the synchronization
// columns. An unchanged flush issues no SQL at all. Records are shared_ptr and stay readable
// after the session is gone.
//
// Writing rule: a session that will write takes the write lock before it reads what the write
// depends on (iniciar_escrita, BEGIN IMMEDIATE), so "greatest number plus one" computed inside
// it can never be handed out twice, even by another process on the same file.
//
// Queries are SQL text with bound parameters; table and column names come from descriptors only.
#pragma once

#include <chrono>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "pelmar_core/base/erros.h"
#include "pelmar_core/models/entidade.h"

namespace pelmar::core {

class Conexao;

// A decimal that its column could not keep exactly (more places than the column's scale, more
// integer digits than its precision, or more than the 15 significant digits SQLite keeps).
PELMAR_ERRO_VALOR(ValorNaoArmazenavelError);

// How every connection is configured: the lock wait (30 s in production; tests shorten it).
std::chrono::milliseconds espera_banco();
void definir_espera_banco(std::chrono::milliseconds espera);

// The change hook runs in every flush of every session of the process once registered; the
// storage module registers it whenever it opens a database (once per process).
void registrar_hook_sincronizacao();
bool hook_sincronizacao_registrado();

// One database file and its small pool of connections. Opening checks that the file really is
// a database and applies the connection settings (WAL, busy timeout).
class Motor : public std::enable_shared_from_this<Motor> {
public:
    static std::shared_ptr<Motor> abrir(const std::filesystem::path& arquivo);
    ~Motor();

    const std::filesystem::path& arquivo() const { return arquivo_; }

    // Closes every idle connection (for a file about to be copied or renamed).
    void liberar();

    // Internal to the data layer: borrow and give back a connection.
    std::unique_ptr<Conexao> emprestar();
    void devolver(std::unique_ptr<Conexao> c);

private:
    explicit Motor(std::filesystem::path arquivo);
    std::filesystem::path arquivo_;
    std::mutex mutex_;
    std::vector<std::unique_ptr<Conexao>> livres_;
};

// A parameter of a query, converted to its stored form.
struct Parametro {
    Valor valor;
    Parametro(std::nullopt_t) {}
    Parametro(std::monostate) {}
    Parametro(bool b) : valor(int64_t{b ? 1 : 0}) {}
    Parametro(int i) : valor(int64_t{i}) {}
    Parametro(long i) : valor(int64_t{i}) {}
    Parametro(long long i) : valor(int64_t{i}) {}
    Parametro(const char* t) : valor(std::string(t)) {}
    Parametro(std::string t) : valor(std::move(t)) {}
    Parametro(std::string_view t) : valor(std::string(t)) {}
    Parametro(const Decimal& d) : valor(d.texto()) {}
    Parametro(Instante t) : valor(texto_armazenado(t)) {}
    Parametro(Valor v) : valor(std::move(v)) {}
    template <class T> Parametro(const std::optional<T>& o) {
        if (o) valor = Parametro(*o).valor;
    }
};

using Linha = std::vector<Valor>;

class Sessao {
public:
    explicit Sessao(std::shared_ptr<Motor> motor);
    ~Sessao();  // an open transaction is rolled back
    Sessao(Sessao&&) noexcept;
    Sessao& operator=(Sessao&&) = delete;
    Sessao(const Sessao&) = delete;

    const std::shared_ptr<Motor>& motor() const { return motor_; }

    // The record with that id, from the identity map or the database; null when absent.
    template <class T> std::shared_ptr<T> obter(int64_t id) {
        return std::static_pointer_cast<T>(obter(T::descritor(), id));
    }
    std::shared_ptr<EntidadeBase> obter(const Tabela& t, int64_t id);

    // "SELECT <columns of T> FROM <table of T> " + resto. Records already in the identity map
    // are returned as they are in memory (with unflushed changes), never reloaded.
    template <class T> std::vector<std::shared_ptr<T>> consultar(std::string_view resto = {},
                                                                 std::vector<Parametro> params = {}) {
        auto genericos = consultar(T::descritor(), resto, std::move(params));
        std::vector<std::shared_ptr<T>> r;
        r.reserve(genericos.size());
        for (auto& g : genericos) r.push_back(std::static_pointer_cast<T>(std::move(g)));
        return r;
    }
    std::vector<std::shared_ptr<EntidadeBase>> consultar(const Tabela& t, std::string_view resto,
                                                         std::vector<Parametro> params);

    // The first record of the query, or null.
    template <class T> std::shared_ptr<T> primeiro(std::string_view resto = {}, std::vector<Parametro> params = {}) {
        std::string sql(resto);
        sql += " LIMIT 1";
        auto r = consultar<T>(sql, std::move(params));
        return r.empty() ? nullptr : r.front();
    }

    // A new record: inserted at the next flush (with its id when it already has one).
    void adicionar(std::shared_ptr<EntidadeBase> registro);
    // A loaded or added record: deleted at the next flush.
    void excluir(const std::shared_ptr<EntidadeBase>& registro);

    // Takes the write lock now (BEGIN IMMEDIATE). Call it before reading what a write depends on.
    void iniciar_escrita();

    void flush();
    void commit();    // flush, then COMMIT
    void rollback();  // ROLLBACK; the identity map is emptied, records keep their memory values

    // Table-level statements: they bypass the change hook. A flush runs first.
    int64_t executar(std::string_view sql, std::vector<Parametro> params = {});
    std::vector<Linha> linhas(std::string_view sql, std::vector<Parametro> params = {});
    std::optional<Valor> escalar(std::string_view sql, std::vector<Parametro> params = {});
    // Whether the file has that table.
    bool tem_tabela(std::string_view nome);
    // The column names present in that table of the file.
    std::vector<std::string> colunas_presentes(std::string_view tabela);

    // Ends the session: rolls back what was not committed and gives the connection back.
    void fechar();

private:
    struct Chave {
        const Tabela* tabela;
        int64_t id;
        bool operator==(const Chave&) const = default;
    };
    struct HashChave {
        size_t operator()(const Chave& c) const noexcept {
            return std::hash<const void*>()(c.tabela) ^ (std::hash<int64_t>()(c.id) * 0x9E3779B97F4A7C15ull);
        }
    };
    struct Carregado {
        std::shared_ptr<EntidadeBase> registro;
        std::shared_ptr<EntidadeBase> instantaneo;  // a copy as loaded or last flushed
        bool segredo_em_claro = false;   // a secret column was read in clear: protect it at next save
    };

    Conexao& conexao();
    void garantir_transacao(bool escrita);
    std::shared_ptr<EntidadeBase> carregar(const Tabela& t, Linha&& valores);
    void inserir(EntidadeBase& r);
    bool atualizar(Carregado& c);

    std::shared_ptr<Motor> motor_;
    std::unique_ptr<Conexao> conexao_;
    bool em_transacao_ = false;
    bool escrevendo_ = false;  // the transaction holds the write lock
    std::unordered_map<Chave, Carregado, HashChave> mapa_;
    std::vector<std::shared_ptr<EntidadeBase>> novos_;
    std::vector<std::shared_ptr<EntidadeBase>> excluidos_;
};

// Stored value of a column, brought to its declared form: decimals at the column's scale (a
// value that the column could not keep exactly is refused with ErroBanco), texts as they are.
Valor normalizar(const Coluna& c, const Valor& v);

}  // namespace pelmar::core
