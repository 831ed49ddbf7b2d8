// The status bar and the title area: company, station, operator and cash session as the back
// end's `status` answers them, with the company's colour and logo. Read at start, after a
// sign-in or a company switch, and again after every action that moves money.

import { chamar } from './ponte.js';

const $ = (id) => document.getElementById(id);

// The last status answer; screens read the station's settings from it.
export let estado = null;

const COR_PADRAO = '#1E3A5F';

function corValida(cor) {
  return typeof cor === 'string' && /^#(?:[0-9a-fA-F]{3}|[0-9a-fA-F]{6})$/.test(cor) ? cor : COR_PADRAO;
}

// The lighter tone of the title buttons' hover, from the company's colour.
function clarear(cor) {
  const hex = cor.length === 4 ? cor.replace(/[0-9a-f]/gi, (c) => c + c).slice(1) : cor.slice(1);
  const canais = [0, 2, 4].map((i) => parseInt(hex.slice(i, i + 2), 16));
  return `rgb(${canais.map((c) => Math.round(c + (255 - c) * 0.18)).join(', ')})`;
}

function mostrarLogotipo(img, dados) {
  const valido = typeof dados === 'string' && dados.startsWith('data:image/');
  img.hidden = !valido;
  if (valido) img.src = dados;
  else img.removeAttribute('src');
}

export function aplicarEstado(resposta) {
  if (!resposta?.ok) return;
  estado = resposta;
  const cor = corValida(resposta.cor_primaria);
  document.documentElement.style.setProperty('--cor-primaria', cor);
  document.documentElement.style.setProperty('--cor-primaria-clara', clarear(cor));
  $('empresa').textContent = resposta.empresa && resposta.empresa !== '—' ? resposta.empresa : '';
  mostrarLogotipo($('logotipo'), resposta.logotipo_base64);
  mostrarLogotipo($('ociosa-logotipo'), resposta.logotipo_base64);
  $('ociosa-empresa').textContent = resposta.empresa && resposta.empresa !== '—' ? resposta.empresa : 'Pelmar PDV';

  const nomeTerminal = resposta.terminal_nome ?? 'Caixa';
  $('status-terminal').textContent = `${nomeTerminal} · ${resposta.terminal ?? '—'}`;
  $('status-operador').textContent = resposta.operador ?? '—';
  const caixa = $('status-caixa');
  caixa.textContent = resposta.caixa_aberto ? `aberto nº ${resposta.caixa_id}` : 'fechado';
  $('status-caixa-item').classList.toggle('fechado', !resposta.caixa_aberto);
  $('status-versao').textContent = resposta.versao ? `v${resposta.versao}` : '';
  const pendentes = Number(resposta.nfce_pendentes ?? 0);
  const botao = $('status-contingencia');
  botao.hidden = !(pendentes > 0);
  $('status-nfce-pendentes').textContent = String(pendentes);
  botao.title = resposta.nfce_ultima_transmissao
    ? `Transmitir agora · última autorização ${new Date(resposta.nfce_ultima_transmissao).toLocaleString('pt-BR')}`
    : 'Transmitir agora as NFC-e emitidas em contingência';
  document.dispatchEvent(new CustomEvent('pelmar:estado', { detail: resposta }));
}

export async function atualizarEstado() {
  const resposta = await chamar('status');
  aplicarEstado(resposta);
  return resposta;
}

// The operator forces the offline NFC-e queue from the status bar and reads what it did,
// each refusal with its reason.
export async function transmitirContingencia() {
  const r = await chamar('transmitir_contingencia');
  const partes = [`${r.autorizadas ?? 0} autorizada(s)`, `${r.rejeitadas ?? 0} rejeitada(s)`, `${r.pendentes ?? 0} pendente(s)`];
  let texto = `NFC-e em contingência: ${partes.join(', ')}.`;
  for (const recusa of r.recusas ?? []) texto += ` Nº ${recusa.numero}: ${recusa.motivo}.`;
  if (!r.ok && r.erro) texto = `${r.erro} ${texto}`;
  document.dispatchEvent(new CustomEvent('pelmar:aviso', { detail: { mensagem: texto, tipo: r.ok && !(r.rejeitadas > 0) ? 'sucesso' : 'erro' } }));
  await atualizarEstado();
  return r;
}

document.getElementById('status-contingencia')?.addEventListener('click', () => {
  transmitirContingencia();
});
