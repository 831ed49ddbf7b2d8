// The provider's messages: asked of the portal at start and every quarter of an hour (each ask
// waits on its own worker, so the counter never waits for the portal), a notice when new ones
// arrived, the unread count in the status bar, and the list where the operator reads them and
// marks them read (Enter), or asks the portal now (F5).

import { chamar, chamarNoFormulario } from './ponte.js';
import { prepararDialogo } from './dialogos.js';

const $ = (id) => document.getElementById(id);

export const INTERVALO_MENSAGENS_MS = 15 * 60 * 1000;

function avisar(mensagem, tipo = 'sucesso') {
  document.dispatchEvent(new CustomEvent('pelmar:aviso', { detail: { mensagem, tipo } }));
}

function textoDeNovas(novas) {
  return novas === 1 ? '1 mensagem nova do suporte.' : `${novas} mensagens novas do suporte.`;
}

// The status bar's count of unread messages; hidden when there is none.
async function contarNaoLidas() {
  const r = await chamarNoFormulario('listar_avisos');
  const total = r?.ok ? r.mensagens.length : 0;
  $('status-mensagens').hidden = total === 0;
  $('status-mensagens-total').textContent = String(total);
  return r;
}

// One ask of the portal in the background: its refusals (no key yet, portal away) stay quiet,
// the next ask tries again.
let buscando = null;
export function buscarEmSegundoPlano() {
  buscando ??= (async () => {
    try {
      const r = await chamarNoFormulario('buscar_mensagens');
      if (r?.ok && r.novas > 0) avisar(`${textoDeNovas(r.novas)} Veja em F1 → Mensagens do suporte.`, 'info');
      await contarNaoLidas();
      return r;
    } finally {
      buscando = null;
    }
  })();
  return buscando;
}

export function vigiarMensagens() {
  buscarEmSegundoPlano();
  setInterval(buscarEmSegundoPlano, INTERVALO_MENSAGENS_MS);
}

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
  $('status-mensagens').hidden = mensagens.length === 0;
  $('status-mensagens-total').textContent = String(mensagens.length);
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
    avisar(r.novas === 0 ? 'Nenhuma mensagem nova.' : textoDeNovas(r.novas), 'info');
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

document.getElementById('status-mensagens')?.addEventListener('click', () => abrirMensagens());
