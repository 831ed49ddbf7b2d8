// The form builder's pure rules, straight from its module: which field a refusal is about (so
// the focus goes there), and dates and decimals between the back end's form and the typed one.
import test from 'node:test';
import assert from 'node:assert/strict';

import { campoDaRecusa, dataDigitada, dataParaDigitar, decimalParaDigitar } from '../../src/pelmar_pdv/ui/formulario.js';

const CAMPOS = [
  { nome: 'codigo', rotulo: 'Código interno' },
  { nome: 'codigo_barras', rotulo: 'Código de barras (GTIN)' },
  { nome: 'nome', rotulo: 'Nome' },
  { nome: 'identificador', rotulo: 'Identificador' },
  { nome: 'senha', rotulo: 'Senha (deixe em branco para manter)' },
  { nome: 'ultimo_login', rotulo: 'Último acesso', somente_leitura: true },
];

test('a recusa aponta o campo que ela nomeia', () => {
  const casos = [
    // The back end names it.
    [{ erro: 'qualquer coisa', campo: 'nome' }, {}, 'nome'],
    // A field it names that is not on the form counts for nothing.
    [{ erro: 'O campo Nome é obrigatório.', campo: 'inexistente' }, {}, 'nome'],
    // By label, whole words, case and parenthesis aside.
    [{ erro: 'O campo Nome é obrigatório.' }, {}, 'nome'],
    [{ erro: 'Já existe terminal com o identificador PDV01.' }, {}, 'identificador'],
    [{ erro: 'A senha deve ter ao menos 4 caracteres.' }, {}, 'senha'],
    [{ erro: 'O campo Código de barras é obrigatório.' }, {}, 'codigo_barras'],
    [{ erro: 'Renomeado sem motivo.' }, {}, null],
    // A read-only field is never where the focus goes.
    [{ erro: 'Último acesso inválido.' }, {}, null],
    // By the value typed, when the message quotes it.
    [{ erro: 'Já existe produto com o código 7890000000017.' }, { codigo_barras: '7890000000017', nome: 'Sabonete' }, 'codigo_barras'],
    [{ erro: "O login 'maria' já está em uso." }, { nome: 'Maria Souza', identificador: ' Maria ' }, 'identificador'],
    [{ erro: 'Registro não encontrado.' }, { nome: 'Limpeza' }, null],
  ];
  for (const [resposta, valores, esperado] of casos) assert.equal(campoDaRecusa(CAMPOS, resposta, valores), esperado, resposta.erro);
});

test('datas e decimais entre o que o programa guarda e o que se digita', () => {
  assert.equal(dataParaDigitar('2027-01-04T00:00:00Z'), '04/01/2027');
  assert.equal(dataParaDigitar('2027-12-31'), '31/12/2027');
  assert.equal(dataParaDigitar(null), '');
  assert.equal(dataDigitada('4/1/2027'), '2027-01-04');
  assert.equal(dataDigitada(' 31/12/2027 '), '2027-12-31');
  // Anything else goes as typed, for the back end to take (ISO) or refuse with its message.
  assert.equal(dataDigitada('2027-01-04'), '2027-01-04');
  assert.equal(dataDigitada('amanhã'), 'amanhã');
  assert.equal(dataDigitada(''), '');
  assert.equal(decimalParaDigitar('1234.50'), '1234,50');
  assert.equal(decimalParaDigitar(null), '');
  assert.equal(decimalParaDigitar('7'), '7');
});
