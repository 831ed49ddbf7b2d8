// Start-up refusals of the real program: it says why on stderr, shows no address (so neither a
// page nor a window ever comes up) and ends with its code. The storage is opened first, so a
// broken data folder is reported even where a window was asked for.
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { mkdtempSync, rmSync, writeFileSync } from 'node:fs';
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
