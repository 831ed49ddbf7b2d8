// Paying and recording the sale. The forms offered are the station's (`formas_pagamento`), or
// cash alone when none is registered. For cash the change is worked out here, in whole cents,
// from the back end's total and the amount typed; it is shown and never sent or stored. A credit
// sale takes its payment condition; F2 names the recipient of an NF-e instead of the NFC-e.
// Printing failures and the fiscal outcome of a recorded sale are shown beside it: the sale
// stands whatever its documents did.

import { chamar, chamarNoFormulario } from './ponte.js';
import { prepararDialogo } from './dialogos.js';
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

// The kinds the back end gives a meaning to travel as the kind, so the drawer and the credit
// rules see them whatever the form is called; any other form travels by its name, which keeps
// two card brands apart in the cash summary.
function formaParaEnvio(forma) {
  return forma.tipo === 'Dinheiro' || forma.tipo === 'Crediario' ? forma.tipo : forma.nome;
}

function total() {
  return calculoAtual()?.total ?? 0;
}

function previsaoDoTroco() {
  const area = $('pagamento-troco');
  const texto = $('pagamento-recebido').value;
  const devido = fmt.centavosDoTotal(total());
  area.className = 'troco-previsto';
  if (!texto.trim()) {
    area.textContent = 'Sem troco (valor exato)';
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
  const dinheiro = forma.tipo === 'Dinheiro';
  const crediario = forma.tipo === 'Crediario';
  $('pagamento-dinheiro').hidden = !dinheiro;
  $('pagamento-crediario').hidden = !crediario;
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
    if (dinheiro) $('pagamento-recebido').focus();
    else if (crediario && $('pagamento-condicao').options.length) $('pagamento-condicao').focus();
    else $('pagamento-formas').children[indice]?.focus();
  } else {
    $('pagamento-formas').children[indice]?.focus();
  }
}

async function finalizar() {
  const forma = formas[escolhida];
  const venda = vendaAtual();
  let recebido = null;
  if (forma.tipo === 'Dinheiro' && $('pagamento-recebido').value.trim()) {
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
  const resposta = await chamarNoFormulario(
    'finalizar_venda',
    itensParaEnvio(),
    formaParaEnvio(forma),
    venda.cliente?.id ?? null,
    $('pagamento-documento').value.trim(),
    venda.desconto || '0',
    venda.pontos || 0,
    condicao,
    destinatarioNfe?.id ?? null,
    venda.pedidoId,
  );
  if (!resposta?.ok) {
    if (resposta?.requer_login) return true;
    $('pagamento-erro').textContent = resposta?.erro ?? 'A venda não foi registrada.';
    return false;
  }
  // The change comes from the total the back end recorded, not from the preview.
  const troco = recebido !== null ? recebido - fmt.centavosDoTotal(resposta.total) : forma.tipo === 'Dinheiro' ? 0 : null;
  limparVenda();
  mostrarResultado(`Venda nº ${resposta.numero} · ${fmt.reais(resposta.total)} · ${forma.nome}`, {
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
  const documento = $('pagamento-documento').value.trim() || destinatarioNfe?.cpf_cnpj || vendaAtual().cliente?.cpf_cnpj || '';
  const escolhido = await escolherDestinatarioNfe(documento);
  if (escolhido) destinatarioNfe = escolhido;
  else if (escolhido === false) destinatarioNfe = null;
  desenharNfe();
  $('pagamento-formas').children[escolhida]?.focus();
}

const dialogo = prepararDialogo($('dialogo-pagamento'), { enviar: finalizar, teclas: { F2: escolherNfe } });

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

export async function abrirPagamento() {
  if (!vendaEmAndamento()) {
    document.dispatchEvent(new CustomEvent('pelmar:aviso', { detail: { mensagem: 'A venda ainda não tem itens.', tipo: 'info' } }));
    return;
  }
  const resposta = await chamar('formas_pagamento');
  if (!resposta?.ok) return;
  formas = resposta.formas?.length ? resposta.formas : SO_DINHEIRO;
  condicoes = null;
  escolhida = 0;
  $('pagamento-total').textContent = fmt.reais(total());
  $('pagamento-recebido').value = '';
  $('pagamento-documento').value = '';
  $('pagamento-erro').textContent = '';
  destinatarioNfe = null;
  const nfe = await chamar('nfe_habilitada');
  nfeHabilitada = Boolean(nfe?.ok && nfe.habilitada);
  desenharNfe();
  previsaoDoTroco();
  dialogo.abrir($('pagamento-formas'));
  await escolher(0, formas.length === 1);
}
