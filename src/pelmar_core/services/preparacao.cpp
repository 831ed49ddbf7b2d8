// The services' steps of company-file preparation. The data layer opens and prepares each company
// file but knows no service, so the modules that own seeded tables hand it their steps here, once,
// before main() runs. A new seeded table (a catalogue, a list of types) adds its line below.
//
// The core is a static library: an object nobody calls would be left out of the program, and its
// registration with it. The symbol below is what the core's CMakeLists asks every program that
// links the core to keep, so this file is always linked.
#include "pelmar_core/database.h"
#include "pelmar_core/services/fiscal/cfop_service.h"
#include "pelmar_core/services/ordens_servico/ordem_servico_service.h"

namespace {

bool registrar_etapas() {
    using namespace pelmar::core;
    database::registrar_preparacao([](Sessao& s) { cfop_service::semear_cfops(s); });
    database::registrar_preparacao([](Sessao& s) { ordem_servico_service::semear_tipos_os(s); });
    return true;
}

}  // namespace

extern "C" {
extern const bool pelmar_preparacao_dos_servicos;
const bool pelmar_preparacao_dos_servicos = registrar_etapas();
}
