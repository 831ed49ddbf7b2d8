// The modules screen: the service-order types built into the program, by category, each
// switched on (Space) when the shop takes it, so only those are offered when an order is opened;
// the selected type's fields, stages and fiscal documents beside the list. Nothing is fetched
// from a network: a switch only flips the type's flag.

import { chamar } from '../ponte.js';
import { celula, moverSelecao, selecionarLinha } from '../dialogos.js';
import { definirTeclas, focarMenu, mostrarVista } from './vista.js';

const $ = (id) => document.getElementById(id);
const TIPOS_DE_CAMPO = { texto: 'Texto', selecao: 'Seleção', numero: 'Número', sim_nao: 'Sim/Não', data: 'Data' };

let tipos = [];

function indiceSelecionado() {
  return [...$('tipos-linhas').rows].findIndex((l) => l.classList.contains('selecionada'));
}

function linhaDoTipo(t, i) {
  const tr = document.createElement('tr');
  tr.dataset.chave = t.chave;
  tr.dataset.ativo = String(t.ativo);
  tr.append(celula(t.nome), celula(t.ativo ? 'Sim' : 'Não'));
  tr.title = t.categoria;
  if (!t.ativo) tr.classList.add('inativo');
  tr.addEventListener('click', () => mostrar(i));
  tr.addEventListener('dblclick', () => alternar(i));
  return tr;
}

function desenhar() {
  $('tipos-linhas').replaceChildren(...tipos.map(linhaDoTipo));
}

async function mostrar(i) {
  const t = tipos[i];
  if (!t) return;
  selecionarLinha($('tipos-linhas'), i);
  $('tipo-nome').textContent = t.nome;
  $('tipo-categoria').textContent = t.categoria;
  $('tipo-resumo').textContent =
    `${t.descricao}${t.descricao ? ' ' : ''}Etapas: ${t.etapas.length ? t.etapas.join(' → ') : 'nenhuma'}. ` +
    `Documentos: ${t.documentos.join(', ') || 'nenhum'}.${t.agendado ? ' As ordens com data prevista entram na agenda.' : ''}`;
  const r = await chamar('campos_tipo_os', t.id);
  if (indiceSelecionado() !== i) return;
  $('tipo-campos').replaceChildren(
    ...(r?.ok ? r.campos : []).map((c) => {
      const tr = document.createElement('tr');
      const detalhe = [
        c.opcoes.length ? c.opcoes.join(', ') : '',
        c.campo_condicional ? `só quando ${c.campo_condicional} = ${c.valor_condicional}` : '',
      ].filter(Boolean).join('; ');
      tr.append(celula(c.rotulo), celula(TIPOS_DE_CAMPO[c.tipo_campo] ?? c.tipo_campo), celula(c.obrigatorio ? 'Sim' : 'Não'), celula(detalhe));
      return tr;
    }),
  );
}

async function alternar(i = indiceSelecionado()) {
  const t = tipos[i];
  if (!t) return;
  const r = await chamar('alternar_tipo_os', t.id, !t.ativo);
  if (!r?.ok) return;
  tipos[i] = r.tipo;
  $('tipos-linhas').rows[i].replaceWith(linhaDoTipo(r.tipo, i));
  selecionarLinha($('tipos-linhas'), i);
}

const naLista = (e) => $('tipos-linhas').contains(e.target);

function mover(passo) {
  moverSelecao($('tipos-linhas'), passo);
  mostrar(indiceSelecionado());
}

export async function abrirTiposOs() {
  mostrarVista('vista-tipos-os', 'pagina:tipos_os');
  definirTeclas([
    { tecla: ' ', mostrar: 'Espaço', rotulo: 'Usar / deixar de usar', acao: () => alternar(), quando: naLista },
    { tecla: 'ArrowDown', acao: () => mover(1), quando: naLista, repetir: true },
    { tecla: 'ArrowUp', acao: () => mover(-1), quando: naLista, repetir: true },
    { tecla: 'F1', rotulo: 'Menu', acao: focarMenu },
  ]);
  const r = await chamar('listar_tipos_os');
  tipos = r?.ok ? r.tipos ?? [] : [];
  desenhar();
  $('tipos-linhas').focus();
  await mostrar(0);
}
