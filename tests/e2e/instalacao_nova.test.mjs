// A fresh install sells at once: nothing set up (no station, company record, payment form or
// printer), the initial administrator signs in, changes the password, opens the cash, sells
// two starter products by barcode and one by description and pays cash, all from the keyboard.
// Every step is checked on screen and in the program's database files.
import assert from 'node:assert/strict';
import { test } from 'node:test';

import { bancoDaEmpresa, bancoDaInstalacao, consultar } from './apoio.mjs';
import { abrirPagamento, balcaoDoArquivo, esperarFoco, fotografar, inteiroNaTela, reais } from './tela.mjs';

const balcao = balcaoDoArquivo();

const empresa = () => bancoDaEmpresa(balcao.programa.dados);
const instalacao = () => bancoDaInstalacao(balcao.programa.dados);

test('uma instalação nova vende na hora, só com o teclado', async () => {
  const { programa, pagina, t } = balcao;
  // The idle screen is checked with the page's clock moved on, not by waiting for it.
  await pagina.clock.install();
  await pagina.goto(programa.endereco);
  await esperarFoco(pagina, 'login-usuario');

  // The status bar tells what is (not) set up.
  assert.equal(await pagina.locator('#status-terminal').innerText(), 'Caixa · PDV (sem cadastro)');
  assert.equal(await pagina.locator('#status-operador').innerText(), '—');
  assert.equal(await pagina.locator('#status-caixa').innerText(), 'fechado');
  assert.equal(await pagina.locator('#login-empresa-campo').isVisible(), false, 'sem empresas instaladas não há escolha');
  assert.deepEqual(consultar(instalacao(), 'SELECT login, primeiro_acesso FROM usuarios'), [{ login: 'admin', primeiro_acesso: 1 }]);
  await fotografar(pagina, 'entrada', () => inteiroNaTela(pagina, '#form-login button[type=submit]'));

  // A wrong password says so and keeps the operator on the sign-in screen.
  await t.digitar('admin');
  await t.tecla('Tab');
  await t.ler('errada');
  await pagina.locator('#login-erro', { hasText: 'Login ou senha inválidos.' }).waitFor();
  await esperarFoco(pagina, 'login-senha');

  // The initial password serves once: the page asks for a new one at once.
  await t.ler('admin');
  await pagina.locator('#tela-senha').waitFor();
  await esperarFoco(pagina, 'senha-nova');
  await t.digitar('abc');
  await t.tecla('Tab');
  await t.ler('abc');
  await pagina.locator('#senha-erro', { hasText: 'A nova senha deve ter ao menos 4 caracteres.' }).waitFor();
  await esperarFoco(pagina, 'senha-nova');
  await t.digitar('caixa-2024');
  await t.tecla('Tab', 'Control+a');
  await t.ler('caixa-2024');

  // Signed in, with no cash session: opening it is offered first.
  const abertura = pagina.locator('#dialogo-valor');
  await abertura.waitFor();
  assert.equal(await pagina.locator('#valor-titulo').innerText(), 'Abertura do caixa');
  assert.deepEqual(consultar(instalacao(), 'SELECT primeiro_acesso FROM usuarios'), [{ primeiro_acesso: 0 }]);
  assert.equal(await pagina.locator('#status-operador').innerText(), 'Administrador');
  await esperarFoco(pagina, 'valor-campo');
  await t.ler('50,00');
  await abertura.waitFor({ state: 'hidden' });
  await pagina.locator('#status-caixa', { hasText: 'aberto nº 1' }).waitFor();
  assert.deepEqual(consultar(empresa(), 'SELECT id, status, valor_abertura, operador_nome FROM caixa_sessoes'), [
    { id: 1, status: 'Aberta', valor_abertura: 50, operador_nome: 'Administrador' },
  ]);

  // Two starter products by barcode, the second with a quantity typed before it.
  await esperarFoco(pagina, 'codigo-barras');
  await t.ler('7891000315507');
  await pagina.locator('#carrinho-linhas tr').first().waitFor();
  await t.ler('2*7891910000197');
  await pagina.locator('#carrinho-linhas tr').nth(1).waitFor();
  await pagina.locator('#total-geral', { hasText: reais('43,29') }).waitFor();

  // The third by description, picked from the list with Enter.
  await t.tecla('F2');
  await esperarFoco(pagina, 'lista-termo');
  await t.digitar('arroz');
  await pagina.locator('#lista-linhas tr', { hasText: 'Arroz branco 5kg' }).waitFor();
  await t.tecla('Enter');
  await pagina.locator('#carrinho-linhas tr').nth(2).waitFor();
  await esperarFoco(pagina, 'codigo-barras');

  // 5.49 + 2 x 18.90 + 27.50, priced by the back end.
  const linhas = await pagina.locator('#carrinho-linhas tr').evaluateAll((trs) =>
    trs.map((tr) => [...tr.cells].slice(1).map((c) => c.innerText)),
  );
  assert.deepEqual(linhas, [
    ['Leite integral 1L', '1', '5,49', '', '5,49'],
    ['Cafe torrado 500g', '2', '18,90', '', '37,80'],
    ['Arroz branco 5kg', '1', '27,50', '', '27,50'],
  ]);
  await pagina.locator('#total-geral', { hasText: reais('70,79') }).waitFor();

  // A product read by mistake leaves with F8 after a yes (the line just read is the highlighted one).
  await t.ler('7894900011517');
  await pagina.locator('#total-geral', { hasText: reais('80,78') }).waitFor();
  await t.tecla('F8');
  await pagina.locator('#confirmar-titulo', { hasText: 'Cancelar o item 4?' }).waitFor();
  await t.tecla('Enter');
  await pagina.locator('#total-geral', { hasText: reais('70,79') }).waitFor();
  assert.equal(await pagina.locator('#carrinho-linhas tr').count(), 3);
  assert.deepEqual(consultar(empresa(), "SELECT usuario_nome, valor FROM registros_auditoria WHERE acao = 'ItemCancelado'"), [
    { usuario_nome: 'Administrador', valor: 9.99 },
  ]);
  assert.equal(consultar(empresa(), 'SELECT count(*) AS n FROM vendas')[0].n, 0, 'nada é gravado antes do pagamento');
  await fotografar(pagina, 'venda_no_carrinho', async () => {
    await inteiroNaTela(pagina, '#total-geral');
    await inteiroNaTela(pagina, '#barra-teclas button[data-tecla=F12]');
    await inteiroNaTela(pagina, '#codigo-barras');
  });

  // Payment: no CPF on the note; with no form registered, cash is the one offered; the change
  // shows as typed.
  await abrirPagamento(pagina);
  await esperarFoco(pagina, 'pagamento-recebido');
  assert.deepEqual(await pagina.locator('#pagamento-formas [role=radio]').allTextContents(), ['1Dinheiro']);
  assert.equal(await pagina.locator('#pagamento-total').innerText(), reais('70,79'));
  await t.digitar('50');
  await pagina.locator('#pagamento-troco', { hasText: `Falta ${reais('20,79')}` }).waitFor();
  await t.tecla('Enter');
  await pagina.locator('#pagamento-erro', { hasText: 'O valor recebido é menor que o total da venda.' }).waitFor();
  assert.equal(consultar(empresa(), 'SELECT count(*) AS n FROM vendas')[0].n, 0);
  await t.tecla('Control+a');
  await t.digitar('100');
  await pagina.locator('#pagamento-troco', { hasText: `Troco ${reais('29,21')}` }).waitFor();
  await t.tecla('Enter');

  await pagina.locator('#ultima-venda-titulo', { hasText: 'Venda nº 1' }).waitFor();
  assert.equal(await pagina.locator('#ultima-venda-troco').innerText(), `Troco ${reais('29,21')}`);
  // No printer is set up to print on a sale, so nothing was printed and nothing failed.
  assert.equal(await pagina.locator('#ultima-venda-avisos li').count(), 0);
  assert.equal(await pagina.locator('#carrinho-linhas tr').count(), 0);
  assert.equal(await pagina.locator('#total-geral').innerText(), reais('0,00'));
  await esperarFoco(pagina, 'codigo-barras');
  await fotografar(pagina, 'venda_registrada', () => inteiroNaTela(pagina, '#ultima-venda-troco'));

  assert.deepEqual(consultar(empresa(), 'SELECT numero, sub_total, desconto, total, forma_pagamento, status, tipo, caixa_sessao_id FROM vendas'), [
    { numero: 1, sub_total: 70.79, desconto: 0, total: 70.79, forma_pagamento: 'Dinheiro', status: 'Finalizada', tipo: 'Venda', caixa_sessao_id: 1 },
  ]);
  assert.deepEqual(
    consultar(empresa(), 'SELECT p.codigo_barras, i.quantidade, i.preco_unitario, i.total FROM venda_itens i JOIN produtos p ON p.id = i.produto_id ORDER BY i.id'),
    [
      { codigo_barras: '7891000315507', quantidade: 1, preco_unitario: 5.49, total: 5.49 },
      { codigo_barras: '7891910000197', quantidade: 2, preco_unitario: 18.9, total: 37.8 },
      { codigo_barras: '7891991010856', quantidade: 1, preco_unitario: 27.5, total: 27.5 },
    ],
  );
  // The change is never stored: the drawer got the sale's total, nothing about the 100 paid.
  assert.deepEqual(consultar(empresa(), 'SELECT tipo, valor, forma_pagamento FROM movimentos_caixa ORDER BY id'), [
    { tipo: 'Abertura', valor: 50, forma_pagamento: null },
    { tipo: 'Venda', valor: 70.79, forma_pagamento: 'Dinheiro' },
  ]);

  // A reload keeps the operator signed in and on the sale screen.
  await pagina.reload();
  await esperarFoco(pagina, 'codigo-barras');
  assert.equal(await pagina.locator('#status-operador').innerText(), 'Administrador');
  await pagina.locator('#status-caixa', { hasText: 'aberto nº 1' }).waitFor();

  // With the counter free for the station's 30 seconds, the idle screen covers it; the first
  // product read wakes it and is not lost.
  await pagina.clock.fastForward(31000);
  await pagina.locator('#tela-ociosa').waitFor();
  await t.ler('7891000315507');
  await pagina.locator('#tela-ociosa').waitFor({ state: 'hidden' });
  await pagina.locator('#total-geral', { hasText: reais('5,49') }).waitFor();

  // Esc backs out of the sale under way, after a yes; F1 then signs out.
  await t.tecla('Escape');
  await pagina.locator('#dialogo-confirmar').waitFor();
  await t.tecla('Enter');
  await pagina.locator('#total-geral', { hasText: reais('0,00') }).waitFor();
  await esperarFoco(pagina, 'codigo-barras');
  await t.tecla('F1');
  await pagina.locator('#menu-opcoes', { hasText: 'Sair' }).waitFor();
  const sair = await pagina.locator('#menu-opcoes .menu-opcao', { hasText: 'Sair' }).getAttribute('data-tecla');
  await t.tecla(sair);
  await esperarFoco(pagina, 'login-usuario');
  assert.equal(await pagina.locator('#status-operador').innerText(), '—');
  // The cash session stays open for the next shift.
  assert.deepEqual(consultar(empresa(), "SELECT count(*) AS n FROM caixa_sessoes WHERE status = 'Aberta'"), [{ n: 1 }]);
  assert.equal(consultar(empresa(), 'SELECT count(*) AS n FROM vendas')[0].n, 1);
});
