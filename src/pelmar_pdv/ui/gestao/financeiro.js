// The receivables and payables pages. Parcelas: the installments by type, situation and due
// period, each settled (F2, with the late charges the company's rates suggest for the payment
// date already filled in), a settlement reversed (F3, chosen among the installment's own), and
// the marked ones (Espaço) renegotiated into a new title (F4). Conciliação: the settlements of a
// period marked as seen on the bank statement (F2) or unmarked (F3). Saldos: each account's
// balance. Fluxo de caixa: the daily running balance drawn as a curve beside its table, since a
// shop owner reads a curve faster than a column. Amounts are shown and typed the Brazilian way;
// every sum comes from the back end, and every refusal stays at its form with what was typed.

import { chamar, chamarNoFormulario } from '../ponte.js';
import { celula, confirmar, moverSelecao, prepararDialogo, selecionarLinha } from '../dialogos.js';
import { campoDaRecusa, dataDigitada, dataParaDigitar, decimalParaDigitar, montarFormulario } from '../formulario.js';
import { reais, valor } from '../formato.js';
import { definirTeclas, focarMenu, mostrarVista } from './vista.js';
import { avisar, botaoComTecla, dialogo, el, estilos, hojeUtc, idSelecionado, linhaSelecionavel, tabela, vista } from './paginas_apoio.js';

const $ = (id) => document.getElementById(id);

const FORMAS = ['Dinheiro', 'PIX', 'Boleto', 'Cartão de Débito', 'Cartão de Crédito', 'Transferência', 'Cheque'].map((f) => ({ valor: f, rotulo: f }));

function numero(v) {
  return typeof v === 'number' ? v : Number(v);
}

// A date filter field (dd/mm/aaaa), read as the bare ISO day the back end takes.
function campoData(id, rotulo) {
  return [el('label', { for: id, texto: rotulo }), el('input', { id, classe: 'campo-data', inputmode: 'numeric', placeholder: 'dd/mm/aaaa', autocomplete: 'off', spellcheck: 'false' })];
}
const diaDe = (id) => dataDigitada($(id).value);

function teclasDeTabela(corpos, enter) {
  const dentro = (e) => corpos.some((c) => c.contains(e.target));
  return [
    { tecla: 'ArrowDown', acao: (e) => moverSelecao(e.target.closest('tbody'), 1), quando: dentro, repetir: true },
    { tecla: 'ArrowUp', acao: (e) => moverSelecao(e.target.closest('tbody'), -1), quando: dentro, repetir: true },
    ...(enter ? [{ tecla: 'Enter', acao: enter, quando: dentro }] : []),
  ];
}

// Enter in a filter field reloads the page's listing.
function filtrosRecarregam(ids, carregar) {
  for (const id of ids) {
    $(id).addEventListener('keydown', (e) => {
      if (e.key === 'Enter') {
        e.preventDefault();
        carregar();
      }
    });
  }
}

// ---- Parcelas ------------------------------------------------------------------------------------

let parcelas = [];
const marcadas = new Set();

function montarVistaParcelas() {
  if ($('vista-parcelas')) return;
  const { area, corpo } = tabela('parcelas-fin-linhas', [
    ['', 'col-marca'], ['Vencimento'], ['Tipo'], ['Descrição'], ['Pessoa'], ['Nº', 'num'], ['Valor R$', 'num'], ['Pago R$', 'num'], ['Saldo R$', 'num'], ['Situação'], ['Atraso', 'num'],
  ], 'parcelas-fin');
  corpo.setAttribute('aria-label', 'Parcelas');
  vista(
    'vista-parcelas',
    el('h1', { texto: 'Contas a Receber e a Pagar' }),
    el(
      'div',
      { classe: 'barra-lista filtros-fin' },
      el('label', { for: 'parcelas-tipo', texto: 'Tipo' }),
      el('select', { id: 'parcelas-tipo' }, new Option('A receber', 'Receber'), new Option('A pagar', 'Pagar'), new Option('Ambos', '')),
      el('label', { for: 'parcelas-situacao', texto: 'Situação' }),
      el('select', { id: 'parcelas-situacao' }, new Option('Em aberto', 'abertas'), new Option('Vencidas', 'vencidas'), new Option('Pagas', 'liquidadas'), new Option('Todas', 'todas')),
      ...campoData('parcelas-inicio', 'Vencimento de'),
      ...campoData('parcelas-fim', 'até'),
      botaoComTecla('parcelas-filtrar', 'Filtrar', 'F5'),
    ),
    area,
    el('p', { id: 'parcelas-resumo', classe: 'explicacao', role: 'status' }),
    el('p', { id: 'parcelas-erro', classe: 'mensagem-erro', role: 'alert' }),
    el(
      'div',
      { classe: 'barra-lista acoes-fin' },
      botaoComTecla('parcelas-baixar', 'Baixar', 'F2', true),
      botaoComTecla('parcelas-estornar', 'Estornar baixa', 'F3'),
      botaoComTecla('parcelas-renegociar', 'Renegociar marcadas', 'F4'),
      botaoComTecla('parcelas-marcar', 'Marcar', 'Espaço'),
    ),
  );
  for (const id of ['parcelas-tipo', 'parcelas-situacao']) $(id).addEventListener('change', carregarParcelas);
  filtrosRecarregam(['parcelas-inicio', 'parcelas-fim'], carregarParcelas);
  $('parcelas-filtrar').addEventListener('click', carregarParcelas);
  $('parcelas-baixar').addEventListener('click', baixar);
  $('parcelas-estornar').addEventListener('click', estornar);
  $('parcelas-renegociar').addEventListener('click', renegociar);
  $('parcelas-marcar').addEventListener('click', marcar);
}

function erroParcelas(texto) {
  $('parcelas-erro').textContent = texto ?? '';
}

async function carregarParcelas(manterId = idSelecionado($('parcelas-fin-linhas'))) {
  const r = await chamar('listar_parcelas', $('parcelas-tipo').value, $('parcelas-situacao').value, diaDe('parcelas-inicio'), diaDe('parcelas-fim'), null);
  if (!r?.ok) {
    parcelas = [];
    erroParcelas(r?.erro ?? 'Não foi possível listar as parcelas.');
  } else {
    parcelas = r.linhas ?? [];
    erroParcelas('');
  }
  for (const id of [...marcadas]) if (!parcelas.some((p) => p.id === id)) marcadas.delete(id);
  const corpo = $('parcelas-fin-linhas');
  corpo.replaceChildren(
    ...parcelas.map((p) => {
      const tr = linhaSelecionavel(
        [
          celula(marcadas.has(p.id) ? '✓' : '', 'col-marca'),
          celula(dataParaDigitar(p.data_vencimento)),
          celula(p.tipo === 'Pagar' ? 'Pagar' : 'Receber'),
          celula(p.descricao),
          celula(p.pessoa),
          celula(String(p.numero), 'num'),
          celula(valor(p.valor), 'num'),
          celula(valor(p.liquidado), 'num'),
          celula(valor(p.saldo), 'num'),
          celula(p.status),
          celula(p.vencida ? `${p.dias_atraso} d` : '', 'num'),
        ],
        p.id,
      );
      if (p.vencida) tr.classList.add('vencida');
      if (marcadas.has(p.id)) tr.classList.add('marcada');
      return tr;
    }),
  );
  if (r?.ok) {
    $('parcelas-resumo').textContent =
      `${r.total} parcela(s), total ${reais(r.valor_total)}, saldo ${reais(r.saldo_total)}` +
      (r.vencidas ? ` · ${r.vencidas} vencida(s): ${reais(r.valor_vencido)}` : '') +
      (marcadas.size ? ` · ${marcadas.size} marcada(s) para renegociar` : '');
  } else $('parcelas-resumo').textContent = '';
  const i = Math.max(0, parcelas.findIndex((p) => p.id === manterId));
  if (parcelas.length) selecionarLinha(corpo, i);
}

function parcelaEscolhida() {
  const id = idSelecionado($('parcelas-fin-linhas'));
  const p = parcelas.find((x) => x.id === id);
  if (!p) erroParcelas('Escolha uma parcela na lista.');
  return p ?? null;
}

async function marcar() {
  const p = parcelaEscolhida();
  if (!p) return;
  if (marcadas.has(p.id)) marcadas.delete(p.id);
  else marcadas.add(p.id);
  await carregarParcelas(p.id);
  $('parcelas-fin-linhas').focus();
}

// ---- settling ----

const CAMPOS_BAIXA = [
  { nome: 'valor_principal', rotulo: 'Valor', tipo: 'moeda', obrigatorio: true, secao: 'Baixa' },
  { nome: 'data_pagamento', rotulo: 'Data do pagamento', tipo: 'data', secao: 'Baixa' },
  { nome: 'forma_pagamento', rotulo: 'Forma de pagamento', tipo: 'select', opcoes: FORMAS, padrao: 'Dinheiro', secao: 'Baixa' },
  { nome: 'conta_caixa_id', rotulo: 'Conta', tipo: 'select', opcoes: [], secao: 'Baixa' },
  { nome: 'juros', rotulo: 'Juros', tipo: 'moeda', secao: 'Encargos' },
  { nome: 'multa', rotulo: 'Multa', tipo: 'moeda', secao: 'Encargos' },
  { nome: 'desconto', rotulo: 'Desconto', tipo: 'moeda', secao: 'Encargos' },
  { nome: 'observacoes', rotulo: 'Observações', tipo: 'texto', largura: 3, secao: 'Encargos' },
];

let baixa = null;
let enviarBaixa = async () => true;

async function contasCaixa() {
  const r = await chamar('saldos_contas');
  return r?.ok ? (r.contas ?? []).map((c) => ({ valor: String(c.id), rotulo: c.nome })) : [];
}

async function baixar() {
  const p = parcelaEscolhida();
  if (!p) return;
  erroParcelas('');
  const d = dialogo('dialogo-baixa', 'Baixar parcela', [
    el('p', { id: 'baixa-parcela', classe: 'explicacao' }),
    el('div', { id: 'baixa-campos', classe: 'form-campos' }),
    el('p', { id: 'baixa-sugestao', classe: 'explicacao' }),
  ], 'Baixar');
  baixa ??= prepararDialogo(d, { enviar: () => enviarBaixa() });
  $('dialogo-baixa-erro').textContent = '';
  $('baixa-parcela').textContent = `${p.descricao} · parcela ${p.numero} · vencimento ${dataParaDigitar(p.data_vencimento)} · saldo ${reais(p.saldo)}`;
  const campos = CAMPOS_BAIXA.map((c) => (c.nome === 'conta_caixa_id' ? { ...c, opcoes: [] } : c));
  campos.find((c) => c.nome === 'conta_caixa_id').opcoes = await contasCaixa();
  const hoje = hojeUtc();
  const form = montarFormulario(campos, { valor_principal: numero(p.saldo).toFixed(2), data_pagamento: hoje, forma_pagamento: p.forma_pagamento || 'Dinheiro' }, $('baixa-campos'), 'baixa');
  // The charges follow the payment date until the operator types them himself.
  const digitados = new Set();
  for (const nome of ['juros', 'multa']) $(`baixa-${nome}`).addEventListener('input', () => digitados.add(nome));
  const sugerir = async () => {
    const s = await chamar('sugerir_encargos', p.id, form.ler().data_pagamento || null);
    if (!s?.ok) return;
    for (const nome of ['juros', 'multa']) if (!digitados.has(nome)) $(`baixa-${nome}`).value = s[nome] ? decimalParaDigitar(numero(s[nome]).toFixed(2)) : '';
    $('baixa-sugestao').textContent = s.dias_atraso > 0
      ? `${s.dias_atraso} dia(s) de atraso: juros ${reais(s.juros)} e multa ${reais(s.multa)} sugeridos pelas taxas da empresa; total ${reais(s.total)}.`
      : 'Sem atraso na data do pagamento: nenhum encargo sugerido.';
  };
  $('baixa-data_pagamento').addEventListener('change', sugerir);
  await sugerir();
  enviarBaixa = async () => {
    const dados = form.ler();
    const r = await chamarNoFormulario('liquidar_parcela', p.id, dados);
    if (!r?.ok) {
      $('dialogo-baixa-erro').textContent = r?.erro ?? 'Não foi possível baixar.';
      const campo = campoDaRecusa(campos, r, dados) ?? 'valor_principal';
      form.focar(campo);
      return false;
    }
    avisar(`Parcela ${p.numero} de ${p.descricao}: ${r.parcela.status.toLowerCase()}, saldo ${reais(numero(r.parcela.saldo))}.`);
    await carregarParcelas(p.id);
    $('parcelas-fin-linhas').focus();
    return true;
  };
  baixa.abrir($('baixa-valor_principal'));
  $('baixa-valor_principal').select();
}

// ---- reversing ----

let estorno = null;
let enviarEstorno = async () => true;

async function estornar() {
  const p = parcelaEscolhida();
  if (!p) return;
  const r = await chamar('obter_parcela', p.id);
  if (!r?.ok) return erroParcelas(r?.erro ?? '');
  const baixas = r.parcela.baixas ?? [];
  if (!baixas.length) return erroParcelas(`A parcela ${p.numero} de ${p.descricao} não tem baixa para estornar.`);
  erroParcelas('');
  const { area, corpo } = tabela('estorno-linhas', [['Data'], ['Forma'], ['Principal R$', 'num'], ['Juros R$', 'num'], ['Multa R$', 'num'], ['Desconto R$', 'num'], ['Conciliada']]);
  const d = dialogo('dialogo-estorno', 'Estornar baixa', [el('p', { id: 'estorno-parcela', classe: 'explicacao' }), el('div', { id: 'estorno-area' })], 'Estornar');
  estorno ??= prepararDialogo(d, {
    enviar: () => enviarEstorno(),
    teclas: {},
  });
  $('estorno-area').replaceChildren(area);
  $('dialogo-estorno-erro').textContent = '';
  $('estorno-parcela').textContent = `${p.descricao} · parcela ${p.numero}: escolha a baixa (setas) e confirme. Ela é apagada e o saldo volta à parcela.`;
  corpo.append(
    ...baixas.map((b) =>
      linhaSelecionavel(
        [celula(dataParaDigitar(b.data_pagamento)), celula(b.forma_pagamento), celula(valor(numero(b.valor_principal)), 'num'), celula(valor(numero(b.juros)), 'num'),
          celula(valor(numero(b.multa)), 'num'), celula(valor(numero(b.desconto)), 'num'), celula(b.conciliado ? 'Sim' : 'Não')],
        b.id,
      ),
    ),
  );
  selecionarLinha(corpo, baixas.length - 1);
  corpo.addEventListener('keydown', (e) => {
    if (e.key === 'ArrowDown' || e.key === 'ArrowUp') {
      e.preventDefault();
      moverSelecao(corpo, e.key === 'ArrowDown' ? 1 : -1);
    } else if (e.key === 'Enter') {
      // The dialog's own Enter knows rows, not the body that holds the focus here.
      e.preventDefault();
      d.querySelector('form').requestSubmit();
    }
  });
  enviarEstorno = async () => {
    const id = idSelecionado(corpo);
    const r2 = await chamarNoFormulario('estornar_liquidacao', id);
    if (!r2?.ok) {
      $('dialogo-estorno-erro').textContent = r2?.erro ?? 'Não foi possível estornar.';
      corpo.focus();
      return false;
    }
    avisar(`Baixa estornada: a parcela ${p.numero} de ${p.descricao} está ${r2.parcela.status.toLowerCase()}, saldo ${reais(numero(r2.parcela.saldo))}.`);
    await carregarParcelas(p.id);
    $('parcelas-fin-linhas').focus();
    return true;
  };
  estorno.abrir(corpo);
}

// ---- renegotiating ----

const CAMPOS_RENEGOCIACAO = [
  { nome: 'acrescimo', rotulo: 'Acréscimo', tipo: 'moeda', secao: 'Novo título' },
  { nome: 'quantidade_parcelas', rotulo: 'Parcelas', tipo: 'inteiro', secao: 'Novo título' },
  { nome: 'primeiro_vencimento', rotulo: 'Primeiro vencimento', tipo: 'data', secao: 'Novo título' },
  { nome: 'intervalo_dias', rotulo: 'Intervalo (dias)', tipo: 'inteiro', secao: 'Novo título' },
  { nome: 'forma_pagamento', rotulo: 'Forma de pagamento', tipo: 'select', opcoes: FORMAS, padrao: 'Boleto', secao: 'Novo título' },
  { nome: 'descricao', rotulo: 'Descrição', tipo: 'texto', largura: 3, secao: 'Novo título' },
];

let renegociacao = null;
let enviarRenegociacao = async () => true;

async function renegociar() {
  const ids = marcadas.size ? [...marcadas] : [parcelaEscolhida()?.id].filter(Boolean);
  if (!ids.length) return;
  erroParcelas('');
  const escolhidas = parcelas.filter((p) => ids.includes(p.id));
  const d = dialogo('dialogo-renegociacao', 'Renegociar parcelas', [el('p', { id: 'renegociacao-resumo', classe: 'explicacao' }), el('div', { id: 'renegociacao-campos', classe: 'form-campos' })], 'Renegociar');
  renegociacao ??= prepararDialogo(d, { enviar: () => enviarRenegociacao() });
  $('dialogo-renegociacao-erro').textContent = '';
  $('renegociacao-resumo').textContent =
    `${escolhidas.length} parcela(s): ${escolhidas.map((p) => `${p.descricao} nº ${p.numero} (${reais(p.saldo)})`).join(', ')}. ` +
    'O saldo delas, mais o acréscimo, vira um título novo; elas ficam renegociadas.';
  const form = montarFormulario(CAMPOS_RENEGOCIACAO, { quantidade_parcelas: '1', primeiro_vencimento: hojeUtc(), intervalo_dias: '30', forma_pagamento: 'Boleto' }, $('renegociacao-campos'), 'renegociacao');
  enviarRenegociacao = async () => {
    const dados = form.ler();
    const r = await chamarNoFormulario('renegociar_parcelas', ids, dados);
    if (!r?.ok) {
      $('dialogo-renegociacao-erro').textContent = r?.erro ?? 'Não foi possível renegociar.';
      form.focar(campoDaRecusa(CAMPOS_RENEGOCIACAO, r, dados) ?? 'acrescimo');
      return false;
    }
    marcadas.clear();
    const t = r.titulo ?? {};
    avisar(`Renegociação feita: título ${t.descricao ?? ''} de ${reais(numero(t.valor_total))}.`);
    await carregarParcelas();
    $('parcelas-fin-linhas').focus();
    return true;
  };
  renegociacao.abrir($('renegociacao-acrescimo'));
}

export async function abrirParcelas() {
  estilos('financeiro.css');
  montarVistaParcelas();
  mostrarVista('vista-parcelas', 'pagina:parcelas');
  erroParcelas('');
  marcadas.clear();
  const corpo = $('parcelas-fin-linhas');
  const naLista = (e) => corpo.contains(e.target);
  definirTeclas([
    { tecla: 'F2', rotulo: 'Baixar', acao: baixar },
    { tecla: 'F3', rotulo: 'Estornar baixa', acao: estornar },
    { tecla: 'F4', rotulo: 'Renegociar', acao: renegociar },
    { tecla: ' ', mostrar: 'Espaço', rotulo: 'Marcar', acao: marcar, quando: naLista },
    { tecla: 'F5', rotulo: 'Filtrar', acao: () => carregarParcelas() },
    { tecla: 'F6', rotulo: 'Filtros', acao: () => $('parcelas-tipo').focus() },
    ...teclasDeTabela([corpo]),
    { tecla: 'F1', rotulo: 'Menu', acao: focarMenu },
  ]);
  await carregarParcelas();
  corpo.focus();
}

// ---- Conciliação --------------------------------------------------------------------------------

let lancamentos = [];
const lancamentosMarcados = new Set();

function montarVistaConciliacao() {
  if ($('vista-conciliacao')) return;
  const { area, corpo } = tabela('conciliacao-linhas', [['', 'col-marca'], ['Pagamento'], ['Descrição'], ['Nº', 'num'], ['Tipo'], ['Conta'], ['Forma'], ['Valor R$', 'num'], ['Conciliado']], 'parcelas-fin');
  corpo.setAttribute('aria-label', 'Lançamentos');
  vista(
    'vista-conciliacao',
    el('h1', { texto: 'Conciliação' }),
    el(
      'div',
      { classe: 'barra-lista filtros-fin' },
      el('label', { for: 'conciliacao-conta', texto: 'Conta' }),
      el('select', { id: 'conciliacao-conta' }),
      ...campoData('conciliacao-inicio', 'Pagamento de'),
      ...campoData('conciliacao-fim', 'até'),
      el('label', { classe: 'marca-inativos' }, el('input', { type: 'checkbox', id: 'conciliacao-pendentes' }), 'Só pendentes'),
      botaoComTecla('conciliacao-filtrar', 'Filtrar', 'F5'),
    ),
    area,
    el('p', { id: 'conciliacao-resumo', classe: 'explicacao', role: 'status' }),
    el('p', { id: 'conciliacao-erro', classe: 'mensagem-erro', role: 'alert' }),
    el('div', { classe: 'barra-lista acoes-fin' }, botaoComTecla('conciliacao-conciliar', 'Conciliar', 'F2', true), botaoComTecla('conciliacao-desfazer', 'Desfazer conciliação', 'F3'), botaoComTecla('conciliacao-marcar', 'Marcar', 'Espaço')),
  );
  for (const id of ['conciliacao-conta', 'conciliacao-pendentes']) $(id).addEventListener('change', carregarConciliacao);
  filtrosRecarregam(['conciliacao-inicio', 'conciliacao-fim'], carregarConciliacao);
  $('conciliacao-filtrar').addEventListener('click', carregarConciliacao);
  $('conciliacao-conciliar').addEventListener('click', () => conciliar(true));
  $('conciliacao-desfazer').addEventListener('click', () => conciliar(false));
  $('conciliacao-marcar').addEventListener('click', marcarLancamento);
}

async function carregarConciliacao(manterId = idSelecionado($('conciliacao-linhas'))) {
  const conta = $('conciliacao-conta').value;
  const r = await chamar('lancamentos_conciliacao', conta ? Number(conta) : null, diaDe('conciliacao-inicio'), diaDe('conciliacao-fim'), $('conciliacao-pendentes').checked);
  $('conciliacao-erro').textContent = r?.ok ? '' : r?.erro ?? 'Não foi possível listar os lançamentos.';
  lancamentos = r?.ok ? r.linhas ?? [] : [];
  for (const id of [...lancamentosMarcados]) if (!lancamentos.some((l) => l.id === id)) lancamentosMarcados.delete(id);
  const corpo = $('conciliacao-linhas');
  corpo.replaceChildren(
    ...lancamentos.map((l) => {
      const tr = linhaSelecionavel(
        [celula(lancamentosMarcados.has(l.id) ? '✓' : '', 'col-marca'), celula(dataParaDigitar(l.data_pagamento)), celula(l.descricao), celula(String(l.parcela), 'num'), celula(l.tipo), celula(l.conta),
          celula(l.forma_pagamento), celula(valor(l.valor), 'num'), celula(l.conciliado ? 'Sim' : 'Não')],
        l.id,
      );
      if (lancamentosMarcados.has(l.id)) tr.classList.add('marcada');
      return tr;
    }),
  );
  $('conciliacao-resumo').textContent = r?.ok ? `${r.total} lançamento(s): ${r.conciliados} conciliado(s), ${r.pendentes} pendente(s) somando ${reais(r.valor_pendente)}.` : '';
  if (lancamentos.length) selecionarLinha(corpo, Math.max(0, lancamentos.findIndex((l) => l.id === manterId)));
}

async function marcarLancamento() {
  const id = idSelecionado($('conciliacao-linhas'));
  if (!id) return;
  if (lancamentosMarcados.has(id)) lancamentosMarcados.delete(id);
  else lancamentosMarcados.add(id);
  await carregarConciliacao(id);
  $('conciliacao-linhas').focus();
}

async function conciliar(conciliado) {
  const ids = lancamentosMarcados.size ? [...lancamentosMarcados] : [idSelecionado($('conciliacao-linhas'))].filter(Boolean);
  const r = await chamarNoFormulario('conciliar_lancamentos', ids, conciliado);
  if (!r?.ok) return void ($('conciliacao-erro').textContent = r?.erro ?? '');
  lancamentosMarcados.clear();
  avisar(`${r.alterados} lançamento(s) ${conciliado ? 'conciliado(s)' : 'com a conciliação desfeita'}.`);
  await carregarConciliacao();
  $('conciliacao-linhas').focus();
}

export async function abrirConciliacao() {
  estilos('financeiro.css');
  montarVistaConciliacao();
  mostrarVista('vista-conciliacao', 'pagina:conciliacao');
  const select = $('conciliacao-conta');
  const contas = await contasCaixa();
  select.replaceChildren(new Option('Todas', ''), ...contas.map((c) => new Option(c.rotulo, c.valor)));
  const corpo = $('conciliacao-linhas');
  definirTeclas([
    { tecla: 'F2', rotulo: 'Conciliar', acao: () => conciliar(true) },
    { tecla: 'F3', rotulo: 'Desfazer', acao: () => conciliar(false) },
    { tecla: ' ', mostrar: 'Espaço', rotulo: 'Marcar', acao: marcarLancamento, quando: (e) => corpo.contains(e.target) },
    { tecla: 'F5', rotulo: 'Filtrar', acao: () => carregarConciliacao() },
    { tecla: 'F6', rotulo: 'Filtros', acao: () => select.focus() },
    ...teclasDeTabela([corpo]),
    { tecla: 'F1', rotulo: 'Menu', acao: focarMenu },
  ]);
  await carregarConciliacao();
  corpo.focus();
}

// ---- Saldos das contas --------------------------------------------------------------------------

export async function abrirSaldos() {
  estilos('financeiro.css');
  if (!$('vista-saldos')) {
    const { area } = tabela('saldos-linhas', [['Conta'], ['Tipo'], ['Saldo inicial R$', 'num'], ['Entradas R$', 'num'], ['Saídas R$', 'num'], ['Saldo R$', 'num']]);
    vista('vista-saldos', el('h1', { texto: 'Saldos das Contas' }), area, el('p', { id: 'saldos-total', classe: 'explicacao total-fin', role: 'status' }), el('p', { id: 'saldos-erro', classe: 'mensagem-erro', role: 'alert' }));
  }
  mostrarVista('vista-saldos', 'pagina:saldos_contas');
  const corpo = $('saldos-linhas');
  definirTeclas([...teclasDeTabela([corpo]), { tecla: 'F5', rotulo: 'Atualizar', acao: abrirSaldos }, { tecla: 'F1', rotulo: 'Menu', acao: focarMenu }]);
  const r = await chamar('saldos_contas');
  $('saldos-erro').textContent = r?.ok ? '' : r?.erro ?? '';
  const contas = r?.ok ? r.contas ?? [] : [];
  corpo.replaceChildren(...contas.map((c) => linhaSelecionavel([celula(c.nome), celula(c.tipo), celula(valor(c.saldo_inicial), 'num'), celula(valor(c.entradas), 'num'), celula(valor(c.saidas), 'num'), celula(valor(c.saldo), 'num')], c.id)));
  $('saldos-total').textContent = r?.ok ? `Saldo de todas as contas: ${reais(r.saldo_total)}` : '';
  if (contas.length) selecionarLinha(corpo, 0);
  corpo.focus();
}

// ---- Fluxo de caixa -----------------------------------------------------------------------------

const SVG = 'http://www.w3.org/2000/svg';
function svg(tag, atributos = {}) {
  const e = document.createElementNS(SVG, tag);
  for (const [k, v] of Object.entries(atributos)) e.setAttribute(k, String(v));
  return e;
}

const diaEmMs = (iso) => Date.parse(`${String(iso).slice(0, 10)}T00:00:00Z`);

// The running balance as a curve: the opening balance at the period's start, then each day's
// balance after that day, held flat until the next day that moves it. Each point carries its day
// and balance, so what is drawn can be checked against the table beside it.
function desenharGrafico(r, inicio, fim) {
  const L = 560;
  const A = 300;
  const margem = { esq: 86, dir: 14, topo: 14, base: 34 };
  const grafico = svg('svg', { viewBox: `0 0 ${L} ${A}`, role: 'img', id: 'fluxo-grafico', preserveAspectRatio: 'xMidYMid meet' });
  const linhas = r.linhas ?? [];
  const titulo = svg('title');
  titulo.textContent = `Saldo projetado dia a dia, de ${reais(r.saldo_inicial)} a ${reais(r.saldo_projetado)}`;
  grafico.append(titulo);
  // An empty bound is the back end's default period: the month's first day to 90 days ahead.
  const hoje = diaEmMs(new Date().toISOString());
  const primeiroDoMes = Date.UTC(new Date(hoje).getUTCFullYear(), new Date(hoje).getUTCMonth(), 1);
  const t0 = Math.min(inicio ? diaEmMs(inicio) : primeiroDoMes, linhas.length ? diaEmMs(linhas[0].dia) : Infinity);
  const t1 = Math.max(t0 + 86400000, fim ? diaEmMs(fim) : hoje + 90 * 86400000, linhas.length ? diaEmMs(linhas.at(-1).dia) : 0);
  const saldos = [r.saldo_inicial, ...linhas.map((l) => l.saldo_projetado)];
  let min = Math.min(0, ...saldos);
  let max = Math.max(0, ...saldos);
  if (max === min) max = min + 1;
  const folga = (max - min) * 0.06;
  min -= min < 0 ? folga : 0;
  max += folga;
  const x = (t) => margem.esq + ((t - t0) / (t1 - t0)) * (L - margem.esq - margem.dir);
  const y = (v) => margem.topo + ((max - v) / (max - min)) * (A - margem.topo - margem.base);
  // Grid: five levels with their amounts, the zero line darker.
  for (let k = 0; k <= 4; k++) {
    const v = min + ((max - min) * k) / 4;
    grafico.append(svg('line', { x1: margem.esq, x2: L - margem.dir, y1: y(v), y2: y(v), class: 'grade-fluxo' }));
    const rot = svg('text', { x: margem.esq - 6, y: y(v) + 4, 'text-anchor': 'end', class: 'rotulo-fluxo' });
    rot.textContent = valor(v);
    grafico.append(rot);
  }
  grafico.append(svg('line', { x1: margem.esq, x2: L - margem.dir, y1: y(0), y2: y(0), class: 'zero-fluxo' }));
  for (const [t, ancora] of [[t0, 'start'], [t1, 'end']]) {
    const rot = svg('text', { x: x(t), y: A - 12, 'text-anchor': ancora, class: 'rotulo-fluxo' });
    rot.textContent = dataParaDigitar(new Date(t).toISOString());
    grafico.append(rot);
  }
  const pontos = [[x(t0), y(r.saldo_inicial)]];
  let anterior = r.saldo_inicial;
  for (const l of linhas) {
    const px = x(diaEmMs(l.dia));
    pontos.push([px, y(anterior)], [px, y(l.saldo_projetado)]);
    anterior = l.saldo_projetado;
  }
  pontos.push([x(t1), y(anterior)]);
  grafico.append(svg('polyline', { points: pontos.map((p) => p.map((n) => n.toFixed(1)).join(',')).join(' '), class: 'curva-fluxo' }));
  for (const l of linhas) {
    const c = svg('circle', { cx: x(diaEmMs(l.dia)).toFixed(1), cy: y(l.saldo_projetado).toFixed(1), r: 3.5, class: l.saldo_projetado < 0 ? 'ponto-fluxo negativo' : 'ponto-fluxo', 'data-dia': l.dia, 'data-saldo': String(l.saldo_projetado) });
    const dica = svg('title');
    dica.textContent = `${dataParaDigitar(l.dia)}: ${reais(l.saldo_projetado)}`;
    c.append(dica);
    grafico.append(c);
  }
  return grafico;
}

async function carregarFluxo() {
  const inicio = diaDe('fluxo-inicio');
  const fim = diaDe('fluxo-fim');
  const r = await chamarNoFormulario('fluxo_caixa', inicio, fim);
  if (!r?.ok) {
    $('fluxo-erro').textContent = r?.erro ?? 'Não foi possível calcular o fluxo.';
    $(/final/.test(r?.erro ?? '') ? 'fluxo-fim' : 'fluxo-inicio').focus();
    return;
  }
  $('fluxo-erro').textContent = '';
  const linhas = r.linhas ?? [];
  $('fluxo-linhas').replaceChildren(
    ...linhas.map((l) =>
      el('tr', { 'data-dia': l.dia }, celula(dataParaDigitar(l.dia)), celula(valor(l.resultado_previsto), 'num'), celula(valor(l.resultado_realizado), 'num'), celula(valor(l.saldo_projetado), 'num')),
    ),
  );
  $('fluxo-vazio').hidden = linhas.length > 0;
  $('fluxo-grafico-area').replaceChildren(desenharGrafico(r, inicio, fim));
  $('fluxo-resumo').replaceChildren(
    ...[
      ['Saldo inicial', r.saldo_inicial],
      ['A receber', r.a_receber],
      ['A pagar', r.a_pagar],
      ['Recebido', r.recebido],
      ['Pago', r.pago],
      ['Saldo projetado', r.saldo_projetado],
    ].map(([rotulo, v]) => el('div', { classe: 'figura-fin' }, el('span', { texto: rotulo }), el('strong', { texto: reais(v) }))),
  );
}

export async function abrirFluxo() {
  estilos('financeiro.css');
  if (!$('vista-fluxo')) {
    const { area } = tabela('fluxo-linhas', [['Dia'], ['Previsto R$', 'num'], ['Realizado R$', 'num'], ['Saldo R$', 'num']], 'fluxo-tabela');
    vista(
      'vista-fluxo',
      el('h1', { texto: 'Fluxo de Caixa' }),
      el('div', { classe: 'barra-lista filtros-fin' }, ...campoData('fluxo-inicio', 'De'), ...campoData('fluxo-fim', 'até'), botaoComTecla('fluxo-calcular', 'Calcular', 'F5'),
        el('span', { classe: 'explicacao', texto: 'Vazio: do 1º dia do mês a 90 dias adiante.' })),
      el('p', { id: 'fluxo-erro', classe: 'mensagem-erro', role: 'alert' }),
      el('div', { id: 'fluxo-resumo', classe: 'figuras-fin' }),
      el('div', { classe: 'fluxo-lado' }, el('div', { id: 'fluxo-grafico-area', classe: 'fluxo-grafico' }), el('div', { classe: 'fluxo-direita' }, area, el('p', { id: 'fluxo-vazio', classe: 'explicacao', texto: 'Nenhum movimento no período.', hidden: true }))),
    );
    filtrosRecarregam(['fluxo-inicio', 'fluxo-fim'], carregarFluxo);
    $('fluxo-calcular').addEventListener('click', carregarFluxo);
  }
  mostrarVista('vista-fluxo', 'pagina:fluxo_caixa');
  definirTeclas([
    { tecla: 'F5', rotulo: 'Calcular', acao: carregarFluxo },
    { tecla: 'F6', rotulo: 'Período', acao: () => $('fluxo-inicio').focus() },
    { tecla: 'F1', rotulo: 'Menu', acao: focarMenu },
  ]);
  await carregarFluxo();
  $('fluxo-inicio').focus();
}
