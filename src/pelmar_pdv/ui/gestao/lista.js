// A registry's list: its columns as the back end describes them, a search over the registry's
// searched fields, pages of 50 and the inactive records on demand. Every cell is text (names,
// "Sim"/"Não", amounts in Brazilian form, the name of what a reference names), never markup.
// The arrows move the highlighted row; Enter opens it, F2 starts a new record, F8 deletes the
// highlighted one after a yes.

import { chamar, chamarNoFormulario } from '../ponte.js';
import { celula, confirmar, moverSelecao, selecionarLinha } from '../dialogos.js';
import { dataHora, valor as emReais } from '../formato.js';
import { definirTeclas, focarMenu, mostrarVista } from './vista.js';
import { abrirRegistro, descricaoDe } from './registro.js';

const $ = (id) => document.getElementById(id);
const POR_PAGINA = 50;

let atual = null; // {chave, descricao, pagina, total, linhas, filtro}
let espera = null;
let pedido = 0;

const NUMERO = new Intl.NumberFormat('pt-BR', { maximumFractionDigits: 4 });
const DECIMAL = /^-?\d+\.\d+$/;

// The text of one cell, from the column's field.
export function textoDaCelula(campo, linha, coluna) {
  const v = linha[coluna];
  // A column that is no field of the form (a product's stock): a decimal still reads as one.
  if (!campo) return v === null || v === undefined ? '' : DECIMAL.test(String(v)) ? NUMERO.format(Number(v)) : String(v);
  if (campo.tipo === 'referencia') return linha[`${coluna}_texto`] ?? '';
  if (v === null || v === undefined || v === '') return '';
  switch (campo.tipo) {
    case 'booleano':
      return v ? 'Sim' : 'Não';
    case 'moeda':
      return emReais(Number(v));
    case 'decimal':
    case 'percentual':
      return NUMERO.format(Number(v));
    case 'select':
      return campo.opcoes?.find((o) => o.valor === String(v))?.rotulo ?? String(v);
    case 'data':
      // A date typed as a date is shown as typed; an instant the program stamped, in local time.
      return campo.somente_leitura ? dataHora(v) : String(v).slice(0, 10).split('-').reverse().join('/');
    default:
      return String(v);
  }
}

const NUMERICOS = new Set(['moeda', 'decimal', 'percentual', 'inteiro']);

// A listing column that is no field of the form ("estoque") titled from its name.
function tituloDaColuna(coluna) {
  const t = coluna.replace(/_/g, ' ');
  return t.charAt(0).toLocaleUpperCase('pt-BR') + t.slice(1);
}

function desenharCabecalho(d) {
  const tr = document.createElement('tr');
  for (const coluna of d.colunas) {
    const campo = d.campos.find((c) => c.nome === coluna);
    const th = document.createElement('th');
    th.textContent = campo?.rotulo ?? tituloDaColuna(coluna);
    if (NUMERICOS.has(campo?.tipo)) th.className = 'num';
    tr.append(th);
  }
  $('lista-cabecalho').replaceChildren(tr);
}

function desenharLinhas() {
  const d = atual.descricao;
  const corpo = $('lista-linhas');
  corpo.replaceChildren(
    ...atual.linhas.map((linha, i) => {
      const tr = document.createElement('tr');
      tr.dataset.id = String(linha.id);
      for (const coluna of d.colunas) {
        const campo = d.campos.find((c) => c.nome === coluna);
        const numerica = NUMERICOS.has(campo?.tipo) || (!campo && DECIMAL.test(String(linha[coluna] ?? '')));
        tr.append(celula(textoDaCelula(campo, linha, coluna), numerica ? 'num' : ''));
      }
      // An inactive record says so in words at the start of its row (ahead of any ellipsis),
      // not by its grey alone.
      if (linha.ativo === false && tr.cells[0]) {
        tr.classList.add('inativo');
        const etiqueta = document.createElement('span');
        etiqueta.className = 'etiqueta-inativo';
        etiqueta.textContent = 'Inativo';
        tr.cells[0].prepend(etiqueta, ' ');
      }
      tr.addEventListener('click', () => selecionarLinha(corpo, i));
      tr.addEventListener('dblclick', () => abrirSelecionada());
      return tr;
    }),
  );
  // A column the description does not type is aligned as its first row reads.
  const primeira = corpo.rows[0];
  [...($('lista-cabecalho').rows[0]?.cells ?? [])].forEach((th, i) => {
    if (primeira?.cells[i]?.classList.contains('num')) th.classList.add('num');
  });
  if (atual.linhas.length) selecionarLinha(corpo, Math.min(atual.selecionada ?? 0, atual.linhas.length - 1));
  $('lista-vazia').hidden = atual.linhas.length > 0;
  const paginas = Math.max(1, Math.ceil(atual.total / POR_PAGINA));
  const registros = atual.total === 1 ? '1 registro' : `${atual.total} registros`;
  $('lista-pagina').textContent = `Página ${atual.pagina} de ${paginas} · ${registros}`;
  $('lista-anterior').disabled = atual.pagina <= 1;
  $('lista-proxima').disabled = atual.pagina >= paginas;
}

// The list says it is busy while a page is on its way, so nobody reads the rows of the last one.
async function carregar() {
  const meu = ++pedido;
  const filtro = $('lista-busca').value;
  $('lista-area').setAttribute('aria-busy', 'true');
  const r = await chamar('listar_cadastro', atual.chave, filtro, atual.pagina, POR_PAGINA, $('lista-inativos').checked);
  if (meu !== pedido) return;
  $('lista-area').setAttribute('aria-busy', 'false');
  if (!r?.ok) return;
  atual.linhas = r.linhas ?? [];
  atual.total = r.total ?? atual.linhas.length;
  // A page beyond the last (the last record of it deleted) shows the last one there is.
  const ultima = Math.max(1, Math.ceil(atual.total / POR_PAGINA));
  if (atual.pagina > ultima) {
    atual.pagina = ultima;
    return carregar();
  }
  desenharLinhas();
}

function selecionada() {
  const tr = $('lista-linhas').querySelector('tr.selecionada');
  if (!tr) return null;
  return atual.linhas.find((l) => String(l.id) === tr.dataset.id) ?? null;
}

function lembrarSelecao() {
  const tr = $('lista-linhas').querySelector('tr.selecionada');
  atual.selecionada = tr ? [...$('lista-linhas').rows].indexOf(tr) : 0;
}

function abrirSelecionada() {
  const linha = selecionada();
  if (!linha) return;
  lembrarSelecao();
  abrirRegistro(atual.chave, linha.id);
}

function novo() {
  lembrarSelecao();
  abrirRegistro(atual.chave, null);
}

function nomeDaLinha(linha) {
  const d = atual.descricao;
  const coluna = d.campo_rotulo;
  return linha[coluna] ?? linha[`${coluna}_texto`] ?? `nº ${linha.id}`;
}

async function excluirSelecionada() {
  const linha = selecionada();
  if (!linha) return;
  const d = atual.descricao;
  if (!(await confirmar(`Excluir ${d.singular} "${nomeDaLinha(linha)}"?`, 'O registro sai do cadastro e não volta.'))) return $('lista-linhas').focus();
  const r = await chamarNoFormulario('excluir_cadastro', atual.chave, linha.id);
  if (r?.ok) document.dispatchEvent(new CustomEvent('pelmar:aviso', { detail: { mensagem: `${d.singular} excluído(a).`, tipo: 'sucesso' } }));
  else if (r && !r.requer_login) document.dispatchEvent(new CustomEvent('pelmar:aviso', { detail: { mensagem: r.erro, tipo: 'erro' } }));
  lembrarSelecao();
  await carregar();
  $('lista-linhas').focus();
}

async function irParaPagina(passo) {
  const paginas = Math.max(1, Math.ceil(atual.total / POR_PAGINA));
  const nova = Math.min(paginas, Math.max(1, atual.pagina + passo));
  if (nova === atual.pagina) return;
  atual.pagina = nova;
  atual.selecionada = 0;
  await carregar();
}

function mover(passo) {
  moverSelecao($('lista-linhas'), passo);
}

function alternarInativos() {
  $('lista-inativos').checked = !$('lista-inativos').checked;
  $('lista-inativos').dispatchEvent(new Event('change'));
}

const naBusca = (e) => e.target === $('lista-busca');
const naLista = (e) => e.target === $('lista-busca') || $('lista-area').contains(e.target) || e.target === document.body;

function ligarTeclas() {
  definirTeclas([
    { tecla: 'F2', rotulo: 'Novo', acao: novo },
    { tecla: 'F3', rotulo: 'Buscar', acao: () => $('lista-busca').select() },
    { tecla: 'F4', rotulo: 'Inativos', acao: alternarInativos },
    { tecla: 'Enter', mostrar: 'Enter', rotulo: 'Abrir', acao: abrirSelecionada, quando: naLista },
    { tecla: 'F8', rotulo: 'Excluir', acao: excluirSelecionada },
    { tecla: 'ArrowDown', acao: () => mover(1), quando: naLista, repetir: true },
    { tecla: 'ArrowUp', acao: () => mover(-1), quando: naLista, repetir: true },
    { tecla: 'PageDown', mostrar: 'PgUp PgDn', rotulo: 'Páginas', acao: () => irParaPagina(1) },
    { tecla: 'PageUp', acao: () => irParaPagina(-1) },
    // Esc empties the search first, then goes back to the menu.
    { tecla: 'Escape', acao: (e) => (naBusca(e) && $('lista-busca').value ? limparBusca() : focarMenu()) },
    { tecla: 'F1', rotulo: 'Menu', acao: focarMenu },
  ]);
}

function limparBusca() {
  $('lista-busca').value = '';
  atual.pagina = 1;
  carregar();
}

$('lista-busca').addEventListener('input', () => {
  clearTimeout(espera);
  espera = setTimeout(() => {
    atual.pagina = 1;
    atual.selecionada = 0;
    carregar();
  }, 200);
});
$('lista-inativos').addEventListener('change', () => {
  atual.pagina = 1;
  carregar();
});
$('lista-novo').addEventListener('click', novo);
$('lista-anterior').addEventListener('click', () => irParaPagina(-1));
$('lista-proxima').addEventListener('click', () => irParaPagina(1));

// Opens the list of a registry (the page kept when coming back from one of its records).
export async function abrirLista(chave, titulo, { voltando = false } = {}) {
  const descricao = await descricaoDe(chave);
  if (!descricao) return;
  if (!voltando || atual?.chave !== chave) {
    atual = { chave, descricao, pagina: 1, total: 0, linhas: [], selecionada: 0 };
    $('lista-busca').value = '';
    $('lista-inativos').checked = false;
  }
  if (!voltando) {
    $('lista-linhas').replaceChildren();
    $('lista-pagina').textContent = '';
    $('lista-vazia').hidden = true;
  }
  $('lista-titulo').textContent = descricao.titulo ?? titulo ?? chave;
  $('lista-busca').placeholder = `Buscar ${String(descricao.titulo ?? '').replace(/^Gerenciar /, '').toLocaleLowerCase('pt-BR')} (F3)`;
  desenharCabecalho(descricao);
  mostrarVista('vista-lista', chave);
  ligarTeclas();
  $('lista-busca').focus();
  await carregar();
}
