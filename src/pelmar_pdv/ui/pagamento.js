// Paying and recording the sale. The first step asks "CPF/CNPJ na nota?" (Enter on empty goes
// on without one; a document the back end finds wrong is refused there and then). The forms
// offered are the station's (`formas_pagamento`), or
// cash alone when none is registered. One form pays the whole total; F3 enters the typed amount
// under the chosen form as one part and leaves the rest for the next, so a sale is split over
// several forms. What remains and the change are worked out here in whole cents from the back
// end's total, only to show them: the back end checks the parts again and gives the change it
// recorded. A credit sale takes its payment condition; a card its brand and slip authorization
// when the operator types them; F2 names the recipient of an NF-e instead of the NFC-e.
// Printing failures and the fiscal outcome of a recorded sale are shown beside it: the sale
// stands whatever its documents did.

import { chamar, chamarNoFormulario } from './ponte.js';
import { prepararDialogo } from './dialogos.js';
import { pedirValor } from './formularios.js';
import { atualizarEstado } from './estado.js';
import { escolherDestinatarioNfe, situacaoFiscal } from './fiscal.js';
import * as fmt from './formato.js';
import {
  avisosDosDocumentos,
  calculoAtual,
  itensParaEnvio,
  limparVenda,
  mostrarResultado,
  vendaAtual,
  vendaEmAndamento,
} from './venda.js';

const $ = (id) => document.getElementById(id);

const SO_DINHEIRO = [{ id: null, nome: 'Dinheiro', tipo: 'Dinheiro', aceita_parcelas: false }];

let formas = [];
let escolhida = 0;
let condicoes = null;
// The NF-e recipient chosen for this payment ({id, nome, cpf_cnpj}), and whether the company
// issues NF-e here at all (the F2 choice is offered only then).
let destinatarioNfe = null;
let nfeHabilitada = false;
let partes = []; // {forma, centavos, bandeira, autorizacao}: the parts entered with F3
let documento = ''; // the consumer's CPF/CNPJ digits for the note, as the back end checked them

const CARTOES = ['Cartao Credito', 'Cartao Debito', 'Pix'];

// The kinds the back end gives a meaning to travel as the kind, so the drawer and the credit
// rules see them whatever the form is called; any other form travels by its name, which keeps
// two card brands apart in the cash summary.
function formaParaEnvio(forma) {
  return forma.tipo === 'Dinheiro' || forma.tipo === 'Crediario' ? forma.tipo : forma.nome;
}

function total() {
  return calculoAtual()?.total ?? 0;
}

function lancado() {
  return partes.reduce((soma, p) => soma + p.centavos, 0);
}

// What is still to pay once the parts entered are counted (never below zero).
function restante() {
  return Math.max(0, fmt.centavosDoTotal(total()) - lancado());
}

function desenharPartes() {
  $('pagamento-partes').replaceChildren(
    ...partes.map((p) => {
      const item = document.createElement('li');
      const nome = document.createElement('span');
      nome.textContent = p.forma.nome;
      const valor = document.createElement('span');
      valor.textContent = fmt.reaisDeCentavos(p.centavos);
      item.append(nome, valor);
      return item;
    }),
  );
  const falta = restante();
  $('pagamento-total').textContent = partes.length
    ? `${fmt.reais(total())} · falta ${fmt.reaisDeCentavos(falta)}`
    : fmt.reais(total());
}

function previsaoDoTroco() {
  const area = $('pagamento-troco');
  const texto = $('pagamento-recebido').value;
  const devido = restante();
  area.className = 'troco-previsto';
  if (!texto.trim()) {
    area.textContent = partes.length && devido === 0 ? 'Pagamentos cobrem o total' : 'Sem troco (valor exato)';
    return;
  }
  const recebido = fmt.centavosDigitados(texto);
  if (recebido === null) {
    area.textContent = 'Valor recebido inválido';
    area.classList.add('falta');
  } else if (recebido < devido) {
    area.textContent = `Falta ${fmt.reaisDeCentavos(devido - recebido)}`;
    area.classList.add('falta');
  } else {
    area.textContent = `Troco ${fmt.reaisDeCentavos(recebido - devido)}`;
    area.classList.add('troco');
  }
}

function desenharFormas() {
  $('pagamento-formas').replaceChildren(
    ...formas.map((forma, i) => {
      const opcao = document.createElement('div');
      opcao.className = 'forma';
      opcao.setAttribute('role', 'radio');
      opcao.setAttribute('aria-checked', String(i === escolhida));
      opcao.tabIndex = i === escolhida ? 0 : -1;
      const tecla = document.createElement('kbd');
      tecla.textContent = String(i + 1);
      opcao.append(tecla, document.createTextNode(forma.nome));
      opcao.addEventListener('click', () => escolher(i, true));
      return opcao;
    }),
  );
}

async function carregarCondicoes() {
  if (condicoes) return condicoes;
  const resposta = await chamarNoFormulario('listar_condicoes_pagamento');
  if (!resposta?.ok) {
    $('pagamento-erro').textContent = resposta?.erro ?? 'Não foi possível ler as condições de pagamento.';
    return [];
  }
  condicoes = resposta.condicoes ?? [];
  return condicoes;
}

async function escolher(indice, moverFoco) {
  escolhida = indice;
  desenharFormas();
  const forma = formas[indice];
  $('pagamento-erro').textContent = '';
  const crediario = forma.tipo === 'Crediario';
  $('pagamento-crediario').hidden = !crediario;
  $('pagamento-cartao').hidden = !CARTOES.includes(forma.tipo);
  if (crediario) {
    const cliente = vendaAtual().cliente;
    $('pagamento-credito').textContent = cliente
      ? `${cliente.nome}: crédito disponível ${fmt.reais(cliente.credito_disponivel)}`
      : 'Identifique o cliente (F4) antes de vender no crediário.';
    const lista = await carregarCondicoes();
    const seletor = $('pagamento-condicao');
    const anterior = seletor.value;
    seletor.replaceChildren(
      ...lista.map((c) => {
        const opcao = document.createElement('option');
        opcao.value = String(c.id);
        const juros = c.taxa_juros_mensal ? `, ${fmt.valor(c.taxa_juros_mensal)}% a.m.` : '';
        opcao.textContent = `${c.nome} (${c.numero_parcelas}x${juros})`;
        return opcao;
      }),
    );
    if (anterior) seletor.value = anterior;
  }
  if (moverFoco) {
    // Every form takes its amount (empty: what remains); a credit sale first its condition.
    if (crediario && $('pagamento-condicao').options.length) $('pagamento-condicao').focus();
    else if (!crediario) $('pagamento-recebido').focus();
    else $('pagamento-formas').children[indice]?.focus();
  } else {
    $('pagamento-formas').children[indice]?.focus();
  }
}

// The part the operator is entering now: the chosen form with the amount typed, or what remains.
function parteAtual() {
  const forma = formas[escolhida];
  const texto = $('pagamento-recebido').value.trim();
  const centavos = texto ? fmt.centavosDigitados(texto) : restante();
  if (centavos === null || centavos <= 0) {
    $('pagamento-erro').textContent = 'Valor inválido. Use, por exemplo, 50 ou 50,00.';
    $('pagamento-recebido').select();
    return null;
  }
  if (forma.tipo !== 'Dinheiro' && centavos > restante()) {
    $('pagamento-erro').textContent = 'Só o pagamento em dinheiro pode ter troco.';
    $('pagamento-recebido').select();
    return null;
  }
  const cartao = CARTOES.includes(forma.tipo);
  return {
    forma,
    centavos,
    bandeira: cartao ? $('pagamento-bandeira').value : '',
    autorizacao: cartao ? $('pagamento-autorizacao').value.trim() : '',
  };
}

function limparCampos() {
  $('pagamento-recebido').value = '';
  $('pagamento-bandeira').value = '';
  $('pagamento-autorizacao').value = '';
}

// F3: the typed amount under the chosen form becomes one part; the next form pays the rest.
function lancarParte() {
  $('pagamento-erro').textContent = '';
  if (restante() === 0) {
    $('pagamento-erro').textContent = 'Os pagamentos já cobrem o total — Enter finaliza.';
    return;
  }
  const parte = parteAtual();
  if (!parte) return;
  partes.push(parte);
  limparCampos();
  desenharPartes();
  previsaoDoTroco();
  $('pagamento-formas').children[escolhida]?.focus();
}

function paraEnvio(p) {
  const parte = { forma: formaParaEnvio(p.forma), valor: (p.centavos / 100).toFixed(2) };
  if (p.bandeira) parte.bandeira = p.bandeira;
  if (p.autorizacao) parte.codigo_autorizacao = p.autorizacao;
  return parte;
}

async function finalizar() {
  const forma = formas[escolhida];
  const venda = vendaAtual();
  let pagamento = formaParaEnvio(forma);
  if (partes.length) {
    // The rest, or the amount typed now, is the last part; a split sale travels as its list.
    let ultima = null;
    if (restante() > 0 || $('pagamento-recebido').value.trim()) {
      ultima = parteAtual();
      if (!ultima) return false;
    }
    pagamento = [...partes, ...(ultima ? [ultima] : [])].map(paraEnvio);
  } else if (CARTOES.includes(forma.tipo) && ($('pagamento-bandeira').value || $('pagamento-autorizacao').value.trim())) {
    const unica = parteAtual();
    if (!unica) return false;
    pagamento = [paraEnvio(unica)];
  }
  let recebido = null;
  if (!partes.length && forma.tipo === 'Dinheiro' && $('pagamento-recebido').value.trim()) {
    recebido = fmt.centavosDigitados($('pagamento-recebido').value);
    if (recebido === null) {
      $('pagamento-erro').textContent = 'Valor recebido inválido. Use, por exemplo, 50 ou 50,00.';
      $('pagamento-recebido').select();
      return false;
    }
    if (recebido < fmt.centavosDoTotal(total())) {
      $('pagamento-erro').textContent = 'O valor recebido é menor que o total da venda.';
      $('pagamento-recebido').select();
      return false;
    }
  }
  const condicao = forma.tipo === 'Crediario' && $('pagamento-condicao').value ? Number($('pagamento-condicao').value) : null;
  $('pagamento-erro').textContent = '';
  const argumentos = [
    itensParaEnvio(),
    pagamento,
    venda.cliente?.id ?? null,
    documento,
    venda.desconto || '0',
    venda.pontos || 0,
    condicao,
    destinatarioNfe?.id ?? null,
    venda.pedidoId,
  ];
  // The supervisor who authorized the discount at F5: the back end checks him again now.
  if (venda.autorizacaoDesconto) argumentos.push(venda.autorizacaoDesconto);
  const resposta = await chamarNoFormulario('finalizar_venda', ...argumentos);
  if (!resposta?.ok) {
    if (resposta?.requer_login) return true;
    $('pagamento-erro').textContent = resposta?.erro ?? 'A venda não foi registrada.';
    return false;
  }
  // The change is the one the back end recorded, not the preview's.
  const dividida = Array.isArray(pagamento);
  const troco = dividida
    ? fmt.centavosDoTotal(resposta.troco ?? 0)
    : recebido !== null
      ? recebido - fmt.centavosDoTotal(resposta.total)
      : forma.tipo === 'Dinheiro'
        ? 0
        : null;
  const nomes = dividida ? [...new Set([...partes.map((p) => p.forma.nome), forma.nome])].join(' + ') : forma.nome;
  partes = [];
  limparVenda();
  mostrarResultado(`Venda nº ${resposta.numero} · ${fmt.reais(resposta.total)} · ${nomes}`, {
    troco,
    avisos: avisosDosDocumentos(resposta),
    fiscal: situacaoFiscal(resposta),
  });
  await atualizarEstado();
  return true;
}

function desenharNfe() {
  const linha = $('pagamento-nfe');
  linha.hidden = !nfeHabilitada;
  linha.classList.toggle('escolhido', Boolean(destinatarioNfe));
  $('pagamento-nfe-texto').textContent = destinatarioNfe
    ? `NF-e para ${destinatarioNfe.nome} (${destinatarioNfe.cpf_cnpj}) — F2 muda`
    : 'NF-e para um cliente identificado';
}

// F2: the sale's NF-e recipient, from the document typed for the note or the sale's customer.
async function escolherNfe() {
  if (!nfeHabilitada) {
    $('pagamento-erro').textContent = 'NF-e não está habilitada neste terminal.';
    return;
  }
  const doDestinatario = documento || destinatarioNfe?.cpf_cnpj || vendaAtual().cliente?.cpf_cnpj || '';
  const escolhido = await escolherDestinatarioNfe(doDestinatario);
  if (escolhido) destinatarioNfe = escolhido;
  else if (escolhido === false) destinatarioNfe = null;
  desenharNfe();
  $('pagamento-formas').children[escolhida]?.focus();
}

const dialogo = prepararDialogo($('dialogo-pagamento'), {
  enviar: finalizar,
  cancelar: () => {
    partes = [];
  },
  teclas: { F2: escolherNfe, F3: lancarParte },
});

$('pagamento-recebido').addEventListener('input', previsaoDoTroco);

$('pagamento-formas').addEventListener('keydown', (evento) => {
  if (['ArrowDown', 'ArrowRight', 'ArrowUp', 'ArrowLeft'].includes(evento.key)) {
    evento.preventDefault();
    const passo = evento.key === 'ArrowDown' || evento.key === 'ArrowRight' ? 1 : -1;
    escolher((escolhida + passo + formas.length) % formas.length, false);
  } else if (/^[1-9]$/.test(evento.key) && Number(evento.key) <= formas.length) {
    evento.preventDefault();
    escolher(Number(evento.key) - 1, true);
  }
});

// "000.000.000-00" or "00.000.000/0000-00", for the operator to read back.
function documentoComMascara(d) {
  if (d.length === 11) return `${d.slice(0, 3)}.${d.slice(3, 6)}.${d.slice(6, 9)}-${d.slice(9)}`;
  if (d.length === 14) return `${d.slice(0, 2)}.${d.slice(2, 5)}.${d.slice(5, 8)}/${d.slice(8, 12)}-${d.slice(12)}`;
  return d;
}

// The first step of payment; null when the operator backs out (the sale stays as it was).
async function perguntarDocumento() {
  let conferido = '';
  const seguiu = await pedirValor({
    titulo: 'CPF/CNPJ na nota?',
    explicacao: 'Digite o CPF ou o CNPJ do consumidor, ou pressione Enter para seguir sem ele.',
    rotulo: 'CPF ou CNPJ (vazio: sem documento na nota)',
    modo: 'numeric',
    rotuloConfirmar: 'Seguir',
    confirmar: async (texto) => {
      if (!texto.trim()) return true;
      const r = await chamarNoFormulario('conferir_documento', texto);
      if (!r?.ok) return r?.erro ?? 'Não foi possível conferir o documento.';
      conferido = r.documento ?? '';
      return true;
    },
  });
  return seguiu ? conferido : null;
}

function desenharDocumento() {
  const linha = $('pagamento-documento');
  linha.textContent = documento ? `CPF/CNPJ na nota: ${documentoComMascara(documento)}` : 'Sem CPF/CNPJ na nota';
  linha.classList.toggle('escolhido', Boolean(documento));
}

export async function abrirPagamento() {
  if (!vendaEmAndamento()) {
    document.dispatchEvent(new CustomEvent('pelmar:aviso', { detail: { mensagem: 'A venda ainda não tem itens.', tipo: 'info' } }));
    return;
  }
  const doc = await perguntarDocumento();
  if (doc === null) return;
  documento = doc;
  const resposta = await chamar('formas_pagamento');
  if (!resposta?.ok) return;
  formas = resposta.formas?.length ? resposta.formas : SO_DINHEIRO;
  condicoes = null;
  escolhida = 0;
  partes = [];
  limparCampos();
  desenharPartes();
  desenharDocumento();
  $('pagamento-erro').textContent = '';
  destinatarioNfe = null;
  const nfe = await chamar('nfe_habilitada');
  nfeHabilitada = Boolean(nfe?.ok && nfe.habilitada);
  desenharNfe();
  previsaoDoTroco();
  dialogo.abrir($('pagamento-formas'));
  await escolher(0, formas.length === 1);
}
