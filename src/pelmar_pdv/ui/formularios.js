// Two dialogs that most counter actions share: one amount or short text (with an optional
// reason), and a list to pick from (searched as the operator types, or fixed). Each resolves
// once the action behind it succeeded, or with null when the operator backed out; a refusal is
// shown inside the dialog, which stays open for another try.

import { celula, moverSelecao, prepararDialogo, selecionarLinha } from './dialogos.js';

const $ = (id) => document.getElementById(id);

// The dialog's own keys for this opening, each also a button beside the confirm one. An action
// answers true to close the dialog (its job done), or a message to show inside it.
function ligarTeclas(teclas, extras = {}, area, { argumentos, fechar, erro }) {
  for (const k of Object.keys(teclas)) delete teclas[k];
  for (const extra of area.querySelectorAll('[data-extra]')) extra.remove();
  const primeiro = area.querySelector('button[type=submit]');
  for (const [tecla, { rotulo, acao: executar }] of Object.entries(extras)) {
    const acao = async () => {
      const resultado = await executar(...argumentos());
      if (resultado === true) fechar();
      else if (typeof resultado === 'string') erro(resultado);
    };
    teclas[tecla] = acao;
    if (!rotulo) continue;
    const botao = document.createElement('button');
    botao.type = 'button';
    botao.dataset.extra = tecla;
    botao.append(document.createTextNode(`${rotulo} `));
    const kbd = document.createElement('kbd');
    kbd.textContent = tecla;
    botao.append(kbd);
    botao.addEventListener('click', () => acao());
    area.insertBefore(botao, primeiro);
  }
}

// The configuration of the dialog now open, with the one way its promise ends.
function emEspera(config, resolve, esquecer) {
  return {
    ...config,
    resolver: (valor) => {
      esquecer();
      resolve(valor);
    },
  };
}

// ---- one value ----

const teclasValor = {};
let configValor = null;
let dialogoValor = null;

// config: {titulo, explicacao, rotulo, valor, modo ('decimal'|'numeric'|'text'), tipo
// ('password'), motivo: {rotulo} or null, confirmar(texto, motivo) -> true, or a message to show,
// rotuloConfirmar, teclas: {F7: {rotulo, acao(texto)}}}.
export function pedirValor(config) {
  dialogoValor ??= prepararDialogo($('dialogo-valor'), {
    enviar: async () => {
      const c = configValor;
      const resultado = await c.confirmar($('valor-campo').value, $('valor-motivo').value);
      if (resultado === true) {
        c.resolver(true);
        return true;
      }
      if (typeof resultado === 'string') {
        $('valor-erro').textContent = resultado;
        $('valor-campo').select();
      }
      return false;
    },
    cancelar: () => configValor?.resolver(null),
    teclas: teclasValor,
  });
  return new Promise((resolve) => {
    configValor = emEspera(config, resolve, () => (configValor = null));
    $('valor-titulo').textContent = config.titulo;
    $('valor-explicacao').textContent = config.explicacao ?? '';
    $('valor-explicacao').hidden = !config.explicacao;
    $('valor-rotulo').textContent = config.rotulo;
    const campo = $('valor-campo');
    campo.value = config.valor ?? '';
    campo.type = config.tipo ?? 'text';
    campo.inputMode = config.modo ?? 'decimal';
    $('valor-motivo-campo').hidden = !config.motivo;
    $('valor-motivo-rotulo').textContent = config.motivo?.rotulo ?? 'Motivo';
    $('valor-motivo').value = '';
    $('valor-erro').textContent = '';
    $('valor-confirmar').firstChild.textContent = `${config.rotuloConfirmar ?? 'Confirmar'} `;
    ligarTeclas(teclasValor, config.teclas, $('dialogo-valor').querySelector('.acoes'), {
      argumentos: () => [campo.value],
      fechar: () => {
        dialogoValor.fechar();
        configValor?.resolver(true);
      },
      erro: (texto) => ($('valor-erro').textContent = texto),
    });
    dialogoValor.abrir(campo);
    campo.select();
  });
}

// ---- a list to pick from ----

const teclasLista = {};
let configLista = null;
let dialogoLista = null;
let itensDaLista = [];
let termoDaLista = null;
let esperaBusca = null;
let buscaAtual = 0;

function linhaSelecionada() {
  const linha = $('lista-linhas').querySelector('tr.selecionada');
  return linha ? itensDaLista[Number(linha.dataset.indice)] : null;
}

function desenharLista(itens, termo) {
  const c = configLista;
  itensDaLista = itens;
  termoDaLista = termo;
  $('lista-linhas').replaceChildren(
    ...itens.map((item, i) => {
      const tr = document.createElement('tr');
      tr.dataset.indice = String(i);
      c.linha(item).forEach((texto, j) => tr.append(celula(texto, c.colunas[j]?.classe ?? '')));
      tr.addEventListener('click', () => selecionarLinha($('lista-linhas'), i));
      tr.addEventListener('dblclick', () => $('dialogo-lista').querySelector('form').requestSubmit());
      return tr;
    }),
  );
  $('lista-vazia').textContent = itens.length ? '' : (c.vazio?.(termo) ?? 'Nada encontrado.');
  $('lista-vazia').hidden = itens.length > 0;
  const inicial = c.selecionar ? itens.findIndex(c.selecionar) : 0;
  if (itens.length) selecionarLinha($('lista-linhas'), Math.max(0, inicial));
}

async function buscarNaLista(termo) {
  const c = configLista;
  const vez = ++buscaAtual;
  const itens = await c.buscar(termo);
  if (vez !== buscaAtual || configLista !== c) return;
  if (itens === null) return; // the refusal was shown
  if (typeof itens === 'string') {
    $('lista-erro').textContent = itens; // the refusal, for the list to show
    return;
  }
  $('lista-erro').textContent = '';
  desenharLista(itens, termo);
}

// config: {titulo, rotulo, termo, colunas: [{titulo, classe}], linha(item) -> texts,
// buscar(termo) -> items, a refusal to show, or null when it was shown, fixa (the list does not change as one types), vazio(termo),
// selecionar(item) -> bool, escolher(item, termo) -> true to close, or a message,
// teclas: {F8: {rotulo, acao(item, termo) -> true to close, a message, or nothing}}}.
export function escolherNaLista(config) {
  dialogoLista ??= prepararDialogo($('dialogo-lista'), {
    enviar: async () => {
      const c = configLista;
      const termo = $('lista-termo').value;
      // A term typed since the last search is searched first: a single match is chosen at
      // once, several wait for the operator's pick.
      if (!c.fixa && termo !== termoDaLista) {
        clearTimeout(esperaBusca);
        await buscarNaLista(termo);
        if (itensDaLista.length !== 1 || termoDaLista !== termo) return false;
      }
      const item = linhaSelecionada();
      if (!item && !c.semItem) return false;
      const resultado = await c.escolher(item, termo);
      if (resultado === true) {
        c.resolver(item ?? true);
        return true;
      }
      if (typeof resultado === 'string') $('lista-erro').textContent = resultado;
      return false;
    },
    cancelar: () => configLista?.resolver(null),
    teclas: teclasLista,
  });
  return new Promise((resolve) => {
    configLista = emEspera(config, resolve, () => (configLista = null));
    $('lista-titulo').textContent = config.titulo;
    $('lista-rotulo').textContent = config.rotulo;
    const termo = $('lista-termo');
    termo.value = config.termo ?? '';
    termo.inputMode = config.modo ?? 'text';
    $('lista-erro').textContent = '';
    const cabecalho = document.createElement('tr');
    for (const coluna of config.colunas) {
      const th = document.createElement('th');
      th.textContent = coluna.titulo;
      if (coluna.classe) th.className = coluna.classe;
      cabecalho.append(th);
    }
    $('lista-cabecalho').replaceChildren(cabecalho);
    $('lista-linhas').replaceChildren();
    $('lista-vazia').textContent = 'Buscando…';
    $('lista-vazia').hidden = false;
    itensDaLista = [];
    termoDaLista = null;
    ligarTeclas(teclasLista, config.teclas, $('lista-acoes'), {
      argumentos: () => [linhaSelecionada(), termo.value],
      fechar: () => {
        dialogoLista.fechar();
        configLista?.resolver(true);
      },
      erro: (texto) => ($('lista-erro').textContent = texto),
    });
    $('lista-acoes').querySelector('button[type=submit]').firstChild.textContent = `${config.rotuloEscolher ?? 'Escolher'} `;
    dialogoLista.abrir(termo);
    buscarNaLista(termo.value);
  });
}

// Reloads a fixed list (after an action on one of its rows changed it).
export function recarregarLista() {
  if (configLista) buscarNaLista($('lista-termo').value);
}

export function mensagemDaLista(texto) {
  $('lista-erro').textContent = texto;
}

$('lista-termo').addEventListener('keydown', (evento) => {
  if (evento.key === 'ArrowDown' || evento.key === 'ArrowUp') {
    evento.preventDefault();
    moverSelecao($('lista-linhas'), evento.key === 'ArrowDown' ? 1 : -1);
    configLista?.aoMover?.(linhaSelecionada());
  } else if (evento.key === 'PageDown' || evento.key === 'PageUp') {
    evento.preventDefault();
    moverSelecao($('lista-linhas'), evento.key === 'PageDown' ? 8 : -8);
    configLista?.aoMover?.(linhaSelecionada());
  }
});

$('lista-termo').addEventListener('input', () => {
  const c = configLista;
  if (!c) return;
  if (c.fixa) {
    c.aoDigitar?.($('lista-termo').value, itensDaLista, (i) => selecionarLinha($('lista-linhas'), i));
    return;
  }
  clearTimeout(esperaBusca);
  esperaBusca = setTimeout(() => buscarNaLista($('lista-termo').value), 250);
});
