// Sistema → Configurações: the counter's settings in tabs (printer, terminal, NFC-e, NF-e,
// appearance and logo, certificate, portal), each form built from the back end's description of
// its record (labels, types, options, bounds, widths, the value proposed for an empty field), and
// the provider's messages. Saving sends every tab at once; a refusal is shown in the dialog,
// which stays open, and the records saved before the refused one stay saved.

import { chamar, modo } from './ponte.js';
import { prepararDialogo } from './dialogos.js';
import { lerCampos, montarCampos } from './formulario.js';

const $ = (id) => document.getElementById(id);

function avisar(mensagem, tipo = 'sucesso') {
  document.dispatchEvent(new CustomEvent('pelmar:aviso', { detail: { mensagem, tipo } }));
}

// Each tab: the record whose description builds it and the block of the settings answer that
// fills it (only the fields that block carries are shown: they are the ones saved from here).
const ABAS = [
  { id: 'impressora', titulo: 'Impressora', chave: 'impressora', bloco: 'impressora' },
  { id: 'terminal', titulo: 'Terminal', chave: 'terminal', bloco: 'terminal' },
  { id: 'nfce', titulo: 'NFC-e', chave: 'parametros', bloco: 'nfce' },
  { id: 'nfe', titulo: 'NF-e', chave: 'parametros', bloco: 'nfe' },
  { id: 'aparencia', titulo: 'Aparência', chave: 'personalizacao', bloco: 'geral' },
  { id: 'certificado', titulo: 'Certificado' },
  { id: 'portal', titulo: 'Portal' },
];

let dialogo = null;
let abaAtual = 0;
let campos = {}; // tab id -> [{campo, elemento}]

function montarAba(aba, descricao, valores, area) {
  campos[aba.id] = montarCampos(descricao.campos, valores, area, `config-${aba.id}`);
}

function dicionario(idAba) {
  return lerCampos(campos[idAba]);
}

function mostrarAba(indice) {
  abaAtual = (indice + ABAS.length) % ABAS.length;
  ABAS.forEach((aba, i) => {
    $(`config-aba-${aba.id}`).hidden = i !== abaAtual;
    $(`config-guia-${aba.id}`).setAttribute('aria-selected', String(i === abaAtual));
  });
  $('config-erro').textContent = '';
  $(`config-aba-${ABAS[abaAtual].id}`).querySelector('input, select, textarea, button')?.focus();
}

function erro(mensagem) {
  $('config-erro').textContent = mensagem ?? '';
}

async function salvar() {
  const r = await chamar(
    'salvar_configuracoes',
    dicionario('impressora'),
    dicionario('terminal'),
    dicionario('nfce'),
    dicionario('nfe'),
    { cor_primaria: dicionario('aparencia').cor_primaria },
  );
  if (!r?.ok) {
    erro(r?.erro ?? 'Não foi possível salvar.');
    return false;
  }
  avisar('Configurações salvas.');
  return true;
}

function lerArquivo(arquivo) {
  return new Promise((resolve, reject) => {
    const leitor = new FileReader();
    leitor.onload = () => resolve(String(leitor.result));
    leitor.onerror = () => reject(leitor.error);
    leitor.readAsDataURL(arquivo);
  });
}

async function enviarCertificado() {
  const arquivo = $('config-certificado-arquivo').files?.[0];
  if (!arquivo) return erro('Escolha o arquivo do certificado (.pfx).');
  const conteudo = (await lerArquivo(arquivo)).replace(/^data:[^,]*,/, '');
  const r = await chamar('enviar_certificado', arquivo.name, conteudo);
  if (!r?.ok) return erro(r?.erro);
  erro('');
  $('config-certificado-situacao').textContent = `Certificado guardado em ${r.caminho_certificado}.`;
  avisar('Certificado guardado.');
}

async function salvarChavePortal() {
  const campo = $('config-portal-chave');
  const r = await chamar('salvar_chave_portal', campo.value);
  if (!r?.ok) return erro(r?.erro);
  campo.value = '';
  erro('');
  $('config-portal-situacao').textContent = r.configurada ? 'Chave de acesso guardada.' : 'Nenhuma chave guardada.';
  avisar('Chave do Portal guardada.');
}

function mostrarLogo(dados) {
  const img = $('config-logo');
  img.hidden = !dados;
  img.src = dados || '';
}

async function escolherLogo() {
  const r = await chamar('selecionar_logotipo');
  if (r?.ok) mostrarLogo(r.logotipo_base64);
}

async function removerLogo() {
  const r = await chamar('limpar_logotipo');
  if (r?.ok) mostrarLogo('');
}

function prepararUmaVez() {
  if (dialogo) return;
  dialogo = prepararDialogo($('dialogo-configuracoes'), {
    enviar: salvar,
    teclas: {
      PageDown: (e) => { e.preventDefault?.(); mostrarAba(abaAtual + 1); },
      PageUp: (e) => { e.preventDefault?.(); mostrarAba(abaAtual - 1); },
    },
  });
  ABAS.forEach((aba, i) => $(`config-guia-${aba.id}`).addEventListener('click', () => mostrarAba(i)));
  $('config-certificado-enviar').addEventListener('click', enviarCertificado);
  $('config-portal-salvar').addEventListener('click', salvarChavePortal);
  $('config-logo-escolher').addEventListener('click', escolherLogo);
  $('config-logo-remover').addEventListener('click', removerLogo);
}

export async function abrirConfiguracoes() {
  prepararUmaVez();
  const valores = await chamar('obter_configuracoes');
  if (!valores?.ok) return;
  const descricoes = {};
  for (const chave of new Set(ABAS.filter((a) => a.chave).map((a) => a.chave))) {
    const d = await chamar('descrever_configuracao', chave);
    if (!d?.ok) return;
    descricoes[chave] = d;
  }
  for (const aba of ABAS) {
    if (!aba.chave) continue;
    montarAba(aba, descricoes[aba.chave], valores[aba.bloco], $(`config-campos-${aba.id}`));
  }
  // The port field offers the ports the printer library sees.
  const porta = $('config-impressora-porta');
  if (porta) {
    const lista = $('config-portas');
    lista.replaceChildren(...(valores.portas ?? []).map((p) => Object.assign(document.createElement('option'), { value: p })));
    porta.setAttribute('list', 'config-portas');
  }
  mostrarLogo(valores.geral.logotipo_base64);
  $('config-logo-escolher').hidden = modo !== 'janela';
  $('config-certificado-arquivo').value = '';
  $('config-certificado-situacao').textContent = '';
  $('config-portal-situacao').textContent = '';
  erro('');
  dialogo.abrir();
  mostrarAba(0);
}

// ---- the provider's messages ---------------------------------------------------------------

let dialogoMensagens = null;

function quando(iso) {
  const d = new Date(iso);
  return Number.isNaN(d.getTime()) ? iso : d.toLocaleString('pt-BR', { dateStyle: 'short', timeStyle: 'short' });
}

async function listarMensagens() {
  const r = await chamar('listar_avisos');
  const area = $('mensagens-lista');
  const mensagens = r?.ok ? r.mensagens : [];
  area.replaceChildren(
    ...mensagens.map((m, i) => {
      const item = document.createElement('div');
      item.className = 'mensagem-portal';
      item.setAttribute('role', 'option');
      item.tabIndex = 0;
      item.dataset.id = String(m.id);
      item.setAttribute('aria-selected', String(i === 0));
      const titulo = document.createElement('strong');
      titulo.textContent = `${m.titulo} · ${m.tipo} · ${quando(m.criado_em)}`;
      const corpo = document.createElement('p');
      corpo.textContent = m.corpo;
      item.append(titulo, corpo);
      item.addEventListener('focus', () => {
        for (const outro of area.children) outro.setAttribute('aria-selected', String(outro === item));
      });
      return item;
    }),
  );
  $('mensagens-vazio').hidden = mensagens.length > 0;
  (area.firstElementChild ?? $('mensagens-buscar')).focus();
}

async function marcarSelecionada() {
  const atual = $('mensagens-lista').querySelector('[aria-selected=true]');
  if (!atual) return false;
  const r = await chamar('marcar_mensagem_lida', Number(atual.dataset.id));
  if (r?.ok) await listarMensagens();
  return false; // the list stays open for the next one
}

async function buscarAgora() {
  const r = await chamar('buscar_mensagens');
  if (r?.ok) {
    avisar(r.novas === 0 ? 'Nenhuma mensagem nova.' : r.novas === 1 ? '1 mensagem nova do suporte.' : `${r.novas} mensagens novas do suporte.`, 'info');
    await listarMensagens();
  }
}

export async function abrirMensagens() {
  dialogoMensagens ??= prepararDialogo($('dialogo-mensagens'), {
    enviar: marcarSelecionada,
    teclas: { F5: (e) => { e.preventDefault?.(); buscarAgora(); } },
  });
  if (!dialogoMensagens.__ligado) {
    $('mensagens-buscar').addEventListener('click', buscarAgora);
    dialogoMensagens.__ligado = true;
  }
  dialogoMensagens.abrir();
  await listarMensagens();
}
