// The idle screen: after the station's `tempo_tela_ociosa` seconds without a key or the mouse,
// while the counter is free (signed in, no sale under way, no dialog open), the company's name
// and logo cover the sale screen. It only covers: the barcode field keeps the focus, so the
// first product read wakes the counter and is not lost.

import { estado } from './estado.js';

const $ = (id) => document.getElementById(id);

let podeMostrar = () => false;
let espera = null;

export function telaOciosaVisivel() {
  return !$('tela-ociosa').hidden;
}

function esconder() {
  $('tela-ociosa').hidden = true;
}

function mostrarSePuder() {
  espera = null;
  if (podeMostrar()) $('tela-ociosa').hidden = false;
  else rearmar();
}

// Starts the wait again from now; called on every sign of the operator.
export function rearmar() {
  clearTimeout(espera);
  espera = null;
  const segundos = Number(estado?.tempo_tela_ociosa ?? 30);
  if (!Number.isFinite(segundos) || segundos <= 0) return;
  espera = setTimeout(mostrarSePuder, segundos * 1000);
}

export function configurarTelaOciosa(condicao) {
  podeMostrar = condicao;
  for (const evento of ['keydown', 'mousedown', 'mousemove', 'wheel', 'touchstart']) {
    document.addEventListener(
      evento,
      () => {
        esconder();
        rearmar();
      },
      { capture: true, passive: true },
    );
  }
  document.addEventListener('pelmar:estado', rearmar);
  rearmar();
}
