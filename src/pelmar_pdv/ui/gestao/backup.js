// The backup page: a copy now (F2), the history of every attempt, a restore from a history row
// (Enter on it) or from a typed path (F6), each after a yes that says the program starts again
// afterwards, and the schedule's form (F7). The copy and the restore run off the counter's loop,
// so the page only waits for their answer; a refusal is shown on the page, nothing replaced.

import { chamar, chamarNoFormulario } from '../ponte.js';
import { celula, confirmar, moverSelecao, selecionarLinha } from '../dialogos.js';
import { dataHora } from '../formato.js';
import { definirTeclas, focarMenu, mostrarVista } from './vista.js';
import { abrirConfiguracoes } from './registro.js';

const $ = (id) => document.getElementById(id);
const MB = new Intl.NumberFormat('pt-BR', { minimumFractionDigits: 2, maximumFractionDigits: 2 });

let linhas = [];
let ocupado = false;

function erro(texto) {
  $('backup-erro').textContent = texto ?? '';
}
function situacao(texto) {
  $('backup-situacao').textContent = texto ?? '';
}

function desenhar() {
  const corpo = $('backup-linhas');
  corpo.replaceChildren(
    ...linhas.map((b, i) => {
      const tr = document.createElement('tr');
      tr.dataset.caminho = b.caminho_arquivo;
      if (!b.existe) tr.classList.add('inativo');
      tr.append(
        celula(dataHora(b.data_hora)),
        celula(`${MB.format(b.tamanho_mb)} MB`, 'num'),
        celula(b.sucesso ? 'Concluído' : 'Falhou'),
        celula(b.mensagem),
        celula(b.existe ? 'Presente' : 'Não está mais lá'),
      );
      tr.addEventListener('click', () => selecionarLinha(corpo, i));
      tr.addEventListener('dblclick', () => restaurarSelecionado());
      return tr;
    }),
  );
  $('backup-vazio').hidden = linhas.length > 0;
  if (linhas.length) selecionarLinha(corpo, 0);
}

async function carregar() {
  const r = await chamar('listar_backups');
  linhas = r?.ok ? r.backups ?? [] : [];
  desenhar();
}

async function fazerBackup() {
  if (ocupado) return;
  ocupado = true;
  erro('');
  situacao('Fazendo o backup… o caixa continua vendendo.');
  try {
    const r = await chamarNoFormulario('executar_backup', '');
    if (r?.ok) situacao(r.mensagem);
    else {
      situacao('');
      erro(r?.erro);
    }
    await carregar();
  } finally {
    ocupado = false;
  }
}

async function restaurar(caminho) {
  if (ocupado) return;
  erro('');
  if (!caminho) {
    erro('Informe o arquivo de backup a restaurar.');
    $('backup-caminho').focus();
    return;
  }
  const sim = await confirmar(
    'Restaurar backup',
    `O conteúdo atual do banco desta empresa será trocado pelo do arquivo ${caminho}. Antes, uma cópia de segurança ` +
      'do atual é guardada ao lado dele. Depois da restauração o programa precisa ser reiniciado. Restaurar?',
  );
  if (!sim) return;
  ocupado = true;
  situacao('Restaurando…');
  try {
    const r = await chamarNoFormulario('restaurar_backup', caminho);
    if (r?.ok) {
      situacao(
        `Backup restaurado de ${r.restaurado_de}. A cópia de segurança do conteúdo anterior está em ${r.copia_seguranca}. ` +
          `Reinicie o programa agora.${r.aviso ? ` ${r.aviso}` : ''}`,
      );
    } else {
      situacao('');
      erro(r?.erro);
    }
    await carregar();
  } finally {
    ocupado = false;
  }
}

function selecionado() {
  const tr = $('backup-linhas').querySelector('tr.selecionada');
  return tr?.dataset.caminho ?? '';
}

function restaurarSelecionado() {
  return restaurar(selecionado());
}

export async function abrirBackup() {
  mostrarVista('vista-backup', 'pagina:backup');
  erro('');
  situacao('');
  definirTeclas([
    { tecla: 'F2', rotulo: 'Backup agora', acao: fazerBackup },
    { tecla: 'Enter', mostrar: 'Enter', rotulo: 'Restaurar o selecionado', acao: restaurarSelecionado, quando: (e) => $('backup-linhas').contains(e.target) },
    { tecla: 'Enter', acao: () => restaurar($('backup-caminho').value.trim()), quando: (e) => e.target === $('backup-caminho') },
    { tecla: 'ArrowDown', acao: () => moverSelecao($('backup-linhas'), 1), quando: (e) => $('backup-linhas').contains(e.target), repetir: true },
    { tecla: 'ArrowUp', acao: () => moverSelecao($('backup-linhas'), -1), quando: (e) => $('backup-linhas').contains(e.target), repetir: true },
    { tecla: 'F6', rotulo: 'Restaurar arquivo', acao: () => $('backup-caminho').focus() },
    { tecla: 'F7', rotulo: 'Agendamento', acao: () => abrirConfiguracoes(['agendamento_backup'], 'configuracao:agendamento_backup') },
    { tecla: 'F1', rotulo: 'Menu', acao: focarMenu },
  ]);
  await carregar();
  $('backup-linhas').focus();
}

$('backup-agora').addEventListener('click', fazerBackup);
$('backup-restaurar-caminho').addEventListener('click', () => restaurar($('backup-caminho').value.trim()));
$('backup-agenda').addEventListener('click', () => abrirConfiguracoes(['agendamento_backup'], 'configuracao:agendamento_backup'));
