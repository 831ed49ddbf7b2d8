// What the back-office scenarios share: the pages' address beside the counter's, signing in
// there, and the few gestures a shop owner repeats on every registry (open an entry of the
// menu, start a record, fill a field, pick a reference, tick a box, save), all from the
// keyboard (a field is reached by Tab, a choice by the select's own search and the arrows), each
// waiting for what the page shows in answer.
import assert from 'node:assert/strict';
import path from 'node:path';
import { after, before } from 'node:test';

import { ALTURA, LARGURA, abrirChromium, iniciarPrograma, pastaDeArtefatos } from './apoio.mjs';
import { esperarFoco } from './tela.mjs';

// One program on a fresh folder and one browser context at 940 x 620 for the whole file (tabs
// opened as the test needs them); the fields are filled in before the tests run. At the end each
// tab's picture is kept (`nome`_fim_N.png), the program must end cleanly and no page may have
// thrown. `preparar` as iniciarPrograma's.
export function retaguardaDoArquivo(nome, { preparar } = {}) {
  const r = { programa: null, contexto: null };
  const falhasDaPagina = [];
  let navegador;
  before(async () => {
    r.programa = await iniciarPrograma({ preparar });
    navegador = await abrirChromium();
    r.contexto = await navegador.newContext({ viewport: { width: LARGURA, height: ALTURA } });
    r.contexto.on('page', (p) => p.on('pageerror', (e) => falhasDaPagina.push(e.message)));
  });
  after(async () => {
    for (const [i, p] of (r.contexto?.pages() ?? []).entries()) {
      await p.screenshot({ path: path.join(pastaDeArtefatos(), `${nome}_fim_${i}.png`) }).catch(() => {});
    }
    await r.contexto?.close();
    await navegador?.close();
    const fim = await r.programa?.parar();
    assert.equal(fim?.codigo, 0, `o programa não terminou bem: ${JSON.stringify(fim)}`);
    assert.deepEqual(falhasDaPagina, [], 'erros de script na página');
  });
  return r;
}

// A new tab on the back office's pages.
export async function abrirRetaguarda(r) {
  const p = await r.contexto.newPage();
  await p.goto(enderecoDaGestao(r.programa.endereco));
  return p;
}

// The back office lives beside the counter, with the same token.
export function enderecoDaGestao(endereco) {
  return endereco.replace('/#token=', '/gestao/#token=');
}

export async function entrarNaGestao(pagina, login, senha) {
  await esperarFoco(pagina, 'login-usuario');
  await pagina.keyboard.press('Control+a');
  await pagina.keyboard.type(login);
  await pagina.keyboard.press('Tab');
  await pagina.keyboard.type(senha);
  await pagina.keyboard.press('Enter');
}

// The first access: the page asks for a new password before anything else.
export async function trocarSenhaObrigatoria(pagina, nova) {
  await pagina.locator('#tela-senha').waitFor();
  await esperarFoco(pagina, 'senha-nova');
  await pagina.keyboard.type(nova);
  await pagina.keyboard.press('Tab');
  await pagina.keyboard.type(nova);
  await pagina.keyboard.press('Enter');
}

export async function sairDaGestao(pagina) {
  await pagina.locator('#botao-sair').click();
  await esperarFoco(pagina, 'login-usuario');
}

// F1, a few letters of the entry, Enter; waits for the list (or the form) it opens.
export async function abrirNoMenu(pagina, termo, titulo = termo) {
  await pagina.keyboard.press('F1');
  await esperarFoco(pagina, 'menu-busca');
  await pagina.keyboard.type(termo);
  await pagina.keyboard.press('Enter');
  await pagina.locator('.vista:not([hidden]) h1', { hasText: titulo }).waitFor();
  if (await pagina.locator('#vista-lista:not([hidden])').count()) await listaPronta(pagina);
  if (await pagina.locator('#vista-inicio:not([hidden])').count()) await pagina.locator('#checklist[aria-busy=false]').waitFor();
}

// F2 on a list: the new record's form, its first field focused.
export async function novoRegistro(pagina) {
  await pagina.keyboard.press('F2');
  await pagina.locator('#vista-form:not([hidden])').waitFor();
  await pagina.locator('#form-titulo', { hasText: '(novo)' }).waitFor();
}

// Tab (or Shift+Tab, when the field lies before the focus) until the focus is on `id`, as an
// operator walks a form; fails when the keys cannot reach it.
export async function irPorTab(pagina, id, limite = 150) {
  await pagina.locator(`#${id}`).waitFor();
  for (let i = 0; i < limite; i++) {
    const sentido = await pagina.evaluate((alvo) => {
      const foco = document.activeElement;
      const campo = document.getElementById(alvo);
      if (foco === campo) return 0;
      if (!foco || foco === document.body) return 1;
      return foco.compareDocumentPosition(campo) & Node.DOCUMENT_POSITION_FOLLOWING ? 1 : -1;
    }, id);
    if (sentido === 0) return;
    await pagina.keyboard.press(sentido > 0 ? 'Tab' : 'Shift+Tab');
  }
  assert.fail(`o teclado não chega a #${id}`);
}

export async function preencher(pagina, campo, texto, prefixo = 'campo') {
  await irPorTab(pagina, `${prefixo}-${campo}`);
  await pagina.keyboard.press('Control+a');
  if (texto === '') await pagina.keyboard.press('Delete');
  else await pagina.keyboard.type(texto);
}

// A choice of a select by keys: the first word of its label typed (the select's own search),
// then the arrows to the option when another one starts the same way.
export async function escolherOpcao(pagina, campo, valor, prefixo = 'campo') {
  const id = `${prefixo}-${campo}`;
  await irPorTab(pagina, id);
  const select = pagina.locator(`#${id}`);
  const opcoes = await select.locator('option').evaluateAll((os) => os.map((o) => [o.value, o.textContent]));
  const alvo = opcoes.findIndex(([v]) => v === valor);
  assert.ok(alvo >= 0, `#${id} não tem a opção ${valor}`);
  await pagina.keyboard.type(opcoes[alvo][1].split(' ')[0]);
  const agora = await select.evaluate((s) => s.selectedIndex);
  for (let i = agora; i !== alvo; i += Math.sign(alvo - agora)) await pagina.keyboard.press(alvo > agora ? 'ArrowDown' : 'ArrowUp');
  assert.equal(await select.inputValue(), valor, `#${id}: a opção ${valor} não ficou escolhida`);
}

// A reference: a few letters in its picker, then Enter on the one whose name is `nome`.
export async function escolherReferencia(pagina, campo, termo, nome) {
  await irPorTab(pagina, `campo-${campo}`);
  await pagina.keyboard.press('Control+a');
  await pagina.keyboard.type(termo);
  await pagina.locator(`#campo-${campo}-opcoes [role=option][aria-selected=true]`, { hasText: nome }).waitFor();
  await pagina.keyboard.press('Enter');
  await pagina.locator(`#campo-${campo}-opcoes`).waitFor({ state: 'hidden' });
}

// A check box of a list of choices (permissions, stations), by its label, with the space bar.
export async function marcar(pagina, campo, rotulo, marcado = true) {
  const caixa = pagina.locator(`#campo-${campo} label.marca`, { hasText: new RegExp(`^${rotulo}$`) }).locator('input');
  await irPorTab(pagina, await caixa.getAttribute('id'));
  if ((await caixa.isChecked()) !== marcado) await pagina.keyboard.press('Space');
}

// A yes/no field, with the space bar.
export async function ligar(pagina, campo, marcado = true, prefixo = 'campo') {
  const caixa = pagina.locator(`#${prefixo}-${campo}`);
  await irPorTab(pagina, `${prefixo}-${campo}`);
  if ((await caixa.isChecked()) !== marcado) await pagina.keyboard.press('Space');
}

// A new operator from the users' list: name, login, password, the group when given, and no
// password change asked at the first access.
export async function cadastrarUsuario(pagina, { nome, login, senha, grupo = null }) {
  await abrirNoMenu(pagina, 'Usuários');
  await novoRegistro(pagina);
  await preencher(pagina, 'nome', nome);
  await preencher(pagina, 'login', login);
  if (grupo) await escolherReferencia(pagina, 'grupo_permissao_id', grupo.slice(0, 3), grupo);
  await preencher(pagina, 'senha', senha);
  await ligar(pagina, 'primeiro_acesso', false);
  await salvar(pagina);
}

// F10; a save that was accepted goes back to the list, whose notice names the record.
export async function salvar(pagina) {
  await pagina.keyboard.press('F10');
  await pagina.locator('#vista-lista:not([hidden])').waitFor();
  await listaPronta(pagina);
}

// The list's page has arrived (none is on its way).
export async function listaPronta(pagina) {
  await pagina.locator('#lista-area[aria-busy=false]').waitFor();
}

// F10 on a form that must refuse: answers the message shown at the form.
export async function salvarRecusado(pagina, mensagem) {
  await pagina.keyboard.press('F10');
  await pagina.locator('#form-erro', { hasText: mensagem }).waitFor();
  return pagina.locator('#form-erro').innerText();
}

export async function buscarNaLista(pagina, termo) {
  await pagina.keyboard.press('F3');
  await esperarFoco(pagina, 'lista-busca');
  await pagina.keyboard.press('Control+a');
  await pagina.keyboard.type(termo);
}

// The list's rows as the texts of their cells.
export function linhasDaLista(pagina) {
  return pagina.locator('#lista-linhas tr').evaluateAll((trs) => trs.map((tr) => [...tr.cells].map((c) => c.textContent)));
}

// A group holding one "gestao" key, and an operator in it whose password needs no change.
export async function grupoComOperador(pagina, { grupo, chave, nome, login, senha }) {
  await abrirNoMenu(pagina, 'Grupos de Permissão');
  await novoRegistro(pagina);
  await preencher(pagina, 'nome', grupo);
  await marcar(pagina, 'permissoes_gestao', chave);
  await salvar(pagina);

  await abrirNoMenu(pagina, 'Usuários');
  await novoRegistro(pagina);
  await preencher(pagina, 'nome', nome);
  await preencher(pagina, 'login', login);
  await escolherReferencia(pagina, 'grupo_permissao_id', grupo.slice(0, 3), grupo);
  await preencher(pagina, 'senha', senha);
  await ligar(pagina, 'primeiro_acesso', false);
  await salvar(pagina);
}

// One scenario file on a fresh folder: the program, and one Chromium tab on the back office at
// the window's minimum size (`cenario.programa`, `cenario.pagina` once `before` ran). At the end
// the last screen is kept as `{nome}_fim.png`, the program must stop cleanly and the page must
// have raised no script error.
export function cenarioDaGestao(nome) {
  const cenario = { programa: null, pagina: null };
  let navegador;
  const falhas = [];
  before(async () => {
    cenario.programa = await iniciarPrograma();
    navegador = await abrirChromium();
    const contexto = await navegador.newContext({ viewport: { width: LARGURA, height: ALTURA } });
    cenario.pagina = await contexto.newPage();
    cenario.pagina.on('pageerror', (e) => falhas.push(e.message));
    await cenario.pagina.goto(enderecoDaGestao(cenario.programa.endereco));
  });
  after(async () => {
    await cenario.pagina?.screenshot({ path: path.join(pastaDeArtefatos(), `${nome}_fim.png`) }).catch(() => {});
    await navegador?.close();
    const fim = await cenario.programa?.parar();
    assert.equal(fim?.codigo, 0, `o programa não terminou bem: ${JSON.stringify(fim)}`);
    assert.deepEqual(falhas, [], 'erros de script na página');
  });
  return cenario;
}

// The token of the program's address: what its pages send with every call.
export function tokenDe(programa) {
  return new URL(programa.endereco).hash.replace('#token=', '');
}
