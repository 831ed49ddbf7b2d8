// Who is at the counter: sign-in (with the company choice when more than one is installed),
// the password change forced on a first access, sign-out and the company switch. The signed-in
// operator lives in the back end; the page only keeps the last session summary it answered, so
// a reload finds the operator still there.

import { chamar, chamarNoFormulario } from './ponte.js';
import { aplicarEstado, atualizarEstado, estado } from './estado.js';
import { escolherNaLista } from './formularios.js';
import { ligarTrocaDeSenha } from './troca_senha.js';

const $ = (id) => document.getElementById(id);

// The session summary of the signed-in operator, or null.
export let operador = null;
let empresas = [];

export function temPermissao(chave) {
  return Boolean(operador?.permissoes?.includes(chave));
}

// What each key of the counter lets the operator do, to say which one is missing.
const O_QUE_A_CHAVE_PERMITE = {
  ConsultarProdutos: 'consultar preços',
  DefinirQuantidade: 'definir a quantidade',
  Historico: 'ver as últimas vendas',
};

// The refusal of a key the page honours itself: it names the action and the missing key.
export function semPermissao(chave) {
  return `Sem permissão para ${O_QUE_A_CHAVE_PERMITE[chave] ?? chave}: falta a permissão ${chave} no seu grupo.`;
}

// True when the operator holds `chave`; otherwise the refusal is shown and false answered.
export function exigirPermissao(chave) {
  if (temPermissao(chave)) return true;
  document.dispatchEvent(new CustomEvent('pelmar:aviso', { detail: { mensagem: semPermissao(chave), tipo: 'erro' } }));
  return false;
}

export function mostrarTela(id) {
  for (const tela of document.querySelectorAll('.tela')) tela.hidden = tela.id !== id;
  $('barra-teclas').hidden = id !== 'tela-venda';
  document.body.dataset.tela = id;
  const foco = $(id)?.querySelector('[data-foco]') ?? $(id)?.querySelector('input:not([type=hidden]), select, button');
  foco?.focus();
}

export function telaAtual() {
  return document.body.dataset.tela ?? '';
}

function fecharDialogos() {
  for (const d of document.querySelectorAll('dialog[open]')) {
    d.dispatchEvent(new Event('cancel', { cancelable: true }));
    if (d.open) d.close();
  }
}

function desenharEmpresas() {
  const campo = $('login-empresa-campo');
  const escolha = $('login-empresa');
  campo.hidden = empresas.length < 2;
  escolha.replaceChildren(
    ...empresas.map((e) => {
      const opcao = document.createElement('option');
      opcao.value = String(e.id);
      opcao.textContent = `${e.razao_social} — ${e.cnpj}`;
      return opcao;
    }),
  );
  const ativa = estado?.empresa_ativa_id;
  if (ativa !== null && ativa !== undefined) escolha.value = String(ativa);
}

async function lerEmpresas() {
  const resposta = await chamar('listar_empresas_instaladas');
  empresas = resposta?.ok ? resposta.empresas ?? [] : [];
  desenharEmpresas();
}

export function irParaLogin(mensagem = '') {
  fecharDialogos();
  operador = null;
  $('login-erro').textContent = mensagem;
  $('login-senha').value = '';
  mostrarTela('tela-login');
  $($('login-usuario').value ? 'login-senha' : 'login-usuario').focus();
}

// After a sign-in, or a reload that found the operator signed in.
function entrou(resumo, senhaDigitada = null) {
  operador = resumo;
  if (resumo.primeiro_acesso) {
    pedirTrocaDeSenha(true, senhaDigitada);
    return;
  }
  document.dispatchEvent(new CustomEvent('pelmar:entrou', { detail: resumo }));
}

$('form-login').addEventListener('submit', async (evento) => {
  evento.preventDefault();
  const login = $('login-usuario').value.trim();
  const senha = $('login-senha').value;
  if (!login) {
    $('login-erro').textContent = 'Informe o login.';
    $('login-usuario').focus();
    return;
  }
  if (!senha) {
    $('login-erro').textContent = 'Informe a senha.';
    $('login-senha').focus();
    return;
  }
  $('login-erro').textContent = '';
  const argumentos = [login, senha];
  if (empresas.length > 1) argumentos.push(Number($('login-empresa').value));
  const resposta = await chamarNoFormulario('entrar', ...argumentos);
  // A company chosen here stays active even when the password was wrong.
  await atualizarEstado();
  if (resposta?.ok) {
    $('login-senha').value = '';
    entrou(resposta, senha);
  } else {
    $('login-erro').textContent = resposta?.erro ?? 'Não foi possível entrar.';
    $('login-senha').select();
  }
});

// ---- password change ----

export const pedirTrocaDeSenha = ligarTrocaDeSenha({
  mostrarTela,
  trocada: async () => {
    const sessao = await chamar('sessao_atual');
    operador = sessao?.ok && sessao.autenticado ? sessao : { ...operador, primeiro_acesso: false };
    document.dispatchEvent(new CustomEvent('pelmar:entrou', { detail: operador }));
    document.dispatchEvent(new CustomEvent('pelmar:aviso', { detail: { mensagem: 'Senha trocada.', tipo: 'sucesso' } }));
  },
  voltar: async (obrigatoria) => {
    if (obrigatoria) await sair();
    else document.dispatchEvent(new CustomEvent('pelmar:entrou', { detail: operador }));
  },
});

// ---- sign-out and company switch ----

export async function sair() {
  await chamar('sair');
  document.dispatchEvent(new CustomEvent('pelmar:saiu'));
  $('login-usuario').value = '';
  await atualizarEstado();
  await lerEmpresas();
  irParaLogin();
}

export function haOutrasEmpresas() {
  return empresas.length > 1;
}

export async function trocarEmpresa() {
  await lerEmpresas();
  if (empresas.length < 2) return null;
  return escolherNaLista({
    titulo: 'Trocar de empresa',
    rotulo: 'Empresa',
    fixa: true,
    colunas: [{ titulo: 'Razão social' }, { titulo: 'CNPJ' }],
    linha: (e) => [e.razao_social, e.cnpj],
    buscar: async () => empresas,
    selecionar: (e) => e.id === estado?.empresa_ativa_id,
    aoDigitar: (texto, itens, selecionar) => {
      const termo = texto.trim().toLowerCase();
      const i = itens.findIndex((e) => e.razao_social.toLowerCase().includes(termo) || e.cnpj.includes(termo));
      if (i >= 0) selecionar(i);
    },
    escolher: async (empresa) => {
      const resposta = await chamarNoFormulario('trocar_empresa', empresa.id);
      if (!resposta?.ok) return resposta?.erro ?? 'Não foi possível trocar de empresa.';
      aplicarEstado(resposta);
      // Products, customers and the cash session belong to the company left behind.
      document.dispatchEvent(new CustomEvent('pelmar:empresa-trocada', { detail: resposta }));
      const sessao = await chamar('sessao_atual');
      if (sessao?.ok && sessao.autenticado) operador = sessao;
      return true;
    },
  });
}

// ---- start ----

export async function iniciarSessao() {
  await atualizarEstado();
  await lerEmpresas();
  const sessao = await chamar('sessao_atual');
  if (sessao?.ok && sessao.autenticado) entrou(sessao);
  else irParaLogin();
}
