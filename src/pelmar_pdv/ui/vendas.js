// The sales already recorded: the last ones of the terminal's file with their fiscal note, a
// cancellation (with the supervisor dialog where the operator lacks the right), a return or
// exchange, which first shows what of the sale can still come back, the NFC-e issued again
// for a sale whose note did not come out, and a sale's receipt or DANFCe printed again.
// The list itself is offered with the group's Historico key.

import { chamarNoFormulario } from './ponte.js';
import { exigirPermissao } from './sessao.js';
import { abrirMenu, celula, prepararDialogo } from './dialogos.js';
import { atualizarEstado } from './estado.js';
import { escolherNaLista, mensagemDaLista, pedirValor, recarregarLista } from './formularios.js';
import { avisosDosDocumentos, mostrarResultado } from './venda.js';
import { emitirNfceDaVenda } from './fiscal.js';
import * as fmt from './formato.js';

const $ = (id) => document.getElementById(id);

function avisar(mensagem, tipo = 'sucesso') {
  document.dispatchEvent(new CustomEvent('pelmar:aviso', { detail: { mensagem, tipo } }));
}

// A number typed by the operator goes as a number; anything else goes as typed, for the back
// end to refuse with its own message.
function numeroDigitado(texto) {
  const t = String(texto).trim();
  return /^\d{1,15}$/.test(t) ? Number(t) : t;
}

async function cancelar(numero) {
  return pedirValor({
    titulo: `Cancelar a venda nº ${numero}`,
    explicacao: 'O estoque volta e, com o caixa aberto, o valor sai do caixa.',
    rotulo: 'Motivo do cancelamento',
    modo: 'text',
    rotuloConfirmar: 'Cancelar a venda',
    confirmar: async (motivo) => {
      if (!motivo.trim()) return 'Informe o motivo do cancelamento.';
      const resposta = await chamarNoFormulario('cancelar_venda', numero, motivo.trim());
      if (!resposta?.ok) return resposta?.erro ?? 'A venda não foi cancelada.';
      const autorizado = resposta.autorizado_por ? ` Autorizado por ${resposta.autorizado_por}.` : '';
      avisar(`Venda nº ${resposta.numero} cancelada.${autorizado}`);
      mostrarResultado(`Venda nº ${resposta.numero} cancelada`, { detalhe: autorizado.trim() });
      await atualizarEstado();
      return true;
    },
  });
}

// ---- return or exchange ----

let devolucao = null;

async function enviarDevolucao() {
  const d = devolucao;
  const itens = [];
  for (const entrada of $('devolucao-linhas').querySelectorAll('input')) {
    const texto = entrada.value.trim();
    if (texto) itens.push({ produto_id: Number(entrada.dataset.produto), quantidade: texto });
  }
  if (!itens.length) {
    $('devolucao-erro').textContent = 'Informe a quantidade de ao menos um item.';
    $('devolucao-linhas').querySelector('input')?.focus();
    return false;
  }
  const motivo = $('devolucao-motivo').value.trim();
  if (!motivo) {
    $('devolucao-erro').textContent = 'Informe o motivo.';
    $('devolucao-motivo').focus();
    return false;
  }
  const tipo = $('devolucao-tipo').value;
  const resposta = await chamarNoFormulario('registrar_devolucao', d.numero, itens, motivo, tipo);
  if (!resposta?.ok) {
    if (resposta?.requer_login) return true;
    $('devolucao-erro').textContent = resposta?.erro ?? 'Nada foi registrado.';
    return false;
  }
  const rotulo = tipo === 'Troca' ? 'Troca' : 'Devolução';
  const detalhe =
    tipo === 'Troca'
      ? `Crédito para a próxima compra: ${fmt.reais(resposta.credito)}`
      : `Valor devolvido: ${fmt.reais(resposta.total)}`;
  mostrarResultado(`${rotulo} nº ${resposta.numero} da venda nº ${d.numero}`, {
    detalhe,
    avisos: avisosDosDocumentos(resposta),
  });
  avisar(`${rotulo} nº ${resposta.numero} registrada. ${detalhe}.`);
  await atualizarEstado();
  d.resolver(true);
  return true;
}

const dialogoDevolucao = prepararDialogo($('dialogo-devolucao'), {
  enviar: enviarDevolucao,
  cancelar: () => devolucao?.resolver(null),
});

async function devolver(numero) {
  const disponiveis = await chamarNoFormulario('itens_disponiveis_devolucao', numero);
  if (!disponiveis?.ok) return disponiveis?.erro ?? 'Não foi possível ler a venda.';
  if (!disponiveis.itens?.length) return `A venda nº ${disponiveis.numero} não tem mais itens a devolver.`;
  $('devolucao-titulo').textContent = `Devolução ou troca da venda nº ${disponiveis.numero} (${disponiveis.forma_pagamento})`;
  $('devolucao-linhas').replaceChildren(
    ...disponiveis.itens.map((item) => {
      const tr = document.createElement('tr');
      const td = document.createElement('td');
      td.className = 'num';
      const entrada = document.createElement('input');
      entrada.inputMode = 'decimal';
      entrada.dataset.produto = String(item.produto_id);
      entrada.setAttribute('aria-label', `Quantidade a devolver de ${item.descricao}`);
      entrada.className = 'quantidade-devolver';
      td.append(entrada);
      tr.append(celula(item.descricao), celula(fmt.quantidade(item.quantidade_disponivel), 'num'), celula(fmt.reais(item.valor_unitario), 'num'), td);
      return tr;
    }),
  );
  $('devolucao-tipo').value = 'Devolucao';
  $('devolucao-motivo').value = '';
  $('devolucao-erro').textContent = '';
  return new Promise((resolve) => {
    devolucao = {
      numero: disponiveis.numero,
      resolver: (v) => {
        devolucao = null;
        resolve(v);
      },
    };
    dialogoDevolucao.abrir($('devolucao-linhas').querySelector('input'));
  });
}

// ---- the NFC-e of a sale left without one ----

// The list shows sales by number; the issue takes the sale's id, which only the list knows.
async function emitirNfce(venda, termo) {
  const numero = alvo(venda, termo);
  if (numero === null) return 'Escolha a venda na lista ou digite o número.';
  const escolhida = venda && String(venda.numero) === String(numero) ? venda : null;
  if (!escolhida) return `Escolha a venda nº ${numero} na lista para emitir a NFC-e.`;
  mensagemDaLista('Emitindo a NFC-e…');
  const situacao = await emitirNfceDaVenda(escolhida.id);
  if (!situacao) return undefined;
  mostrarResultado(`Venda nº ${escolhida.numero} · ${fmt.reais(escolhida.total)}`, { fiscal: situacao });
  if (situacao.classe !== 'autorizada') return situacao.texto;
  // The list shows the note now; the reload clears the message line.
  recarregarLista();
  avisar(situacao.texto);
  return undefined;
}

// ---- printed again ----

// The receipt or the DANFCe of the sale chosen in the list (the list knows the sale's id).
async function reimprimir(venda, termo, operacao) {
  const numero = alvo(venda, termo);
  if (numero === null) return 'Escolha a venda na lista ou digite o número.';
  const escolhida = venda && String(venda.numero) === String(numero) ? venda : null;
  if (!escolhida) return `Escolha a venda nº ${numero} na lista para reimprimir.`;
  mensagemDaLista(operacao === 'reimprimir_nfce' ? 'Imprimindo o DANFCe…' : 'Imprimindo o cupom…');
  const r = await chamarNoFormulario(operacao, escolhida.id);
  if (!r || r.requer_login) return undefined;
  if (!r.ok) return r.erro ?? 'Nada foi impresso.';
  mensagemDaLista('');
  avisar(operacao === 'reimprimir_nfce' ? `DANFCe da venda nº ${escolhida.numero} impresso de novo.` : `Cupom da venda nº ${escolhida.numero} impresso de novo${r.porta ? ` em ${r.porta}` : ''}.`);
  return undefined;
}

// A sale whose NFC-e the consumer can have on paper: authorized, or issued offline and waiting.
function temDanfce(venda) {
  return venda?.nota?.modelo === 'NFC-e' && (venda.nota.situacao === 'Autorizada' || venda.situacao_nfce === 'Contingencia');
}

function descreverNota(nota, situacaoNfce) {
  if (!nota) return '';
  if (situacaoNfce === 'Contingencia') return `${nota.modelo} ${nota.numero} em contingência (pendente)`;
  return nota.numero ? `${nota.modelo} ${nota.numero} ${nota.situacao}` : `${nota.modelo} ${nota.situacao}`;
}

// ---- the list ----

function alvo(venda, termo) {
  const digitado = termo.trim();
  if (digitado) return numeroDigitado(digitado);
  return venda?.numero ?? null;
}

async function agirSobre(acao, venda, termo) {
  const numero = alvo(venda, termo);
  if (numero === null) return 'Escolha a venda na lista ou digite o número.';
  const resultado = await acao(numero);
  if (typeof resultado === 'string') return resultado;
  if (resultado) {
    mensagemDaLista('');
    recarregarLista();
  }
  return undefined;
}

export function abrirVendas() {
  if (!exigirPermissao('Historico')) return null;
  return escolherNaLista({
    titulo: 'Últimas vendas',
    rotulo: 'Número da venda (ou escolha com as setas)',
    modo: 'numeric',
    fixa: true,
    semItem: true,
    rotuloEscolher: 'Ações',
    colunas: [
      { titulo: 'Nº', classe: 'num' },
      { titulo: 'Data' },
      { titulo: 'Pagamento' },
      { titulo: 'Total', classe: 'num' },
      { titulo: 'Situação' },
      { titulo: 'Nota fiscal' },
    ],
    linha: (v) => [String(v.numero), fmt.dataHora(v.data), v.forma_pagamento, fmt.reais(v.total), v.status, descreverNota(v.nota, v.situacao_nfce)],
    vazio: () => 'Nenhuma venda registrada ainda.',
    buscar: async () => {
      const resposta = await chamarNoFormulario('ultimas_vendas', 20);
      if (!resposta?.ok) {
        mensagemDaLista(resposta?.erro ?? 'Não foi possível ler as vendas.');
        return [];
      }
      return resposta.vendas ?? [];
    },
    aoDigitar: (texto, itens, selecionar) => {
      const i = itens.findIndex((v) => String(v.numero) === texto.trim());
      if (i >= 0) selecionar(i);
    },
    aoMover: (venda) => {
      if (venda) $('lista-termo').value = String(venda.numero);
    },
    escolher: async (venda, termo) => {
      const numero = alvo(venda, termo);
      if (numero === null) return 'Escolha a venda na lista ou digite o número.';
      let resultado;
      await abrirMenu(`Venda nº ${numero}`, [
        { rotulo: 'Cancelar a venda', acao: async () => (resultado = await agirSobre(cancelar, venda, termo)) },
        { rotulo: 'Devolução ou troca', acao: async () => (resultado = await agirSobre(devolver, venda, termo)) },
        { rotulo: 'Emitir a NFC-e', acao: async () => (resultado = await emitirNfce(venda, termo)) },
        { rotulo: 'Reimprimir o cupom', acao: async () => (resultado = await reimprimir(venda, termo, 'reimprimir')) },
        temDanfce(venda)
          ? { rotulo: 'Reimprimir o DANFCe', acao: async () => (resultado = await reimprimir(venda, termo, 'reimprimir_nfce')) }
          : null,
      ]);
      return resultado;
    },
    teclas: {
      F8: { rotulo: 'Cancelar venda', acao: (venda, termo) => agirSobre(cancelar, venda, termo) },
      F6: { rotulo: 'Devolução/troca', acao: (venda, termo) => agirSobre(devolver, venda, termo) },
      F7: { rotulo: 'Emitir NFC-e', acao: (venda, termo) => emitirNfce(venda, termo) },
      F9: { rotulo: 'Reimprimir', acao: (venda, termo) => reimprimir(venda, termo, temDanfce(venda) ? 'reimprimir_nfce' : 'reimprimir') },
    },
  });
}
