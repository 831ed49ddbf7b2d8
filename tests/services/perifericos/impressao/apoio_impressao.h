// Helpers of the printing tests: the machine's time zone pinned for a test (UTC-3, no summer
// time, written as a POSIX rule so no time-zone database is needed), a run of blanks, the lines
// of a laid-out text, and a fresh data folder with its company file.
#pragma once

#include <time.h>

#include <string>
#include <vector>

#include "acbr/apoio_acbr.h"

namespace pelmar::teste {

class FusoSaoPaulo {
public:
    FusoSaoPaulo() : tz_("TZ", std::string("<-03>3")) { tzset(); }

private:
    struct Restaura {  // destroyed after tz_ has put the old value back
        ~Restaura() { tzset(); }
    };
    Restaura depois_;
    Ambiente tz_;
};

inline std::string b(size_t n) { return std::string(n, ' '); }

// Splits at CR LF, the line break of every laid-out text.
inline std::vector<std::string> linhas(const std::string& t) {
    std::vector<std::string> r;
    size_t inicio = 0;
    while (true) {
        size_t fim = t.find("\r\n", inicio);
        r.push_back(t.substr(inicio, fim == std::string::npos ? std::string::npos : fim - inicio));
        if (fim == std::string::npos) return r;
        inicio = fim + 2;
    }
}

}  // namespace pelmar::teste

#include <gtest/gtest.h>

#include "apoio/pasta_temporaria.h"
#include "pelmar_core/dados/segredos.h"
#include "pelmar_core/database.h"
#include "pelmar_core/models/empresa.h"

namespace pelmar::teste {

// A fresh data folder with the default company file open, for each test.
class BancoDeImpressao : public ::testing::Test {
protected:
    void SetUp() override {
        core::database::_reiniciar_estado();
        core::segredos::definir_arquivo_chave(dados.pelmar() / "segredos.chave");
        core::database::inicializar_instalacao();
    }
    void TearDown() override { core::database::_reiniciar_estado(); }

    // The only company record: Mercado Bom Preco, its CNPJ, address in Campinas and telephone.
    static std::shared_ptr<core::Empresa> empresa_de_campinas(core::Sessao& s, const std::string& fantasia) {
        s.executar("DELETE FROM empresas");
        auto e = std::make_shared<core::Empresa>();
        e->razao_social = "Mercado Bom Preco Ltda";
        e->nome_fantasia = fantasia;
        e->cnpj = "12345678000199";
        e->logradouro = "Rua A";
        e->numero = "10";
        e->bairro = "Centro";
        e->cidade = "Campinas";
        e->uf = "SP";
        e->telefone = "(19) 3333-4444";
        s.adicionar(e);
        return e;
    }

    DadosTemporarios dados;
    FusoSaoPaulo fuso;
};

}  // namespace pelmar::teste
