// Two companies installed on the machine, as the page sees them: the sign-in offers the choice
// and sends the one chosen; the company switch from the menu sends the other's id, takes its
// status (name, colour) and leaves nothing of the sale that was under way. The installed
// companies only come from the back office, so their answers are given at the network here;
// the page and the call module are the real ones.
import assert from 'node:assert/strict';
import { test } from 'node:test';

import { balcaoDoArquivo, esperarFoco, reais, respostasPara } from './tela.mjs';

const balcao = balcaoDoArquivo();

const EMPRESAS = [
  { id: 4, cnpj: '11222333000181', razao_social: 'Alfa Comércio Ltda' },
  { id: 9, cnpj: '44555666000199', razao_social: 'Beta Mercados S.A.' },
];

function estadoDe(empresa, cor, operador = '—') {
  return {
    ok: true,
    terminal: 'PDV (sem cadastro)',
    terminal_nome: 'Caixa',
    operador,
    sessao: { autenticado: false, permissoes: [] },
    versao: '0.1.0',
    empresa: empresa.razao_social,
    modo_estoque: 'Ignorar',
    exigir_supervisor_desconto: false,
    tempo_tela_ociosa: 0,
    caixa_aberto: true,
    caixa_id: 3,
    fechamento_cego: false,
    cor_primaria: cor,
    logotipo_base64: '',
    empresa_ativa_id: empresa.id,
  };
}

const OPERADORA = {
  ok: true,
  autenticado: true,
  id: 2,
  nome: 'Ana Operadora',
  login: 'ana',
  grupo: 'Acesso total',
  primeiro_acesso: false,
  permissoes: [],
};

test('com duas empresas a entrada oferece a escolha e a troca pelo menu descarta a venda em andamento', async () => {
  const { programa, pagina, t } = balcao;
  await respostasPara(pagina, 'listar_empresas_instaladas', [{ ok: true, empresas: EMPRESAS }]);
  const estados = [estadoDe(EMPRESAS[1], '#1E3A5F'), estadoDe(EMPRESAS[0], '#1E3A5F', 'Ana Operadora')];
  let estado = 0;
  await pagina.route('**/api/status', (rota) => rota.fulfill({ json: estados[estado] }));
  await respostasPara(pagina, 'sessao_atual', [{ ok: true, autenticado: false, permissoes: [] }, OPERADORA]);
  const entradas = await respostasPara(pagina, 'entrar', [
    () => {
      estado = 1;
      return { json: OPERADORA };
    },
  ]);
  const trocas = await respostasPara(pagina, 'trocar_empresa', [estadoDe(EMPRESAS[1], '#7A1F1F', 'Ana Operadora')]);

  await pagina.goto(programa.endereco);
  await esperarFoco(pagina, 'login-usuario');
  // The choice starts on the active company.
  assert.equal(await pagina.locator('#login-empresa-campo').isVisible(), true);
  assert.deepEqual(await pagina.locator('#login-empresa option').allInnerTexts(), [
    'Alfa Comércio Ltda — 11222333000181',
    'Beta Mercados S.A. — 44555666000199',
  ]);
  assert.equal(await pagina.locator('#login-empresa').inputValue(), '9');

  // From the login field, Shift+Tab reaches the choice; the arrows pick the other company.
  await t.tecla('Shift+Tab', 'ArrowUp');
  assert.equal(await pagina.locator('#login-empresa').inputValue(), '4');
  await t.tecla('Tab');
  await t.digitar('ana');
  await t.tecla('Tab');
  await t.ler('segredo');
  await esperarFoco(pagina, 'codigo-barras');
  assert.deepEqual(entradas, [['ana', 'segredo', 4]]);
  assert.equal(await pagina.locator('#empresa').innerText(), 'Alfa Comércio Ltda');

  // A product read from the real starter catalogue: a sale under way.
  await t.ler('7891000315507');
  await pagina.locator('#total-geral', { hasText: reais('5,49') }).waitFor();

  await t.tecla('F1');
  const opcao = pagina.locator('#menu-opcoes .menu-opcao', { hasText: 'Trocar de empresa' });
  await opcao.waitFor();
  await t.tecla(await opcao.getAttribute('data-tecla'));
  await pagina.locator('#dialogo-confirmar').waitFor();
  await t.tecla('Enter');
  await pagina.locator('#lista-linhas tr.selecionada', { hasText: 'Alfa Comércio Ltda' }).waitFor();
  await t.tecla('ArrowDown', 'Enter');
  await esperarFoco(pagina, 'codigo-barras');
  assert.deepEqual(trocas, [[9]]);
  assert.equal(await pagina.locator('#empresa').innerText(), 'Beta Mercados S.A.');
  assert.equal(await pagina.locator('#barra-titulo').evaluate((e) => getComputedStyle(e).backgroundColor), 'rgb(122, 31, 31)');
  // The products belong to the company left behind.
  assert.equal(await pagina.locator('#carrinho-linhas tr').count(), 0);
  assert.equal(await pagina.locator('#total-geral').innerText(), reais('0,00'));
});
