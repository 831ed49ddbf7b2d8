// The page's entry: draws the frame (title area and its window buttons), wires the call module
// to the notices, the sign-in screen and the supervisor dialog, and holds the keyboard shortcuts.
// Screens of the counter attach to the 'pelmar:entrou' event sent after a successful sign-in.

import { chamar, configurar, modo } from './ponte.js';
import { mostrarAviso } from './avisos.js';
import { criarDialogoSupervisor } from './supervisor.js';

const $ = (id) => document.getElementById(id);

export function mostrarTela(id) {
  for (const tela of document.querySelectorAll('.tela')) tela.hidden = tela.id !== id;
  $(id)?.querySelector('input, select, button')?.focus();
}

function irParaLogin(mensagem = '') {
  $('login-erro').textContent = mensagem;
  $('login-senha').value = '';
  mostrarTela('tela-login');
}

configurar({
  aviso: (mensagem) => mostrarAviso(mensagem),
  requerLogin: (resposta) => irParaLogin(resposta.erro ?? ''),
  autorizacao: criarDialogoSupervisor($('dialogo-supervisor')),
});

// A failure the back end did not handle reaches the operator instead of vanishing.
window.addEventListener('unhandledrejection', (evento) => {
  mostrarAviso(evento.reason?.message ?? String(evento.reason));
});

$('botao-minimizar').addEventListener('click', () => chamar('minimizar'));
$('botao-tela-cheia').addEventListener('click', () => chamar('alternar_tela_cheia'));
$('botao-fechar').addEventListener('click', () => chamar('fechar'));

document.addEventListener('keydown', (evento) => {
  // In a browser, F11 stays the browser's own full screen.
  if (evento.key === 'F11' && modo === 'janela') {
    evento.preventDefault();
    chamar('alternar_tela_cheia');
  }
});

$('form-login').addEventListener('submit', async (evento) => {
  evento.preventDefault();
  const login = $('login-usuario').value.trim();
  const senha = $('login-senha').value;
  if (!login) {
    $('login-erro').textContent = 'Informe o login.';
    $('login-usuario').focus();
    return;
  }
  $('login-erro').textContent = '';
  const resposta = await chamar('entrar', login, senha);
  if (resposta?.ok) {
    $('login-senha').value = '';
    document.dispatchEvent(new CustomEvent('pelmar:entrou', { detail: resposta }));
  } else {
    // The call module already shows the refusal.
    $('login-senha').select();
  }
});

document.body.dataset.modo = modo;
irParaLogin();
