// Messages for the operator in the corner of the screen: an error stays until read (click or
// a new message pushes the oldest out), other notices fade by themselves. The same message
// twice (several calls refused for one reason) shows once, as the newest.

// On a short screen two notices at most, so that they stay clear of the total below them.
const baixa = globalThis.matchMedia?.('(max-height: 660px)');
const maximo = () => (baixa?.matches ? 2 : 3);

export function mostrarAviso(mensagem, tipo = 'erro') {
  const area = document.getElementById('avisos');
  for (const igual of area.children) {
    if (igual.textContent === mensagem && igual.classList.contains(`aviso-${tipo}`)) igual.remove();
  }
  const aviso = document.createElement('div');
  aviso.className = `aviso aviso-${tipo}`;
  aviso.textContent = mensagem;
  aviso.addEventListener('click', () => aviso.remove());
  area.append(aviso);
  while (area.children.length > maximo()) area.firstElementChild.remove();
  if (tipo !== 'erro') setTimeout(() => aviso.remove(), 4000);
  return aviso;
}
