#!/usr/bin/env bash
# A throwaway PostgreSQL 15 server for the tests, in a folder of its own:
#   servico_postgresql.sh iniciar DIR   prints the `export` lines ./testar evaluates
#   servico_postgresql.sh parar         stops the server those lines describe, by its pid
# The cluster listens on 127.0.0.1 at a free port and on a socket inside DIR, offers TLS with a
# certificate made there, has one account with a scram password that may create databases (each
# test makes its own), runs without fsync and in a time zone other than UTC, so a value that
# crosses without its offset shows up as shifted. Run as root, the server runs under the
# `postgres` account, which owns the folder; otherwise under the calling user.
set -euo pipefail

acao=${1:-}

binarios() {
  local d
  for d in /usr/lib/postgresql/15/bin /usr/lib/postgresql/*/bin; do
    if [ -x "$d/initdb" ]; then echo "$d"; return 0; fi
  done
  echo "servico_postgresql: PostgreSQL não está instalado (pacote postgresql)." >&2
  return 1
}

porta_livre() {
  python3 - <<'EOF'
import socket
s = socket.socket()
s.bind(("127.0.0.1", 0))
print(s.getsockname()[1])
s.close()
EOF
}

iniciar() {
  local base=$1
  local bin; bin=$(binarios)
  local pasta="$base/postgresql"
  local dono=""
  if [ "$(id -u)" -eq 0 ]; then dono=postgres; fi
  como() { if [ -n "$dono" ]; then runuser -u "$dono" -- "$@"; else "$@"; fi; }

  # A cluster left by an earlier run is stopped and thrown away.
  if [ -f "$pasta/dados/postmaster.pid" ]; then
    kill -TERM "$(head -n1 "$pasta/dados/postmaster.pid")" 2>/dev/null || true
    sleep 1
  fi
  rm -rf "$pasta"
  mkdir -p "$pasta"
  if [ -n "$dono" ]; then
    chown "$dono" "$pasta"
    # The server's account must be able to reach its folder.
    local d=$base
    while [ "$d" != "/" ]; do chmod o+x "$d" 2>/dev/null || true; d=$(dirname "$d"); done
  fi
  chmod 700 "$pasta"

  local senha; senha=$(openssl rand -hex 16)
  local usuario=pelmar_teste
  printf '%s\n' "$senha" >"$pasta/senha_admin"
  [ -n "$dono" ] && chown "$dono" "$pasta/senha_admin"
  chmod 600 "$pasta/senha_admin"

  como "$bin/initdb" -D "$pasta/dados" -U postgres --auth-local=trust --auth-host=scram-sha-256 \
    --pwfile="$pasta/senha_admin" -E UTF8 --locale=C.UTF-8 >"$pasta/initdb.log" 2>&1 || {
    cat "$pasta/initdb.log" >&2; exit 1; }

  como openssl req -x509 -newkey rsa:2048 -nodes -days 30 -subj "/CN=127.0.0.1" \
    -keyout "$pasta/dados/server.key" -out "$pasta/dados/server.crt" >/dev/null 2>&1
  chmod 600 "$pasta/dados/server.key"

  local porta; porta=$(porta_livre)
  cat >>"$pasta/dados/postgresql.conf" <<EOF
listen_addresses = '127.0.0.1'
port = $porta
unix_socket_directories = '$pasta'
ssl = on
ssl_cert_file = 'server.crt'
ssl_key_file = 'server.key'
password_encryption = 'scram-sha-256'
fsync = off
synchronous_commit = off
full_page_writes = off
timezone = 'America/Sao_Paulo'
log_timezone = 'America/Sao_Paulo'
max_connections = 300
shared_buffers = 64MB
EOF
  cat >"$pasta/dados/pg_hba.conf" <<EOF
local all all trust
host  all all 127.0.0.1/32 scram-sha-256
EOF

  como "$bin/pg_ctl" -D "$pasta/dados" -l "$pasta/servidor.log" -w -t 60 start >/dev/null || {
    cat "$pasta/servidor.log" >&2; exit 1; }

  como "$bin/psql" -h "$pasta" -p "$porta" -U postgres -d postgres -v ON_ERROR_STOP=1 -q \
    -c "CREATE ROLE $usuario LOGIN CREATEDB CREATEROLE PASSWORD '$senha'" >/dev/null

  local pid; pid=$(head -n1 "$pasta/dados/postmaster.pid")
  echo "export PELMAR_PG_HOST=127.0.0.1"
  echo "export PELMAR_PG_PORTA=$porta"
  echo "export PELMAR_PG_USUARIO=$usuario"
  echo "export PELMAR_PG_SENHA=$senha"
  echo "export PELMAR_PG_SOCKET=$pasta"
  echo "export PELMAR_PG_DIR=$pasta"
  echo "export PELMAR_PG_PID=$pid"
}

parar() {
  local pasta=${PELMAR_PG_DIR:-}
  local pid=${PELMAR_PG_PID:-}
  if [ -z "$pid" ] && [ -n "$pasta" ] && [ -f "$pasta/dados/postmaster.pid" ]; then
    pid=$(head -n1 "$pasta/dados/postmaster.pid")
  fi
  [ -n "$pid" ] || return 0
  kill -TERM "$pid" 2>/dev/null || return 0
  # Smart shutdown waits for clients; after 10 s a fast one ends them.
  for _ in $(seq 1 100); do kill -0 "$pid" 2>/dev/null || return 0; sleep 0.1; done
  kill -INT "$pid" 2>/dev/null || true
  for _ in $(seq 1 100); do kill -0 "$pid" 2>/dev/null || return 0; sleep 0.1; done
  kill -QUIT "$pid" 2>/dev/null || true
}

case "$acao" in
  iniciar)
    [ -n "${2:-}" ] || { echo "uso: $0 iniciar DIR | parar" >&2; exit 2; }
    mkdir -p "$2"
    iniciar "$(cd "$2" && pwd)"
    ;;
  parar) parar ;;
  *) echo "uso: $0 iniciar DIR | parar" >&2; exit 2 ;;
esac
