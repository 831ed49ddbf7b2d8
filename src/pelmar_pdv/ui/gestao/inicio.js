// The home page: the first-run checklist a new shop works down, read from its data each time it
// is shown. Every line says whether it is done and opens its form (Enter or a click); the
// arrows move between lines.

import { chamar } from '../ponte.js';
import { abrir, definirTeclas, focarMenu, mostrarVista } from './vista.js';

const $ = (id) => document.getElementById(id);

function linhas() {
  return [...$('checklist').children];
}

function mover(passo) {
  const todas = linhas();
  const i = todas.indexOf(document.activeElement);
  todas[Math.min(todas.length - 1, Math.max(0, i < 0 ? 0 : i + passo))]?.focus();
}

export async function abrirInicio() {
  mostrarVista('vista-inicio', 'inicio');
  const focoAntes = document.activeElement;
  definirTeclas([
    { tecla: 'Enter', mostrar: 'Enter', rotulo: 'Abrir', acao: () => document.activeElement?.click(), quando: (e) => $('checklist').contains(e.target) },
    { tecla: 'ArrowDown', acao: () => mover(1), quando: (e) => $('checklist').contains(e.target), repetir: true },
    { tecla: 'ArrowUp', acao: () => mover(-1), quando: (e) => $('checklist').contains(e.target), repetir: true },
    { tecla: 'F1', rotulo: 'Menu', acao: focarMenu },
  ]);
  $('checklist').replaceChildren();
  $('checklist').setAttribute('aria-busy', 'true');
  const r = await chamar('checklist');
  $('checklist').setAttribute('aria-busy', 'false');
  const itens = r?.ok ? r.itens ?? [] : [];
  $('checklist').replaceChildren(
    ...itens.map((item) => {
      const li = document.createElement('li');
      li.tabIndex = 0;
      li.className = item.feito ? 'feito' : 'pendente';
      li.dataset.chave = item.chave ?? '';
      const situacao = document.createElement('span');
      situacao.className = 'situacao';
      situacao.textContent = item.feito ? '✓ Feito' : 'A fazer';
      const titulo = document.createElement('span');
      titulo.className = 'titulo-item';
      titulo.textContent = item.titulo;
      li.append(situacao, titulo);
      if (item.detalhe) {
        // What the line still asks for, so a line left "A fazer" says why.
        const detalhe = document.createElement('span');
        detalhe.className = 'detalhe-item';
        detalhe.textContent = item.detalhe;
        li.append(detalhe);
      }
      li.addEventListener('click', () => abrir(item.abre));
      return li;
    }),
  );
  // The first line still to do is where the owner goes on, unless the focus went elsewhere
  // (F1, a click) while the list was on its way.
  if (document.activeElement !== focoAntes && document.activeElement !== document.body) return;
  const proxima = linhas().find((l) => l.classList.contains('pendente')) ?? linhas()[0];
  (proxima ?? $('menu-busca')).focus();
}
