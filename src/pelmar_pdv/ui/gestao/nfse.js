// The service invoices page, one kind at a time. Prestadas, the invoices the shop issues:
// transmitted to the municipality (F2), consulted there (F3), cancelled with a reason (F8) and
// previewed as the RPS document that would be sent (F6). Tomadas, those received from other
// providers: listed and previewed. Transmit, consult and cancel ask in a dialog for the
// certificate's password (blank: the one stored with the company) and show there whatever
// refuses, the back end or the municipality, with what was typed kept; they wait for the
// library off the counter's loop. These pages own the `nfse` documents: another page shows one
// through abrirNfse(id). Texts from the records go in as text, never as markup.

import { chamarNoFormulario } from '../ponte.js';
import { celula, moverSelecao, prepararDialogo, selecionarLinha } from '../dialogos.js';
import { dataHora, valor } from '../formato.js';
import { definirTeclas, focarMenu, mostrarVista } from './vista.js';

const $ = (id) => document.getElementById(id);

const TIPOS = {
  Prestado: { titulo: 'NFS-e Prestadas', menu: 'pagina:nfse_prestadas', pessoa: 'Tomador' },
  Tomado: { titulo: 'NFS-e Tomadas', menu: 'pagina:nfse_tomadas', pessoa: 'Prestador' },
};
const SITUACOES = { EmProcessamento: 'Em processamento' };

let operacao = 'Prestado';
let notas = [];
let pedido = 0;

function avisar(mensagem, tipo = 'sucesso') {
  document.dispatchEvent(new CustomEvent('pelmar:aviso', { detail: { mensagem, tipo } }));
}

function erro(texto) {
  $('nfse-erro').textContent = texto ?? '';
}

const situacao = (status) => SITUACOES[status] ?? status;
const rps = (n) => (n.rps_numero ? `${n.rps_serie || '1'}/${n.rps_numero}` : '—');
const pessoa = (n) => (operacao === 'Tomado' ? n.prestador_nome || n.prestador_cpf_cnpj : n.tomador || n.tomador_cpf_cnpj) || '—';
const descricao = (n) => `A NFS-e nº ${n.numero} de ${pessoa(n)}, R$ ${valor(n.valor_servicos)},`;

// ---- the list and the chosen invoice -------------------------------------------------------

function desenhar(idEscolhido = null) {
  const corpo = $('nfse-linhas');
  corpo.replaceChildren(
    ...notas.map((n, i) => {
      const tr = document.createElement('tr');
      tr.dataset.id = String(n.id);
      tr.append(
        celula(String(n.numero), 'num'),
        celula(rps(n)),
        celula(dataHora(n.data_emissao)),
        celula(pessoa(n)),
        celula(valor(n.valor_servicos), 'num'),
        celula(valor(n.valor_iss), 'num'),
        celula(situacao(n.status)),
      );
      tr.addEventListener('click', () => {
        selecionarLinha(corpo, i);
        mostrarDetalhe();
        corpo.focus();
      });
      return tr;
    }),
  );
  $('nfse-vazia').hidden = notas.length > 0;
  if (notas.length) selecionarLinha(corpo, Math.max(0, notas.findIndex((n) => n.id === idEscolhido)));
  mostrarDetalhe();
}

function atual() {
  return notas[[...$('nfse-linhas').rows].findIndex((l) => l.classList.contains('selecionada'))] ?? null;
}

// What the line has no room for: the authority's answers and the description as typed.
function mostrarDetalhe() {
  const n = atual();
  const dl = $('nfse-detalhe');
  if (!n) return dl.replaceChildren();
  const itens = [
    ['situacao', 'Situação', situacao(n.status)],
    ['codigo_verificacao', 'Código de verificação', n.codigo_verificacao],
    ['protocolo', 'Protocolo', n.protocolo],
    ['valor_liquido', 'Valor líquido', `R$ ${valor(n.valor_liquido)}`],
    ['data_autorizacao', 'Autorizada em', n.data_autorizacao && dataHora(n.data_autorizacao)],
    ['data_cancelamento', 'Cancelada em', n.data_cancelamento && dataHora(n.data_cancelamento)],
    ['motivo_rejeicao', 'Motivo da recusa', n.motivo_rejeicao, true],
    ['discriminacao', 'Discriminação', n.discriminacao, true],
  ].filter(([, , v]) => v);
  dl.replaceChildren(
    ...itens.flatMap(([campo, rotulo, texto, largo]) => {
      const dt = document.createElement('dt');
      dt.textContent = rotulo;
      const dd = document.createElement('dd');
      dd.textContent = texto;
      dd.dataset.campo = campo;
      if (largo) for (const e of [dt, dd]) e.classList.add('largo');
      return [dt, dd];
    }),
  );
}

async function carregar(idEscolhido = null) {
  const meu = ++pedido;
  const r = await chamarNoFormulario('listar_nfse', operacao, 200);
  if (meu !== pedido) return;
  notas = r?.ok ? r.nfse ?? [] : [];
  if (!r?.ok) erro(r?.erro ?? 'Não foi possível listar as NFS-e.');
  desenhar(idEscolhido);
}

// The library and the company's settings as the issue will find them; what stops it, said.
async function mostrarDiagnostico() {
  const linha = $('nfse-situacao');
  linha.classList.remove('nfse-impedida');
  if (operacao !== 'Prestado') {
    linha.textContent = 'Notas de serviços que a loja contratou de outros prestadores.';
    return;
  }
  const r = await chamarNoFormulario('situacao_nfse');
  if (!r?.ok) return (linha.textContent = '');
  const c = r.configuracao ?? {};
  const partes = [];
  if (c.ambiente) partes.push(`Ambiente: ${c.ambiente}`);
  if (c.proximo_numero_rps) partes.push(`próximo RPS ${c.serie_rps || '1'}/${c.proximo_numero_rps}`);
  partes.push(r.pode_emitir ? 'pronta para emitir' : 'emissão impedida');
  const pendencias = [...(c.pendencias ?? []), r.instrucoes].filter(Boolean);
  linha.textContent = partes.join(' · ') + (pendencias.length ? ` — ${pendencias.join(' ')}` : '');
  linha.classList.toggle('nfse-impedida', !r.pode_emitir);
}

function escolhida() {
  const n = atual();
  if (!n) erro(notas.length ? 'Escolha uma NFS-e na lista.' : 'Nenhuma NFS-e nesta lista.');
  else erro('');
  return n;
}

// The invoice as it stands after a call: its line and details again, and the RPS counter the
// call may have moved.
function aplicar(r) {
  mostrarDiagnostico();
  if (!r?.nfse) return;
  const i = notas.findIndex((n) => n.id === r.nfse.id);
  if (i >= 0) notas[i] = r.nfse;
  desenhar(r.nfse.id);
}

const motivoDe = (resultado) => resultado?.motivo || 'sem detalhe';

// ---- the dialog of the calls to the municipality -------------------------------------------

let dialogo = null;
let executar = async () => true;

// `acao(motivo, senha)` answers null when done, or {texto, campo} to show inside, the focus on
// `campo` (the password's field when not named).
function perguntar({ titulo, texto, botao, espera, comMotivo = false, acao }) {
  dialogo ??= prepararDialogo($('dialogo-nfse'), { enviar: () => executar() });
  $('nfse-acao-titulo').textContent = titulo;
  $('nfse-acao-texto').textContent = texto;
  $('nfse-acao-botao').textContent = botao;
  $('nfse-motivo-campo').hidden = !comMotivo;
  $('nfse-motivo').value = '';
  $('nfse-senha').value = '';
  $('nfse-acao-erro').textContent = '';
  $('nfse-acao-espera').textContent = '';
  executar = async () => {
    $('nfse-acao-erro').textContent = '';
    $('nfse-acao-espera').textContent = espera;
    let recusa;
    try {
      recusa = await acao($('nfse-motivo').value, $('nfse-senha').value);
    } finally {
      $('nfse-acao-espera').textContent = '';
    }
    if (recusa === null) return true;
    $('nfse-acao-erro').textContent = recusa.texto;
    $(recusa.campo ?? 'nfse-senha').focus();
    return false;
  };
  dialogo.abrir($(comMotivo ? 'nfse-motivo' : 'nfse-senha'));
}

function transmitir() {
  const n = escolhida();
  if (!n) return;
  perguntar({
    titulo: 'Transmitir NFS-e',
    texto: `${descricao(n)} vai à prefeitura${n.status === 'Rejeitada' ? ' com um RPS novo' : ''}.`,
    botao: 'Transmitir',
    espera: 'Transmitindo à prefeitura…',
    acao: async (_, senha) => {
      const r = await chamarNoFormulario('transmitir_nfse', n.id, senha);
      if (!r?.ok) return { texto: r?.erro ?? 'Não foi possível transmitir.' };
      aplicar(r);
      if (r.resultado?.situacao === 'Autorizada') {
        avisar(`NFS-e nº ${r.nfse.numero} autorizada, código de verificação ${r.nfse.codigo_verificacao || '—'}.`);
        return null;
      }
      if (r.nfse?.status === 'EmProcessamento') {
        avisar('A prefeitura recebeu o RPS e ainda o processa: consulte (F3) em instantes.', 'info');
        return null;
      }
      return { texto: `A prefeitura recusou a NFS-e: ${motivoDe(r.resultado)}` };
    },
  });
}

function consultar() {
  const n = escolhida();
  if (!n) return;
  perguntar({
    titulo: 'Consultar NFS-e',
    texto: `${descricao(n)} é consultada na prefeitura pelo RPS ${rps(n)}.`,
    botao: 'Consultar',
    espera: 'Consultando a prefeitura…',
    acao: async (_, senha) => {
      const r = await chamarNoFormulario('consultar_nfse', n.id, senha);
      if (!r?.ok) return { texto: r?.erro ?? 'Não foi possível consultar.' };
      aplicar(r);
      const res = r.resultado ?? {};
      const achada = res.situacao === 'Desconhecido' ? 'sem resposta definitiva' : String(res.situacao).toLowerCase();
      const numero = res.numero ? `, NFS-e nº ${res.numero}` : '';
      avisar(`Na prefeitura: ${achada}${numero}${res.motivo ? ` (${res.motivo})` : ''}.`, res.situacao === 'Autorizada' ? 'sucesso' : 'info');
      return null;
    },
  });
}

function cancelar() {
  const n = escolhida();
  if (!n) return;
  perguntar({
    titulo: 'Cancelar NFS-e',
    texto: `${descricao(n)} será cancelada na prefeitura. O cancelamento não se desfaz.`,
    botao: 'Cancelar NFS-e',
    espera: 'Pedindo o cancelamento à prefeitura…',
    comMotivo: true,
    acao: async (motivo, senha) => {
      const r = await chamarNoFormulario('cancelar_nfse', n.id, motivo, senha);
      if (!r?.ok) {
        const texto = r?.erro ?? 'Não foi possível cancelar.';
        return { texto, campo: /motivo/i.test(texto) ? 'nfse-motivo' : 'nfse-senha' };
      }
      aplicar(r);
      if (r.resultado?.situacao === 'Cancelada') {
        avisar(`NFS-e nº ${r.nfse?.numero ?? n.numero} cancelada.`);
        return null;
      }
      return { texto: `A prefeitura não cancelou a NFS-e: ${motivoDe(r.resultado)}`, campo: 'nfse-motivo' };
    },
  });
}

let dialogoPrevia = null;

async function previa() {
  const n = escolhida();
  if (!n) return;
  const r = await chamarNoFormulario('previa_nfse', n.id);
  if (!r?.ok) return erro(r?.erro ?? 'Não foi possível montar a prévia.');
  dialogoPrevia ??= prepararDialogo($('dialogo-nfse-previa'), {});
  $('nfse-previa-texto').textContent = r.ini;
  dialogoPrevia.abrir($('nfse-previa-texto'));
}

// Back from a dialog, the keys are the list's again.
document.addEventListener('pelmar:dialogo-fechado', () => {
  if (!$('vista-nfse').hidden) $('nfse-linhas').focus();
});

// ---- opening -------------------------------------------------------------------------------

const naLista = (e) => $('nfse-linhas').contains(e.target);

function mover(passo) {
  moverSelecao($('nfse-linhas'), passo);
  mostrarDetalhe();
}

async function abrirTipo(tipo, idEscolhido = null) {
  operacao = tipo;
  const t = TIPOS[tipo];
  mostrarVista('vista-nfse', t.menu);
  $('nfse-titulo').textContent = t.titulo;
  $('nfse-coluna-pessoa').textContent = t.pessoa;
  erro('');
  notas = [];
  desenhar();
  const daPrefeitura =
    tipo === 'Prestado'
      ? [
          { tecla: 'F2', rotulo: 'Transmitir', acao: transmitir },
          { tecla: 'F3', rotulo: 'Consultar', acao: consultar },
          { tecla: 'F8', rotulo: 'Cancelar NFS-e', acao: cancelar },
        ]
      : [];
  definirTeclas([
    ...daPrefeitura,
    { tecla: 'F6', rotulo: 'Prévia', acao: previa },
    { tecla: 'F5', rotulo: 'Atualizar', acao: () => Promise.all([mostrarDiagnostico(), carregar(atual()?.id)]) },
    { tecla: 'ArrowDown', acao: () => mover(1), quando: naLista, repetir: true },
    { tecla: 'ArrowUp', acao: () => mover(-1), quando: naLista, repetir: true },
    { tecla: 'F1', rotulo: 'Menu', acao: focarMenu },
  ]);
  await Promise.all([mostrarDiagnostico(), carregar(idEscolhido)]);
  $('nfse-linhas').focus();
}

export const abrirNfsePrestadas = () => abrirTipo('Prestado');
export const abrirNfseTomadas = () => abrirTipo('Tomado');

// One invoice, whichever its kind: the list it belongs to, with it chosen.
export async function abrirNfse(id) {
  await abrirTipo('Prestado', id);
  if (!notas.some((n) => n.id === id)) await abrirTipo('Tomado', id);
}
