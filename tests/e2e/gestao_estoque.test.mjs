// The stock page from a fresh folder, keyboard first: a product made through the pages, found
// by a few letters, an entry of "2,5" (F2) that raises its stock and reaches the counter's
// lookup (its API, and its price check on the counter's own screen), an adjustment to a counted 1
// (F3), both in its movements; a quantity the back end refuses shown at the form with nothing
// written; the product then below its minimum (F4).
import assert from 'node:assert/strict';
import path from 'node:path';
import { test } from 'node:test';

import { ALTURA, LARGURA, bancoDaEmpresa, consultar, pastaDeArtefatos } from './apoio.mjs';
import {
  abrirNoMenu,
  cenarioDaGestao,
  entrarNaGestao,
  novoRegistro,
  preencher,
  salvar,
  tokenDe,
  trocarSenhaObrigatoria,
} from './gestao_apoio.mjs';
import { entrarAteAbertura, esperarFoco, reais, semRolagem } from './tela.mjs';

const NOME = 'gestao_estoque';
const cenario = cenarioDaGestao(NOME);
// The tab and the program, once the scenario's `before` has run.
let g;
let programa;

const empresa = () => bancoDaEmpresa(programa.dados);
const BARRAS = '7890000000017';
const estoque = () => Number(consultar(empresa(), 'SELECT estoque FROM produtos WHERE codigo_barras = ?', BARRAS)[0].estoque);
const movimentos = () => consultar(empresa(), 'SELECT count(*) AS n FROM movimentacoes_estoque')[0].n;

// The counter's own lookup, as its page calls it.
async function noBalcao() {
  const token = tokenDe(programa);
  return g.evaluate(
    async ([t, codigo]) =>
      (await fetch('/api/buscar_produto', { method: 'POST', headers: { 'X-Pelmar-Token': t }, body: JSON.stringify([codigo]) })).json(),
    [token, BARRAS],
  );
}

test('entrada de 2,5 e ajuste pela página, vistos no balcão e nas movimentações', async () => {
  ({ pagina: g, programa } = cenario);
  await entrarNaGestao(g, 'admin', 'admin');
  await trocarSenhaObrigatoria(g, 'dono-123');
  await g.locator('#vista-inicio:not([hidden])').waitFor();
  await abrirNoMenu(g, 'Produtos');
  await novoRegistro(g);
  await preencher(g, 'codigo_barras', BARRAS);
  await preencher(g, 'descricao', 'Arroz agulhinha 5 kg');
  await preencher(g, 'preco', '24,90');
  await preencher(g, 'estoque_minimo', '3');
  await salvar(g);
  assert.equal(estoque(), 0);

  await abrirNoMenu(g, 'Estoque');
  await esperarFoco(g, 'estoque-busca');
  await g.keyboard.type('agulh');
  await g.keyboard.press('Enter');
  await g.locator('#estoque-produtos tr', { hasText: 'Arroz agulhinha' }).waitFor();
  await esperarFoco(g, 'estoque-produtos');
  await g.keyboard.press('Enter');
  await esperarFoco(g, 'estoque-quantidade');
  await g.locator('#estoque-escolhido', { hasText: 'Arroz agulhinha 5 kg — estoque atual: 0' }).waitFor();

  // Refused: the message at the form, nothing written.
  const antes = movimentos();
  await g.keyboard.type('1.234,5');
  await g.keyboard.press('F2');
  await g.locator('#estoque-erro', { hasText: 'Quantidade invalida.' }).waitFor();
  assert.equal(movimentos(), antes);
  assert.equal(estoque(), 0);

  await g.locator('#estoque-quantidade').fill('');
  await g.keyboard.type('2,5');
  await g.keyboard.press('Tab');
  await g.keyboard.type('Nota 123 do fornecedor');
  await g.keyboard.press('F2');
  await g.locator('#estoque-escolhido', { hasText: 'estoque atual: 2,5' }).waitFor();
  assert.equal(await g.locator('#estoque-erro').textContent(), '');
  assert.equal(estoque(), 2.5);
  const balcao = await noBalcao();
  assert.equal(balcao.ok, true, JSON.stringify(balcao));
  assert.equal(balcao.produto?.estoque ?? balcao.estoque, 2.5, JSON.stringify(balcao));
  const primeira = await g.locator('#estoque-movimentos tr').first().locator('td').allTextContents();
  assert.deepEqual(primeira.slice(1), ['Entrada', '2,5', '2,5', 'Nota 123 do fornecedor']);

  // And on the counter's own screen: the owner signs in there, opens the drawer and reads the
  // barcode in the price check (F11), which shows the stock the entry left.
  const caixa = await g.context().newPage();
  await entrarAteAbertura(caixa, programa, { login: 'admin', senha: 'dono-123' });
  await caixa.keyboard.type('0');
  await caixa.keyboard.press('Enter');
  await esperarFoco(caixa, 'codigo-barras');
  await caixa.keyboard.press('F11');
  await caixa.locator('#lista-titulo', { hasText: 'Consulta de preço' }).waitFor();
  await esperarFoco(caixa, 'lista-termo');
  await caixa.keyboard.type(BARRAS);
  await caixa.keyboard.press('Enter');
  await caixa.locator('#lista-linhas tr', { hasText: 'Arroz agulhinha 5 kg' }).waitFor();
  assert.deepEqual(await caixa.locator('#lista-linhas tr').evaluateAll((trs) => trs.map((tr) => [...tr.cells].map((c) => c.innerText))), [
    ['Arroz agulhinha 5 kg', BARRAS, 'UN', '2,5', reais('24,90')],
  ]);
  await caixa.screenshot({ path: path.join(pastaDeArtefatos(), `${NOME}_balcao_${LARGURA}x${ALTURA}.png`) });
  await caixa.keyboard.press('Escape');
  await esperarFoco(caixa, 'codigo-barras');
  await caixa.close();
  await g.bringToFront();

  // Counted 1: an adjustment of 1,5 down.
  await esperarFoco(g, 'estoque-quantidade');
  await g.keyboard.type('1');
  await g.keyboard.press('F3');
  await g.locator('#estoque-escolhido', { hasText: 'estoque atual: 1' }).waitFor();
  await g.locator('#estoque-movimentos tr', { hasText: 'Ajuste' }).waitFor();
  const ajuste = await g.locator('#estoque-movimentos tr').first().locator('td').allTextContents();
  assert.deepEqual(ajuste.slice(1), ['Ajuste', '1,5', '1', 'Ajuste de inventario']);
  assert.equal(estoque(), 1);

  // Below its minimum of 3 now.
  await g.keyboard.press('F4');
  await g.locator('#estoque-produtos-titulo', { hasText: 'Abaixo do estoque mínimo' }).waitFor();
  const abaixo = await g.locator('#estoque-produtos tr').allTextContents();
  assert.equal(abaixo.length, 1);
  assert.match(abaixo[0], /Arroz agulhinha/);
  await semRolagem(g);
  await g.screenshot({ path: path.join(pastaDeArtefatos(), `${NOME}_${LARGURA}x${ALTURA}.png`) });
});
