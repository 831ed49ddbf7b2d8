// Sistema → Configurações: the shop's settings in tabs (company, certificate, NFC-e, NF-e,
// printer, terminal, synchronization, appearance and logo, portal), each form built from the back
// end's description of its record (labels, types, options, bounds, widths, the value proposed for
// an empty field). Enter saves every tab, record by record: the company first (the fiscal folder
// and every note take its CNPJ), then the counter's settings, then the synchronization. A refusal
// is shown in the dialog, on the tab it belongs to, and the records saved before it stay saved.

import { chamar, chamarNoFormulario, modo, ultimaCredencial } from './ponte.js';
import { prepararDialogo } from './dialogos.js';
import { lerCampos, montarCampos, montarFormulario } from './formulario.js';
import { atualizarEstado } from './estado.js';
import { sincronizarAgora } from './sincronizacao.js';

const $ = (id) => document.getElementById(id);

function avisar(mensagem, tipo = 'sucesso') {
  document.dispatchEvent(new CustomEvent('pelmar:aviso', { detail: { mensagem, tipo } }));
}

// Each tab: the record whose description builds it, where its values come from (a block of the
// settings answer, or the record read by key), and which of the record's fields it shows.
// The company's tab is long: it is drawn by its sections, as the back office's company page is.
const ABAS = [
  { id: 'empresa', chave: 'empresa', registro: true, campos: (c) => c.aba === 'Empresa', secoes: true },
  { id: 'certificado', chave: 'empresa', registro: true, campos: (c) => c.nome === 'senha_certificado' },
  { id: 'nfce', chave: 'parametros', bloco: 'nfce' },
  { id: 'nfe', chave: 'parametros', bloco: 'nfe' },
  { id: 'impressora', chave: 'impressora', bloco: 'impressora' },
  { id: 'terminal', chave: 'terminal', bloco: 'terminal' },
  { id: 'sincronizacao', chave: 'sincronizacao', registro: true },
  { id: 'aparencia', chave: 'personalizacao', bloco: 'geral' },
  { id: 'portal' },
];

let dialogo = null;
let abaAtual = 0;
let campos = {}; // tab id -> [{campo, elemento}], or the form of a tab drawn by sections

function dicionario(idAba) {
  const c = campos[idAba];
  return Array.isArray(c) || !c ? lerCampos(c) : c.ler();
}

function mostrarAba(indice) {
  abaAtual = (indice + ABAS.length) % ABAS.length;
  ABAS.forEach((aba, i) => {
    $(`config-aba-${aba.id}`).hidden = i !== abaAtual;
    $(`config-guia-${aba.id}`).setAttribute('aria-selected', String(i === abaAtual));
  });
  erro('');
  $(`config-aba-${ABAS[abaAtual].id}`).querySelector('input:not([hidden]), select, textarea, button:not([hidden])')?.focus();
}

function irPara(idAba) {
  mostrarAba(ABAS.findIndex((a) => a.id === idAba));
}

function erro(mensagem) {
  $('config-erro').textContent = mensagem ?? '';
}

function resultado(id, texto, ok) {
  const p = $(id);
  p.textContent = texto ?? '';
  p.classList.toggle('ok', ok === true);
  p.classList.toggle('falhou', ok === false);
}

// The refusal on its tab, so the operator sees the field it names.
function recusado(r, idAba) {
  if (idAba) irPara(idAba);
  erro(r?.erro ?? 'Não foi possível salvar.');
  return false;
}

async function salvar() {
  erro('');
  const empresa = { ...dicionario('empresa'), ...dicionario('certificado') };
  let r = await chamarNoFormulario('salvar_configuracao', 'empresa', empresa);
  if (!r?.ok) return recusado(r, 'empresa');
  // A supervisor who authorized the first record authorizes the screen's other records too.
  const autorizacao = ultimaCredencial();
  r = await chamarNoFormulario(
    'salvar_configuracoes',
    dicionario('impressora'),
    dicionario('terminal'),
    dicionario('nfce'),
    dicionario('nfe'),
    { cor_primaria: dicionario('aparencia').cor_primaria },
    autorizacao,
  );
  if (!r?.ok) return recusado(r);
  r = await chamarNoFormulario('salvar_configuracao', 'sincronizacao', dicionario('sincronizacao'), autorizacao);
  if (!r?.ok) return recusado(r, 'sincronizacao');
  avisar('Configurações salvas.');
  // The title shows the company's name, colour and logo as saved.
  await atualizarEstado();
  document.dispatchEvent(new CustomEvent('pelmar:configuracoes-salvas'));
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

// The password typed on the certificate tab, if any; the stored one serves when it is empty.
const senhaDigitada = () => $('config-certificado-senha_certificado')?.value ?? '';

function certificadoGuardado(r) {
  const senha = $('config-certificado-senha_certificado');
  if (senha) senha.value = ''; // stored with the file: the field goes back to "keep the stored one"
  resultado('config-certificado-situacao', `Certificado guardado em ${r.caminho_certificado}.`, true);
  avisar('Certificado guardado.');
}

// The company's data as typed so far, saved before a certificate comes in: the certificate is
// kept in the folder of the CNPJ just typed, and tested against it.
async function salvarEmpresaAntes() {
  const r = await chamarNoFormulario('salvar_configuracao', 'empresa', dicionario('empresa'));
  if (!r?.ok) recusado(r, 'empresa');
  return Boolean(r?.ok);
}

async function enviarCertificado() {
  erro('');
  const arquivo = $('config-certificado-arquivo').files?.[0];
  if (!arquivo) return resultado('config-certificado-situacao', 'Escolha o arquivo do certificado (.pfx).', false);
  if (!(await salvarEmpresaAntes())) return;
  const conteudo = (await lerArquivo(arquivo)).replace(/^data:[^,]*,/, '');
  const r = await chamarNoFormulario('enviar_certificado', arquivo.name, conteudo, senhaDigitada());
  if (!r?.ok) return resultado('config-certificado-situacao', r?.erro, false);
  certificadoGuardado(r);
}

async function escolherCertificado() {
  erro('');
  if (!(await salvarEmpresaAntes())) return;
  const r = await chamarNoFormulario('selecionar_certificado', senhaDigitada());
  if (r?.cancelado) return;
  if (!r?.ok) return resultado('config-certificado-situacao', r?.erro, false);
  certificadoGuardado(r);
}

function descreverCertificado(c) {
  const linhas = [`Titular: ${c.titular}`, `CNPJ do certificado: ${c.cnpj || '—'}`, `Válido até: ${c.validade}`];
  if (c.vencido) linhas.push('O certificado está VENCIDO: a SEFAZ recusará as notas.');
  else if (c.dias_para_vencer !== null && c.dias_para_vencer !== undefined) linhas.push(`Vence em ${c.dias_para_vencer} dia(s).`);
  if (!c.cnpj_confere) linhas.push(`O CNPJ do certificado não confere com o da empresa (${c.cnpj_empresa || 'não informado'}).`);
  return linhas.join('\n');
}

async function testarCertificado() {
  erro('');
  if (!(await salvarEmpresaAntes())) return;
  resultado('config-certificado-situacao', 'Abrindo o certificado…');
  const r = await chamarNoFormulario('testar_certificado', senhaDigitada());
  if (!r?.ok) return resultado('config-certificado-situacao', r?.erro, false);
  resultado('config-certificado-situacao', descreverCertificado(r), Boolean(r.valido && r.cnpj_confere));
}

async function consultarServico() {
  erro('');
  if (!(await salvarEmpresaAntes())) return;
  resultado('config-servico-situacao', 'Consultando a SEFAZ…');
  const r = await chamarNoFormulario('status_servico_nfe', '');
  if (!r?.ok) return resultado('config-servico-situacao', r?.erro, false);
  const documento = r.modelo === '65' ? 'NFC-e' : 'NF-e';
  resultado('config-servico-situacao', `SEFAZ (${documento}): ${r.codigo ?? '?'} — ${r.motivo || r.situacao || 'sem detalhe'}`, Number(r.codigo) === 107);
}

async function imprimirTeste() {
  erro('');
  resultado('config-impressora-situacao', 'Imprimindo…');
  const r = await chamarNoFormulario('imprimir_teste');
  if (!r?.ok) return resultado('config-impressora-situacao', r?.erro ?? 'A página de teste não saiu.', false);
  resultado('config-impressora-situacao', `Página de teste impressa em ${r.porta}.`, true);
}

async function sincronizarDaAba() {
  erro('');
  resultado('config-sincronizacao-situacao', 'Sincronizando…');
  const r = await sincronizarAgora();
  if (!r?.ok) return resultado('config-sincronizacao-situacao', r?.erro, false);
  resultado('config-sincronizacao-situacao', `Sincronizado: ${r.enviados} enviado(s), ${r.recebidos} recebido(s), ${r.restam_pendentes} pendente(s).`, true);
}

async function salvarChavePortal() {
  const campo = $('config-portal-chave');
  const r = await chamarNoFormulario('salvar_chave_portal', campo.value);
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
  const botoes = {
    'config-certificado-enviar': enviarCertificado,
    'config-certificado-escolher': escolherCertificado,
    'config-certificado-testar': testarCertificado,
    'config-servico-status': consultarServico,
    'config-impressora-testar': imprimirTeste,
    'config-sincronizar': sincronizarDaAba,
    'config-portal-salvar': salvarChavePortal,
    'config-logo-escolher': escolherLogo,
    'config-logo-remover': removerLogo,
  };
  for (const [id, acao] of Object.entries(botoes)) $(id).addEventListener('click', acao);
}

// Every description and every record first: a failure leaves the dialog closed, nothing half drawn.
async function lerTudo() {
  const valores = await chamar('obter_configuracoes');
  if (!valores?.ok) return null;
  const descricoes = {};
  const registros = {};
  for (const aba of ABAS) {
    if (!aba.chave || descricoes[aba.chave]) continue;
    const d = await chamar('descrever_configuracao', aba.chave);
    if (!d?.ok) return null;
    descricoes[aba.chave] = d;
    if (aba.registro) {
      const r = await chamar('ler_configuracao', aba.chave);
      if (!r?.ok) return null;
      registros[aba.chave] = r.valores;
    }
  }
  return { valores, descricoes, registros };
}

export async function abrirConfiguracoes() {
  prepararUmaVez();
  const lido = await lerTudo();
  if (!lido) return;
  const { valores, descricoes, registros } = lido;
  for (const aba of ABAS) {
    if (!aba.chave) continue;
    const descritos = descricoes[aba.chave].campos.filter(aba.campos ?? (() => true));
    const origem = aba.registro ? registros[aba.chave] : valores[aba.bloco];
    const area = $(`config-campos-${aba.id}`);
    // The tab already names the record's tab: its sections read "Contato", "Endereço", ...
    campos[aba.id] = aba.secoes
      ? montarFormulario(descritos.map((c) => ({ ...c, aba: '' })), origem, area, `config-${aba.id}`)
      : montarCampos(descritos, origem, area, `config-${aba.id}`);
  }
  // The port field offers the ports the printer library sees.
  const porta = $('config-impressora-porta');
  if (porta) {
    const lista = $('config-portas');
    lista.replaceChildren(...(valores.portas ?? []).map((p) => Object.assign(document.createElement('option'), { value: p })));
    porta.setAttribute('list', 'config-portas');
  }
  mostrarLogo(valores.geral.logotipo_base64);
  const janela = modo === 'janela';
  $('config-logo-escolher').hidden = !janela;
  $('config-certificado-escolher').hidden = !janela;
  $('config-certificado-envio').hidden = janela;
  $('config-certificado-arquivo').value = '';
  const caminho = registros.empresa?.caminho_certificado;
  resultado('config-certificado-situacao', caminho ? `Certificado guardado em ${caminho}.` : 'Nenhum certificado guardado.');
  const sinc = registros.sincronizacao ?? {};
  resultado(
    'config-sincronizacao-situacao',
    [sinc.ultima_sincronizacao ? `Última sincronização: ${new Date(sinc.ultima_sincronizacao).toLocaleString('pt-BR')}` : '', sinc.ultimo_erro ? `Última falha: ${sinc.ultimo_erro}` : '']
      .filter(Boolean)
      .join('\n'),
    sinc.ultimo_erro ? false : undefined,
  );
  for (const id of ['config-servico-situacao', 'config-impressora-situacao', 'config-portal-situacao']) resultado(id, '');
  erro('');
  dialogo.abrir();
  mostrarAba(0);
}
