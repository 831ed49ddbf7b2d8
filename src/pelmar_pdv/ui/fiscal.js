// The fiscal documents at the counter: the NF-e recipient, found by CPF/CNPJ and completed here
// when the invoice cannot name it yet; the words for what the issue of a sale's note answered
// (authorized, refused with the authority's reason, not issued); and the NFC-e issued again for
// a sale left without one. Whether a customer is fit for the NF-e is the back end's decision:
// the page shows its list of missing items and sends what the operator typed.

import { chamarNoFormulario } from './ponte.js';
import { prepararDialogo } from './dialogos.js';

const $ = (id) => document.getElementById(id);

const CAMPOS_DO_CADASTRO = {
  nome_razao_social: 'nfe-nome',
  ie_rg: 'nfe-ie',
  logradouro: 'nfe-logradouro',
  numero: 'nfe-numero',
  bairro: 'nfe-bairro',
  cep: 'nfe-cep',
  uf: 'nfe-uf',
  cidade: 'nfe-cidade',
  cod_municipal: 'nfe-municipio',
};

// The recipient dialog now open: its promise, the person found or created (its id) and the step.
let escolha = null;

function terminar(valor) {
  const atual = escolha;
  escolha = null;
  atual?.resolver(valor);
}

function mostrarPendencias(lista) {
  $('nfe-pendencias').replaceChildren(
    ...(lista ?? []).map((texto) => {
      const li = document.createElement('li');
      li.textContent = texto;
      return li;
    }),
  );
}

function etapaDocumento() {
  escolha.etapa = 'documento';
  escolha.clienteId = null;
  $('nfe-cadastro').hidden = true;
  $('nfe-situacao').textContent = 'Digite o CPF ou CNPJ e pressione Enter.';
  mostrarPendencias([]);
  $('nfe-confirmar').firstChild.textContent = 'Buscar ';
}

// The completion form, filled with what the file already holds of that person.
function etapaCadastro(resposta) {
  const cliente = resposta.encontrado ? resposta.cliente : null;
  escolha.etapa = 'cadastro';
  escolha.clienteId = cliente?.id ?? null;
  const endereco = cliente?.endereco ?? {};
  for (const [chave, id] of Object.entries(CAMPOS_DO_CADASTRO)) {
    $(id).value = chave === 'nome_razao_social' ? (cliente?.nome ?? '') : chave === 'ie_rg' ? (cliente?.ie_rg ?? '') : (endereco[chave] ?? '');
  }
  $('nfe-cadastro').hidden = false;
  $('nfe-situacao').textContent = cliente
    ? `${cliente.nome}: complete o cadastro para a NF-e.`
    : 'Cliente não cadastrado: preencha os dados para a NF-e.';
  mostrarPendencias(cliente ? resposta.pendencias : []);
  $('nfe-confirmar').firstChild.textContent = 'Salvar e usar ';
  const vazio = Object.values(CAMPOS_DO_CADASTRO).find((id) => !$(id).value.trim() && id !== 'nfe-ie');
  $(vazio ?? 'nfe-nome').focus();
}

function dadosDoCadastro() {
  const dados = { cpf_cnpj: $('nfe-documento').value.trim() };
  if (escolha.clienteId) dados.id = escolha.clienteId;
  for (const [chave, id] of Object.entries(CAMPOS_DO_CADASTRO)) dados[chave] = $(id).value.trim();
  return dados;
}

async function confirmar() {
  $('nfe-erro').textContent = '';
  if (escolha.etapa === 'documento') {
    const resposta = await chamarNoFormulario('buscar_cliente_nfe', $('nfe-documento').value);
    if (!resposta?.ok) {
      $('nfe-erro').textContent = resposta?.erro ?? 'Não foi possível buscar o cliente.';
      return false;
    }
    if (resposta.encontrado && resposta.apto) {
      terminar(resposta.cliente);
      return true;
    }
    etapaCadastro(resposta);
    return false;
  }
  const resposta = await chamarNoFormulario('criar_cliente_nfe', dadosDoCadastro());
  if (!resposta?.ok) {
    $('nfe-erro').textContent = resposta?.erro ?? 'O cadastro não foi salvo.';
    return false;
  }
  // Saved: a second Enter edits the same person, never a new one.
  escolha.clienteId = resposta.cliente?.id ?? escolha.clienteId;
  if (resposta.apto) {
    terminar(resposta.cliente);
    return true;
  }
  $('nfe-situacao').textContent = 'Cadastro salvo, mas ainda falta para a NF-e:';
  mostrarPendencias(resposta.pendencias);
  return false;
}

const dialogoNfe = prepararDialogo($('dialogo-nfe'), {
  enviar: confirmar,
  cancelar: () => terminar(null),
  teclas: {
    F8: () => {
      dialogoNfe.fechar();
      terminar(false);
    },
  },
});

$('nfe-sem').addEventListener('click', () => {
  dialogoNfe.fechar();
  terminar(false);
});

// Another document typed over a found one starts the search again.
$('nfe-documento').addEventListener('input', () => {
  if (escolha?.etapa === 'cadastro') etapaDocumento();
});

// Resolves to the recipient {id, nome, cpf_cnpj}; false when the operator chose no NF-e (F8);
// null when he backed out (Esc).
export function escolherDestinatarioNfe(documento = '') {
  return new Promise((resolve) => {
    escolha = { resolver: resolve, etapa: 'documento', clienteId: null };
    $('nfe-documento').value = documento;
    $('nfe-erro').textContent = '';
    etapaDocumento();
    dialogoNfe.abrir($('nfe-documento'));
    $('nfe-documento').select();
  });
}

// What the note of a sale came to, for the operator: {texto, classe} with classe 'autorizada',
// 'recusada' (the authority refused it: its code and reason) or 'falhou' (no answer from the
// authority, or nothing sent); null when no note was attempted.
export function situacaoFiscal(resposta) {
  for (const [chave, modelo] of [
    ['nfe', 'NF-e'],
    ['nfce', 'NFC-e'],
  ]) {
    const r = resposta?.[chave];
    if (!r || typeof r !== 'object') continue;
    const numero = r.numero ? ` nº ${r.numero}` : '';
    if (r.ok && r.situacao === 'Contingencia') {
      // Printed offline: the consumer has the DANFCe; the queue sends it when the authority is back.
      const texto = r.ja_emitida
        ? `${modelo} já emitida em contingência para esta venda (pendente de autorização)`
        : `${modelo}${numero} emitida em contingência · pendente de autorização`;
      return { texto, classe: 'autorizada', chave: r.chave ?? '' };
    }
    if (r.ok) {
      const texto = r.ja_emitida ? `${modelo} já emitida para esta venda` : `${modelo}${numero} autorizada`;
      return { texto: r.protocolo ? `${texto} · protocolo ${r.protocolo}` : texto, classe: 'autorizada', chave: r.chave ?? '' };
    }
    if (r.situacao === 'Rejeitada' || r.situacao === 'Denegada') {
      const motivo = [r.codigo, r.motivo].filter((v) => v !== undefined && v !== null && v !== '').join(' - ');
      return { texto: `${modelo}${numero} ${r.situacao.toLowerCase()}: ${motivo || 'sem motivo informado'}`, classe: 'recusada', chave: '' };
    }
    return { texto: `${modelo} não emitida: ${r.erro || r.motivo || 'sem resposta.'}`, classe: 'falhou', chave: '' };
  }
  return null;
}

// Issues the NFC-e of a recorded sale again; answers the words for the outcome.
export async function emitirNfceDaVenda(vendaId) {
  const resposta = await chamarNoFormulario('emitir_nfce', vendaId);
  if (resposta?.requer_login) return null;
  return situacaoFiscal({ nfce: resposta ?? { ok: false, erro: 'Sem resposta do Pelmar PDV.' } });
}
