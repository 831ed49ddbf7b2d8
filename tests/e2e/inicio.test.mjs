// Start-up refusals of the real program: it says why on stderr, shows no address (so neither a
// page nor a window ever comes up) and ends with its code. The storage is opened first, so a
// broken data folder is reported even where a window was asked for.
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { randomBytes } from 'node:crypto';
import { mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { after, test } from 'node:test';

import { caminhoDoPrograma } from './apoio.mjs';

const pasta = mkdtempSync(path.join(tmpdir(), 'pelmar-inicio-'));
after(() => rmSync(pasta, { recursive: true, force: true }));

function executar(variaveis, argumentos = []) {
  const ambiente = {
    ...process.env,
    LOCALAPPDATA: path.join(pasta, 'dados'),
    PELMAR_PORTA: '0',
    ASAN_OPTIONS: process.env.ASAN_OPTIONS ?? 'detect_leaks=0',
    ...variaveis,
  };
  delete ambiente.DISPLAY;
  delete ambiente.WAYLAND_DISPLAY;
  const r = spawnSync(caminhoDoPrograma(), argumentos, { env: ambiente, encoding: 'utf8', timeout: 60000 });
  return { codigo: r.status, saida: r.stdout, erros: r.stderr };
}

test('sem poder abrir o banco de dados o programa termina com código 1 antes de qualquer janela', () => {
  // A file where the data folder should be: the folder PelmarPDV cannot be created inside it.
  const arquivo = path.join(pasta, 'um_arquivo');
  writeFileSync(arquivo, '');
  for (const modo of ['navegador', 'janela']) {
    const r = executar({ LOCALAPPDATA: arquivo, PELMAR_UI: modo });
    assert.equal(r.codigo, 1, modo);
    assert.equal(r.saida, '', modo);
    assert.ok(r.erros.startsWith('Não foi possível abrir o banco de dados do Pelmar PDV: '), `${modo}: ${r.erros}`);
  }
});

test('um banco que não é banco de dados é recusado com código 1 e fica como estava', () => {
  // The installation file, and the default company file behind a good installation file.
  for (const arquivo of ['pelmar_instalacao.db', 'pelmar_pdv.db']) {
    const dados = path.join(pasta, `corrompido-${arquivo}`);
    mkdirSync(path.join(dados, 'PelmarPDV'), { recursive: true });
    const caminho = path.join(dados, 'PelmarPDV', arquivo);
    const lixo = randomBytes(8192);
    writeFileSync(caminho, lixo);
    const r = executar({ LOCALAPPDATA: dados, PELMAR_UI: 'navegador' });
    assert.equal(r.codigo, 1, arquivo);
    assert.equal(r.saida, '', arquivo);
    assert.match(r.erros, /não pôde ser aberto como banco de dados/, arquivo);
    assert.ok(r.erros.includes(arquivo), `${arquivo}: ${r.erros}`);
    assert.ok(readFileSync(caminho).equals(lixo), `${arquivo} foi alterado`);
  }
});

test('configuração do ambiente mal formada é recusada com mensagem e código 1', () => {
  const casos = [
    [{ PELMAR_UI: 'tela' }, "PELMAR_UI deve ser 'navegador' ou 'janela' (recebido: 'tela').\n"],
    [{ PELMAR_UI: 'janela' }, 'PELMAR_UI=janela, mas não há tela disponível (DISPLAY).\n'],
    [
      { PELMAR_UI: 'navegador', PELMAR_PORTA: '99999' },
      "PELMAR_PORTA deve ser um número de porta entre 0 e 65535 (recebido: '99999').\n",
    ],
  ];
  for (const [variaveis, mensagem] of casos) {
    const r = executar(variaveis);
    assert.deepEqual(r, { codigo: 1, saida: '', erros: mensagem }, JSON.stringify(variaveis));
  }
});

test('o programa não recebe argumentos', () => {
  const r = executar({ PELMAR_UI: 'navegador' }, ['--porta', '80']);
  assert.deepEqual(r, { codigo: 2, saida: '', erros: 'O Pelmar PDV não recebe argumentos; a configuração vem do ambiente.\n' });
});
