// Internal to the synchronizer: what travels of each table, how a value crosses between SQLite
// and PostgreSQL, the server's schema, and the state one run carries between its passes.
#pragma once

#include <functional>
#include <map>
#include <set>
#include <stdexcept>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "pelmar_core/dados/sessao.h"
#include "pelmar_core/services/sincronizacao/servidor.h"
#include "pelmar_core/services/sincronizacao/sync_service.h"

namespace pelmar::core::sync_service {

// A column that holds the id of a row of another (or the same) table.
struct Referencia {
    size_t coluna = 0;
    const Tabela* alvo = nullptr;
    bool adiada = false;      // back up the table order or to its own table: settled once both rows exist
    bool lista = false;       // comma-separated ids (a payment form's terminals)
    bool alvo_local = false;  // a built-in catalogue that does not travel: matched by uuid, else by its key
};

struct Plano {
    const Tabela* t = nullptr;
    std::vector<size_t> viajam;    // columns written on the other side: all but id and what stays here
    std::vector<size_t> naturais;  // natural keys, in declaration order
    std::vector<Referencia> refs;
    bool unica_linha = false;      // a single-row configuration record: its twin is the other side's row
    const Referencia* ref(size_t coluna) const;
};

// Synchronized tables, in dependency order.
const std::vector<Plano>& planos();
const Plano* plano_de(std::string_view tabela);

// A row one side cannot take as it is (a value beyond its column, the server's refusal).
class Recusa : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// A local value as server text: booleans as true/false, decimals exactly at the column's scale,
// instants as UTC with offset, texts within the column's length in characters. Recusa otherwise.
Texto para_servidor(const Coluna& c, const Valor& v);
// A server value as the local file stores it (the same rules the other way).
Valor do_servidor(const Coluna& c, const Texto& v);

std::string aspas(std::string_view nome);

// Creates what the server lacks (tables, later columns, the marks, tombstones and balances the
// synchronizer keeps beside them), under an advisory lock, once per schema version.
void preparar_servidor(Servidor& s);

// Tables the synchronizer keeps on the server beside the company's own.
inline constexpr std::string_view SRV_MARCAS = "pelmar_sinc_marcas";        // (tabela, uuid) -> xid of its last write
inline constexpr std::string_view SRV_EXCLUSOES = "pelmar_sinc_exclusoes";  // tombstones with the xid of the deletion
inline constexpr std::string_view SRV_SINAIS = "pelmar_sinc_sinais_ajuste"; // direction of stock adjustments
// Local bookkeeping of the synchronizer in the company file.
inline constexpr std::string_view LOC_REFAZER = "sincronizacao_a_receber";    // rows to fetch again
inline constexpr std::string_view LOC_ESTADO = "sincronizacao_estado";        // the receive mark

// The state one run carries: what the send pass leaves for the receive pass, the refusals, the
// counts and the progress.
struct Corrida {
    std::stop_token parar;
    std::function<void(const Progresso&)> aviso;
    Progresso progresso;
    std::map<std::string, std::set<std::string>> buscar_de_novo;  // rows the server won: fetched in this run
    std::map<std::string, std::map<std::string, int64_t>> enviados_agora;  // table -> uuid -> version sent
    struct Recusada {
        std::string tabela, uuid, motivo;
    };
    std::vector<Recusada> recusadas;
    void avisar();
    void conferir_parada() const;
};

int64_t enviar(Sessao& local, Servidor& remoto, std::string_view dispositivo, Corrida& corrida);
int64_t receber(Sessao& local, Servidor& remoto, std::optional<int64_t> desde, Corrida& corrida);

// Local bookkeeping tables, created when missing (idempotent).
void preparar_local(Sessao& local);

}  // namespace pelmar::core::sync_service
