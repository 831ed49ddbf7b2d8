// A shop sets itself up on a fresh install, from the keyboard, through the real page and nothing
// else: the company's data with its CNPJ checked, the A1 certificate (made here by OpenSSL) sent
// with its password typed beside it, tested, and the tax authority's status asked; the printer on
// a file port and its test page; the portal key, then a message the portal publishes arriving by
// itself (the page's clock moved on to the next ask), read and marked read. Then, against the real
// PostgreSQL that ./testar starts (skipped cleanly without it): the synchronization saved (a
// refused value shown first) and run now, with its progress and counts on screen and the rows on
// the server. Each step is checked on screen and in the program's files.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { existsSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { after, test } from 'node:test';

import { bancoDaEmpresa, consultar, iniciarPortal } from './apoio.mjs';
import { abrirNoMenu, balcaoDoArquivo, esperarFoco, fotografar, inteiroNaTela } from './tela.mjs';

// 12.345.678/0001-95: check digits 9 and 5 (worked out in tests/pdv/configuracao_test.cpp).
const CNPJ = '12345678000195';
const SENHA_PFX = 'senha do pfx';

const pastaTeste = mkdtempSync(path.join(tmpdir(), 'pelmar-nova-'));
let portal;
const pedidosAoPortal = () => portal?.pedidos() ?? [];

// The shop's A1 certificate for its own CNPJ, as a certifying authority would hand it over.
function gerarCertificado() {
  const chave = path.join(pastaTeste, 'chave.pem');
  const cert = path.join(pastaTeste, 'cert.pem');
  const pfx = path.join(pastaTeste, 'loja.pfx');
  execFileSync('openssl', ['req', '-x509', '-newkey', 'rsa:2048', '-nodes', '-keyout', chave, '-out', cert, '-days', '365',
    '-subj', `/C=BR/O=ICP-Brasil/CN=MERCADO NOVO LTDA:${CNPJ}`], { stdio: 'ignore' });
  execFileSync('openssl', ['pkcs12', '-export', '-inkey', chave, '-in', cert, '-out', pfx, '-passout', `pass:${SENHA_PFX}`,
    '-keypbe', 'AES-256-CBC', '-certpbe', 'AES-256-CBC', '-macalg', 'sha256'], { stdio: 'ignore' });
  return pfx;
}

after(() => {
  portal?.parar();
  rmSync(pastaTeste, { recursive: true, force: true });
});

const balcao = balcaoDoArquivo({ preparar: async () => ({ ambiente: { PELMAR_PORTAL_URL: (portal = await iniciarPortal(pastaTeste)).endereco } }) });
const banco = () => bancoDaEmpresa(balcao.programa.dados);
const um = (sql) => consultar(banco(), sql)[0];

// Ctrl+A and the new text, in the field the focus is on.
async function redigitar(pagina, texto) {
  await pagina.keyboard.press('Control+a');
  await pagina.keyboard.type(texto);
}

// Tab until the focus is on `id` (the tab's own order), at most `limite` presses.
async function tabAte(pagina, id, limite = 40) {
  for (let i = 0; i < limite; i++) {
    if ((await pagina.evaluate(() => document.activeElement?.id)) === id) return;
    await pagina.keyboard.press('Tab');
  }
  assert.fail(`o foco não chegou a #${id}`);
}

async function abaDeConfiguracoes(pagina, id) {
  for (let i = 0; i < 10; i++) {
    if (await pagina.locator(`#config-aba-${id}`).isVisible()) return;
    await pagina.keyboard.press('PageDown');
  }
  assert.fail(`a aba ${id} não apareceu`);
}

test('instalação nova: empresa, certificado, impressora e mensagens pela tela', async () => {
  const { programa, pagina, t } = balcao;
  await pagina.clock.install();
  await pagina.goto(programa.endereco);
  await esperarFoco(pagina, 'login-usuario');
  await t.digitar('admin');
  await t.tecla('Tab');
  await t.ler('admin');
  await esperarFoco(pagina, 'senha-nova');
  await t.digitar('dono-2024');
  await t.tecla('Tab');
  await t.ler('dono-2024');
  await pagina.locator('#dialogo-valor').waitFor();
  await t.tecla('Escape');
  await esperarFoco(pagina, 'codigo-barras');
  // The ask at start went nowhere: no CNPJ, no key. Nothing shown for it.
  assert.equal(await pagina.locator('#status-mensagens').isVisible(), false);

  // ---- the company: a wrong CNPJ refused on its tab, nothing of the record saved ----
  await abrirNoMenu(pagina, '7', '#dialogo-configuracoes');
  await esperarFoco(pagina, 'config-empresa-razao_social');
  assert.equal(await pagina.locator('#config-empresa-razao_social').inputValue(), 'Minha Empresa');
  await redigitar(pagina, 'Mercado Novo Ltda');
  await t.tecla('Tab', 'Tab');
  await esperarFoco(pagina, 'config-empresa-cnpj');
  await t.digitar('12.345.678/0001-96');
  await t.tecla('Tab');
  await t.digitar('110042490114');
  await t.tecla('Enter');
  await pagina.locator('#config-erro', { hasText: 'CNPJ inválido: confira os dígitos.' }).waitFor();
  assert.ok(await pagina.locator('#config-aba-empresa').isVisible());
  assert.deepEqual(um('SELECT razao_social, cnpj FROM empresas'), { razao_social: 'Minha Empresa', cnpj: null });
  await pagina.locator('#config-empresa-cnpj').focus();
  await redigitar(pagina, '12.345.678/0001-95');
  // The state: the authority the notes go to.
  await pagina.locator('#config-empresa-uf').focus();
  await t.digitar('SP');
  await t.tecla('Tab');
  await t.digitar('3550308');
  await fotografar(pagina, 'configuracoes_empresa', () => inteiroNaTela(pagina, '#dialogo-configuracoes button[type=submit]'));

  // ---- the certificate: sent with the password typed on the tab, tested, the authority asked ----
  await t.tecla('PageDown');
  await esperarFoco(pagina, 'config-certificado-senha_certificado');
  await t.digitar(SENHA_PFX);
  // The operating system's file chooser is the one step a page cannot drive by keys.
  await pagina.locator('#config-certificado-arquivo').setInputFiles(gerarCertificado());
  await tabAte(pagina, 'config-certificado-enviar');
  await t.tecla('Enter');
  await pagina.locator('#config-certificado-situacao', { hasText: 'Certificado guardado em' }).waitFor();
  const empresa = um('SELECT razao_social, cnpj, caminho_certificado, senha_certificado FROM empresas');
  assert.equal(empresa.cnpj, CNPJ, 'o CNPJ foi salvo antes, pela mesma tela');
  assert.ok(empresa.caminho_certificado.endsWith(path.join('fiscal', CNPJ, 'certificado_a1.pfx')), empresa.caminho_certificado);
  assert.ok(!empresa.senha_certificado.includes(SENHA_PFX), 'senha guardada em claro');
  assert.deepEqual(readFileSync(empresa.caminho_certificado), readFileSync(path.join(pastaTeste, 'loja.pfx')));
  assert.equal(await pagina.locator('#config-certificado-senha_certificado').inputValue(), '');
  await tabAte(pagina, 'config-certificado-testar');
  await t.tecla('Enter');
  await pagina.locator('#config-certificado-situacao', { hasText: 'Titular: MERCADO NOVO LTDA' }).waitFor();
  assert.match(await pagina.locator('#config-certificado-situacao').innerText(), /Vence em 36[45] dia/);
  assert.ok(!(await pagina.locator('#config-certificado-situacao').innerText()).includes('não confere'));
  await t.tecla('Tab');
  await t.tecla('Enter');
  await pagina.locator('#config-servico-situacao', { hasText: 'SEFAZ (NF-e): 107' }).waitFor();
  await fotografar(pagina, 'configuracoes_certificado', () => inteiroNaTela(pagina, '#config-servico-situacao'));

  // ---- NFC-e: series, next number and the CSC, kept protected ----
  await t.tecla('PageDown');
  await esperarFoco(pagina, 'config-nfce-serie_nfce');
  await pagina.locator('#config-nfce-nfce_65').focus();
  await t.tecla('Space');
  await pagina.locator('#config-nfce-csc').focus();
  await t.digitar('CSC-DA-LOJA-NOVA');
  await pagina.locator('#config-nfce-proximo_numero_nfce').focus();
  await redigitar(pagina, '120');

  // ---- the printer on a file port ----
  const porta = path.join(programa.dados, 'recibos.bin');
  await abaDeConfiguracoes(pagina, 'impressora');
  await esperarFoco(pagina, 'config-impressora-ativo');
  await t.tecla('Space');
  await pagina.locator('#config-impressora-porta').focus();
  await t.digitar(porta);
  await t.tecla('Enter');
  await pagina.locator('#dialogo-configuracoes').waitFor({ state: 'hidden' });
  assert.deepEqual(um('SELECT razao_social, cnpj, inscricao_estadual, nfce_65, proximo_numero_nfce FROM empresas'), {
    razao_social: 'Mercado Novo Ltda', cnpj: CNPJ, inscricao_estadual: '110042490114', nfce_65: 1, proximo_numero_nfce: 120,
  });
  assert.ok(!um('SELECT csc FROM empresas').csc.includes('CSC-DA-LOJA'), 'CSC guardado em claro');
  assert.deepEqual(um('SELECT ativo, porta FROM configuracoes_impressora'), { ativo: 1, porta });
  assert.equal(await pagina.locator('#empresa').innerText(), 'Mercado Novo Ltda');

  // The test page from the printer tab, its result shown there.
  await abrirNoMenu(pagina, '7', '#dialogo-configuracoes');
  await abaDeConfiguracoes(pagina, 'impressora');
  await tabAte(pagina, 'config-impressora-testar');
  await t.tecla('Enter');
  await pagina.locator('#config-impressora-situacao', { hasText: `Página de teste impressa em ${porta}.` }).waitFor();
  // The ruler of the test page, as wide as the paper's 48 columns.
  assert.ok(readFileSync(porta).toString('latin1').includes('123456789012345678901234567890123456789012345678'));
  await fotografar(pagina, 'configuracoes_impressora', () => inteiroNaTela(pagina, '#config-impressora-situacao'));

  // ---- the portal key, then a message that arrives by itself ----
  await abaDeConfiguracoes(pagina, 'portal');
  await esperarFoco(pagina, 'config-portal-chave');
  await t.digitar('chave da loja nova');
  await t.tecla('Tab', 'Enter');
  await pagina.locator('#config-portal-situacao', { hasText: 'Chave de acesso guardada.' }).waitFor();
  await t.tecla('Escape');
  await esperarFoco(pagina, 'codigo-barras');
  writeFileSync(
    path.join(pastaTeste, 'roteiro.json'),
    JSON.stringify([{ status: 200, corpo: JSON.stringify({ mensagens: [
      { id: 7, titulo: 'Bem-vindo', corpo: 'Sua loja está pronta para vender.', tipo: 'Informativo', criado_em: '2026-12-20T10:00:00Z' },
    ] }) }]),
  );
  const antes = pedidosAoPortal().length;
  await pagina.clock.runFor(15 * 60 * 1000);
  await pagina.locator('.aviso', { hasText: '1 mensagem nova do suporte.' }).waitFor();
  await pagina.locator('#status-mensagens-total', { hasText: '1' }).waitFor();
  const pedido = pedidosAoPortal().slice(antes).at(-1);
  assert.deepEqual([pedido.consulta.cnpj, pedido.consulta.chave], [[CNPJ], ['chave da loja nova']]);
  assert.deepEqual(consultar(banco(), 'SELECT portal_id, lida FROM mensagens_recebidas'), [{ portal_id: 7, lida: 0 }]);
  await abrirNoMenu(pagina, '8', '#dialogo-mensagens');
  const mensagem = pagina.locator('.mensagem-portal', { hasText: 'Bem-vindo' });
  await mensagem.waitFor();
  await fotografar(pagina, 'mensagens_nova', () => inteiroNaTela(pagina, '#dialogo-mensagens button[type=submit]'));
  await pagina.waitForFunction(() => document.activeElement?.classList.contains('mensagem-portal'));
  await t.tecla('Enter');
  await pagina.locator('#mensagens-vazio').waitFor({ state: 'visible' });
  assert.deepEqual(consultar(banco(), 'SELECT lida FROM mensagens_recebidas'), [{ lida: 1 }]);
  assert.equal(await pagina.locator('#status-mensagens').isVisible(), false);
  await t.tecla('Escape');
  await esperarFoco(pagina, 'codigo-barras');
});

// ---- the synchronization against the real server -----------------------------------------------

const PG = process.env.PELMAR_PG_HOST
  ? { host: process.env.PELMAR_PG_HOST, porta: process.env.PELMAR_PG_PORTA, usuario: process.env.PELMAR_PG_USUARIO, senha: process.env.PELMAR_PG_SENHA }
  : null;

function psql(bancoPg, sql) {
  return execFileSync('psql', ['-h', PG.host, '-p', PG.porta, '-U', PG.usuario, '-d', bancoPg, '-At', '-c', sql], {
    env: { ...process.env, PGPASSWORD: PG.senha, PGSSLMODE: 'require', PGCONNECT_TIMEOUT: '10' },
    encoding: 'utf8',
  }).trim();
}

test('sincronização salva e rodada agora contra o PostgreSQL', { skip: PG ? false : 'sem PostgreSQL (defina PELMAR_PG_*; ./testar os define)' }, async () => {
  const { pagina, t } = balcao;
  const bancoPg = `pelmar_e2e_${process.pid}`;
  psql('postgres', `DROP DATABASE IF EXISTS ${bancoPg}`);
  psql('postgres', `CREATE DATABASE ${bancoPg}`);
  try {
    await abrirNoMenu(pagina, '7', '#dialogo-configuracoes');
    await abaDeConfiguracoes(pagina, 'sincronizacao');
    await esperarFoco(pagina, 'config-sincronizacao-ativo');
    await t.tecla('Space');
    const campos = { dispositivo: 'CAIXA-NOVO', host: PG.host, porta: '70000', banco: bancoPg, usuario: PG.usuario, senha: PG.senha };
    for (const [nome, valor] of Object.entries(campos)) {
      await pagina.locator(`#config-sincronizacao-${nome}`).focus();
      await redigitar(pagina, valor);
    }
    // A refused port: said on the tab, nothing of the record saved.
    await t.tecla('Enter');
    await pagina.locator('#config-erro', { hasText: 'Porta não pode ser maior que 65535.' }).waitFor();
    assert.ok(await pagina.locator('#config-aba-sincronizacao').isVisible());
    assert.deepEqual(um('SELECT ativo, host FROM configuracoes_sincronizacao'), { ativo: 0, host: null });
    await pagina.locator('#config-sincronizacao-porta').focus();
    await redigitar(pagina, PG.porta);
    await t.tecla('Enter');
    await pagina.locator('#dialogo-configuracoes').waitFor({ state: 'hidden' });
    const guardada = um('SELECT ativo, host, porta, banco, dispositivo, senha FROM configuracoes_sincronizacao');
    assert.deepEqual({ ...guardada, senha: undefined }, { ativo: 1, host: PG.host, porta: Number(PG.porta), banco: bancoPg, dispositivo: 'CAIXA-NOVO', senha: undefined });
    assert.ok(!guardada.senha.includes(PG.senha), 'senha do servidor guardada em claro');
    await pagina.locator('#status-sincronizacao-texto', { hasText: 'pendente(s) · nunca' }).waitFor();
    const pendentes = Number((await pagina.locator('#status-sincronizacao-texto').innerText()).split(' ')[0]);
    assert.ok(pendentes > 0, 'a instalação nova tem o que enviar');

    // Sync now from the F1 menu; the bar shows the run going on, then its counts.
    await pagina.evaluate(() => {
      window.__textos = [];
      const alvo = document.getElementById('status-sincronizacao-texto');
      new MutationObserver(() => window.__textos.push(alvo.textContent)).observe(alvo, { childList: true, characterData: true, subtree: true });
    });
    await t.tecla('F1');
    await pagina.locator('#dialogo-menu').waitFor();
    await t.tecla('9');
    // The page's clock is the test's: moved on a second at a time, the bar asks for the progress.
    const concluido = pagina.locator('.aviso', { hasText: /Sincronizado: \d+ enviado\(s\), \d+ recebido\(s\), 0 pendente\(s\)\./ });
    for (let i = 0; i < 600 && !(await concluido.count()); i++) {
      await pagina.clock.runFor(1000);
      await new Promise((r) => setTimeout(r, 20));
    }
    const aviso = await pagina.locator('.aviso', { hasText: 'Sincronizado:' }).innerText();
    const enviados = Number(/(\d+) enviado/.exec(aviso)[1]);
    assert.ok(enviados >= pendentes, aviso);
    await pagina.locator('#status-sincronizacao-texto', { hasText: /^0 pendente\(s\) · \d/ }).waitFor();
    assert.ok((await pagina.evaluate(() => window.__textos)).some((x) => x.startsWith('sincronizando… ↑')), 'o progresso não apareceu');
    // The counter stayed usable: the barcode field answers at once.
    await esperarFoco(pagina, 'codigo-barras');

    const local = um('SELECT ultima_sincronizacao, ultimo_erro, enviados FROM configuracoes_sincronizacao');
    assert.ok(local.ultima_sincronizacao);
    assert.equal(local.ultimo_erro, null);
    assert.equal(local.enviados, enviados);
    assert.equal(psql(bancoPg, `SELECT razao_social FROM empresas WHERE cnpj = '${CNPJ}'`), 'Mercado Novo Ltda');
    assert.equal(psql(bancoPg, "SELECT count(*) FROM configuracoes_sincronizacao"), '0', 'o registro local não viaja');
    await fotografar(pagina, 'sincronizacao_barra', () => inteiroNaTela(pagina, '#status-sincronizacao'));
  } finally {
    psql('postgres', `DROP DATABASE IF EXISTS ${bancoPg} WITH (FORCE)`);
  }
});
