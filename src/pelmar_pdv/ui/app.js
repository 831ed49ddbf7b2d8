// The page's entry: draws the frame (title area and its window buttons), wires the call module
// to the notices, the sign-in screen and the supervisor dialog, and holds the one keyboard
// handler: inside a dialog its own keys, on the sale screen the function keys shown at the
// bottom. At start it asks who is signed in, so a reload keeps the operator.

import { chamar, configurar, modo } from './ponte.js';
import { mostrarAviso } from './avisos.js';
import { criarDialogoSupervisor } from './supervisor.js';
import { abrirMenu, algumDialogoAberto, confirmar, teclasDoDialogo } from './dialogos.js';
import { atualizarEstado, transmitirContingencia } from './estado.js';
import { haOutrasEmpresas, iniciarSessao, irParaLogin, mostrarTela, pedirTrocaDeSenha, sair, telaAtual, trocarEmpresa } from './sessao.js';
import { configurarTelaOciosa } from './ociosa.js';
import { descartarVenda, focarCodigo, limparVenda, teclasDaVenda, vendaEmAndamento } from './venda.js';
import { abrirPagamento } from './pagamento.js';
import { menuDoCaixa, oferecerAbertura } from './caixa.js';
import { abrirVendas } from './vendas.js';
import { abrirPedido } from './pedido.js';
import { menuDaImpressora } from './impressora.js';
import { abrirConfiguracoes } from './configuracoes.js';
import { abrirMensagens, vigiarMensagens } from './mensagens.js';
import { sincronizarAgora, vigiarSincronizacao } from './sincronizacao.js';

const $ = (id) => document.getElementById(id);

configurar({
  aviso: (mensagem) => mostrarAviso(mensagem),
  requerLogin: (resposta) => irParaLogin(resposta.erro ?? ''),
  autorizacao: criarDialogoSupervisor($('dialogo-supervisor')),
});

// Modules announce their notices here, so they need not know where notices are drawn.
document.addEventListener('pelmar:aviso', (evento) => mostrarAviso(evento.detail.mensagem, evento.detail.tipo ?? 'info'));

// A failure the back end did not handle reaches the operator instead of vanishing.
window.addEventListener('unhandledrejection', (evento) => {
  mostrarAviso(evento.reason?.message ?? String(evento.reason));
});

$('botao-minimizar').addEventListener('click', () => chamar('minimizar'));
$('botao-tela-cheia').addEventListener('click', () => chamar('alternar_tela_cheia'));
$('botao-fechar').addEventListener('click', () => chamar('fechar'));

async function sairComConfirmacao() {
  if (vendaEmAndamento() && !(await confirmar('Sair com uma venda em andamento?', 'Os itens lidos serão descartados; nada foi registrado.'))) return;
  limparVenda();
  await sair();
}

function menuPrincipal() {
  return abrirMenu('Menu', [
    { rotulo: 'Trocar a minha senha', acao: () => pedirTrocaDeSenha(false) },
    haOutrasEmpresas()
      ? {
          rotulo: 'Trocar de empresa',
          acao: async () => {
            if (vendaEmAndamento() && !(await confirmar('Trocar de empresa com uma venda em andamento?', 'Os itens lidos serão descartados.'))) return;
            await trocarEmpresa();
          },
        }
      : null,
    modo === 'janela' ? { rotulo: 'Tela cheia', acao: () => chamar('alternar_tela_cheia') } : null,
    { rotulo: 'Sair (trocar de operador)', acao: sairComConfirmacao },
    // The status bar's pending count does the same; here it is reached without the mouse.
    { rotulo: 'Transmitir NFC-e em contingência', acao: transmitirContingencia },
    { rotulo: 'Impressora: estado e página de teste', acao: menuDaImpressora },
    { rotulo: 'Sistema → Configurações', acao: abrirConfiguracoes },
    { rotulo: 'Mensagens do suporte', acao: abrirMensagens },
    { rotulo: 'Sincronizar agora', acao: () => sincronizarAgora({ avisar: true }) },
    { rotulo: 'Retaguarda', acao: abrirRetaguarda },
  ]);
}

// The back office signs in on its own: the desktop raises its second window, the browser mode
// answers the address of its pages, opened in a new tab.
async function abrirRetaguarda() {
  const r = await chamar('abrir_retaguarda');
  if (!r?.ok || !r.endereco) return;
  const endereco = new URL(r.endereco, location.href).href;
  const aba = window.open(endereco, '_blank');
  if (aba) aba.opener = null; // the back office has no business with the counter's page
  else mostrarAviso(`Abra a retaguarda em uma nova aba: ${endereco}`, 'info');
}

const TECLAS_DA_TELA_DE_VENDA = {
  ...teclasDaVenda,
  F1: menuPrincipal,
  F7: abrirPedido,
  F9: () => menuDoCaixa({ vendaEmAndamento: vendaEmAndamento() }),
  F10: abrirPagamento,
  F12: abrirVendas,
};

function executarTecla(tecla) {
  const acao = TECLAS_DA_TELA_DE_VENDA[tecla];
  if (acao) Promise.resolve(acao()).finally(focarCodigo);
}

document.addEventListener('keydown', (evento) => {
  const funcao = /^F([1-9]|1[0-2])$/.test(evento.key);
  const dialogo = evento.target?.closest?.('dialog');
  if (dialogo) {
    const acao = teclasDoDialogo(dialogo)?.[evento.key];
    if (acao) {
      evento.preventDefault();
      acao(evento);
    } else if (funcao) {
      evento.preventDefault();
    }
    return;
  }
  if (algumDialogoAberto() || telaAtual() !== 'tela-venda') return;
  if (funcao) {
    // The browser's own meaning of these keys (reload, find, help) would lose the sale.
    evento.preventDefault();
    if (!evento.repeat) executarTecla(evento.key);
  } else if (evento.key === 'Escape' && evento.target === document.body && vendaEmAndamento()) {
    descartarVenda();
  }
});

for (const botao of $('barra-teclas').querySelectorAll('button[data-tecla]')) {
  botao.addEventListener('click', () => executarTecla(botao.dataset.tecla));
}

// A signed-in operator goes to the sale screen; with no cash session open, opening it comes first.
document.addEventListener('pelmar:entrou', async () => {
  mostrarTela('tela-venda');
  await atualizarEstado();
  focarCodigo();
  await oferecerAbertura();
  focarCodigo();
});

document.addEventListener('pelmar:saiu', () => limparVenda());
// Products, customers and cash sessions belong to the company left behind; in the new one the
// operator may have no cash session open yet.
document.addEventListener('pelmar:empresa-trocada', async () => {
  limparVenda();
  await oferecerAbertura();
  focarCodigo();
});

configurarTelaOciosa(() => telaAtual() === 'tela-venda' && !vendaEmAndamento() && !algumDialogoAberto());

document.body.dataset.modo = modo;
iniciarSessao();
vigiarSincronizacao();
vigiarMensagens();
