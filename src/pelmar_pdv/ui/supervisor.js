// The supervisor dialog: asks for the login and password of someone who holds the missing
// permission and hands them back for one repeat of the refused call. Nothing typed here is kept
// after the dialog closes; two refusals at once are asked one after the other.

export function criarDialogoSupervisor(dialogo) {
  const formulario = dialogo.querySelector('form');
  const login = dialogo.querySelector('#supervisor-login');
  const senha = dialogo.querySelector('#supervisor-senha');
  const chave = dialogo.querySelector('#supervisor-chave');
  const mensagem = dialogo.querySelector('#supervisor-mensagem');
  let responder = null;
  let fila = Promise.resolve();

  function encerrar(credencial) {
    const r = responder;
    responder = null;
    login.value = '';
    senha.value = '';
    if (dialogo.open) dialogo.close();
    r?.(credencial);
  }

  formulario.addEventListener('submit', (evento) => {
    evento.preventDefault();
    if (!login.value.trim()) {
      login.focus();
      return;
    }
    encerrar({ login: login.value.trim(), senha: senha.value });
  });
  dialogo.querySelector('#supervisor-cancelar').addEventListener('click', () => encerrar(null));
  // Esc closes a modal dialog by itself; it counts as a cancel.
  dialogo.addEventListener('cancel', (evento) => {
    evento.preventDefault();
    encerrar(null);
  });

  function abrir(chaveNecessaria, texto) {
    return new Promise((resolve) => {
      responder = resolve;
      chave.textContent = chaveNecessaria;
      mensagem.textContent = texto;
      dialogo.showModal();
      login.focus();
    });
  }

  return (chaveNecessaria, texto) => {
    const vez = fila.then(() => abrir(chaveNecessaria, texto));
    fila = vez.catch(() => {});
    return vez;
  };
}
