// The slips and remittances pages of one collection account. Boletos: the receivable
// installments still without a slip (F2 makes and issues one) and the account's slips, each
// printed (F5), e-mailed (F6), moved to another due date (F7) or given a flow action (F8:
// write-off, cancel, protest). Remessas: what the next file carries, a test file for the
// bank's validator (F5), the file itself (F10), and the files generated before (F6 downloads
// one again). Every refusal is shown on the page as the back end wrote it; texts from the
// records go in as text, never as markup.

import { chamar, chamarNoFormulario } from '../ponte.js';
import { abrirMenu, celula, confirmar, moverSelecao, prepararDialogo, selecionarLinha } from '../dialogos.js';
import { valor } from '../formato.js';
import { definirTeclas, focarMenu, mostrarVista } from './vista.js';

const $ = (id) => document.getElementById(id);

function avisar(mensagem, tipo = 'sucesso') {
  document.dispatchEvent(new CustomEvent('pelmar:aviso', { detail: { mensagem, tipo } }));
}

// A file the back end answered ({nome, tipo, conteudo_base64}): opened in a tab of its own (a
// PDF), or saved by the browser under its name.
function entregarArquivo(arquivo, abrirNaAba = false) {
  const bytes = Uint8Array.from(atob(arquivo.conteudo_base64), (c) => c.charCodeAt(0));
  const url = URL.createObjectURL(new Blob([bytes], { type: arquivo.tipo ?? 'application/octet-stream' }));
  if (abrirNaAba) {
    window.open(url, '_blank');
  } else {
    const a = document.createElement('a');
    a.href = url;
    a.download = arquivo.nome ?? arquivo.nome_arquivo ?? 'arquivo';
    document.body.append(a);
    a.click();
    a.remove();
  }
  setTimeout(() => URL.revokeObjectURL(url), 60000);
}

async function preencherContas(select) {
  const r = await chamar('contas_cobranca');
  const contas = r?.ok ? r.contas ?? [] : [];
  const anterior = select.value;
  select.replaceChildren(
    ...contas.map((c) => {
      const o = document.createElement('option');
      o.value = String(c.id);
      o.textContent = `${c.nome} (${c.banco}, ${c.layout})`;
      return o;
    }),
  );
  if (contas.some((c) => String(c.id) === anterior)) select.value = anterior;
  return contas.length > 0;
}

function contaDe(select) {
  return select.value ? Number(select.value) : null;
}

function linha(celulas, dados) {
  const tr = document.createElement('tr');
  tr.append(...celulas);
  tr.dataset.id = String(dados.id);
  tr.addEventListener('click', () => {
    const corpo = tr.parentElement;
    selecionarLinha(corpo, [...corpo.rows].indexOf(tr));
    corpo.focus();
  });
  return tr;
}

function selecionada(corpo) {
  const tr = corpo.querySelector('tr.selecionada') ?? corpo.rows[0];
  return tr ? Number(tr.dataset.id) : null;
}

function teclasDeTabela(corpos) {
  const dentro = (e) => corpos.some((c) => c.contains(e.target));
  return [
    { tecla: 'ArrowDown', acao: (e) => moverSelecao(e.target.closest('tbody'), 1), quando: dentro, repetir: true },
    { tecla: 'ArrowUp', acao: (e) => moverSelecao(e.target.closest('tbody'), -1), quando: dentro, repetir: true },
  ];
}

// ---- the question dialog (recipients, a new due date) ----------------------------------------

let pergunta = null;
let responder = async () => true;

// Asks for one value; `executar(valor)` answers null when done or the refusal to show inside.
function perguntar(titulo, rotulo, inicial, executar) {
  pergunta ??= prepararDialogo($('dialogo-cobranca'), { enviar: () => responder() });
  $('cobranca-titulo').textContent = titulo;
  $('cobranca-rotulo').textContent = rotulo;
  $('cobranca-valor').value = inicial;
  $('cobranca-erro').textContent = '';
  responder = async () => {
    const recusa = await executar($('cobranca-valor').value.trim());
    if (recusa === null) return true;
    $('cobranca-erro').textContent = recusa;
    $('cobranca-valor').select();
    return false;
  };
  pergunta.abrir($('cobranca-valor'));
}

// ---- Boletos -------------------------------------------------------------------------------------

function erroBoletos(mensagem) {
  $('boletos-erro').textContent = mensagem ?? '';
}

async function carregarBoletos() {
  const conta = contaDe($('boletos-conta'));
  const [parcelas, pendentes, emitidos] = await Promise.all([
    chamar('parcelas_sem_boleto'),
    conta ? chamar('boletos_pendentes', conta) : null,
    conta ? chamar('boletos_emitidos', conta) : null,
  ]);
  const lp = parcelas?.ok ? parcelas.parcelas ?? [] : [];
  $('parcelas-linhas').replaceChildren(
    ...lp.map((p) =>
      linha([celula(p.cliente), celula(p.documento), celula(String(p.parcela)), celula(p.vencimento), celula(valor(p.valor), 'numero')], p),
    ),
  );
  $('parcelas-vazia').hidden = lp.length > 0;
  const lb = [
    ...(pendentes?.ok ? pendentes.boletos ?? [] : []).map((b) => ({ ...b, situacao: 'A emitir' })),
    ...(emitidos?.ok ? emitidos.boletos ?? [] : []).map((b) => ({ ...b, situacao: b.enviado ? 'E-mail enviado' : 'Emitido' })),
  ];
  $('boletos-linhas').replaceChildren(
    ...lb.map((b) =>
      linha(
        [celula(b.documento), celula(b.sacado), celula(b.vencimento), celula(valor(b.valor), 'numero'), celula(b.nosso_numero ?? ''), celula(b.situacao)],
        b,
      ),
    ),
  );
  $('boletos-vazia').hidden = lb.length > 0;
  for (const corpo of [$('parcelas-linhas'), $('boletos-linhas')]) if (corpo.rows.length) selecionarLinha(corpo, 0);
}

async function depois(r, mensagem) {
  if (!r?.ok) {
    erroBoletos(r?.erro ?? 'Não foi possível concluir.');
    return false;
  }
  erroBoletos('');
  avisar(mensagem(r));
  await carregarBoletos();
  return true;
}

async function gerarBoleto() {
  const parcela = selecionada($('parcelas-linhas'));
  if (!parcela) return erroBoletos('Escolha uma parcela na lista.');
  const r = await chamarNoFormulario('gerar_boleto_de_parcela', parcela, contaDe($('boletos-conta')), true);
  if (await depois(r, (x) => `Boleto ${x.nosso_numero} emitido: ${x.linha_digitavel}`)) $('boletos-linhas').focus();
}

function boletoEscolhido() {
  const id = selecionada($('boletos-linhas'));
  if (!id) erroBoletos('Escolha um boleto na lista.');
  return id;
}

async function emitirBoleto() {
  const id = boletoEscolhido();
  if (!id) return;
  await depois(await chamarNoFormulario('emitir_boleto', id), (x) => `Boleto ${x.nosso_numero} emitido.`);
}

async function pdfBoleto() {
  const id = boletoEscolhido();
  if (!id) return;
  const r = await chamarNoFormulario('pdf_boleto', id);
  if (!r?.ok) return erroBoletos(r?.erro ?? 'Não foi possível gerar o PDF.');
  erroBoletos('');
  entregarArquivo(r, true);
}

async function emailBoleto() {
  const id = boletoEscolhido();
  if (!id) return;
  const ficha = await chamarNoFormulario('obter_boleto', id);
  if (!ficha?.ok) return erroBoletos(ficha?.erro ?? '');
  perguntar('Enviar boleto por e-mail', 'Para (separe com vírgula)', (ficha.boleto.emails_do_cliente ?? []).join(', '), async (para) => {
    avisar('Enviando o e-mail…', 'info');
    const r = await chamarNoFormulario('enviar_boleto_por_email', id, para || null);
    if (!r?.ok) return r?.erro ?? 'Não foi possível enviar.';
    avisar(r.detalhe);
    await carregarBoletos();
    return null;
  });
}

async function vencimentoBoleto() {
  const id = boletoEscolhido();
  if (!id) return;
  const ficha = await chamarNoFormulario('obter_boleto', id);
  if (!ficha?.ok) return erroBoletos(ficha?.erro ?? '');
  perguntar('Alterar vencimento', 'Novo vencimento (AAAA-MM-DD)', ficha.boleto.vencimento, async (data) => {
    const r = await chamarNoFormulario('alterar_vencimento_boleto', id, data);
    if (!r?.ok) return r?.erro ?? 'Não foi possível alterar.';
    avisar([`Vencimento de ${r.de} para ${r.para}.`, r.instrucao, ...(r.avisos ?? [])].join(' '), 'info');
    await carregarBoletos();
    return null;
  });
}

async function acoesBoleto() {
  const id = boletoEscolhido();
  if (!id) return;
  const ficha = await chamarNoFormulario('obter_boleto', id);
  if (!ficha?.ok) return erroBoletos(ficha?.erro ?? '');
  const acoes = ficha.boleto.acoes ?? [];
  if (!acoes.length) return erroBoletos(`Nenhuma ação para um boleto ${String(ficha.boleto.status).toLowerCase()}.`);
  await abrirMenu(
    'Ações do boleto',
    acoes.map((a) => ({
      rotulo: a.rotulo,
      acao: async () => {
        if (!(await confirmar(a.rotulo, `${a.rotulo} o boleto ${ficha.boleto.numero_documento || ficha.boleto.id}? Se ele já foi registrado no banco, a instrução entra na próxima remessa.`))) return;
        await depois(await chamarNoFormulario('acao_boleto', id, a.chave), (x) => `Boleto ${x.status.toLowerCase()}. ${x.detalhe}`);
      },
    })),
  );
}

export async function abrirBoletos() {
  mostrarVista('vista-boletos', 'pagina:boletos');
  erroBoletos('');
  const corpos = [$('parcelas-linhas'), $('boletos-linhas')];
  definirTeclas([
    { tecla: 'F2', rotulo: 'Gerar boleto', acao: gerarBoleto },
    { tecla: 'F4', rotulo: 'Emitir', acao: emitirBoleto },
    { tecla: 'F5', rotulo: 'PDF', acao: pdfBoleto },
    { tecla: 'F6', rotulo: 'E-mail', acao: emailBoleto },
    { tecla: 'F7', rotulo: 'Vencimento', acao: vencimentoBoleto },
    { tecla: 'F8', rotulo: 'Ações', acao: acoesBoleto },
    ...teclasDeTabela(corpos),
    { tecla: 'F1', rotulo: 'Menu', acao: focarMenu },
  ]);
  if (!(await preencherContas($('boletos-conta')))) erroBoletos('Cadastre uma conta de cobrança antes (Cadastros ▸ Contas de Cobrança).');
  await carregarBoletos();
  $('parcelas-linhas').focus();
}

$('boletos-conta').addEventListener('change', carregarBoletos);

// ---- Remessas ------------------------------------------------------------------------------------

function erroRemessas(mensagem) {
  $('remessas-erro').textContent = mensagem ?? '';
}

async function carregarRemessas() {
  const conta = contaDe($('remessas-conta'));
  if (!conta) return;
  const [previa, lista] = await Promise.all([chamar('previa_remessa', conta), chamar('remessas', conta)]);
  if (previa?.ok) {
    $('remessa-resumo').textContent =
      `Próxima remessa (${previa.layout}, ${previa.banco}): ${previa.registros} boleto(s) a registrar e ` +
      `${previa.instrucoes} instrução(ões), total R$ ${valor(previa.valor_total)}.`;
    $('remessa-avisos').replaceChildren(
      ...[...(previa.impedimentos ?? []), ...(previa.avisos ?? [])].map((t) => {
        const li = document.createElement('li');
        li.textContent = t;
        return li;
      }),
    );
    $('previa-linhas').replaceChildren(
      ...(previa.boletos ?? []).map((b) => {
        const tr = document.createElement('tr');
        tr.append(celula(b.rotulo), celula(b.nosso_numero), celula(b.sacado), celula(b.vencimento), celula(valor(b.valor), 'numero'));
        return tr;
      }),
    );
  }
  const linhas = lista?.ok ? lista.remessas ?? [] : [];
  $('remessas-linhas').replaceChildren(
    ...linhas.map((r) =>
      linha([celula(String(r.numero)), celula(r.nome_arquivo), celula(r.data_geracao), celula(String(r.quantidade)), celula(valor(r.valor_total), 'numero'), celula(r.guardado ? 'Sim' : 'Não')], r),
    ),
  );
  if (linhas.length) selecionarLinha($('remessas-linhas'), 0);
}

async function simularRemessa() {
  const conta = contaDe($('remessas-conta'));
  if (!conta) return;
  const r = await chamarNoFormulario('simular_remessa', conta);
  if (!r?.ok) return erroRemessas(r?.erro ?? '');
  erroRemessas(r.conferencia_ok ? '' : `Arquivo de teste com problemas: ${(r.problemas ?? []).join(' · ')}`);
  entregarArquivo({ nome: `TESTE-${r.nome_arquivo}`, tipo: 'text/plain', conteudo_base64: r.conteudo_base64 });
}

async function gerarRemessa() {
  const conta = contaDe($('remessas-conta'));
  if (!conta) return;
  if (!(await confirmar('Gerar remessa', 'Gerar o arquivo da remessa? Os boletos e instruções dele não entram em outro arquivo.'))) return;
  const r = await chamarNoFormulario('gerar_remessa', conta);
  if (!r?.ok) return erroRemessas(r?.erro ?? '');
  erroRemessas(r.aviso ?? '');
  // The desktop window may not save a download: the copy kept here is named too.
  avisar(`Remessa ${r.nome_arquivo} gerada: ${r.registros} boleto(s), ${r.instrucoes} instrução(ões).${r.caminho ? ` Guardada em ${r.caminho}.` : ''}`);
  entregarArquivo({ nome: r.nome_arquivo, tipo: 'text/plain', conteudo_base64: r.conteudo_base64 });
  await carregarRemessas();
}

async function baixarRemessa() {
  const id = selecionada($('remessas-linhas'));
  if (!id) return erroRemessas('Escolha uma remessa na lista.');
  const r = await chamarNoFormulario('baixar_remessa', id);
  if (!r?.ok) return erroRemessas(r?.erro ?? '');
  erroRemessas('');
  entregarArquivo(r);
}

export async function abrirRemessas() {
  mostrarVista('vista-remessas', 'pagina:remessas');
  erroRemessas('');
  definirTeclas([
    { tecla: 'F5', rotulo: 'Arquivo de teste', acao: simularRemessa },
    { tecla: 'F10', rotulo: 'Gerar remessa', acao: gerarRemessa },
    { tecla: 'F6', rotulo: 'Baixar arquivo', acao: baixarRemessa },
    ...teclasDeTabela([$('remessas-linhas')]),
    { tecla: 'F1', rotulo: 'Menu', acao: focarMenu },
  ]);
  if (!(await preencherContas($('remessas-conta')))) erroRemessas('Cadastre uma conta de cobrança antes (Cadastros ▸ Contas de Cobrança).');
  await carregarRemessas();
  $('remessas-conta').focus();
}

$('remessas-conta').addEventListener('change', carregarRemessas);
