// Faults for tests only: an INI named by PELMAR_EMULADOR_NFE, read afresh at every call, makes a
// function misbehave as a real authority or network would. The program itself never sets it.
//   [Falhas]  Enviar = sem_conexao | timeout | paralisado | rejeitar:NNN | denegar:302 | vazia |
//             texto | grande | atraso_ms:N | atraso_resposta_ms:N | sem_retorno
//             (atraso_ms waits before the authority sees the lot, atraso_resposta_ms after it has
//             judged and registered it, before the answer comes back)
//   [CSC]     {CNPJ} = {IdCSC}:{CSC}   (the codes the authority has registered for that issuer)
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace acbr_emulador {

struct FalhaSimulada {
    std::string tipo;       // "sem_conexao", "timeout", "rejeitar", ...
    std::string argumento;  // the part after ":", when any
};

std::optional<FalhaSimulada> falha_de(std::string_view funcao);

// (IdCSC, CSC) registered for that CNPJ, or nothing.
std::optional<std::pair<std::string, std::string>> csc_registrado(std::string_view cnpj);

}  // namespace acbr_emulador
