// The back office's slips and remittances in Chromium, on a shop the fixture program set up with
// an Itaú collection account and a loopback SMTP server: a credit sale made at the counter (its
// three installments), one installment made a slip from the Boletos page, its PDF opened, the
// slip e-mailed to the test server, and the remittance that carries it generated and downloaded
// from the Remessas page, the file the same bytes the program kept owner-only; then the SMTP
// settings tested from their page. By keyboard, with screenshots of both pages.
import assert from 'node:assert/strict';
import { execFileSync, spawn } from 'node:child_process';
import { mkdtempSync, readFileSync, rmSync, statSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { after, before, test } from 'node:test';

import { ALTURA, LARGURA, abrirChromium, bancoDaEmpresa, consultar, iniciarPrograma, pastaDeArtefatos } from './apoio.mjs';
import { abrirNoMenu, enderecoDaGestao, entrarNaGestao } from './gestao_apoio.mjs';
import { esperarFoco } from './tela.mjs';

const FIXTURE = process.env.PELMAR_LOJA_FIXTURE ?? path.join(process.env.PELMAR_BUILD ?? '.', 'loja_fixture');
const SERVIDOR_SMTP = path.join(import.meta.dirname, '..', 'services', 'comunicacao', 'servidor_smtp.py');

let smtp;
let programa;
let navegador;
let contexto;
let loja;
const falhasDaPagina = [];

// The test SMTP server in clear without login (no password travels): its port once it listens.
function iniciarSmtp() {
  const pasta = mkdtempSync(path.join(tmpdir(), 'pelmar-smtp-'));
  const filho = spawn('/usr/bin/python3', [SERVIDOR_SMTP, '--modo', 'plano', '--pasta', pasta], { stdio: ['pipe', 'pipe', 'inherit'] });
  const porta = new Promise((resolve, reject) => {
    let saida = '';
    filho.stdout.on('data', (d) => {
      saida += d;
      const achado = /PORTA (\d+)/.exec(saida);
      if (achado) resolve(Number(achado[1]));
    });
    filho.on('exit', (c) => reject(new Error(`o servidor SMTP terminou (${c})`)));
  });
  return {
    pasta,
    porta,
    mensagem: (n) => JSON.parse(readFileSync(path.join(pasta, `mensagem-${n}.json`), 'utf8')),
    parar() {
      filho.stdin.end();
      filho.kill();
      rmSync(pasta, { recursive: true, force: true });
    },
  };
}

const banco = () => bancoDaEmpresa(programa.dados, loja.empresa.cnpj);

// A call of the counter's bridge, as its page makes it.
async function balcao(operacao, ...argumentos) {
  const token = /#token=(.*)$/.exec(programa.endereco)[1];
  const base = programa.endereco.replace(/\/#token=.*$/, '');
  const r = await fetch(`${base}/api/${operacao}`, {
    method: 'POST',
    headers: { 'Content-Type': 'application/json', 'X-Pelmar-Token': token },
    body: JSON.stringify(argumentos),
  });
  return r.json();
}

before(async () => {
  smtp = iniciarSmtp();
  const porta = await smtp.porta;
  programa = await iniciarPrograma({
    preparar: (dados) => {
      loja = JSON.parse(
        execFileSync(FIXTURE, ['cobranca'], { env: { ...process.env, LOCALAPPDATA: dados, PELMAR_SMTP_PORTA: String(porta) }, encoding: 'utf8' }),
      );
    },
  });
  navegador = await abrirChromium();
  contexto = await navegador.newContext({ viewport: { width: LARGURA, height: ALTURA }, acceptDownloads: true });
  contexto.on('page', (p) => p.on('pageerror', (e) => falhasDaPagina.push(e.message)));
});

after(async () => {
  for (const [i, p] of (contexto?.pages() ?? []).entries()) {
    await p.screenshot({ path: path.join(pastaDeArtefatos(), `gestao_cobranca_fim_${i}.png`) }).catch(() => {});
  }
  await contexto?.close();
  await navegador?.close();
  const fim = await programa?.parar();
  smtp?.parar();
  assert.equal(fim?.codigo, 0, `o programa não terminou bem: ${JSON.stringify(fim)}`);
  assert.deepEqual(falhasDaPagina, [], 'erros de script na página');
});

test('da venda a prazo ao arquivo da remessa, pelas páginas da retaguarda', async () => {
  // The credit sale at the counter: 2 × 12,90 in three installments of 8,60.
  assert.equal((await balcao('entrar', loja.caixa.login, loja.caixa.senha)).ok, true);
  assert.equal((await balcao('abrir_caixa', '0')).ok, true);
  const sabao = loja.produtos.find((p) => p.descricao.startsWith('Sabao'));
  const venda = await balcao(
    'finalizar_venda',
    [{ produto_id: sabao.id, quantidade: '2' }],
    'Crediario',
    loja.cliente.id,
    '',
    '0',
    0,
    loja.condicao_crediario.id,
  );
  assert.equal(venda.ok, true, JSON.stringify(venda));

  const g = await contexto.newPage();
  await g.goto(enderecoDaGestao(programa.endereco));
  await entrarNaGestao(g, loja.supervisor.login, loja.supervisor.senha);
  await g.locator('#vista-inicio:not([hidden])').waitFor();

  // Boletos: the three installments; the first becomes a slip (F2).
  await abrirNoMenu(g, 'Boletos');
  await g.locator('#parcelas-linhas tr').nth(2).waitFor();
  const primeira = await g.locator('#parcelas-linhas tr').first().evaluate((tr) => [...tr.cells].map((c) => c.textContent));
  assert.equal(primeira[0], 'Maria Cliente');
  assert.equal(primeira[2], '1');
  assert.equal(primeira[4], '8,60');
  await esperarFoco(g, 'parcelas-linhas');
  await g.keyboard.press('F2');
  await g.locator('#avisos', { hasText: 'Boleto 12345678-0 emitido' }).waitFor();
  await g.locator('#parcelas-linhas tr').nth(1).waitFor();
  assert.equal(await g.locator('#parcelas-linhas tr').count(), 2);
  const [boleto] = consultar(banco(), 'SELECT id, valor, linha_digitavel, nosso_numero FROM boletos');
  assert.equal(boleto.nosso_numero, '12345678');
  assert.equal(Number(boleto.valor), 8.6);
  assert.match(boleto.linha_digitavel, /^34191\.09123 /);
  await g.screenshot({ path: path.join(pastaDeArtefatos(), 'gestao_boletos.png') });

  // Its PDF in a tab of its own (F5).
  await g.locator('#boletos-linhas tr').first().click();
  const [aba] = await Promise.all([contexto.waitForEvent('page'), g.keyboard.press('F5')]);
  await aba.waitForLoadState();
  const pdf = Buffer.from(await aba.evaluate(async () => [...new Uint8Array(await (await fetch(location.href)).arrayBuffer())]));
  assert.equal(pdf.subarray(0, 5).toString('latin1'), '%PDF-');
  const arquivoPdf = path.join(pastaDeArtefatos(), 'gestao_boleto.pdf');
  writeFileSync(arquivoPdf, pdf);
  const texto = execFileSync('pdftotext', ['-layout', arquivoPdf, '-'], { encoding: 'utf8' });
  assert.ok(texto.includes(boleto.linha_digitavel), 'o PDF não traz a linha digitável');
  assert.ok(texto.includes('Maria Cliente'), 'o PDF não traz o pagador');
  execFileSync('pdftoppm', ['-png', '-r', '60', '-singlefile', arquivoPdf, path.join(pastaDeArtefatos(), 'gestao_boleto')]);
  await aba.close();

  // By e-mail (F6) to the payer's registered address, offered in the dialog.
  await g.bringToFront();
  await g.locator('#boletos-linhas').focus();
  await g.keyboard.press('F6');
  await esperarFoco(g, 'cobranca-valor');
  assert.equal(await g.locator('#cobranca-valor').inputValue(), loja.cobranca.email_cliente);
  await g.keyboard.press('Enter');
  await g.locator('#avisos', { hasText: `Boleto enviado para ${loja.cobranca.email_cliente}.` }).waitFor();
  const mensagem = smtp.mensagem(1);
  assert.deepEqual(mensagem.rcpt_tos, [loja.cobranca.email_cliente]);
  assert.equal(mensagem.partes[1].tipo, 'application/pdf');
  assert.equal(mensagem.partes[1].nome, 'boleto-12345678.pdf');
  assert.match(mensagem.texto, /Olá, Maria Cliente\./);
  await g.locator('#boletos-linhas tr td', { hasText: 'E-mail enviado' }).waitFor();

  // A refusal stays in its dialog, with what was typed: a date the slip cannot take (F7).
  await g.locator('#boletos-linhas').focus();
  await g.keyboard.press('F7');
  await esperarFoco(g, 'cobranca-valor');
  await g.keyboard.press('Control+a');
  await g.keyboard.type('amanhã');
  await g.keyboard.press('Enter');
  await g.locator('#cobranca-erro', { hasText: 'Data inválida: amanhã.' }).waitFor();
  assert.equal(await g.locator('#cobranca-valor').inputValue(), 'amanhã');
  await g.keyboard.press('Escape');
  await g.waitForFunction(() => !document.querySelector('#dialogo-cobranca').open);
  assert.equal(consultar(banco(), `SELECT linha_digitavel FROM boletos WHERE id = ${boleto.id}`)[0].linha_digitavel, boleto.linha_digitavel);

  // Remessas: the next file carries that one slip; generated (F10, confirmed) and downloaded.
  await abrirNoMenu(g, 'Remessas', 'Remessas CNAB');
  await g.locator('#remessa-resumo', { hasText: '1 boleto(s) a registrar' }).waitFor();
  await g.screenshot({ path: path.join(pastaDeArtefatos(), 'gestao_remessas.png') });
  await g.keyboard.press('F10');
  await g.locator('#dialogo-confirmar[open]').waitFor();
  const [baixado] = await Promise.all([g.waitForEvent('download'), g.keyboard.press('Enter')]);
  const destino = path.join(pastaDeArtefatos(), baixado.suggestedFilename());
  await baixado.saveAs(destino);
  const [remessa] = consultar(banco(), 'SELECT nome_arquivo, caminho_arquivo FROM remessas_boleto');
  assert.equal(baixado.suggestedFilename(), remessa.nome_arquivo);
  const guardado = readFileSync(remessa.caminho_arquivo);
  assert.deepEqual(readFileSync(destino), guardado);
  assert.equal(guardado.subarray(0, 3).toString('latin1'), '341');
  assert.equal(statSync(remessa.caminho_arquivo).mode & 0o777, 0o600);
  const [carregado] = consultar(banco(), `SELECT status, remessa_boleto_id FROM boletos WHERE id = ${boleto.id}`);
  assert.equal(carregado.status, 'Remessa');
  await g.locator('#remessas-linhas tr td', { hasText: remessa.nome_arquivo }).waitFor();
  await g.locator('#remessa-resumo', { hasText: '0 boleto(s) a registrar' }).waitFor();

  // The SMTP settings page tests the stored settings with the server (F6).
  await abrirNoMenu(g, 'E-mail (SMTP)', 'E-mail');
  await g.keyboard.press('F6');
  await g.locator('#form-aviso', { hasText: `Conexão estabelecida. (127.0.0.1:${await smtp.porta}` }).waitFor();
});
