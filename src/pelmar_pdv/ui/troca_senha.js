// The password-change card, shared by the counter and the back office (each page has the same
// form): a first access must choose a password before anything else, and Sair/Esc then signs out;
// a change asked for from a menu goes back with Voltar/Esc. Each page says what follows a change
// and a going back, since each keeps its own operator.

import { chamarNoFormulario } from './ponte.js';

const $ = (id) => document.getElementById(id);
const CAMPOS = ['senha-atual', 'senha-nova', 'senha-confirmacao'];

// `mostrarTela(id)` shows the card's screen; `trocada()` runs after the back end accepted the new
// password; `voltar(obrigatoria)` when the operator leaves the card without changing it.
// Answers pedirTrocaDeSenha(obrigatoria, senhaAtual = null).
export function ligarTrocaDeSenha({ mostrarTela, trocada, voltar }) {
  let trocaObrigatoria = false;

  function pedirTrocaDeSenha(obrigatoria, senhaAtual = null) {
    trocaObrigatoria = obrigatoria;
    $('senha-explicacao').textContent = obrigatoria
      ? 'Este é o seu primeiro acesso: escolha uma senha só sua antes de começar.'
      : 'Informe a senha atual e a nova senha.';
    $('senha-voltar').firstChild.textContent = obrigatoria ? 'Sair ' : 'Voltar ';
    $('senha-atual').value = senhaAtual ?? '';
    $('senha-nova').value = '';
    $('senha-confirmacao').value = '';
    $('senha-erro').textContent = '';
    mostrarTela('tela-senha');
    $(senhaAtual ? 'senha-nova' : 'senha-atual').focus();
  }

  $('form-senha').addEventListener('submit', async (evento) => {
    evento.preventDefault();
    const atual = $('senha-atual').value;
    const nova = $('senha-nova').value;
    if (!atual) {
      $('senha-erro').textContent = 'Informe a senha atual.';
      $('senha-atual').focus();
      return;
    }
    if (nova !== $('senha-confirmacao').value) {
      $('senha-erro').textContent = 'A confirmação não confere com a nova senha.';
      $('senha-confirmacao').select();
      return;
    }
    const resposta = await chamarNoFormulario('trocar_senha', atual, nova);
    if (!resposta?.ok) {
      $('senha-erro').textContent = resposta?.erro ?? 'Não foi possível trocar a senha.';
      $('senha-nova').select();
      return;
    }
    for (const id of CAMPOS) $(id).value = '';
    await trocada();
  });

  async function voltarDaSenha() {
    for (const id of CAMPOS) $(id).value = '';
    await voltar(trocaObrigatoria);
  }
  $('senha-voltar').addEventListener('click', voltarDaSenha);
  $('tela-senha').addEventListener('keydown', (evento) => {
    if (evento.key === 'Escape') {
      evento.preventDefault();
      voltarDaSenha();
    }
  });

  return pedirTrocaDeSenha;
}
