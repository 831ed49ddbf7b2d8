#!/usr/bin/env bash
# Desktop smoke test: starts the real program on a private Xvfb display and checks its window
# as the X server sees it (title, 1024 x 768, minimum 940 x 620, no frame), waits until the page
# has painted over the window's background, then works the counter with real key presses (sign
# in, new password, open the cash, two products read, paid in cash) and keeps a screenshot of
# the sign-in and of the sale screen mid-cart; the sale is checked in the database. The program
# is stopped cleanly.
#   janela_xvfb.sh <programa> <pasta de artefatos>
set -euo pipefail
programa=$1
artefatos=$2
mkdir -p "$artefatos"
trabalho=$(mktemp -d)
pids=()
encerrar() {
  for p in "${pids[@]:-}"; do [ -n "$p" ] && kill "$p" 2>/dev/null || true; done
  rm -rf "$trabalho"
}
trap encerrar EXIT
falhar() { echo "FALHOU: $*" >&2; exit 1; }
# Every wait is for a condition, bounded by time rather than by a count of tries (under load each
# try takes longer); the bound is sized for the sanitizer build on CI's two busy cores.
espera=180

# Xvfb picks a free display and writes its number to the file; nothing is shared with other tests.
Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp 3>"$trabalho/tela" 2>"$trabalho/xvfb.log" &
pids+=($!)
limite=$((SECONDS + espera))
while [ ! -s "$trabalho/tela" ] && [ $SECONDS -lt $limite ]; do sleep 0.1; done
[ -s "$trabalho/tela" ] || falhar "o Xvfb não abriu uma tela"
export DISPLAY=":$(head -n1 "$trabalho/tela")"

mkdir "$trabalho/dados"
env -u PELMAR_UI LOCALAPPDATA="$trabalho/dados" ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=0}" \
  "$programa" >"$trabalho/saida.log" 2>&1 &
programa_pid=$!
pids+=("$programa_pid")

janela=""
limite=$((SECONDS + espera))
while [ $SECONDS -lt $limite ]; do
  janela=$(xwininfo -root -tree 2>/dev/null | awk '/"Pelmar PDV"/ {print $1; exit}')
  [ -n "$janela" ] && break
  kill -0 "$programa_pid" 2>/dev/null || { cat "$trabalho/saida.log" >&2; falhar "o programa terminou sem abrir a janela"; }
  sleep 0.1
done
[ -n "$janela" ] || falhar "nenhuma janela \"Pelmar PDV\" apareceu"

info=$(xwininfo -id "$janela")
largura=$(awk '/Width:/ {print $2}' <<<"$info")
altura=$(awk '/Height:/ {print $2}' <<<"$info")
[ "$largura" = 1024 ] && [ "$altura" = 768 ] || falhar "a janela mede ${largura}x${altura}, e não 1024x768"

dicas=$(xprop -id "$janela" WM_NORMAL_HINTS)
grep -q "minimum size: 940 by 620" <<<"$dicas" || falhar "tamanho mínimo errado: $dicas"
# Motif hints: flags, functions, decorations... a frameless window asks for decorations 0.
motif=$(xprop -id "$janela" _MOTIF_WM_HINTS)
[ "$(awk -F'[=,] *' '{print $4}' <<<"$motif" | tr -d ' ')" = 0x0 ] || falhar "a janela pede moldura: $motif"

# The page paints its light working area over the window's #1E3A5F, the title area stays dark,
# and the sign-in card (white, centred) shows that the page's scripts ran.
cor() { convert "$trabalho/janela.png" -format "%[hex:u.p{$1,$2}]" info: 2>/dev/null | cut -c1-6; }
pintada=""
limite=$((SECONDS + espera))
while [ $SECONDS -lt $limite ]; do
  if import -window "$janela" "$trabalho/janela.png" 2>/dev/null; then
    if [ "$(cor 400 18)" = 1E3A5F ] && [ "$(cor 512 700)" = EEF1F5 ] && [ "$(cor 340 402)" = FFFFFF ]; then pintada=sim; break; fi
  fi
  sleep 0.2
done
cp "$trabalho/janela.png" "$artefatos/janela_desktop_1024x768.png" 2>/dev/null || true
[ -n "$pintada" ] || falhar "a página não pintou a janela (título $(cor 400 18), área $(cor 512 700), cartão $(cor 340 402))"

# The counter from the keyboard, as the operator works it in this window.
teclar() { python3 "$(dirname "$0")/teclar_x11.py" --janela "$janela" "$@"; }
banco="$trabalho/dados/PelmarPDV/pelmar_pdv.db"
consultar() { sqlite3 -readonly -cmd '.timeout 30000' "$1" "$2"; }
esperar_banco() { # <arquivo> <consulta> <resultado esperado>
  local limite=$((SECONDS + espera))
  while [ $SECONDS -lt $limite ]; do [ "$(consultar "$1" "$2" 2>/dev/null)" = "$3" ] && return 0; sleep 0.2; done
  falhar "$2 deu '$(consultar "$1" "$2" 2>&1)', e não '$3'"
}
# Keys go only to the screen that is up: each step waits until the window shows the next screen
# (points of it as "x,y=COLOUR"), since keys sent earlier would land on the one before.
esperar_tela() { # <o que se espera> <x,y=COR>...
  local nome=$1 limite=$((SECONDS + espera)) p xy
  shift
  while [ $SECONDS -lt $limite ]; do
    if import -window "$janela" "$trabalho/janela.png" 2>/dev/null; then
      for p in "$@"; do
        xy=${p%%=*}
        [ "$(cor "${xy%,*}" "${xy#*,}")" = "${p#*=}" ] || { sleep 0.2; continue 2; }
      done
      return 0
    fi
    sleep 0.2
  done
  cp "$trabalho/janela.png" "$artefatos/janela_desktop_espera.png" 2>/dev/null || true
  falhar "$nome não apareceu na janela"
}

teclar texto:admin tecla:Tab texto:admin tecla:Return
# The taller card of the first access, its dark "Trocar senha" button below the sign-in card's place.
esperar_tela "a troca de senha" 340,200=FFFFFF 470,580=1E3A5F
teclar texto:balcao-24 tecla:Tab texto:balcao-24 tecla:Return
esperar_banco "$trabalho/dados/PelmarPDV/pelmar_instalacao.db" "SELECT primeiro_acesso FROM usuarios" 0
# The cash opening dialog over the dimmed sale screen, its "Abrir o caixa" button dark.
esperar_tela "a abertura do caixa" 330,300=FFFFFF 495,437=1E3A5F
teclar texto:20 tecla:Return
esperar_banco "$banco" "SELECT status || ' ' || valor_abertura FROM caixa_sessoes" "Aberta 20"
# The sale screen undimmed, its cart empty (no panel of the last item).
esperar_tela "a tela de venda vazia" 400,96=FFFFFF 1000,204=1E3A5F 900,320=EEF1F5
teclar texto:7891000315507 tecla:Return
# The line just read is the highlighted one: first line 1, then line 2.
esperar_tela "a linha 1 no carrinho" 400,96=FFFFFF 250,183=DCE8F7
teclar texto:7891910000197 tecla:Return
esperar_tela "a linha 2 no carrinho" 400,96=FFFFFF 250,212=DCE8F7

# The sale screen mid-cart: the total box, in the title's colour, stands out of the light
# working area; the barcode field and the cart are white.
venda=""
limite=$((SECONDS + espera))
while [ $SECONDS -lt $limite ]; do
  if import -window "$janela" "$trabalho/janela.png" 2>/dev/null; then
    if [ "$(cor 1000 204)" = 1E3A5F ] && [ "$(cor 720 282)" = 1E3A5F ] && [ "$(cor 400 96)" = FFFFFF ] && [ "$(cor 660 400)" = FFFFFF ]; then venda=sim; break; fi
  fi
  sleep 0.2
done
cp "$trabalho/janela.png" "$artefatos/venda_janela_desktop_1024x768.png" 2>/dev/null || true
[ -n "$venda" ] || falhar "a tela de venda não apareceu (total $(cor 1000 204) $(cor 720 282), código $(cor 400 96), carrinho $(cor 660 400))"

# Paid in cash with the exact amount: 5.49 + 18.90, priced by the back end; no CPF on the note.
teclar tecla:F10
esperar_tela "a pergunta do CPF/CNPJ" 330,280=FFFFFF 548,455=1E3A5F
teclar tecla:Return
esperar_tela "o painel de pagamento" 200,210=FFFFFF 592,522=1E3A5F
teclar tecla:Return
esperar_banco "$banco" "SELECT numero || ' ' || total || ' ' || forma_pagamento FROM vendas" "1 24.39 Dinheiro"

kill -TERM "$programa_pid"
codigo=0
wait "$programa_pid" || codigo=$?
[ "$codigo" = 0 ] || { cat "$trabalho/saida.log" >&2; falhar "o programa terminou com o código $codigo"; }
echo "janela \"Pelmar PDV\" ${largura}x${altura}, mínimo 940x620, sem moldura, página pintada, venda feita pelo teclado; capturas em $artefatos"
