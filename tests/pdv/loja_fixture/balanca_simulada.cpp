// A counter scale on a pseudo-terminal for the end-to-end tests: the simulator of the scale's
// own tests, run as a program. Each argument is the body of one answer ("00375" is 0.375 kg,
// "SSSSS" an overload), framed STX ... ETX, in the order the ENQs arrive (the last repeats).
// Prints the device path (/dev/pts/N) on one line, then serves until its standard input closes.
//
// Usage: balanca_simulada 00375 SSSSS
#include <cstdio>
#include <exception>
#include <string>
#include <vector>

#include <unistd.h>

#include "services/perifericos/balanca/simulador.h"

int main(int argc, char** argv) {
    try {
        std::vector<std::string> respostas;
        for (int i = 1; i < argc; ++i) respostas.push_back(pelmar::teste::quadro(argv[i]));
        pelmar::teste::BalancaSimulada balanca(respostas);
        std::printf("%s\n", balanca.porta().c_str());
        std::fflush(stdout);
        char c;
        while (::read(STDIN_FILENO, &c, 1) > 0) {
        }
        return 0;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "Não foi possível simular a balança: %s\n", e.what());
        return 1;
    }
}
