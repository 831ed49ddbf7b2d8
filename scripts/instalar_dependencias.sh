#!/usr/bin/env bash
# Installs every Debian package the build, the program and the tests use. Safe to run again:
# it only asks apt for what is missing, and runs `apt-get update` once when something is.
set -euo pipefail

PACOTES=(
  # build, tests, benchmarks
  build-essential cmake ninja-build pkg-config ccache googletest libgtest-dev libgmock-dev libbenchmark-dev
  # core libraries
  libsqlite3-dev libintelrdfpmath-dev nlohmann-json3-dev libfmt-dev libpq-dev libssl-dev
  uuid-dev libutf8proc-dev libzip-dev libcurl4-openssl-dev
  # our NF-e library: XML and its signature (xmlsec1 on OpenSSL)
  libxml2-dev libxmlsec1-dev
  # the two shells
  libgtk-3-dev libwebkit2gtk-4.1-dev libsoup-3.0-dev
  # tools the tests drive as real consumers of what we write
  sqlite3 zbar-tools qpdf poppler-utils python3 python3-openpyxl python3-aiosmtpd imagemagick xmlsec1 openssl
  postgresql xvfb xauth x11-utils chromium locales
)
# Node.js may come from outside Debian with its own npm; only ask apt for it when absent.
if ! command -v npm >/dev/null 2>&1; then
  PACOTES+=(nodejs npm)
fi

faltando=()
for p in "${PACOTES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    faltando+=("$p")
  fi
done

if [ ${#faltando[@]} -gt 0 ]; then
  if [ "$(id -u)" -ne 0 ]; then
    SUDO=sudo
  else
    SUDO=
  fi
  echo "Instalando pacotes: ${faltando[*]}"
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "${faltando[@]}"
fi
