// How amounts look on screen, and the one sum the page does itself: the change for cash, in
// whole cents, from the back end's total and the amount the operator typed. Every other amount
// is shown exactly as the back end answered it; nothing here is ever sent back or stored.

const REAIS = new Intl.NumberFormat('pt-BR', { style: 'currency', currency: 'BRL' });
const DUAS_CASAS = new Intl.NumberFormat('pt-BR', { minimumFractionDigits: 2, maximumFractionDigits: 2 });
const QUANTIDADE = new Intl.NumberFormat('pt-BR', { minimumFractionDigits: 0, maximumFractionDigits: 3 });
const INTEIRO = new Intl.NumberFormat('pt-BR', { maximumFractionDigits: 0 });

// "R$ 1.234,56". A missing value shows as a dash, never as zero.
export function reais(valor) {
  return typeof valor === 'number' && Number.isFinite(valor) ? REAIS.format(valor) : '—';
}

// A message of the back end that names amounts as their exact text ("Há diferença de -2.50 — …")
// and sends them beside it as numbers: the same message with each amount, in order, as money.
export function quantiasEmReais(mensagem, quantias) {
  if (typeof mensagem !== 'string') return mensagem;
  let feito = '';
  let resto = mensagem;
  for (const quantia of quantias) {
    if (typeof quantia !== 'number' || !Number.isFinite(quantia)) continue;
    const exato = quantia.toFixed(2);
    const onde = resto.indexOf(exato);
    if (onde < 0) continue;
    feito += resto.slice(0, onde) + reais(quantia);
    resto = resto.slice(onde + exato.length);
  }
  return feito + resto;
}

// "1.234,56", for columns whose heading already says R$.
export function valor(valor) {
  return typeof valor === 'number' && Number.isFinite(valor) ? DUAS_CASAS.format(valor) : '—';
}

export function quantidade(valor) {
  return typeof valor === 'number' && Number.isFinite(valor) ? QUANTIDADE.format(valor) : '—';
}

// Whole cents of an amount the back end sent (a number of two places).
export function centavosDoTotal(total) {
  return Math.round(total * 100);
}

// Whole cents of an amount typed at the counter, in Brazilian form (1.234,56) or with a dot as
// the decimal point (1234.56); null when the text is no such amount. Read digit by digit, so
// no binary fraction ever comes in between.
export function centavosDigitados(texto) {
  let t = String(texto ?? '').trim().replace(/^R\$\s*/, '');
  if (t.includes(',')) {
    if (!/^\d{1,3}(\.\d{3})*,\d{0,2}$|^\d+,\d{0,2}$/.test(t)) return null;
    t = t.replace(/\./g, '').replace(',', '.');
  }
  const achado = /^(\d+)(?:\.(\d{0,2}))?$/.exec(t);
  if (!achado) return null;
  const inteiros = achado[1].replace(/^0+(?=\d)/, '');
  if (inteiros.length > 13) return null; // beyond what any drawer holds; keeps the sum exact
  return Number(inteiros) * 100 + Number((achado[2] ?? '').padEnd(2, '0'));
}

// "R$ 12,34" from whole cents, with the sign in front when negative.
export function reaisDeCentavos(centavos) {
  const sinal = centavos < 0 ? '-' : '';
  const absoluto = Math.abs(centavos);
  const inteiros = Math.trunc(absoluto / 100);
  const resto = String(absoluto % 100).padStart(2, '0');
  return `${sinal}R$\u00a0${INTEIRO.format(inteiros)},${resto}`;
}

// Local date and time of an ISO 8601 text the back end sent (stored in UTC).
export function dataHora(iso) {
  if (!iso) return '—';
  const texto = /[zZ]|[+-]\d\d:?\d\d$/.test(iso) ? iso : `${iso}Z`;
  const d = new Date(texto);
  if (Number.isNaN(d.getTime())) return iso;
  return d.toLocaleString('pt-BR', { dateStyle: 'short', timeStyle: 'short' });
}
