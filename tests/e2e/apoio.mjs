// What every end-to-end test needs: the program started in browser mode on a fresh data folder
// (its printed address read back), Chromium from the system, the folder for screenshots, and a
// look into the program's database files as another reader of them would have.
import { execFileSync, spawn } from 'node:child_process';
import { existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { chromium } from 'playwright-core';

export const LARGURA = 940;
export const ALTURA = 620;

// How long any wait of these suites may take before it counts as a failure: the sanitizer build
// on CI's two cores, with the whole suite running at once, answers many times slower than alone.
// Every wait is for a condition; this only bounds a wait that would never end.
export const ESPERA = 180000;

export function pastaDeArtefatos() {
  const pasta = process.env.PELMAR_BUILD
    ? path.join(process.env.PELMAR_BUILD, 'artefatos')
    : path.join(import.meta.dirname, 'artefatos');
  mkdirSync(pasta, { recursive: true });
  return pasta;
}

export function caminhoDoPrograma() {
  return process.env.PELMAR_PROGRAMA ?? path.join(process.env.PELMAR_BUILD ?? '.', 'pelmar_pdv');
}

// `preparar(dados)` runs before the program starts, on its data folder (the LOCALAPPDATA),
// for a test that needs a shop set up beforehand; it may answer {ambiente}, variables the
// program gets besides the test's own.
export async function iniciarPrograma({ preparar } = {}) {
  const programa = caminhoDoPrograma();
  const dados = mkdtempSync(path.join(tmpdir(), 'pelmar-e2e-'));
  const preparado = preparar ? await preparar(dados) : null;
  const ambiente = {
    ...process.env,
    ...(preparado?.ambiente ?? {}),
    PELMAR_UI: 'navegador',
    PELMAR_PORTA: '0',
    LOCALAPPDATA: dados,
    ASAN_OPTIONS: process.env.ASAN_OPTIONS ?? 'detect_leaks=0',
  };
  delete ambiente.PELMAR_TOKEN;
  delete ambiente.DISPLAY;
  delete ambiente.WAYLAND_DISPLAY;
  const filho = spawn(programa, [], { env: ambiente, stdio: ['ignore', 'pipe', 'pipe'] });
  let saida = '';
  let erros = '';
  filho.stderr.on('data', (d) => (erros += d));
  const fim = new Promise((resolve) => filho.on('exit', (codigo, sinal) => resolve({ codigo, sinal })));

  const endereco = await new Promise((resolve, reject) => {
    const limite = setTimeout(() => reject(new Error(`o programa não mostrou o endereço:\n${saida}\n${erros}`)), ESPERA);
    filho.stdout.on('data', (d) => {
      saida += d;
      const achado = /http:\/\/127\.0\.0\.1:\d+\/#token=[A-Za-z0-9._~-]+/.exec(saida);
      if (achado) {
        clearTimeout(limite);
        resolve(achado[0]);
      }
    });
    fim.then(({ codigo }) => {
      clearTimeout(limite);
      reject(new Error(`o programa terminou (${codigo}) antes de mostrar o endereço:\n${saida}\n${erros}`));
    });
  });

  return {
    endereco,
    dados,
    saida: () => saida,
    async parar() {
      filho.kill('SIGTERM');
      const resultado = await fim;
      rmSync(dados, { recursive: true, force: true });
      return { ...resultado, erros };
    },
  };
}

// Every context it opens waits up to ESPERA for a page's answer instead of Playwright's 30 s.
export async function abrirChromium() {
  const navegador = await chromium.launch({
    executablePath: process.env.PELMAR_CHROMIUM ?? '/usr/bin/chromium',
    headless: true,
    timeout: ESPERA,
    args: [
      '--disable-gpu',
      '--disable-background-networking',
      '--disable-component-update',
      '--disable-sync',
      '--no-first-run',
    ],
  });
  const novoContexto = navegador.newContext.bind(navegador);
  navegador.newContext = async (opcoes) => {
    const contexto = await novoContexto(opcoes);
    contexto.setDefaultTimeout(ESPERA);
    return contexto;
  };
  return navegador;
}

// The rows a query gives on one of the program's SQLite files, read by the sqlite3 command as
// any other program on the machine would (read-only, beside the running program).
export function consultar(arquivo, sql, ...parametros) {
  const comandos = parametros.map((p, i) => `.parameter set ?${i + 1} ${sqlTexto(p)}`);
  const texto = execFileSync('sqlite3', ['-readonly', '-json', '-cmd', '.timeout 30000', ...comandos.flatMap((c) => ['-cmd', c]), arquivo, sql], {
    encoding: 'utf8',
  });
  return texto.trim() ? JSON.parse(texto) : [];
}

function sqlTexto(valor) {
  if (typeof valor === 'number') return String(valor);
  return `"'${String(valor).replace(/'/g, "''")}'"`;
}

export function bancoDaEmpresa(dados, cnpj = null) {
  return cnpj ? path.join(dados, 'PelmarPDV', 'empresas', `${cnpj}.db`) : path.join(dados, 'PelmarPDV', 'pelmar_pdv.db');
}

export function bancoDaInstalacao(dados) {
  return path.join(dados, 'PelmarPDV', 'pelmar_instalacao.db');
}

// The portal stand-in (tests/apoio/servidor_portal.py on Debian's python3), recording into and
// scripted from `pasta`: {endereco, pedidos(), parar()}. Started before the program, which gets
// its address.
export function iniciarPortal(pasta) {
  const roteiro = path.join(import.meta.dirname, '..', 'apoio', 'servidor_portal.py');
  const filho = spawn('/usr/bin/python3', [roteiro, '--pasta', pasta], { stdio: ['pipe', 'pipe', 'inherit'] });
  const arquivo = path.join(pasta, 'pedidos.jsonl');
  return new Promise((resolve, reject) => {
    let saida = '';
    filho.stdout.on('data', (d) => {
      saida += d;
      const achado = /PORTA (\d+)/.exec(saida);
      if (achado)
        resolve({
          endereco: `http://127.0.0.1:${achado[1]}`,
          pedidos: () => (existsSync(arquivo) ? readFileSync(arquivo, 'utf8').trim().split('\n').map((l) => JSON.parse(l)) : []),
          parar: () => filho.stdin.end(),
        });
    });
    filho.on('exit', () => reject(new Error('o portal de teste não abriu')));
  });
}
