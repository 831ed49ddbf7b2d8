// The one form builder of the program: the counter's settings screens and the back office's
// pages build their fields from the back end's description of a record (name, label, type,
// options, section, width, the value proposed for an empty field) and read them back the same
// way. Values are always set as text, never as markup: what an operator typed must not run.
// The builder never calls the back end itself: what a field must look up (the records a
// reference picks from, the permission catalogue, the stations) comes in as `fontes`.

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

// ---- whole records: sections, widths and every kind of field --------------------------------

const DECIMAIS = new Set(['moeda', 'decimal', 'percentual']);
const COLUNAS_DA_GRADE = 4;

// A decimal as the back end answers it ("1234.50") in the form an operator types ("1234,50");
// the back end reads both.
export function decimalParaDigitar(valor) {
  if (valor === null || valor === undefined || valor === '') return '';
  return String(valor).replace('.', ',');
}

// A date as the back end answers it ("2027-01-04T00:00:00Z") in the form an operator reads and
// types ("04/01/2027"), and back: "04/01/2027" -> "2027-01-04". Anything else goes as typed, for
// the back end to accept (an ISO date) or to refuse with its message.
export function dataParaDigitar(valor) {
  const achado = /^(\d{4})-(\d{2})-(\d{2})/.exec(String(valor ?? ''));
  return achado ? `${achado[3]}/${achado[2]}/${achado[1]}` : '';
}

export function dataDigitada(texto) {
  const t = String(texto ?? '').trim();
  const achado = /^(\d{1,2})\/(\d{1,2})\/(\d{4})$/.exec(t);
  return achado ? `${achado[3]}-${achado[2].padStart(2, '0')}-${achado[1].padStart(2, '0')}` : t;
}

function pedacosDaLista(texto) {
  return String(texto ?? '')
    .split(',')
    .map((p) => p.trim())
    .filter(Boolean);
}

// Check boxes in labelled groups: each group {titulo, itens: [{valor, rotulo}]}, or a promise of
// them. The value read back is the checked values joined by commas, in the catalogue's order;
// until the groups arrive it is the value the record had, so a quick save loses nothing.
function criarMarcas(campo, valor, id, grupos) {
  const marcados = new Set(pedacosDaLista(valor));
  const caixa = document.createElement('div');
  caixa.className = 'marcas';
  caixa.id = id;
  caixa.dataset.campo = campo.nome;
  caixa.setAttribute('role', 'group');
  let pronto = false;
  const desenhar = (lista) => {
    caixa.replaceChildren();
    let n = 0;
    for (const grupo of lista ?? []) {
      const bloco = document.createElement('fieldset');
      bloco.className = 'marcas-grupo';
      if (grupo.titulo) {
        const legenda = document.createElement('legend');
        legenda.textContent = grupo.titulo;
        bloco.append(legenda);
      }
      for (const item of grupo.itens) {
        const rotulo = document.createElement('label');
        rotulo.className = 'marca';
        const marca = document.createElement('input');
        marca.type = 'checkbox';
        marca.value = String(item.valor);
        marca.id = `${id}-${n++}`;
        marca.checked = marcados.has(String(item.valor));
        rotulo.append(marca, document.createTextNode(item.rotulo));
        bloco.append(rotulo);
      }
      caixa.append(bloco);
    }
    if (n === 0) {
      const vazio = document.createElement('p');
      vazio.className = 'explicacao';
      vazio.textContent = 'Nada a escolher.';
      caixa.append(vazio);
    }
    pronto = true;
  };
  if (typeof grupos?.then === 'function') {
    const espera = document.createElement('p');
    espera.className = 'explicacao';
    espera.textContent = 'Carregando…';
    caixa.append(espera);
    grupos.then(desenhar);
  } else desenhar(grupos);
  caixa.lerValor = () =>
    pronto ? [...caixa.querySelectorAll('input[type=checkbox]:checked')].map((m) => m.value).join(',') : [...marcados].join(',');
  caixa.focar = () => (caixa.querySelector('input') ?? caixa).focus();
  return caixa;
}

// A search picker for a reference: the field shows the chosen record's name; typing searches
// (`fontes.buscar(campo, termo)` -> [{id, rotulo}]), the arrows move in the answer and
// Enter takes one. Leaving the field without choosing puts the chosen name back; emptying it
// and leaving chooses nothing.
function criarSeletor(campo, valor, id, fontes) {
  const caixa = document.createElement('div');
  caixa.className = 'seletor';
  const entrada = document.createElement('input');
  entrada.type = 'text';
  entrada.id = id;
  entrada.dataset.campo = campo.nome;
  entrada.autocomplete = 'off';
  entrada.spellcheck = false;
  entrada.placeholder = 'Digite para buscar';
  entrada.setAttribute('role', 'combobox');
  entrada.setAttribute('aria-autocomplete', 'list');
  entrada.setAttribute('aria-expanded', 'false');
  const lista = document.createElement('ul');
  lista.className = 'seletor-opcoes';
  lista.id = `${id}-opcoes`;
  lista.setAttribute('role', 'listbox');
  lista.hidden = true;
  entrada.setAttribute('aria-controls', lista.id);
  caixa.append(entrada, lista);

  let escolhido = valor === null || valor === undefined || valor === '' ? null : Number(valor);
  let nomeEscolhido = '';
  let opcoes = [];
  let destaque = -1;
  let espera = null;
  let busca = 0;

  const mostrarNome = () => {
    entrada.value = nomeEscolhido;
  };
  if (escolhido !== null) {
    nomeEscolhido = `nº ${escolhido}`;
    mostrarNome();
    Promise.resolve(fontes?.rotulo?.(campo, escolhido)).then((nome) => {
      if (nome && document.activeElement !== entrada) {
        nomeEscolhido = nome;
        mostrarNome();
      } else if (nome) nomeEscolhido = nome;
    });
  }

  function fecharLista() {
    lista.hidden = true;
    entrada.setAttribute('aria-expanded', 'false');
    destaque = -1;
  }
  function destacar(i) {
    destaque = i;
    [...lista.children].forEach((li, j) => li.setAttribute('aria-selected', String(j === i)));
    lista.children[i]?.scrollIntoView({ block: 'nearest' });
  }
  function escolher(i) {
    const o = opcoes[i];
    if (!o) return;
    escolhido = Number(o.id);
    nomeEscolhido = o.rotulo;
    mostrarNome();
    fecharLista();
    entrada.dispatchEvent(new Event('change', { bubbles: true }));
  }
  async function buscar() {
    const minha = ++busca;
    const achados = (await fontes?.buscar?.(campo, entrada.value.trim())) ?? [];
    if (minha !== busca || document.activeElement !== entrada) return;
    opcoes = achados;
    lista.replaceChildren(
      ...opcoes.map((o, i) => {
        const li = document.createElement('li');
        li.setAttribute('role', 'option');
        li.textContent = o.rotulo;
        li.addEventListener('mousedown', (e) => {
          e.preventDefault();
          escolher(i);
        });
        return li;
      }),
    );
    if (!opcoes.length) {
      const li = document.createElement('li');
      li.className = 'seletor-vazio';
      li.textContent = 'Nenhum registro encontrado.';
      lista.append(li);
    }
    lista.hidden = false;
    entrada.setAttribute('aria-expanded', 'true');
    destacar(opcoes.length ? 0 : -1);
  }
  entrada.addEventListener('input', () => {
    clearTimeout(espera);
    espera = setTimeout(buscar, 150);
  });
  entrada.addEventListener('keydown', (e) => {
    const aberta = !lista.hidden;
    if (e.key === 'ArrowDown' || e.key === 'ArrowUp') {
      e.preventDefault();
      if (!aberta) return void buscar();
      if (opcoes.length) destacar((destaque + (e.key === 'ArrowDown' ? 1 : -1) + opcoes.length) % opcoes.length);
    } else if (e.key === 'Enter' && aberta) {
      // Enter here chooses; it must not also save the form.
      e.preventDefault();
      e.stopPropagation();
      if (destaque >= 0) escolher(destaque);
      else fecharLista();
    } else if (e.key === 'Escape' && aberta) {
      e.preventDefault();
      e.stopPropagation();
      fecharLista();
      mostrarNome();
    }
  });
  entrada.addEventListener('blur', () => {
    clearTimeout(espera);
    busca++;
    fecharLista();
    if (!entrada.value.trim()) {
      escolhido = null;
      nomeEscolhido = '';
    }
    mostrarNome();
  });
  caixa.lerValor = () => escolhido;
  caixa.focar = () => entrada.focus();
  caixa.entrada = entrada;
  return caixa;
}

function textoSomenteLeitura(campo, valor, fontes) {
  if (valor === null || valor === undefined || valor === '') return '—';
  if (campo.tipo === 'booleano') return valor ? 'Sim' : 'Não';
  if (campo.tipo === 'data') return fontes?.dataHora?.(valor) ?? String(valor);
  if (campo.tipo === 'select') return campo.opcoes?.find((o) => o.valor === String(valor))?.rotulo ?? String(valor);
  if (DECIMAIS.has(campo.tipo)) return decimalParaDigitar(valor);
  return String(valor);
}

// The control of one field of a record. Answers {elemento (what gets the focus and the id),
// caixa (what is laid out), ler() (the value as the back end reads it)}.
function criarControle(campo, valor, id, fontes) {
  if (campo.tipo === 'referencia') {
    const s = criarSeletor(campo, valor, id, fontes);
    return { elemento: s.entrada, caixa: s, ler: s.lerValor };
  }
  if (campo.tipo === 'permissoes' || campo.tipo === 'terminais') {
    const grupos = fontes?.marcas?.(campo) ?? [];
    const m = criarMarcas(campo, valor, id, grupos);
    return { elemento: m, caixa: m, ler: m.lerValor, focar: m.focar };
  }
  if (campo.tipo === 'data') {
    const el = criarEntrada({ ...campo, padrao: null }, dataParaDigitar(valor), id);
    el.placeholder = 'dd/mm/aaaa';
    el.inputMode = 'numeric';
    return { elemento: el, caixa: el, ler: () => dataDigitada(el.value) };
  }
  if (campo.tipo === 'cnpj') {
    // Typed with its dots, slash and dash as printed; stored as its fourteen digits.
    const el = criarEntrada(campo, valor, id);
    el.inputMode = 'numeric';
    const ler = () => (/^[\d.\/\-\s]*$/.test(el.value) ? el.value.replace(/\D/g, '') : el.value);
    return { elemento: el, caixa: el, ler };
  }
  if (campo.tipo === 'senha') {
    // A stored password (or its hash) never comes back into a field.
    const el = criarEntrada(campo, '', id);
    el.autocomplete = 'new-password';
    return { elemento: el, caixa: el, ler: () => el.value };
  }
  const select = campo.tipo === 'select';
  const semEscolha = select && !campo.obrigatorio && (campo.padrao === null || campo.padrao === undefined);
  const el = criarEntrada(campo, DECIMAIS.has(campo.tipo) ? decimalParaDigitar(valor) : valor, id);
  if (semEscolha) {
    // An optional choice without a proposed value may stay empty.
    el.prepend(new Option('—', ''));
    el.value = valor === null || valor === undefined ? '' : String(valor);
  }
  if (DECIMAIS.has(campo.tipo)) el.inputMode = 'decimal';
  if (campo.tipo === 'textarea') el.rows = campo.largura >= 2 ? 3 : 2;
  return { elemento: el, caixa: el, ler: () => valorDe({ campo, elemento: el }) };
}

function tituloDaSecao(campo) {
  const secao = campo.secao || 'Geral';
  return campo.aba && campo.aba !== secao ? `${campo.aba} · ${secao}` : secao;
}

// A whole record's form in `area`: one block per section (in the order the fields first name
// them), each a grid where a field spans its width; read-only fields shown as text and never
// read back. `fontes`: {buscar(campo, termo), rotulo(campo, id), marcas(campo) (the groups of
// check boxes, or a promise of them), dataHora(iso)}. Answers the form: ler() (values by field name), focar(nome), campo(nome).
export function montarFormulario(descricaoCampos, valores, area, prefixo, fontes = {}) {
  area.replaceChildren();
  const secoes = new Map();
  const controles = [];
  for (const campo of descricaoCampos) {
    const titulo = tituloDaSecao(campo);
    if (!secoes.has(titulo)) {
      const bloco = document.createElement('fieldset');
      bloco.className = 'secao';
      const legenda = document.createElement('legend');
      legenda.textContent = titulo;
      const grade = document.createElement('div');
      grade.className = 'grade';
      bloco.append(legenda, grade);
      area.append(bloco);
      secoes.set(titulo, grade);
    }
    const grade = secoes.get(titulo);
    const id = `${prefixo}-${campo.nome}`;
    const caixa = document.createElement('div');
    const largo = campo.tipo === 'permissoes' || campo.tipo === 'terminais';
    const largura = largo ? COLUNAS_DA_GRADE : Math.max(1, Math.min(COLUNAS_DA_GRADE, Number(campo.largura) || 1));
    caixa.className = `campo largura-${largura}` + (campo.tipo === 'booleano' ? ' campo-marca' : '');
    caixa.dataset.campo = campo.nome;
    const valor = valores?.[campo.nome];
    const rotulo = document.createElement('label');
    rotulo.textContent = campo.rotulo + (campo.obrigatorio && !campo.somente_leitura ? ' *' : '');
    if (campo.somente_leitura) {
      const texto = document.createElement('output');
      texto.id = id;
      texto.className = 'somente-leitura';
      texto.textContent = textoSomenteLeitura(campo, valor, fontes);
      rotulo.htmlFor = id;
      caixa.append(rotulo, texto);
      grade.append(caixa);
      continue;
    }
    const controle = criarControle(campo, valor, id, fontes);
    if (controle.elemento.tagName !== 'DIV') rotulo.htmlFor = id;
    else rotulo.id = `${id}-rotulo`;
    if (controle.elemento.tagName === 'DIV') controle.elemento.setAttribute('aria-labelledby', rotulo.id);
    if (campo.tipo === 'booleano') caixa.append(controle.caixa, rotulo);
    else caixa.append(rotulo, controle.caixa);
    grade.append(caixa);
    controles.push({ campo, ...controle });
  }
  const porNome = new Map(controles.map((c) => [c.campo.nome, c]));
  return {
    controles,
    // A blank password is left out: it means "keep the one stored".
    ler() {
      const r = {};
      for (const c of controles) {
        const v = c.ler();
        if (c.campo.tipo === 'senha' && !v) continue;
        r[c.campo.nome] = v;
      }
      return r;
    },
    // Puts the focus on a field; false when the form has no such editable field.
    focar(nome) {
      const c = porNome.get(nome);
      if (!c) return false;
      if (c.focar) c.focar();
      else c.elemento.focus();
      c.elemento.select?.();
      return true;
    },
    primeiro() {
      return controles[0]?.campo.nome ?? null;
    },
  };
}

// The field a refusal is about: the one the back end names; else the editable field whose
// label (without its parenthesis) the message mentions, the longest label first ("Código de
// barras" before "Código"); else the field whose typed value the message quotes ("Já existe
// produto com o código 789…"). `valores`: the form's values as read.
export function campoDaRecusa(descricaoCampos, resposta, valores = {}) {
  const editaveis = descricaoCampos.filter((c) => !c.somente_leitura);
  if (resposta?.campo && editaveis.some((c) => c.nome === resposta.campo)) return resposta.campo;
  const mensagem = String(resposta?.erro ?? '').toLocaleLowerCase('pt-BR');
  const palavraInteira = (texto) => {
    const onde = mensagem.indexOf(texto);
    if (!texto || onde < 0) return false;
    // "Nome" must not match inside "Renome".
    const antes = mensagem[onde - 1] ?? ' ';
    const depois = mensagem[onde + texto.length] ?? ' ';
    return !/[\p{L}\p{N}]/u.test(antes) && !/[\p{L}\p{N}]/u.test(depois);
  };
  let melhor = null;
  let tamanho = 0;
  for (const c of editaveis) {
    const rotulo = String(c.rotulo ?? '').replace(/\s*\(.*\)\s*$/, '').trim().toLocaleLowerCase('pt-BR');
    if (rotulo.length > tamanho && palavraInteira(rotulo)) {
      melhor = c.nome;
      tamanho = rotulo.length;
    }
  }
  if (melhor) return melhor;
  for (const c of editaveis) {
    const v = valores[c.nome];
    if (typeof v !== 'string' || v.trim().length < 2) continue;
    if (palavraInteira(v.trim().toLocaleLowerCase('pt-BR'))) return c.nome;
  }
  return null;
}

// ---- child lists: an editable table, one row per line ---------------------------------------

// A table in `area` with one column per field of the child list and one row per line; lines
// are added with the button (or Ctrl+Insert in the table) and removed with their row's button
// (or Ctrl+Delete in the row). ler() answers the lines as the back end reads them.
export function montarTabelaFilha(campos, linhas, area, prefixo, fontes = {}) {
  area.replaceChildren();
  const tabela = document.createElement('table');
  tabela.className = 'lista tabela-filha';
  tabela.id = prefixo;
  const cabeca = document.createElement('tr');
  for (const c of campos) {
    const th = document.createElement('th');
    th.textContent = c.rotulo;
    cabeca.append(th);
  }
  cabeca.append(document.createElement('th'));
  const thead = document.createElement('thead');
  thead.append(cabeca);
  const corpo = document.createElement('tbody');
  tabela.append(thead, corpo);
  const rolagem = document.createElement('div');
  rolagem.className = 'tabela-filha-rolagem';
  rolagem.append(tabela);
  const incluir = document.createElement('button');
  incluir.type = 'button';
  incluir.className = 'incluir-linha';
  incluir.append('Incluir linha ');
  const kbd = document.createElement('kbd');
  kbd.textContent = 'Ctrl+Insert';
  incluir.append(kbd);
  area.append(rolagem, incluir);

  const linhasMontadas = [];
  let contador = 0;
  function acrescentar(valores = {}) {
    const tr = document.createElement('tr');
    const n = contador++;
    const controles = [];
    for (const campo of campos) {
      const td = document.createElement('td');
      tr.append(td);
      if (campo.somente_leitura) {
        // What the back end works out (a line's total, an installment's status): shown, never sent.
        const saida = document.createElement('output');
        saida.id = `${prefixo}-${n}-${campo.nome}`;
        saida.className = 'somente-leitura' + (DECIMAIS.has(campo.tipo) ? ' num' : '');
        saida.textContent = textoSomenteLeitura(campo, valores[campo.nome], fontes);
        td.append(saida);
        continue;
      }
      const controle = criarControle(campo, valores[campo.nome], `${prefixo}-${n}-${campo.nome}`, fontes);
      controle.elemento.setAttribute('aria-label', campo.rotulo);
      td.append(controle.caixa);
      controles.push({ campo, ...controle });
    }
    const td = document.createElement('td');
    const remover = document.createElement('button');
    remover.type = 'button';
    remover.className = 'remover-linha';
    remover.textContent = 'Remover';
    remover.title = 'Remover a linha (Ctrl+Delete)';
    td.append(remover);
    tr.append(td);
    corpo.append(tr);
    const linha = { tr, controles };
    linhasMontadas.push(linha);
    const tirar = () => {
      const i = linhasMontadas.indexOf(linha);
      linhasMontadas.splice(i, 1);
      tr.remove();
      const vizinha = linhasMontadas[Math.min(i, linhasMontadas.length - 1)];
      (vizinha?.controles[0]?.elemento ?? incluir).focus();
    };
    remover.addEventListener('click', tirar);
    tr.addEventListener('keydown', (e) => {
      if (e.key === 'Delete' && e.ctrlKey) {
        e.preventDefault();
        tirar();
      }
    });
    return linha;
  }
  for (const l of linhas ?? []) acrescentar(l);
  const nova = () => acrescentar().controles[0]?.elemento.focus();
  incluir.addEventListener('click', nova);
  area.addEventListener('keydown', (e) => {
    if (e.key === 'Insert' && e.ctrlKey) {
      e.preventDefault();
      nova();
    }
  });
  return {
    ler() {
      return linhasMontadas.map(({ controles }) => {
        const r = {};
        for (const c of controles) r[c.campo.nome] = c.ler();
        return r;
      });
    },
    incluir: nova,
  };
}
