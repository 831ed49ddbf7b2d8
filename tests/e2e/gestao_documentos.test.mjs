// The documents' pages from a fresh folder, keyboard first: a supplier and two products made
// through the pages (one not controlling its stock), a purchase invoice nº 123 entered with two
// lines whose totals the back end works out (10 × 2,50 = 25,00 and 10 × 0,10 = 1,00; 26,00 in
// all), posted after its question (F2), the stock of 10 seen at the counter's lookup; then the
// refusals shown at the form with the typed values kept: the same posting from a second tab
// opened before it, and an edit of the posted invoice. Screenshots at 940 x 620 and 1280 x 800.
import assert from 'node:assert/strict';
import path from 'node:path';
import { test } from 'node:test';

import { bancoDaEmpresa, consultar, pastaDeArtefatos } from './apoio.mjs';
import {
  abrirNoMenu,
  cenarioDaGestao,
  enderecoDaGestao,
  entrarNaGestao,
  ligar,
  novoRegistro,
  preencher,
  salvar,
  tokenDe,
  trocarSenhaObrigatoria,
} from './gestao_apoio.mjs';
import { esperarFoco, inteiroNaTela, reais, semRolagem } from './tela.mjs';

const NOME = 'gestao_documentos';
const cenario = cenarioDaGestao(NOME);
let g;
let programa;

const empresa = () => bancoDaEmpresa(programa.dados);
const CADERNO = '7890000000017';
const SACOLA = '7890000000024';
const estoque = (barras) => Number(consultar(empresa(), 'SELECT estoque FROM produtos WHERE codigo_barras = ?', barras)[0].estoque);
const nota = () => consultar(empresa(), "SELECT * FROM notas_entrada WHERE numero = '123'");

async function foto(pagina, nome) {
  for (const [largura, altura] of [[940, 620], [1280, 800]]) {
    await pagina.setViewportSize({ width: largura, height: altura });
    await pagina.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
    await semRolagem(pagina);
    await inteiroNaTela(pagina, '#vista-documento:not([hidden]) .form-rodape, #vista-documentos:not([hidden]) .paginacao');
    await pagina.screenshot({ path: path.join(pastaDeArtefatos(), `${NOME}_${nome}_${largura}x${altura}.png`) });
  }
  await pagina.setViewportSize({ width: 940, height: 620 });
}

// A picker of the document's form (header or grid line): a few letters, Enter on `nome`.
async function escolher(pagina, id, termo, nome) {
  await pagina.locator(`#${id}`).focus();
  await pagina.keyboard.type(termo);
  await pagina.locator(`#${id}-opcoes [role=option][aria-selected=true]`, { hasText: nome }).waitFor();
  await pagina.keyboard.press('Enter');
  await pagina.locator(`#${id}-opcoes`).waitFor({ state: 'hidden' });
}

// Ctrl+Insert: a new grid line, its first field focused; then the fields of that line.
async function linha(pagina, n, { termo, produto, descricao, quantidade, valor }) {
  await pagina.keyboard.press('Control+Insert');
  await esperarFoco(pagina, `doc-itens-${n}-produto_id`);
  await escolher(pagina, `doc-itens-${n}-produto_id`, termo, produto);
  await preencher(pagina, `itens-${n}-descricao`, descricao, 'doc');
  await preencher(pagina, `itens-${n}-quantidade`, quantidade, 'doc');
  await preencher(pagina, `itens-${n}-valor_unitario`, valor, 'doc');
}

const celulas = (pagina, seletor) => pagina.locator(seletor).evaluateAll((trs) => trs.map((tr) => [...tr.cells].map((c) => c.innerText.trim())));

async function abrirNotas(pagina) {
  await pagina.keyboard.press('F1');
  await esperarFoco(pagina, 'menu-busca');
  await pagina.keyboard.type('NF-e de Entr');
  await pagina.keyboard.press('Enter');
  await pagina.locator('#docs-titulo', { hasText: 'NF-e de Entrada' }).waitFor();
  await pagina.locator('#docs-area[aria-busy=false]').waitFor();
}

async function noBalcao(codigo) {
  const token = tokenDe(programa);
  return g.evaluate(
    async ([t, c]) => (await fetch('/api/buscar_produto', { method: 'POST', headers: { 'X-Pelmar-Token': t }, body: JSON.stringify([c]) })).json(),
    [token, codigo],
  );
}

test('nota de entrada com duas linhas, escriturada pela página e vista no balcão', async () => {
  ({ pagina: g, programa } = cenario);
  await entrarNaGestao(g, 'admin', 'admin');
  await trocarSenhaObrigatoria(g, 'dono-123');
  await g.locator('#vista-inicio:not([hidden])').waitFor();

  await abrirNoMenu(g, 'Fornecedor');
  await novoRegistro(g);
  await preencher(g, 'nome_razao_social', 'Distribuidora Sul');
  await salvar(g);
  await abrirNoMenu(g, 'Produtos');
  await novoRegistro(g);
  await preencher(g, 'codigo_barras', CADERNO);
  await preencher(g, 'descricao', 'Caderno 96 folhas');
  await preencher(g, 'preco', '12,00');
  await salvar(g);
  await novoRegistro(g);
  await preencher(g, 'codigo_barras', SACOLA);
  await preencher(g, 'descricao', 'Sacola plástica');
  await preencher(g, 'preco', '0,20');
  await ligar(g, 'controla_estoque', false);
  await salvar(g);

  // F2 on the invoices' list: the new form, its number first.
  await abrirNotas(g);
  await g.locator('#docs-vazia:not([hidden])').waitFor();
  await g.keyboard.press('F2');
  await g.locator('#doc-titulo', { hasText: 'Nota de Entrada (novo)' }).waitFor();
  await esperarFoco(g, 'doc-numero');
  await g.keyboard.type('123');
  await escolher(g, 'doc-fornecedor_id', 'distr', 'Distribuidora Sul');
  await linha(g, 0, { termo: 'cader', produto: 'Caderno 96 folhas', descricao: 'Caderno 96 folhas', quantidade: '10', valor: '2,50' });
  await linha(g, 1, { termo: 'sacol', produto: 'Sacola plástica', descricao: 'Sacola plástica', quantidade: '10', valor: '0,10' });
  assert.deepEqual(nota(), []);
  await g.keyboard.press('F10');
  await g.locator('#doc-titulo', { hasText: 'Nota de Entrada 123 — Rascunho' }).waitFor();
  assert.equal(await g.locator('#doc-erro').textContent(), '');
  // The totals as the back end answered them: per line and for the invoice.
  assert.equal(await g.locator('#doc-itens-0-valor_total').textContent(), '25,00');
  assert.equal(await g.locator('#doc-itens-1-valor_total').textContent(), '1,00');
  assert.equal(await g.locator('#doc-totais dd[data-campo=valor_total]').textContent(), reais('26,00'));
  assert.equal(await g.locator('#doc-itens-0-produto_id').inputValue(), 'Caderno 96 folhas');
  assert.equal(await g.locator('#doc-fornecedor_id').inputValue(), 'Distribuidora Sul');
  const [salva] = nota();
  assert.equal(salva.status, 'Rascunho');
  assert.equal(Number(salva.valor_total), 26);
  assert.equal(consultar(empresa(), 'SELECT count(*) AS n FROM itens_nota_entrada WHERE nota_entrada_id = ?', salva.id)[0].n, 2);
  assert.equal(estoque(CADERNO), 0);
  await foto(g, 'nota_rascunho');

  // A second tab holds the same draft before it is posted here.
  const outra = await g.context().newPage();
  await outra.goto(enderecoDaGestao(programa.endereco));
  await outra.locator('#vista-inicio:not([hidden])').waitFor();
  await abrirNotas(outra);
  await outra.locator('#docs-linhas tr.selecionada', { hasText: 'Distribuidora Sul' }).waitFor();
  await outra.locator('#docs-linhas').focus();
  await outra.keyboard.press('Enter');
  await outra.locator('#doc-titulo', { hasText: 'Nota de Entrada 123 — Rascunho' }).waitFor();

  // F2: the descriptor's question, then the stock of the product that controls it raised by 10.
  await g.locator('#doc-acao-escriturar', { hasText: 'Escriturar (entrada no estoque)' }).waitFor();
  await g.keyboard.press('F2');
  await g.locator('#dialogo-confirmar[open] #confirmar-titulo', { hasText: 'Escriturar esta nota? O estoque dos itens será somado.' }).waitFor();
  await g.keyboard.press('Enter');
  await g.locator('#doc-titulo', { hasText: 'Nota de Entrada 123 — Escriturada' }).waitFor();
  assert.equal(await g.locator('#doc-acoes button').count(), 0);
  assert.equal(nota()[0].status, 'Escriturada');
  assert.equal(estoque(CADERNO), 10);
  assert.equal(estoque(SACOLA), 0);
  const movimentos = consultar(empresa(), 'SELECT tipo, quantidade, estoque_apos, motivo FROM movimentacoes_estoque');
  assert.deepEqual(movimentos.map((m) => [m.tipo, Number(m.quantidade), Number(m.estoque_apos), m.motivo]), [['Entrada', 10, 10, 'Nota de Entrada 123']]);
  const balcao = await noBalcao(CADERNO);
  assert.equal(balcao.ok, true, JSON.stringify(balcao));
  assert.equal(Number(balcao.produto?.estoque ?? balcao.estoque), 10, JSON.stringify(balcao));
  await foto(g, 'nota_escriturada');

  // The posted invoice cannot be edited: the message at the form, the typed quantity kept.
  await preencher(g, 'itens-0-quantidade', '12', 'doc');
  await g.keyboard.press('F10');
  await g.locator('#doc-erro', { hasText: 'Documento escriturada não pode ser alterado.' }).waitFor();
  assert.equal(await g.locator('#doc-itens-0-quantidade').inputValue(), '12');
  assert.equal(estoque(CADERNO), 10);

  // The other tab's stale button: the back end refuses, shown there, stock raised once.
  await outra.keyboard.press('F2');
  await outra.locator('#dialogo-confirmar[open]').waitFor();
  await outra.keyboard.press('Enter');
  await outra.locator('#doc-erro', { hasText: "Ação 'Escriturar (entrada no estoque)' não é permitida com o status atual (Escriturada)." }).waitFor();
  assert.match(await outra.locator('#doc-titulo').textContent(), /Rascunho/);
  assert.equal(estoque(CADERNO), 10);
  await foto(outra, 'acao_recusada');
  await outra.close();

  // Esc asks before dropping the typed edit; the list shows the posted invoice.
  await g.keyboard.press('Escape');
  await g.locator('#dialogo-confirmar[open]').waitFor();
  await g.keyboard.press('Enter');
  await g.locator('#docs-area[aria-busy=false]').waitFor();
  const linhas = await celulas(g, '#docs-linhas tr');
  assert.equal(linhas.length, 1);
  assert.equal(linhas[0][0], '123');
  assert.equal(linhas[0][2], 'Distribuidora Sul');
  assert.equal(linhas[0][4], 'Escriturada');
  assert.match(linhas[0][5], /26,00/);
  await foto(g, 'lista');
});
