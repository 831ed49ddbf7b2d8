// Reads a remittance file the way a bank's systems would: each record is cut into fields by the
// community's CNAB layout descriptions (@banco-br/cnab_yaml, cut by @banco-br/nodejs-cnab), every
// numeric field must hold digits only, and every field that carries data is checked against the
// titles the file was made from. Where the community layout is wrong against the bank's manual,
// the check says so (a NOTA line) and applies the manual's rule instead.
//
//   node conferir.mjs entrada.json arquivo.rem     exit 0 when every field agrees
import fs from 'node:fs';
import path from 'node:path';
import { createRequire } from 'node:module';

const require = createRequire(import.meta.url);
let utils;
let pastaYaml;
try {
  utils = require('@banco-br/nodejs-cnab/dist/lib/utils.js');
  pastaYaml = path.dirname(require.resolve('@banco-br/cnab_yaml/package.json'));
} catch {
  console.error('Pacotes npm ausentes: rode "npm install" em tests/boleto/cnab_js (o ./testar faz isso).');
  process.exit(2);
}

const [arquivoEntrada, arquivoRemessa] = process.argv.slice(2);
const entrada = JSON.parse(fs.readFileSync(arquivoEntrada, 'utf8'));
const bytes = fs.readFileSync(arquivoRemessa).toString('latin1');
const falhas = [];
const notas = new Set();
let conferidos = 0;
const falha = (m) => falhas.push(m);

// ---- Values as the bank reads them, worked out from the input alone ----

const digitos = (s) => String(s ?? '').replace(/\D/g, '');
const num = (s, n) => {
  const d = digitos(s);
  return d.length > n ? d.slice(-n) : d.padStart(n, '0');
};
const zeros = (n) => '0'.repeat(n);
const brancos = (n) => ' '.repeat(n);
const simples = (s) =>
  String(s ?? '').normalize('NFKD').replace(/\p{M}/gu, '').replace(/[^\x20-\x7E]/gu, ' ').toUpperCase();
const txt = (s, n) => simples(s).padEnd(n, ' ').slice(0, n);
const tipoInscricao = (doc) => (digitos(doc).length > 11 ? '2' : '1');
const data6 = (d) => d.slice(0, 4) + d.slice(6, 8);

// A decimal text as an exact fraction: [numerator, 10^places].
const fracao = (texto) => {
  const m = /^(-?)(\d*)(?:\.(\d*))?$/.exec(String(texto));
  if (!m) throw new Error(`decimal ilegível: ${texto}`);
  const casas = (m[3] ?? '').length;
  const n = BigInt((m[2] || '0') + (m[3] ?? ''));
  return [m[1] ? -n : n, 10n ** BigInt(casas)];
};
// num / den rounded to an integer, ties to even (the files round amounts that way).
const meioParaPar = (num, den) => {
  let q = num / den;
  const r2 = 2n * (num % den);
  if (r2 > den || (r2 === den && q % 2n === 1n)) q += 1n;
  return q;
};
const centavosDe = (texto) => {
  if (texto == null) return 0n;
  const [n, d] = fracao(texto);
  return meioParaPar(n * 100n, d);
};
const centavos = (texto, largura) => centavosDe(texto).toString().padStart(largura, '0');
// Interest per day in reais: amount × monthly percent / 100 / 30, to the cent.
const jurosPorDia = (t, largura) => {
  if (t.juros_mensal == null) return zeros(largura);
  const [v, dv] = fracao(t.valor);
  const [j, dj] = fracao(t.juros_mensal);
  return meioParaPar(v * j * 100n, dv * dj * 100n * 30n).toString().padStart(largura, '0');
};

const MOVIMENTOS = {
  Entrada: ['01', '01'], Baixa: ['02', '02'], AlterarVencimento: ['06', '06'],
  Protestar: ['09', '09'], SustarProtesto: ['10', '18'],
};
const movimento = (t, layout) => MOVIMENTOS[t.movimento][layout === '400' ? 1 : 0];

// Banco do Brasil, 6-digit agreement: modulo 11, weights 9 down to 2 from the right; the digit
// is the remainder, 10 is "X".
const dvBancoDoBrasil = (nn) => {
  let soma = 0;
  let peso = 9;
  for (const c of num(nn, 11).split('').reverse()) {
    soma += Number(c) * peso;
    peso = peso === 2 ? 9 : peso - 1;
  }
  const r = soma % 11;
  return r === 10 ? 'X' : String(r);
};
// Bradesco: modulo 11 over portfolio (2) and our-number (11), weights 2 to 7; 0 → "0", 1 → "P".
const dvBradesco = (carteira, nn) => {
  let soma = 0;
  let peso = 2;
  for (const c of (num(carteira, 2) + num(nn, 11)).split('').reverse()) {
    soma += Number(c) * peso;
    peso = peso === 7 ? 2 : peso + 1;
  }
  const r = soma % 11;
  return r === 0 ? '0' : r === 1 ? 'P' : String(11 - r);
};
// Itaú's account digit: modulo 10 over branch (4) and account (5).
const dacContaItau = (c) => {
  if (digitos(c.conta_dv)) return digitos(c.conta_dv)[0];
  let soma = 0;
  (num(c.agencia, 4) + num(c.conta, 5)).split('').reverse().forEach((ch, i) => {
    const p = Number(ch) * (i % 2 === 0 ? 2 : 1);
    soma += p > 9 ? p - 9 : p;
  });
  return String((10 - (soma % 10)) % 10);
};

// ---- Community layouts ----

function carregar(relativo) {
  const leiaute = utils.readYaml(path.join(pastaYaml, relativo));
  return Object.entries(leiaute).map(([nome, c]) => ({
    nome, de: c.pos[0], ate: c.pos[1], picture: String(c.picture), origem: relativo,
  }));
}

// The generic layout with a bank's fields over it: a field of the bank replaces the one of the
// same name and every field it overlaps.
function mesclar(base, ...camadas) {
  let campos = carregar(base);
  for (const relativo of camadas) {
    for (const c of carregar(relativo)) {
      const cobertos = campos.filter((x) => x.nome !== c.nome && x.de <= c.ate && c.de <= x.ate);
      for (const x of cobertos.filter((x) => x.origem === relativo))
        notas.add(`NOTA ${relativo}: ${x.nome} (${x.de}-${x.ate}) e ${c.nome} (${c.de}-${c.ate}) ocupam as ` +
          'mesmas posições no leiaute da comunidade; vale o último.');
      campos = campos.filter((x) => x.nome !== c.nome && !cobertos.includes(x));
      campos.push(c);
    }
  }
  return campos.sort((a, b) => a.de - b.de);
}

// Where the community layout is wrong against the bank's manual: the fields it gives (name,
// positions and picture, all of which must match) are replaced by the manual's.
const alfa = (nome, pos, motivo) => ({ campos: [[nome, pos, pos, '9(1)']], por: [[nome, pos, pos, 'X(1)']], motivo });
const FEBRABAN = ['341', '237', '001', '756'];
const DEFEITOS = {
  header_arquivo: [
    { bancos: FEBRABAN, campos: [['codigo_convenio', 33, 48, '9(16)'], ['uso_exclusivo_banco_01', 49, 52, 'X(4)']],
      por: [['convenio', 33, 52, 'X(20)']],
      motivo: 'FEBRABAN 240: o convênio é alfanumérico de 20 posições (33-52); o genérico da comunidade traz o ' +
        'código numérico do SICOB da Caixa.' },
    { bancos: FEBRABAN, ...alfa('agencia_dv', 58, 'FEBRABAN 240: o DV da agência é alfanumérico (em branco se não há).') },
    { bancos: FEBRABAN, ...alfa('codigo_cedente_dv', 71, 'FEBRABAN 240: o DV da conta é alfanumérico.') },
    { bancos: FEBRABAN, ...alfa('agencia_mais_cedente_dv', 72, 'FEBRABAN 240: o DV agência/conta é alfanumérico.') },
    { bancos: ['104'], campos: [['codigo_convenio', 33, 49, '9(17)'], ['uso_exclusivo_caixa_01', 50, 52, '9(3)']],
      por: [['uso_exclusivo_caixa', 33, 52, '9(20)']],
      motivo: 'Caixa SIGCB: 33-52 é de uso exclusivo da Caixa (zeros); o código do beneficiário vai em 59-64.' },
    { bancos: ['001'],
      campos: [['identificacao_cobranca_sem_papel', 223, 225, 'X(3)'], ['controle_vans', 226, 228, '9(3)'],
        ['tipo_servico', 229, 230, '9(2)'], ['ocorrencias', 231, 240, '9(10)']],
      por: [['uso_exclusivo_febraban_04', 223, 240, 'X(18)']],
      motivo: 'Banco do Brasil (o texto do manual citado no próprio leiaute): 212-240 em branco; "CSP" e zeros só ' +
        'no leiaute de arquivo 030.' },
  ],
  header_lote: [
    { bancos: FEBRABAN, campos: [['forma_lancamento', 12, 13, '9(2)']], por: [['uso_exclusivo_febraban', 12, 13, 'X(2)']],
      motivo: 'FEBRABAN 240, lote de cobrança: 12-13 é uso exclusivo FEBRABAN (brancos); forma de lançamento é do ' +
        'leiaute de pagamentos.' },
    { bancos: FEBRABAN, ...alfa('agencia_dv', 59, 'FEBRABAN 240: o DV da agência é alfanumérico.') },
    { bancos: FEBRABAN, ...alfa('codigo_cedente_dv', 72, 'FEBRABAN 240: o DV da conta é alfanumérico.') },
    { bancos: FEBRABAN, ...alfa('agencia_mais_cedente_dv', 73, 'FEBRABAN 240: o DV agência/conta é alfanumérico.') },
  ],
  P: [
    { bancos: FEBRABAN, ...alfa('agencia_dv', 23, 'FEBRABAN 240: o DV da agência é alfanumérico.') },
    { bancos: FEBRABAN, ...alfa('codigo_cedente_dv', 36, 'FEBRABAN 240: o DV da conta é alfanumérico.') },
    { bancos: FEBRABAN, ...alfa('agencia_mais_cedente_dv', 37, 'FEBRABAN 240: o DV agência/conta é alfanumérico.') },
    { bancos: FEBRABAN, campos: [['uso_exclusivo_banco_01', 38, 46, 'X(9)'], ['nosso_numero', 47, 57, '9(11)']],
      por: [['nosso_numero', 38, 57, 'X(20)']],
      motivo: 'FEBRABAN 240: a identificação do título no banco é alfanumérica de 20 posições, alinhada à ' +
        'esquerda; 38-46 mais 47-57 numérico é o nosso número de 11 posições do SICOB.' },
    { bancos: FEBRABAN, ...alfa('agencia_cobradora_dv', 106, 'FEBRABAN 240: o DV da agência cobradora é alfanumérico.') },
  ],
  detalhe_400: [
    { bancos: ['237'], campos: [['digito_nosso_numero', 82, 82, '9(01)']], por: [['digito_nosso_numero', 82, 82, 'X(1)']],
      motivo: 'Bradesco CNAB 400: o dígito de auto-conferência do nosso número é alfanumérico; o resto 1 dá "P", o ' +
        'mesmo dígito impresso no boleto.' },
  ],
  trailer_lote: [
    { bancos: ['001'], campos: [['uso_exclusivo_febraban_02', 24, 240, 'X(217)']],
      por: [['qtde_titulo_cobranca_simples', 24, 29, '9(6)'], ['valor_total_titulo_simples', 30, 46, '9(15)V9(2)'],
        ['demais_carteiras', 47, 115, '9(69)'], ['uso_exclusivo_febraban', 116, 240, 'X(125)']],
      motivo: 'Banco do Brasil: o leiaute da comunidade junta 24-240 num só campo em branco; o trailer de lote ' +
        'FEBRABAN, que o banco segue, traz em 24-29 e 30-46 a quantidade e o valor dos títulos.' },
  ],
};

function corrigir(campos, tipo, banco) {
  let r = campos;
  for (const d of DEFEITOS[tipo] ?? []) {
    if (!d.bancos.includes(banco)) continue;
    const achados = d.campos.map(([nome, de, ate, picture]) =>
      r.find((x) => x.nome === nome && x.de === de && x.ate === ate && x.picture === picture));
    if (achados.some((x) => !x)) continue;
    notas.add(`NOTA leiaute da comunidade, ${tipo}: ${d.motivo} Conferido pela regra do manual.`);
    r = r.filter((x) => !achados.includes(x))
      .concat(d.por.map(([nome, de, ate, picture]) => ({ nome, de, ate, picture, origem: 'manual do banco' })));
  }
  return r.sort((a, b) => a.de - b.de);
}

function leiautes240(banco) {
  const g = 'cnab240/generic/';
  const sobre = {
    '001': { header_arquivo: ['cnab240/001/header_arquivo.yml'], header_lote: ['cnab240/001/header_lote.yml'],
      P: ['cnab240/001/remessa/detalhe_segmento_p.yml'], Q: ['cnab240/001/remessa/detalhe_segmento_q.yml'],
      trailer_lote: ['cnab240/001/trailer_lote.yml'] },
    104: { header_arquivo: ['cnab240/104/sigcb/header_arquivo.yml'], header_lote: ['cnab240/104/sigcb/header_lote.yml'],
      P: ['cnab240/104/sigcb/remessa/detalhe_segmento_p.yml'], R: ['cnab240/104/sigcb/remessa/detalhe_segmento_r.yml'],
      trailer_lote: ['cnab240/104/sigcb/trailer_lote.yml'] },
    756: { header_arquivo: ['cnab240/756/header_arquivo.yml'], header_lote: ['cnab240/756/header_lote.yml'],
      P: ['cnab240/756/remessa/detalhe_segmento_p.yml'], Q: ['cnab240/756/remessa/detalhe_segmento_q.yml'],
      R: ['cnab240/756/remessa/detalhe_segmento_r.yml'], trailer_lote: ['cnab240/756/trailer_lote.yml'] },
  }[banco] ?? {};
  if (banco === '341' || banco === '237')
    notas.add(`NOTA o banco ${banco} não tem leiaute de cobrança CNAB 240 na comunidade (os arquivos de 341 são do ` +
      'SISPAG, pagamentos): conferido pelo genérico FEBRABAN.');
  const base = {
    header_arquivo: g + 'header_arquivo.yml', header_lote: g + 'header_lote.yml',
    P: g + 'remessa/detalhe_segmento_p.yml', Q: g + 'remessa/detalhe_segmento_q.yml',
    R: g + 'remessa/detalhe_segmento_r.yml', trailer_lote: g + 'trailer_lote.yml',
    trailer_arquivo: g + 'trailer_arquivo.yml',
  };
  const r = {};
  for (const [tipo, arquivo] of Object.entries(base))
    r[tipo] = corrigir(mesclar(arquivo, ...(sobre[tipo] ?? [])), tipo, banco);
  return r;
}

function leiautes400(banco) {
  if (banco === '237')
    return {
      header_arquivo: mesclar('cnab400/237/remessa/header_arquivo.yml'),
      detalhe: corrigir(mesclar('cnab400/237/remessa/detalhe.yml'), 'detalhe_400', banco),
      trailer_arquivo: mesclar('cnab400/237/remessa/trailer_arquivo.yml'),
    };
  // Itaú: the generic CNAB 400 of the community is the one written from Itaú's manual. Its own
  // 341 file places fields over one another and the our-number at 111-120 (the document number).
  const itau = carregar('cnab400/341/remessa/detalhe.yml');
  const nn = itau.find((c) => c.nome === 'nosso_numero');
  if (nn && nn.de === 111 && nn.ate === 120)
    notas.add('NOTA leiaute da comunidade cnab400/341: põe o nosso número em 111-120, que no manual do Itaú é o ' +
      'número do documento (seu número); o nosso número é 63-70. Conferido pelo genérico escrito do manual.');
  else
    falha(`cnab400/341 mudou: nosso_numero agora em ${nn?.de}-${nn?.ate}; revise esta conferência.`);
  return {
    header_arquivo: mesclar('cnab400/generic/remessa/header_arquivo.yml'),
    detalhe: mesclar('cnab400/generic/remessa/detalhe.yml'),
    multa: mesclar('cnab400/generic/remessa/detalhe_multa.yml'),
    trailer_arquivo: mesclar('cnab400/generic/remessa/trailer_arquivo.yml'),
  };
}

// ---- Reading one record ----

function ler(linha, campos, tamanho, nome) {
  // The layout must cover the record without gaps or overlaps.
  let proxima = 1;
  for (const c of campos) {
    if (c.de !== proxima) falha(`${nome}: o leiaute deixa buraco ou sobreposição antes de ${c.nome} (${c.de}).`);
    proxima = c.ate + 1;
  }
  if (proxima !== tamanho + 1) falha(`${nome}: o leiaute termina em ${proxima - 1}, não em ${tamanho}.`);
  // nodejs-cnab cuts the fields.
  const objeto = Object.fromEntries(campos.map((c) => [c.nome, { pos: [c.de, c.ate], picture: c.picture }]));
  const valores = utils.makeLine(objeto, linha);
  for (const c of campos) {
    const v = valores[c.nome] ?? '';
    conferidos++;
    if (c.picture.startsWith('9') && !/^\d+$/.test(v))
      falha(`${nome}, ${c.nome} (${c.de}-${c.ate}, ${c.picture}): campo numérico com “${v}”.`);
    if (c.picture.startsWith('X') && !/^[\x20-\x7E]*$/.test(v))
      falha(`${nome}, ${c.nome} (${c.de}-${c.ate}): caractere fora do ASCII imprimível.`);
  }
  return campos;
}

// Expected contents by positions "de-ate". A range may span several community fields, never cut
// one in two.
function conferir(linha, campos, esperado, nome) {
  for (const [faixa, valor] of Object.entries(esperado)) {
    const [de, ate] = faixa.split('-').map(Number);
    if (valor.length !== ate - de + 1) throw new Error(`${nome}: esperado de ${faixa} com ${valor.length} posições`);
    const cortado = campos.find((c) => (c.de < de && c.ate >= de) || (c.de <= ate && c.ate > ate));
    if (cortado) falha(`${nome}: ${faixa} corta o campo ${cortado.nome} (${cortado.de}-${cortado.ate}) do leiaute.`);
    const nomes = campos.filter((c) => c.de >= de && c.ate <= ate).map((c) => c.nome).join('+');
    const lido = linha.slice(de - 1, ate);
    conferidos++;
    if (lido !== valor) falha(`${nome}, ${nomes} (${faixa}): esperado “${valor}”, veio “${lido}”.`);
  }
}

// ---- What each record must carry ----

const c = entrada.cedente;
const banco = num(c.banco_codigo, 3);
const caixa = banco === '104';
const bb = banco === '001';
const sicoob = banco === '756';
const beneficiarioCaixa = digitos(c.codigo_cedente) ? c.codigo_cedente : c.conta;
const dvOuBranco = (dv) => (dv ? txt(dv, 1) : ' ');
const dvOuZero = (dv) => digitos(dv)[0] ?? '0';

function convenio240() {
  if (bb) return num(c.convenio, 9) + '0014' + num(c.carteira, 2) + num(c.variacao_carteira || '000', 3) + brancos(2);
  if (sicoob) return brancos(20);
  return txt(c.convenio || c.codigo_cedente, 20);
}

function headerArquivo240() {
  const e = {
    '1-3': banco, '4-7': '0000', '8-8': '0', '9-17': brancos(9), '18-18': tipoInscricao(c.documento),
    '19-32': num(c.documento, 14), '73-102': txt(c.nome, 30), '103-132': txt(c.banco_nome, 30),
    '143-143': '1', '144-151': entrada.momento.data, '152-157': entrada.momento.hora,
    '158-163': num(c.numero_remessa, 6),
  };
  if (caixa)
    Object.assign(e, { '33-52': zeros(20), '53-57': num(c.agencia, 5), '58-58': dvOuZero(c.agencia_dv),
      '59-64': num(beneficiarioCaixa, 6), '65-71': zeros(7), '72-72': '0' });
  else
    Object.assign(e, { '53-57': num(c.agencia, 5), '58-58': dvOuBranco(c.agencia_dv), '59-70': num(c.conta, 12),
      '71-71': dvOuBranco(c.conta_dv), '72-72': ' ' });
  if (bb)
    Object.assign(e, { '33-41': num(c.convenio, 9), '42-45': '0014', '46-47': num(c.carteira, 2),
      '48-50': num(c.variacao_carteira || '000', 3), '51-52': brancos(2), '164-166': '040', '212-240': brancos(29) });
  else if (!caixa) e['33-52'] = convenio240();
  if (sicoob) e['164-166'] = '081';
  return e;
}

function headerLote240() {
  const e = {
    '1-3': banco, '4-7': '0001', '8-8': '1', '9-9': 'R', '10-11': '01', '12-13': brancos(2), '17-17': ' ',
    '18-18': tipoInscricao(c.documento), '19-33': num(c.documento, 15), '74-103': txt(c.nome, 30),
    '104-143': txt(c.mensagens[0] ?? '', 40), '144-183': txt(c.mensagens[1] ?? '', 40),
    '184-191': num(c.numero_remessa, 8), '192-199': entrada.momento.data, '200-207': zeros(8),
  };
  if (caixa)
    Object.assign(e, { '12-13': '00', '34-39': num(beneficiarioCaixa, 6), '40-53': zeros(14), '54-58': num(c.agencia, 5),
      '59-59': dvOuZero(c.agencia_dv), '60-65': num(beneficiarioCaixa, 6), '66-72': zeros(7), '73-73': '0' });
  else
    Object.assign(e, { '34-53': convenio240(), '54-58': num(c.agencia, 5), '59-59': dvOuBranco(c.agencia_dv),
      '60-71': num(c.conta, 12), '72-72': dvOuBranco(c.conta_dv), '73-73': ' ' });
  if (bb) Object.assign(e, { '34-42': num(c.convenio, 9), '43-46': '0014', '47-48': num(c.carteira, 2) });
  if (sicoob) e['14-16'] = '040';
  if (bb) e['14-16'] = '030';
  return e;
}

function inicioSegmento(t, sequencia, segmento) {
  return { '1-3': banco, '4-7': '0001', '8-8': '3', '9-13': num(sequencia, 5), '14-14': segmento, '15-15': ' ',
    '16-17': movimento(t, '240') };
}

function segmentoP(t, sequencia) {
  const juros = t.juros_mensal != null;
  const desconto = t.desconto != null;
  const e = {
    ...inicioSegmento(t, sequencia, 'P'),
    // The kind of collection: 1 (simple); Banco do Brasil's portfolio 17 is 7.
    '58-58': bb && digitos(c.carteira) === '17' ? '7' : '1',
    '59-59': '1', '60-60': '1', '61-61': '2', '62-62': '2',
    '78-85': t.vencimento, '86-100': centavos(t.valor, 15), '101-105': zeros(5),
    '107-108': txt(t.especie, 2), '109-109': t.aceite ? txt(t.aceite, 1) : 'N', '110-117': t.emissao,
    '118-118': juros ? '2' : '3', '119-126': juros ? t.vencimento : zeros(8), '127-141': centavos(t.juros_mensal, 15),
    '142-142': desconto ? '2' : '0', '143-150': desconto ? t.vencimento : zeros(8),
    '151-165': centavos(t.desconto, 15), '166-180': zeros(15), '181-195': zeros(15),
    '196-220': txt(t.numero_documento, 25), '221-221': t.dias_protesto ? '1' : '3',
    '222-223': num(t.dias_protesto, 2), '224-224': '1', '225-227': '000', '228-229': '09', '230-239': zeros(10),
    '240-240': ' ',
  };
  if (caixa)
    Object.assign(e, { '18-22': num(c.agencia, 5), '23-23': dvOuZero(c.agencia_dv),
      '24-29': num(beneficiarioCaixa, 6), '30-40': zeros(11), '41-42': num(t.nosso_numero, 17).slice(0, 2),
      '43-57': num(t.nosso_numero, 17).slice(2), '63-73': txt(t.numero_documento, 11), '74-77': brancos(4),
      '106-106': '0' });
  else {
    // Banco do Brasil with a 6-digit agreement: the 11 digits and their check digit.
    const nn = bb && digitos(c.convenio).length === 6 ? num(t.nosso_numero, 11) + dvBancoDoBrasil(t.nosso_numero)
      : t.nosso_numero;
    Object.assign(e, { '18-22': num(c.agencia, 5), '23-23': dvOuBranco(c.agencia_dv), '24-35': num(c.conta, 12),
      '36-36': dvOuBranco(c.conta_dv), '37-37': ' ', '38-57': txt(nn, 20), '63-77': txt(t.numero_documento, 15),
      '106-106': ' ' });
  }
  return e;
}

function segmentoQ(t, sequencia) {
  return {
    ...inicioSegmento(t, sequencia, 'Q'),
    '18-18': tipoInscricao(t.sacado_documento), '19-33': num(t.sacado_documento, 15), '34-73': txt(t.sacado_nome, 40),
    '74-113': txt(t.sacado_endereco, 40), '114-128': txt(t.sacado_bairro, 15), '129-136': num(t.sacado_cep, 8),
    '137-151': txt(t.sacado_cidade, 15), '152-153': txt(t.sacado_uf, 2), '154-154': '0', '155-169': zeros(15),
    '170-209': brancos(40), '210-212': zeros(3), '213-240': brancos(28),
  };
}

function segmentoR(t, sequencia) {
  return {
    ...inicioSegmento(t, sequencia, 'R'),
    '18-65': zeros(48), '66-66': '2', '67-74': t.vencimento, '75-89': centavos(t.multa_percentual, 15),
  };
}

function conferir240(linhas) {
  const L = leiautes240(banco);
  const titulos = entrada.titulos;
  let sequencia = 0;
  let titulo = -1;
  let segmentosP = 0;
  let soma = 0n;
  linhas.forEach((linha, i) => {
    const nome = `linha ${i + 1}`;
    const tipo = linha[7];
    if (i === 0 && tipo !== '0') falha(`${nome}: não é o header de arquivo.`);
    if (tipo === '0') conferir(linha, ler(linha, L.header_arquivo, 240, nome), headerArquivo240(), nome);
    else if (tipo === '1') conferir(linha, ler(linha, L.header_lote, 240, nome), headerLote240(), nome);
    else if (tipo === '3') {
      const segmento = linha[13];
      ++sequencia;
      if (segmento === 'P') {
        ++titulo;
        ++segmentosP;
        soma += centavosDe(titulos[titulo].valor);
      }
      const t = titulos[titulo];
      if (!t) return falha(`${nome}: detalhe sem título.`);
      const montar = { P: segmentoP, Q: segmentoQ, R: segmentoR }[segmento];
      if (!montar) return falha(`${nome}: segmento “${segmento}” inesperado.`);
      if (segmento === 'R' && t.multa_percentual == null) falha(`${nome}: segmento R num título sem multa.`);
      conferir(linha, ler(linha, L[segmento], 240, `${nome} (${segmento})`), montar(t, sequencia), `${nome} (${segmento})`);
    } else if (tipo === '5')
      conferir(linha, ler(linha, L.trailer_lote, 240, nome),
        { '1-3': banco, '4-7': '0001', '8-8': '5', '9-17': brancos(9), '18-23': num(sequencia + 2, 6),
          '24-29': num(titulos.length, 6), '30-46': soma.toString().padStart(17, '0') }, nome);
    else if (tipo === '9')
      conferir(linha, ler(linha, L.trailer_arquivo, 240, nome),
        { '1-3': banco, '4-7': '9999', '8-8': '9', '9-17': brancos(9), '18-23': '000001',
          '24-29': num(linhas.length, 6), '36-240': brancos(205) }, nome);
    else falha(`${nome}: tipo de registro “${tipo}”.`);
  });
  if (segmentosP !== titulos.length) falha(`${segmentosP} segmentos P para ${titulos.length} títulos.`);
  const comMulta = titulos.filter((t) => t.multa_percentual != null).length;
  if (sequencia !== 2 * titulos.length + comMulta) falha(`${sequencia} detalhes; esperados P, Q e R de cada multa.`);
}

// ---- CNAB 400 ----

function header400() {
  const e = {
    '1-1': '0', '2-2': '1', '3-9': 'REMESSA', '10-11': '01', '12-26': txt('COBRANCA', 15), '47-76': txt(c.nome, 30),
    '77-79': banco, '80-94': txt(c.banco_nome, 15), '95-100': data6(entrada.momento.data), '395-400': '000001',
  };
  if (banco === '237')
    Object.assign(e, { '27-46': num(c.codigo_cedente, 20), '101-108': brancos(8), '109-110': 'MX',
      '111-117': num(c.numero_remessa, 7), '118-394': brancos(277) });
  else
    Object.assign(e, { '27-30': num(c.agencia, 4), '31-32': '00', '33-37': num(c.conta, 5), '38-38': dacContaItau(c),
      '39-46': brancos(8), '101-394': brancos(294) });
  return e;
}

function detalhe400(t, sequencia) {
  const comum = {
    '1-1': '1', '38-62': txt(t.numero_documento, 25), '109-110': movimento(t, '400'),
    '111-120': txt(t.numero_documento, 10), '121-126': data6(t.vencimento), '127-139': centavos(t.valor, 13),
    '148-149': txt(t.especie, 2), '151-156': data6(t.emissao), '157-158': t.dias_protesto ? '06' : '00',
    '159-160': '00', '161-173': jurosPorDia(t, 13), '174-179': zeros(6), '180-192': centavos(t.desconto, 13),
    '193-218': zeros(26), '219-220': '0' + tipoInscricao(t.sacado_documento), '221-234': num(t.sacado_documento, 14),
    '275-314': txt(t.sacado_endereco, 40), '315-326': txt(t.sacado_bairro, 12), '327-334': num(t.sacado_cep, 8),
    '395-400': num(sequencia, 6),
  };
  if (banco === '237')
    return { ...comum, '2-20': zeros(19),
      '21-37': '0' + num(c.carteira, 3) + num(c.agencia, 5) + num(c.conta, 7) + (digitos(c.conta_dv)[0] ?? '0'),
      '63-65': '000', '66-66': t.multa_percentual != null ? '2' : '0', '67-70': centavos(t.multa_percentual, 4),
      '71-81': num(t.nosso_numero, 11), '82-82': dvBradesco(c.carteira, t.nosso_numero), '93-93': '2',
      '140-147': zeros(8), '150-150': 'N', '235-274': txt(t.sacado_nome, 40),
      '335-394': txt(`${t.sacado_cidade} ${t.sacado_uf}`.trim(), 60) };
  return { ...comum, '2-3': '0' + tipoInscricao(c.documento), '4-17': num(c.documento, 14), '18-21': num(c.agencia, 4),
    '22-23': '00', '24-28': num(c.conta, 5), '29-29': dacContaItau(c), '30-33': brancos(4), '34-37': '0000',
    '63-70': num(t.nosso_numero, 8), '71-83': zeros(13), '84-86': num(c.carteira, 3), '87-107': brancos(21),
    '108-108': 'I', '140-142': '341', '143-147': zeros(5), '150-150': t.aceite ? txt(t.aceite, 1) : 'N',
    '235-264': txt(t.sacado_nome, 30), '265-274': brancos(10), '335-349': txt(t.sacado_cidade, 15),
    '350-351': txt(t.sacado_uf, 2), '352-385': brancos(34), '386-391': zeros(6), '392-393': num(t.dias_protesto, 2),
    '394-394': ' ' };
}

function conferir400(linhas) {
  const L = leiautes400(banco);
  const titulos = entrada.titulos;
  let titulo = -1;
  linhas.forEach((linha, i) => {
    const nome = `linha ${i + 1}`;
    const tipo = linha[0];
    if (tipo === '0') conferir(linha, ler(linha, L.header_arquivo, 400, nome), header400(), nome);
    else if (tipo === '1') {
      const t = titulos[++titulo];
      if (!t) return falha(`${nome}: detalhe sem título.`);
      conferir(linha, ler(linha, L.detalhe, 400, nome), detalhe400(t, i + 1), nome);
    } else if (tipo === '2' && L.multa) {
      const t = titulos[titulo];
      if (!t || t.multa_percentual == null) return falha(`${nome}: registro de multa sem título com multa.`);
      conferir(linha, ler(linha, L.multa, 400, `${nome} (multa)`),
        { '1-1': '2', '2-2': '2', '3-10': t.vencimento, '11-23': centavos(t.multa_percentual, 13),
          '24-394': brancos(371), '395-400': num(i + 1, 6) }, `${nome} (multa)`);
    } else if (tipo === '9')
      conferir(linha, ler(linha, L.trailer_arquivo, 400, nome),
        { '1-1': '9', '2-394': brancos(393), '395-400': num(i + 1, 6) }, nome);
    else falha(`${nome}: tipo de registro “${tipo}”.`);
  });
  if (titulo + 1 !== titulos.length) falha(`${titulo + 1} detalhes para ${titulos.length} títulos.`);
  if (banco === '341') {
    const multas = linhas.filter((l) => l[0] === '2').length;
    const esperadas = titulos.filter((t) => t.multa_percentual != null).length;
    if (multas !== esperadas) falha(`${multas} registros de multa para ${esperadas} títulos com multa.`);
  }
}

// ---- The file ----

if (!bytes.endsWith('\r\n')) falha('O arquivo não termina em CR LF.');
const linhas = bytes.split('\r\n').slice(0, -1);
const tamanho = entrada.layout === '400' ? 400 : 240;
linhas.forEach((l, i) => {
  if (l.length !== tamanho) falha(`linha ${i + 1}: ${l.length} posições, esperado ${tamanho}.`);
});
if (tamanho === 240) conferir240(linhas);
else conferir400(linhas);

for (const n of notas) console.log(n);
for (const f of falhas) console.log(`DIVERGE ${f}`);
console.log(`${path.basename(arquivoRemessa)}: ${linhas.length} registros, ${conferidos} campos conferidos, ` +
  `${falhas.length} divergências.`);
process.exit(falhas.length ? 1 : 0);
