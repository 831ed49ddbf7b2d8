// The fiscal documents of the counter, in a shop set up by the fixture program in its fiscal
// mode (a company of São Paulo with an A1 certificate made by OpenSSL and the NFC-e security
// code the test authority of our NF-e library knows), worked from the keyboard: a discounted
// sale whose NFC-e comes out authorized (its DANFCe rendered to a picture, its QR Code read
// back by zbarimg and its key and hash worked out again here); a sale whose NFC-e the
// authority refuses, which prints the plain receipt and is issued again from the last sales
// (F12); an NF-e to a customer completed on screen; and a sale whose NFC-e never reaches the
// authority, issued again later under the same number.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { createHash } from 'node:crypto';
import { existsSync, readdirSync, readFileSync, statSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { test } from 'node:test';

import { bancoDaEmpresa, consultar, pastaDeArtefatos } from './apoio.mjs';
import { abrirPagamento, autorizarNoDialogo, balcaoDoArquivo, esperarFoco, fotografar, inteiroNaTela, reais, entrarAteAbertura } from './tela.mjs';

const FIXTURE = process.env.PELMAR_LOJA_FIXTURE ?? path.join(process.env.PELMAR_BUILD ?? '.', 'loja_fixture');

let loja;
const balcao = balcaoDoArquivo({
  preparar: (dados) => {
    loja = JSON.parse(execFileSync(FIXTURE, ['fiscal'], { env: { ...process.env, LOCALAPPDATA: dados }, encoding: 'utf8' }));
    return { ambiente: { PELMAR_EMULADOR_NFE: loja.fiscal.falhas_sefaz } };
  },
});

const banco = () => bancoDaEmpresa(balcao.programa.dados, loja.empresa.cnpj);
const um = (sql) => consultar(banco(), sql)[0];
const produto = (descricao) => loja.produtos.find((p) => p.descricao.startsWith(descricao));

// The test authority's faults, read afresh by the library at every call.
function falhas(linhas = '') {
  const [id, csc] = [loja.fiscal.id_token, loja.fiscal.csc];
  writeFileSync(loja.fiscal.falhas_sefaz, `[Falhas]\n${linhas}\n\n[CSC]\n${loja.empresa.cnpj} = ${id}:${csc}\n`);
}

// The check digit of an access key: modulus 11 over the 43 digits, weights 2 to 9 from the right.
function digitoDaChave(chave43) {
  let soma = 0;
  let peso = 2;
  for (let i = chave43.length - 1; i >= 0; i--) {
    soma += Number(chave43[i]) * peso;
    peso = peso === 9 ? 2 : peso + 1;
  }
  const resto = soma % 11;
  return resto < 2 ? 0 : 11 - resto;
}

function arquivosPdf(pasta) {
  if (!existsSync(pasta)) return [];
  return readdirSync(pasta, { recursive: true })
    .map((nome) => path.join(pasta, String(nome)))
    .filter((arquivo) => arquivo.endsWith('.pdf') && statSync(arquivo).isFile());
}

// The shop's supervisor allows what the dialog asks for.
const autorizarComoSupervisor = (chave) => autorizarNoDialogo(balcao.pagina, loja.supervisor, chave);

test('NFC-e autorizada de uma venda com desconto, recusada e emitida de novo, e NF-e a um cliente completado na tela', async () => {
  const { programa, pagina, t } = balcao;
  falhas();
  await entrarAteAbertura(pagina, programa, loja.caixa);
  await t.ler('100');
  await pagina.locator('#status-caixa', { hasText: 'aberto nº 1' }).waitFor();
  await esperarFoco(pagina, 'codigo-barras');

  // ---- a discounted sale: 2 × 2,50 + 4,20 = 9,20, less 1,20 by the supervisor ----
  await t.ler(`2*${produto('Agua').codigo_barras}`);
  await pagina.locator('#carrinho-linhas tr').first().waitFor();
  await t.ler(produto('Biscoito').codigo_barras);
  await pagina.locator('#total-geral', { hasText: reais('9,20') }).waitFor();
  await t.tecla('F5');
  await esperarFoco(pagina, 'valor-campo');
  await t.ler('1,20');
  await autorizarComoSupervisor('Descontos');
  await pagina.locator('#total-geral', { hasText: reais('8,00') }).waitFor();
  // The consumer's CPF first: one with a wrong check digit is refused by the back end at once,
  // before anything is recorded (the authority would reject its note, 237); the right one goes on.
  await t.tecla('F10');
  await pagina.locator('#valor-titulo', { hasText: 'CPF/CNPJ na nota?' }).waitFor();
  await esperarFoco(pagina, 'valor-campo');
  await t.ler('529.982.247-52');
  await pagina.locator('#valor-erro', { hasText: 'CPF inválido: confira os dígitos.' }).waitFor();
  assert.equal(um('SELECT count(*) AS n FROM vendas').n, 0);
  assert.equal(um('SELECT count(*) AS n FROM notas_saida').n, 0);
  await t.tecla('Control+a');
  await t.ler('529.982.247-25');
  await pagina.locator('#dialogo-pagamento').waitFor();
  assert.equal(await pagina.locator('#pagamento-documento').innerText(), 'CPF/CNPJ na nota: 529.982.247-25');
  await pagina.locator('#pagamento-nfe', { hasText: 'F2' }).waitFor();
  await t.tecla('1');
  await esperarFoco(pagina, 'pagamento-recebido');
  await t.digitar('10');
  await t.tecla('Enter');
  await pagina.locator('#ultima-venda-titulo', { hasText: 'Venda nº 1' }).waitFor();
  assert.equal(await pagina.locator('#dialogo-supervisor').isVisible(), false, 'a autorização do F5 seguiu com a venda');
  const fiscal = pagina.locator('#ultima-venda-fiscal');
  await fiscal.waitFor();
  assert.match(await fiscal.innerText(), /^NFC-e nº 1 autorizada · protocolo \d{15}$/);
  assert.equal(await fiscal.getAttribute('class'), 'fiscal-venda autorizada');
  assert.equal(await pagina.locator('#ultima-venda-troco').innerText(), `Troco ${reais('2,00')}`);
  await fotografar(pagina, 'nfce_autorizada', () => inteiroNaTela(pagina, '#ultima-venda'));

  const venda1 = um('SELECT id, numero, total, desconto, chave_nfce, nota_saida_id FROM vendas WHERE numero = 1');
  assert.equal(venda1.total, 8);
  assert.equal(venda1.desconto, 1.2);
  const nota1 = um(`SELECT numero, serie, modelo, status, chave, protocolo, valor_total FROM notas_saida WHERE id = ${venda1.nota_saida_id}`);
  assert.deepEqual(
    { numero: nota1.numero, serie: nota1.serie, modelo: nota1.modelo, status: nota1.status, valor_total: nota1.valor_total },
    { numero: '1', serie: '1', modelo: '65', status: 'Autorizada', valor_total: 8 },
  );
  const chave = venda1.chave_nfce;
  assert.equal(nota1.chave, chave);
  // The key worked out again: SP (35), the month of issue, the issuer, model 65, series 001,
  // number 000000001, normal issue (1), the note's eight-digit code and the check digit.
  assert.match(chave, /^\d{44}$/);
  const agora = new Date();
  const aamm = `${String(agora.getFullYear()).slice(2)}${String(agora.getMonth() + 1).padStart(2, '0')}`;
  assert.equal(chave.slice(0, 34), `35${aamm}${loja.empresa.cnpj}65001000000001`);
  assert.equal(chave[34], '1');
  assert.notEqual(chave.slice(35, 43), '00000001', 'o código da nota não repete o número');
  assert.equal(Number(chave[43]), digitoDaChave(chave.slice(0, 43)));
  // An authorized NFC-e is the customer's paper: no plain receipt beside it.
  assert.equal(existsSync(loja.impressora.porta), false, 'nenhum recibo não fiscal foi impresso');

  // The consumer's CPF is in the note the authority authorized.
  assert.equal(um('SELECT cpf_cnpj_consumidor AS c FROM vendas WHERE numero = 1').c, '52998224725');
  const autorizado = readdirSync(path.join(loja.fiscal.pasta_fiscal, 'xml'), { recursive: true })
    .map((nome) => path.join(loja.fiscal.pasta_fiscal, 'xml', String(nome)))
    .find((arquivo) => path.basename(arquivo) === `${chave}-nfe.xml`);
  assert.ok(autorizado, `o XML autorizado da chave ${chave}`);
  assert.match(readFileSync(autorizado, 'utf8'), /<dest>\s*<CPF>52998224725<\/CPF>/);

  // ---- its DANFCe, rendered and read back ----
  const pdfs = arquivosPdf(path.join(loja.fiscal.pasta_fiscal, 'pdf')).filter((a) => path.basename(a).startsWith(chave));
  assert.equal(pdfs.length, 1, `o DANFCe da chave ${chave} em PDF`);
  const imagem = path.join(pastaDeArtefatos(), 'danfce_venda_1');
  execFileSync('pdftoppm', ['-png', '-r', '200', '-singlefile', pdfs[0], imagem]);
  const lido = execFileSync('zbarimg', ['--quiet', '--raw', '-Sdisable', '-Sqrcode.enable', `${imagem}.png`], { encoding: 'utf8' }).trim();
  const [endereco, parametros] = lido.split('?p=');
  assert.equal(endereco, 'https://www.homologacao.nfce.fazenda.sp.gov.br/NFCeConsultaPublica/Paginas/ConsultaQRCode.aspx');
  const partes = parametros.split('|');
  assert.deepEqual(partes.slice(0, 4), [chave, '2', '2', '1'], 'chave, versão 2, homologação, token sem zeros à esquerda');
  const hash = createHash('sha1').update(`${partes.slice(0, 4).join('|')}${loja.fiscal.csc}`).digest('hex').toUpperCase();
  assert.equal(partes[4], hash);

  // ---- a sale the authority refuses: the plain receipt comes out, the sale stands ----
  falhas('Enviar = rejeitar:225');
  await t.ler(produto('Sabao').codigo_barras);
  await pagina.locator('#total-geral', { hasText: reais('12,90') }).waitFor();
  await abrirPagamento(pagina);
  await t.tecla('2');
  await t.tecla('Enter');
  await pagina.locator('#ultima-venda-titulo', { hasText: 'Venda nº 2' }).waitFor();
  await pagina.locator('#ultima-venda-fiscal.recusada', { hasText: /^NFC-e nº 2 rejeitada: 225 - / }).waitFor();
  await fotografar(pagina, 'nfce_rejeitada', () => inteiroNaTela(pagina, '#ultima-venda'));
  const venda2 = um('SELECT id, total, status, chave_nfce, nota_saida_id FROM vendas WHERE numero = 2');
  assert.deepEqual(venda2, { id: venda2.id, total: 12.9, status: 'Finalizada', chave_nfce: null, nota_saida_id: null });
  assert.ok(readFileSync(loja.impressora.porta).includes(Buffer.from('CUPOM NAO FISCAL', 'latin1')), 'o recibo saiu');
  assert.deepEqual(consultar(banco(), "SELECT numero, status FROM notas_saida WHERE modelo = '65' ORDER BY id"), [
    { numero: '1', status: 'Autorizada' },
    { numero: '2', status: 'Rejeitada' },
  ]);

  // ---- issued again from the last sales (F12), once the authority accepts it ----
  falhas();
  await t.tecla('F12');
  await pagina.locator('#lista-linhas tr.selecionada', { hasText: 'Finalizada' }).waitFor();
  assert.equal(await pagina.locator('#lista-linhas tr.selecionada td').first().innerText(), '2');
  const notasNaLista = await pagina.locator('#lista-linhas tr').evaluateAll((trs) => trs.map((tr) => [tr.cells[0].innerText, tr.cells[5].innerText]));
  assert.deepEqual(notasNaLista, [
    ['2', ''],
    ['1', 'NFC-e 1 Autorizada'],
  ]);
  await t.tecla('F7');
  await pagina.locator('#lista-linhas tr.selecionada', { hasText: 'NFC-e 3 Autorizada' }).waitFor();
  await fotografar(pagina, 'nfce_emitida_de_novo');

  // ---- the DANFCe of sale 1 printed again from the same list, at the DANFCe's printer ----
  const danfce = () => (existsSync(loja.fiscal.impressora_danfce) ? readFileSync(loja.fiscal.impressora_danfce) : Buffer.alloc(0));
  const vezes = (bytes, texto) => {
    let n = 0;
    for (let i = bytes.indexOf(texto); i >= 0; i = bytes.indexOf(texto, i + 1)) n++;
    return n;
  };
  const naEmissao = vezes(danfce(), chave);
  assert.ok(naEmissao > 0, 'o DANFCe da venda 1 saiu na emissão');
  await t.tecla('ArrowDown');
  await pagina.locator('#lista-linhas tr.selecionada', { hasText: 'NFC-e 1 Autorizada' }).waitFor();
  await t.tecla('F9');
  await pagina.locator('.aviso', { hasText: 'DANFCe da venda nº 1 impresso de novo.' }).waitFor();
  assert.equal(vezes(danfce(), chave), 2 * naEmissao, 'o mesmo DANFCe mais uma vez');
  assert.equal(um("SELECT count(*) AS n FROM notas_saida WHERE modelo = '65'").n, 3, 'nada foi emitido de novo');
  await t.tecla('Escape');
  await esperarFoco(pagina, 'codigo-barras');
  await pagina.locator('#ultima-venda-fiscal.autorizada', { hasText: /^NFC-e nº 3 autorizada/ }).waitFor();
  const reemitida = um('SELECT chave_nfce, nota_saida_id FROM vendas WHERE numero = 2');
  assert.equal(um(`SELECT numero, status, chave FROM notas_saida WHERE id = ${reemitida.nota_saida_id}`).chave, reemitida.chave_nfce);
  assert.equal(reemitida.chave_nfce.slice(20, 34), '65001000000003');

  // ---- an NF-e to the shop's customer, whose address is completed on screen ----
  await t.ler(produto('Biscoito').codigo_barras);
  await pagina.locator('#total-geral', { hasText: reais('4,20') }).waitFor();
  await abrirPagamento(pagina);
  await t.tecla('F2');
  await pagina.locator('#dialogo-nfe').waitFor();
  await esperarFoco(pagina, 'nfe-documento');
  await t.ler('529.982.247-25');
  await pagina.locator('#nfe-cadastro').waitFor();
  assert.equal(await pagina.locator('#nfe-situacao').innerText(), 'Maria Cliente: complete o cadastro para a NF-e.');
  assert.ok((await pagina.locator('#nfe-pendencias li').allTextContents()).includes('Endereço do cliente'));
  assert.equal(await pagina.locator('#nfe-nome').inputValue(), 'Maria Cliente');
  await fotografar(pagina, 'nfe_destinatario_incompleto', () => inteiroNaTela(pagina, '#dialogo-nfe'));
  await pagina.locator('#nfe-logradouro').focus();
  await t.digitar('Rua das Flores');
  await t.tecla('Tab');
  await t.digitar('12');
  await t.tecla('Tab');
  await t.digitar('Centro');
  await t.tecla('Tab');
  await t.digitar('20040-002');
  await t.tecla('Tab');
  await t.digitar('RJ');
  await t.tecla('Tab');
  await t.digitar('Rio de Janeiro');
  await t.tecla('Tab');
  await t.ler('3304557');
  await pagina.locator('#dialogo-nfe').waitFor({ state: 'hidden' });
  await pagina.locator('#pagamento-nfe.escolhido', { hasText: 'NF-e para Maria Cliente (52998224725)' }).waitFor();
  await fotografar(pagina, 'pagamento_com_nfe', async () => {
    await inteiroNaTela(pagina, '#pagamento-nfe');
    await inteiroNaTela(pagina, '#dialogo-pagamento button[type=submit]');
  });
  await pagina.locator('#pagamento-formas [role=radio]').first().focus();
  await t.tecla('2');
  await t.tecla('Enter');
  await pagina.locator('#ultima-venda-titulo', { hasText: 'Venda nº 3' }).waitFor();
  await pagina.locator('#ultima-venda-fiscal.autorizada', { hasText: /^NF-e nº 1 autorizada/ }).waitFor();
  await fotografar(pagina, 'nfe_autorizada', () => inteiroNaTela(pagina, '#ultima-venda'));

  const venda3 = um('SELECT nota_saida_id, chave_nfce FROM vendas WHERE numero = 3');
  assert.equal(venda3.chave_nfce, null, 'a chave da venda é a da NFC-e');
  const nfe = um(`SELECT modelo, numero, status, cliente_id, chave FROM notas_saida WHERE id = ${venda3.nota_saida_id}`);
  assert.deepEqual(
    { modelo: nfe.modelo, numero: nfe.numero, status: nfe.status, cliente_id: nfe.cliente_id },
    { modelo: '55', numero: '1', status: 'Autorizada', cliente_id: loja.cliente.id },
  );
  assert.equal(nfe.chave.slice(20, 34), '55001000000001');
  // ---- a sale whose NFC-e cannot reach the authority: issued offline, sent when it is back ----
  falhas('Enviar = sem_conexao');
  await t.ler(produto('Agua').codigo_barras);
  await pagina.locator('#total-geral', { hasText: reais('2,50') }).waitFor();
  await abrirPagamento(pagina);
  await t.tecla('2');
  await t.tecla('Enter');
  await pagina.locator('#ultima-venda-titulo', { hasText: 'Venda nº 4' }).waitFor();
  await pagina.locator('#ultima-venda-fiscal.autorizada', {
    hasText: 'NFC-e nº 4 emitida em contingência · pendente de autorização',
  }).waitFor();
  await fotografar(pagina, 'nfce_contingencia', () => inteiroNaTela(pagina, '#ultima-venda'));
  assert.ok(!readFileSync(loja.impressora.porta).includes(Buffer.from('Venda 4', 'latin1')), 'nenhum recibo não fiscal da venda 4');
  const venda4 = um('SELECT nota_saida_id, chave_nfce FROM vendas WHERE numero = 4');
  // The consumer holds the key at once: emission type 9 (offline) at its 35th digit.
  assert.equal(venda4.chave_nfce.length, 44);
  assert.equal(venda4.chave_nfce[34], '9');
  assert.equal(um(`SELECT status FROM notas_saida WHERE id = ${venda4.nota_saida_id}`).status, 'Contingencia');
  // Back online: the operator sends the waiting note from the menu; same number, same key.
  falhas();
  await pagina.locator('#status-contingencia:not([hidden])').waitFor();
  await t.tecla('F1');
  await pagina.locator('#dialogo-menu').waitFor();
  await t.tecla('5');
  await pagina.locator('#status-contingencia').waitFor({ state: 'hidden' });
  await esperarFoco(pagina, 'codigo-barras');
  assert.deepEqual(um(`SELECT status, chave FROM notas_saida WHERE id = ${venda4.nota_saida_id}`), {
    status: 'Autorizada',
    chave: venda4.chave_nfce,
  });
  assert.deepEqual(consultar(banco(), "SELECT numero, status FROM notas_saida WHERE modelo = '65' ORDER BY id"), [
    { numero: '1', status: 'Autorizada' },
    { numero: '2', status: 'Rejeitada' },
    { numero: '3', status: 'Autorizada' },
    { numero: '4', status: 'Autorizada' },
  ]);

  // Completing the address kept the rest of the customer: her credit limit, her role.
  assert.deepEqual(consultar(banco(), `SELECT e_cliente, limite_credito, cpf_cnpj FROM pessoas WHERE id = ${loja.cliente.id}`), [
    { e_cliente: 1, limite_credito: 500, cpf_cnpj: '52998224725' },
  ]);
  assert.deepEqual(
    consultar(banco(), `SELECT logradouro, numero, bairro, cep, cidade, uf, cod_municipal FROM pessoa_enderecos WHERE pessoa_id = ${loja.cliente.id}`),
    [{ logradouro: 'Rua das Flores', numero: '12', bairro: 'Centro', cep: '20040-002', cidade: 'Rio de Janeiro', uf: 'RJ', cod_municipal: '3304557' }],
  );
});
