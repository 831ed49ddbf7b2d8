// The back office's service invoices in Chromium, on a shop the fixture program set up to issue
// NFS-e in homologation (an A1 certificate made by OpenSSL, a service order invoiced into its
// draft of 150,00, a draft to a recipient with a wrong CPF, an invoice received from an
// accounting office), through our NFS-e library beside the program. By keyboard: the draft
// previewed and transmitted, then cancelled after two refusals shown in the cancel form (no
// reason; a reason the municipality finds too short); the wrong draft refused by the
// municipality, its reason at the transmit form and on the list; the received invoices listed
// without the municipality's keys. Each step checked in the database too; screenshots at 940 x 620.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import path from 'node:path';
import { test } from 'node:test';

import { ALTURA, LARGURA, bancoDaEmpresa, consultar, pastaDeArtefatos } from './apoio.mjs';
import { abrirNoMenu, abrirRetaguarda, entrarNaGestao, retaguardaDoArquivo } from './gestao_apoio.mjs';
import { esperarFoco, inteiroNaTela, semRolagem } from './tela.mjs';

const NOME = 'gestao_nfse';
const FIXTURE = process.env.PELMAR_LOJA_FIXTURE ?? path.join(process.env.PELMAR_BUILD ?? '.', 'loja_fixture');

let loja;
const r = retaguardaDoArquivo(NOME, {
  preparar: (dados) => {
    loja = JSON.parse(execFileSync(FIXTURE, ['nfse'], { env: { ...process.env, LOCALAPPDATA: dados }, encoding: 'utf8' }));
  },
});

const banco = () => bancoDaEmpresa(r.programa.dados, loja.empresa.cnpj);
const nota = (id) => consultar(banco(), `SELECT * FROM nfse_documentos WHERE id = ${Number(id)}`)[0];
const proximoRps = () => consultar(banco(), 'SELECT proximo_numero_rps AS n FROM empresas')[0].n;
const foto = (g, nome) => g.screenshot({ path: path.join(pastaDeArtefatos(), `${NOME}_${nome}_${LARGURA}x${ALTURA}.png`) });

// The list's rows as the texts of their cells; the number in the first.
const linhas = (g) => g.locator('#nfse-linhas tr').evaluateAll((trs) => trs.map((tr) => [...tr.cells].map((c) => c.textContent)));
const linhaDe = async (g, numero) => (await linhas(g)).find((l) => l[0] === String(numero));

// The arrows down the list to the invoice of `numero`.
async function escolher(g, numero) {
  await esperarFoco(g, 'nfse-linhas');
  const indice = (await linhas(g)).findIndex((l) => l[0] === String(numero));
  assert.ok(indice >= 0, `a NFS-e nº ${numero} não está na lista`);
  const atual = await g.locator('#nfse-linhas tr').evaluateAll((trs) => trs.findIndex((tr) => tr.classList.contains('selecionada')));
  for (let i = atual; i !== indice; i += Math.sign(indice - i)) await g.keyboard.press(indice > i ? 'ArrowDown' : 'ArrowUp');
  await g.locator('#nfse-linhas tr.selecionada td', { hasText: new RegExp(`^${numero}$`) }).first().waitFor();
}

let g;

test('a NFS-e de uma ordem de serviço vista, transmitida e cancelada pela página', async () => {
  g = await abrirRetaguarda(r);
  await entrarNaGestao(g, loja.supervisor.login, loja.supervisor.senha);
  await g.locator('#vista-inicio:not([hidden])').waitFor();
  await abrirNoMenu(g, 'NFS-e Prest', 'NFS-e Prestadas');
  await g.locator('#nfse-situacao', { hasText: 'Ambiente: Homologação · próximo RPS 1/1 · pronta para emitir' }).waitFor();
  await g.locator('#nfse-linhas tr').nth(1).waitFor();
  const { da_ordem: daOrdem, recusada } = loja.nfse;
  // Newest first; the order's invoice carries its services only (the part stays out).
  assert.deepEqual((await linhas(g)).map((l) => [l[0], l[1], l[3], l[4], l[5], l[6]]), [
    [String(recusada.numero), '—', 'Pedro Digito Errado', '80,00', '1,60', 'Rascunho'],
    [String(daOrdem.numero), '—', 'Maria Cliente', '150,00', '3,00', 'Rascunho'],
  ]);
  await escolher(g, daOrdem.numero);
  const discriminacao = await g.locator('#nfse-detalhe dd[data-campo=discriminacao]').innerText();
  assert.match(discriminacao, /^OS #1\nFormatação e instalação do sistema \(qtd [\d.]+\) — R\$ 100\.00\nLimpeza interna/);
  assert.doesNotMatch(discriminacao, /Memória/);
  await semRolagem(g);
  await inteiroNaTela(g, '#barra-teclas');
  await foto(g, 'lista');

  // F6: the RPS that would go, nothing sent.
  await g.keyboard.press('F6');
  await g.locator('#dialogo-nfse-previa[open]').waitFor();
  const ini = await g.locator('#nfse-previa-texto').textContent();
  assert.match(ini, /\[Tomador\]\nCNPJCPF = 52998224725\nRazaoSocial = Maria Cliente/);
  assert.match(ini, /ValorServicos = 150\.00/);
  assert.match(ini, /Discriminacao = OS #1\\nFormatação/);
  await foto(g, 'previa');
  await g.keyboard.press('Escape');
  await esperarFoco(g, 'nfse-linhas');
  assert.equal(nota(daOrdem.id).rps_numero, 0);

  // F2, Enter with the stored password: authorized through our library, numbers recorded.
  await g.keyboard.press('F2');
  await esperarFoco(g, 'nfse-senha');
  assert.match(await g.locator('#nfse-acao-texto').textContent(), /Maria Cliente, R\$ 150,00, vai à prefeitura\./);
  await g.keyboard.press('Enter');
  await g.locator('#avisos', { hasText: 'autorizada, código de verificação' }).waitFor();
  const autorizada = nota(daOrdem.id);
  assert.equal(autorizada.status, 'Autorizada');
  assert.equal(autorizada.rps_numero, 1);
  assert.ok(autorizada.numero > 0 && autorizada.codigo_verificacao && autorizada.protocolo && autorizada.data_autorizacao, JSON.stringify(autorizada));
  assert.equal(proximoRps(), 2);
  await esperarFoco(g, 'nfse-linhas');
  const linha = await linhaDe(g, autorizada.numero);
  assert.deepEqual([linha[1], linha[6]], ['1/1', 'Autorizada']);
  await g.locator('#nfse-detalhe dd[data-campo=codigo_verificacao]', { hasText: autorizada.codigo_verificacao }).waitFor();

  // F8: a cancel without a reason, then one too short for the municipality, each at the form.
  await g.keyboard.press('F8');
  await esperarFoco(g, 'nfse-motivo');
  await g.keyboard.press('Enter');
  await g.locator('#nfse-acao-erro', { hasText: 'Informe o motivo do cancelamento.' }).waitFor();
  await esperarFoco(g, 'nfse-motivo');
  await g.keyboard.type('Erro');
  await g.keyboard.press('Enter');
  await g.locator('#nfse-acao-erro', { hasText: 'A prefeitura não cancelou a NFS-e:' }).waitFor();
  assert.match(await g.locator('#nfse-acao-erro').textContent(), /15/);
  assert.equal(await g.locator('#nfse-motivo').inputValue(), 'Erro');
  assert.equal(nota(daOrdem.id).status, 'Autorizada');
  await semRolagem(g);
  await foto(g, 'cancelar_recusado');

  await esperarFoco(g, 'nfse-motivo');
  await g.keyboard.press('Control+a');
  await g.keyboard.type('Serviço lançado em duplicidade');
  await g.keyboard.press('Enter');
  await g.locator('#avisos', { hasText: `NFS-e nº ${autorizada.numero} cancelada.` }).waitFor();
  const cancelada = nota(daOrdem.id);
  assert.equal(cancelada.status, 'Cancelada');
  assert.ok(cancelada.data_cancelamento);
  assert.equal((await linhaDe(g, autorizada.numero))[6], 'Cancelada');

  // F3: the municipality answers it cancelled; nothing changes here.
  await esperarFoco(g, 'nfse-linhas');
  await g.keyboard.press('F3');
  await esperarFoco(g, 'nfse-senha');
  await g.keyboard.press('Enter');
  await g.locator('#avisos', { hasText: 'Na prefeitura: cancelada' }).waitFor();
  assert.equal(nota(daOrdem.id).status, 'Cancelada');
});

test('a prefeitura recusa a NFS-e de um CPF errado: o motivo no formulário e na lista', async () => {
  const { recusada } = loja.nfse;
  await esperarFoco(g, 'nfse-linhas');
  await escolher(g, recusada.numero);
  await g.keyboard.press('F2');
  await esperarFoco(g, 'nfse-senha');
  await g.keyboard.press('Enter');
  await g.locator('#nfse-acao-erro', { hasText: 'A prefeitura recusou a NFS-e: E61 — CPF/CNPJ do tomador inválido: 52998224726.' }).waitFor();
  assert.ok(await g.locator('#dialogo-nfse[open]').count());
  await foto(g, 'transmitir_recusado');
  const n = nota(recusada.id);
  assert.equal(n.status, 'Rejeitada');
  assert.equal(n.rps_numero, 2);
  assert.match(n.motivo_rejeicao, /^E61 — /);
  assert.equal(proximoRps(), 3);

  await g.keyboard.press('Escape');
  await esperarFoco(g, 'nfse-linhas');
  assert.deepEqual((await linhaDe(g, recusada.numero)).slice(-1), ['Rejeitada']);
  await g.locator('#nfse-detalhe dd[data-campo=motivo_rejeicao]', { hasText: 'CPF/CNPJ do tomador inválido' }).waitFor();
  await g.locator('#nfse-situacao', { hasText: 'próximo RPS 1/3' }).waitFor();
  await semRolagem(g);
  await foto(g, 'rejeitada');
});

test('as NFS-e tomadas: listadas com o prestador, sem as teclas da prefeitura', async () => {
  await abrirNoMenu(g, 'NFS-e Tom', 'NFS-e Tomadas');
  await g.locator('#nfse-linhas tr').first().waitFor();
  assert.equal(await g.locator('#nfse-coluna-pessoa').textContent(), 'Prestador');
  const [tomada] = await linhas(g);
  assert.deepEqual([tomada[0], tomada[3], tomada[4], tomada[6]], ['5521', 'Contabilidade Exata Ltda', '350,00', 'Registrada']);
  const teclas = await g.locator('#barra-teclas').innerText();
  assert.doesNotMatch(teclas, /Transmitir|Cancelar NFS-e/);
  await g.keyboard.press('F2');
  assert.equal(await g.locator('#dialogo-nfse[open]').count(), 0);
  await foto(g, 'tomadas');
});
