// The data layer over the SQLite C API: an engine per database file and sessions (units of work)
// on it. A session keeps an identity map of the records it loaded with a snapshot of their
// stored values; flush compares each record with its snapshot and writes only what changed,
// after the change hook (see registrar_hook_sincronizacao) has stamped the synchronization
// columns. An unchanged flush issues no SQL at all. Records are shared_ptr and stay readable
// after the session is gone.
//
// A flush is all or nothing: when one of its statements fails, what it had written is undone
// and the session's pending work (new, changed and deleted records, their stamps) is as it was
// before the flush, so the caller may mend the value and flush again, or roll back. Rollback
// gives the records of the session their stored stamps back (version, pending flag, change
// time; a record inserted by the rolled-back work is new again, id 0).
//
// Writing rule: a session that will write calls iniciar_escrita() before its first read. It
// takes the write lock at once (BEGIN IMMEDIATE, waiting up to espera_banco() for it), so what
// the write depends on ("greatest number plus one") can never be read by two writers at once,
// even in two processes. A transaction that has only read cannot be turned into a writer once
// another connection has committed: SQLite refuses at once, without waiting, and the data layer
// reports it as EscritaConcorrenteError. iniciar_escrita() after a read in the same transaction
// is a programming error (std::logic_error).
//
// Reading never fails on a value another program stored: a decimal with more places than its
// column is kept exactly as stored, and written back only when the record's value changes
// (then it must fit the column, or ValorNaoArmazenavelError).
//
// Queries are SQL text with bound parameters; table and column names come from descriptors only.
// Every connection knows dobrar(texto), texto::dobrar in SQL (null stays null), so a query can
// compare ignoring case and accents: instr(dobrar(coluna), ?) with the folded term bound.
#pragma once

#include <chrono>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "pelmar_core/base/erros.h"
#include "pelmar_core/models/entidade.h"

namespace pelmar::core {

class Conexao;

// Error kinds of the data layer. Each carries a complete Portuguese message.
//
// A value that its column could not keep exactly, raised at the flush that would write it: a
// decimal with more places than the column's scale, more integer digits than its precision,
// more than the 15 significant digits SQLite keeps, or out of every range ("1e40"). Nothing of
// that flush is written.
PELMAR_ERRO_VALOR(ValorNaoArmazenavelError);

// Failures of a write that a new attempt of the whole operation may cure. They derive from
// ErroBanco (operacional() true), so code that catches ErroBanco still sees them.
//
// A changed record whose row another program deleted since it was loaded: the update matched
// no row. Nothing of that flush is written.
class RegistroAusenteError : public ErroBanco {
public:
    explicit RegistroAusenteError(const std::string& mensagem) : ErroBanco(mensagem, 0, true) {}
};
// A transaction that had only read tried to write after another connection committed (the
// writer did not call iniciar_escrita() before its first read). Nothing of that flush is
// written; roll back and run the operation again.
class EscritaConcorrenteError : public ErroBanco {
public:
    explicit EscritaConcorrenteError(const std::string& mensagem, int codigo) : ErroBanco(mensagem, codigo, true) {}
};
// SQLite itself rolled the whole transaction back after a failure (disk full, I/O error): what
// earlier flushes of the transaction wrote is gone, so every later flush and commit of the
// session refuses with this error until rollback().
class TransacaoDesfeitaError : public ErroBanco {
public:
    explicit TransacaoDesfeitaError(const std::string& mensagem, int codigo) : ErroBanco(mensagem, codigo, true) {}
};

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

    // Takes the write lock now (BEGIN IMMEDIATE). Every writing operation calls it before its
    // first read; after a read in the same transaction it throws std::logic_error.
    void iniciar_escrita();
    // Whether the open transaction holds the write lock (taken by iniciar_escrita or a flush).
    bool em_escrita() const { return em_transacao_ && escrevendo_; }
    // Whether it holds the lock and took it before anything the session holds was read: every
    // record in the identity map is then the file as it is under the lock.
    bool lendo_sob_a_trava() const { return em_escrita() && travou_antes_de_ler_; }

    // Writes the pending work; all or nothing (see the top of this file).
    void flush();
    void commit();    // flush, then COMMIT
    // ROLLBACK. The identity map is emptied; records keep the values their members hold, except
    // the stamps the rolled-back flushes gave them, which return to the stored ones.
    void rollback();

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
    // Column values the data layer itself set on a record (stamps, insert defaults), as they were
    // before: put back when the write that set them is undone.
    struct Marcas {
        std::shared_ptr<EntidadeBase> registro;
        std::vector<std::pair<size_t, Valor>> valores;
        bool inserido = false;  // the values are those from before its insert
    };
    struct Mudanca;
    struct Retorno;

    Conexao& conexao();
    void garantir_transacao(bool escrita);
    void conferir_nao_falhou() const;
    void depois_de_falha();
    void ler(std::string_view sql, const std::vector<Valor>& params, std::vector<Linha>& linhas);
    std::shared_ptr<EntidadeBase> carregar(const Tabela& t, Linha&& valores);
    void inserir(EntidadeBase& r);
    void atualizar(Carregado& c, std::vector<size_t>& mudadas);
    void anotar(Retorno& retorno, const std::shared_ptr<EntidadeBase>& r, bool inserido);
    void desfazer(Retorno& retorno);
    void devolver_marcas_guardadas();
    void reler_saldos(const std::vector<std::string>& tabelas);

    std::shared_ptr<Motor> motor_;
    std::unique_ptr<Conexao> conexao_;
    bool em_transacao_ = false;
    bool escrevendo_ = false;  // the transaction holds the write lock
    bool travou_antes_de_ler_ = false;  // it began with the lock and an empty identity map
    bool falhou_ = false;      // SQLite rolled the transaction back on its own; only rollback() clears it
    std::unordered_map<Chave, Carregado, HashChave> mapa_;
    std::vector<std::shared_ptr<EntidadeBase>> novos_;
    std::unordered_set<const EntidadeBase*> em_novos_;  // novos_ as a set: adding many stays linear
    std::vector<std::shared_ptr<EntidadeBase>> excluidos_;
    // First stamps each record had in the open transaction, to be put back by rollback().
    std::vector<Marcas> marcas_da_transacao_;
    std::unordered_map<const EntidadeBase*, size_t> marcados_;
};

// Value of a column as it goes to the file: decimals at the column's scale (a value that the
// column could not keep exactly is refused with ValorNaoArmazenavelError), texts as they are.
Valor normalizar(const Coluna& c, const Valor& v);

}  // namespace pelmar::core
