// The tax ledgers of a month: the ICMS assessment (debits against credits from purchases, the
// CIAP credit and the balance carried in) with its closing after a yes (F9), the CIAP statement
// of the month, and the PIS/COFINS figures of the EFD-Contribuições. The figures are the
// program's summary for the accountant; no file is generated here, and the page says so. Each
// block shows its own refusal (a missing key, an invalid month) and the others still load.

import { chamar, chamarNoFormulario } from '../ponte.js';
import { celula, confirmar } from '../dialogos.js';
import { dataHora, reais, valor } from '../formato.js';
import { definirTeclas, focarMenu, mostrarVista } from './vista.js';
import { avisar, botaoComTecla, el, estilos, tabela, vista } from './paginas_apoio.js';

const $ = (id) => document.getElementById(id);

// The month typed as "MM/AAAA" (or "M/AAAA"); null when it is no such text. The back end checks
// the month and year ranges with its own messages.
function competencia() {
  const achado = /^\s*(\d{1,2})\s*\/\s*(\d{4})\s*$/.exec($('livros-competencia').value);
  return achado ? { mes: Number(achado[1]), ano: Number(achado[2]) } : null;
}

function mostrarCompetencia(ano, mes) {
  $('livros-competencia').value = `${String(mes).padStart(2, '0')}/${ano}`;
}

function mudarMes(passo) {
  const c = competencia() ?? mesAtual();
  const indice = c.ano * 12 + (c.mes - 1) + passo;
  mostrarCompetencia(Math.floor(indice / 12), (indice % 12) + 1);
  return carregar();
}

function mesAtual() {
  const d = new Date();
  return { ano: d.getUTCFullYear(), mes: d.getUTCMonth() + 1 };
}

function figuras(area, pares) {
  area.replaceChildren(
    ...pares.map(([rotulo, v, classe]) => el('div', { classe: `figura-fin ${classe ?? ''}`.trim() }, el('span', { texto: rotulo }), el('strong', { texto: reais(v) }))),
  );
}

function montar() {
  if ($('vista-livros')) return;
  const ciap = tabela('ciap-linhas', [['Bem'], ['Entrada'], ['ICMS a creditar R$', 'num'], ['Parcela', 'num'], ['Crédito do mês R$', 'num'], ['Situação']], 'ciap-tabela');
  vista(
    'vista-livros',
    el('h1', { texto: 'Livros Fiscais' }),
    el(
      'div',
      { classe: 'barra-lista filtros-fin' },
      el('label', { for: 'livros-competencia', texto: 'Competência' }),
      el('input', { id: 'livros-competencia', classe: 'campo-competencia', inputmode: 'numeric', placeholder: 'mm/aaaa', autocomplete: 'off', spellcheck: 'false' }),
      botaoComTecla('livros-anterior', 'Mês anterior', 'PgUp'),
      botaoComTecla('livros-proximo', 'Próximo mês', 'PgDn'),
      botaoComTecla('livros-atualizar', 'Calcular', 'F5'),
    ),
    el('p', { id: 'livros-erro', classe: 'mensagem-erro', role: 'alert' }),
    el(
      'div',
      { classe: 'livros-blocos' },
      el(
        'section',
        { classe: 'bloco-livro', id: 'bloco-icms', 'aria-labelledby': 'icms-titulo' },
        el('h2', { id: 'icms-titulo', classe: 'subtitulo', texto: 'Apuração do ICMS' }),
        el('div', { id: 'icms-figuras', classe: 'figuras-fin' }),
        el('p', { id: 'icms-situacao', classe: 'explicacao', role: 'status' }),
        el('p', { id: 'icms-erro', classe: 'mensagem-erro', role: 'alert' }),
        botaoComTecla('icms-fechar', 'Fechar apuração', 'F9', true),
      ),
      el(
        'section',
        { classe: 'bloco-livro', id: 'bloco-pis', 'aria-labelledby': 'pis-titulo' },
        el('h2', { id: 'pis-titulo', classe: 'subtitulo', texto: 'PIS/COFINS (EFD-Contribuições)' }),
        el('div', { id: 'pis-figuras', classe: 'figuras-fin' }),
        el('p', { classe: 'explicacao', texto: 'Valores do mês para o contador: o programa não gera o arquivo da EFD.' }),
        el('p', { id: 'pis-erro', classe: 'mensagem-erro', role: 'alert' }),
      ),
    ),
    el('h2', { classe: 'subtitulo', id: 'ciap-titulo', texto: 'CIAP do mês' }),
    ciap.area,
    el('p', { id: 'ciap-resumo', classe: 'explicacao', role: 'status' }),
    el('p', { id: 'ciap-erro', classe: 'mensagem-erro', role: 'alert' }),
  );
  $('livros-competencia').addEventListener('keydown', (e) => {
    if (e.key === 'Enter') {
      e.preventDefault();
      carregar();
    }
  });
  $('livros-anterior').addEventListener('click', () => mudarMes(-1));
  $('livros-proximo').addEventListener('click', () => mudarMes(1));
  $('livros-atualizar').addEventListener('click', carregar);
  $('icms-fechar').addEventListener('click', fechar);
}

function mostrarIcms(r) {
  figuras($('icms-figuras'), [
    ['Débitos (saídas)', r.total_debitos],
    ['Créditos das entradas', r.creditos_entradas],
    ['Crédito do CIAP', r.credito_ciap],
    ['Saldo credor anterior', r.saldo_credor_anterior],
    ['Total de créditos', r.total_creditos],
    ['ICMS a recolher', r.icms_a_recolher, 'destaque'],
    ['Saldo credor a transportar', r.saldo_credor_transportar, 'destaque'],
  ]);
  $('icms-situacao').textContent = r.fechada
    ? `Apuração de ${r.competencia} fechada em ${dataHora(r.data_fechamento)}: o saldo a transportar vale para o mês seguinte.`
    : `Apuração de ${r.competencia} aberta: o saldo credor só passa para o mês seguinte depois de fechada (F9).`;
  $('icms-fechar').disabled = Boolean(r.fechada);
}

async function carregar() {
  const c = competencia();
  for (const id of ['livros-erro', 'icms-erro', 'pis-erro', 'ciap-erro']) $(id).textContent = '';
  if (!c) {
    $('livros-erro').textContent = 'Competência inválida (use MM/AAAA).';
    $('livros-competencia').select();
    return;
  }
  const [icms, pis, ciap] = await Promise.all([chamar('apuracao_icms', c.ano, c.mes), chamar('efd_contribuicoes', c.ano, c.mes), chamar('ciap', c.ano, c.mes)]);
  if (icms?.ok) mostrarIcms(icms);
  else {
    $('icms-figuras').replaceChildren();
    $('icms-situacao').textContent = '';
    $('icms-erro').textContent = icms?.erro ?? '';
    $('icms-fechar').disabled = true;
  }
  if (pis?.ok) {
    figuras($('pis-figuras'), [
      ['Receita bruta', pis.receita_bruta],
      ['PIS débito', pis.pis_debito],
      ['PIS crédito', pis.pis_credito],
      ['PIS a recolher', pis.pis_a_recolher, 'destaque'],
      ['COFINS débito', pis.cofins_debito],
      ['COFINS crédito', pis.cofins_credito],
      ['COFINS a recolher', pis.cofins_a_recolher, 'destaque'],
      ['Total a recolher', pis.total_a_recolher, 'destaque'],
    ]);
  } else {
    $('pis-figuras').replaceChildren();
    $('pis-erro').textContent = pis?.erro ?? '';
  }
  const linhas = ciap?.ok ? ciap.linhas ?? [] : [];
  $('ciap-linhas').replaceChildren(
    ...linhas.map((b) => {
      const tr = document.createElement('tr');
      tr.append(celula(b.descricao), celula(dataHora(b.data_entrada)), celula(valor(b.valor_icms_credito), 'num'), celula(`${b.parcela_atual}/${b.numero_parcelas}`, 'num'), celula(valor(b.credito_mes), 'num'), celula(b.situacao));
      return tr;
    }),
  );
  $('ciap-resumo').textContent = ciap?.ok ? `${ciap.bens} bem(ns); crédito do mês ${reais(ciap.total_credito_mes)}.` : '';
  if (!ciap?.ok) $('ciap-erro').textContent = ciap?.erro ?? '';
  // A month refused for all three is the month's own fault: said once, at the field.
  const recusas = [icms, pis, ciap].filter((r) => r && !r.ok).map((r) => r.erro);
  if (recusas.length === 3 && new Set(recusas).size === 1) {
    for (const id of ['icms-erro', 'pis-erro', 'ciap-erro']) $(id).textContent = '';
    $('livros-erro').textContent = recusas[0];
    $('livros-competencia').select();
  }
}

async function fechar() {
  const c = competencia();
  if (!c) return carregar();
  const rotulo = `${String(c.mes).padStart(2, '0')}/${c.ano}`;
  const sim = await confirmar(
    'Fechar apuração do ICMS',
    `Fechar a apuração de ${rotulo}? Os valores de agora ficam guardados e o saldo credor a transportar passa para o mês seguinte. Um mês fechado não se fecha de novo.`,
  );
  if (!sim) return;
  const r = await chamarNoFormulario('fechar_apuracao_icms', c.ano, c.mes);
  if (!r?.ok) {
    $('icms-erro').textContent = r?.erro ?? 'Não foi possível fechar.';
    return;
  }
  $('icms-erro').textContent = '';
  mostrarIcms(r);
  avisar(`Apuração de ${r.competencia} fechada: ICMS a recolher ${reais(r.icms_a_recolher)}, saldo a transportar ${reais(r.saldo_credor_transportar)}.`);
}

export async function abrirLivros() {
  estilos('financeiro.css');
  montar();
  mostrarVista('vista-livros', 'pagina:livros');
  if (!competencia()) {
    const m = mesAtual();
    mostrarCompetencia(m.ano, m.mes);
  }
  definirTeclas([
    { tecla: 'PageUp', mostrar: 'PgUp', rotulo: 'Mês anterior', acao: () => mudarMes(-1) },
    { tecla: 'PageDown', mostrar: 'PgDn', rotulo: 'Próximo mês', acao: () => mudarMes(1) },
    { tecla: 'F5', rotulo: 'Calcular', acao: carregar },
    { tecla: 'F9', rotulo: 'Fechar apuração', acao: fechar },
    { tecla: 'F1', rotulo: 'Menu', acao: focarMenu },
  ]);
  await carregar();
  $('livros-competencia').focus();
  $('livros-competencia').select();
}
