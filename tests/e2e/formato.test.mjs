// The page's money wording, straight from its module: amounts a back-end message names in their
// exact form become Brazilian money, each once and in order, and nothing else in the text moves.
import test from 'node:test';
import assert from 'node:assert/strict';

import { quantiasEmReais } from '../../src/pelmar_pdv/ui/formato.js';

test('cada quantia da mensagem vira reais, na ordem, sem tocar no resto', () => {
  const casos = [
    ['Há diferença de -2.50 — escolha como tratá-la antes de fechar.', [-2.5],
     'Há diferença de -R$ 2,50 — escolha como tratá-la antes de fechar.'],
    ['Limite de crédito insuficiente: disponível 0.00, venda 50.00.', [0, 50],
     'Limite de crédito insuficiente: disponível R$ 0,00, venda R$ 50,00.'],
    ['Sangria maior que o dinheiro em caixa (1234.56).', [1234.56], 'Sangria maior que o dinheiro em caixa (R$ 1.234,56).'],
    // The same figure twice: each amount takes its own place, the first one first.
    ['disponível 10.00, venda 10.00.', [10, 10], 'disponível R$ 10,00, venda R$ 10,00.'],
    // An amount the message does not hold leaves it as it is.
    ['Os pagamentos não cobrem o total: faltam 0.01.', [0.02], 'Os pagamentos não cobrem o total: faltam 0.01.'],
    ['sem valores', ['x', NaN], 'sem valores'],
  ];
  for (const [mensagem, quantias, esperado] of casos) {
    assert.equal(quantiasEmReais(mensagem, quantias).replace(/\u00a0/g, ' '), esperado, mensagem);
  }
});
