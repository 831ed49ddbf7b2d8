// The receipt printer from the counter: its state as the back end reads it (port, on or off,
// whether a sale prints by itself) and the test page, whose ruler tells whether the paper's
// width is right. The printer's settings themselves live in Sistema → Configurações → Impressora.

import { chamar } from './ponte.js';
import { abrirMenu } from './dialogos.js';

function avisar(mensagem, tipo = 'sucesso') {
  document.dispatchEvent(new CustomEvent('pelmar:aviso', { detail: { mensagem, tipo } }));
}

function descrever(e) {
  if (!e.configurada) return 'sem porta configurada';
  return [`porta ${e.porta}`, e.ativa ? 'ligada' : 'desligada', e.automatica ? 'imprime ao finalizar' : 'não imprime sozinha'].join(' · ');
}

export async function menuDaImpressora() {
  const estado = await chamar('estado_impressora');
  if (!estado?.ok) return;
  await abrirMenu(`Impressora: ${descrever(estado)}`, [
    {
      rotulo: 'Imprimir a página de teste',
      acao: async () => {
        const r = await chamar('imprimir_teste');
        if (r?.ok) avisar(`Página de teste impressa em ${r.porta}.`);
      },
    },
  ]);
}
