#!/bin/sh
# What one call of a benchmark asks of the system, counted by strace: the file syncs
# (fdatasync, fsync), the writes (pwrite64) and SQLite's temporary files (opened as etilqs_*).
# The benchmark runs twice, 50 and 250 calls (PELMAR_BENCH_VEZES, bench/vezes.h); the
# difference over 200 leaves the setup out.
#   bench/contar_chamadas.sh build-rel/bench_venda 'BM_finalizar_venda_10_linhas_dinheiro/'
set -eu
programa=$1
filtro=$2
pasta=$(mktemp -d)
trap 'rm -rf "$pasta"' EXIT
for n in 50 250; do
    PELMAR_BENCH_VEZES=$n strace -f -qq -o "$pasta/$n" -e trace=fdatasync,fsync,pwrite64,openat \
        "$programa" --benchmark_filter="$filtro" --benchmark_repetitions=1 >/dev/null 2>&1
done
contar() { grep -c -E "$1" "$2" || true; }
for nome in "fdatasync|fsync:sincronizações de arquivo" "pwrite64:escritas" "etilqs_:arquivos temporários"; do
    padrao=${nome%%:*}
    rotulo=${nome#*:}
    a=$(contar "$padrao" "$pasta/50")
    b=$(contar "$padrao" "$pasta/250")
    awk -v a="$a" -v b="$b" -v r="$rotulo" 'BEGIN { printf "%s por chamada: %.2f\n", r, (b - a) / 200 }'
done
