// The back office's money pages in Chromium, on the fixture's shop with a cash account of
// 1000,00, a receivable of three installments of 100,00 (due today, in 10 and in 20 days) and a
// rent of 250,00 due in 5 days: an installment settled with 40,00 (a settlement above the balance
// refused first, the typed amount kept) and the settlement reversed; the two later installments
// renegotiated with 10,00 more in two; the cash-flow curve checked point by point against its
// table; and this month's ICMS closed after a yes, a second closing refused on the page. All by
// keyboard, each page photographed at 940 x 620 and 1280 x 800.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import path from 'node:path';
import { after, before, test } from 'node:test';

import { ALTURA, LARGURA, abrirChromium, bancoDaEmpresa, consultar, iniciarPrograma, pastaDeArtefatos } from './apoio.mjs';
import { abrirNoMenu, enderecoDaGestao, entrarNaGestao } from './gestao_apoio.mjs';
import { esperarFoco, semRolagem } from './tela.mjs';

const FIXTURE = process.env.PELMAR_LOJA_FIXTURE ?? path.join(process.env.PELMAR_BUILD ?? '.', 'loja_fixture');
const NOME = 'gestao_financeiro';

let programa;
let navegador;
let contexto;
let loja;
const falhasDaPagina = [];

const banco = () => bancoDaEmpresa(programa.dados, loja.empresa.cnpj);

before(async () => {
  programa = await iniciarPrograma({
    preparar: (dados) => {
      loja = JSON.parse(execFileSync(FIXTURE, ['financeiro'], { env: { ...process.env, LOCALAPPDATA: dados }, encoding: 'utf8' }));
    },
  });
  navegador = await abrirChromium();
  contexto = await navegador.newContext({ viewport: { width: LARGURA, height: ALTURA } });
  contexto.on('page', (p) => p.on('pageerror', (e) => falhasDaPagina.push(e.message)));
});

after(async () => {
  for (const [i, p] of (contexto?.pages() ?? []).entries()) {
    await p.screenshot({ path: path.join(pastaDeArtefatos(), `${NOME}_fim_${i}.png`) }).catch(() => {});
  }
  await contexto?.close();
  await navegador?.close();
  const fim = await programa?.parar();
  assert.equal(fim?.codigo, 0, `o programa não terminou bem: ${JSON.stringify(fim)}`);
  assert.deepEqual(falhasDaPagina, [], 'erros de script na página');
});

// The page at both sizes, kept as artifacts; the page never scrolls as a whole.
async function fotografar(g, nome) {
  for (const [largura, altura] of [[LARGURA, ALTURA], [1280, 800]]) {
    await g.setViewportSize({ width: largura, height: altura });
    await g.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
    await semRolagem(g);
    await g.screenshot({ path: path.join(pastaDeArtefatos(), `${NOME}_${nome}_${largura}x${altura}.png`) });
  }
  await g.setViewportSize({ width: LARGURA, height: ALTURA });
}

const celulas = (linha) => linha.evaluate((tr) => [...tr.cells].map((c) => c.textContent));
const linhaDaParcela = (g, id) => g.locator(`#parcelas-fin-linhas tr[data-id="${id}"]`);

async function digitarNoCampo(g, id, texto) {
  await g.locator(`#${id}`).focus();
  await g.keyboard.press('Control+a');
  await g.keyboard.type(texto);
}

test('baixa, estorno, renegociação, fluxo de caixa e apuração do ICMS pelas páginas', async () => {
  const g = await contexto.newPage();
  await g.goto(enderecoDaGestao(programa.endereco));
  await entrarNaGestao(g, loja.supervisor.login, loja.supervisor.senha);
  await g.locator('#vista-inicio:not([hidden])').waitFor();

  const [p1, p2, p3] = loja.financeiro.receber.parcelas;
  await abrirNoMenu(g, 'Contas a Receber', 'Contas a Receber e a Pagar');
  await linhaDaParcela(g, p3).waitFor();
  await esperarFoco(g, 'parcelas-fin-linhas');
  // Due today: overdue with 0 days late, first in the list.
  const primeira = await celulas(g.locator('#parcelas-fin-linhas tr').first());
  assert.deepEqual(primeira.slice(3, 11), ['Venda 501', 'Maria Cliente', '1', '100,00', '0,00', '100,00', 'Aberta', '0 d']);
  await fotografar(g, 'parcelas');

  // F2: the balance proposed; 150,00 refused at the form with the amount kept.
  await g.keyboard.press('F2');
  await g.locator('#dialogo-baixa[open]').waitFor();
  await esperarFoco(g, 'baixa-valor_principal');
  assert.equal(await g.locator('#baixa-valor_principal').inputValue(), '100,00');
  await g.keyboard.type('150,00');
  await g.keyboard.press('Enter');
  await g.locator('#dialogo-baixa-erro', { hasText: 'Valor maior que o saldo da parcela (100.00). Use o saldo ou menos.' }).waitFor();
  assert.equal(await g.locator('#baixa-valor_principal').inputValue(), '150,00');
  assert.equal(consultar(banco(), 'SELECT COUNT(*) AS n FROM liquidacoes_parcela')[0].n, 0);
  await digitarNoCampo(g, 'baixa-valor_principal', '40,00');
  await fotografar(g, 'baixa');
  await g.keyboard.press('Enter');
  await g.locator('#dialogo-baixa').waitFor({ state: 'hidden' });
  await linhaDaParcela(g, p1).locator('td', { hasText: 'Parcial' }).waitFor();
  assert.deepEqual((await celulas(linhaDaParcela(g, p1))).slice(7, 10), ['40,00', '60,00', 'Parcial']);
  assert.deepEqual(consultar(banco(), 'SELECT valor_principal AS v FROM liquidacoes_parcela WHERE parcela_id = ?', p1), [{ v: 40 }]);

  // F3: the installment's settlement, reversed; the balance is whole again.
  await g.keyboard.press('F3');
  await g.locator('#dialogo-estorno[open]').waitFor();
  assert.deepEqual((await celulas(g.locator('#estorno-linhas tr').first())).slice(2, 3), ['40,00']);
  await g.keyboard.press('Enter');
  await g.locator('#dialogo-estorno').waitFor({ state: 'hidden' });
  await linhaDaParcela(g, p1).locator('td', { hasText: 'Aberta' }).waitFor();
  assert.deepEqual((await celulas(linhaDaParcela(g, p1))).slice(7, 10), ['0,00', '100,00', 'Aberta']);
  assert.equal(consultar(banco(), 'SELECT COUNT(*) AS n FROM liquidacoes_parcela')[0].n, 0);

  // Space marks the two later installments; F4 renegotiates them with 10,00 more in two.
  await g.keyboard.press('ArrowDown');
  await g.keyboard.press('Space');
  await g.locator('#parcelas-fin-linhas tr.marcada').first().waitFor();
  await g.keyboard.press('ArrowDown');
  await g.keyboard.press('Space');
  await g.locator('#parcelas-fin-linhas tr.marcada').nth(1).waitFor();
  const marcadas = await g.locator('#parcelas-fin-linhas tr.marcada').evaluateAll((trs) => trs.map((t) => Number(t.dataset.id)));
  assert.deepEqual(marcadas.sort(), [p2, p3].sort());
  await g.keyboard.press('F4');
  await g.locator('#dialogo-renegociacao[open]').waitFor();
  await esperarFoco(g, 'renegociacao-acrescimo');
  await g.keyboard.type('10,00');
  await digitarNoCampo(g, 'renegociacao-quantidade_parcelas', '2');
  await g.keyboard.press('Enter');
  await g.locator('#dialogo-renegociacao').waitFor({ state: 'hidden' });
  await linhaDaParcela(g, p2).waitFor({ state: 'detached' });
  assert.deepEqual(
    consultar(banco(), 'SELECT id, status FROM parcelas_financeiras WHERE id IN (?, ?) ORDER BY id', p2, p3).map((r) => r.status),
    ['Renegociada', 'Renegociada'],
  );
  const novas = consultar(
    banco(),
    "SELECT p.valor AS v FROM parcelas_financeiras p JOIN titulos_financeiros t ON t.id = p.titulo_id WHERE t.descricao LIKE 'Renegociação%' ORDER BY p.numero",
  );
  assert.deepEqual(novas, [{ v: 105 }, { v: 105 }]);

  // The cash flow: each point of the curve is the table's balance of its day, higher drawn higher.
  await abrirNoMenu(g, 'Fluxo', 'Fluxo de Caixa');
  await g.locator('#fluxo-linhas tr').first().waitFor();
  const tabelaDoFluxo = await g.locator('#fluxo-linhas tr').evaluateAll((trs) => trs.map((t) => ({ dia: t.dataset.dia, saldo: t.cells[3].textContent })));
  const pontos = await g.locator('#fluxo-grafico circle').evaluateAll((cs) => cs.map((c) => ({ dia: c.dataset.dia, saldo: Number(c.dataset.saldo), cy: Number(c.getAttribute('cy')) })));
  assert.equal(tabelaDoFluxo.length, 3, JSON.stringify(tabelaDoFluxo));
  assert.deepEqual(pontos.map((p) => p.dia), tabelaDoFluxo.map((l) => l.dia));
  const brasileiro = new Intl.NumberFormat('pt-BR', { minimumFractionDigits: 2, maximumFractionDigits: 2 });
  assert.deepEqual(pontos.map((p) => brasileiro.format(p.saldo)), tabelaDoFluxo.map((l) => l.saldo));
  for (const a of pontos) for (const b of pontos) if (a.saldo > b.saldo) assert.ok(a.cy < b.cy, `${a.dia} acima de ${b.dia}`);
  // 1000 opening; today +100 (installment 1) and +105 (the new title's first), in 5 days -250
  // (rent), in 30 days +105.
  assert.equal(tabelaDoFluxo.at(-1).saldo, '1.060,00');
  await fotografar(g, 'fluxo');

  // The ledgers: this month closed after a yes; closing again refused where it happened.
  await abrirNoMenu(g, 'Livros', 'Livros Fiscais');
  await g.locator('#icms-situacao', { hasText: 'aberta' }).waitFor();
  await g.keyboard.press('F9');
  await g.locator('#dialogo-confirmar[open]').waitFor();
  await g.keyboard.press('Enter');
  await g.locator('#icms-situacao', { hasText: 'fechada em' }).waitFor();
  const hoje = new Date();
  const rotulo = `${String(hoje.getUTCMonth() + 1).padStart(2, '0')}/${hoje.getUTCFullYear()}`;
  assert.equal(consultar(banco(), 'SELECT COUNT(*) AS n FROM apuracoes_icms WHERE fechada = 1')[0].n, 1);
  await g.keyboard.press('F9');
  await g.locator('#dialogo-confirmar[open]').waitFor();
  await g.keyboard.press('Enter');
  await g.locator('#icms-erro', { hasText: `A apuração de ${rotulo} já está fechada.` }).waitFor();
  assert.equal(consultar(banco(), 'SELECT COUNT(*) AS n FROM apuracoes_icms')[0].n, 1);
  await g.locator('#bloco-pis', { hasText: 'não gera o arquivo da EFD' }).waitFor();
  await fotografar(g, 'livros');
});
