// A shop set up beforehand by the fixture program (through the core's records and services, as
// the back office would): a company with blind closing, a "PDV" station that demands a
// supervisor for discounts, payment forms for every station and for that one, a receipt printer
// on a file port, a cashier without Descontos, CancelarCupom and Sangria, and a supervisor with
// them. As the cashier, from the keyboard alone: a sale discounted at F5 through the supervisor dialog,
// its cancellation, a cash sale whose receipt fails to print, a return, a withdrawal, an order
// recalled and sold, a credit sale to a customer, and a blind closing with a difference. Each
// step is checked on screen, in the company's database and, for the printed papers, in the
// bytes at the printer's port.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { existsSync, mkdirSync, readFileSync, renameSync, rmSync } from 'node:fs';
import path from 'node:path';
import { test } from 'node:test';

import { bancoDaEmpresa, consultar } from './apoio.mjs';
import { abrirPagamento, autorizarNoDialogo, balcaoDoArquivo, esperarFoco, fotografar, inteiroNaTela, reais } from './tela.mjs';

const FIXTURE = process.env.PELMAR_LOJA_FIXTURE ?? path.join(process.env.PELMAR_BUILD ?? '.', 'loja_fixture');

// What the fixture program set up, as it printed it: logins, ids, barcodes, the printer's port.
let loja;
const balcao = balcaoDoArquivo({
  preparar: (dados) => {
    loja = JSON.parse(execFileSync(FIXTURE, [], { env: { ...process.env, LOCALAPPDATA: dados }, encoding: 'utf8' }));
  },
});

// A text as a pattern that matches exactly it ("R$" included).
const literal = (texto) => texto.replace(/[.*+?^${}()|[\]\\]/g, '\\$&');

const banco = () => bancoDaEmpresa(balcao.programa.dados, loja.empresa.cnpj);
const um = (sql) => consultar(banco(), sql)[0];
const produto = (descricao) => loja.produtos.find((p) => p.descricao.startsWith(descricao));
const estoque = (descricao) => um(`SELECT estoque FROM produtos WHERE id = ${produto(descricao).id}`).estoque;

// The printer library writes Windows-1252 at the port; the texts of the layout are ASCII.
function naPorta(...textos) {
  const bytes = readFileSync(loja.impressora.porta);
  for (const texto of textos) {
    assert.ok(bytes.includes(Buffer.from(texto, 'latin1')), `a porta da impressora não tem "${texto}"`);
  }
  return bytes;
}

// The shop's supervisor allows what the dialog asks for.
const autorizarComoSupervisor = (chave) => autorizarNoDialogo(balcao.pagina, loja.supervisor, chave);

async function pagar(tecla, recebido = '') {
  const { pagina, t } = balcao;
  await abrirPagamento(pagina);
  await t.tecla(tecla);
  if (recebido) {
    await esperarFoco(pagina, 'pagamento-recebido');
    await t.digitar(recebido);
  }
  await t.tecla('Enter');
}

test('uma loja montada pelo programa de apoio: o dia do caixa pelo teclado', async () => {
  const { programa, pagina, t } = balcao;
  await pagina.goto(programa.endereco);
  await esperarFoco(pagina, 'login-usuario');
  // One company installed: no company choice; the station is the one registered.
  assert.equal(await pagina.locator('#login-empresa-campo').isVisible(), false);
  assert.equal(await pagina.locator('#empresa').innerText(), loja.empresa.razao_social);
  assert.equal(await pagina.locator('#status-terminal').innerText(), `${loja.terminal.nome} · ${loja.terminal.identificador}`);

  await t.digitar(loja.caixa.login);
  await t.tecla('Tab');
  await t.ler(loja.caixa.senha);
  await pagina.locator('#dialogo-valor').waitFor();
  assert.equal(await pagina.locator('#status-operador').innerText(), loja.caixa.nome);
  await t.ler('100');
  await pagina.locator('#status-caixa', { hasText: 'aberto nº 1' }).waitFor();
  await esperarFoco(pagina, 'codigo-barras');

  // ---- a discounted sale: the station demands a supervisor for discounts ----
  // The station blocks a sale beyond the stock: the read is refused with the back end's notice.
  await t.ler(`99*${produto('Agua').codigo_barras}`);
  await pagina.locator('#aviso-produto.erro', { hasText: /^Estoque insuficiente de Agua mineral 500ml/ }).waitFor();
  assert.equal(await pagina.locator('#carrinho-linhas tr').count(), 0);
  await t.ler(`2*${produto('Agua').codigo_barras}`);
  await pagina.locator('#carrinho-linhas tr').first().waitFor();
  await t.ler(produto('Biscoito').codigo_barras);
  await pagina.locator('#carrinho-linhas tr').nth(1).waitFor();
  // The case of 12 cans: the package notice of the back end, and 12 cans in the cart.
  await t.ler(produto('Refrigerante').codigo_embalagem);
  await pagina.locator('#aviso-produto', { hasText: 'Embalagem lida: 1 × 12.000 = 12.000 UN' }).waitFor();
  await pagina.locator('#carrinho-linhas tr').nth(2).waitFor();
  await pagina.locator('#total-geral', { hasText: reais('69,08') }).waitFor();
  // The station demands a supervisor for a discount: the dialog comes as the discount is typed,
  // and until the supervisor allows it the sale keeps its price.
  await t.tecla('F5');
  await esperarFoco(pagina, 'valor-campo');
  await t.ler('5,00');
  await pagina.locator('#dialogo-supervisor').waitFor();
  assert.equal(await pagina.locator('#supervisor-mensagem').innerText(), 'Esta estação exige um supervisor para dar desconto.');
  assert.equal(await pagina.locator('#total-geral').innerText(), reais('69,08'));
  await fotografar(pagina, 'dialogo_supervisor', async () => {
    await inteiroNaTela(pagina, '#supervisor-confirmar');
    await inteiroNaTela(pagina, '#supervisor-cancelar');
  });
  await autorizarComoSupervisor('Descontos');
  await pagina.locator('#dialogo-valor').waitFor({ state: 'hidden' });
  await pagina.locator('#total-geral', { hasText: reais('64,08') }).waitFor();
  assert.equal(await pagina.locator('#total-desconto-manual').innerText(), reais('5,00'));
  assert.equal(um('SELECT count(*) AS n FROM vendas').n, 0, 'nada é gravado antes do pagamento');
  const linhas = await pagina.locator('#carrinho-linhas tr').evaluateAll((trs) => trs.map((tr) => [...tr.cells].slice(1).map((c) => c.innerText)));
  assert.deepEqual(linhas, [
    ['Agua mineral 500ml', '2', '2,50', '', '5,00'],
    ['Biscoito recheado 140g', '1', '4,20', '', '4,20'],
    ['Refrigerante lata 350ml', '12', '4,99', '', '59,88'],
  ]);

  // The forms of every station and this station's Pix, in their order; not the other's voucher.
  await abrirPagamento(pagina);
  assert.deepEqual(await pagina.locator('#pagamento-formas [role=radio]').allTextContents(), [
    '1Dinheiro',
    '2Cartão de Débito',
    '3Cartão de Crédito',
    '4Pix',
    '5Crediário',
  ]);
  // The supervisor's authorization travels with the sale: no second dialog at the end.
  await t.tecla('2');
  await t.tecla('Enter');
  await pagina.locator('#ultima-venda-titulo', { hasText: 'Venda nº 1' }).waitFor();
  assert.equal(await pagina.locator('#dialogo-supervisor').isVisible(), false);
  assert.equal(await pagina.locator('#ultima-venda-troco').isVisible(), false, 'sem troco no cartão');
  assert.equal(await pagina.locator('#ultima-venda-avisos li').count(), 0);
  assert.deepEqual(consultar(banco(), 'SELECT numero, sub_total, desconto, total, forma_pagamento, status FROM vendas'), [
    { numero: 1, sub_total: 69.08, desconto: 5, total: 64.08, forma_pagamento: 'Cartão de Débito', status: 'Finalizada' },
  ]);
  assert.deepEqual(consultar(banco(), "SELECT usuario_nome, autorizado_por_nome, valor, documento FROM registros_auditoria WHERE acao = 'DescontoAutorizado'"), [
    { usuario_nome: loja.caixa.nome, autorizado_por_nome: loja.supervisor.nome, valor: 5, documento: '1' },
  ]);
  assert.equal(estoque('Refrigerante'), 228);
  naPorta('CUPOM NAO FISCAL', 'Venda 1', '64,08', 'Cart\u00e3o de D\u00e9bito');

  // ---- its cancellation, authorized by the supervisor ----
  await t.tecla('F12');
  await pagina.locator('#lista-linhas tr', { hasText: 'Finalizada' }).waitFor();
  await t.tecla('Enter');
  await pagina.locator('#menu-opcoes', { hasText: 'Cancelar a venda' }).waitFor();
  await t.tecla('1');
  await esperarFoco(pagina, 'valor-campo');
  await t.ler('cliente desistiu');
  await autorizarComoSupervisor('CancelarCupom');
  await pagina.locator('#lista-linhas tr', { hasText: 'Cancelada' }).waitFor();
  await t.tecla('Escape');
  await esperarFoco(pagina, 'codigo-barras');
  assert.equal(um('SELECT status FROM vendas WHERE numero = 1').status, 'Cancelada');
  assert.equal(estoque('Refrigerante'), 240);
  assert.deepEqual(consultar(banco(), "SELECT usuario_nome, autorizado_por_nome, descricao FROM registros_auditoria WHERE acao = 'CupomCancelado'"), [
    { usuario_nome: loja.caixa.nome, autorizado_por_nome: loja.supervisor.nome, descricao: 'Venda 1 cancelada: cliente desistiu' },
  ]);

  // ---- a cash sale whose receipt cannot be printed: recorded, with the warning beside it ----
  renameSync(loja.impressora.porta, `${loja.impressora.porta}.antes`);
  mkdirSync(loja.impressora.porta);
  await t.ler(produto('Sabao').codigo_barras);
  await pagina.locator('#total-geral', { hasText: reais('12,90') }).waitFor();
  await pagar('1', '20');
  await pagina.locator('#ultima-venda-titulo', { hasText: 'Venda nº 2' }).waitFor();
  assert.equal(await pagina.locator('#ultima-venda-troco').innerText(), `Troco ${reais('7,10')}`);
  await pagina.locator('#ultima-venda-avisos li', { hasText: /^Impressão: / }).waitFor();
  await fotografar(pagina, 'venda_com_falha_de_impressao', () => inteiroNaTela(pagina, '#ultima-venda-avisos'));
  assert.deepEqual(consultar(banco(), 'SELECT total, forma_pagamento, status FROM vendas WHERE numero = 2'), [
    { total: 12.9, forma_pagamento: 'Dinheiro', status: 'Finalizada' },
  ]);
  rmSync(loja.impressora.porta, { recursive: true });
  renameSync(`${loja.impressora.porta}.antes`, loja.impressora.porta);

  // ---- a return of that sale: its returnable lines first ----
  await t.tecla('F12');
  await pagina.locator('#lista-linhas tr.selecionada', { hasText: 'Finalizada' }).waitFor();
  assert.equal(await pagina.locator('#lista-linhas tr.selecionada td').first().innerText(), '2');
  await t.tecla('F6');
  await pagina.locator('#dialogo-devolucao').waitFor();
  assert.deepEqual(
    await pagina.locator('#devolucao-linhas tr').evaluateAll((trs) => trs.map((tr) => [...tr.cells].slice(0, 3).map((c) => c.innerText))),
    [['Sabao em po 1kg', '1', reais('12,90')]],
  );
  await t.digitar('1');
  await t.tecla('Tab', 'Tab');
  await t.ler('embalagem violada');
  await pagina.locator('#dialogo-devolucao').waitFor({ state: 'hidden' });
  // Back on the list of sales (returns are not sales), which Esc closes.
  await esperarFoco(pagina, 'lista-termo');
  await t.tecla('Escape');
  await pagina.locator('#ultima-venda-titulo', { hasText: 'Devolução nº 3 da venda nº 2' }).waitFor();
  assert.deepEqual(consultar(banco(), 'SELECT numero, tipo, total, status FROM vendas WHERE numero = 3'), [
    { numero: 3, tipo: 'Devolucao', total: 12.9, status: 'Finalizada' },
  ]);
  assert.equal(estoque('Sabao'), 20);
  naPorta('COMPROVANTE DE DEVOLUCAO', 'Devolucao 3');

  // ---- a withdrawal, authorized by the supervisor, who is named in its reason ----
  await t.tecla('F9');
  await pagina.locator('#menu-opcoes', { hasText: 'Sangria' }).waitFor();
  await t.tecla('2');
  await esperarFoco(pagina, 'valor-campo');
  await t.digitar('10');
  await t.tecla('Tab');
  await t.ler('troco');
  await autorizarComoSupervisor('Sangria');
  await pagina.locator('.aviso', { hasText: `Dinheiro em caixa: ${reais('90,00')}. Autorizado por ${loja.supervisor.nome}.` }).waitFor();
  assert.deepEqual(consultar(banco(), "SELECT valor, descricao FROM movimentos_caixa WHERE tipo = 'Sangria'"), [
    { valor: 10, descricao: `troco (autorizado por ${loja.supervisor.nome})` },
  ]);

  // ---- an order from the cart, recalled by its number and sold ----
  // The quantity given first with F3, shown beside the barcode field until the read.
  await t.tecla('F3');
  await esperarFoco(pagina, 'valor-campo');
  await t.ler('3');
  assert.equal(await pagina.locator('#quantidade-proxima').innerText(), '3 ×');
  await t.ler(produto('Agua').codigo_barras);
  await pagina.locator('#quantidade-proxima').waitFor({ state: 'hidden' });
  await pagina.locator('#total-geral', { hasText: reais('7,50') }).waitFor();
  await t.tecla('F7');
  await pagina.locator('#dialogo-valor').waitFor();
  await t.tecla('F7');
  await pagina.locator('#ultima-venda-titulo', { hasText: 'Pedido nº 1 gerado' }).waitFor();
  assert.equal(await pagina.locator('#carrinho-linhas tr').count(), 0);
  assert.deepEqual(consultar(banco(), 'SELECT numero, status, total FROM pedidos'), [{ numero: 1, status: 'Aberto', total: 7.5 }]);
  naPorta('PEDIDO DE VENDA (DAV)');
  await t.tecla('F7');
  await esperarFoco(pagina, 'valor-campo');
  await t.ler('1');
  await pagina.locator('#pedido-origem', { hasText: 'Pedido nº 1 recuperado' }).waitFor();
  await pagina.locator('#total-geral', { hasText: reais('7,50') }).waitFor();
  await pagar('1');
  await pagina.locator('#ultima-venda-titulo', { hasText: 'Venda nº 4' }).waitFor();
  assert.equal(await pagina.locator('#ultima-venda-troco').innerText(), `Troco ${reais('0,00')}`);
  assert.equal(await pagina.locator('#pedido-origem').isVisible(), false);
  const venda4 = um('SELECT id, total FROM vendas WHERE numero = 4');
  assert.equal(venda4.total, 7.5);
  assert.deepEqual(consultar(banco(), 'SELECT status, venda_id FROM pedidos'), [{ status: 'Convertido', venda_id: venda4.id }]);
  naPorta('Venda 4');

  // ---- a credit sale to the identified customer, in the installments of its condition ----
  await t.ler(produto('Biscoito').codigo_barras);
  await pagina.locator('#total-geral', { hasText: reais('4,20') }).waitFor();
  await t.tecla('F4');
  await esperarFoco(pagina, 'lista-termo');
  await t.digitar('maria');
  await pagina.locator('#lista-linhas tr', { hasText: loja.cliente.nome }).waitFor();
  await t.tecla('Enter');
  await pagina.locator('#cliente-nome', { hasText: loja.cliente.nome }).waitFor();
  assert.match(await pagina.locator('#cliente-detalhe').innerText(), new RegExp(literal(`crédito ${reais('500,00')}`)));
  // The customer holds no points yet: the back end's refusal shows in the dialog and the sale
  // stays as it was.
  await t.tecla('F6');
  await esperarFoco(pagina, 'valor-campo');
  await t.ler('10');
  await pagina.locator('#valor-erro', { hasText: 'Cliente não tem pontos suficientes para o resgate.' }).waitFor();
  await t.tecla('Escape');
  await pagina.locator('#total-geral', { hasText: reais('4,20') }).waitFor();
  assert.equal(await pagina.locator('#total-resgate').innerText(), reais('0,00'));
  await abrirPagamento(pagina);
  await t.tecla('5');
  await esperarFoco(pagina, 'pagamento-condicao');
  assert.equal(await pagina.locator('#pagamento-condicao option:checked').innerText(), `${loja.condicao_crediario.nome} (3x)`);
  await t.tecla('Enter');
  await pagina.locator('#ultima-venda-titulo', { hasText: 'Venda nº 5' }).waitFor();
  assert.deepEqual(consultar(banco(), 'SELECT total, forma_pagamento, cliente_id FROM vendas WHERE numero = 5'), [
    { total: 4.2, forma_pagamento: 'Crediario', cliente_id: loja.cliente.id },
  ]);
  assert.deepEqual(
    consultar(banco(), 'SELECT p.valor FROM parcelas_financeiras p JOIN titulos_financeiros t ON t.id = p.titulo_id JOIN vendas v ON v.id = t.venda_id WHERE v.numero = 5 ORDER BY p.numero'),
    [{ valor: 1.4 }, { valor: 1.4 }, { valor: 1.4 }],
  );
  assert.equal(await pagina.locator('#cliente-nome').innerText(), 'Consumidor não identificado', 'a próxima venda começa sem cliente');

  // ---- the blind closing: no expected amount before, every value after ----
  await t.tecla('F9');
  await pagina.locator('#menu-opcoes', { hasText: 'Fechar o caixa' }).waitFor();
  await t.tecla('5');
  await esperarFoco(pagina, 'fechamento-valor');
  const antes = await pagina.locator('#fechamento-resumo').innerText();
  // Not one figure: the opening, the cash sales and the withdrawal would add up to the hidden one.
  assert.match(antes, /Fechamento cego/);
  assert.doesNotMatch(antes, /R\$/);
  assert.doesNotMatch(antes, /97,50/);
  await t.digitar('95');
  await fotografar(pagina, 'fechamento', () => inteiroNaTela(pagina, '#dialogo-fechamento button[type=submit]'));
  await t.tecla('Enter');
  // The service's amount shown in the Brazilian money form.
  await pagina.locator('#fechamento-erro', { hasText: `Há diferença de -${reais('2,50')} — escolha como tratá-la antes de fechar.` }).waitFor();
  await esperarFoco(pagina, 'fechamento-tratamento');
  assert.equal(um('SELECT status FROM caixa_sessoes').status, 'Aberta');
  await t.tecla('ArrowDown', 'Enter');
  await pagina.locator('#resumo-titulo', { hasText: 'Caixa nº 1 fechado' }).waitFor();
  const depois = await pagina.locator('#resumo-conteudo').innerText();
  assert.match(depois, new RegExp(`Valor contado\\s+${literal(reais('95,00'))}`));
  assert.match(depois, new RegExp(`Valor esperado\\s+${literal(reais('97,50'))}`));
  assert.match(depois, new RegExp(`Diferença\\s+${literal(`-${reais('2,50')} (falta)`)}`));
  assert.match(depois, /Tratamento\s+Descontar do operador/);
  await fotografar(pagina, 'caixa_fechado', () => inteiroNaTela(pagina, '#dialogo-resumo button[type=submit]'));
  await t.tecla('Enter');
  await pagina.locator('#status-caixa', { hasText: 'fechado' }).waitFor();
  assert.deepEqual(
    consultar(banco(), 'SELECT status, valor_fechamento_informado AS contado, valor_fechamento_calculado AS esperado, diferenca, tratamento_diferenca FROM caixa_sessoes'),
    [{ status: 'Fechada', contado: 95, esperado: 97.5, diferenca: -2.5, tratamento_diferenca: 'DescontarOperador' }],
  );
  assert.deepEqual(consultar(banco(), "SELECT descricao FROM registros_auditoria WHERE acao = 'DiferencaCaixaTratada'"), [
    { descricao: 'Caixa 1: falta de 2.50 tratada como DescontarOperador' },
  ]);
  assert.ok(existsSync(loja.impressora.porta));
});
