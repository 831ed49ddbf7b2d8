// The NF-e library reads its configuration, its documents and the fault file with the INI reader
// the emulator's libraries share (posprinter/ini.h), compiled into each library.
#pragma once

#include "posprinter/ini.h"

namespace acbr_emulador {
using pelmar::emulador::iguais_sem_caixa;
using pelmar::emulador::Ini;
}  // namespace acbr_emulador
