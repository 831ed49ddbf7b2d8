// The back-office pages where they must say no, on a shop set up through them: a duplicate
// barcode, a station identifier in use, a record deleted from another tab, a save after the
// operator's group lost its key; each refusal shown at the form with what was typed kept and
// the focus on the field it names, nothing written. Also: what an operator types is shown as
// text and never runs in the page that holds the token; a cashier's menu has only what the
// group grants; one record created by the keyboard alone; the list and the form at the desktop
// window's minimum and at a common laptop size, kept as pictures.
import assert from 'node:assert/strict';
import path from 'node:path';
import { test } from 'node:test';

import { ALTURA, LARGURA, bancoDaEmpresa, consultar, pastaDeArtefatos } from './apoio.mjs';
import {
  abrirNoMenu,
  abrirRetaguarda,
  cadastrarUsuario,
  entrarNaGestao,
  escolherReferencia,
  buscarNaLista,
  linhasDaLista,
  listaPronta,
  marcar,
  novoRegistro,
  preencher,
  retaguardaDoArquivo,
  sairDaGestao,
  salvar,
  salvarRecusado,
  trocarSenhaObrigatoria,
} from './gestao_apoio.mjs';
import { esperarFoco, inteiroNaTela, semRolagem } from './tela.mjs';

const r = retaguardaDoArquivo('gestao_recusas');

const empresa = () => bancoDaEmpresa(r.programa.dados);
const ADMIN = 'retaguarda-1';

const novaAba = () => abrirRetaguarda(r);

async function entrarComo(p, login, senha) {
  await entrarNaGestao(p, login, senha);
  await p.locator('#vista-inicio:not([hidden])').waitFor();
}

let g; // the owner's tab

test('a loja mínima, pelas páginas', async () => {
  g = await novaAba();
  await entrarNaGestao(g, 'admin', 'admin');
  await trocarSenhaObrigatoria(g, ADMIN);
  await g.locator('#vista-inicio:not([hidden])').waitFor();

  await abrirNoMenu(g, 'Cadastro de PDV');
  await novoRegistro(g);
  await preencher(g, 'nome', 'Caixa da frente');
  await preencher(g, 'identificador', 'PDV01');
  await salvar(g);

  await abrirNoMenu(g, 'Produtos');
  await novoRegistro(g);
  await preencher(g, 'codigo_barras', '7890000000017');
  await preencher(g, 'descricao', 'Sabonete erva-doce 90g');
  await preencher(g, 'preco', '3,49');
  await salvar(g);

  await abrirNoMenu(g, 'Clientes');
  await novoRegistro(g);
  await preencher(g, 'nome_razao_social', 'João da Silva');
  await salvar(g);

  await abrirNoMenu(g, 'Grupos de Permissão');
  await novoRegistro(g);
  await preencher(g, 'nome', 'Caixas');
  await marcar(g, 'permissoes_gestao', 'Clientes');
  await salvar(g);

  await cadastrarUsuario(g, { nome: 'Maria Souza', login: 'maria', senha: 'maria-123', grupo: 'Caixas' });
});

test('um cadastro inteiro só com o teclado', async () => {
  await abrirNoMenu(g, 'Início', 'Primeiros passos');
  // F1, the entry's first letters, Enter; F2; the name; Tab to each field; F10.
  await g.keyboard.press('F1');
  await g.keyboard.type('categ');
  await g.keyboard.press('Enter');
  await g.locator('#lista-titulo', { hasText: 'Categorias' }).waitFor();
  await esperarFoco(g, 'lista-busca');
  await g.keyboard.press('F2');
  await esperarFoco(g, 'campo-nome');
  await g.keyboard.type('Limpeza');
  await g.keyboard.press('Tab');
  await esperarFoco(g, 'campo-cor');
  await g.keyboard.press('Tab');
  await esperarFoco(g, 'campo-categoria_pai_id');
  await g.keyboard.press('Tab');
  await g.keyboard.type('Produtos de limpeza da casa');
  await g.keyboard.press('F10');
  await g.locator('#lista-linhas tr', { hasText: 'Limpeza' }).waitFor();
  assert.deepEqual(consultar(empresa(), 'SELECT nome, cor, descricao, categoria_pai_id, ativo FROM categorias'), [
    { nome: 'Limpeza', cor: '#1E3A5F', descricao: 'Produtos de limpeza da casa', categoria_pai_id: null, ativo: 1 },
  ]);
  // Enter on the highlighted row opens it, Esc goes back to the list.
  await esperarFoco(g, 'lista-busca');
  await g.keyboard.press('Enter');
  await g.locator('#form-titulo', { hasText: 'Categoria: Limpeza' }).waitFor();
  await g.keyboard.press('Escape');
  await g.locator('#vista-lista:not([hidden])').waitFor();
});

test('o que se digita aparece como texto e nunca roda na página', async () => {
  const nome = '<img src=x onerror="window.__invadido=1"><b>Negrito</b>';
  await novoRegistro(g);
  await preencher(g, 'nome', nome);
  await preencher(g, 'descricao', '<script>window.__invadido=2</script>');
  await salvar(g);
  await g.locator('#lista-linhas tr', { hasText: '<b>Negrito</b>' }).waitFor();
  assert.ok((await linhasDaLista(g)).some((l) => l[0] === nome));
  assert.equal(await g.locator('#lista-linhas img, #lista-linhas b, #lista-linhas script').count(), 0);
  await g.locator('#lista-linhas tr', { hasText: 'Negrito' }).click();
  await g.keyboard.press('Enter');
  await g.locator('#form-titulo', { hasText: 'Negrito' }).waitFor();
  assert.equal(await g.locator('#form-titulo').innerText(), `Categoria: ${nome}`);
  assert.equal(await g.locator('#campo-nome').inputValue(), nome);
  // The picker of the parent category lists it as text too.
  await g.locator('#campo-categoria_pai_id').focus();
  await g.keyboard.type('Neg');
  await g.locator('#campo-categoria_pai_id-opcoes [role=option]', { hasText: '<b>Negrito</b>' }).waitFor();
  assert.equal(await g.locator('#campo-categoria_pai_id-opcoes img, #campo-categoria_pai_id-opcoes b').count(), 0);
  await g.keyboard.press('Escape');
  assert.equal(await g.evaluate(() => window.__invadido), undefined);
  // A category cannot be its own parent: refused at the form.
  await g.keyboard.press('ArrowDown');
  await g.locator('#campo-categoria_pai_id-opcoes [role=option][aria-selected=true]', { hasText: 'Negrito' }).waitFor();
  await g.keyboard.press('Enter');
  await salvarRecusado(g, 'Uma categoria não pode ser pai dela mesma.');
  assert.deepEqual(consultar(empresa(), 'SELECT count(*) AS n FROM categorias WHERE categoria_pai_id IS NOT NULL'), [{ n: 0 }]);
  await g.keyboard.press('Escape');
  await g.locator('#dialogo-confirmar').waitFor();
  await g.keyboard.press('Enter'); // discard the changes
  await g.locator('#vista-lista:not([hidden])').waitFor();
  assert.equal(await g.evaluate(() => window.__invadido), undefined);
});

test('recusas ficam no formulário, com o que foi digitado e o foco no campo', async () => {
  // A barcode another product has.
  await abrirNoMenu(g, 'Produtos');
  await novoRegistro(g);
  await preencher(g, 'codigo_barras', '7890000000017');
  await preencher(g, 'descricao', 'Sabonete de outro fornecedor');
  await preencher(g, 'preco', '2,99');
  await salvarRecusado(g, 'Já existe produto com o código 7890000000017.');
  await esperarFoco(g, 'campo-codigo_barras');
  assert.equal(await g.locator('#campo-descricao').inputValue(), 'Sabonete de outro fornecedor');
  assert.equal(await g.locator('#campo-preco').inputValue(), '2,99');
  assert.deepEqual(consultar(empresa(), 'SELECT count(*) AS n FROM produtos WHERE codigo_barras = ?1', '7890000000017'), [{ n: 1 }]);
  // Corrected, it goes through.
  await preencher(g, 'codigo_barras', '7890000000024');
  await salvar(g);

  // A station identifier in use, typed in another case.
  await abrirNoMenu(g, 'Cadastro de PDV');
  await novoRegistro(g);
  await preencher(g, 'nome', 'Caixa dos fundos');
  await preencher(g, 'identificador', 'Pdv01');
  await salvarRecusado(g, 'Já existe terminal com o identificador PDV01.');
  await esperarFoco(g, 'campo-identificador');
  assert.equal(await g.locator('#campo-nome').inputValue(), 'Caixa dos fundos');
  assert.deepEqual(consultar(empresa(), 'SELECT identificador FROM terminais'), [{ identificador: 'PDV01' }]);
  // A required field left empty.
  await preencher(g, 'identificador', 'PDV02');
  await preencher(g, 'nome', '');
  await salvarRecusado(g, 'O campo Nome é obrigatório.');
  await esperarFoco(g, 'campo-nome');
  await g.keyboard.press('Escape');
  await g.locator('#dialogo-confirmar').waitFor();
  await g.keyboard.press('Enter');

  // A record deleted from another tab while its form was open here.
  await abrirNoMenu(g, 'Categorias');
  await g.locator('#lista-linhas tr', { hasText: 'Limpeza' }).click();
  await g.keyboard.press('Enter');
  await g.locator('#form-titulo', { hasText: 'Categoria: Limpeza' }).waitFor();
  await preencher(g, 'nome', 'Limpeza pesada');
  const outra = await novaAba();
  await outra.locator('#vista-inicio:not([hidden])').waitFor(); // the back office's operator, already in
  await abrirNoMenu(outra, 'Categorias');
  await outra.locator('#lista-linhas tr', { hasText: 'Limpeza' }).click();
  await outra.keyboard.press('F8');
  await outra.locator('#dialogo-confirmar').waitFor();
  await outra.keyboard.press('Enter');
  await outra.locator('#lista-linhas tr', { hasText: 'Limpeza' }).waitFor({ state: 'detached' });
  await g.bringToFront();
  await salvarRecusado(g, 'Registro não encontrado.');
  assert.equal(await g.locator('#campo-nome').inputValue(), 'Limpeza pesada');
  assert.deepEqual(consultar(empresa(), "SELECT count(*) AS n FROM categorias WHERE nome LIKE 'Limpeza%'"), [{ n: 0 }]);
  await outra.close();
});

test('o caixa vê só o que o grupo dele permite, e perde na hora o que o grupo perde', async () => {
  // The cashier in a tab of their own: customers, and no products.
  const m = await novaAba();
  await sairDaGestao(m);
  await entrarComo(m, 'maria', 'maria-123');
  const menu = await m.locator('#menu-itens [role=menuitem]').allTextContents();
  assert.ok(menu.includes('Clientes'), JSON.stringify(menu));
  assert.ok(!menu.includes('Produtos'), JSON.stringify(menu));
  assert.ok(!menu.includes('Usuários'), JSON.stringify(menu));
  await abrirNoMenu(m, 'Clientes');
  await m.locator('#lista-linhas tr', { hasText: 'João da Silva' }).click();
  await m.keyboard.press('Enter');
  await m.locator('#form-titulo', { hasText: 'João da Silva' }).waitFor();
  await preencher(m, 'nome_razao_social', 'João da Silva Júnior');

  // Meanwhile the owner takes the key away from the group.
  await g.bringToFront();
  await sairDaGestao(g);
  await entrarComo(g, 'admin', ADMIN);
  await abrirNoMenu(g, 'Grupos de Permissão');
  await g.locator('#lista-linhas tr', { hasText: 'Caixas' }).click();
  await g.keyboard.press('Enter');
  await g.locator('#form-titulo', { hasText: 'Caixas' }).waitFor();
  await marcar(g, 'permissoes_gestao', 'Clientes', false);
  await salvar(g);
  assert.deepEqual(consultar(empresa(), "SELECT coalesce(permissoes_gestao, '') AS p FROM grupos_permissao"), [{ p: '' }]);
  await sairDaGestao(g);
  await entrarComo(g, 'maria', 'maria-123');

  // The cashier's save is refused at the form, what was typed still there.
  await m.bringToFront();
  await salvarRecusado(m, 'Sem permissão para Clientes.');
  assert.equal(await m.locator('#campo-nome_razao_social').inputValue(), 'João da Silva Júnior');
  assert.deepEqual(consultar(empresa(), 'SELECT nome_razao_social FROM pessoas'), [{ nome_razao_social: 'João da Silva' }]);
  await m.close();
  await sairDaGestao(g);
  await entrarComo(g, 'admin', ADMIN);
});

test('itens de um contrato numa tabela editável; o que é só leitura nunca vai ao programa', async () => {
  await abrirNoMenu(g, 'Contratos');
  await novoRegistro(g);
  await preencher(g, 'titulo', 'Suporte mensal');
  await escolherReferencia(g, 'pessoa_id', 'joão', 'João da Silva');
  // Two lines by Ctrl+Insert: the first left without a description is dropped by the program.
  await g.keyboard.press('Control+Insert');
  await esperarFoco(g, 'filho-itens-0-descricao');
  await g.keyboard.press('Control+Insert');
  await esperarFoco(g, 'filho-itens-1-descricao');
  await g.keyboard.type('Suporte');
  await g.keyboard.press('Tab');
  await g.keyboard.press('Tab');
  await g.keyboard.type('150,00');
  await salvar(g);
  const [contrato] = consultar(empresa(), "SELECT c.id, p.nome_razao_social AS cliente FROM contratos c JOIN pessoas p ON p.id = c.pessoa_id");
  assert.equal(contrato.cliente, 'João da Silva');
  assert.deepEqual(consultar(empresa(), 'SELECT descricao, unidade, preco_unitario, quantidade_contratada, ordem FROM itens_contrato WHERE contrato_id = ?1', contrato.id), [
    { descricao: 'Suporte', unidade: 'un', preco_unitario: 150, quantidade_contratada: null, ordem: 1 },
  ]);
  // Opened again: the line as stored, the customer by name; Ctrl+Delete takes the line away.
  await g.locator('#lista-linhas tr', { hasText: 'Suporte mensal' }).click();
  await g.keyboard.press('Enter');
  await g.locator('#form-titulo', { hasText: 'Suporte mensal' }).waitFor();
  assert.equal(await g.locator('#campo-pessoa_id').inputValue(), 'João da Silva');
  assert.equal(await g.locator('#filho-itens tbody tr').count(), 1);
  assert.equal(await g.locator('[id$="-preco_unitario"]').first().inputValue(), '150,00');
  await g.locator('[id$="-descricao"]').last().focus();
  await g.keyboard.press('Control+Delete');
  assert.equal(await g.locator('#filho-itens tbody tr').count(), 0);
  await salvar(g);
  assert.deepEqual(consultar(empresa(), 'SELECT count(*) AS n FROM itens_contrato'), [{ n: 0 }]);

  // A user's form: the password never comes back into its field, the last access is shown and
  // not sent, and a save without a new password keeps the old one.
  await abrirNoMenu(g, 'Usuários');
  await g.locator('#lista-linhas tr', { hasText: 'Maria Souza' }).click();
  await g.keyboard.press('Enter');
  await g.locator('#form-titulo', { hasText: 'Maria Souza' }).waitFor();
  assert.equal(await g.locator('#campo-senha').inputValue(), '');
  assert.equal(await g.locator('#campo-ultimo_login').evaluate((e) => e.tagName), 'OUTPUT');
  assert.equal(await g.locator('#campo-grupo_permissao_id').inputValue(), 'Caixas');
  const enviado = g.waitForRequest('**/gestao/api/salvar_cadastro');
  await preencher(g, 'email', 'maria@example.com');
  await salvar(g);
  const [, dados] = JSON.parse((await enviado).postData());
  for (const fora of ['ultimo_login', 'senha', 'senha_hash']) assert.ok(!(fora in dados), `${fora} foi enviado: ${JSON.stringify(dados)}`);
  assert.equal(dados.grupo_permissao_id, consultar(empresa(), "SELECT id FROM grupos_permissao WHERE nome = 'Caixas'")[0].id);
});

test('páginas de 50, os inativos só a pedido', async () => {
  // Fifty-two categories through the back office's own operations, as the page calls them.
  await g.evaluate(async () => {
    const token = sessionStorage.getItem('pelmar_token');
    for (let i = 1; i <= 52; i++) {
      const nome = `Seção ${String(i).padStart(2, '0')}`;
      const r = await fetch('/gestao/api/salvar_cadastro', {
        method: 'POST',
        headers: { 'Content-Type': 'application/json', 'X-Pelmar-Token': token },
        body: JSON.stringify(['categorias', { nome, ativo: i !== 7 }]),
      }).then((x) => x.json());
      if (!r.ok) throw new Error(r.erro);
    }
  });
  await abrirNoMenu(g, 'Categorias');
  await buscarNaLista(g, 'seção');
  // Section 07 is inactive: 51 to show, by name, 50 on the first page.
  await g.locator('#lista-pagina', { hasText: 'Página 1 de 2 · 51 registros' }).waitFor();
  let linhas = await linhasDaLista(g);
  assert.equal(linhas.length, 50);
  assert.deepEqual([linhas[0][0], linhas[5][0], linhas[6][0], linhas[49][0]], ['Seção 01', 'Seção 06', 'Seção 08', 'Seção 51']);
  await g.keyboard.press('PageDown');
  await g.locator('#lista-pagina', { hasText: 'Página 2 de 2' }).waitFor();
  assert.deepEqual(await linhasDaLista(g).then((l) => l.map((c) => c[0])), ['Seção 52']);
  // F4: the inactive one too, back on the first page.
  await g.keyboard.press('F4');
  await g.locator('#lista-pagina', { hasText: 'Página 1 de 2 · 52 registros' }).waitFor();
  await listaPronta(g);
  linhas = await linhasDaLista(g);
  // The inactive one says so in words, and only it.
  assert.equal(linhas[6][0], 'Inativo Seção 07');
  assert.equal(linhas.filter((l) => l[0].startsWith('Inativo')).length, 1);
  assert.equal(await g.locator('#lista-linhas tr.inativo').count(), 1);
  await g.keyboard.press('PageUp'); // already the first: nothing moves
  await g.keyboard.press('F4');
  await g.locator('#lista-pagina', { hasText: '51 registros' }).waitFor();
  // The arrows walk the rows; Enter opens the highlighted one.
  await listaPronta(g);
  await g.keyboard.press('ArrowDown');
  await g.keyboard.press('ArrowDown');
  await g.keyboard.press('Enter');
  await g.locator('#form-titulo', { hasText: 'Categoria: Seção 03' }).waitFor();
  await g.keyboard.press('Escape');
  await g.locator('#vista-lista:not([hidden])').waitFor();

  // A category under the inactive one (which its picker does not offer) opens naming it.
  await g.evaluate(async () => {
    const chamar = (op, ...args) =>
      fetch(`/gestao/api/${op}`, {
        method: 'POST',
        headers: { 'Content-Type': 'application/json', 'X-Pelmar-Token': sessionStorage.getItem('pelmar_token') },
        body: JSON.stringify(args),
      }).then((x) => x.json());
    const pai = (await chamar('listar_cadastro', 'categorias', 'Seção 07', 1, 50, true)).linhas[0];
    const r = await chamar('salvar_cadastro', 'categorias', { nome: 'Sucos', categoria_pai_id: pai.id });
    if (!r.ok) throw new Error(r.erro);
  });
  await buscarNaLista(g, 'sucos');
  await g.locator('#lista-pagina', { hasText: /· 1 registro$/ }).waitFor();
  await listaPronta(g);
  await g.keyboard.press('Enter');
  await g.locator('#form-titulo', { hasText: 'Categoria: Sucos' }).waitFor();
  const pai = () => g.locator('#campo-categoria_pai_id').inputValue();
  await g.waitForFunction(() => document.getElementById('campo-categoria_pai_id')?.value === 'Seção 07').catch(() => {});
  assert.equal(await pai(), 'Seção 07');
  await g.keyboard.press('Escape');
  await g.locator('#vista-lista:not([hidden])').waitFor();
});

test('lista e formulário inteiros na tela, em 940 × 620 e 1280 × 800', async () => {
  await abrirNoMenu(g, 'Produtos');
  for (const [largura, altura] of [
    [LARGURA, ALTURA],
    [1280, 800],
  ]) {
    await g.setViewportSize({ width: largura, height: altura });
    await g.locator('#lista-linhas tr').first().waitFor();
    await semRolagem(g);
    for (const s of ['#lista-busca', '#lista-novo', '#lista-pagina', '#barra-teclas']) await inteiroNaTela(g, s);
    await g.screenshot({ path: path.join(pastaDeArtefatos(), `gestao_lista_${largura}x${altura}.png`) });
    await g.keyboard.press('Enter');
    await g.locator('#vista-form:not([hidden])').waitFor();
    await semRolagem(g);
    await inteiroNaTela(g, '#form-titulo');
    await inteiroNaTela(g, '#barra-teclas');
    await g.screenshot({ path: path.join(pastaDeArtefatos(), `gestao_formulario_${largura}x${altura}.png`) });
    await g.keyboard.press('Escape');
    await g.locator('#vista-lista:not([hidden])').waitFor();
  }
  await g.setViewportSize({ width: LARGURA, height: ALTURA });
});
