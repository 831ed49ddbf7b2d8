// The stock page: a product found by its description or barcode (the products' own search),
// an entry of goods (F2) or an inventory adjustment to a counted quantity (F3) typed as the
// operator counts ("2,5"), with a reason; the product's movements, newest first; and the
// products below their minimum (F4). Quantities are read by the back end, which refuses with
// its message at the form; nothing is written on a refusal.

import { chamar, chamarNoFormulario } from '../ponte.js';
import { celula, moverSelecao, selecionarLinha } from '../dialogos.js';
import { dataHora } from '../formato.js';
import { definirTeclas, focarMenu, mostrarVista } from './vista.js';

const $ = (id) => document.getElementById(id);
const QUANTIDADE = new Intl.NumberFormat('pt-BR', { maximumFractionDigits: 3 });

let produtos = [];
let escolhido = null; // {id, descricao, estoque}
let pedido = 0;

function numero(v) {
  return v === null || v === undefined || v === '' ? '' : QUANTIDADE.format(Number(v));
}

function erro(texto) {
  $('estoque-erro').textContent = texto ?? '';
}

function desenharProdutos(titulo) {
  $('estoque-produtos-titulo').textContent = titulo;
  const corpo = $('estoque-produtos');
  corpo.replaceChildren(
    ...produtos.map((p, i) => {
      const tr = document.createElement('tr');
      tr.append(celula(p.codigo_barras ?? ''), celula(p.descricao ?? ''), celula(numero(p.estoque), 'num'),
        celula(numero(p.estoque_minimo), 'num'));
      tr.addEventListener('click', () => selecionarLinha(corpo, i));
      tr.addEventListener('dblclick', () => escolher(i));
      return tr;
    }),
  );
  if (produtos.length) selecionarLinha(corpo, 0);
}

async function buscar() {
  const termo = $('estoque-busca').value.trim();
  const meu = ++pedido;
  const r = await chamar('listar_cadastro', 'produtos', termo, 1, 20, false);
  if (meu !== pedido) return;
  produtos = r?.ok ? r.linhas ?? [] : [];
  desenharProdutos(termo ? `Produtos com "${termo}"` : 'Produtos');
}

async function abaixoDoMinimo() {
  const r = await chamar('produtos_abaixo_minimo');
  if (!r?.ok) return;
  produtos = r.produtos ?? [];
  desenharProdutos('Abaixo do estoque mínimo');
  $('estoque-produtos').focus();
}

function indiceSelecionado() {
  return [...$('estoque-produtos').rows].findIndex((l) => l.classList.contains('selecionada'));
}

async function escolher(i = indiceSelecionado()) {
  const p = produtos[i];
  if (!p) return;
  escolhido = { id: p.id, descricao: p.descricao, estoque: p.estoque };
  mostrarEscolhido();
  erro('');
  $('estoque-quantidade').value = '';
  $('estoque-motivo').value = '';
  $('estoque-quantidade').focus();
  await carregarMovimentos();
}

function mostrarEscolhido() {
  $('estoque-escolhido').textContent = escolhido
    ? `${escolhido.descricao} — estoque atual: ${numero(escolhido.estoque)}`
    : 'Escolha um produto na lista (Enter).';
}

async function carregarMovimentos() {
  const corpo = $('estoque-movimentos');
  if (!escolhido) return corpo.replaceChildren();
  const r = await chamar('listar_movimentacoes', escolhido.id, 50);
  const movimentos = r?.ok ? r.movimentacoes ?? [] : [];
  corpo.replaceChildren(
    ...movimentos.map((m) => {
      const tr = document.createElement('tr');
      tr.append(celula(dataHora(m.data_hora)), celula(m.tipo), celula(numero(m.quantidade), 'num'),
        celula(numero(m.estoque_apos), 'num'), celula(m.motivo));
      return tr;
    }),
  );
}

async function movimentar(operacao) {
  erro('');
  if (!escolhido) {
    erro('Escolha um produto na lista antes de lançar.');
    $('estoque-busca').focus();
    return;
  }
  const r = await chamarNoFormulario(operacao, escolhido.id, $('estoque-quantidade').value, $('estoque-motivo').value);
  if (!r?.ok) {
    erro(r?.erro);
    $('estoque-quantidade').focus();
    return;
  }
  escolhido.estoque = r.produto?.estoque ?? r.movimentacao.estoque_apos;
  mostrarEscolhido();
  const linha = produtos.find((p) => p.id === escolhido.id);
  if (linha) linha.estoque = escolhido.estoque;
  $('estoque-quantidade').value = '';
  $('estoque-motivo').value = '';
  $('estoque-quantidade').focus();
  await carregarMovimentos();
}

const naLista = (e) => $('estoque-produtos').contains(e.target);

export async function abrirEstoque() {
  mostrarVista('vista-estoque', 'pagina:estoque');
  erro('');
  escolhido = null;
  mostrarEscolhido();
  await carregarMovimentos();
  definirTeclas([
    { tecla: 'F2', rotulo: 'Entrada', acao: () => movimentar('registrar_entrada') },
    { tecla: 'F3', rotulo: 'Ajuste (contagem)', acao: () => movimentar('ajustar_estoque') },
    { tecla: 'F4', rotulo: 'Abaixo do mínimo', acao: abaixoDoMinimo },
    { tecla: 'F5', rotulo: 'Buscar produto', acao: () => $('estoque-busca').focus() },
    { tecla: 'Enter', mostrar: 'Enter', rotulo: 'Escolher', acao: () => escolher(), quando: naLista },
    { tecla: 'ArrowDown', acao: () => moverSelecao($('estoque-produtos'), 1), quando: naLista, repetir: true },
    { tecla: 'ArrowUp', acao: () => moverSelecao($('estoque-produtos'), -1), quando: naLista, repetir: true },
    { tecla: 'F1', rotulo: 'Menu', acao: focarMenu },
  ]);
  $('estoque-busca').value = '';
  await buscar();
  $('estoque-busca').focus();
}

let espera = null;
$('estoque-busca').addEventListener('input', () => {
  clearTimeout(espera);
  espera = setTimeout(buscar, 200);
});
$('estoque-busca').addEventListener('keydown', (e) => {
  if (e.key === 'ArrowDown' || e.key === 'Enter') {
    e.preventDefault();
    clearTimeout(espera);
    buscar().then(() => $('estoque-produtos').focus());
  }
});
$('estoque-entrada').addEventListener('click', () => movimentar('registrar_entrada'));
$('estoque-ajuste').addEventListener('click', () => movimentar('ajustar_estoque'));
$('estoque-minimo').addEventListener('click', abaixoDoMinimo);
