// Fixed iterations when PELMAR_BENCH_VEZES is set, so that counts of system calls per call
// (bench/contar_chamadas.sh) can leave the setup out: two runs of different lengths, subtracted.
#pragma once

#include <benchmark/benchmark.h>

#include <cstdlib>

namespace pelmar::bench {

inline void vezes_do_ambiente(benchmark::internal::Benchmark* b) {
    if (const char* v = std::getenv("PELMAR_BENCH_VEZES")) b->Iterations(std::atoi(v))->Repetitions(1);
}

}  // namespace pelmar::bench
