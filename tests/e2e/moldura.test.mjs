// The page's frame and its one call module, in Chromium against the real program in browser
// mode. Answers that only later operations can give (a supervisor refusal, a sign-in demand, a
// failure of the back end) are injected at the network, so the shipped catalogue stays honest.
import assert from 'node:assert/strict';
import path from 'node:path';
import { after, before, beforeEach, afterEach, describe, test } from 'node:test';

import { ALTURA, LARGURA, abrirChromium, iniciarPrograma, pastaDeArtefatos } from './apoio.mjs';
import { respostasPara } from './tela.mjs';

let programa;
let navegador;
let contexto;
let pagina;

before(async () => {
  programa = await iniciarPrograma();
  navegador = await abrirChromium();
});

after(async () => {
  await navegador?.close();
  const fim = await programa?.parar();
  assert.equal(fim?.codigo, 0, `o programa não terminou bem: ${JSON.stringify(fim)}`);
});

beforeEach(async () => {
  contexto = await navegador.newContext({ viewport: { width: LARGURA, height: ALTURA } });
  pagina = await contexto.newPage();
});

afterEach(async () => {
  await contexto.close();
});

async function abrir(endereco = programa.endereco) {
  await pagina.goto(endereco);
  await pagina.locator('#login-usuario').waitFor();
}

// Runs the page's own call module, the one every screen uses.
function chamarNaPagina(operacao, ...argumentos) {
  return pagina.evaluate(
    async ([op, args]) => {
      const ponte = await import('/ponte.js');
      try {
        return { resposta: await ponte.chamar(op, ...args) };
      } catch (erro) {
        return { rejeitada: erro.message };
      }
    },
    [operacao, argumentos],
  );
}

// Starts a call without waiting for it, for flows that need the operator in between.
function iniciarNaPagina(operacao, ...argumentos) {
  return pagina.evaluate(
    ([op, args]) => {
      window.__chamada = import('/ponte.js').then((ponte) => ponte.chamar(op, ...args));
    },
    [operacao, argumentos],
  );
}

function resultadoDaChamada() {
  return pagina.evaluate(() => window.__chamada);
}

// Guarded operations as the shell describes them, so these tests of the call module do not
// hang on the catalogue's other entries.
const GUARDADAS = {
  sangria: [{ nome: 'valor' }, { nome: 'motivo', padrao: '' }, { nome: 'autorizacao', padrao: null }],
  resumo_caixa: [],
};

async function catalogoCom(operacoes) {
  await pagina.route(
    (url) => url.pathname === '/api/',
    async (rota) => {
      const real = await rota.fetch();
      rota.fulfill({ response: real, json: { ...(await real.json()), ...operacoes } });
    },
  );
}

const RECUSA_SANGRIA = { ok: false, erro: 'Sem permissão para Sangria.', requer_autorizacao: 'Sangria' };

describe('moldura', () => {
  test('a página carrega, desenha a área de título e cabe em 940 x 620', async () => {
    await abrir();
    assert.equal(await pagina.title(), 'Pelmar PDV');
    const titulo = pagina.locator('#barra-titulo');
    assert.match(await titulo.innerText(), /Pelmar PDV/);
    for (const rotulo of ['Minimizar', 'Tela cheia', 'Fechar'])
      assert.ok(await pagina.getByRole('button', { name: rotulo }).isVisible(), rotulo);
    assert.equal(
      await titulo.evaluate((e) => getComputedStyle(e).backgroundColor),
      'rgb(30, 58, 95)',
    );
    // Keyboard first: the operator types the login at once.
    assert.equal(await pagina.evaluate(() => document.activeElement?.id), 'login-usuario');
    const medidas = await pagina.evaluate(() => ({
      largura: document.documentElement.scrollWidth,
      altura: document.documentElement.scrollHeight,
      botao: document.querySelector('#form-login button[type=submit]').getBoundingClientRect().bottom,
    }));
    assert.ok(medidas.largura <= LARGURA && medidas.altura <= ALTURA, JSON.stringify(medidas));
    assert.ok(medidas.botao < ALTURA, 'o botão Entrar fica à vista');
    await pagina.screenshot({ path: path.join(pastaDeArtefatos(), 'pagina_940x620.png') });
  });

  test('os botões da janela chamam a ponte e não dão erro no navegador', async () => {
    await abrir();
    for (const [rotulo, operacao] of [
      ['Minimizar', 'minimizar'],
      ['Tela cheia', 'alternar_tela_cheia'],
      ['Fechar', 'fechar'],
    ]) {
      const resposta = pagina.waitForResponse((r) => r.url().endsWith(`/api/${operacao}`));
      await pagina.getByRole('button', { name: rotulo }).click();
      const r = await resposta;
      assert.equal(r.status(), 200, operacao);
      assert.equal(await r.text(), 'null', operacao);
    }
    assert.equal(await pagina.locator('.aviso').count(), 0);
    // Closing does nothing here: the program still answers.
    assert.deepEqual(await chamarNaPagina('minimizar'), { resposta: null });
  });
});

describe('módulo de chamadas', () => {
  test('uma operação desconhecida responde ok falso e o erro aparece', async () => {
    await abrir();
    const { resposta } = await chamarNaPagina('operacao_que_nao_existe', 1);
    assert.deepEqual(resposta, { ok: false, erro: 'Operação desconhecida: operacao_que_nao_existe.' });
    await pagina.locator('.aviso-erro', { hasText: 'Operação desconhecida: operacao_que_nao_existe.' }).waitFor();
  });

  test('sem o código de acesso a chamada é recusada com mensagem', async () => {
    await abrir(programa.endereco.replace(/#.*$/, ''));
    const { resposta } = await chamarNaPagina('minimizar');
    assert.equal(resposta.ok, false);
    assert.match(resposta.erro, /Acesso recusado/);
    await pagina.locator('.aviso-erro', { hasText: 'Acesso recusado' }).waitFor();
  });

  test('requer_autorizacao abre o diálogo e a confirmação repete a chamada com a credencial', async () => {
    await catalogoCom(GUARDADAS);
    const recebidos = await respostasPara(pagina, 'sangria', [RECUSA_SANGRIA, { ok: true, movimento_id: 7 }]);
    await abrir();
    await iniciarNaPagina('sangria', '10');

    const dialogo = pagina.locator('#dialogo-supervisor');
    await dialogo.waitFor({ state: 'visible' });
    assert.equal(await pagina.locator('#supervisor-chave').innerText(), 'Sangria');
    assert.equal(await pagina.locator('#supervisor-mensagem').innerText(), 'Sem permissão para Sangria.');
    assert.equal(await pagina.evaluate(() => document.activeElement?.id), 'supervisor-login');
    await pagina.screenshot({ path: path.join(pastaDeArtefatos(), 'moldura_dialogo_supervisor_940x620.png') });

    await pagina.keyboard.type('gerente');
    await pagina.keyboard.press('Tab');
    await pagina.keyboard.type('s3nha');
    await pagina.keyboard.press('Enter');

    assert.deepEqual(await resultadoDaChamada(), { ok: true, movimento_id: 7 });
    assert.deepEqual(recebidos, [['10'], ['10', '', { login: 'gerente', senha: 's3nha' }]]);
    assert.equal(await dialogo.isVisible(), false);
    // Nothing typed for the supervisor stays in the page.
    assert.equal(await pagina.locator('#supervisor-senha').inputValue(), '');
  });

  test('recusa do supervisor reabre o diálogo com a mensagem, e Esc desiste mostrando o erro', async () => {
    await catalogoCom(GUARDADAS);
    const recusa = { ok: false, erro: 'O supervisor não tem a permissão Sangria.', requer_autorizacao: 'Sangria' };
    const recebidos = await respostasPara(pagina, 'sangria', [RECUSA_SANGRIA, recusa]);
    await abrir();
    await iniciarNaPagina('sangria', '25', 'troco');

    await pagina.locator('#dialogo-supervisor').waitFor({ state: 'visible' });
    await pagina.locator('#supervisor-login').fill('caixa2');
    await pagina.locator('#supervisor-senha').fill('x');
    await pagina.keyboard.press('Enter');

    await pagina.locator('#supervisor-mensagem', { hasText: 'O supervisor não tem a permissão Sangria.' }).waitFor();
    assert.equal(await pagina.locator('#supervisor-login').inputValue(), '');
    await pagina.keyboard.press('Escape');

    assert.deepEqual(await resultadoDaChamada(), recusa);
    assert.deepEqual(recebidos, [['25', 'troco'], ['25', 'troco', { login: 'caixa2', senha: 'x' }]]);
    await pagina.locator('.aviso-erro', { hasText: 'O supervisor não tem a permissão Sangria.' }).waitFor();
    assert.equal(await pagina.locator('#dialogo-supervisor').isVisible(), false);
  });

  test('operação que não aceita autorizacao mostra a recusa sem oferecer o diálogo', async () => {
    await catalogoCom(GUARDADAS);
    const recusa = { ok: false, erro: 'Sem permissão para Leitura X.', requer_autorizacao: 'LeituraX' };
    const recebidos = await respostasPara(pagina, 'resumo_caixa', [recusa]);
    await abrir();
    const { resposta } = await chamarNaPagina('resumo_caixa');
    assert.deepEqual(resposta, recusa);
    assert.equal(recebidos.length, 1);
    await pagina.locator('.aviso-erro', { hasText: 'Sem permissão para Leitura X.' }).waitFor();
    assert.equal(await pagina.locator('#dialogo-supervisor').isVisible(), false);
  });

  test('requer_login leva à tela de entrada com a mensagem', async () => {
    await catalogoCom(GUARDADAS);
    await respostasPara(pagina, 'sangria', [{ ok: false, erro: 'Faça login para continuar.', requer_login: true }]);
    await abrir();
    await pagina.locator('#login-usuario').fill('ana');
    await pagina.locator('#login-senha').fill('segredo');
    const { resposta } = await chamarNaPagina('sangria', '10');
    assert.equal(resposta.requer_login, true);
    assert.equal(await pagina.locator('#tela-login').isVisible(), true);
    assert.equal(await pagina.locator('#login-erro').innerText(), 'Faça login para continuar.');
    assert.equal(await pagina.locator('#login-senha').inputValue(), '');
    assert.equal(await pagina.locator('#dialogo-supervisor').isVisible(), false);
  });

  test('cada chamada leva o seu número e a resposta que nomeia outra é recusada', async () => {
    await abrir();
    // The real shell names the call each answer belongs to.
    const numeros = [];
    pagina.on('request', (r) => {
      if (r.url().endsWith('/api/status')) numeros.push(r.headers()['x-pelmar-chamada']);
    });
    const respostas = [pagina.waitForResponse((r) => r.url().endsWith('/api/status'))];
    const { resposta } = await chamarNaPagina('status');
    assert.equal(resposta.ok, true);
    const r = await respostas[0];
    assert.match(numeros.at(-1), /^\d+$/);
    assert.equal(r.headers()['x-pelmar-chamada'], numeros.at(-1));
    // An answer that names another call never passes for this one's.
    await respostasPara(pagina, 'sangria', [
      () => ({ json: { ok: true, saldo: 10 }, headers: { 'X-Pelmar-Chamada': '999999' } }),
    ]);
    assert.deepEqual(await chamarNaPagina('sangria', '10'), {
      rejeitada: 'O Pelmar PDV respondeu a outra chamada no lugar desta. Tente de novo.',
    });
  });

  test('um erro que o servidor não tratou rejeita a chamada, sem virar envelope', async () => {
    await respostasPara(pagina, 'sangria', [
      () => ({ status: 500, contentType: 'text/plain; charset=utf-8', body: 'Erro interno em sangria: disco cheio' }),
    ]);
    await abrir();
    assert.deepEqual(await chamarNaPagina('sangria', '10'), { rejeitada: 'Erro interno em sangria: disco cheio' });
    // A rejection nobody catches still reaches the operator.
    await iniciarNaPagina('sangria', '10');
    await pagina.locator('.aviso-erro', { hasText: 'Erro interno em sangria: disco cheio' }).waitFor();
  });
});
