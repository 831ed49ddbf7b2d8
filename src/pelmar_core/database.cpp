#include "pelmar_core/database.h"

#include <algorithm>
#include <cctype>
#include <thread>

#include <fmt/format.h>

#include "pelmar_core/base/erros.h"
#include "pelmar_core/base/uuid.h"
#include "pelmar_core/dados/conexao.h"
#include "pelmar_core/dados/copia.h"
#include "pelmar_core/dados/exclusoes.h"
#include "pelmar_core/dados/pasta.h"
#include "pelmar_core/models/acesso.h"
#include "pelmar_core/models/empresa.h"
#include "pelmar_core/models/esquema.h"
#include "pelmar_core/models/produto.h"

namespace pelmar::core::database {

namespace {

std::shared_ptr<Motor> motor_ativo_;
std::shared_ptr<Motor> motor_global_;
std::optional<std::string> empresa_ativa_;
std::chrono::milliseconds pausa_base_{500};

std::string aspas(const std::string& nome) { return '"' + nome + '"'; }

// A text default between single quotes, quotes inside doubled.
std::string literal_texto(const std::string& t) {
    std::string s = "'";
    for (char c : t) {
        if (c == '\'') s += '\'';
        s += c;
    }
    return s + "'";
}

std::optional<std::string> clausula_padrao(const Coluna& c) {
    if (c.padrao_computado || !c.padrao) return std::nullopt;
    const Valor& v = *c.padrao;
    if (std::holds_alternative<std::monostate>(v)) return std::nullopt;
    if (c.tipo == TipoColuna::Booleano) return std::string(detalhe::inteiro_de(v) ? "1" : "0");
    if (c.tipo == TipoColuna::Texto) return literal_texto(detalhe::texto_de(v));
    if (c.tipo == TipoColuna::Instante) return literal_texto(detalhe::texto_de(v));
    return normalizar(c, v).index() == 1 ? std::to_string(std::get<int64_t>(normalizar(c, v)))
                                         : detalhe::texto_de(normalizar(c, v));
}

std::vector<std::string> ddl_criacao(const Tabela& t) {
    std::string sql = "CREATE TABLE " + aspas(t.nome) + " (\n";
    std::vector<std::string> partes;
    for (auto& c : t.colunas) {
        std::string d = "\t" + aspas(c.nome) + " " + c.tipo_sql();
        if (!c.anulavel) d += " NOT NULL";
        if (auto p = clausula_padrao(c)) d += " DEFAULT " + *p;
        partes.push_back(d);
    }
    partes.push_back("\tPRIMARY KEY (\"id\")");
    for (auto& c : t.colunas)
        if (c.unico && !c.indexado) partes.push_back("\tUNIQUE (" + aspas(c.nome) + ")");
    for (auto& c : t.colunas)
        if (!c.referencia.empty()) {
            std::string f = "\tFOREIGN KEY(" + aspas(c.nome) + ") REFERENCES " + aspas(c.referencia) + " (\"id\")";
            if (!c.ao_excluir.empty()) f += " ON DELETE " + c.ao_excluir;
            partes.push_back(f);
        }
    for (size_t i = 0; i < partes.size(); ++i) sql += partes[i] + (i + 1 < partes.size() ? ",\n" : "\n");
    sql += ")";
    std::vector<std::string> r{sql};
    for (auto& c : t.colunas)
        if (c.indexado)
            r.push_back(std::string(c.unico ? "CREATE UNIQUE INDEX " : "CREATE INDEX ") +
                        aspas("ix_" + t.nome + "_" + c.nome) + " ON " + aspas(t.nome) + " (" + aspas(c.nome) + ")");
    return r;
}

std::vector<const Tabela*> alvo(const std::set<std::string>& tabelas) {
    std::vector<const Tabela*> r;
    for (auto* t : esquema())
        if (tabelas.count(t->nome)) r.push_back(t);
    return r;
}

bool diz_locked(const std::exception& e) {
    std::string m = e.what();
    std::transform(m.begin(), m.end(), m.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    return m.find("locked") != std::string::npos;
}

std::string so_digitos(std::string_view s) {
    std::string d;
    for (char c : s)
        if (c >= '0' && c <= '9') d += c;
    return d;
}

// A CNPJ names a file: only its 14 digits may reach a path.
std::string cnpj_de_arquivo(std::string_view cnpj) {
    std::string d = so_digitos(cnpj);
    if (d.size() != 14) throw ErroValor(fmt::format("CNPJ inválido: {} (são 14 dígitos).", cnpj));
    return d;
}

std::shared_ptr<Motor> abrir_motor(const std::filesystem::path& arquivo) {
    garantir_pasta(arquivo.parent_path());
    registrar_hook_sincronizacao();
    return Motor::abrir(arquivo);
}

void criar_tabelas(const std::shared_ptr<Motor>& motor, const std::vector<const Tabela*>& tabelas) {
    Sessao s(motor);
    s.iniciar_escrita();
    for (auto* t : tabelas) {
        if (s.tem_tabela(t->nome)) continue;
        for (auto& ddl : ddl_criacao(*t)) s.executar(ddl);
    }
    s.commit();
}

// Kept in a function so a step registered by another file's static initializer finds the list
// already built, whatever order the objects were initialized in.
std::vector<EtapaDePreparacao>& etapas_de_preparacao() {
    static std::vector<EtapaDePreparacao> etapas;
    return etapas;
}

// Each seeding runs in its own session on the active company file: the data layer's own
// catalogue first, then the steps of the modules that own the other seeded tables.
void semear() {
    _semear_catalogo();
    for (auto etapa : etapas_de_preparacao()) {
        auto s = nova_sessao();
        etapa(s);
    }
}

}  // namespace

const std::set<std::string>& TABELAS_GLOBAIS() {
    static const std::set<std::string> t{"empresas_instaladas", "usuarios"};
    return t;
}

std::set<std::string> todas_as_tabelas() {
    std::set<std::string> r;
    for (auto* t : esquema()) r.insert(t->nome);
    return r;
}

std::set<std::string> tabelas_por_empresa() {
    auto r = todas_as_tabelas();
    for (auto& g : TABELAS_GLOBAIS()) r.erase(g);
    return r;
}

std::filesystem::path diretorio_dados() { return pasta_de_dados(); }

std::filesystem::path diretorio_empresas() { return garantir_pasta(diretorio_dados() / "empresas"); }

std::filesystem::path caminho_banco_empresa(const std::string& cnpj) {
    return diretorio_empresas() / (cnpj_de_arquivo(cnpj) + ".db");
}

void _definir_pausa_base(std::chrono::milliseconds pausa) { pausa_base_ = pausa; }

void registrar_preparacao(EtapaDePreparacao etapa) {
    auto& etapas = etapas_de_preparacao();
    if (std::find(etapas.begin(), etapas.end(), etapa) == etapas.end()) etapas.push_back(etapa);
}

void _reiniciar_estado() {
    motor_ativo_.reset();
    motor_global_.reset();
    empresa_ativa_.reset();
}

std::shared_ptr<Motor> motor_ativo() { return motor_ativo_; }
std::shared_ptr<Motor> motor_global() { return motor_global_; }

void _preparar_esquema(const std::shared_ptr<Motor>& motor, const std::set<std::string>& tabelas) {
    auto lista = alvo(tabelas);
    for (int tentativa = 1;; ++tentativa) {
        try {
            criar_tabelas(motor, lista);
            _migrar_esquema(motor, tabelas);
            return;
        } catch (const ErroBanco& e) {
            // Two programs preparing one file at once is normal: the loser waits and finds
            // nothing left to create on its next pass.
            if (!e.operacional() || !diz_locked(e)) throw;
            if (tentativa >= TENTATIVAS_ESQUEMA)
                throw ErroBanco(fmt::format("O banco {} continua travado por outro programa depois de {} tentativas ({}).",
                                            motor->arquivo().string(), TENTATIVAS_ESQUEMA, e.what()),
                                e.codigo(), true);
            std::this_thread::sleep_for(pausa_base_ * tentativa);
        }
    }
}

void _migrar_esquema(const std::shared_ptr<Motor>& motor, const std::set<std::string>& tabelas) {
    {
        Sessao s(motor);
        s.iniciar_escrita();
        bool tombstones = false;  // the deletions of every table are recorded (dados/exclusoes.h)
        for (auto* t : alvo(tabelas)) {
            if (!s.tem_tabela(t->nome)) continue;
            auto presentes = s.colunas_presentes(t->nome);
            for (auto& c : t->colunas) {
                if (std::find(presentes.begin(), presentes.end(), c.nome) != presentes.end()) continue;
                // No NOT NULL here: old rows have no value for the new column (uuid gets backfilled).
                std::string sql = "ALTER TABLE " + aspas(t->nome) + " ADD COLUMN " + aspas(c.nome) + " " + c.tipo_sql();
                if (auto p = clausula_padrao(c)) sql += " DEFAULT " + *p;
                s.executar(sql);
            }
            for (auto& sql : t->sql_adicional) s.executar(sql);
            // The accounts of the installation never travel: their deletions need no record.
            if (t->coluna("uuid") && !TABELAS_GLOBAIS().count(t->nome)) {
                if (!tombstones) s.executar(sql_tabela_exclusoes()), tombstones = true;
                s.executar(sql_gatilho_exclusao(*t));
            }
        }
        s.commit();
    }
    _preencher_uuids(motor, tabelas);
}

void _preencher_uuids(const std::shared_ptr<Motor>& motor, const std::set<std::string>& tabelas) {
    Sessao s(motor);
    s.iniciar_escrita();
    for (auto* t : alvo(tabelas)) {
        if (!t->coluna("uuid") || !s.tem_tabela(t->nome)) continue;
        auto presentes = s.colunas_presentes(t->nome);
        if (std::find(presentes.begin(), presentes.end(), "uuid") == presentes.end()) continue;
        for (auto& l : s.linhas("SELECT id FROM " + aspas(t->nome) + " WHERE uuid IS NULL"))
            s.executar("UPDATE " + aspas(t->nome) + " SET uuid = ? WHERE id = ?", {novo_uuid(), l[0]});
    }
    s.commit();
}

void inicializar_global(const std::optional<std::filesystem::path>& arquivo) {
    auto caminho = arquivo ? *arquivo : diretorio_dados() / "pelmar_instalacao.db";
    auto motor = abrir_motor(caminho);
    _preparar_esquema(motor, TABELAS_GLOBAIS());
    motor_global_ = motor;
    _migrar_instalacao_legada();
}

void inicializar(const std::optional<std::filesystem::path>& arquivo) {
    auto caminho = arquivo ? *arquivo : diretorio_dados() / "pelmar_pdv.db";
    auto motor = abrir_motor(caminho);
    // Single-file mode (no installation database): the installation tables live here too.
    _preparar_esquema(motor, motor_global_ ? tabelas_por_empresa() : todas_as_tabelas());
    motor_ativo_ = motor;
    empresa_ativa_.reset();
    semear();
}

void selecionar_empresa(const std::string& cnpj) {
    std::string digitos = cnpj_de_arquivo(cnpj);
    inicializar(caminho_banco_empresa(digitos));
    empresa_ativa_ = digitos;
}

std::optional<std::string> empresa_ativa_cnpj() { return empresa_ativa_; }

void inicializar_instalacao() {
    inicializar_global();
    auto empresas = listar_empresas();
    if (empresas.empty())
        inicializar();
    else
        selecionar_empresa(empresas.front()->cnpj);
}

Sessao nova_sessao() {
    if (!motor_ativo_) throw std::logic_error("Banco nao inicializado — chame database.inicializar() antes.");
    return Sessao(motor_ativo_);
}

Sessao nova_sessao_global() {
    if (!motor_global_) return nova_sessao();
    return Sessao(motor_global_);
}

std::vector<std::shared_ptr<EmpresaInstalada>> listar_empresas() {
    auto s = nova_sessao_global();
    return s.consultar<EmpresaInstalada>("WHERE ativo = 1 ORDER BY razao_social");
}

std::vector<std::shared_ptr<EmpresaInstalada>> registrar_empresas(const std::vector<DadosEmpresa>& empresas) {
    // Everything is checked before the index is touched.
    std::vector<std::string> cnpjs;
    for (auto& e : empresas) {
        if (so_digitos(e.cnpj).empty() || e.razao_social.find_first_not_of(" \t") == std::string::npos)
            throw ErroValor("Informe o CNPJ e a razão social de cada empresa.");
        cnpjs.push_back(cnpj_de_arquivo(e.cnpj));
    }
    std::vector<std::shared_ptr<EmpresaInstalada>> indice;
    {
        auto s = nova_sessao_global();
        s.iniciar_escrita();
        for (size_t i = 0; i < empresas.size(); ++i) {
            auto& e = empresas[i];
            auto r = s.primeiro<EmpresaInstalada>("WHERE cnpj = ?", {cnpjs[i]});
            if (!r) {
                r = std::make_shared<EmpresaInstalada>();
                r->cnpj = cnpjs[i];
                r->arquivo_banco = cnpjs[i] + ".db";
                s.adicionar(r);
            }
            r->razao_social = e.razao_social;
            r->nome_fantasia = e.nome_fantasia;
            r->ativo = e.ativo;
            indice.push_back(r);
        }
        s.commit();
    }
    auto anterior = empresa_ativa_;
    for (size_t i = 0; i < empresas.size(); ++i) {
        auto& e = empresas[i];
        selecionar_empresa(cnpjs[i]);
        auto s = nova_sessao();
        s.iniciar_escrita();
        auto emp = s.primeiro<Empresa>("ORDER BY id");
        if (!emp) {
            emp = std::make_shared<Empresa>();
            s.adicionar(emp);
        }
        emp->razao_social = e.razao_social;
        emp->nome_fantasia = e.nome_fantasia;
        emp->cnpj = cnpjs[i];
        emp->inscricao_estadual = e.inscricao_estadual;
        emp->inscricao_municipal = e.inscricao_municipal;
        s.commit();
    }
    // With the default file open before, the last registered company stays selected.
    if (anterior) selecionar_empresa(*anterior);
    return indice;
}

void _semear_catalogo() {
    struct Item {
        const char *codigo, *descricao, *preco, *unidade;
    };
    static const Item CATALOGO_INICIAL[] = {
        {"7891000315507", "Leite integral 1L", "5.49", "UN"},   {"2000000000019", "Pao frances kg", "16.90", "KG"},
        {"7891910000197", "Cafe torrado 500g", "18.90", "UN"},  {"7894900011517", "Refrigerante cola 2L", "9.99", "UN"},
        {"7891991010856", "Arroz branco 5kg", "27.50", "UN"},   {"7896004001647", "Feijao carioca 1kg", "8.75", "UN"},
    };
    // Every terminal gives each starter product the same uuid, so synchronization sees one
    // product per barcode rather than one per terminal.
    static const std::string ESPACO = uuid_v5(UUID_ESPACO_DNS, "catalogo-inicial.pelmarpdv.com.br");
    auto s = nova_sessao();
    s.iniciar_escrita();
    if (s.escalar("SELECT 1 FROM produtos LIMIT 1")) return;
    for (auto& item : CATALOGO_INICIAL) {
        auto p = std::make_shared<Produto>();
        p->codigo_barras = item.codigo;
        p->descricao = item.descricao;
        p->preco = Decimal::de_texto(item.preco);
        p->unidade = item.unidade;
        p->uuid = uuid_v5(ESPACO, item.codigo);
        s.adicionar(p);
    }
    s.commit();
}

// ---- the older single-file layout ----------------------------------------------------------------

namespace {

const char* const COLUNAS_USUARIO_LEGADO[] = {
    "id", "uuid", "criado_em", "alterado_em", "pendente_sincronizacao", "row_version", "dispositivo_origem",
    "nome", "login", "senha_hash", "email", "primeiro_acesso", "suporte", "ultimo_login", "ativo",
    "grupo_permissao_id"};
constexpr size_t N_COLUNAS_USUARIO = 15;  // all but grupo_permissao_id go to the installation

// A value the old file left null where the installation's column is not null takes the column's
// default, as an insert would have given it.
Valor completar(const Coluna& c, Valor v) {
    if (!std::holds_alternative<std::monostate>(v) || c.anulavel) return v;
    if (c.nome == "uuid") return novo_uuid();
    if (c.tipo == TipoColuna::Instante) return texto_armazenado(agora_utc());
    if (c.padrao) return *c.padrao;
    return v;
}

// The files SQLite keeps beside a database while it is open in write-ahead-log mode.
void remover_com_anexos(const std::filesystem::path& arquivo) {
    std::error_code ec;
    for (const char* sufixo : {"", "-wal", "-shm", "-journal"})
        std::filesystem::remove(arquivo.string() + sufixo, ec);
}

// Copies a database through SQLite's online backup, which reads what is still only in the
// write-ahead log: a plain copy of the file would miss a sale committed there while another
// program (the back office, a report) holds a read transaction that keeps the log from being
// folded in. The copy is made under another name and renamed into place only when whole, so a
// failure never leaves a half file under the company's name.
void copiar_banco(const std::shared_ptr<Motor>& origem, const std::filesystem::path& destino,
                  const std::filesystem::path& temporario) {
    remover_com_anexos(temporario);
    try {
        copia::copiar_banco(*origem, temporario);
    } catch (const ErroBanco& e) {
        throw ErroRecurso(fmt::format(
            "Não foi possível copiar os dados de {} para {}: {}. O arquivo antigo foi mantido como estava; a cópia "
            "será tentada de novo na próxima abertura do programa.",
            origem->arquivo().string(), destino.string(), e.what()));
    }
}

// Closes our connections to a file and tells whether its write-ahead log went with them: the
// last connection to close folds the log into the file and deletes it, so a log still beside
// the file means another program (the back office, a report) has it open.
bool log_dobrado(const std::shared_ptr<Motor>& motor) {
    motor->liberar();
    return !std::filesystem::exists(motor->arquivo().string() + "-wal");
}

// The old file is renamed only once it holds everything by itself: renamed with its log still
// in use elsewhere, the log would stay behind under the old name, and the renamed file would
// lack what it holds. Waits like the rename does (0.5 s x attempt), then gives up.
void esperar_arquivo_livre(const std::shared_ptr<Motor>& motor) {
    for (int tentativa = 1;; ++tentativa) {
        if (log_dobrado(motor)) return;
        if (tentativa >= TENTATIVAS_ESQUEMA)
            throw ErroRecurso(fmt::format(
                "O arquivo {} está aberto em outro programa (a retaguarda, um relatório). Feche esse programa e "
                "abra o PDV de novo para concluir a mudança para o arquivo da empresa; nada foi alterado.",
                motor->arquivo().string()));
        std::this_thread::sleep_for(pausa_base_ * tentativa);
        motor->devolver(motor->emprestar());  // open it once more: closing it again folds the log
    }
}

void renomear_com_tentativas(const std::filesystem::path& de, const std::filesystem::path& para) {
    for (int tentativa = 1;; ++tentativa) {
        std::error_code ec;
        std::filesystem::rename(de, para, ec);
        if (!ec) return;
        // The file may still be open in the back-office application for a moment.
        bool permissao = ec == std::errc::permission_denied || ec == std::errc::operation_not_permitted ||
                         ec == std::errc::device_or_resource_busy;
        if (!permissao || tentativa >= TENTATIVAS_ESQUEMA)
            throw ErroRecurso(fmt::format("Não foi possível renomear {} para {}: {}", de.string(), para.string(),
                                          ec.message()));
        std::this_thread::sleep_for(pausa_base_ * tentativa);
    }
}

}  // namespace

void _migrar_grupos_de_usuario_legado(const std::filesystem::path& caminho_empresa,
                                      const std::vector<Linha>& usuarios_antigos) {
    std::vector<std::pair<int64_t, int64_t>> grupos;
    for (auto& u : usuarios_antigos) {
        const Valor& g = u[N_COLUNAS_USUARIO];
        if (std::holds_alternative<std::monostate>(g)) continue;
        if (auto* t = std::get_if<std::string>(&g); t && t->empty()) continue;
        grupos.emplace_back(detalhe::inteiro_de(u[0]), detalhe::inteiro_de(g));
    }
    if (grupos.empty()) return;
    auto motor = abrir_motor(caminho_empresa);
    {
        Sessao s(motor);
        s.iniciar_escrita();
        const Tabela& t = PermissaoUsuarioEmpresa::descritor();
        if (!s.tem_tabela(t.nome))
            for (auto& ddl : ddl_criacao(t)) s.executar(ddl);
        for (auto& [usuario, grupo] : grupos) {
            if (s.primeiro<PermissaoUsuarioEmpresa>("WHERE usuario_id = ?", {usuario})) continue;
            auto p = std::make_shared<PermissaoUsuarioEmpresa>();
            p->usuario_id = usuario;
            p->grupo_permissao_id = grupo;
            s.adicionar(p);
        }
        s.commit();
    }
    motor->liberar();
}

void _migrar_instalacao_legada() {
    auto legado = diretorio_dados() / "pelmar_pdv.db";
    if (!std::filesystem::exists(legado)) return;
    std::string cnpj, razao;
    Valor fantasia;
    std::vector<Linha> usuarios;
    auto motor = Motor::abrir(legado);
    {
        Sessao s(motor);
        if (!s.tem_tabela("empresas")) return;
        auto primeira = s.linhas("SELECT cnpj, razao_social, nome_fantasia FROM empresas ORDER BY id LIMIT 1");
        if (primeira.empty()) return;
        std::string bruto = detalhe::texto_de(primeira[0][0]);
        if (bruto.find_first_not_of(" ") == std::string::npos) return;
        // The CNPJ names the new file: a value that is not 14 digits is left for a person to fix.
        cnpj = so_digitos(bruto);
        if (cnpj.size() != 14) return;
        razao = detalhe::texto_de(primeira[0][1]);
        fantasia = primeira[0][2];
        // A default company file of the current layout has no accounts: nothing to move then.
        if (s.tem_tabela("usuarios")) {
            auto presentes = s.colunas_presentes("usuarios");
            std::string sel;
            for (auto* c : COLUNAS_USUARIO_LEGADO) {
                if (!sel.empty()) sel += ", ";
                bool tem = std::find(presentes.begin(), presentes.end(), c) != presentes.end();
                sel += tem ? aspas(c) : std::string("NULL");
            }
            usuarios = s.linhas("SELECT " + sel + " FROM usuarios ORDER BY id");
        }
    }

    auto destino = caminho_banco_empresa(cnpj);
    bool indexada;
    {
        auto g = nova_sessao_global();
        indexada = g.escalar("SELECT 1 FROM empresas_instaladas WHERE cnpj = ?", {cnpj}).has_value();
    }
    // Index row and company file both there: moved already (or registered apart). An index row
    // without its file is a migration stopped after the index was written: the copy is retried.
    if (indexada && std::filesystem::exists(destino)) return;

    // The copy comes first: a failure here leaves the old file and the installation untouched,
    // and the next start tries again. A company file already there is left as it is.
    auto temporario = destino;
    temporario += ".migrando";
    bool copiar = !std::filesystem::exists(destino);
    try {
        if (copiar) {
            copiar_banco(motor, destino, temporario);
            _migrar_grupos_de_usuario_legado(temporario, usuarios);
            std::error_code ec;
            std::filesystem::last_write_time(temporario, std::filesystem::last_write_time(legado), ec);
            if (std::filesystem::exists(temporario.string() + "-wal"))
                throw ErroRecurso("A cópia " + temporario.string() + " não ficou completa em um só arquivo.");
        }
        esperar_arquivo_livre(motor);
    } catch (...) {
        if (copiar) remover_com_anexos(temporario);
        throw;
    }

    if (!indexada) {
        auto g = nova_sessao_global();
        g.iniciar_escrita();
        auto indice = std::make_shared<EmpresaInstalada>();
        indice->cnpj = cnpj;
        indice->razao_social = razao.empty() ? cnpj : razao;
        if (auto* f = std::get_if<std::string>(&fantasia)) indice->nome_fantasia = *f;
        indice->arquivo_banco = cnpj + ".db";
        g.adicionar(indice);
        const Tabela& tu = Usuario::descritor();
        std::string nomes, marcas;
        for (size_t i = 0; i < N_COLUNAS_USUARIO; ++i) {
            nomes += (i ? ", " : "") + aspas(COLUNAS_USUARIO_LEGADO[i]);
            marcas += i ? ", ?" : "?";
        }
        for (auto& u : usuarios) {
            std::vector<Parametro> valores;
            for (size_t i = 0; i < N_COLUNAS_USUARIO; ++i) {
                const Coluna* c = tu.coluna(COLUNAS_USUARIO_LEGADO[i]);
                valores.emplace_back(completar(*c, u[i]));
            }
            g.executar("INSERT INTO usuarios (" + nomes + ") VALUES (" + marcas + ")", std::move(valores));
        }
        g.commit();
    }
    std::error_code ec;
    if (copiar) std::filesystem::rename(temporario, destino, ec);
    if (ec)
        throw ErroRecurso(fmt::format("Não foi possível colocar a cópia {} no lugar de {}: {}. A cópia será feita "
                                      "de novo na próxima abertura do programa.",
                                      temporario.string(), destino.string(), ec.message()));
    // The old data is never deleted: it stays beside the new layout under another name.
    renomear_com_tentativas(legado, diretorio_dados() / "pelmar_pdv.db.bak");
}

}  // namespace pelmar::core::database
