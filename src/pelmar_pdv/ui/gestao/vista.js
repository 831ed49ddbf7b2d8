// What every back-office page shares with the shell around it: the keys of the current view
// (listed in the bar at the bottom), showing a view with its menu entry marked, the menu's search,
// and the way to open another page or refresh the session. The shell (gestao.js) imports every
// page and ties the last two in at start, so no page imports the shell back.

const $ = (id) => document.getElementById(id);

// The current view's keys: [{tecla, rotulo, acao}], shown in the bar and run by the handler.
let teclas = [];
export const teclasAtuais = () => teclas;
export function definirTeclas(lista) {
  teclas = lista;
  const barra = $('barra-teclas');
  barra.replaceChildren(
    ...lista
      .filter((t) => t.rotulo)
      .map((t) => {
        const botao = document.createElement('button');
        botao.type = 'button';
        botao.tabIndex = -1;
        const kbd = document.createElement('kbd');
        kbd.textContent = t.mostrar ?? t.tecla;
        botao.append(kbd, document.createTextNode(t.rotulo));
        botao.addEventListener('click', () => t.acao());
        return botao;
      }),
  );
  barra.hidden = lista.length === 0;
}

// Which menu entry the open view belongs to.
function marcarNoMenu(chave) {
  for (const item of $('menu-itens').querySelectorAll('[role=menuitem]')) {
    item.setAttribute('aria-current', String(item.dataset.chave === chave));
  }
}

export function mostrarVista(id, chaveDoMenu) {
  for (const v of document.querySelectorAll('.vista')) v.hidden = v.id !== id;
  marcarNoMenu(chaveDoMenu);
}

// F1: the menu's search, where a few letters and Enter open an entry (the arrows walk it).
export function focarMenu() {
  $('menu-busca').focus();
  $('menu-busca').select();
}

// Set once by the shell: what opening a menu entry or a checklist line does, and reading the
// session again after the company record changed.
let navegacao = { abrir: async () => {}, atualizarSessao: async () => {} };
export function ligarNavegacao(funcoes) {
  navegacao = funcoes;
}
export const abrir = (destino) => navegacao.abrir(destino);
export const atualizarSessao = () => navegacao.atualizarSessao();
