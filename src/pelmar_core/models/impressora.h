// The configuration of the terminal's non-fiscal thermal printer. The printing service reads the
// first row; the settings editor creates it when missing. It describes the printer attached to
// this machine, so it stays in the local company file and is never sent to the central server.
#pragma once

#include "pelmar_core/models/entidade.h"

namespace pelmar::core {

struct ConfiguracaoImpressora : EntidadeBase {
    bool ativo = false;
    int64_t modelo = 1;  // printer model code, as the library takes it
    std::optional<std::string> porta;
    int64_t colunas = 48;
    int64_t espaco_entre_linhas = 0;
    int64_t linhas_pular_no_fim = 3;
    bool cortar_papel = true;
    bool abrir_gaveta = false;
    int64_t copias = 1;
    bool imprimir_ao_finalizar = true;
    std::optional<std::string> cabecalho;
    std::optional<std::string> rodape;
    PELMAR_ENTIDADE(ConfiguracaoImpressora)
};

std::vector<const Tabela*> tabelas_impressora();

}  // namespace pelmar::core
