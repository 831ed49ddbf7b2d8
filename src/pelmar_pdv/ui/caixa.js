// The cash register at the counter: opening with the change fund, withdrawal and supply (the
// supervisor dialog steps in where the operator lacks the right), the reading of the session
// and the closing count, blind when the company asks for it. Every figure is the back end's.

import { chamar, chamarNoFormulario } from './ponte.js';
import { abrirMenu, prepararDialogo } from './dialogos.js';
import { atualizarEstado, estado } from './estado.js';
import { pedirValor } from './formularios.js';
import { temPermissao } from './sessao.js';
import * as fmt from './formato.js';

const $ = (id) => document.getElementById(id);

function avisar(mensagem, tipo = 'sucesso') {
  document.dispatchEvent(new CustomEvent('pelmar:aviso', { detail: { mensagem, tipo } }));
}

const TRATAMENTOS = {
  Nenhum: 'Nenhum',
  DescontarOperador: 'Descontar do operador',
  CobrirComFundo: 'Cobrir com o fundo de troco',
  RecolherSobra: 'Recolher a sobra',
  Abonado: 'Abonado',
};

// ---- the summary of a session, open or closed ----

function linhaResumo(lista, rotulo, texto, classe = '') {
  const dt = document.createElement('dt');
  dt.textContent = rotulo;
  const dd = document.createElement('dd');
  dd.textContent = texto;
  if (classe) dd.className = classe;
  lista.append(dt, dd);
}

function desenharResumo(area, r, { fechado = false } = {}) {
  const principal = document.createElement('dl');
  principal.className = 'resumo-valores';
  linhaResumo(principal, 'Operador', r.operador ?? '—');
  linhaResumo(principal, 'Abertura', `${fmt.dataHora(r.data_abertura)} · ${fmt.reais(r.valor_abertura)}`);
  linhaResumo(principal, `Vendas (${r.vendas ?? 0})`, fmt.reais(r.total_vendas));
  linhaResumo(principal, 'Devoluções e cancelamentos', fmt.reais(r.devolucoes));
  linhaResumo(principal, 'Total líquido', fmt.reais(r.total_liquido));
  linhaResumo(principal, 'Sangrias', fmt.reais(r.sangrias));
  linhaResumo(principal, 'Suprimentos', fmt.reais(r.suprimentos));
  if ('saldo_dinheiro' in r && !fechado) linhaResumo(principal, 'Dinheiro esperado na gaveta', fmt.reais(r.saldo_dinheiro), 'destaque');
  if (fechado) {
    linhaResumo(principal, 'Fechamento', fmt.dataHora(r.data_fechamento));
    linhaResumo(principal, 'Valor contado', fmt.reais(r.valor_informado), 'destaque');
    linhaResumo(principal, 'Valor esperado', fmt.reais(r.valor_calculado), 'destaque');
    const diferenca = r.diferenca ?? 0;
    linhaResumo(
      principal,
      'Diferença',
      `${fmt.reais(diferenca)}${diferenca > 0 ? ' (sobra)' : diferenca < 0 ? ' (falta)' : ''}`,
      `destaque ${diferenca < 0 ? 'negativo' : ''}`,
    );
    linhaResumo(principal, 'Tratamento', TRATAMENTOS[r.tratamento_diferenca] ?? r.tratamento_diferenca ?? '—');
  }
  const formas = Object.entries(r.por_forma ?? {});
  const porForma = document.createElement('dl');
  porForma.className = 'resumo-formas';
  for (const [forma, valor] of formas) linhaResumo(porForma, forma, fmt.reais(valor));
  const titulo = document.createElement('h3');
  titulo.textContent = 'Por forma de pagamento';
  const partes = [principal];
  if (formas.length) partes.push(titulo, porForma);
  if (r.cego && !fechado) {
    const nota = document.createElement('p');
    nota.className = 'explicacao';
    nota.textContent = 'Fechamento cego: o valor esperado aparece depois do fechamento.';
    partes.push(nota);
  }
  area.replaceChildren(...partes);
}

const dialogoResumo = prepararDialogo($('dialogo-resumo'), {});

export function mostrarResumo(titulo, resposta, opcoes) {
  $('resumo-titulo').textContent = titulo;
  desenharResumo($('resumo-conteudo'), resposta, opcoes);
  dialogoResumo.abrir($('dialogo-resumo').querySelector('button[type=submit]'));
}

// ---- actions ----

async function abrirCaixa() {
  await pedirValor({
    titulo: 'Abertura do caixa',
    rotulo: 'Fundo de troco em R$ (vazio: sem fundo)',
    rotuloConfirmar: 'Abrir o caixa',
    confirmar: async (texto) => {
      const resposta = await chamarNoFormulario('abrir_caixa', texto.trim() || '0');
      if (!resposta?.ok) return resposta?.erro ?? 'O caixa não foi aberto.';
      avisar(`Caixa aberto com fundo de ${fmt.reais(resposta.valor_abertura)}.`);
      await atualizarEstado();
      return true;
    },
  });
}

function movimento(operacao, titulo, rotulo, feito) {
  return pedirValor({
    titulo,
    rotulo,
    motivo: { rotulo: 'Motivo (opcional)' },
    rotuloConfirmar: 'Registrar',
    confirmar: async (texto, motivo) => {
      if (!texto.trim()) return 'Informe o valor.';
      const resposta = await chamarNoFormulario(operacao, texto.trim(), motivo.trim());
      if (!resposta?.ok) return resposta?.erro ?? 'Nada foi registrado.';
      const autorizado = resposta.autorizado_por ? ` Autorizado por ${resposta.autorizado_por}.` : '';
      avisar(`${feito} Dinheiro em caixa: ${fmt.reais(resposta.saldo)}.${autorizado}`);
      await atualizarEstado();
      return true;
    },
  });
}

async function leituraX() {
  const resposta = await chamar('resumo_caixa');
  if (resposta?.ok) mostrarResumo(`Leitura do caixa nº ${resposta.id}`, resposta);
}

// ---- closing ----

async function enviarFechamento() {
  const valor = $('fechamento-valor').value.trim();
  if (!valor) {
    $('fechamento-erro').textContent = 'Informe o valor contado na gaveta.';
    $('fechamento-valor').focus();
    return false;
  }
  const resposta = await chamarNoFormulario('fechar_caixa', valor, $('fechamento-tratamento').value, $('fechamento-observacao').value.trim());
  if (!resposta?.ok) {
    if (resposta?.requer_login) return true;
    const erro = resposta?.erro ?? 'O caixa não foi fechado.';
    $('fechamento-erro').textContent = erro;
    // A difference needs a treatment: the choice is the next thing to do.
    if ($('fechamento-tratamento').value === 'Nenhum' && /diferen/i.test(erro)) $('fechamento-tratamento').focus();
    else $('fechamento-valor').select();
    return false;
  }
  await atualizarEstado();
  // The closing answers every value, the expected amount included even when it was blind.
  requestAnimationFrame(() => mostrarResumo(`Caixa nº ${resposta.id} fechado`, resposta, { fechado: true }));
  return true;
}

const dialogoFechamento = prepararDialogo($('dialogo-fechamento'), { enviar: enviarFechamento });

async function fecharCaixa() {
  $('fechamento-valor').value = '';
  $('fechamento-tratamento').value = 'Nenhum';
  $('fechamento-observacao').value = '';
  $('fechamento-erro').textContent = '';
  const area = $('fechamento-resumo');
  area.replaceChildren();
  // The reading needs its own right; without it the operator just counts. A blind closing shows
  // no figure at all: the opening, the sales in cash and the withdrawals would add up to the
  // very amount it hides.
  if (!estado?.fechamento_cego && temPermissao('LeituraX')) {
    const resposta = await chamarNoFormulario('resumo_caixa');
    if (resposta?.ok) desenharResumo(area, resposta);
  }
  if (!area.childElementCount) {
    const nota = document.createElement('p');
    nota.className = 'explicacao';
    nota.textContent = estado?.fechamento_cego
      ? 'Fechamento cego: conte o dinheiro da gaveta e informe o valor; o esperado aparece depois.'
      : 'Conte o dinheiro da gaveta e informe o valor.';
    area.append(nota);
  }
  dialogoFechamento.abrir($('fechamento-valor'));
}

// The drawer opened with no sale (change for a customer, a note checked): the key of a
// withdrawal, or a supervisor who holds it; the back end records who opened it.
async function abrirGaveta(emVenda) {
  if (emVenda) {
    avisar('Termine ou cancele a venda em andamento antes de abrir a gaveta.', 'erro');
    return;
  }
  const resposta = await chamar('abrir_gaveta');
  if (resposta?.ok) avisar(`Gaveta aberta${resposta.autorizado_por ? ` — autorizado por ${resposta.autorizado_por}` : ''}.`);
}

// `vendaEmAndamento`: a sale is under way, so the drawer stays shut.
export async function menuDoCaixa({ vendaEmAndamento = false } = {}) {
  const aberto = Boolean(estado?.caixa_aberto);
  await abrirMenu(aberto ? `Caixa nº ${estado.caixa_id}` : 'Caixa fechado', [
    aberto ? null : { rotulo: 'Abrir o caixa', acao: abrirCaixa },
    aberto ? { rotulo: 'Sangria (retirada)', acao: () => movimento('sangria', 'Sangria', 'Valor retirado em R$', 'Sangria registrada.') } : null,
    aberto ? { rotulo: 'Suprimento (entrada)', acao: () => movimento('suprimento', 'Suprimento', 'Valor colocado em R$', 'Suprimento registrado.') } : null,
    aberto ? { rotulo: 'Leitura X (resumo do caixa)', acao: leituraX } : null,
    aberto ? { rotulo: 'Fechar o caixa', acao: fecharCaixa } : null,
    { rotulo: 'Abrir a gaveta (sem venda)', acao: () => abrirGaveta(vendaEmAndamento) },
  ]);
}

// Offered right after a sign-in when the operator has no cash session open.
export function oferecerAbertura() {
  if (!estado?.caixa_aberto) return abrirCaixa();
  return null;
}
