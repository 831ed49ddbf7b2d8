#include "pelmar_core/services/sistema/backup_service.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <stdio.h>
#include <stdlib.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <map>
#include <mutex>
#include <system_error>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "pelmar_core/base/decimal.h"
#include "pelmar_core/base/texto.h"
#include "pelmar_core/dados/copia.h"
#include "pelmar_core/dados/pasta.h"
#include "pelmar_core/database.h"
#include "pelmar_core/models/administracao.h"
#include "pelmar_core/services/comum/escrita.h"

namespace pelmar::core::backup_service {

namespace fs = std::filesystem;

namespace {

using Erro = SistemaInvalidoError;

constexpr std::string_view PREFIXO_BACKUP = "pelmar_";
constexpr std::string_view PREFIXO_SEGURANCA = "pelmar_pre_restauracao_";
// Temporary names start with a dot and never have the backup form, so retention cannot take a
// copy under way for a finished one.
constexpr const char* MODELO_TEMPORARIO = ".pelmar_copia_XXXXXX";

constexpr std::chrono::hours MARGEM_DO_RELOGIO{1};

Etapa etapa_;
std::atomic<uint64_t> restauracoes_{0};

void etapa(std::string_view nome) {
    if (etapa_) etapa_(nome);
}

// "AAAAMMDD_HHMMSS" in the machine's local time: the name people read in the folder.
std::string carimbo(Instante t) {
    time_t segundos = time_t(std::chrono::floor<std::chrono::seconds>(t).time_since_epoch().count());
    tm local{};
    localtime_r(&segundos, &local);
    char texto[32];
    std::strftime(texto, sizeof texto, "%Y%m%d_%H%M%S", &local);
    return texto;
}

fs::path nome_de(const fs::path& pasta, std::string_view prefixo, Instante t) {
    return pasta / (std::string(prefixo) + carimbo(t) + ".db");
}

// "pelmar_" + 8 digits + "_" + 6 digits + ".db": the only files retention may delete.
bool tem_forma_de_backup(std::string_view nome) {
    if (nome.size() != 25 || nome.substr(0, 7) != PREFIXO_BACKUP || nome[15] != '_' || nome.substr(22) != ".db")
        return false;
    for (size_t i = 7; i < 22; ++i)
        if (i != 15 && !std::isdigit(static_cast<unsigned char>(nome[i]))) return false;
    return true;
}

// An empty file of this process in the folder, owner-only: the copy is written there first.
fs::path criar_temporario(const fs::path& pasta) {
    std::string modelo = (pasta / MODELO_TEMPORARIO).string();
    int fd = ::mkstemp(modelo.data());  // 0600
    if (fd < 0) throw std::system_error(errno, std::generic_category());
    ::close(fd);
    return modelo;
}

void sincronizar_pasta(const fs::path& pasta) {
    int fd = ::open(pasta.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    ::fsync(fd);  // the new name survives a power cut; a folder that will not sync loses only that
    ::close(fd);
}

// Gives the finished copy its name, at `quando` or the next free second: a name already taken
// (another copy in the same second, by this program or another) is never replaced.
fs::path colocar_no_lugar(const fs::path& temporario, const fs::path& pasta, std::string_view prefixo,
                          Instante quando) {
    for (int segundo = 0; segundo < 3600; ++segundo) {
        fs::path alvo = nome_de(pasta, prefixo, quando + std::chrono::seconds(segundo));
        if (::renameat2(AT_FDCWD, temporario.c_str(), AT_FDCWD, alvo.c_str(), RENAME_NOREPLACE) == 0) {
            sincronizar_pasta(pasta);
            return alvo;
        }
        int erro = errno;
        if (erro == EEXIST) continue;
        if (erro != EINVAL && erro != ENOSYS) throw std::system_error(erro, std::generic_category());
        // A file system without the no-replace rename: a hard link cannot replace a name either.
        if (::link(temporario.c_str(), alvo.c_str()) == 0) {
            ::unlink(temporario.c_str());
            sincronizar_pasta(pasta);
            return alvo;
        }
        if (errno != EEXIST) throw std::system_error(errno, std::generic_category());
    }
    throw std::system_error(EEXIST, std::generic_category());
}

// The copy of the file of `motor` into `pasta`, named by `prefixo`: the temporary file is made
// by the caller (so that a folder that cannot take one is told apart), and removed on failure.
fs::path copiar_para(Motor& motor, const fs::path& temporario, const fs::path& pasta, std::string_view prefixo,
                     Instante quando) {
    try {
        copia::copiar_banco(motor, temporario, [] { etapa("leitura_aberta"); });
        return colocar_no_lugar(temporario, pasta, prefixo, quando);
    } catch (...) {
        std::error_code ec;
        fs::remove(temporario, ec);
        throw;
    }
}

int64_t retencao(Sessao& sessao) {
    auto v = sessao.escalar("SELECT reter_ultimos FROM agendamentos_backup ORDER BY id LIMIT 1");
    if (!v || std::holds_alternative<std::monostate>(*v)) return RETENCAO_PADRAO;
    // Never below one: the copy just made is never the one pruned.
    return std::max<int64_t>(1, detalhe::inteiro_de(*v));
}

void reter(const fs::path& pasta, int64_t manter) {
    std::vector<std::pair<fs::file_time_type, fs::path>> achados;
    std::error_code ec;
    for (fs::directory_iterator it(pasta, ec), fim; !ec && it != fim; it.increment(ec)) {
        std::error_code e2;
        if (!it->is_regular_file(e2) || !tem_forma_de_backup(it->path().filename().string())) continue;
        auto quando = it->last_write_time(e2);
        if (!e2) achados.emplace_back(quando, it->path());
    }
    std::sort(achados.begin(), achados.end(), [](auto& a, auto& b) { return a > b; });
    for (size_t i = size_t(manter); i < achados.size(); ++i) fs::remove(achados[i].second, ec);
}

void gravar_historico(Sessao& sessao, const fs::path& caminho, int64_t tamanho, bool sucesso,
                      const std::string& mensagem, int64_t* manter) {
    escrever(sessao, [&] {
        auto h = std::make_shared<HistoricoBackup>();
        h->data_hora = agora_utc();
        h->caminho_arquivo = texto::prefixo(caminho.string(), 300);
        h->tamanho_bytes = tamanho;
        h->sucesso = sucesso;
        h->mensagem = texto::prefixo(mensagem, 500);
        sessao.adicionar(h);
        if (manter) *manter = retencao(sessao);
    });
}

// ---- restore checks -------------------------------------------------------------------------------

bool danificado(const ErroBanco& e) { return (e.codigo() & 0xFF) == SQLITE_CORRUPT; }

int64_t contar(copia::ArquivoLido& arquivo, std::string_view sql) {
    auto r = arquivo.linhas(sql);
    return r.empty() ? 0 : detalhe::inteiro_de(r[0][0]);
}

// Steps 2 to 4 of the checks; answers the number of tables.
int64_t conferir(copia::ArquivoLido& backup) {
    int64_t tabelas = 0;
    try {
        tabelas = contar(backup, "SELECT count(*) FROM sqlite_master WHERE type = 'table' AND name NOT LIKE 'sqlite\\_%' "
                                 "ESCAPE '\\'");
    } catch (const ErroBanco& e) {
        if (danificado(e)) throw Erro(std::string("O arquivo de backup está danificado: ") + e.what());
        throw Erro(std::string("O arquivo não é um banco SQLite válido: ") + e.what());
    }
    if (tabelas == 0) throw Erro("O arquivo não contém tabelas — backup inválido.");
    std::string problema;
    try {
        // The first problem is enough, and stopping there keeps a damaged file from failing the
        // check itself further on.
        auto r = backup.linhas("PRAGMA integrity_check(1)");
        std::string primeira = r.empty() ? "sem resposta" : detalhe::texto_de(r[0][0]);
        if (primeira != "ok") problema = primeira;
    } catch (const ErroBanco& e) {
        problema = e.what();
    }
    if (!problema.empty()) {
        // The first line only names the schema ("*** in database main ***"); the problem follows.
        constexpr std::string_view CABECALHO = "*** in database main ***\n";
        if (problema.rfind(CABECALHO, 0) == 0) problema.erase(0, CABECALHO.size());
        throw Erro("O arquivo de backup está danificado: " + problema);
    }
    if (contar(backup, "SELECT count(*) FROM sqlite_master WHERE type = 'table' AND name IN ('empresas', 'produtos')") != 2)
        throw Erro("O arquivo não é um backup do banco da empresa.");
    return tabelas;
}

std::shared_timed_mutex& trava_do_arquivo(const fs::path& arquivo) {
    static std::mutex guarda;
    static std::map<std::string, std::unique_ptr<std::shared_timed_mutex>> travas;
    std::error_code ec;
    auto chave = fs::weakly_canonical(arquivo, ec);
    if (ec) chave = fs::absolute(arquivo).lexically_normal();
    std::lock_guard g(guarda);
    auto& t = travas[chave.string()];
    if (!t) t = std::make_unique<std::shared_timed_mutex>();
    return *t;
}

// ---- schedule -------------------------------------------------------------------------------------

template <class F> void para_cada_parte(std::string_view lista, F&& f) {
    for (auto parte : texto::itens_da_lista(lista))
        if (!parte.empty()) f(parte);
}

// Week days (0 = Sunday, as tm_wday) the schedule runs on.
std::vector<bool> dias_da_agenda(const std::optional<std::string>& dias) {
    const auto& nomes = sistema_service::DIAS_SEMANA();
    if (!dias || texto::aparar(*dias).empty()) return std::vector<bool>(7, true);
    std::vector<bool> r(7, false);
    para_cada_parte(*dias, [&](std::string_view nome) {
        for (size_t i = 0; i < nomes.size(); ++i)
            if (texto::iguais_dobrados(nome, nomes[i])) r[i] = true;
    });
    return r;
}

std::vector<int> minutos_da_agenda(const std::optional<std::string>& horarios) {
    std::vector<int> r;
    if (horarios)
        para_cada_parte(*horarios, [&](std::string_view h) {
            if (auto m = sistema_service::minuto_do_horario(h)) r.push_back(*m);
        });
    return r;
}

bool alerta_aberto(Sessao& sessao) {
    return sessao.escalar("SELECT 1 FROM alertas_sistema WHERE chave = ? AND resolvido = 0 LIMIT 1",
                          {std::string(CHAVE_ALERTA)})
        .has_value();
}

}  // namespace

// ---- backup ---------------------------------------------------------------------------------------

Json executar_backup(Sessao& sessao, const std::string& diretorio) {
    Motor& motor = *sessao.motor();
    std::error_code ec;
    if (!fs::is_regular_file(motor.arquivo(), ec)) throw Erro("Banco de dados não encontrado.");

    fs::path pasta;
    fs::path temporario;
    try {
        pasta = diretorio.empty() ? pasta_de_dados() / "backups" : fs::path(diretorio);
        if (auto erro = criar_pastas_privadas(pasta)) throw std::system_error(erro);
        temporario = criar_temporario(pasta);
    } catch (const std::system_error& e) {
        throw Erro("Não foi possível usar o diretório: " + e.code().message());
    } catch (const ErroRecurso& e) {
        throw Erro(std::string("Não foi possível usar o diretório: ") + e.what());
    }

    const Instante inicio = agora_utc();
    fs::path caminho = nome_de(pasta, PREFIXO_BACKUP, inicio);
    int64_t tamanho = 0;
    std::string mensagem;
    bool sucesso = false;
    try {
        caminho = copiar_para(motor, temporario, pasta, PREFIXO_BACKUP, inicio);
        tamanho = int64_t(fs::file_size(caminho));
        sucesso = true;
        mensagem = "Backup gerado em " + caminho.string();
    } catch (const ErroBanco& e) {
        mensagem = std::string("Falha no backup: ") + e.what();
    } catch (const std::system_error& e) {
        mensagem = "Falha no backup: " + e.code().message();
    }

    int64_t manter = RETENCAO_PADRAO;
    gravar_historico(sessao, caminho, tamanho, sucesso, mensagem, &manter);
    if (!sucesso) throw Erro(mensagem);
    reter(pasta, manter);
    return {{"caminho", caminho.string()}, {"tamanho_bytes", tamanho}, {"mensagem", mensagem}};
}

Json executar_backup(const std::shared_ptr<Motor>& motor, const std::string& diretorio) {
    Sessao sessao(motor);
    return executar_backup(sessao, diretorio);
}

Json listar_backups(Sessao& sessao) {
    Json r = Json::array();
    auto linhas = sessao.consultar<HistoricoBackup>(
        fmt::format("ORDER BY data_hora DESC, id DESC LIMIT {}", LIMITE_HISTORICO));
    for (auto& h : linhas) {
        double mb = h->tamanho_bytes == 0
                        ? 0.0
                        : (Decimal(h->tamanho_bytes) / Decimal(int64_t{1048576})).quantizar(2).to_double();
        std::error_code ec;
        bool existe = !h->caminho_arquivo.empty() && fs::is_regular_file(h->caminho_arquivo, ec);
        r.push_back({{"data_hora", iso8601(h->data_hora)},
                     {"caminho_arquivo", h->caminho_arquivo},
                     {"tamanho_mb", mb},
                     {"sucesso", h->sucesso},
                     {"mensagem", h->mensagem.value_or("")},
                     {"existe", existe}});
    }
    return r;
}

// ---- restore --------------------------------------------------------------------------------------

Json restaurar_backup(const fs::path& caminho) {
    auto motor = database::motor_ativo();
    if (!motor) throw Erro("Banco de dados não encontrado.");
    return restaurar_backup(motor, caminho);
}

Json restaurar_backup(const std::shared_ptr<Motor>& motor, const fs::path& caminho) {
    const fs::path& vivo = motor->arquivo();
    std::error_code ec;
    if (caminho.empty() || !fs::is_regular_file(caminho, ec)) throw Erro("Arquivo não encontrado: " + caminho.string());
    if (fs::exists(vivo, ec) && fs::equivalent(caminho, vivo, ec))
        throw Erro("O arquivo escolhido é o próprio banco de dados em uso; escolha um arquivo de backup.");

    std::optional<copia::ArquivoLido> backup;
    try {
        backup.emplace(caminho);
    } catch (const ErroBanco& e) {
        throw Erro(std::string("O arquivo não é um banco SQLite válido: ") + e.what());
    }
    const int64_t tabelas = conferir(*backup);

    // Runs of this program that keep a transaction across a long call finish first.
    std::unique_lock<std::shared_timed_mutex> sozinho(trava_do_arquivo(vivo), std::defer_lock);
    if (!sozinho.try_lock_for(espera_banco()))
        throw Erro("Falha ao restaurar: outra tarefa deste programa (a sincronização, a fila de NFC-e) está usando o "
                   "banco; tente de novo em instantes.");

    fs::path seguranca;
    try {
        copia::Substituicao substituicao(*motor, *backup);
        etapa("trava_tomada");
        // Under the lock just taken: the snapshot is the last commit before the replacement.
        if (fs::exists(vivo, ec)) {
            const fs::path pasta = vivo.parent_path();
            seguranca = copiar_para(*motor, criar_temporario(pasta), pasta, PREFIXO_SEGURANCA, agora_utc());
        }
        etapa("copia_de_seguranca");
        substituicao.concluir();
    } catch (const ErroBanco& e) {
        if (!seguranca.empty()) fs::remove(seguranca, ec);
        throw Erro(std::string("Falha ao restaurar: ") + e.what());
    } catch (const std::system_error& e) {
        if (!seguranca.empty()) fs::remove(seguranca, ec);
        throw Erro("Falha ao restaurar: " + e.code().message());
    }
    backup.reset();
    ++restauracoes_;

    Json r{{"restaurado_de", caminho.string()},
           {"copia_seguranca", seguranca.string()},
           {"tabelas", tabelas},
           {"reiniciar", true}};
    try {
        database::_preparar_esquema(motor, database::motor_global() ? database::tabelas_por_empresa()
                                                                    : database::todas_as_tabelas());
    } catch (const std::exception& e) {
        r["aviso"] = std::string("O backup foi restaurado, mas a atualização das tabelas falhou (") + e.what() +
                     "); ela será feita de novo quando o programa for reiniciado.";
    }
    return r;
}

UsoDoBanco usar_banco(const fs::path& arquivo) { return UsoDoBanco(trava_do_arquivo(arquivo)); }

uint64_t restauracoes() { return restauracoes_.load(); }

// ---- schedule -------------------------------------------------------------------------------------

std::optional<Instante> ultima_vaga(const AgendamentoBackup& agenda, Instante agora) {
    const auto dias = dias_da_agenda(agenda.dias_semanais);
    const auto minutos = minutos_da_agenda(agenda.horarios);
    time_t agora_t = time_t(std::chrono::floor<std::chrono::seconds>(agora).time_since_epoch().count());
    tm hoje{};
    localtime_r(&agora_t, &hoje);
    std::optional<Instante> melhor;
    for (int atras = 0; atras <= 7; ++atras) {
        // Noon of that day, so the calendar step never lands in a daylight-saving gap.
        tm dia{};
        dia.tm_year = hoje.tm_year;
        dia.tm_mon = hoje.tm_mon;
        dia.tm_mday = hoje.tm_mday - atras;
        dia.tm_hour = 12;
        dia.tm_isdst = -1;
        if (mktime(&dia) == time_t(-1) || !dias[size_t(dia.tm_wday)]) continue;
        for (int m : minutos) {
            tm vaga{};
            vaga.tm_year = dia.tm_year;
            vaga.tm_mon = dia.tm_mon;
            vaga.tm_mday = dia.tm_mday;
            vaga.tm_hour = m / 60;
            vaga.tm_min = m % 60;
            vaga.tm_isdst = -1;
            time_t t = mktime(&vaga);
            if (t == time_t(-1)) continue;
            Instante quando{std::chrono::seconds(t)};
            if (quando <= agora && (!melhor || quando > *melhor)) melhor = quando;
        }
    }
    return melhor;
}

bool backup_devido(const AgendamentoBackup& agenda, Instante agora) {
    if (!agenda.ativo) return false;
    auto vaga = ultima_vaga(agenda, agora);
    if (!vaga) return false;
    // A last run stamped well in the future was stamped by a clock that was wrong then: trusted,
    // it would hold every backup back until that date. (Not just any later stamp: another
    // program may have claimed this very slot a moment after this one read its clock.)
    return !agenda.ultima_execucao || *agenda.ultima_execucao < *vaga ||
           *agenda.ultima_execucao > agora + MARGEM_DO_RELOGIO;
}

Json executar_agendamento(const std::shared_ptr<Motor>& motor, Instante agora) {
    // A look without the lock first: the counter is not held up every time nothing is due.
    {
        Sessao leitura(motor);
        auto a = leitura.primeiro<AgendamentoBackup>("ORDER BY id");
        if (!a || !a->ativo) return nullptr;
        if (!ultima_vaga(*a, agora)) {
            if (alerta_aberto(leitura)) return nullptr;
            leitura.rollback();
            sistema_service::registrar_alerta(
                leitura, CHAVE_ALERTA, "Agendamento de backup sem dia ou horário válido",
                fmt::format("O agendamento de backup está ativo, mas não tem dia da semana ou horário que possa ser "
                            "usado (dias: \"{}\"; horários: \"{}\"). Corrija-o na tela de backup.",
                            a->dias_semanais.value_or(""), a->horarios.value_or("")),
                "Backup", "Critico");
            return nullptr;
        }
        if (!backup_devido(*a, agora)) return nullptr;
    }
    // The claim: read again under the write lock, so of two programs looking at the same slot
    // only the first stamps it and copies.
    Sessao sessao(motor);
    std::optional<std::string> pasta = escrever(sessao, [&]() -> std::optional<std::string> {
        auto a = sessao.primeiro<AgendamentoBackup>("ORDER BY id");
        if (!a || !backup_devido(*a, agora)) return std::nullopt;
        a->ultima_execucao = agora;
        return std::string(texto::aparar(a->diretorio_destino.value_or("")));
    });
    if (!pasta) return nullptr;
    try {
        Json r = executar_backup(sessao, *pasta);
        r["ok"] = true;
        return r;
    } catch (const SistemaInvalidoError& e) {
        sistema_service::registrar_alerta(sessao, CHAVE_ALERTA, "Falha no backup agendado", e.what(), "Backup",
                                          "Critico");
        return {{"ok", false}, {"erro", e.what()}};
    }
}

void _definir_etapa(Etapa e) { etapa_ = std::move(e); }

}  // namespace pelmar::core::backup_service
