// The whole road of a new shop, through the screens alone and from the keyboard, on a fresh
// install: the company's and fiscal data in the back office, its A1 certificate (made here by
// OpenSSL) on the counter's settings screen, the station, two payment forms, a product with its
// NCM, CFOP and CSOSN, a cashier; then the cashier signs in at the counter, sells that product and
// the sale's NFC-e comes back authorized by our NF-e library's test authority. No fixture, no
// SQL: the only thing set beside the program is what the test authority itself knows (the
// shop's NFC-e security code), as the real one would from its own register. Every field is
// reached by Tab and every choice made by keys; what no page can offer to keys is the browser's
// own: its address bar (the program's printed address, opened by `goto`), switching between its
// tabs, and the operating system's file chooser for the certificate (`setInputFiles`).
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { after, test } from 'node:test';

import { bancoDaEmpresa, consultar } from './apoio.mjs';
import {
  abrirNoMenu,
  abrirRetaguarda,
  cadastrarUsuario,
  entrarNaGestao,
  escolherOpcao,
  ligar,
  novoRegistro,
  preencher,
  retaguardaDoArquivo,
  salvar,
  trocarSenhaObrigatoria,
} from './gestao_apoio.mjs';
import { abrirPagamento, esperarFoco, reais, tabAte, teclado } from './tela.mjs';

// 12.345.678/0001-95: check digits 9 and 5.
const CNPJ = '12345678000195';
const SENHA_PFX = 'senha do pfx';
const CSC = 'CSC-LOJA-DO-ZERO-01';
const ID_TOKEN = '000001';

const pasta = mkdtempSync(path.join(tmpdir(), 'pelmar-zero-'));
const autoridade = path.join(pasta, 'sefaz_teste.ini');
writeFileSync(autoridade, `[Falhas]\n\n[CSC]\n${CNPJ} = ${ID_TOKEN}:${CSC}\n`);

function gerarCertificado() {
  const chave = path.join(pasta, 'chave.pem');
  const cert = path.join(pasta, 'cert.pem');
  const pfx = path.join(pasta, 'loja.pfx');
  execFileSync('openssl', ['req', '-x509', '-newkey', 'rsa:2048', '-nodes', '-keyout', chave, '-out', cert, '-days', '365',
    '-subj', `/C=BR/O=ICP-Brasil/CN=MERCADO DO ZERO LTDA:${CNPJ}`], { stdio: 'ignore' });
  execFileSync('openssl', ['pkcs12', '-export', '-inkey', chave, '-in', cert, '-out', pfx, '-passout', `pass:${SENHA_PFX}`,
    '-keypbe', 'AES-256-CBC', '-certpbe', 'AES-256-CBC', '-macalg', 'sha256'], { stdio: 'ignore' });
  return pfx;
}

const r = retaguardaDoArquivo('gestao_nfce', { preparar: async () => ({ ambiente: { PELMAR_EMULADOR_NFE: autoridade } }) });
after(() => rmSync(pasta, { recursive: true, force: true }));

test('da instalação nova à NFC-e autorizada, só pelas telas e pelo teclado', async () => {
  const inicio = Date.now();
  const g = await abrirRetaguarda(r);
  await entrarNaGestao(g, 'admin', 'admin');
  await trocarSenhaObrigatoria(g, 'dono-da-loja');
  await g.locator('#vista-inicio:not([hidden])').waitFor();

  // ---- the company and its fiscal data, on the back office's company page ----
  await abrirNoMenu(g, 'Empresa');
  const empresa = {
    razao_social: 'Mercado do Zero Ltda',
    cnpj: '12.345.678/0001-95',
    inscricao_estadual: '110042490114',
    telefone: '1133334444',
    cep: '01310100',
    logradouro: 'Av. Paulista',
    numero: '1000',
    bairro: 'Bela Vista',
    cidade: 'São Paulo',
    uf: 'SP',
    codigo_ibge_municipio: '3550308',
  };
  for (const [campo, texto] of Object.entries(empresa)) await preencher(g, campo, texto, 'config-empresa');
  await ligar(g, 'nfce_65', true, 'config-parametros');
  await preencher(g, 'csc', CSC, 'config-parametros');
  await preencher(g, 'id_token', ID_TOKEN, 'config-parametros');
  await preencher(g, 'cfop_venda_padrao', '5102', 'config-parametros');
  await preencher(g, 'csosn_padrao', '102', 'config-parametros');
  await g.keyboard.press('F10');
  await g.locator('.aviso', { hasText: 'Configurações salvas.' }).waitFor();
  await g.locator('#form-aviso', { hasText: 'CNPJ gravado' }).waitFor();
  const banco = () => bancoDaEmpresa(r.programa.dados);
  const [gravada] = consultar(banco(), 'SELECT cnpj, nfce_65, uf, codigo_ibge_municipio FROM empresas');
  assert.deepEqual(gravada, { cnpj: CNPJ, nfce_65: 1, uf: 'SP', codigo_ibge_municipio: '3550308' });
  assert.ok(!consultar(banco(), 'SELECT csc FROM empresas')[0].csc.includes(CSC), 'CSC guardado em claro');

  // ---- station, payment forms, product, cashier ----
  await abrirNoMenu(g, 'Cadastro de PDV');
  await novoRegistro(g);
  await preencher(g, 'nome', 'Caixa 1');
  await preencher(g, 'identificador', 'pdv01');
  await escolherOpcao(g, 'modo_estoque', 'Ignorar');
  await salvar(g);
  await abrirNoMenu(g, 'Formas de Pagamento');
  for (const [nome, tipo, ordem] of [
    ['Dinheiro', 'Dinheiro', '1'],
    ['Pix', 'Pix', '2'],
  ]) {
    await novoRegistro(g);
    await preencher(g, 'nome', nome);
    await escolherOpcao(g, 'tipo', tipo);
    await preencher(g, 'ordem', ordem);
    await salvar(g);
  }
  await abrirNoMenu(g, 'Produtos');
  await novoRegistro(g);
  await preencher(g, 'codigo_barras', '7890000000031');
  await preencher(g, 'descricao', 'Café especial 250g');
  await preencher(g, 'preco', '24,90');
  await preencher(g, 'ncm', '09012100');
  await preencher(g, 'cfop_padrao', '5102');
  await preencher(g, 'csosn', '102');
  await salvar(g);
  await cadastrarUsuario(g, { nome: 'Carla Caixa', login: 'carla', senha: 'carla-2024' });

  // ---- the certificate, on the counter's settings screen (the owner's sign-in there) ----
  const c = await r.contexto.newPage();
  const t = teclado(c);
  await c.goto(r.programa.endereco);
  await esperarFoco(c, 'login-usuario');
  await t.digitar('admin');
  await t.tecla('Tab');
  await t.ler('dono-da-loja');
  await c.locator('#dialogo-valor').waitFor();
  await t.tecla('Escape');
  await esperarFoco(c, 'codigo-barras');
  await t.tecla('F1');
  await c.locator('#dialogo-menu').waitFor();
  await t.tecla('7');
  await c.locator('#dialogo-configuracoes').waitFor();
  await esperarFoco(c, 'config-empresa-razao_social');
  assert.equal(await c.locator('#config-empresa-razao_social').inputValue(), 'Mercado do Zero Ltda');
  await t.tecla('PageDown');
  await esperarFoco(c, 'config-certificado-senha_certificado');
  await t.digitar(SENHA_PFX);
  // The operating system's file chooser is the one step a page cannot drive by keys.
  await c.locator('#config-certificado-arquivo').setInputFiles(gerarCertificado());
  await tabAte(c, 'config-certificado-enviar');
  await t.tecla('Enter');
  await c.locator('#config-certificado-situacao', { hasText: 'Certificado guardado em' }).waitFor();
  await t.tecla('Escape');
  await c.locator('#dialogo-configuracoes').waitFor({ state: 'hidden' });

  // The checklist says the fiscal data are in now.
  await g.bringToFront();
  await abrirNoMenu(g, 'Início', 'Primeiros passos');
  await g.locator('#checklist li.feito', { hasText: 'Dados fiscais e certificado' }).waitFor();

  // ---- the cashier sells the product; the NFC-e comes back authorized ----
  await c.bringToFront();
  await esperarFoco(c, 'codigo-barras');
  await t.tecla('F1');
  const sair = c.locator('#menu-opcoes .menu-opcao', { hasText: 'Sair' });
  await sair.waitFor();
  await t.tecla(await sair.getAttribute('data-tecla'));
  await esperarFoco(c, 'login-usuario');
  await t.digitar('carla');
  await t.tecla('Tab');
  await t.ler('carla-2024');
  await c.locator('#dialogo-valor').waitFor();
  await t.ler('50,00');
  await c.locator('#dialogo-valor').waitFor({ state: 'hidden' });
  await esperarFoco(c, 'codigo-barras');
  await c.locator('#status-terminal', { hasText: 'Caixa 1 · PDV01' }).waitFor();
  await t.ler('7890000000031');
  await c.locator('#total-geral', { hasText: reais('24,90') }).waitFor();
  await abrirPagamento(c);
  assert.deepEqual(await c.locator('#pagamento-formas [role=radio]').allTextContents(), ['1Dinheiro', '2Pix']);
  await t.tecla('1');
  await esperarFoco(c, 'pagamento-recebido');
  await t.ler('30');
  await c.locator('#ultima-venda-titulo', { hasText: 'Venda nº 1' }).waitFor();
  const fiscal = c.locator('#ultima-venda-fiscal');
  await fiscal.waitFor();
  assert.match(await fiscal.innerText(), /^NFC-e nº 1 autorizada · protocolo \d{15}$/);
  const segundos = Math.round((Date.now() - inicio) / 1000);
  console.log(`# da instalação nova à NFC-e autorizada só pelo teclado: ${segundos} s (${(segundos / 60).toFixed(1)} min)`);

  const [venda] = consultar(
    banco(),
    'SELECT v.total, s.operador_nome, n.status, n.modelo, n.chave FROM vendas v JOIN notas_saida n ON n.id = v.nota_saida_id JOIN caixa_sessoes s ON s.id = v.caixa_sessao_id',
  );
  assert.deepEqual({ ...venda, chave: venda.chave.slice(0, 2) + venda.chave.slice(6, 20) }, {
    total: 24.9,
    operador_nome: 'Carla Caixa',
    status: 'Autorizada',
    modelo: '65',
    chave: `35${CNPJ}`,
  });
});
