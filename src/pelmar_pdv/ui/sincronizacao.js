// Synchronization with the central server as the counter shows it: the status bar's pending
// rows, last run and last failure; a run asked for now (status bar, F1 menu or the settings
// tab), its progress read while it goes on; and a run every `intervalo_minutos` while the
// synchronization is on and someone is signed in. The run waits on the back end's worker, so
// the counter keeps selling meanwhile; one run at a time from this page.

import { chamarNoFormulario } from './ponte.js';
import { telaAtual } from './sessao.js';

const $ = (id) => document.getElementById(id);

const CONSULTA_MS = 1000; // progress, while a run goes on
const RELOGIO_MS = 60 * 1000; // the status bar, and whether a run is due

let ultimoEstado = null;
let corrida = null;
let ultimaCorridaAutomatica = Date.now();

// The bar is narrow: today's run by its time alone, an older one by its date too.
function hora(iso, curta = false) {
  const d = new Date(iso);
  if (Number.isNaN(d.getTime())) return iso;
  const hoje = new Date().toDateString() === d.toDateString();
  return d.toLocaleString('pt-BR', curta && hoje ? { timeStyle: 'short' } : { dateStyle: 'short', timeStyle: 'short' });
}

function mostrar(e) {
  const botao = $('status-sincronizacao');
  if (!e?.ok) return;
  ultimoEstado = e;
  botao.hidden = !e.configurado;
  if (!e.configurado) return;
  const texto = $('status-sincronizacao-texto');
  botao.classList.toggle('em-curso', Boolean(e.em_andamento));
  botao.classList.toggle('falhou', !e.em_andamento && Boolean(e.ultimo_erro));
  const ultima = e.ultima_sincronizacao ? `última sincronização ${hora(e.ultima_sincronizacao)}` : 'nunca sincronizado';
  if (e.em_andamento) {
    const p = e.progresso ?? {};
    const tabelas = p.tabelas ? ` · ${p.tabela_atual}/${p.tabelas}` : '';
    texto.textContent = `sincronizando… ↑${p.enviados ?? 0} ↓${p.recebidos ?? 0}${tabelas}`;
  } else if (e.ultimo_erro) {
    texto.textContent = `falhou · ${e.pendentes} pendente(s)`;
  } else {
    texto.textContent = `${e.pendentes} pendente(s) · ${e.ultima_sincronizacao ? hora(e.ultima_sincronizacao, true) : 'nunca'}`;
  }
  botao.title = [e.ativo ? `Sincronizar agora (${e.servidor})` : 'Sincronização desativada nas configurações', ultima, e.ultimo_erro ? `Última falha: ${e.ultimo_erro}` : '']
    .filter(Boolean)
    .join('\n');
}

export async function atualizarSincronizacao() {
  const e = await chamarNoFormulario('estado_sincronizacao');
  mostrar(e);
  return e;
}

// One run; a second request while it goes on gets the same answer. `avisar` tells the result in
// the notices (a run the operator asked for), the status bar always tells it.
export function sincronizarAgora({ avisar = false } = {}) {
  corrida ??= (async () => {
    const consulta = setInterval(atualizarSincronizacao, CONSULTA_MS);
    try {
      const pedido = chamarNoFormulario('sincronizar');
      await atualizarSincronizacao();
      const r = await pedido;
      if (avisar) {
        const mensagem = r?.ok
          ? `Sincronizado: ${r.enviados} enviado(s), ${r.recebidos} recebido(s), ${r.restam_pendentes} pendente(s).`
          : r?.erro ?? 'A sincronização falhou.';
        document.dispatchEvent(new CustomEvent('pelmar:aviso', { detail: { mensagem, tipo: r?.ok ? 'sucesso' : 'erro' } }));
      }
      return r;
    } finally {
      clearInterval(consulta);
      corrida = null;
      await atualizarSincronizacao();
    }
  })();
  return corrida;
}

// The sale screen is only shown to a signed-in operator; the run needs one.
const entrado = () => telaAtual() === 'tela-venda';

// Due when it is on, someone is signed in and its interval went by since the last run this page made.
function talvezSincronizar() {
  const e = ultimoEstado;
  if (!e?.ok || !e.ativo || !e.configurado || corrida || !entrado()) return;
  const intervalo = Math.max(1, Number(e.intervalo_minutos) || 5) * 60 * 1000;
  if (Date.now() - ultimaCorridaAutomatica < intervalo) return;
  ultimaCorridaAutomatica = Date.now();
  sincronizarAgora();
}

export function vigiarSincronizacao() {
  atualizarSincronizacao();
  setInterval(async () => {
    await atualizarSincronizacao();
    talvezSincronizar();
  }, RELOGIO_MS);
  // After every action that moves money the pending count has changed.
  document.addEventListener('pelmar:estado', () => {
    if (!corrida) atualizarSincronizacao();
  });
  document.addEventListener('pelmar:configuracoes-salvas', () => atualizarSincronizacao());
}

$('status-sincronizacao')?.addEventListener('click', () => sincronizarAgora({ avisar: true }));
