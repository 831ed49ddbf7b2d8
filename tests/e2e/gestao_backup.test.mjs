// The backup page from a fresh folder, keyboard first: a backup now (F2) seen in the history with
// its size and file, a category written afterwards, a restore of that history row after a yes
// that says the program starts again, and the category gone from the company file while the
// safety copy beside it keeps it. An operator whose group lacks the backup key has no entry in
// the menu and is refused by the back end. The page at the window's minimum size, kept as a
// picture.
import assert from 'node:assert/strict';
import { existsSync } from 'node:fs';
import path from 'node:path';
import { test } from 'node:test';

import { ALTURA, LARGURA, bancoDaEmpresa, consultar, pastaDeArtefatos } from './apoio.mjs';
import {
  abrirNoMenu,
  cenarioDaGestao,
  entrarNaGestao,
  grupoComOperador,
  novoRegistro,
  preencher,
  sairDaGestao,
  salvar,
  tokenDe,
  trocarSenhaObrigatoria,
} from './gestao_apoio.mjs';
import { esperarFoco, semRolagem } from './tela.mjs';

const NOME = 'gestao_backup';
const cenario = cenarioDaGestao(NOME);
// The tab and the program, once the scenario's `before` has run.
let g;
let programa;

const empresa = () => bancoDaEmpresa(programa.dados);
const categorias = () => consultar(empresa(), "SELECT nome FROM categorias WHERE nome = 'Hortifruti'").length;

test('backup agora, histórico e restauração depois de confirmar', async () => {
  ({ pagina: g, programa } = cenario);
  await entrarNaGestao(g, 'admin', 'admin');
  await trocarSenhaObrigatoria(g, 'dono-123');
  await g.locator('#vista-inicio:not([hidden])').waitFor();

  await abrirNoMenu(g, 'Backup');
  await g.locator('#backup-vazio:not([hidden])').waitFor();
  await g.keyboard.press('F2');
  await g.locator('#backup-situacao', { hasText: 'Backup gerado em' }).waitFor();
  const linha = g.locator('#backup-linhas tr');
  await linha.first().waitFor();
  assert.equal(await linha.count(), 1);
  const celulas = await linha.first().locator('td').allTextContents();
  assert.match(celulas[1], /^\d+,\d\d MB$/);
  assert.equal(celulas[2], 'Concluído');
  assert.equal(celulas[4], 'Presente');
  const arquivo = await linha.first().getAttribute('data-caminho');
  assert.ok(existsSync(arquivo), arquivo);
  assert.match(path.basename(arquivo), /^pelmar_\d{8}_\d{6}\.db$/);
  await semRolagem(g);
  await g.screenshot({ path: path.join(pastaDeArtefatos(), `${NOME}_historico_${LARGURA}x${ALTURA}.png`) });

  // Written after the copy.
  await abrirNoMenu(g, 'Categorias');
  await novoRegistro(g);
  await preencher(g, 'nome', 'Hortifruti');
  await salvar(g);
  assert.equal(categorias(), 1);

  await abrirNoMenu(g, 'Backup');
  await linha.first().waitFor();
  await esperarFoco(g, 'backup-linhas');
  await g.keyboard.press('Enter');
  await g.locator('#dialogo-confirmar[open]').waitFor();
  assert.match(await g.locator('#confirmar-texto').textContent(), /reiniciado/);
  await g.screenshot({ path: path.join(pastaDeArtefatos(), `${NOME}_confirmar_${LARGURA}x${ALTURA}.png`) });
  await g.keyboard.press('Enter');
  await g.locator('#backup-situacao', { hasText: 'Backup restaurado de' }).waitFor();
  const texto = await g.locator('#backup-situacao').textContent();
  assert.match(texto, /Reinicie o programa/);
  assert.equal(categorias(), 0, 'o banco tem o conteúdo do backup');
  const seguranca = /cópia de segurança do conteúdo anterior está em (\S+\.db)\./.exec(texto)?.[1];
  assert.ok(seguranca && existsSync(seguranca), texto);
  assert.equal(consultar(seguranca, "SELECT nome FROM categorias WHERE nome = 'Hortifruti'").length, 1);
  await g.screenshot({ path: path.join(pastaDeArtefatos(), `${NOME}_restaurado_${LARGURA}x${ALTURA}.png`) });
});

test('sem a chave de backup: fora do menu e recusado', async () => {
  ({ pagina: g, programa } = cenario);
  await grupoComOperador(g, { grupo: 'Atendimento', chave: 'Clientes', nome: 'Maria Souza', login: 'maria', senha: 'maria-123' });

  await sairDaGestao(g);
  await entrarNaGestao(g, 'maria', 'maria-123');
  await g.locator('#vista-inicio:not([hidden])').waitFor();
  const menu = await g.locator('#menu-itens [role=menuitem]').allTextContents();
  assert.ok(menu.includes('Clientes'), JSON.stringify(menu));
  assert.ok(!menu.includes('Backup'), JSON.stringify(menu));
  // The page asking anyway: the back end says no, and nothing is copied.
  const historico = () => consultar(empresa(), 'SELECT count(*) AS n FROM historicos_backup')[0].n;
  const antes = historico();
  const token = tokenDe(programa);
  const r = await g.evaluate(
    async (t) =>
      (await fetch('/gestao/api/executar_backup', { method: 'POST', headers: { 'X-Pelmar-Token': t }, body: '[]' })).json(),
    token,
  );
  assert.equal(r.ok, false);
  assert.equal(r.requer_autorizacao, 'Backup');
  assert.match(r.erro, /^Sem permissão para /);
  assert.equal(historico(), antes);
});
