// The back office's documents (orders, quotes, invoices, titles...), each drawn from the back
// end's descriptor with the registries' form builder: a list (search, pages of 50, newest first)
// and a form with its item grid, the totals the back end works out on every save (shown as it
// answers them, never computed here) and the flow actions its status allows, each with its key
// and, where the descriptor asks, a question first. A refusal of a save or an action stays at the
// form with everything typed kept. Slips, remittances and service invoices have pages of their
// own: their menu entries open those.

import { chamar, chamarNoFormulario } from '../ponte.js';
import { celula, confirmar, moverSelecao, selecionarLinha } from '../dialogos.js';
import { dataHora, reais } from '../formato.js';
import { campoDaRecusa, montarFormulario, montarTabelaFilha } from '../formulario.js';
import { definirTeclas, focarMenu, mostrarVista } from './vista.js';
import { textoDaCelula } from './lista.js';

const $ = (id) => document.getElementById(id);
const POR_PAGINA = 50;
const NUMERICOS = new Set(['moeda', 'decimal', 'percentual', 'inteiro']);
// The keys of the actions, in the descriptor's order.
const TECLAS_DAS_ACOES = ['F2', 'F3', 'F4', 'F5', 'F6', 'F7'];

// The documents whose own pages already handle them, by the page's key.
const PAGINAS_PROPRIAS = { boletos: 'boletos', remessas: 'remessas', 'nfse:Prestado': 'nfse_prestadas', 'nfse:Tomado': 'nfse_tomadas' };

// The menu's entries for the documents the operator may open (`documentos` of the back end); a
// document with a page of its own opens that page, and is left out when the menu lists it already.
export function entradasDeDocumentos(documentos, paginas) {
  const entradas = [];
  for (const d of documentos ?? []) {
    const pagina = PAGINAS_PROPRIAS[d.chave];
    if (pagina && (paginas ?? []).some((p) => p.chave === pagina)) continue;
    const destino = pagina ? { tipo: 'pagina', chave: pagina } : { tipo: 'documento', chave: d.chave, titulo: d.titulo };
    entradas.push({ grupo: 'Documentos', titulo: d.titulo, destino, chave: pagina ? `pagina:${pagina}` : `documento:${d.chave}` });
  }
  return entradas;
}

// ---- the views, built once -------------------------------------------------------------------

function elemento(tag, atributos = {}, ...filhos) {
  const el = document.createElement(tag);
  for (const [k, v] of Object.entries(atributos)) {
    if (k === 'classe') el.className = v;
    else if (k === 'texto') el.textContent = v;
    else el.setAttribute(k, v);
  }
  el.append(...filhos);
  return el;
}

function botao(id, rotulo, tecla, classe = '') {
  const b = elemento('button', { type: 'button', id, ...(classe ? { classe } : {}) }, `${rotulo} `);
  if (tecla) b.append(elemento('kbd', { texto: tecla }));
  return b;
}

function montarVistas() {
  const lista = elemento(
    'section',
    { id: 'vista-documentos', classe: 'vista vista-coluna', hidden: '' },
    elemento('h1', { id: 'docs-titulo' }),
    elemento(
      'div',
      { classe: 'barra-lista' },
      elemento('input', { id: 'docs-busca', type: 'search', spellcheck: 'false', autocomplete: 'off', 'aria-label': 'Buscar' }),
      elemento('label', { classe: 'marca-inativos', id: 'docs-marca-inativos' }, elemento('input', { id: 'docs-inativos', type: 'checkbox' }), 'Mostrar inativos ', elemento('kbd', { texto: 'F4' })),
      botao('docs-novo', 'Novo', 'F2', 'primario'),
    ),
    elemento(
      'div',
      { classe: 'lista-area', id: 'docs-area' },
      elemento('table', { classe: 'lista' }, elemento('thead', { id: 'docs-cabecalho' }), elemento('tbody', { id: 'docs-linhas', tabindex: '0' })),
      elemento('p', { id: 'docs-vazia', classe: 'lista-vazia', hidden: '', texto: 'Nenhum documento encontrado.' }),
    ),
    elemento('div', { classe: 'paginacao' }, botao('docs-anterior', '‹ Anterior', 'PgUp'), elemento('span', { id: 'docs-pagina' }), botao('docs-proxima', 'Próxima', 'PgDn')),
  );
  const form = elemento(
    'section',
    { id: 'vista-documento', classe: 'vista', hidden: '' },
    elemento(
      'form',
      { id: 'form-documento', classe: 'form-registro', autocomplete: 'off', novalidate: '' },
      elemento('h1', { id: 'doc-titulo' }),
      elemento(
        'div',
        { classe: 'form-rolagem' },
        elemento('div', { id: 'doc-campos', classe: 'form-campos' }),
        elemento('section', { id: 'doc-itens', classe: 'filho', hidden: '' }, elemento('h2', { id: 'doc-itens-titulo' }), elemento('div', { id: 'doc-grade' })),
        elemento('dl', { id: 'doc-totais', classe: 'doc-totais', hidden: '' }),
      ),
      elemento(
        'div',
        { classe: 'form-rodape' },
        elemento('p', { id: 'doc-erro', classe: 'mensagem-erro', role: 'alert' }),
        elemento(
          'div',
          { classe: 'acoes' },
          elemento('span', { id: 'doc-acoes', classe: 'doc-acoes' }),
          botao('doc-voltar', 'Voltar', 'Esc'),
          botao('doc-excluir', 'Excluir', 'F8', 'perigo'),
          elemento('button', { type: 'submit', classe: 'primario' }, 'Salvar ', elemento('kbd', { texto: 'F10' })),
        ),
      ),
    ),
  );
  $('area').append(lista, form);
}
montarVistas();

function avisar(mensagem, tipo = 'sucesso') {
  document.dispatchEvent(new CustomEvent('pelmar:aviso', { detail: { mensagem, tipo } }));
}

// ---- descriptors -----------------------------------------------------------------------------

const descricoes = new Map();

async function descricaoDe(chave) {
  if (!descricoes.has(chave)) {
    const r = await chamar('descrever_documento', chave);
    if (!r?.ok) return null;
    descricoes.set(chave, r);
  }
  return descricoes.get(chave);
}

// The item grid as the form draws it: the descriptor's fields plus, where the back end computes
// each line's total, that total as a read-only column.
function camposDaGrade(d) {
  const grade = d.filhos?.[0];
  if (!grade) return null;
  const campos = [...(grade.campos ?? [])];
  const t = d.totais;
  if (t?.item_calcula && t.item_total && !campos.some((c) => c.nome === t.item_total)) {
    // Beside the amounts it comes from, before the tax columns a wide grid scrolls to.
    const depois = Math.max(...[t.item_quantidade, t.item_preco, t.item_desconto].map((n) => campos.findIndex((c) => c.nome === n)));
    campos.splice(depois + 1, 0, { nome: t.item_total, rotulo: 'Total', tipo: 'moeda', somente_leitura: true });
  }
  return { nome: grade.nome, campos };
}

function statusDe(d, registro) {
  if (!d.campo_status) return null;
  const v = registro?.[d.campo_status];
  if (v !== null && v !== undefined && v !== '') return String(v);
  return d.campos.find((c) => c.nome === d.campo_status)?.padrao ?? null;
}

function rotuloDoStatus(d, status) {
  const campo = d.campos.find((c) => c.nome === d.campo_status);
  return campo?.opcoes?.find((o) => o.valor === status)?.rotulo ?? status;
}

function nomeDe(d, registro) {
  const v = registro?.[d.campo_rotulo];
  if (v !== null && v !== undefined && v !== '') return String(v);
  return registro?.id ? `nº ${registro.id}` : null;
}

// ---- the list --------------------------------------------------------------------------------

let lista = null; // {chave, descricao, pagina, total, linhas, selecionada}
let pedido = 0;
let espera = null;

function desenharCabecalho(d) {
  const tr = document.createElement('tr');
  for (const coluna of d.colunas) {
    const campo = d.campos.find((c) => c.nome === coluna);
    const th = elemento('th', { texto: campo?.rotulo ?? coluna });
    if (NUMERICOS.has(campo?.tipo)) th.className = 'num';
    tr.append(th);
  }
  $('docs-cabecalho').replaceChildren(tr);
}

function desenharLinhas() {
  const d = lista.descricao;
  const corpo = $('docs-linhas');
  corpo.replaceChildren(
    ...lista.linhas.map((linha, i) => {
      const tr = document.createElement('tr');
      tr.dataset.id = String(linha.id);
      if (linha.ativo === false) tr.classList.add('inativo');
      for (const coluna of d.colunas) {
        const campo = d.campos.find((c) => c.nome === coluna);
        tr.append(celula(textoDaCelula(campo, linha, coluna), NUMERICOS.has(campo?.tipo) ? 'num' : ''));
      }
      tr.addEventListener('click', () => selecionarLinha(corpo, i));
      tr.addEventListener('dblclick', () => abrirSelecionado());
      return tr;
    }),
  );
  if (lista.linhas.length) selecionarLinha(corpo, Math.min(lista.selecionada ?? 0, lista.linhas.length - 1));
  $('docs-vazia').hidden = lista.linhas.length > 0;
  const paginas = Math.max(1, Math.ceil(lista.total / POR_PAGINA));
  $('docs-pagina').textContent = `Página ${lista.pagina} de ${paginas} · ${lista.total === 1 ? '1 documento' : `${lista.total} documentos`}`;
  $('docs-anterior').disabled = lista.pagina <= 1;
  $('docs-proxima').disabled = lista.pagina >= paginas;
}

async function carregar() {
  const meu = ++pedido;
  $('docs-area').setAttribute('aria-busy', 'true');
  const r = await chamar('listar_documentos', lista.chave, $('docs-busca').value, lista.pagina, POR_PAGINA, $('docs-inativos').checked);
  if (meu !== pedido) return;
  $('docs-area').setAttribute('aria-busy', 'false');
  if (!r?.ok) return;
  lista.linhas = r.linhas ?? [];
  lista.total = r.total ?? lista.linhas.length;
  const ultima = Math.max(1, Math.ceil(lista.total / POR_PAGINA));
  if (lista.pagina > ultima) {
    lista.pagina = ultima;
    return carregar();
  }
  desenharLinhas();
}

function selecionado() {
  const tr = $('docs-linhas').querySelector('tr.selecionada');
  if (!tr) return null;
  lista.selecionada = [...$('docs-linhas').rows].indexOf(tr);
  return lista.linhas.find((l) => String(l.id) === tr.dataset.id) ?? null;
}

function abrirSelecionado() {
  const linha = selecionado();
  if (linha) abrirDocumento(lista.chave, linha.id);
}

async function irParaPagina(passo) {
  const paginas = Math.max(1, Math.ceil(lista.total / POR_PAGINA));
  const nova = Math.min(paginas, Math.max(1, lista.pagina + passo));
  if (nova === lista.pagina) return;
  lista.pagina = nova;
  lista.selecionada = 0;
  await carregar();
}

async function excluirDaLista() {
  const linha = selecionado();
  if (!linha) return;
  const d = lista.descricao;
  const nome = nomeDe(d, linha);
  if (await excluir(d, lista.chave, linha.id, nome, (r) => avisar(r.erro, 'erro'))) await carregar();
  $('docs-linhas').focus();
}

// Asks, deletes and tells; answers whether it went.
async function excluir(d, chave, id, nome, recusa) {
  if (!(await confirmar(`Excluir ${d.singular} "${nome}"?`, 'O documento e os seus itens saem do sistema e não voltam.'))) return false;
  const r = await chamarNoFormulario('excluir_documento', chave, id);
  if (!r?.ok) {
    if (r && !r.requer_login) recusa(r);
    return false;
  }
  avisar(`${d.singular} "${nome}" excluído(a).`);
  return true;
}

const naLista = (e) => e.target === $('docs-busca') || $('docs-area').contains(e.target) || e.target === document.body;

function teclasDaLista(d) {
  definirTeclas([
    { tecla: 'F2', rotulo: 'Novo', acao: () => abrirDocumento(lista.chave, null) },
    { tecla: 'F3', rotulo: 'Buscar', acao: () => $('docs-busca').select() },
    d.tem_ativo ? { tecla: 'F4', rotulo: 'Inativos', acao: alternarInativos } : null,
    { tecla: 'Enter', rotulo: 'Abrir', acao: abrirSelecionado, quando: naLista },
    { tecla: 'F8', rotulo: 'Excluir', acao: excluirDaLista },
    { tecla: 'ArrowDown', acao: () => moverSelecao($('docs-linhas'), 1), quando: naLista, repetir: true },
    { tecla: 'ArrowUp', acao: () => moverSelecao($('docs-linhas'), -1), quando: naLista, repetir: true },
    { tecla: 'PageDown', mostrar: 'PgUp PgDn', rotulo: 'Páginas', acao: () => irParaPagina(1) },
    { tecla: 'PageUp', acao: () => irParaPagina(-1) },
    { tecla: 'Escape', acao: (e) => (e.target === $('docs-busca') && $('docs-busca').value ? limparBusca() : focarMenu()) },
    { tecla: 'F1', rotulo: 'Menu', acao: focarMenu },
  ].filter(Boolean));
}

function alternarInativos() {
  $('docs-inativos').checked = !$('docs-inativos').checked;
  $('docs-inativos').dispatchEvent(new Event('change'));
}

function limparBusca() {
  $('docs-busca').value = '';
  lista.pagina = 1;
  carregar();
}

// Opens a document's list (the page and the row kept when coming back from one of its forms).
export async function abrirDocumentos(chave, titulo, { voltando = false } = {}) {
  const d = await descricaoDe(chave);
  if (!d) return;
  if (!voltando || lista?.chave !== chave) {
    lista = { chave, descricao: d, pagina: 1, total: 0, linhas: [], selecionada: 0 };
    $('docs-busca').value = '';
    $('docs-inativos').checked = false;
    $('docs-linhas').replaceChildren();
    $('docs-pagina').textContent = '';
    $('docs-vazia').hidden = true;
  }
  $('docs-titulo').textContent = d.titulo ?? titulo ?? chave;
  $('docs-busca').placeholder = `Buscar em ${d.titulo ?? chave} (F3)`;
  $('docs-marca-inativos').hidden = !d.tem_ativo;
  desenharCabecalho(d);
  mostrarVista('vista-documentos', `documento:${chave}`);
  teclasDaLista(d);
  $('docs-busca').focus();
  await carregar();
}

$('docs-busca').addEventListener('input', () => {
  clearTimeout(espera);
  espera = setTimeout(() => {
    lista.pagina = 1;
    lista.selecionada = 0;
    carregar();
  }, 200);
});
$('docs-busca').addEventListener('keydown', (e) => {
  if (e.key === 'ArrowDown' && lista?.linhas.length) {
    e.preventDefault();
    $('docs-linhas').focus();
  }
});
$('docs-inativos').addEventListener('change', () => {
  lista.pagina = 1;
  carregar();
});
$('docs-novo').addEventListener('click', () => abrirDocumento(lista.chave, null));
$('docs-anterior').addEventListener('click', () => irParaPagina(-1));
$('docs-proxima').addEventListener('click', () => irParaPagina(1));

// ---- the form --------------------------------------------------------------------------------

// {chave, descricao, registro, formulario, grade: {nome, campos, tabela} | null}
let aberto = null;
let alterado = false;

// The pickers of the header and of the grid search under the document's own key.
// `linhas`: the grid's stored lines, whose references carry their names the same way.
function fontesDoDocumento(chave, registro, linhas = []) {
  const opcoes = async (campo, termo, limite = 20) => {
    const r = await chamar('opcoes_referencia_documento', chave, campo.nome, termo, limite);
    return r?.ok ? (r.opcoes ?? []).map((o) => ({ id: o.id, rotulo: o.texto ?? String(o.id) })) : [];
  };
  return {
    buscar: (campo, termo) => opcoes(campo, termo),
    rotulo: async (campo, id) => {
      const dado = registro?.[`${campo.nome}_texto`] ?? linhas.find((l) => Number(l[campo.nome]) === Number(id))?.[`${campo.nome}_texto`];
      if (dado) return dado;
      return (await opcoes(campo, '', 50)).find((o) => Number(o.id) === Number(id))?.rotulo ?? null;
    },
    dataHora,
  };
}

function erro(mensagem) {
  $('doc-erro').textContent = mensagem ?? '';
}

function valoresIniciais(campos) {
  const r = {};
  for (const c of campos) if (c.padrao !== null && c.padrao !== undefined) r[c.nome] = c.padrao;
  return r;
}

// The totals the back end answered, under the grid where the eye ends: subtotal, discount, total
// (or the service invoice's base, tax and net value).
function desenharTotais(d, registro) {
  const t = d.totais;
  const nomes = !t ? [] : t.tipo === 'nfse' ? t.campos : [t.doc_subtotal, t.doc_desconto, t.doc_total].filter(Boolean);
  const dl = $('doc-totais');
  dl.replaceChildren(
    ...nomes.flatMap((nome) => {
      const rotulo = d.campos.find((c) => c.nome === nome)?.rotulo ?? nome;
      const v = registro?.[nome];
      return [elemento('dt', { texto: rotulo }), elemento('dd', { 'data-campo': nome, texto: v === null || v === undefined || v === '' ? '—' : reais(Number(v)) })];
    }),
  );
  dl.hidden = nomes.length === 0;
}

// The actions the document's status allows, as buttons with their keys.
function acoesPermitidas(d, registro) {
  const status = statusDe(d, registro);
  return (d.acoes ?? []).filter((a) => {
    const atual = a.campo_status && a.campo_status !== d.campo_status ? registro?.[a.campo_status] : status;
    return !a.de?.length || a.de.includes(atual);
  });
}

function desenharAcoes(d, registro) {
  const acoes = acoesPermitidas(d, registro).slice(0, TECLAS_DAS_ACOES.length);
  $('doc-acoes').replaceChildren(
    ...acoes.map((a, i) => {
      const b = botao(`doc-acao-${a.chave}`, a.rotulo, TECLAS_DAS_ACOES[i]);
      b.addEventListener('click', () => executarAcao(a));
      return b;
    }),
  );
  return acoes.map((a, i) => ({ tecla: TECLAS_DAS_ACOES[i], rotulo: a.rotulo, acao: () => executarAcao(a) }));
}

function teclasDoFormulario(teclasDasAcoes) {
  definirTeclas([
    { tecla: 'F10', rotulo: 'Salvar', acao: () => $('form-documento').requestSubmit() },
    { tecla: 'Control+s', mostrar: 'Ctrl+S', acao: () => $('form-documento').requestSubmit() },
    ...teclasDasAcoes,
    aberto.registro?.id ? { tecla: 'F8', rotulo: 'Excluir', acao: excluirAberto } : null,
    { tecla: 'Escape', mostrar: 'Esc', rotulo: 'Voltar', acao: voltar },
    aberto.grade ? { tecla: 'Control+Insert', mostrar: 'Ctrl+Ins', rotulo: 'Incluir linha', acao: () => aberto.grade.tabela.incluir() } : null,
    { tecla: 'F1', rotulo: 'Menu', acao: focarMenu },
  ].filter(Boolean));
}

// Draws the form over `registro` (null: a new document); `foco` the field to start on.
function desenharFormulario(chave, d, registro, foco = null) {
  const status = statusDe(d, registro);
  const nome = nomeDe(d, registro);
  $('doc-titulo').textContent = registro
    ? `${d.singular}${nome ? ` ${nome}` : ''}${status ? ` — ${rotuloDoStatus(d, status)}` : ''}`
    : `${d.singular} (novo)`;
  erro('');
  aberto = { chave, descricao: d, registro, formulario: null, grade: null };
  const fontes = fontesDoDocumento(chave, registro);
  aberto.formulario = montarFormulario(d.campos, registro ?? valoresIniciais(d.campos), $('doc-campos'), 'doc', fontes);
  const grade = camposDaGrade(d);
  $('doc-itens').hidden = !grade;
  if (grade) {
    $('doc-itens-titulo').textContent = grade.nome === 'parcelas' ? 'Parcelas' : 'Itens';
    const linhas = registro?.[grade.nome] ?? [];
    const tabela = montarTabelaFilha(grade.campos, linhas, $('doc-grade'), `doc-${grade.nome}`, fontesDoDocumento(chave, null, linhas));
    aberto.grade = { ...grade, tabela };
  } else {
    $('doc-grade').replaceChildren();
  }
  desenharTotais(d, registro);
  $('doc-excluir').hidden = !registro?.id;
  alterado = false;
  teclasDoFormulario(desenharAcoes(d, registro));
  if (!foco || !aberto.formulario.focar(foco)) {
    const primeiro = aberto.formulario.primeiro();
    if (primeiro) aberto.formulario.focar(primeiro);
  }
}

// Opens a document (`id` null: a new one).
export async function abrirDocumento(chave, id) {
  const d = await descricaoDe(chave);
  if (!d) return;
  let registro = null;
  if (id !== null && id !== undefined) {
    const r = await chamar('obter_documento', chave, id);
    if (!r?.ok) return;
    registro = r.registro;
  }
  mostrarVista('vista-documento', `documento:${chave}`);
  desenharFormulario(chave, d, registro);
}

function recusado(r, dados) {
  if (r?.requer_login) return;
  for (const c of $('doc-campos').querySelectorAll('.com-erro')) c.classList.remove('com-erro');
  erro(r?.erro ?? 'Não foi possível salvar.');
  const nome = campoDaRecusa(aberto.descricao.campos, r, dados);
  if (nome && aberto.formulario.focar(nome)) $(`doc-${nome}`)?.closest('.campo')?.classList.add('com-erro');
}

// Saves what is typed and redraws the form over the document the back end answered, with its
// totals; answers whether it went.
async function salvar() {
  const { chave, descricao: d, formulario, grade, registro } = aberto;
  const dados = formulario.ler();
  if (registro?.id) dados.id = registro.id;
  if (grade) dados[grade.nome] = grade.tabela.ler();
  const r = await chamarNoFormulario('salvar_documento', chave, dados);
  if (!r?.ok) {
    recusado(r, dados);
    return false;
  }
  const foco = document.activeElement?.dataset?.campo ?? null;
  desenharFormulario(chave, d, r.registro, foco);
  const nome = nomeDe(d, r.registro);
  avisar(`${d.singular}${nome ? ` ${nome}` : ''} salvo(a).`);
  return true;
}

// A flow action runs on the stored document: what is typed (or a new document) is saved first.
async function executarAcao(acao) {
  if (!aberto) return;
  if ((alterado || !aberto.registro?.id) && !(await salvar())) return;
  const { chave, descricao: d, registro } = aberto;
  if (acao.confirmar && !(await confirmar(acao.confirmar, `${d.singular} ${nomeDe(d, registro)}`))) return;
  const r = await chamarNoFormulario('executar_acao_documento', chave, registro.id, acao.chave);
  if (!r?.ok) {
    if (!r?.requer_login) erro(r?.erro ?? 'Não foi possível executar a ação.');
    return;
  }
  desenharFormulario(chave, d, r.registro);
  const status = statusDe(d, r.registro);
  avisar(`${d.singular} ${nomeDe(d, r.registro)}: ${status ? rotuloDoStatus(d, status) : acao.rotulo}.`);
}

async function excluirAberto() {
  const { chave, descricao: d, registro } = aberto;
  if (!registro?.id) return;
  if (!(await excluir(d, chave, registro.id, nomeDe(d, registro), (r) => erro(r.erro)))) return;
  alterado = false;
  await abrirDocumentos(chave, d.titulo, { voltando: true });
}

async function voltar() {
  if (alterado && !(await confirmar('Descartar as alterações?', 'O que foi digitado neste documento não será salvo.'))) return;
  alterado = false;
  await abrirDocumentos(aberto.chave, aberto.descricao.titulo, { voltando: true });
}

$('form-documento').addEventListener('submit', (e) => {
  e.preventDefault();
  if (aberto) salvar();
});
$('form-documento').addEventListener('input', () => (alterado = true));
$('form-documento').addEventListener('change', () => (alterado = true));
$('doc-voltar').addEventListener('click', voltar);
$('doc-excluir').addEventListener('click', excluirAberto);
// Enter on a check box or a choice saves, as in the registries' forms.
$('form-documento').addEventListener('keydown', (e) => {
  if (e.key !== 'Enter' || e.defaultPrevented) return;
  if (e.target.matches('input[type=checkbox], select')) {
    e.preventDefault();
    $('form-documento').requestSubmit();
  }
});
