// Terminals and a central server for the synchronization tests: each test gets a database of its
// own on the server that ./testar starts (scripts/servico_postgresql.sh), and each terminal a
// company file of its own, configured for that database. The tests run in a zone other than
// UTC, as a shop's machine does. Without the server's variables the tests are skipped, saying so.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <random>

#include <fmt/format.h>

#include "apoio/pasta_temporaria.h"
#include "pelmar_core/dados/segredos.h"
#include "pelmar_core/database.h"
#include "pelmar_core/models/sincronizacao.h"
#include "pelmar_core/services/sincronizacao/servidor.h"
#include "pelmar_core/services/sincronizacao/sync_service.h"

namespace pelmar::teste {

namespace sinc = core::sync_service;

inline std::string variavel(const char* nome) {
    const char* v = std::getenv(nome);
    return v ? v : "";
}

// One terminal: its own company file and its configuration for the test's database.
struct Estacao {
    std::shared_ptr<core::Motor> motor;
    std::string nome;
    core::Sessao sessao() const { return core::Sessao(motor); }
    Json sincronizar(const sinc::Opcoes& o = {}) const {
        auto s = sessao();
        return sinc::sincronizar(s, o);
    }
};

class ServidorDeTeste : public ::testing::Test {
protected:
    void SetUp() override {
        host_ = variavel("PELMAR_PG_HOST");
        if (host_.empty())
            GTEST_SKIP() << "Sem servidor PostgreSQL para os testes de sincronização: defina PELMAR_PG_HOST, "
                            "PELMAR_PG_PORTA, PELMAR_PG_USUARIO e PELMAR_PG_SENHA (./testar os define com "
                            "scripts/servico_postgresql.sh).";
        porta_ = variavel("PELMAR_PG_PORTA");
        usuario_ = variavel("PELMAR_PG_USUARIO");
        senha_ = variavel("PELMAR_PG_SENHA");
        for (const char* v : {"PGHOST", "PGPORT", "PGUSER", "PGPASSWORD", "PGDATABASE", "PGSSLMODE", "PGPASSFILE"})
            unsetenv(v);
        setenv("TZ", "America/Sao_Paulo", 1);
        tzset();
        sinc::_definir_tempo_conexao(std::chrono::seconds(5));
        core::database::_reiniciar_estado();
        core::segredos::definir_arquivo_chave(dados_.pelmar() / "segredos.chave");
        std::random_device rd;
        banco_ = fmt::format("pelmar_t_{:08x}{:04x}", rd(), rd() & 0xffff);
        admin("postgres")->comando("CREATE DATABASE " + banco_);
    }

    void TearDown() override {
        core::database::_reiniciar_estado();
        if (!banco_.empty()) {
            try {
                admin("postgres")->comando("DROP DATABASE IF EXISTS " + banco_ + " WITH (FORCE)");
                for (auto& r : papeis_) admin("postgres")->comando("DROP ROLE IF EXISTS " + r);
            } catch (...) {
            }
        }
    }

    std::vector<std::pair<std::string, std::string>> parametros(const std::string& banco) const {
        return {{"host", host_}, {"port", porta_}, {"dbname", banco}, {"user", usuario_},
                {"password", senha_}, {"sslmode", "require"}, {"passfile", "/dev/null/x"}};
    }
    // A connection of the test itself, for setting up and inspecting the server.
    std::unique_ptr<sinc::Servidor> admin(const std::string& banco = {}) const {
        return sinc::Servidor::conectar(parametros(banco.empty() ? banco_ : banco), std::chrono::seconds(10));
    }
    std::vector<std::vector<sinc::Texto>> no_servidor(const std::string& sql, const std::vector<sinc::Texto>& ps = {}) const {
        auto a = admin();
        a->comando("SET TimeZone = 'UTC'");
        return a->executar(sql, ps).linhas;
    }
    std::string um_valor(const std::string& sql, const std::vector<sinc::Texto>& ps = {}) const {
        auto l = no_servidor(sql, ps);
        return l.empty() || !l[0][0] ? std::string("<nulo>") : *l[0][0];
    }

    // A new terminal: its company file prepared and seeded like any other, and configured.
    Estacao terminal(const std::string& nome) {
        auto arquivo = dados_.base() / (nome + ".db");
        core::database::inicializar(arquivo);
        Estacao t{core::database::motor_ativo(), nome};
        configurar(t, [](core::ConfiguracaoSincronizacao&) {});
        return t;
    }

    template <class F> void configurar(const Estacao& t, F&& ajuste) {
        auto s = t.sessao();
        s.iniciar_escrita();
        auto c = s.primeiro<core::ConfiguracaoSincronizacao>("ORDER BY id");
        if (!c) {
            c = std::make_shared<core::ConfiguracaoSincronizacao>();
            s.adicionar(c);
        }
        c->ativo = true;
        c->host = host_;
        c->porta = std::stoll(porta_);
        c->banco = banco_;
        c->usuario = usuario_;
        c->senha = senha_;
        c->exigir_ssl = true;
        c->dispositivo = t.nome;
        ajuste(*c);
        s.commit();
    }

    // An account of the test's own, with that password, dropped with the database.
    std::string papel(const std::string& senha) {
        std::string nome = "pelmar_p" + std::to_string(papeis_.size()) + "_" + banco_;
        admin()->comando("CREATE ROLE " + nome + " LOGIN PASSWORD " + sinc::literal(senha) + "; GRANT ALL ON DATABASE " +
                         banco_ + " TO " + nome + "; GRANT ALL ON SCHEMA public TO " + nome);
        papeis_.push_back(nome);
        return nome;
    }

    std::vector<std::string> papeis_;
    DadosTemporarios dados_;
    std::string host_, porta_, usuario_, senha_, banco_;
};

}  // namespace pelmar::teste
