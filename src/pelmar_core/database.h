// Storage of the terminal: the installation database (accounts, installed companies) and one
// database per company, their paths, schema preparation and migration, seeding, company
// registration and the two session factories. Services never know which company file is open:
// they ask nova_sessao() and get a session on the active company's file.
//
// Module state (active engine, installation engine, active CNPJ) is swapped without a lock;
// sessions already open keep working on their own file.
#pragma once

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "pelmar_core/dados/sessao.h"

namespace pelmar::core {
struct EmpresaInstalada;
}

namespace pelmar::core::database {

inline constexpr int ESPERA_BANCO = 30;        // seconds a connection waits for a lock
inline constexpr int TENTATIVAS_ESQUEMA = 5;   // attempts for schema preparation and the legacy rename

// The installation database's tables; every other table lives in the company databases.
const std::set<std::string>& TABELAS_GLOBAIS();
std::set<std::string> tabelas_por_empresa();
std::set<std::string> todas_as_tabelas();

// Data folder: $LOCALAPPDATA/PelmarPDV (when set and not empty) or ~/PelmarPDV; created on demand.
std::filesystem::path diretorio_dados();
std::filesystem::path diretorio_empresas();
std::filesystem::path caminho_banco_empresa(const std::string& cnpj);

// Start-up: installation database, legacy migration, then the first installed company by name
// (or the default company file when none is installed). Errors propagate: the caller ends.
void inicializar_instalacao();

void inicializar_global(const std::optional<std::filesystem::path>& arquivo = std::nullopt);
void inicializar(const std::optional<std::filesystem::path>& arquivo = std::nullopt);
void selecionar_empresa(const std::string& cnpj);
std::optional<std::string> empresa_ativa_cnpj();

// Installed companies whose `ativo` is true, ordered by razao_social.
std::vector<std::shared_ptr<EmpresaInstalada>> listar_empresas();

struct DadosEmpresa {
    std::string cnpj;
    std::string razao_social;
    std::optional<std::string> nome_fantasia;
    std::optional<std::string> inscricao_estadual;
    std::optional<std::string> inscricao_municipal;
    bool ativo = true;
};
// Creates or updates installed companies and their company records; returns the index rows in
// input order. Meant for start-up or a set-up screen (it switches the active company meanwhile).
std::vector<std::shared_ptr<EmpresaInstalada>> registrar_empresas(const std::vector<DadosEmpresa>& empresas);

// A step of company-file preparation that a module above the data layer owns (the CFOP table,
// for one): each registered step runs in a session of its own every time a company file is
// opened, after the tables are ready, in the order registered, and adds only what is missing.
// The data layer knows no service; services/preparacao.cpp registers theirs before main().
using EtapaDePreparacao = void (*)(Sessao&);
void registrar_preparacao(EtapaDePreparacao etapa);

Sessao nova_sessao();
Sessao nova_sessao_global();

// Engine of the active company file and of the installation file (null when not open).
std::shared_ptr<Motor> motor_ativo();
std::shared_ptr<Motor> motor_global();

// Schema preparation for a set of tables: create what is missing, light migration, uuid backfill.
// Retries up to TENTATIVAS_ESQUEMA times while the file is locked.
void _preparar_esquema(const std::shared_ptr<Motor>& motor, const std::set<std::string>& tabelas);
void _migrar_esquema(const std::shared_ptr<Motor>& motor, const std::set<std::string>& tabelas);
void _preencher_uuids(const std::shared_ptr<Motor>& motor, const std::set<std::string>& tabelas);
void _semear_catalogo();
// Moves an installation of the older single-file layout (pelmar_pdv.db with a company that has a
// CNPJ) into the per-company layout. The company file is a copy through SQLite's online backup,
// so it holds every committed row; while another program still has the old file open, nothing
// is written and ErroRecurso says so, and the next start tries again. The old file ends as
// pelmar_pdv.db.bak, never deleted.
void _migrar_instalacao_legada();
void _migrar_grupos_de_usuario_legado(const std::filesystem::path& caminho_empresa,
                                      const std::vector<Linha>& usuarios_antigos);

// Forgets every open engine and the active company (tests start each case from nothing).
void _reiniciar_estado();

// Test seam: the pause between schema attempts is 0.5 s x attempt; tests may scale it.
void _definir_pausa_base(std::chrono::milliseconds pausa);

}  // namespace pelmar::core::database
