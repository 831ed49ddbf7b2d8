// What the counter scenarios share: the keyboard as the operator's only tool, the screenshots
// kept at every screen size the counter meets, and the checks that nothing of it is cut off.
import assert from 'node:assert/strict';
import path from 'node:path';
import { after, before } from 'node:test';

import { ALTURA, ESPERA, LARGURA, abrirChromium, iniciarPrograma, pastaDeArtefatos } from './apoio.mjs';

// One program (its data folder set up by `preparar`, when given) and one page at 940 x 620 for
// the whole file; the program must end cleanly and the page's scripts must never have thrown.
// The fields are filled in before the tests run.
export function balcaoDoArquivo({ preparar } = {}) {
  const balcao = { programa: null, pagina: null, t: null };
  const falhasDaPagina = [];
  let navegador;
  let contexto;
  before(async () => {
    balcao.programa = await iniciarPrograma({ preparar });
    navegador = await abrirChromium();
    contexto = await navegador.newContext({ viewport: { width: LARGURA, height: ALTURA } });
    balcao.pagina = await contexto.newPage();
    balcao.pagina.on('pageerror', (erro) => falhasDaPagina.push(erro.message));
    balcao.t = teclado(balcao.pagina);
  });
  after(async () => {
    await contexto?.close();
    await navegador?.close();
    const fim = await balcao.programa?.parar();
    assert.equal(fim?.codigo, 0, `o programa não terminou bem: ${JSON.stringify(fim)}`);
    assert.deepEqual(falhasDaPagina, [], 'erros de script na página');
  });
  return balcao;
}

// A browser on a small monitor, the desktop window's minimum, its default, and a wide screen.
export const TAMANHOS = [
  [800, 600],
  [LARGURA, ALTURA],
  [1024, 768],
  [1366, 768],
];

export function teclado(pagina) {
  return {
    async digitar(texto) {
      await pagina.keyboard.type(texto);
    },
    async tecla(...teclas) {
      for (const t of teclas) await pagina.keyboard.press(t);
    },
    // Types a text and presses Enter, as a barcode scanner does.
    async ler(texto) {
      await pagina.keyboard.type(texto);
      await pagina.keyboard.press('Enter');
    },
  };
}

export function focado(pagina) {
  return pagina.evaluate(() => document.activeElement?.id ?? '');
}

export async function esperarFoco(pagina, id) {
  await pagina.waitForFunction((alvo) => document.activeElement?.id === alvo, id, { timeout: ESPERA });
}

// Tab until the focus is on `id` (the page's own order), at most `limite` presses.
export async function tabAte(pagina, id, limite = 40) {
  for (let i = 0; i < limite; i++) {
    if ((await pagina.evaluate(() => document.activeElement?.id)) === id) return;
    await pagina.keyboard.press('Tab');
  }
  assert.fail(`o foco não chegou a #${id}`);
}

// The element lies whole inside the viewport, is not covered by another at its centre, and its
// content does not run out of its box.
export async function inteiroNaTela(pagina, seletor) {
  const caixa = await pagina.locator(seletor).first().evaluate((e) => {
    const r = e.getBoundingClientRect();
    const topo = document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2);
    return {
      esquerda: r.left,
      topo: r.top,
      direita: r.right,
      base: r.bottom,
      largura: window.innerWidth,
      altura: window.innerHeight,
      visivel: Boolean(topo && (e === topo || e.contains(topo) || topo.contains(e))),
      transborda: e.scrollWidth > e.clientWidth + 1 || e.scrollHeight > e.clientHeight + 1,
    };
  });
  assert.ok(
    caixa.esquerda >= 0 && caixa.topo >= 0 && caixa.direita <= caixa.largura && caixa.base <= caixa.altura && caixa.visivel && !caixa.transborda,
    `${seletor} não está inteiro na tela: ${JSON.stringify(caixa)}`,
  );
}

// The page never scrolls as a whole: what does not fit would be cut off.
export async function semRolagem(pagina) {
  const medidas = await pagina.evaluate(() => ({
    largura: document.documentElement.scrollWidth,
    altura: document.documentElement.scrollHeight,
    janelaL: window.innerWidth,
    janelaA: window.innerHeight,
  }));
  assert.ok(medidas.largura <= medidas.janelaL && medidas.altura <= medidas.janelaA, JSON.stringify(medidas));
}

// The same screen at each of TAMANHOS, kept as artifacts; the viewport comes back to the size
// the test runs at. `conferir` runs at each size before the picture.
export async function fotografar(pagina, nome, conferir = async () => {}) {
  const original = pagina.viewportSize();
  for (const [largura, altura] of TAMANHOS) {
    await pagina.setViewportSize({ width: largura, height: altura });
    await pagina.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
    await semRolagem(pagina);
    await conferir();
    await pagina.screenshot({ path: path.join(pastaDeArtefatos(), `${nome}_${largura}x${altura}.png`) });
  }
  await pagina.setViewportSize(original);
}

// The F10 road to the payment panel: the first step asks for the consumer's CPF/CNPJ, which
// `documento` answers (empty: Enter goes on without one).
export async function abrirPagamento(pagina, documento = '') {
  await pagina.keyboard.press('F10');
  await pagina.locator('#dialogo-valor #valor-titulo', { hasText: 'CPF/CNPJ na nota?' }).waitFor();
  await esperarFoco(pagina, 'valor-campo');
  if (documento) await pagina.keyboard.type(documento);
  await pagina.keyboard.press('Enter');
  await pagina.locator('#dialogo-pagamento').waitFor();
}

// Opens the page and signs `conta` ({login, senha}) in from the keyboard, up to the cash opening
// the counter offers next.
export async function entrarAteAbertura(pagina, programa, conta) {
  await pagina.goto(programa.endereco);
  await esperarFoco(pagina, 'login-usuario');
  await pagina.keyboard.type(conta.login);
  await pagina.keyboard.press('Tab');
  await pagina.keyboard.type(conta.senha);
  await pagina.keyboard.press('Enter');
  await pagina.locator('#dialogo-valor').waitFor();
}

// The supervisor dialog, asked for `chave`, answered with `conta` ({login, senha}) from the keyboard.
export async function autorizarNoDialogo(pagina, conta, chave) {
  const dialogo = pagina.locator('#dialogo-supervisor');
  await dialogo.waitFor();
  assert.equal(await pagina.locator('#supervisor-chave').innerText(), chave);
  await esperarFoco(pagina, 'supervisor-login');
  await pagina.keyboard.type(conta.login);
  await pagina.keyboard.press('Tab');
  await pagina.keyboard.type(conta.senha);
  await pagina.keyboard.press('Enter');
  await dialogo.waitFor({ state: 'hidden' });
}

// The text shown for an amount, as pt-BR writes it ("R$ 1.234,56", with a no-break space).
export function reais(texto) {
  return `R$\u00a0${texto}`;
}

// Answers the page's POSTs to one operation from a list (the last one repeats), recording the
// arguments of each: for answers the real shop cannot give on a fresh folder.
export async function respostasPara(pagina, operacao, respostas) {
  const recebidos = [];
  await pagina.route(`**/api/${operacao}`, (rota) => {
    recebidos.push(JSON.parse(rota.request().postData()));
    const r = respostas[Math.min(recebidos.length, respostas.length) - 1];
    rota.fulfill(typeof r === 'function' ? r() : { json: r });
  });
  return recebidos;
}

// F1, then the menu's digit, up to the dialog that choice opens.
export async function abrirNoMenu(pagina, digito, dialogo) {
  await pagina.keyboard.press('F1');
  await pagina.locator('#dialogo-menu').waitFor();
  await pagina.keyboard.press(digito);
  await pagina.locator(dialogo).waitFor();
}
