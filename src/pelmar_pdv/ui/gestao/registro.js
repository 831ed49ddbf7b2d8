// One record's form, built from the registry's description by the program's one form builder:
// its sections and widths, every kind of field, its child lists as editable tables. Saving
// sends what the operator may edit (read-only fields never); a refusal stays at the form with
// everything typed kept and the focus on the field it names. The company page is the same
// form over the configuration records "empresa" and "parametros".

import { chamar, chamarNoFormulario } from '../ponte.js';
import { confirmar } from '../dialogos.js';
import { dataHora } from '../formato.js';
import { campoDaRecusa, montarFormulario, montarTabelaFilha } from '../formulario.js';
import { abrir, atualizarSessao, definirTeclas, focarMenu, mostrarVista } from './vista.js';

const $ = (id) => document.getElementById(id);

const descricoes = new Map();

// The registry's description, read once per page.
export async function descricaoDe(chave) {
  if (!descricoes.has(chave)) {
    const r = await chamar('descrever_cadastro', chave);
    if (!r?.ok) return null;
    descricoes.set(chave, r);
  }
  return descricoes.get(chave);
}

function avisar(mensagem, tipo = 'sucesso') {
  document.dispatchEvent(new CustomEvent('pelmar:aviso', { detail: { mensagem, tipo } }));
}

// What the open form is: {tipo: 'cadastro', chave, id, descricao, formulario, filhos} or
// {tipo: 'configuracao', partes: [{chave, descricao, formulario}]}.
let aberto = null;
let alterado = false;

// ---- what fields look up -------------------------------------------------------------------

// `registro`: the record shown, whose `<campo>_texto` may name what a reference points at;
// `linhas`: a child list's stored lines, searched the same way for their own references.
function fontesDoCadastro(chave, registro, linhas = []) {
  const opcoes = async (campo, termo, limite = 20) => {
    const r = await chamar('opcoes_referencia', chave, campo.nome, termo, limite);
    return r?.ok ? (r.opcoes ?? []).map((o) => ({ id: o.id, rotulo: o.texto ?? o.rotulo ?? String(o.id) })) : [];
  };
  return {
    buscar: (campo, termo) => opcoes(campo, termo),
    // The name of what a stored reference names: the record's own `<campo>_texto` when the
    // back end sent it, else looked up among the choices.
    rotulo: async (campo, id) => {
      const dado = registro?.[`${campo.nome}_texto`] ?? linhas.find((l) => Number(l[campo.nome]) === Number(id))?.[`${campo.nome}_texto`];
      if (dado) return dado;
      const achado = (await opcoes(campo, '', 50)).find((o) => Number(o.id) === Number(id));
      return achado?.rotulo ?? null;
    },
    marcas: (campo) => {
      if (campo.tipo === 'permissoes') return gruposDePermissoes(campo);
      // Stations: every active one, by the name the back end gives it.
      return opcoes(campo, '', 50).then((lista) => [
        Object.assign({ titulo: '', itens: lista.map((o) => ({ valor: String(o.id), rotulo: o.rotulo })) }),
      ]);
    },
    dataHora,
  };
}

// The permission catalogue of the field's scope, as the description sends it: sections with
// their keys and labels (or, flat, the options of the field).
function gruposDePermissoes(campo) {
  const secoes = campo.secoes ?? campo.grupos ?? null;
  if (Array.isArray(secoes)) {
    return secoes.map((s) => ({
      titulo: s.titulo ?? '',
      itens: (s.chaves ?? s.itens ?? s.opcoes ?? []).map((k) =>
        typeof k === 'string' ? { valor: k, rotulo: k } : { valor: k.chave ?? k.valor, rotulo: k.rotulo ?? k.chave ?? k.valor },
      ),
    }));
  }
  return [{ titulo: '', itens: (campo.opcoes ?? []).map((o) => ({ valor: o.valor, rotulo: o.rotulo })) }];
}

// ---- the form ------------------------------------------------------------------------------

function valoresIniciais(campos) {
  const r = {};
  for (const c of campos) if (c.padrao !== null && c.padrao !== undefined) r[c.nome] = c.padrao;
  return r;
}

function erro(mensagem) {
  $('form-erro').textContent = mensagem ?? '';
}

function limparMarcas() {
  for (const c of $('form-campos').querySelectorAll('.com-erro')) c.classList.remove('com-erro');
}

function marcarCampo(prefixo, nome) {
  const caixa = $(`${prefixo}-${nome}`)?.closest('.campo');
  caixa?.classList.add('com-erro');
}

function nomeDoRegistro(d, registro) {
  const v = registro?.[d.campo_rotulo];
  return v === null || v === undefined || v === '' ? null : String(v);
}

function filhosDaDescricao(d) {
  // Each child list: {nome, titulo, campos}; the description may key them by name instead.
  const f = d.filhos ?? [];
  if (Array.isArray(f)) return f.map((x) => (typeof x === 'string' ? { nome: x, campos: [] } : x));
  return Object.entries(f).map(([nome, x]) => ({ nome, ...(Array.isArray(x) ? { campos: x } : x) }));
}

const TITULOS_DE_FILHOS = { itens: 'Itens' };

function ligarTeclas(comExclusao, extras = []) {
  definirTeclas([
    { tecla: 'F10', rotulo: 'Salvar', acao: () => $('form-registro').requestSubmit() },
    ...extras,
    { tecla: 'Control+s', mostrar: 'Ctrl+S', acao: () => $('form-registro').requestSubmit() },
    comExclusao ? { tecla: 'F8', rotulo: 'Excluir', acao: excluir } : null,
    { tecla: 'Escape', mostrar: 'Esc', rotulo: 'Voltar', acao: voltar },
    { tecla: 'Control+Insert', mostrar: 'Ctrl+Ins', rotulo: aberto?.filhos?.length ? 'Incluir linha' : '', acao: () => aberto?.filhos?.[0]?.tabela.incluir() },
    { tecla: 'F1', rotulo: 'Menu', acao: focarMenu },
  ].filter(Boolean));
}

// Opens a record of a registry (`id` null: a new one).
export async function abrirRegistro(chave, id) {
  const d = await descricaoDe(chave);
  if (!d) return;
  let registro = null;
  if (id !== null && id !== undefined) {
    const r = await chamar('obter_cadastro', chave, id);
    if (!r?.ok) return;
    registro = r.registro;
  }
  const valores = registro ?? valoresIniciais(d.campos);
  const nome = nomeDoRegistro(d, registro);
  $('form-titulo').textContent = registro ? `${d.singular}: ${nome ?? `nº ${registro.id}`}` : `${d.singular} (novo)`;
  $('form-aviso').hidden = true;
  erro('');
  const fontes = fontesDoCadastro(chave, registro);
  const formulario = montarFormulario(d.campos, valores, $('form-campos'), 'campo', fontes);
  const areaFilhos = $('form-filhos');
  areaFilhos.replaceChildren();
  const filhos = [];
  for (const f of filhosDaDescricao(d)) {
    const bloco = document.createElement('section');
    bloco.className = 'filho';
    const titulo = document.createElement('h2');
    titulo.textContent = f.titulo ?? TITULOS_DE_FILHOS[f.nome] ?? f.nome;
    const area = document.createElement('div');
    bloco.append(titulo, area);
    areaFilhos.append(bloco);
    const tabela = montarTabelaFilha(f.campos ?? [], registro?.[f.nome] ?? [], area, `filho-${f.nome}`, fontesDoFilho(chave, registro?.[f.nome] ?? []));
    filhos.push({ nome: f.nome, campos: f.campos ?? [], tabela });
  }
  aberto = { tipo: 'cadastro', chave, id: registro?.id ?? null, descricao: d, formulario, filhos, nome };
  alterado = false;
  $('form-excluir').hidden = !registro;
  mostrarVista('vista-form', chave);
  ligarTeclas(Boolean(registro));
  const primeiro = formulario.primeiro();
  if (primeiro) formulario.focar(primeiro);
}

// A child line's reference (a billing task's contract) picks among the choices of that field,
// which the back end finds under the record's own registry.
function fontesDoFilho(chave, linhas) {
  return fontesDoCadastro(chave, null, linhas);
}

async function salvarCadastro() {
  const { chave, descricao: d, formulario, filhos } = aberto;
  const dados = formulario.ler();
  if (aberto.id !== null) dados.id = aberto.id;
  for (const f of filhos) dados[f.nome] = f.tabela.ler();
  const r = await chamarNoFormulario('salvar_cadastro', chave, dados);
  if (!r?.ok) return recusado(r, d.campos, 'campo', formulario, dados);
  alterado = false;
  const nome = nomeDoRegistro(d, r.registro);
  avisar(`${d.singular}${nome ? ` "${nome}"` : ''} salvo(a).`);
  await abrir({ tipo: 'cadastro', chave, voltando: true });
}

// A refusal: the message at the form, the values typed kept, the focus on the field it names.
function recusado(r, campos, prefixo, formulario = aberto.formulario, dados = {}) {
  if (r?.requer_login) return;
  limparMarcas();
  erro(r?.erro ?? 'Não foi possível salvar.');
  const nome = campoDaRecusa(campos, r, dados);
  if (nome && formulario.focar(nome)) marcarCampo(prefixo, nome);
}

async function excluir() {
  if (aberto?.tipo !== 'cadastro' || aberto.id === null) return;
  const { chave, descricao: d, id, nome } = aberto;
  if (!(await confirmar(`Excluir ${d.singular} "${nome ?? `nº ${id}`}"?`, 'O registro sai do cadastro e não volta.'))) return;
  const r = await chamarNoFormulario('excluir_cadastro', chave, id);
  if (!r?.ok) return recusado(r, [], 'campo');
  alterado = false;
  avisar(`${d.singular} "${nome ?? `nº ${id}`}" excluído(a).`);
  await abrir({ tipo: 'cadastro', chave, voltando: true });
}

async function voltar() {
  if (alterado && !(await confirmar('Descartar as alterações?', 'O que foi digitado neste formulário não será salvo.'))) return;
  alterado = false;
  if (aberto?.tipo === 'cadastro') return abrir({ tipo: 'cadastro', chave: aberto.chave, voltando: true });
  return abrir({ tipo: 'inicio' });
}

// ---- configuration records (the company page) ----------------------------------------------

const AVISO_DA_EMPRESA =
  'Ao salvar o CNPJ da empresa pela primeira vez, a próxima abertura do programa passa o arquivo atual da loja para o arquivo próprio da empresa, com tudo o que ele guarda.';

// Opens the form of one or more configuration records, saved in that order.
export async function abrirConfiguracoes(chaves, chaveDoMenu) {
  const partes = [];
  for (const chave of chaves) {
    const d = await chamar('descrever_configuracao', chave);
    if (!d?.ok) return;
    const v = await chamar('ler_configuracao', chave);
    if (!v?.ok) return;
    partes.push({ chave, descricao: d, valores: v.valores ?? {} });
  }
  $('form-titulo').textContent = chaves.includes('empresa') ? 'Empresa' : partes[0]?.descricao.titulo ?? '';
  $('form-aviso').textContent = AVISO_DA_EMPRESA;
  $('form-aviso').hidden = !chaves.includes('empresa');
  erro('');
  const area = $('form-campos');
  area.replaceChildren();
  $('form-filhos').replaceChildren();
  for (const p of partes) {
    const bloco = document.createElement('div');
    bloco.className = 'form-campos';
    bloco.id = `config-${p.chave}`;
    area.append(bloco);
    p.formulario = montarFormulario(p.descricao.campos, p.valores, bloco, `config-${p.chave}`, { dataHora });
  }
  aberto = { tipo: 'configuracao', partes };
  alterado = false;
  $('form-excluir').hidden = true;
  mostrarVista('vista-form', chaveDoMenu);
  ligarTeclas(false, chaves.includes('email') ? [{ tecla: 'F6', rotulo: 'Testar conexão', acao: testarEmail }] : []);
  const primeiro = partes[0]?.formulario.primeiro();
  if (primeiro) partes[0].formulario.focar(primeiro);
}

async function salvarConfiguracoes() {
  const salvas = [];
  for (const p of aberto.partes) {
    const dados = p.formulario.ler();
    const r = await chamarNoFormulario('salvar_configuracao', p.chave, dados);
    if (!r?.ok) {
      recusado(r, p.descricao.campos, `config-${p.chave}`, p.formulario, dados);
      if (salvas.length && !r?.requer_login) erro(`${r?.erro ?? 'Não foi possível salvar.'} (${salvas.join(', ')}: já salvo.)`);
      return;
    }
    salvas.push(p.descricao.titulo ?? p.chave);
    if (r.aviso) {
      $('form-aviso').textContent = r.aviso;
      $('form-aviso').hidden = false;
    }
  }
  alterado = false;
  limparMarcas();
  erro('');
  avisar('Configurações salvas.');
  await atualizarSessao();
}

// The SMTP settings as they are stored: what was typed is saved first. The server may take its
// time-out; the page stays usable meanwhile.
async function testarEmail() {
  if (alterado) {
    await salvarConfiguracoes();
    if (alterado) return;
  }
  erro('');
  $('form-aviso').textContent = 'Testando a conexão com o servidor SMTP…';
  $('form-aviso').hidden = false;
  const r = await chamarNoFormulario('testar_email');
  $('form-aviso').hidden = !r?.ok;
  if (r?.ok) $('form-aviso').textContent = `${r.mensagem} (${r.servidor}, remetente ${r.remetente})`;
  else erro(r?.erro ?? 'Não foi possível testar a conexão.');
}

// ---- wiring --------------------------------------------------------------------------------

$('form-registro').addEventListener('submit', async (e) => {
  e.preventDefault();
  if (!aberto) return;
  if (aberto.tipo === 'cadastro') await salvarCadastro();
  else await salvarConfiguracoes();
});
$('form-registro').addEventListener('input', () => (alterado = true));
$('form-registro').addEventListener('change', () => (alterado = true));
$('form-voltar').addEventListener('click', voltar);
$('form-excluir').addEventListener('click', excluir);
// Enter in a field saves, as in the counter's dialogs; in a text area it is a new line, and
// on a button it presses that button.
$('form-registro').addEventListener('keydown', (e) => {
  if (e.key !== 'Enter' || e.defaultPrevented) return;
  if (e.target.matches('textarea, button')) return;
  if (e.target.matches('input[type=checkbox], select')) {
    e.preventDefault();
    $('form-registro').requestSubmit();
  }
});
