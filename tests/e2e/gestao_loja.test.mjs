// A shop set up from nothing through the back-office pages alone, from the keyboard: the owner
// signs in as the initial administrator, changes the password, fills in the company, the
// station, two payment forms (one for that station only), a product, a customer and a cashier
// whose group grants `Clientes` only. The counter then shows the station and the company,
// offers both forms, finds the product by its barcode and signs the cashier in; a price edited
// in the back office reaches the counter's next reading. Each step is checked on screen and in
// the program's files.
import assert from 'node:assert/strict';
import { test } from 'node:test';

import { bancoDaEmpresa, bancoDaInstalacao, consultar } from './apoio.mjs';
import {
  abrirNoMenu,
  abrirRetaguarda,
  buscarNaLista,
  entrarNaGestao,
  escolherOpcao,
  escolherReferencia,
  ligar,
  linhasDaLista,
  marcar,
  novoRegistro,
  preencher,
  retaguardaDoArquivo,
  salvar,
  trocarSenhaObrigatoria,
} from './gestao_apoio.mjs';
import { abrirPagamento, esperarFoco, reais, teclado } from './tela.mjs';

const r = retaguardaDoArquivo('gestao_loja');

const empresa = () => bancoDaEmpresa(r.programa.dados);
const instalacao = () => bancoDaInstalacao(r.programa.dados);

test('uma loja montada do zero pelas páginas da retaguarda, e o caixa usa o que foi cadastrado', async () => {
  const g = await abrirRetaguarda(r);

  // ---- sign-in: the initial password serves once ----
  await entrarNaGestao(g, 'admin', 'admin');
  await trocarSenhaObrigatoria(g, 'retaguarda-1');
  await g.locator('#vista-inicio:not([hidden])').waitFor();
  assert.deepEqual(consultar(instalacao(), 'SELECT login, primeiro_acesso FROM usuarios'), [{ login: 'admin', primeiro_acesso: 0 }]);
  await g.locator('#status-operador', { hasText: 'Administrador' }).waitFor();

  // The home page: the checklist of a new shop, each line pending until its data exist (the
  // starter products carry no NCM, so they do not count).
  const checklist = async () => {
    await g.locator('#checklist[aria-busy=false]').waitFor();
    const linhas = await g.locator('#checklist li').evaluateAll((lis) => lis.map((li) => [li.querySelector('.titulo-item').textContent, li.className]));
    return Object.fromEntries(linhas);
  };
  assert.deepEqual(await checklist(), {
    'Dados da empresa': 'pendente',
    'Dados fiscais e certificado': 'pendente',
    'Terminal (PDV)': 'pendente',
    'Formas de pagamento': 'pendente',
    Impressora: 'pendente',
    'Operadores e grupos': 'pendente',
    Produtos: 'pendente',
  });
  // The operators' line says what it still needs, so "A fazer" there is no riddle.
  const detalheDosOperadores = () => g.locator('#checklist li[data-chave=operadores] .detalhe-item').textContent();
  assert.equal(await detalheDosOperadores(), 'Falta um grupo de permissão e um operador ativo além do administrador.');
  // The first line still to do has the focus: Enter opens its form.
  assert.equal(await g.evaluate(() => document.activeElement?.textContent), 'A fazerDados da empresa');

  // ---- company: the page says what saving the CNPJ does to the file on the next start ----
  await abrirNoMenu(g, 'Empresa');
  assert.match(await g.locator('#form-aviso').innerText(), /próxima abertura do programa/);
  await preencher(g, 'razao_social', 'Mercado Boa Vista Ltda', 'config-empresa');
  await preencher(g, 'nome_fantasia', 'Mercado Boa Vista', 'config-empresa');
  await preencher(g, 'cnpj', '11.222.333/0001-81', 'config-empresa');
  await preencher(g, 'uf', 'SP', 'config-empresa');
  await preencher(g, 'cidade', 'Campinas', 'config-empresa');
  await g.keyboard.press('F10');
  await g.locator('.aviso', { hasText: 'Configurações salvas.' }).waitFor();
  const [loja] = consultar(empresa(), 'SELECT razao_social, nome_fantasia, cnpj, uf FROM empresas');
  assert.equal(loja.razao_social, 'Mercado Boa Vista Ltda');
  assert.equal(loja.nome_fantasia, 'Mercado Boa Vista');
  assert.equal(loja.cnpj.replace(/\D/g, ''), '11222333000181');

  // ---- the station: a new one blocks products without stock, until the owner says otherwise ----
  await abrirNoMenu(g, 'Cadastro de PDV');
  await novoRegistro(g);
  assert.equal(await g.locator('#campo-modo_estoque').inputValue(), 'Bloquear');
  await preencher(g, 'nome', 'Caixa da frente');
  await preencher(g, 'identificador', ' pdv01 ');
  await escolherOpcao(g, 'modo_estoque', 'Alertar');
  await salvar(g);
  assert.deepEqual(await linhasDaLista(g).then((l) => l.map((c) => c.slice(0, 3))), [['PDV01', 'Caixa da frente', 'PDV']]);
  const [terminal] = consultar(empresa(), 'SELECT id, identificador, modo_estoque, ativo FROM terminais');
  assert.deepEqual(terminal, { id: terminal.id, identificador: 'PDV01', modo_estoque: 'Alertar', ativo: 1 });

  // ---- two payment forms: cash everywhere, debit only at this station ----
  await abrirNoMenu(g, 'Formas de Pagamento');
  await novoRegistro(g);
  await preencher(g, 'nome', 'Dinheiro');
  await escolherOpcao(g, 'tipo', 'Dinheiro');
  await preencher(g, 'ordem', '1');
  await salvar(g);
  await novoRegistro(g);
  await preencher(g, 'nome', 'Cartão de débito');
  await escolherOpcao(g, 'tipo', 'Cartao Debito');
  await preencher(g, 'ordem', '2');
  await escolherOpcao(g, 'escopo', 'Selecionar');
  await marcar(g, 'terminais', 'Caixa da frente');
  await salvar(g);
  assert.deepEqual(await linhasDaLista(g).then((l) => l.map((c) => c.slice(0, 2))), [
    ['1', 'Dinheiro'],
    ['2', 'Cartão de débito'],
  ]);
  assert.deepEqual(consultar(empresa(), 'SELECT nome, escopo, terminais FROM meios_pagamento ORDER BY ordem'), [
    { nome: 'Dinheiro', escopo: 'Todos', terminais: null },
    { nome: 'Cartão de débito', escopo: 'Selecionar', terminais: String(terminal.id) },
  ]);

  // ---- a product with its fiscal codes, and a category it belongs to ----
  await abrirNoMenu(g, 'Categorias');
  await novoRegistro(g);
  await preencher(g, 'nome', 'Higiene');
  await salvar(g);
  await abrirNoMenu(g, 'Produtos');
  await novoRegistro(g);
  await preencher(g, 'codigo_barras', '7890000000017');
  await preencher(g, 'descricao', 'Sabonete erva-doce 90g');
  await preencher(g, 'preco', '3,49');
  await escolherReferencia(g, 'categoria_id', 'hig', 'Higiene');
  await preencher(g, 'ncm', '34011190');
  await preencher(g, 'cfop_padrao', '5102');
  await preencher(g, 'csosn', '102');
  await salvar(g);
  await buscarNaLista(g, 'ERVA-doce');
  await g.locator('#lista-pagina', { hasText: '1 registro' }).waitFor();
  assert.deepEqual((await linhasDaLista(g))[0].slice(0, 4), ['7890000000017', 'Sabonete erva-doce 90g', 'UN', '3,49']);
  assert.deepEqual(consultar(empresa(), "SELECT p.descricao, preco, ncm, cfop_padrao, csosn, c.nome AS categoria FROM produtos p JOIN categorias c ON c.id = p.categoria_id WHERE codigo_barras = '7890000000017'"), [
    { descricao: 'Sabonete erva-doce 90g', preco: 3.49, ncm: '34011190', cfop_padrao: '5102', csosn: '102', categoria: 'Higiene' },
  ]);

  // ---- a customer ----
  await abrirNoMenu(g, 'Clientes');
  await novoRegistro(g);
  await preencher(g, 'nome_razao_social', 'João da Silva');
  await preencher(g, 'cpf_cnpj', '529.982.247-25');
  await salvar(g);
  assert.equal((await linhasDaLista(g))[0][0], 'João da Silva');

  // ---- a cashier whose group grants the customers' registry only ----
  await abrirNoMenu(g, 'Grupos de Permissão');
  await novoRegistro(g);
  await preencher(g, 'nome', 'Caixas');
  await marcar(g, 'permissoes_gestao', 'Clientes');
  await salvar(g);
  assert.deepEqual(consultar(empresa(), 'SELECT nome, permissoes_gestao, permissoes_pdv FROM grupos_permissao'), [
    { nome: 'Caixas', permissoes_gestao: 'Clientes', permissoes_pdv: null },
  ]);
  await abrirNoMenu(g, 'Usuários');
  await novoRegistro(g);
  await preencher(g, 'nome', 'Maria Souza');
  await preencher(g, 'login', ' Maria ');
  await escolherReferencia(g, 'grupo_permissao_id', 'cai', 'Caixas');
  await preencher(g, 'senha', 'maria-123');
  await ligar(g, 'primeiro_acesso', false);
  await salvar(g);
  const [maria] = consultar(instalacao(), "SELECT id, login, primeiro_acesso, length(senha_hash) AS hash FROM usuarios WHERE login = 'maria'");
  assert.deepEqual(maria, { id: maria.id, login: 'maria', primeiro_acesso: 0, hash: 118 });
  assert.deepEqual(consultar(empresa(), 'SELECT g.nome FROM permissoes_usuario_empresa p JOIN grupos_permissao g ON g.id = p.grupo_permissao_id WHERE p.usuario_id = ?1', maria.id), [{ nome: 'Caixas' }]);

  // The checklist now says what is done; the certificate and the printer are the counter's
  // settings screens' to fill.
  await abrirNoMenu(g, 'Início', 'Primeiros passos');
  assert.deepEqual(await checklist(), {
    'Dados da empresa': 'feito',
    'Dados fiscais e certificado': 'pendente',
    'Terminal (PDV)': 'feito',
    'Formas de pagamento': 'feito',
    Impressora: 'pendente',
    'Operadores e grupos': 'feito',
    Produtos: 'feito',
  });
  assert.equal(await detalheDosOperadores(), 'Há um grupo de permissão e um operador ativo além do administrador.');
  // A line opens its form.
  await g.locator('#checklist li', { hasText: 'Terminal (PDV)' }).focus();
  await g.keyboard.press('Enter');
  await g.locator('#lista-titulo', { hasText: 'Cadastro de PDV' }).waitFor();

  // ---- the counter: the station and the company in its status, the cashier signs in ----
  const c = await r.contexto.newPage();
  const tc = teclado(c);
  await c.goto(r.programa.endereco);
  await esperarFoco(c, 'login-usuario');
  await c.locator('#status-terminal', { hasText: 'Caixa da frente · PDV01' }).waitFor();
  await c.locator('#empresa', { hasText: 'Mercado Boa Vista' }).waitFor();
  await tc.digitar('maria');
  await tc.tecla('Tab');
  await tc.ler('maria-123');
  await c.locator('#dialogo-valor').waitFor();
  await c.locator('#status-operador', { hasText: 'Maria Souza' }).waitFor();
  await esperarFoco(c, 'valor-campo');
  await tc.ler('10,00');
  await c.locator('#dialogo-valor').waitFor({ state: 'hidden' });
  await esperarFoco(c, 'codigo-barras');
  await tc.ler('7890000000017');
  await c.locator('#total-geral', { hasText: reais('3,49') }).waitFor();
  await abrirPagamento(c);
  assert.deepEqual(await c.locator('#pagamento-formas [role=radio]').allTextContents(), ['1Dinheiro', '2Cartão de débito']);
  await tc.tecla('Escape');
  await c.locator('#dialogo-pagamento').waitFor({ state: 'hidden' });

  // ---- a price edited in the back office is what the counter reads next ----
  await g.bringToFront();
  await abrirNoMenu(g, 'Produtos');
  await buscarNaLista(g, '7890000000017');
  await g.locator('#lista-pagina', { hasText: '1 registro' }).waitFor();
  await g.keyboard.press('Enter');
  await g.locator('#form-titulo', { hasText: 'Sabonete erva-doce 90g' }).waitFor();
  assert.equal(await g.locator('#campo-preco').inputValue(), '3,49');
  await preencher(g, 'preco', '3,79');
  await salvar(g);
  await c.bringToFront();
  await esperarFoco(c, 'codigo-barras');
  await tc.ler('7890000000017');
  // The cart is priced again by the back end: both lines at the new price.
  await c.locator('#total-geral', { hasText: reais('7,58') }).waitFor();
  assert.deepEqual(
    await c.locator('#carrinho-linhas tr').evaluateAll((trs) => trs.map((tr) => [...tr.cells].slice(1).map((td) => td.innerText))),
    [
      ['Sabonete erva-doce 90g', '1', '3,79', '', '3,79'],
      ['Sabonete erva-doce 90g', '1', '3,79', '', '3,79'],
    ],
  );

  // ---- F1 → Retaguarda at the counter opens the pages in a new tab, signed in on their own:
  // the back office keeps its operator, the counter its cashier ----
  await c.bringToFront();
  await esperarFoco(c, 'codigo-barras');
  await tc.tecla('F1');
  const retaguarda = c.locator('#menu-opcoes .menu-opcao', { hasText: 'Retaguarda' });
  await retaguarda.waitFor();
  const [aba] = await Promise.all([r.contexto.waitForEvent('page'), tc.tecla(await retaguarda.getAttribute('data-tecla'))]);
  await aba.waitForLoadState();
  assert.equal(new URL(aba.url()).pathname, '/gestao/');
  await aba.locator('#vista-inicio:not([hidden])').waitFor();
  assert.equal(await aba.locator('#status-operador').innerText(), 'Administrador');
  assert.equal(await aba.evaluate(() => window.opener), null);
  await aba.close();
  assert.equal(await c.locator('#status-operador').innerText(), 'Maria Souza');

  // ---- deleting a category after a yes ----
  await g.bringToFront();
  await abrirNoMenu(g, 'Categorias');
  await g.locator('#lista-linhas tr', { hasText: 'Higiene' }).waitFor();
  await g.keyboard.press('F8');
  await g.locator('#confirmar-titulo', { hasText: 'Excluir Categoria "Higiene"?' }).waitFor();
  await g.keyboard.press('Enter');
  await g.locator('#lista-vazia').waitFor();
  assert.deepEqual(consultar(empresa(), 'SELECT count(*) AS n FROM categorias'), [{ n: 0 }]);
});
