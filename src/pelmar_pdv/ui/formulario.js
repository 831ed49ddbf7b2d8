// The one form builder of the program: the counter's settings screens and the back office's
// pages build their fields from the back end's description of a record (name, label, type,
// options, width, the value proposed for an empty field) and read them back the same way.
// Values are always set as text, never as markup: what an operator typed must not run.

export function criarEntrada(campo, valor, id) {
  let el;
  if (campo.tipo === 'booleano') {
    el = document.createElement('input');
    el.type = 'checkbox';
    el.checked = Boolean(valor);
  } else if (campo.tipo === 'select') {
    el = document.createElement('select');
    for (const o of campo.opcoes) {
      const opcao = document.createElement('option');
      opcao.value = o.valor;
      opcao.textContent = o.rotulo;
      el.append(opcao);
    }
    el.value = String(valor ?? campo.padrao ?? '');
  } else if (campo.tipo === 'textarea') {
    el = document.createElement('textarea');
    el.rows = 2;
    el.value = valor ?? '';
  } else {
    el = document.createElement('input');
    el.type = campo.tipo === 'senha' ? 'password' : 'text';
    if (campo.tipo === 'inteiro') el.inputMode = 'numeric';
    el.spellcheck = false;
    el.value = valor === null || valor === undefined ? '' : String(valor);
    // The proposed value shows in an empty field; saving never applies it by itself.
    if (campo.padrao !== null && campo.padrao !== undefined) el.placeholder = String(campo.padrao);
  }
  el.id = id;
  el.dataset.campo = campo.nome;
  return el;
}

export function valorDe({ campo, elemento }) {
  if (campo.tipo === 'booleano') return elemento.checked;
  return elemento.value;
}

// Fills `area` with one labelled field per described field that `valores` carries (read-only
// ones left out: they are never sent back) and answers [{campo, elemento}] in order. Field ids
// are `${prefixo}-${nome}`, so a test or a label can find them.
export function montarCampos(descricaoCampos, valores, area, prefixo) {
  area.replaceChildren();
  const montados = [];
  for (const campo of descricaoCampos) {
    if (!(campo.nome in valores) || campo.somente_leitura) continue;
    const caixa = document.createElement('div');
    caixa.className = 'campo' + (campo.largura >= 2 ? ' duplo' : '') + (campo.tipo === 'booleano' ? ' campo-marca' : '');
    const id = `${prefixo}-${campo.nome}`;
    const rotulo = document.createElement('label');
    rotulo.htmlFor = id;
    rotulo.textContent = campo.rotulo;
    const elemento = criarEntrada(campo, valores[campo.nome], id);
    if (campo.tipo === 'booleano') caixa.append(elemento, rotulo);
    else caixa.append(rotulo, elemento);
    area.append(caixa);
    montados.push({ campo, elemento });
  }
  return montados;
}

// The form's values by field name, as the back end reads them (text, or true/false).
export function lerCampos(montados) {
  const r = {};
  for (const entrada of montados ?? []) r[entrada.campo.nome] = valorDe(entrada);
  return r;
}
