// The payment panel and the scale, through the real page from the keyboard alone, on the shop of
// the fixture program with its station weighing on a simulated scale (a pseudo-terminal that
// answers 0.375 kg once, then an overload): a sale split between the debit card and cash with
// change, checked on screen, in the payments and in the cash movements; then bread weighed on
// the scale and, when the scale fails, weighed by hand.
import assert from 'node:assert/strict';
import { execFileSync, spawn } from 'node:child_process';
import path from 'node:path';
import { after, test } from 'node:test';

import { bancoDaEmpresa, consultar } from './apoio.mjs';
import { abrirPagamento, balcaoDoArquivo, esperarFoco, fotografar, inteiroNaTela, reais, entrarAteAbertura } from './tela.mjs';

const BUILD = process.env.PELMAR_BUILD ?? '.';
const FIXTURE = process.env.PELMAR_LOJA_FIXTURE ?? path.join(BUILD, 'loja_fixture');
const SIMULADOR = process.env.PELMAR_BALANCA_SIMULADA ?? path.join(BUILD, 'balanca_simulada');

let loja;
let balanca;

// The scale first: the fixture writes its device into the station.
async function ligarBalanca() {
  balanca = spawn(SIMULADOR, ['00375', 'SSSSS'], { stdio: ['pipe', 'pipe', 'inherit'] });
  return new Promise((resolve, reject) => {
    let saida = '';
    balanca.stdout.on('data', (d) => {
      saida += d;
      if (saida.includes('\n')) resolve(saida.trim());
    });
    balanca.on('exit', (codigo) => reject(new Error(`o simulador da balança terminou (${codigo})`)));
  });
}

const balcao = balcaoDoArquivo({
  preparar: async (dados) => {
    const porta = await ligarBalanca();
    loja = JSON.parse(
      execFileSync(FIXTURE, [], { env: { ...process.env, LOCALAPPDATA: dados, PELMAR_BALANCA_PORTA: porta }, encoding: 'utf8' }),
    );
  },
});

after(() => {
  balanca?.removeAllListeners('exit');
  balanca?.stdin.end();
});

const banco = () => bancoDaEmpresa(balcao.programa.dados, loja.empresa.cnpj);
const produto = (descricao) => loja.produtos.find((p) => p.descricao.startsWith(descricao));

test('venda em duas formas com troco, pelo painel de pagamento', async () => {
  const { programa, pagina, t } = balcao;
  await entrarAteAbertura(pagina, programa, loja.caixa);
  await t.ler('100');
  await pagina.locator('#status-caixa', { hasText: 'aberto nº 1' }).waitFor();
  await esperarFoco(pagina, 'codigo-barras');

  // 12.90 + 4.20 = 17.10: 10.00 on the debit card, 10.00 in cash, 2.90 back.
  await t.ler(produto('Sabao').codigo_barras);
  await t.ler(produto('Biscoito').codigo_barras);
  await pagina.locator('#total-geral', { hasText: reais('17,10') }).waitFor();
  await abrirPagamento(pagina);
  await t.tecla('2');
  await esperarFoco(pagina, 'pagamento-recebido');
  await t.digitar('10');
  await t.tecla('F3');
  await pagina.locator('#pagamento-partes li', { hasText: 'Cartão de Débito' }).waitFor();
  assert.equal(await pagina.locator('#pagamento-total').innerText(), `${reais('17,10')} · falta ${reais('7,10')}`);
  // A card shows its slip fields; the whole panel still fits the smallest window.
  await t.tecla('3');
  await esperarFoco(pagina, 'pagamento-recebido');
  await pagina.locator('#pagamento-cartao').waitFor();
  await inteiroNaTela(pagina, '#dialogo-pagamento .acoes');
  await t.tecla('Shift+Tab');
  await t.tecla('1');
  await esperarFoco(pagina, 'pagamento-recebido');
  assert.equal(await pagina.locator('#pagamento-cartao').isVisible(), false);
  await t.digitar('10');
  await pagina.locator('#pagamento-troco', { hasText: `Troco ${reais('2,90')}` }).waitFor();
  await fotografar(pagina, 'painel_pagamento_dividido', async () => {
    await inteiroNaTela(pagina, '#pagamento-partes');
    await inteiroNaTela(pagina, '#pagamento-troco');
  });
  await t.tecla('Enter');
  await pagina.locator('#ultima-venda-titulo', { hasText: 'Venda nº 1' }).waitFor();
  assert.equal(await pagina.locator('#ultima-venda-troco').innerText(), `Troco ${reais('2,90')}`);

  assert.deepEqual(consultar(banco(), 'SELECT forma_pagamento, total FROM vendas'), [
    { forma_pagamento: 'Cartão de Débito', total: 17.1 },
  ]);
  assert.deepEqual(consultar(banco(), 'SELECT sequencia, forma, tipo, valor, troco FROM venda_pagamentos ORDER BY sequencia'), [
    { sequencia: 1, forma: 'Cartão de Débito', tipo: 'Cartao Debito', valor: 10, troco: 0 },
    { sequencia: 2, forma: 'Dinheiro', tipo: 'Dinheiro', valor: 10, troco: 2.9 },
  ]);
  assert.deepEqual(consultar(banco(), "SELECT forma_pagamento, valor FROM movimentos_caixa WHERE tipo = 'Venda' ORDER BY id"), [
    { forma_pagamento: 'Cartão de Débito', valor: 10 },
    { forma_pagamento: 'Dinheiro', valor: 7.1 },
  ]);
});

test('pão pesado na balança, e pesado à mão quando a balança falha', async () => {
  const { pagina, t } = balcao;
  await esperarFoco(pagina, 'codigo-barras');
  // 0.375 kg x 16.90 = 6.3375, 6.34 at the cent.
  await t.ler(produto('Pao').codigo_barras);
  await pagina.locator('#aviso-produto', { hasText: 'Balança: 0,375 kg' }).waitFor();
  await pagina.locator('#total-geral', { hasText: reais('6,34') }).waitFor();
  // The scale now answers an overload: its message, and the weight typed instead.
  await t.ler(produto('Pao').codigo_barras);
  await pagina.locator('#dialogo-valor', { hasText: 'Peso acima da capacidade da balança.' }).waitFor();
  await esperarFoco(pagina, 'valor-campo');
  await t.ler('0,5');
  await pagina.locator('#aviso-produto', { hasText: 'Peso digitado: 0,5 kg' }).waitFor();
  // 0.500 x 16.90 = 8.45; 6.34 + 8.45 = 14.79.
  await pagina.locator('#total-geral', { hasText: reais('14,79') }).waitFor();
  await abrirPagamento(pagina);
  await t.tecla('1');
  await esperarFoco(pagina, 'pagamento-recebido');
  await t.tecla('Enter');
  await pagina.locator('#ultima-venda-titulo', { hasText: 'Venda nº 2' }).waitFor();
  assert.deepEqual(consultar(banco(), 'SELECT quantidade, total FROM venda_itens WHERE venda_id = (SELECT id FROM vendas WHERE numero = 2) ORDER BY id'), [
    { quantidade: 0.375, total: 6.34 },
    { quantidade: 0.5, total: 8.45 },
  ]);
});
