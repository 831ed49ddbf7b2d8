// Sistema → Configurações and the provider's messages, from the keyboard, on the shop the fixture
// program sets up: the cashier saves the printer and the terminal, a refused value is shown
// inside the dialog and saves nothing, the test page reaches the file port, the portal key
// is stored protected, and a message from a loopback portal is read and marked read. Each step is
// checked on screen and in the files the program keeps.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { existsSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { after, test } from 'node:test';

import { bancoDaEmpresa, consultar, iniciarPortal } from './apoio.mjs';
import { abrirNoMenu, autorizarNoDialogo, balcaoDoArquivo, esperarFoco, fotografar, inteiroNaTela, entrarAteAbertura } from './tela.mjs';

const FIXTURE = process.env.PELMAR_LOJA_FIXTURE ?? path.join(process.env.PELMAR_BUILD ?? '.', 'loja_fixture');

// The portal stand-in: started before the program, which gets its address.
const pastaPortal = mkdtempSync(path.join(tmpdir(), 'pelmar-portal-'));
let portal;
const pedidosAoPortal = () => portal?.pedidos() ?? [];
after(() => {
  portal?.parar();
  rmSync(pastaPortal, { recursive: true, force: true });
});

let loja;
const balcao = balcaoDoArquivo({
  preparar: async (dados) => {
    loja = JSON.parse(execFileSync(FIXTURE, [], { env: { ...process.env, LOCALAPPDATA: dados }, encoding: 'utf8' }));
    return { ambiente: { PELMAR_PORTAL_URL: (portal = await iniciarPortal(pastaPortal)).endereco } };
  },
});
const banco = () => bancoDaEmpresa(balcao.programa.dados, loja.empresa.cnpj);
const um = (sql) => consultar(banco(), sql)[0];

async function preencher(pagina, id, texto) {
  await pagina.locator(`#${id}`).focus();
  await pagina.keyboard.press('Control+a');
  await pagina.keyboard.type(texto);
}

test('configurações e mensagens do suporte pelo teclado', async () => {
  const { programa, pagina, t } = balcao;
  await entrarAteAbertura(pagina, programa, loja.caixa);
  await t.tecla('Escape');
  await esperarFoco(pagina, 'codigo-barras');

  // ---- settings: the company tab first, then the printer's, filled from the stored records ----
  await abrirNoMenu(pagina, '7', '#dialogo-configuracoes');
  await esperarFoco(pagina, 'config-empresa-razao_social');
  assert.equal(await pagina.locator('#config-empresa-cnpj').inputValue(), loja.empresa.cnpj);
  // The company's tab by its sections, whole inside the dialog at the window's minimum size.
  assert.deepEqual(await pagina.locator('#config-campos-empresa legend').allTextContents(), ['Geral', 'Contato', 'Endereço']);
  await fotografar(pagina, 'configuracoes_aba_empresa');
  const alturas = await pagina.locator('.config-corpo').evaluate((e) => [e.scrollHeight, e.clientHeight]);
  assert.ok(alturas[0] <= alturas[1] + 1, `a aba Empresa rola em 940 × 620: ${alturas}`);
  await t.tecla('PageDown', 'PageDown', 'PageDown', 'PageDown');
  await esperarFoco(pagina, 'config-impressora-ativo');
  assert.equal(await pagina.locator('#config-impressora-porta').inputValue(), loja.impressora.porta);
  assert.equal(await pagina.locator('label[for=config-impressora-colunas]').innerText(), 'Colunas do papel');
  assert.equal(await pagina.locator('#config-nfce-csc').count(), 1);
  await fotografar(pagina, 'configuracoes', () => inteiroNaTela(pagina, '#dialogo-configuracoes button[type=submit]'));

  // A refused value: the message shows in the dialog and nothing of the printer record changes.
  const antes = um('SELECT colunas, copias FROM configuracoes_impressora');
  await preencher(pagina, 'config-impressora-colunas', '100');
  await preencher(pagina, 'config-impressora-copias', '2');
  await t.tecla('Enter');
  await pagina.locator('#config-erro', { hasText: 'Colunas do papel não pode ser maior que 99.' }).waitFor();
  assert.ok(await pagina.locator('#dialogo-configuracoes').isVisible());
  assert.deepEqual(um('SELECT colunas, copias FROM configuracoes_impressora'), antes);

  // Fixed, and the idle screen of the terminal tab moved on with PageDown.
  await preencher(pagina, 'config-impressora-colunas', '40');
  await t.tecla('PageDown');
  await esperarFoco(pagina, 'config-terminal-modo_estoque');
  await preencher(pagina, 'config-terminal-tempo_tela_ociosa', '90');
  await t.tecla('Enter');
  await pagina.locator('#dialogo-configuracoes').waitFor({ state: 'hidden' });
  assert.deepEqual(um('SELECT colunas, copias FROM configuracoes_impressora'), { colunas: 40, copias: 2 });
  assert.equal(um(`SELECT tempo_tela_ociosa FROM terminais WHERE id = ${loja.terminal.id}`).tempo_tela_ociosa, 90);

  // ---- the test page at the file port, 40 columns wide now ----
  const tamanhoAntes = existsSync(loja.impressora.porta) ? readFileSync(loja.impressora.porta).length : 0;
  await abrirNoMenu(pagina, '6', '#dialogo-menu');
  await pagina.locator('#menu-titulo', { hasText: 'Impressora:' }).waitFor();
  await t.tecla('Enter');
  await pagina.locator('.aviso', { hasText: 'Página de teste impressa' }).waitFor();
  const bytes = readFileSync(loja.impressora.porta);
  assert.ok(bytes.length > tamanhoAntes, 'nada chegou à porta');
  assert.ok(bytes.subarray(tamanhoAntes).toString('latin1').includes('1234567890123456789012345678901234567890'));

  // ---- the portal key: stored protected, never shown again ----
  await abrirNoMenu(pagina, '7', '#dialogo-configuracoes');
  await t.tecla('PageUp');
  await esperarFoco(pagina, 'config-portal-chave');
  await t.digitar('chave do suporte&1');
  await pagina.locator('#config-portal-salvar').focus();
  await t.tecla('Enter');
  await pagina.locator('#config-portal-situacao', { hasText: 'Chave de acesso guardada.' }).waitFor();
  const ini = readFileSync(path.join(programa.dados, 'PelmarPDV', 'instalacao.ini'), 'utf8');
  assert.match(ini, /\[portal\]\nchave = pelmar-seg:v1:/);
  assert.ok(!ini.includes('chave do suporte'));
  await t.tecla('Escape');
  await pagina.locator('#dialogo-configuracoes').waitFor({ state: 'hidden' });

  // ---- a message from the portal, read and marked read ----
  writeFileSync(
    path.join(pastaPortal, 'roteiro.json'),
    JSON.stringify([
      {
        status: 200,
        corpo: JSON.stringify({
          mensagens: [
            { id: 41, titulo: 'Atualização disponível', corpo: 'Uma nova versão do Pelmar PDV está pronta.', tipo: 'Informativo', criado_em: '2026-12-20T10:00:00Z' },
          ],
        }),
      },
    ]),
  );
  await abrirNoMenu(pagina, '8', '#dialogo-mensagens');
  await pagina.locator('#mensagens-vazio').waitFor();
  await t.tecla('F5');
  const mensagem = pagina.locator('.mensagem-portal', { hasText: 'Atualização disponível' });
  await mensagem.waitFor();
  assert.equal(pedidosAoPortal()[0].consulta.chave[0], 'chave do suporte&1');
  assert.equal(pedidosAoPortal()[0].consulta.cnpj[0], loja.empresa.cnpj);
  assert.deepEqual(consultar(banco(), 'SELECT portal_id, titulo, lida FROM mensagens_recebidas'), [
    { portal_id: 41, titulo: 'Atualização disponível', lida: 0 },
  ]);
  await fotografar(pagina, 'mensagens', () => inteiroNaTela(pagina, '#dialogo-mensagens button[type=submit]'));
  await mensagem.focus();
  await t.tecla('Enter');
  await pagina.locator('#mensagens-vazio').waitFor({ state: 'visible' });
  assert.equal(await pagina.locator('.mensagem-portal').count(), 0);
  assert.deepEqual(consultar(banco(), 'SELECT lida FROM mensagens_recebidas'), [{ lida: 1 }]);
  await t.tecla('Escape');
  await esperarFoco(pagina, 'codigo-barras');

  // ---- a cashier without Configuracoes: the supervisor is asked once for every record saved ----
  const semConfiguracoes = loja.caixa.permissoes_pdv.split(',').filter((c) => c !== 'Configuracoes').join(',');
  execFileSync('sqlite3', ['-cmd', '.timeout 30000', banco(), `UPDATE grupos_permissao SET permissoes_pdv = '${semConfiguracoes}' WHERE nome = '${loja.caixa.grupo}'`]);
  await pagina.evaluate(() => {
    window.aberturasDoSupervisor = 0;
    const dialogo = document.getElementById('dialogo-supervisor');
    new MutationObserver(() => { if (dialogo.open) window.aberturasDoSupervisor += 1; })
      .observe(dialogo, { attributes: true, attributeFilter: ['open'] });
  });
  await abrirNoMenu(pagina, '7', '#dialogo-configuracoes');
  await t.tecla('PageDown', 'PageDown', 'PageDown', 'PageDown', 'PageDown');
  await esperarFoco(pagina, 'config-terminal-modo_estoque');
  await preencher(pagina, 'config-terminal-tempo_tela_ociosa', '120');
  await t.tecla('Enter');
  await autorizarNoDialogo(pagina, loja.supervisor, 'Configuracoes');
  await pagina.locator('#dialogo-configuracoes').waitFor({ state: 'hidden' });
  assert.equal(um(`SELECT tempo_tela_ociosa FROM terminais WHERE id = ${loja.terminal.id}`).tempo_tela_ociosa, 120);
  assert.equal(await pagina.evaluate(() => window.aberturasDoSupervisor), 1);
});
