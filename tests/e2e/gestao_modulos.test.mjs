// The modules screen from a fresh folder: the fifty service-order types the program knows, none
// in use; a type's fields, stages and documents beside the list as the arrows move; Space takes
// a type into use (and out again), as the company file then says.
import assert from 'node:assert/strict';
import path from 'node:path';
import { test } from 'node:test';

import { ALTURA, LARGURA, bancoDaEmpresa, consultar, pastaDeArtefatos } from './apoio.mjs';
import { abrirNoMenu, cenarioDaGestao, entrarNaGestao, trocarSenhaObrigatoria } from './gestao_apoio.mjs';
import { esperarFoco, semRolagem } from './tela.mjs';

const NOME = 'gestao_modulos';
const cenario = cenarioDaGestao(NOME);

test('tipos de ordem de serviço: os campos do escolhido e o Espaço que liga e desliga', async () => {
  const { pagina: g, programa } = cenario;
  const ativo = (chave) =>
    consultar(bancoDaEmpresa(programa.dados), 'SELECT ativo FROM tipos_ordem_servico WHERE chave = ?', chave)[0].ativo;
  await entrarNaGestao(g, 'admin', 'admin');
  await trocarSenhaObrigatoria(g, 'dono-123');
  await g.locator('#vista-inicio:not([hidden])').waitFor();

  await abrirNoMenu(g, 'Módulos de Serviço');
  const linhas = g.locator('#tipos-linhas tr');
  await linhas.first().waitFor();
  assert.equal(await linhas.count(), 50);
  assert.equal(await g.locator('#tipos-linhas tr[data-ativo="true"]').count(), 0);
  await esperarFoco(g, 'tipos-linhas');

  // Down the list to the appliance repairs: its six fields, the first one required.
  const nomes = await g.locator('#tipos-linhas tr td:nth-child(1)').allTextContents();
  const alvo = nomes.indexOf('Eletrodomésticos');
  assert.ok(alvo >= 0, JSON.stringify(nomes));
  for (let i = 0; i < alvo; i++) await g.keyboard.press('ArrowDown');
  await g.locator('#tipo-nome', { hasText: 'Eletrodomésticos' }).waitFor();
  await g.locator('#tipo-campos tr', { hasText: 'Aparelho' }).waitFor();
  const campos = g.locator('#tipo-campos tr');
  assert.equal(await campos.count(), 6);
  assert.deepEqual(await campos.first().locator('td').allTextContents(), ['Aparelho', 'Texto', 'Sim', '']);
  assert.match(await g.locator('#tipo-resumo').textContent(), /Recebido → Diagnóstico/);
  assert.equal(ativo('eletrodomesticos'), 0);

  await g.keyboard.press(' ');
  await g.locator('#tipos-linhas tr.selecionada[data-ativo="true"]', { hasText: 'Eletrodomésticos' }).waitFor();
  assert.equal(ativo('eletrodomesticos'), 1);
  await semRolagem(g);
  await g.screenshot({ path: path.join(pastaDeArtefatos(), `${NOME}_${LARGURA}x${ALTURA}.png`) });
  await g.keyboard.press(' ');
  await g.locator('#tipos-linhas tr.selecionada[data-ativo="false"]', { hasText: 'Eletrodomésticos' }).waitFor();
  assert.equal(ativo('eletrodomesticos'), 0);
});
