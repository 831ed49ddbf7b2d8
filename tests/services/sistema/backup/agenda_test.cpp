// The backup schedule: which slots are due, the claim that makes two programs on one file copy
// it once, and what a failed or unusable schedule leaves for the shop to see.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <time.h>

#include <fstream>

#include "apoio/mensagem.h"
#include "apoio/processos.h"
#include "apoio_backup.h"
#include "pelmar_core/models/administracao.h"

using namespace pelmar;
using namespace pelmar::core;
using namespace pelmar::teste;

namespace {

// The shop's clock three hours behind UTC, all year (as Brasília since 2019).
class FusoDeBrasilia {
public:
    FusoDeBrasilia() {
        // The old value is copied because setenv may invalidate the pointer from getenv. havia_
        // keeps an unset TZ apart from an empty one, so that the destructor restores the right
        // state.
        if (const char* v = getenv("TZ")) anterior_ = v, havia_ = true;
        // POSIX counts zone offsets westwards, so the 3 means UTC minus three hours; with no
        // second zone name there is no summer time. tzset makes the C library read the change.
        setenv("TZ", "BRT3", 1);
        tzset();
    }
    ~FusoDeBrasilia() {
        if (havia_)
            setenv("TZ", anterior_.c_str(), 1);
        else
            unsetenv("TZ");
        tzset();
    }

private:
    std::string anterior_;
    bool havia_ = false;
};

// A local time of the shop.
Instante local(int ano, unsigned mes, unsigned dia, unsigned hora, unsigned minuto, unsigned segundo = 0) {
    // Local 08:00 is 11:00 UTC, hence the addition. The sum is fixed and does not read TZ, so the
    // expected times do not depend on the conversion under test.
    return instante_utc(ano, mes, dia, hora, minuto, segundo) + std::chrono::hours(3);
}

class Agenda : public BackupDeTeste {
protected:
    // As a member it is in force before the test body starts and is undone after it ends, even
    // when an assertion leaves the body early.
    FusoDeBrasilia fuso;

    void agendar(const Json& campos) {
        // The blanks around the folder are deliberate: the settings must be stored without them,
        // which a later test checks through the path of the copy.
        Json dados = {{"ativo", true}, {"diretorio_destino", " " + copias.string() + " "}, {"horarios", "08:00"}};
        // Given fields replace the defaults. An empty pair of braces arrives as a null Json, on
        // which update would throw, hence the check.
        if (campos.is_object()) dados.update(campos);
        auto s = database::nova_sessao();
        sistema_service::salvar_configuracao(s, "agendamento_backup", dados);
    }
    static std::shared_ptr<AgendamentoBackup> agenda() {
        // A fresh session reads the row as stored, not an object that another session still holds
        // in memory.
        auto s = database::nova_sessao();
        return s.primeiro<AgendamentoBackup>("ORDER BY id");
    }
    static int64_t contar_no_banco(const std::string& sql) {
        auto s = database::nova_sessao();
        // std::get throws when the value is not an integer, so this suits only counts and integer
        // columns.
        return std::get<int64_t>(*s.escalar(sql));
    }
};

}  // namespace

TEST_F(Agenda, vaga_devida_por_dias_horarios_e_ultima_execucao) {
    // 2025-06-01 is a Sunday; 2025-06-02 a Monday.
    struct Caso {
        const char* nome;
        std::optional<std::string> dias;
        std::string horarios;
        // No value means that the schedule has not run yet.
        std::optional<Instante> ultima;
        Instante agora;
        bool devido;
    };
    // A slot is due when the latest one at or before agora has not been covered by ultima. With
    // Monday and Wednesday at 08:00 and 12:30, last run Monday 12:31, at Wednesday 12:29 the
    // latest slot is Wednesday 08:00, so it is due. Several missed nights still count as one due
    // slot. The search reaches back into the previous week: on Monday 2 June a Saturday schedule
    // finds 31 May. A mark 30 seconds ahead of agora counts as done, while one from 2030 does not
    // block the schedule.
    const std::vector<Caso> casos = {
        {"antes da hora de hoje", std::nullopt, "08:00", local(2025, 6, 2, 7, 0), local(2025, 6, 2, 7, 59), false},
        {"na hora", std::nullopt, "08:00", local(2025, 6, 2, 7, 0), local(2025, 6, 2, 8, 0), true},
        {"já feito hoje", "", "08:00", local(2025, 6, 2, 8, 0, 30), local(2025, 6, 2, 18, 0), false},
        {"só às segundas, terça", "Segunda", "08:00", local(2025, 6, 2, 8, 1), local(2025, 6, 3, 9, 0), false},
        {"dois dias, dois horários", "Segunda,Quarta", "08:00, 12:30", local(2025, 6, 2, 12, 31),
         local(2025, 6, 4, 12, 29), true},
        {"segundo horário do dia", "Segunda", "08:00,12:30", local(2025, 6, 2, 8, 5), local(2025, 6, 2, 12, 30), true},
        {"perdida com o programa fechado", std::nullopt, "23:00", local(2025, 5, 28, 23, 5), local(2025, 6, 2, 7, 0),
         true},
        {"dia com acento e minúsculas", " terça ", "08:00", local(2025, 6, 2, 9, 0), local(2025, 6, 3, 8, 0), true},
        {"nunca executada, vaga na semana", "Sabado", "08:00", std::nullopt, local(2025, 6, 2, 7, 0), true},
        {"domingo à noite, já feito", "Domingo", "23:59", local(2025, 6, 1, 23, 59, 30), local(2025, 6, 8, 23, 58),
         false},
        {"domingo à noite, na semana seguinte", "Domingo", "23:59", local(2025, 6, 1, 23, 59, 30),
         local(2025, 6, 8, 23, 59), true},
        {"marcada com o relógio adiantado", std::nullopt, "08:00", local(2030, 1, 1, 8, 0), local(2025, 6, 2, 8, 30),
         true},
        {"marcada por outro programa um instante depois", std::nullopt, "08:00", local(2025, 6, 2, 8, 0, 40),
         local(2025, 6, 2, 8, 0, 10), false},
        {"sem horário válido", std::nullopt, "25:00", std::nullopt, local(2025, 6, 2, 7, 0), false},
        {"sem dia conhecido", "Feriado", "08:00", std::nullopt, local(2025, 6, 2, 9, 0), false},
    };
    for (auto& c : casos) {
        AgendamentoBackup a;
        a.ativo = true;
        a.dias_semanais = c.dias;
        a.horarios = c.horarios;
        a.ultima_execucao = c.ultima;
        EXPECT_EQ(backup_service::backup_devido(a, c.agora), c.devido) << c.nome;
        // Switching the same schedule off must give false whatever its slot, including for the
        // cases that were due.
        a.ativo = false;
        EXPECT_FALSE(backup_service::backup_devido(a, c.agora)) << c.nome << " (desligado)";
    }
    AgendamentoBackup a;
    a.dias_semanais = "Segunda,Quarta";
    a.horarios = "08:00, 12:30";
    // Wednesday 12:29 is one minute short of the second slot, so the answer is 08:00 local, 11:00
    // UTC. On Tuesday at 23:00 the search goes back to Monday's last slot, 12:30 local or 15:30
    // UTC. The expected values are written directly in UTC as a check on local().
    EXPECT_EQ(backup_service::ultima_vaga(a, local(2025, 6, 4, 12, 29)), instante_utc(2025, 6, 4, 11, 0));
    EXPECT_EQ(backup_service::ultima_vaga(a, local(2025, 6, 3, 23, 0)), instante_utc(2025, 6, 2, 15, 30));
}

TEST_F(Agenda, vaga_devida_faz_um_backup_na_pasta_da_agenda_e_marca_a_execucao) {
    agendar({{"dias_semanais", Json::array({"Segunda"})}, {"horarios", "08:00"}});
    const Instante agora = local(2025, 6, 2, 8, 1);
    Json r = backup_service::executar_agendamento(database::motor_ativo(), agora);
    ASSERT_EQ(r["ok"], true) << r.dump();
    EXPECT_EQ(fs::path(r["caminho"].get<std::string>()).parent_path(), copias);  // the blanks around it dropped
    // The mark is the moment passed in, 08:01, not the slot's own 08:00 or the real clock.
    EXPECT_EQ(agenda()->ultima_execucao, agora);
    EXPECT_EQ(contar_no_banco("SELECT count(*) FROM historicos_backup WHERE sucesso = 1"), 1);
    // The same slot is not run again.
    EXPECT_TRUE(backup_service::executar_agendamento(database::motor_ativo(), local(2025, 6, 2, 9, 0)).is_null());
    EXPECT_EQ(nomes_em(copias).size(), 1u);
}

TEST_F(Agenda, dois_programas_na_mesma_vaga_fazem_um_so_backup) {
    agendar({{"horarios", "08:00"}});
    const Instante agora = local(2025, 6, 2, 8, 0, 5);
    // The path is taken before soltar, and the function given to the processes opens its own
    // engine on it, so they share the file and not a connection.
    const auto arquivo = vivo();
    soltar();
    // The same agora goes to all of them, so the slot looks due to whichever comes first; the one
    // that claims it makes the copy and the others must find it taken.
    EXPECT_TRUE(em_processos(3, [&] { backup_service::executar_agendamento(Motor::abrir(arquivo), agora); }));
    EXPECT_EQ(nomes_em(copias).size(), 1u);
    EXPECT_EQ(contar_no_banco("SELECT count(*) FROM historicos_backup"), 1);
    EXPECT_EQ(agenda()->ultima_execucao, agora);
}

TEST_F(Agenda, backup_agendado_que_falha_guarda_o_historico_e_abre_um_alerta) {
    agendar({{"horarios", "08:00"}});
    // The hook throws when the backup reaches this stage, which simulates a full disk without
    // filling one.
    backup_service::_definir_etapa([](std::string_view etapa) {
        if (etapa == "leitura_aberta") throw ErroBanco("database or disk is full", 13, true);
    });
    Json r = backup_service::executar_agendamento(database::motor_ativo(), local(2025, 6, 2, 8, 0));
    // The error comes back as a result instead of an exception, and the same text is stored in the
    // alert checked below.
    EXPECT_EQ(r, Json({{"ok", false}, {"erro", "Falha no backup: database or disk is full"}}));
    EXPECT_EQ(contar_no_banco("SELECT count(*) FROM historicos_backup WHERE sucesso = 0"), 1);
    auto s = database::nova_sessao();
    Json alertas = sistema_service::listar_alertas(s);
    ASSERT_EQ(alertas.size(), 1u);
    EXPECT_EQ(alertas[0]["chave"], "backup");
    EXPECT_EQ(alertas[0]["titulo"], "Falha no backup agendado");
    EXPECT_EQ(alertas[0]["mensagem"], "Falha no backup: database or disk is full");
    EXPECT_EQ(alertas[0]["severidade"], "Critico");
    // The slot was claimed: the failure is not repeated every minute.
    EXPECT_TRUE(backup_service::executar_agendamento(database::motor_ativo(), local(2025, 6, 2, 8, 1)).is_null());
}

TEST_F(Agenda, pasta_inutilizavel_da_agenda_abre_um_alerta_sem_linha_no_historico) {
    std::ofstream(dados.base() / "arquivo") << "no caminho";
    // The parent of this folder is a regular file, so the folder cannot be created and the system
    // answers "Not a directory".
    agendar({{"diretorio_destino", (dados.base() / "arquivo" / "b").string()}});
    Json r = backup_service::executar_agendamento(database::motor_ativo(), local(2025, 6, 2, 8, 0));
    EXPECT_EQ(r["erro"], "Não foi possível usar o diretório: Not a directory");
    // The failure comes before a copy is attempted, so the history stays empty and the alert is
    // the only lasting sign of it.
    EXPECT_EQ(contar_no_banco("SELECT count(*) FROM historicos_backup"), 0);
    EXPECT_EQ(contar_no_banco("SELECT count(*) FROM alertas_sistema WHERE chave = 'backup' AND resolvido = 0"), 1);
}

TEST_F(Agenda, agenda_ativa_sem_dia_conhecido_nunca_roda_e_avisa_uma_vez) {
    agendar({});
    {
        // A day list written by another program, not through the form's day picker.
        auto s = database::nova_sessao();
        s.iniciar_escrita();
        // Up to here the schedule has no day list and 08:00 as its time; only the unknown day
        // makes it unusable.
        s.executar("UPDATE agendamentos_backup SET dias_semanais = 'Feriado'");
        s.commit();
    }
    for (int minuto = 0; minuto < 3; ++minuto)
        EXPECT_TRUE(backup_service::executar_agendamento(database::motor_ativo(), local(2025, 6, 2, 8, minuto)).is_null());
    // Not even the destination folder is created when there is no slot to run.
    EXPECT_FALSE(fs::exists(copias));
    auto s = database::nova_sessao();
    Json alertas = sistema_service::listar_alertas(s);
    ASSERT_EQ(alertas.size(), 1u);
    EXPECT_EQ(alertas[0]["titulo"], "Agendamento de backup sem dia ou horário válido");
    EXPECT_EQ(contar_no_banco("SELECT row_version FROM alertas_sistema"), 1);  // written once, not each minute
}

TEST_F(Agenda, agenda_desligada_ou_ausente_nao_faz_nada) {
    // No schedule has been saved yet, so this covers the missing row; the call after agendar
    // covers a row that exists but is off. The time is 08:00 in both, when an active default
    // schedule would be due.
    EXPECT_TRUE(backup_service::executar_agendamento(database::motor_ativo(), local(2025, 6, 2, 8, 0)).is_null());
    agendar({{"ativo", false}});
    EXPECT_TRUE(backup_service::executar_agendamento(database::motor_ativo(), local(2025, 6, 2, 8, 0)).is_null());
    EXPECT_FALSE(fs::exists(copias));
    // A schedule that is off must not be marked as run, or switching it on later would find the
    // slot already taken.
    EXPECT_FALSE(agenda()->ultima_execucao.has_value());
}
