// The one way the page calls the back end, in both shells. Every answer passes here: an `erro`
// is shown, `requer_login` sends the operator to the sign-in screen, and `requer_autorizacao`
// opens the supervisor dialog and repeats the same call with the credential in the operation's
// `autorizacao` argument. An error the back end did not handle rejects the call's promise.
// Several calls may be in flight (a synchronization runs while the counter sells): each carries a
// number, and an answer that names another call is refused rather than taken for this one's.

import { quantiasEmReais } from './formato.js';

const manipulador = globalThis.webkit?.messageHandlers?.pelmar;

// 'janela' inside the desktop window, 'navegador' when the page came from the loopback shell.
export const modo = manipulador ? 'janela' : 'navegador';

let avisar = (mensagem) => console.warn(mensagem);
let aoRequererLogin = () => {};
let pedirAutorizacao = null;
// Where the browser shell answers this page's catalogue: the counter's, or the back office's.
let raiz = '/api/';

// aviso(mensagem): shows a message; requerLogin(resposta): goes to sign-in;
// autorizacao(chave, mensagem, operacao): resolves to {login, senha}, or null when cancelled;
// raiz: the path of the catalogue in the browser shell ('/gestao/api/' for the back office).
export function configurar({ aviso, requerLogin, autorizacao, raiz: outraRaiz } = {}) {
  if (aviso) avisar = aviso;
  if (requerLogin) aoRequererLogin = requerLogin;
  if (autorizacao) pedirAutorizacao = autorizacao;
  if (outraRaiz) raiz = outraRaiz;
}

function tokenDoEndereco() {
  const achado = /(?:^#|&)token=([^&]*)/.exec(location.hash);
  if (achado) {
    const token = decodeURIComponent(achado[1]);
    sessionStorage.setItem('pelmar_token', token);
    return token;
  }
  return sessionStorage.getItem('pelmar_token') ?? '';
}

function mensagemDe(erro) {
  return erro?.message ?? String(erro);
}

let ultimaChamada = 0;
const TROCADA = 'O Pelmar PDV respondeu a outra chamada no lugar desta. Tente de novo.';

// Both ways as JSON text, so the keys keep their order as in the browser shell. The window
// answers a numbered call as {id, resposta}.
async function enviarPelaJanela(operacao, argumentos) {
  const id = ++ultimaChamada;
  let texto;
  try {
    texto = await manipulador.postMessage(JSON.stringify({ id, operacao, argumentos }));
  } catch (erro) {
    throw new Error(mensagemDe(erro));
  }
  const recebido = JSON.parse(texto);
  if (recebido === null || typeof recebido !== 'object' || recebido.id !== id) throw new Error(TROCADA);
  return recebido.resposta;
}

async function pedirAoServidor(caminho, opcoes = {}, cabecalhos = {}) {
  try {
    return await fetch(caminho, {
      ...opcoes,
      headers: { 'Content-Type': 'application/json', 'X-Pelmar-Token': tokenDoEndereco(), ...cabecalhos },
    });
  } catch {
    throw new Error('O Pelmar PDV não respondeu. Verifique se o programa continua aberto.');
  }
}

// JSON answers (success, refusals, unknown names, bad arguments) are envelopes for the caller;
// anything else is the back end failing, and fails the call.
async function enviarPeloNavegador(operacao, argumentos) {
  const id = String(++ultimaChamada);
  const resposta = await pedirAoServidor(
    raiz + encodeURIComponent(operacao),
    { method: 'POST', body: JSON.stringify(argumentos) },
    { 'X-Pelmar-Chamada': id },
  );
  if ((resposta.headers.get('Content-Type') ?? '').startsWith('application/json')) {
    // The shell always names the call; an answer without a number is not another call's.
    const nomeada = resposta.headers.get('X-Pelmar-Chamada');
    if (nomeada !== null && nomeada !== id) throw new Error(TROCADA);
    return resposta.json();
  }
  const texto = await resposta.text();
  throw new Error(texto || `Falha ${resposta.status} ao chamar ${operacao}.`);
}

const enviar = modo === 'janela' ? enviarPelaJanela : enviarPeloNavegador;

// The operations' parameters and defaults, as the shell describes them; read once.
let catalogo = null;

function lerCatalogo() {
  if (modo === 'janela') return Promise.resolve(globalThis.__pelmar_catalogo ?? {});
  return pedirAoServidor(raiz)
    .then((r) => (r.ok ? r.json() : {}))
    .catch(() => {
      catalogo = null; // try again on the next refusal
      return {};
    });
}

async function parametrosDe(operacao) {
  catalogo ??= lerCatalogo();
  return (await catalogo)[operacao] ?? null;
}

// The same arguments with the credential in the `autorizacao` position, and every default the
// first call left out filled in before it: sangria('10') becomes sangria('10', '', credencial).
// Null when the operation takes no credential.
export function comCredencial(parametros, argumentos, credencial) {
  const posicao = (parametros ?? []).findIndex((p) => p.nome === 'autorizacao');
  if (posicao < 0) return null;
  const novos = argumentos.slice(0, posicao);
  for (let i = novos.length; i < posicao; i++) {
    if (!('padrao' in parametros[i])) return null;
    novos.push(structuredClone(parametros[i].padrao));
  }
  novos.push(credencial);
  return novos;
}

// The supervisor dialog on its own, for a screen that needs the credential before the guarded
// call (it travels with that call later): {login, senha}, or null when cancelled.
export function pedirSupervisor(chave, mensagem = '') {
  return pedirAutorizacao ? pedirAutorizacao(chave, mensagem) : Promise.resolve(null);
}

// Calls `operacao` with positional arguments and resolves to its answer (the envelope, or
// null for the window operations). Refusals resolve too, after being shown.
export function chamar(operacao, ...argumentos) {
  return chamarComo(true, operacao, argumentos);
}

// The same, for a form that shows the refusal inside itself: nothing goes to the notices,
// while sign-in and the supervisor dialog work as in `chamar`.
export function chamarNoFormulario(operacao, ...argumentos) {
  return chamarComo(false, operacao, argumentos);
}

async function chamarComo(mostrarErro, operacao, argumentos) {
  let atuais = argumentos;
  for (;;) {
    const resposta = await enviar(operacao, atuais);
    if (resposta === null || typeof resposta !== 'object' || resposta.ok !== false) return resposta;
    // Amounts the message names in their exact form are shown as money.
    if (Array.isArray(resposta.quantias)) resposta.erro = quantiasEmReais(resposta.erro, resposta.quantias);

    if (resposta.requer_login) {
      aoRequererLogin(resposta);
      return resposta;
    }
    if (resposta.requer_autorizacao && pedirAutorizacao) {
      const parametros = await parametrosDe(operacao);
      if (comCredencial(parametros, atuais, {}) !== null) {
        const credencial = await pedirAutorizacao(resposta.requer_autorizacao, resposta.erro ?? '', operacao);
        if (credencial) {
          atuais = comCredencial(parametros, atuais, credencial);
          continue;
        }
      }
    }
    if (resposta.erro && mostrarErro) avisar(resposta.erro);
    return resposta;
  }
}
