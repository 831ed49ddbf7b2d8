// The counter's dialogs, all driven the same way from the keyboard: Enter confirms (from any
// field, a list included), Esc backs out, and the function keys a dialog names act only while
// the focus is inside it. When the last dialog closes, 'pelmar:dialogo-fechado' lets the sale
// screen take the focus back to the barcode field.

const $ = (id) => document.getElementById(id);

// Dialog element -> its keys, for the page's one keyboard handler.
const teclasPorDialogo = new WeakMap();

export function teclasDoDialogo(dialogo) {
  return teclasPorDialogo.get(dialogo) ?? null;
}

export function algumDialogoAberto() {
  return document.querySelector('dialog[open]') !== null;
}

function avisarFechamento() {
  // The next frame, so that a dialog opened right after another does not see the page empty.
  requestAnimationFrame(() => {
    if (!algumDialogoAberto()) document.dispatchEvent(new CustomEvent('pelmar:dialogo-fechado'));
  });
}

// Wires one <dialog>: `enviar()` runs on Enter and may answer false to keep it open (an error
// shown inside); `cancelar()` on Esc or the back button. `teclas` maps key names to actions.
export function prepararDialogo(dialogo, { enviar, cancelar, teclas = {} }) {
  const formulario = dialogo.querySelector('form');
  let ocupado = false;
  teclasPorDialogo.set(dialogo, teclas);

  formulario.addEventListener('submit', async (evento) => {
    evento.preventDefault();
    if (ocupado) return;
    ocupado = true;
    try {
      if ((await enviar?.()) !== false) fechar();
    } finally {
      ocupado = false;
    }
  });
  // Enter on a list or a choice confirms as it does in a text field.
  formulario.addEventListener('keydown', (evento) => {
    if (evento.key !== 'Enter' || evento.defaultPrevented) return;
    const alvo = evento.target;
    if (alvo.matches?.('select, [role=radio], [role=option], [role=menuitem], tr, .lista-rolagem, table')) {
      evento.preventDefault();
      formulario.requestSubmit();
    }
  });
  function desistir() {
    if (ocupado) return;
    fechar();
    cancelar?.();
  }
  dialogo.addEventListener('cancel', (evento) => {
    evento.preventDefault();
    desistir();
  });
  for (const botao of dialogo.querySelectorAll('[data-acao=cancelar]')) botao.addEventListener('click', desistir);

  function fechar() {
    if (dialogo.open) dialogo.close();
    avisarFechamento();
  }

  return {
    elemento: dialogo,
    abrir(foco) {
      if (!dialogo.open) dialogo.showModal();
      (foco ?? dialogo.querySelector('input:not([hidden]), select, [tabindex="0"], button'))?.focus();
    },
    fechar,
    desistir,
    get aberto() {
      return dialogo.open;
    },
  };
}

// A question with Sim (Enter) and Não (Esc); resolves to true or false. The dialog is wired
// once; each call leaves its own answer where the dialog's handlers find it.
let confirmacao = null;
let responderConfirmacao = () => {};
export function confirmar(titulo, texto) {
  const dialogo = $('dialogo-confirmar');
  confirmacao ??= prepararDialogo(dialogo, {
    enviar: () => responderConfirmacao(true),
    cancelar: () => responderConfirmacao(false),
  });
  // A question still open when another comes is answered "no": it never hangs.
  responderConfirmacao(false);
  return new Promise((resolve) => {
    responderConfirmacao = (valor) => {
      responderConfirmacao = () => {};
      resolve(valor);
    };
    $('confirmar-titulo').textContent = titulo;
    $('confirmar-texto').textContent = texto;
    confirmacao.abrir(dialogo.querySelector('button[type=submit]'));
  });
}

// A menu of options, each chosen by its digit (1 to 9, then 0), or by the arrows and Enter. `opcoes` holds
// {rotulo, acao} and entries that are null: left out, keeping their digit, so that an option
// has the same digit whatever else is offered. Resolves once the action ran, or on Esc.
let menu = null;
let escolhaDoMenu = null;
export function abrirMenu(titulo, opcoes) {
  const dialogo = $('dialogo-menu');
  const area = $('menu-opcoes');
  menu ??= prepararDialogo(dialogo, {
    enviar: () => {
      const atual = area.querySelector('[aria-selected=true]');
      if (atual) escolhaDoMenu?.(Number(atual.dataset.indice));
    },
    cancelar: () => escolhaDoMenu?.(null),
  });
  // The tenth option takes the 0, the last digit on the keyboard's row.
  const validas = opcoes.map((o, i) => o && { ...o, tecla: String((i + 1) % 10) }).filter(Boolean);
  return new Promise((resolve) => {
    escolhaDoMenu = (indice) => {
      escolhaDoMenu = null;
      if (indice === null) return resolve(null);
      if (dialogo.open) menu.fechar();
      // The chosen action runs after the menu is gone, so it can open dialogs of its own.
      Promise.resolve()
        .then(() => validas[indice].acao())
        .then(resolve, (erro) => {
          resolve(null);
          throw erro;
        });
    };
    $('menu-titulo').textContent = titulo;
    area.replaceChildren(
      ...validas.map((opcao, i) => {
        const item = document.createElement('div');
        item.className = 'menu-opcao';
        item.setAttribute('role', 'menuitem');
        item.tabIndex = -1;
        item.dataset.indice = String(i);
        item.setAttribute('aria-selected', String(i === 0));
        const tecla = document.createElement('kbd');
        tecla.textContent = opcao.tecla;
        item.dataset.tecla = opcao.tecla;
        item.append(tecla, document.createTextNode(opcao.rotulo));
        item.addEventListener('click', () => escolhaDoMenu?.(i));
        return item;
      }),
    );
    menu.abrir(area.firstElementChild);
  });
}

function moverNoMenu(passo) {
  const itens = [...$('menu-opcoes').children];
  if (!itens.length) return;
  const atual = itens.findIndex((i) => i.getAttribute('aria-selected') === 'true');
  const proximo = (atual + passo + itens.length) % itens.length;
  itens.forEach((item, i) => item.setAttribute('aria-selected', String(i === proximo)));
  itens[proximo].focus();
}

document.addEventListener('keydown', (evento) => {
  const dialogo = $('dialogo-menu');
  if (!dialogo?.open || !dialogo.contains(evento.target)) return;
  if (evento.key === 'ArrowDown' || evento.key === 'ArrowUp') {
    evento.preventDefault();
    moverNoMenu(evento.key === 'ArrowDown' ? 1 : -1);
  } else if (/^[0-9]$/.test(evento.key)) {
    const item = $('menu-opcoes').querySelector(`[data-tecla="${evento.key}"]`);
    if (item) {
      evento.preventDefault();
      escolhaDoMenu?.(Number(item.dataset.indice));
    }
  }
});

// Moves the highlighted row of a table body with the arrows; answers the row chosen.
export function moverSelecao(corpo, passo) {
  const linhas = [...corpo.rows];
  if (!linhas.length) return null;
  const atual = linhas.findIndex((l) => l.classList.contains('selecionada'));
  const proximo = atual < 0 ? (passo > 0 ? 0 : linhas.length - 1) : Math.min(linhas.length - 1, Math.max(0, atual + passo));
  return selecionarLinha(corpo, proximo);
}

export function selecionarLinha(corpo, indice) {
  const linhas = [...corpo.rows];
  linhas.forEach((l, i) => {
    l.classList.toggle('selecionada', i === indice);
    l.setAttribute('aria-selected', String(i === indice));
  });
  const linha = linhas[indice] ?? null;
  linha?.scrollIntoView({ block: 'nearest' });
  return linha;
}

// A table cell holding a text (never markup: descriptions and names come from the records).
export function celula(texto, classe = '') {
  const td = document.createElement('td');
  td.textContent = texto;
  if (classe) td.className = classe;
  return td;
}
