// The counter as a cashier works it, from the keyboard alone, on the shop of the fixture program
// (a station without a scale, a receipt printer on a file port): the cash opened before the first
// item, one product read on several lines and each of its lines taken out on its own (F8 on the
// highlighted line, a number typed and F8) with the audit row of every removal, the price check
// that leaves the cart as it was, bread weighed by hand, a long cart that keeps the line just
// read in view, the change as large as the total, a receipt printed again, the drawer opened
// after a supervisor, and cash refused once the session is closed. Then a cashier whose group
// lacks the quantity, price-check and history keys is told which one is missing.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { existsSync, readFileSync, rmSync } from 'node:fs';
import path from 'node:path';
import { test } from 'node:test';

import { bancoDaEmpresa, consultar } from './apoio.mjs';
import { abrirPagamento, autorizarNoDialogo, balcaoDoArquivo, esperarFoco, fotografar, inteiroNaTela, reais } from './tela.mjs';

const FIXTURE = process.env.PELMAR_LOJA_FIXTURE ?? path.join(process.env.PELMAR_BUILD ?? '.', 'loja_fixture');

let loja;
const balcao = balcaoDoArquivo({
  preparar: (dados) => {
    loja = JSON.parse(execFileSync(FIXTURE, [], { env: { ...process.env, LOCALAPPDATA: dados }, encoding: 'utf8' }));
  },
});

const banco = () => bancoDaEmpresa(balcao.programa.dados, loja.empresa.cnpj);
const um = (sql) => consultar(banco(), sql)[0];
const produto = (descricao) => loja.produtos.find((p) => p.descricao.startsWith(descricao));
const naPorta = () => (existsSync(loja.impressora.porta) ? readFileSync(loja.impressora.porta) : Buffer.alloc(0));

async function linhasDoCarrinho(pagina) {
  return pagina.locator('#carrinho-linhas tr').evaluateAll((trs) => trs.map((tr) => [...tr.cells].map((c) => c.innerText)));
}

async function destacada(pagina) {
  return pagina.locator('#carrinho-linhas tr.selecionada td').first().innerText();
}

// The shop's supervisor allows what the dialog asks for.
const autorizarComoSupervisor = (chave) => autorizarNoDialogo(balcao.pagina, loja.supervisor, chave);

async function entrar(conta) {
  const { pagina, t } = balcao;
  await esperarFoco(pagina, 'login-usuario');
  await t.digitar(conta.login);
  await t.tecla('Tab');
  await t.ler(conta.senha);
}

// The highlighted line lies whole inside the cart's visible area.
async function destacadaAVista(pagina) {
  const caixa = await pagina.evaluate(() => {
    const linha = document.querySelector('#carrinho-linhas tr.selecionada').getBoundingClientRect();
    const area = document.getElementById('carrinho-rolagem').getBoundingClientRect();
    const cabecalho = document.querySelector('#carrinho th').getBoundingClientRect();
    return { topo: linha.top, base: linha.bottom, inicio: cabecalho.bottom, fim: area.bottom };
  });
  assert.ok(caixa.topo >= caixa.inicio - 1 && caixa.base <= caixa.fim + 1, `a linha destacada está fora do carrinho: ${JSON.stringify(caixa)}`);
}

// Lines of the cart wholly in view at the current size, and the size the total is drawn at.
async function medidas(pagina) {
  return pagina.evaluate(() => {
    const area = document.getElementById('carrinho-rolagem').getBoundingClientRect();
    const inicio = document.querySelector('#carrinho th').getBoundingClientRect().bottom;
    const inteiras = [...document.querySelectorAll('#carrinho-linhas tr')].filter((tr) => {
      const r = tr.getBoundingClientRect();
      return r.top >= inicio - 1 && r.bottom <= area.bottom + 1;
    }).length;
    const fonte = (id) => parseFloat(getComputedStyle(document.getElementById(id)).fontSize);
    return { linhas: inteiras, total: fonte('total-geral'), ultimo: fonte('ultimo-item-total') };
  });
}

test('a caixa pelo teclado: linhas, itens cancelados, consulta de preço, peso, troco, reimpressão e gaveta', async () => {
  const { programa, pagina, t } = balcao;
  const errosDoConsole = [];
  pagina.on('console', (m) => m.type() === 'error' && errosDoConsole.push(m.text()));
  await pagina.goto(programa.endereco);
  await entrar(loja.caixa);

  // ---- the cash is opened before the first item ----
  await pagina.locator('#valor-titulo', { hasText: 'Abertura do caixa' }).waitFor();
  await t.tecla('Escape');
  await esperarFoco(pagina, 'codigo-barras');
  await t.ler(produto('Agua').codigo_barras);
  await pagina.locator('#valor-titulo', { hasText: 'Abertura do caixa' }).waitFor();
  await t.tecla('Escape');
  await pagina.locator('#aviso-produto.erro', { hasText: 'Abra o caixa (F9) antes de vender o primeiro item.' }).waitFor();
  assert.equal(await pagina.locator('#carrinho-linhas tr').count(), 0);
  assert.equal(um('SELECT count(*) AS n FROM caixa_sessoes').n, 0);
  await t.ler(produto('Agua').codigo_barras);
  await pagina.locator('#valor-titulo', { hasText: 'Abertura do caixa' }).waitFor();
  await t.ler('50');
  await pagina.locator('#status-caixa', { hasText: 'aberto nº 1' }).waitFor();
  await pagina.locator('#carrinho-linhas tr').first().waitFor();

  // ---- one product on three lines: the highlight follows the line just read ----
  await t.ler(produto('Biscoito').codigo_barras);
  await pagina.locator('#carrinho-linhas tr').nth(1).waitFor();
  await t.ler(produto('Agua').codigo_barras);
  await pagina.locator('#carrinho-linhas tr').nth(2).waitFor();
  assert.equal(await destacada(pagina), '3', 'a linha lida, não a primeira do produto');
  assert.equal(await pagina.locator('#ultimo-item-numero').innerText(), 'ITEM 3');
  await t.ler(produto('Sabao').codigo_barras);
  await pagina.locator('#carrinho-linhas tr').nth(3).waitFor();
  await t.ler(produto('Agua').codigo_barras);
  await pagina.locator('#total-geral', { hasText: reais('24,60') }).waitFor();
  assert.deepEqual(await linhasDoCarrinho(pagina), [
    ['1', 'Agua mineral 500ml', '1', '2,50', '', '2,50'],
    ['2', 'Biscoito recheado 140g', '1', '4,20', '', '4,20'],
    ['3', 'Agua mineral 500ml', '1', '2,50', '', '2,50'],
    ['4', 'Sabao em po 1kg', '1', '12,90', '', '12,90'],
    ['5', 'Agua mineral 500ml', '1', '2,50', '', '2,50'],
  ]);
  assert.equal(await destacada(pagina), '5');
  // The last line read, large beside the total.
  assert.equal(await pagina.locator('#ultimo-item-descricao').innerText(), 'Agua mineral 500ml');
  assert.equal(await pagina.locator('#ultimo-item-conta').innerText(), `1 × ${reais('2,50')}`);
  assert.equal(await pagina.locator('#ultimo-item-total').innerText(), reais('2,50'));

  // ---- F8 takes out the highlighted line only, after a yes; Esc keeps it ----
  await t.tecla('F8');
  await pagina.locator('#confirmar-titulo', { hasText: 'Cancelar o item 5?' }).waitFor();
  assert.equal(await pagina.locator('#confirmar-texto').innerText(), `Agua mineral 500ml — 1 × ${reais('2,50')} = ${reais('2,50')}`);
  await t.tecla('Escape');
  await pagina.locator('#dialogo-confirmar').waitFor({ state: 'hidden' });
  assert.equal(await pagina.locator('#carrinho-linhas tr').count(), 5);
  assert.equal(um("SELECT count(*) AS n FROM registros_auditoria WHERE acao = 'ItemCancelado'").n, 0);
  await t.tecla('F8');
  await pagina.locator('#confirmar-titulo', { hasText: 'Cancelar o item 5?' }).waitFor();
  await t.tecla('Enter');
  await pagina.locator('#total-geral', { hasText: reais('22,10') }).waitFor();
  // The first of the product's lines, chosen with the arrows; the other stays.
  await esperarFoco(pagina, 'codigo-barras');
  await t.tecla('ArrowUp', 'ArrowUp', 'ArrowUp', 'ArrowUp');
  assert.equal(await destacada(pagina), '1');
  await t.tecla('F8');
  await pagina.locator('#confirmar-titulo', { hasText: 'Cancelar o item 1?' }).waitFor();
  await t.tecla('Enter');
  await pagina.locator('#total-geral', { hasText: reais('19,60') }).waitFor();
  assert.deepEqual((await linhasDoCarrinho(pagina)).map((l) => l[1]), ['Biscoito recheado 140g', 'Agua mineral 500ml', 'Sabao em po 1kg']);
  // "2" and F8 takes out line 2; a line the sale has not is refused without a question.
  await t.digitar('7');
  await t.tecla('F8');
  await pagina.locator('#aviso-produto.erro', { hasText: 'A venda não tem o item 7.' }).waitFor();
  assert.equal(await pagina.locator('#dialogo-confirmar').isVisible(), false);
  await t.digitar('2');
  await t.tecla('F8');
  await pagina.locator('#confirmar-titulo', { hasText: 'Cancelar o item 2?' }).waitFor();
  await t.tecla('Enter');
  await pagina.locator('#total-geral', { hasText: reais('17,10') }).waitFor();
  assert.deepEqual((await linhasDoCarrinho(pagina)).map((l) => l[1]), ['Biscoito recheado 140g', 'Sabao em po 1kg']);
  // Every removal in the audit trail: the operator, the product and quantity, the amount.
  const agua = produto('Agua').id;
  assert.deepEqual(
    consultar(banco(), "SELECT usuario_nome, descricao, valor, documento FROM registros_auditoria WHERE acao = 'ItemCancelado' ORDER BY id"),
    [5, 1, 2].map((n) => ({
      usuario_nome: loja.caixa.nome,
      descricao: `Item ${n} cancelado na venda em andamento: 1 × Agua mineral 500ml (produto ${agua})`,
      valor: 2.5,
      documento: '1',
    })),
  );

  // ---- the price check: shown, and the cart left as it was ----
  await t.tecla('F11');
  await pagina.locator('#lista-titulo', { hasText: 'Consulta de preço' }).waitFor();
  await esperarFoco(pagina, 'lista-termo');
  await t.ler(produto('Refrigerante').codigo_barras);
  await pagina.locator('#lista-linhas tr', { hasText: 'Refrigerante lata 350ml' }).waitFor();
  assert.deepEqual(await pagina.locator('#lista-linhas tr').evaluateAll((trs) => trs.map((tr) => [...tr.cells].map((c) => c.innerText))), [
    ['Refrigerante lata 350ml', produto('Refrigerante').codigo_barras, 'UN', '240', reais('4,99')],
  ]);
  await t.tecla('Enter');
  assert.equal(await pagina.locator('#dialogo-lista').isVisible(), true, 'Enter só consulta de novo');
  await t.tecla('Escape');
  await esperarFoco(pagina, 'codigo-barras');
  assert.equal(await pagina.locator('#carrinho-linhas tr').count(), 2);
  assert.equal(await pagina.locator('#total-geral').innerText(), reais('17,10'));

  // ---- bread by the kilo at a station without a scale: its weight is asked ----
  await t.ler(produto('Pao').codigo_barras);
  await pagina.locator('#valor-titulo', { hasText: 'Peso de Pao frances' }).waitFor();
  assert.equal(await pagina.locator('#valor-explicacao').innerText(), 'Este terminal não tem balança. Digite o peso em kg.');
  await t.ler('0,250');
  // 0.250 × 16.90 = 4.225, 4.23 at the cent; 17.10 + 4.23 = 21.33.
  await pagina.locator('#total-geral', { hasText: reais('21,33') }).waitFor();
  assert.deepEqual((await linhasDoCarrinho(pagina))[2], ['3', 'Pao frances', '0,25', '16,90', '', '4,23']);

  // ---- a long cart keeps the line just read in view ----
  for (let i = 0; i < 22; i++) await t.ler(produto('Refrigerante').codigo_barras);
  // 21.33 + 22 × 4.99 = 131.11
  await pagina.locator('#total-geral', { hasText: reais('131,11') }).waitFor();
  assert.equal(await destacada(pagina), '25');
  const porTamanho = {};
  await fotografar(pagina, 'venda_meio_do_carrinho', async () => {
    await destacadaAVista(pagina);
    for (const seletor of ['#total-geral', '#ultimo-item', '#barra-teclas button[data-tecla=F10]', '#barra-teclas button[data-tecla=F12]', '#barra-status', '#codigo-barras'])
      await inteiroNaTela(pagina, seletor);
    const { width, height } = pagina.viewportSize();
    porTamanho[`${width}x${height}`] = await medidas(pagina);
  });
  // A wide screen draws the total and the last item larger and shows more of the cart.
  const [normal, larga] = [porTamanho['1024x768'], porTamanho['1366x768']];
  assert.ok(larga.linhas > normal.linhas, JSON.stringify(porTamanho));
  assert.ok(larga.total > normal.total && larga.ultimo > normal.ultimo, JSON.stringify(porTamanho));

  // ---- paid in cash: the change drawn at least as large as the total ----
  await abrirPagamento(pagina);
  assert.equal(await pagina.locator('#pagamento-documento').innerText(), 'Sem CPF/CNPJ na nota');
  await t.tecla('1');
  await esperarFoco(pagina, 'pagamento-recebido');
  await t.digitar('150');
  await pagina.locator('#pagamento-troco', { hasText: `Troco ${reais('18,89')}` }).waitFor();
  await fotografar(pagina, 'pagamento_com_troco', async () => {
    await inteiroNaTela(pagina, '#pagamento-troco');
    await inteiroNaTela(pagina, '#dialogo-pagamento button[type=submit]');
  });
  await t.tecla('Enter');
  await pagina.locator('#ultima-venda-titulo', { hasText: 'Venda nº 1' }).waitFor();
  assert.equal(await pagina.locator('#ultima-venda-troco').innerText(), `Troco ${reais('18,89')}`);
  await fotografar(pagina, 'venda_com_troco', async () => {
    await inteiroNaTela(pagina, '#ultima-venda-troco .valor-troco');
    const [troco, total] = await pagina.evaluate(() =>
      ['#ultima-venda-troco .valor-troco', '#total-geral'].map((s) => parseFloat(getComputedStyle(document.querySelector(s)).fontSize)),
    );
    assert.ok(troco >= total, `troco ${troco}px, total ${total}px`);
  });
  assert.deepEqual(consultar(banco(), 'SELECT numero, total, forma_pagamento, caixa_sessao_id FROM vendas'), [
    { numero: 1, total: 131.11, forma_pagamento: 'Dinheiro', caixa_sessao_id: 1 },
  ]);

  // ---- the receipt printed again from the last sales, at the printer's file port ----
  rmSync(loja.impressora.porta, { force: true });
  await t.tecla('F12');
  await pagina.locator('#lista-linhas tr.selecionada', { hasText: 'Finalizada' }).waitFor();
  await t.tecla('F9');
  await pagina.locator('.aviso', { hasText: `Cupom da venda nº 1 impresso de novo em ${loja.impressora.porta}.` }).waitFor();
  for (const texto of ['CUPOM NAO FISCAL', 'Venda 1', '131,11', 'Pao frances'])
    assert.ok(naPorta().includes(Buffer.from(texto, 'latin1')), `a reimpressão não tem "${texto}"`);
  await t.tecla('Escape');
  await esperarFoco(pagina, 'codigo-barras');

  // ---- the drawer with no sale, after the supervisor allowed it ----
  rmSync(loja.impressora.porta, { force: true });
  await t.tecla('F9');
  const gaveta = pagina.locator('#menu-opcoes .menu-opcao', { hasText: 'Abrir a gaveta' });
  await gaveta.waitFor();
  await t.tecla(await gaveta.getAttribute('data-tecla'));
  await autorizarComoSupervisor('Sangria');
  await pagina.locator('.aviso', { hasText: `Gaveta aberta — autorizado por ${loja.supervisor.nome}.` }).waitFor();
  assert.deepEqual(naPorta(), Buffer.from([0x1b, 0x70, 0x00, 0x19, 0x64]), 'o pulso da gaveta e nada impresso');
  assert.deepEqual(consultar(banco(), "SELECT usuario_nome, autorizado_por_nome, documento FROM registros_auditoria WHERE acao = 'GavetaAberta'"), [
    { usuario_nome: loja.caixa.nome, autorizado_por_nome: loja.supervisor.nome, documento: '1' },
  ]);

  // ---- with the session closed, cash is refused and nothing is recorded ----
  await t.ler(produto('Biscoito').codigo_barras);
  await pagina.locator('#total-geral', { hasText: reais('4,20') }).waitFor();
  await t.tecla('F9');
  const fechar = pagina.locator('#menu-opcoes .menu-opcao', { hasText: 'Fechar o caixa' });
  await fechar.waitFor();
  await t.tecla(await fechar.getAttribute('data-tecla'));
  await esperarFoco(pagina, 'fechamento-valor');
  // 50 of fund + the 131.11 of the sale, counted exactly.
  await t.ler('181,11');
  await pagina.locator('#resumo-titulo', { hasText: 'Caixa nº 1 fechado' }).waitFor();
  await fotografar(pagina, 'caixa_fechado_sem_diferenca', () => inteiroNaTela(pagina, '#dialogo-resumo button[type=submit]'));
  await t.tecla('Enter');
  await pagina.locator('#status-caixa', { hasText: 'fechado' }).waitFor();
  await abrirPagamento(pagina);
  await t.tecla('1');
  await esperarFoco(pagina, 'pagamento-recebido');
  await t.tecla('Enter');
  await pagina.locator('#pagamento-erro', { hasText: 'Abra o caixa antes de receber em dinheiro.' }).waitFor();
  assert.equal(um('SELECT count(*) AS n FROM vendas').n, 1);
  await t.tecla('Escape');
  // The sale under way is given up after a yes: a confirmation again on the same page.
  await esperarFoco(pagina, 'codigo-barras');
  await t.tecla('Escape');
  await pagina.locator('#confirmar-titulo', { hasText: 'Cancelar a venda em andamento?' }).waitFor();
  await t.tecla('Enter');
  await pagina.locator('#total-geral', { hasText: reais('0,00') }).waitFor();
  assert.equal(await pagina.locator('#carrinho-linhas tr').count(), 0);
  assert.deepEqual(errosDoConsole, [], 'erros no console da página');
});

test('sem as chaves de quantidade, consulta de preço e histórico a página diz qual falta', async () => {
  const { pagina, t } = balcao;
  await t.tecla('F1');
  const sair = pagina.locator('#menu-opcoes .menu-opcao', { hasText: 'Sair' });
  await sair.waitFor();
  await t.tecla(await sair.getAttribute('data-tecla'));
  await entrar(loja.caixa_restrito);
  await pagina.locator('#valor-titulo', { hasText: 'Abertura do caixa' }).waitFor();
  await t.ler('10');
  await pagina.locator('#status-caixa', { hasText: 'aberto nº 2' }).waitFor();
  await esperarFoco(pagina, 'codigo-barras');

  await t.ler(`3*${produto('Agua').codigo_barras}`);
  await pagina.locator('#aviso-produto.erro', {
    hasText: 'Sem permissão para definir a quantidade: falta a permissão DefinirQuantidade no seu grupo.',
  }).waitFor();
  assert.equal(await pagina.locator('#carrinho-linhas tr').count(), 0);
  const casos = [
    ['F3', 'Sem permissão para definir a quantidade: falta a permissão DefinirQuantidade no seu grupo.'],
    ['F12', 'Sem permissão para ver as últimas vendas: falta a permissão Historico no seu grupo.'],
    ['F11', 'Sem permissão para consultar preços: falta a permissão ConsultarProdutos no seu grupo.'],
  ];
  for (const [tecla, mensagem] of casos) {
    await t.tecla(tecla);
    await pagina.locator('.aviso-erro', { hasText: mensagem }).waitFor();
    assert.equal(await pagina.locator('dialog[open]').count(), 0, tecla);
  }
  // The read itself needs no key.
  await t.ler(produto('Agua').codigo_barras);
  await pagina.locator('#total-geral', { hasText: reais('2,50') }).waitFor();
});
