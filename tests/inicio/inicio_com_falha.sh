#!/usr/bin/env bash
# The program started on storage it cannot open: a clear message, a non-zero exit, no window,
# and the files left exactly as they were.
set -u
programa="$1"
falhas=0
base=$(mktemp -d)
trap 'rm -rf "$base"' EXIT

esperar_falha() {  # descricao, padrao da mensagem
  local descricao="$1" padrao="$2" saida rc
  saida=$(PELMAR_UI=navegador PELMAR_PORTA=0 timeout 60 "$programa" 2>&1 </dev/null)
  rc=$?
  if [ "$rc" -eq 0 ] || [ "$rc" -ge 124 ]; then
    echo "FALHOU ($descricao): saída $rc"; falhas=$((falhas + 1))
  elif ! grep -q -- "$padrao" <<<"$saida"; then
    echo "FALHOU ($descricao): mensagem sem '$padrao': $saida"; falhas=$((falhas + 1))
  else
    echo "ok ($descricao): saída $rc: $saida"
  fi
}

# 1. An installation database that is not a database.
export LOCALAPPDATA="$base/corrompido"
mkdir -p "$LOCALAPPDATA/PelmarPDV"
head -c 8192 /dev/urandom > "$LOCALAPPDATA/PelmarPDV/pelmar_instalacao.db"
antes=$(sha256sum < "$LOCALAPPDATA/PelmarPDV/pelmar_instalacao.db")
esperar_falha "banco corrompido" "não pôde ser aberto como banco de dados"
depois=$(sha256sum < "$LOCALAPPDATA/PelmarPDV/pelmar_instalacao.db")
[ "$antes" = "$depois" ] || { echo "FALHOU: o arquivo corrompido foi alterado"; falhas=$((falhas + 1)); }

# 2. A company database that is not a database, behind a good installation database.
export LOCALAPPDATA="$base/empresa"
mkdir -p "$LOCALAPPDATA/PelmarPDV"
head -c 4096 /dev/urandom > "$LOCALAPPDATA/PelmarPDV/pelmar_pdv.db"
esperar_falha "banco da empresa corrompido" "pelmar_pdv.db"

# 3. A data folder that cannot be created (its place is taken by a file).
touch "$base/arquivo"
export LOCALAPPDATA="$base/arquivo"
esperar_falha "pasta de dados impossível" "Não foi possível criar a pasta de dados"

[ "$falhas" -eq 0 ] && echo "3 passed, 0 failed" || echo "falhas: $falhas"
exit "$falhas"
