// What the receivables and the ledgers pages share: their views and dialogs are built here from
// a small description (so each page keeps its markup beside its code), a table row that selects
// on a click, and the page's one way of showing a notice.

import { selecionarLinha } from '../dialogos.js';

const $ = (id) => document.getElementById(id);

export function avisar(mensagem, tipo = 'sucesso') {
  document.dispatchEvent(new CustomEvent('pelmar:aviso', { detail: { mensagem, tipo } }));
}

// An element with attributes and children; texts are always text nodes, never markup.
export function el(tag, atributos = {}, ...filhos) {
  const e = document.createElement(tag);
  for (const [k, v] of Object.entries(atributos)) {
    if (v === null || v === undefined || v === false) continue;
    if (k === 'texto') e.textContent = v;
    else if (k === 'classe') e.className = v;
    else e.setAttribute(k, v === true ? '' : String(v));
  }
  e.append(...filhos.filter((f) => f !== null && f !== undefined).map((f) => (typeof f === 'string' ? document.createTextNode(f) : f)));
  return e;
}

// A button that names its key ("Baixar F2").
export function botaoComTecla(id, rotulo, tecla, primario = false) {
  return el('button', { type: 'button', id, classe: primario ? 'primario' : null }, rotulo + ' ', el('kbd', { texto: tecla }));
}

// A table inside a scrolling area: `colunas` [[titulo, classe]]; answers the area and its body.
export function tabela(idCorpo, colunas, classeArea = '') {
  const corpo = el('tbody', { id: idCorpo, tabindex: '0' });
  const area = el(
    'div',
    { classe: `lista-area ${classeArea}`.trim() },
    el('table', { classe: 'lista' }, el('thead', {}, el('tr', {}, ...colunas.map(([t, c]) => el('th', { classe: c || null, texto: t })))), corpo),
  );
  return { area, corpo };
}

// Adds the view once, as the last of the back office's views; answers it.
export function vista(id, ...filhos) {
  const existente = $(id);
  if (existente) return existente;
  const v = el('section', { id, classe: 'vista', hidden: true }, ...filhos);
  $('area').append(v);
  return v;
}

// Adds a dialog once: a form with a title, `corpo` and Voltar/Confirmar; answers the dialog.
export function dialogo(id, titulo, corpo, confirmarRotulo = 'Confirmar') {
  const existente = $(id);
  if (existente) return existente;
  const d = el(
    'dialog',
    { id, classe: 'dialogo dialogo-largo' },
    el(
      'form',
      { novalidate: true },
      el('h2', { id: `${id}-titulo`, texto: titulo }),
      ...corpo,
      el('p', { id: `${id}-erro`, classe: 'mensagem-erro', role: 'alert' }),
      el(
        'div',
        { classe: 'acoes' },
        el('button', { type: 'button', 'data-acao': 'cancelar' }, 'Voltar ', el('kbd', { texto: 'Esc' })),
        el('button', { type: 'submit', classe: 'primario' }, `${confirmarRotulo} `, el('kbd', { texto: 'Enter' })),
      ),
    ),
  );
  document.body.append(d);
  return d;
}

// A row whose click selects it and gives its table the focus.
export function linhaSelecionavel(celulas, id) {
  const tr = el('tr', { 'data-id': String(id) }, ...celulas);
  tr.addEventListener('click', () => {
    const corpo = tr.parentElement;
    selecionarLinha(corpo, [...corpo.rows].indexOf(tr));
    corpo.focus();
  });
  return tr;
}

export function idSelecionado(corpo) {
  const tr = corpo.querySelector('tr.selecionada');
  return tr ? Number(tr.dataset.id) : null;
}

// Today's date in UTC as the back end reads a bare day ("2026-03-05").
export function hojeUtc() {
  return new Date().toISOString().slice(0, 10);
}

// Loads the page's own styles once.
export function estilos(arquivo) {
  if (document.querySelector(`link[data-pagina="${arquivo}"]`)) return;
  document.head.append(el('link', { rel: 'stylesheet', href: arquivo, 'data-pagina': arquivo }));
}
