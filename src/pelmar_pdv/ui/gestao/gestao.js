// The back office's entry: its own sign-in (never the counter's operator), the forced password
// change of a first access, the menu of what the operator may open, and the one keyboard
// handler: the keys of the current view, always listed in the bar at the bottom. Every call
// goes to the back office's catalogue; a refusal for a missing key is shown where it happened,
// since there is no supervisor here.

import { chamar, chamarNoFormulario, configurar, modo } from '../ponte.js';
import { mostrarAviso } from '../avisos.js';
import { ligarTrocaDeSenha } from '../troca_senha.js';
import { algumDialogoAberto } from '../dialogos.js';
import { abrirBoletos, abrirRemessas } from './cobranca.js';
import { abrirDocumentos, entradasDeDocumentos } from './documentos.js';
import { abrirInicio } from './inicio.js';
import { abrirLista } from './lista.js';
import { abrirConfiguracoes } from './registro.js';
import { abrirBackup } from './backup.js';
import { abrirEstoque } from './estoque.js';
import { abrirConciliacao, abrirFluxo, abrirParcelas, abrirSaldos } from './financeiro.js';
import { abrirLivros } from './livros.js';
import { abrirTiposOs } from './tipos_os.js';
import { abrirNfsePrestadas, abrirNfseTomadas } from './nfse.js';
import { definirTeclas, focarMenu, ligarNavegacao, teclasAtuais } from './vista.js';

const $ = (id) => document.getElementById(id);

configurar({
  raiz: '/gestao/api/',
  aviso: (mensagem) => mostrarAviso(mensagem),
  requerLogin: (resposta) => irParaLogin(resposta.erro ?? ''),
});

document.addEventListener('pelmar:aviso', (e) => mostrarAviso(e.detail.mensagem, e.detail.tipo ?? 'info'));
window.addEventListener('unhandledrejection', (e) => mostrarAviso(e.reason?.message ?? String(e.reason)));

let operador = null;
let menu = { cadastros: [], configuracoes: [], paginas: [], documentos: [] };

// The back office's own pages, by the key the menu gives them.
const PAGINAS = {
  backup: abrirBackup,
  estoque: abrirEstoque,
  tipos_os: abrirTiposOs,
  boletos: abrirBoletos,
  remessas: abrirRemessas,
  nfse_prestadas: abrirNfsePrestadas,
  nfse_tomadas: abrirNfseTomadas,
  parcelas: abrirParcelas,
  conciliacao: abrirConciliacao,
  saldos_contas: abrirSaldos,
  fluxo_caixa: abrirFluxo,
  livros: abrirLivros,
};

// ---- screens and views ---------------------------------------------------------------------

function mostrarTela(id) {
  for (const tela of document.querySelectorAll('.tela')) tela.hidden = tela.id !== id;
  $('botao-sair').hidden = id !== 'tela-gestao';
  if (id !== 'tela-gestao') definirTeclas([]);
}

// Opens what a menu entry or a checklist line names: {tipo: 'cadastro' | 'configuracao' |
// 'inicio', chave}. The company page is the records "empresa" and "parametros" together.
async function abrir(destino) {
  if (!destino || destino.tipo === 'inicio') return abrirInicio();
  if (destino.tipo === 'pagina') return PAGINAS[destino.chave]?.();
  if (destino.tipo === 'documento') return abrirDocumentos(destino.chave, destino.titulo);
  if (destino.tipo === 'configuracao') {
    const chaves = destino.chave === 'empresa' ? ['empresa', 'parametros'].filter(temConfiguracao) : [destino.chave];
    return abrirConfiguracoes(chaves.length ? chaves : [destino.chave], `configuracao:${destino.chave}`);
  }
  // Back from a record's form, the list keeps its page, search and selection.
  const item = menu.cadastros.find((c) => c.chave === destino.chave);
  return abrirLista(destino.chave, item?.titulo, { voltando: Boolean(destino.voltando) });
}

function temConfiguracao(chave) {
  return menu.configuracoes.some((c) => c.chave === chave);
}

// ---- the menu ------------------------------------------------------------------------------

function entradasDoMenu() {
  const entradas = [{ grupo: '', titulo: 'Início', destino: { tipo: 'inicio' }, chave: 'inicio' }];
  if (temConfiguracao('empresa')) {
    entradas.push({ grupo: '', titulo: 'Empresa', destino: { tipo: 'configuracao', chave: 'empresa' }, chave: 'configuracao:empresa' });
  }
  for (const c of menu.cadastros) {
    entradas.push({ grupo: c.grupo || 'Cadastros', titulo: c.titulo, destino: { tipo: 'cadastro', chave: c.chave }, chave: c.chave });
  }
  for (const p of menu.paginas) {
    entradas.push({ grupo: p.grupo || 'Sistema', titulo: p.titulo, destino: { tipo: 'pagina', chave: p.chave }, chave: `pagina:${p.chave}` });
  }
  entradas.push(...entradasDeDocumentos(menu.documentos, menu.paginas));
  for (const c of menu.configuracoes) {
    if (c.chave === 'empresa' || c.chave === 'parametros') continue;
    entradas.push({ grupo: 'Configurações', titulo: c.titulo, destino: { tipo: 'configuracao', chave: c.chave }, chave: `configuracao:${c.chave}` });
  }
  // One heading per group, where the group first appears, each entry keeping its order inside.
  const ordem = [...new Set(entradas.map((e) => e.grupo))];
  return entradas.map((e, i) => [ordem.indexOf(e.grupo), i, e]).sort((a, b) => a[0] - b[0] || a[1] - b[1]).map(([, , e]) => e);
}

function desenharMenu() {
  const termo = dobrar($('menu-busca').value.trim());
  const lista = $('menu-itens');
  const itens = [];
  let grupoAtual = null;
  for (const e of entradasDoMenu()) {
    if (termo && !dobrar(e.titulo).includes(termo)) continue;
    if (e.grupo && e.grupo !== grupoAtual) {
      const g = document.createElement('li');
      g.className = 'grupo-menu';
      g.setAttribute('role', 'presentation');
      g.textContent = e.grupo;
      itens.push(g);
    }
    grupoAtual = e.grupo;
    const li = document.createElement('li');
    li.setAttribute('role', 'menuitem');
    li.tabIndex = -1;
    li.dataset.chave = e.chave;
    // "Gerenciar Categorias" reads as "Categorias" in a menu of things to manage.
    li.textContent = e.titulo.replace(/^Gerenciar /, '');
    li.title = e.titulo;
    li.addEventListener('click', () => abrir(e.destino));
    li.addEventListener('keydown', (ev) => {
      if (ev.key === 'Enter') {
        ev.preventDefault();
        abrir(e.destino);
      }
    });
    itens.push(li);
  }
  lista.replaceChildren(...itens);
}

// Case and accents folded, so "formas" finds "Formas de Pagamento" and "usuario" "Usuários".
function dobrar(texto) {
  return String(texto).normalize('NFD').replace(/\p{M}/gu, '').toLocaleLowerCase('pt-BR');
}

function itensDoMenu() {
  return [...$('menu-itens').querySelectorAll('[role=menuitem]')];
}

$('menu-busca').addEventListener('input', desenharMenu);
$('menu-busca').addEventListener('keydown', (e) => {
  if (e.key === 'ArrowDown') {
    e.preventDefault();
    itensDoMenu()[0]?.focus();
  } else if (e.key === 'Enter') {
    e.preventDefault();
    const primeiro = itensDoMenu()[0];
    // The whole menu comes back once the entry is open.
    $('menu-busca').value = '';
    desenharMenu();
    primeiro?.click();
  }
});
$('menu-itens').addEventListener('keydown', (e) => {
  if (e.key !== 'ArrowDown' && e.key !== 'ArrowUp') return;
  e.preventDefault();
  const itens = itensDoMenu();
  const i = itens.indexOf(document.activeElement);
  if (e.key === 'ArrowUp' && i <= 0) return $('menu-busca').focus();
  itens[Math.min(itens.length - 1, i + (e.key === 'ArrowDown' ? 1 : -1))]?.focus();
});

// The settings records the menu offers, by key; their forms carry their own titles.
const TITULOS_DAS_CONFIGURACOES = {
  empresa: 'Empresa',
  parametros: 'Parâmetros do Sistema',
  email: 'E-mail (SMTP)',
  pix: 'PIX',
  sincronizacao: 'Sincronização',
  impressora: 'Impressora do caixa',
  agendamento_backup: 'Agendamento de backup',
};

function configuracaoDoMenu(c) {
  const chave = typeof c === 'string' ? c : c.chave;
  return { chave, titulo: (typeof c === 'string' ? null : c.titulo) ?? TITULOS_DAS_CONFIGURACOES[chave] ?? chave };
}

async function carregarMenu() {
  const r = await chamar('cadastros');
  menu = r?.ok
    ? { cadastros: r.cadastros ?? [], configuracoes: (r.configuracoes ?? []).map(configuracaoDoMenu), paginas: r.paginas ?? [] }
    : { cadastros: [], configuracoes: [], paginas: [] };
  const d = r?.ok ? await chamar('documentos') : null;
  menu.documentos = d?.ok ? d.documentos ?? [] : [];
  desenharMenu();
}

export function podeAbrir(chave) {
  return menu.cadastros.some((c) => c.chave === chave);
}

export function tituloDoCadastro(chave) {
  return menu.cadastros.find((c) => c.chave === chave)?.titulo ?? chave;
}

// ---- sign-in -------------------------------------------------------------------------------

function mostrarOperador() {
  $('operador').textContent = operador ? operador.nome ?? operador.login ?? '' : '';
  $('status-operador').textContent = operador ? operador.nome ?? operador.login ?? '—' : '—';
  const nome = typeof operador?.empresa === 'string' ? operador.empresa : '';
  $('empresa').textContent = nome;
  $('status-empresa').textContent = nome || '—';
}

// After the company record changed: the name shown comes from the back end again.
async function atualizarSessao() {
  const s = await chamar('sessao_atual');
  if (s?.ok && s.autenticado) {
    operador = s;
    mostrarOperador();
  }
}

function irParaLogin(mensagem = '') {
  operador = null;
  mostrarOperador();
  $('login-erro').textContent = mensagem;
  $('login-senha').value = '';
  mostrarTela('tela-login');
  $($('login-usuario').value ? 'login-senha' : 'login-usuario').focus();
}

async function entrou(resumo, senhaDigitada = null) {
  operador = resumo;
  mostrarOperador();
  if (resumo.primeiro_acesso) return pedirTrocaDeSenha(true, senhaDigitada);
  mostrarTela('tela-gestao');
  await carregarMenu();
  await abrirInicio();
}

$('form-login').addEventListener('submit', async (e) => {
  e.preventDefault();
  const login = $('login-usuario').value.trim();
  const senha = $('login-senha').value;
  if (!login || !senha) {
    $('login-erro').textContent = login ? 'Informe a senha.' : 'Informe o login.';
    $(login ? 'login-senha' : 'login-usuario').focus();
    return;
  }
  const r = await chamarNoFormulario('entrar', login, senha);
  if (!r?.ok) {
    $('login-erro').textContent = r?.erro ?? 'Não foi possível entrar.';
    $('login-senha').select();
    return;
  }
  $('login-erro').textContent = '';
  $('login-senha').value = '';
  await entrou(r, senha);
});

const pedirTrocaDeSenha = ligarTrocaDeSenha({
  mostrarTela,
  trocada: async () => {
    mostrarAviso('Senha trocada.', 'sucesso');
    const s = await chamar('sessao_atual');
    await entrou(s?.ok && s.autenticado ? s : { ...operador, primeiro_acesso: false });
  },
  voltar: async (obrigatoria) => {
    if (obrigatoria) await sair();
    else await entrou(operador);
  },
});

async function sair() {
  await chamar('sair');
  $('login-usuario').value = '';
  irParaLogin();
}
$('botao-sair').addEventListener('click', sair);

export function trocarMinhaSenha() {
  pedirTrocaDeSenha(false);
}

// ---- the keyboard --------------------------------------------------------------------------

// F1 reaches the menu from anywhere; the other keys are the current view's.
document.addEventListener('keydown', (e) => {
  // A control that handled the key itself (a picker's Enter, a child table's Ctrl+Insert) wins.
  if (e.defaultPrevented || algumDialogoAberto() || $('tela-gestao').hidden) return;
  if (e.key === 'F1') {
    e.preventDefault();
    return focarMenu();
  }
  const tecla = teclasAtuais().find((t) => t.tecla === nomeDaTecla(e) && (!t.quando || t.quando(e)));
  if (tecla) {
    e.preventDefault();
    if (!e.repeat || tecla.repetir) tecla.acao(e);
  } else if (/^F([2-9]|1[0-2])$/.test(e.key)) {
    // The browser's own meaning of these keys (reload, find) would drop what is being typed.
    e.preventDefault();
  }
});

function nomeDaTecla(e) {
  return (e.ctrlKey ? 'Control+' : '') + (e.altKey ? 'Alt+' : '') + e.key;
}

// ---- start ---------------------------------------------------------------------------------

ligarNavegacao({ abrir, atualizarSessao });

if (modo === 'janela') {
  document.body.dataset.modo = 'janela';
  $('controles-janela').hidden = false;
  $('botao-minimizar').addEventListener('click', () => chamar('minimizar'));
  $('botao-tela-cheia').addEventListener('click', () => chamar('alternar_tela_cheia'));
  $('botao-fechar').addEventListener('click', () => chamar('fechar'));
}

(async () => {
  const s = await chamar('sessao_atual');
  if (s?.ok && s.autenticado) await entrou(s);
  else irParaLogin();
})();
