// A fresh data folder for each test, with the installation and the default company file open:
// the starting point of every test of a service that reads or writes the company database.
#pragma once

#include <gtest/gtest.h>

#include "apoio/pasta_temporaria.h"
#include "pelmar_core/dados/segredos.h"
#include "pelmar_core/database.h"

namespace pelmar::teste {

class BancoDeTeste : public ::testing::Test {
protected:
    void SetUp() override {
        core::database::_reiniciar_estado();
        core::segredos::definir_arquivo_chave(dados.pelmar() / "segredos.chave");
        core::database::inicializar_instalacao();
    }
    void TearDown() override { core::database::_reiniciar_estado(); }

    DadosTemporarios dados;
};

}  // namespace pelmar::teste
