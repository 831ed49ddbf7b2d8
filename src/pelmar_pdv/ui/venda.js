// The sale under way. The page keeps only what the operator chose (each line read with its
// quantity, the customer, the discount and the points typed, the order it came from, and the
// supervisor's credential for a discount) and asks the back end to price that on every change:
// each line, promotion, discount and total shown is what `calcular_venda` answered, one row per
// line read. A change the back end refuses is not kept. Reads are handled one at a time in the
// order they came, so a fast scanner loses none.

import { chamar, chamarNoFormulario, pedirSupervisor } from './ponte.js';
import { celula, confirmar, moverSelecao, selecionarLinha } from './dialogos.js';
import { escolherNaLista, pedirValor } from './formularios.js';
import { estado } from './estado.js';
import { exigirPermissao, semPermissao, temPermissao } from './sessao.js';
import { oferecerAbertura } from './caixa.js';
import * as fmt from './formato.js';

const $ = (id) => document.getElementById(id);

function vendaVazia() {
  return { linhas: [], cliente: null, desconto: '', pontos: 0, pedidoId: null, pedidoNumero: null, autorizacaoDesconto: null };
}

// What was chosen, and the back end's pricing of it (null while there are no lines).
let venda = vendaVazia();
let calculo = null;
let selecionada = null; // index of the highlighted line
let ultimaLida = null; // index of the line read last, shown large beside the total
let quantidadeProxima = null;
let fila = Promise.resolve();

export function vendaAtual() {
  return venda;
}

export function calculoAtual() {
  return calculo;
}

export function vendaEmAndamento() {
  return venda.linhas.length > 0;
}

// The cart lines as the back end takes them.
export function itensParaEnvio(linhas = venda.linhas) {
  return linhas.map((l) => ({ produto_id: l.produto_id, quantidade: l.quantidade }));
}

function emOrdem(tarefa) {
  const vez = fila.then(tarefa);
  fila = vez.catch(() => {});
  return vez;
}

// The back end's pricing of `candidata`, not yet kept; an empty cart prices to nothing.
async function calcular(candidata, mostrarErro) {
  if (!candidata.linhas.length) return { ok: true, vazia: true };
  const operacao = mostrarErro ? chamar : chamarNoFormulario;
  const resposta = await operacao(
    'calcular_venda',
    itensParaEnvio(candidata.linhas),
    candidata.cliente?.id ?? null,
    candidata.desconto || '0',
    candidata.pontos || 0,
  );
  return resposta ?? { ok: false, erro: 'Sem resposta do Pelmar PDV.' };
}

function manter(candidata, resposta) {
  venda = candidata;
  calculo = resposta.vazia ? null : resposta;
  desenhar();
}

// Prices `candidata` and keeps it only when the back end accepts it. `mostrarErro` false lets a
// form show the refusal itself; the answer is returned either way.
async function precificar(candidata, { mostrarErro = true } = {}) {
  const resposta = await calcular(candidata, mostrarErro);
  if (resposta.ok) manter(candidata, resposta);
  return resposta;
}

export function limparVenda() {
  venda = vendaVazia();
  calculo = null;
  selecionada = null;
  ultimaLida = null;
  quantidadeProxima = null;
  desenharQuantidade();
  $('aviso-produto').textContent = '';
  $('aviso-produto').className = 'aviso-produto';
  desenhar();
}

// Replaces the sale with another one (an order recalled); false when the back end refused it.
export function substituirVenda(nova) {
  return emOrdem(async () => {
    if (!(await caixaAbertoParaVender())) return false;
    const resposta = await precificar({ ...vendaVazia(), ...nova });
    if (resposta.ok) {
      selecionada = null;
      ultimaLida = null;
      esconderResultado();
      desenhar();
    }
    return resposta.ok;
  });
}

// ---- drawing ----

function desenharQuantidade() {
  const marca = $('quantidade-proxima');
  marca.hidden = quantidadeProxima === null;
  marca.textContent = quantidadeProxima === null ? '' : `${quantidadeProxima} ×`;
}

// The priced lines, one per line read; an answer without them (never from this back end) falls
// back to the priced items.
function linhasPrecificadas() {
  return calculo?.linhas ?? calculo?.itens ?? [];
}

function desenharUltimoItem(itens) {
  const item = ultimaLida !== null ? itens[ultimaLida] : null;
  $('ultimo-item').hidden = !item;
  if (!item) return;
  $('ultimo-item-numero').textContent = `Item ${ultimaLida + 1}`;
  $('ultimo-item-descricao').textContent = item.descricao;
  $('ultimo-item-conta').textContent = `${fmt.quantidade(item.quantidade)} × ${fmt.reais(item.preco_unitario)}`;
  $('ultimo-item-total').textContent = fmt.reais(item.total);
}

function desenhar() {
  const corpo = $('carrinho-linhas');
  const itens = linhasPrecificadas();
  corpo.replaceChildren(
    ...itens.map((item, i) => {
      const tr = document.createElement('tr');
      tr.dataset.indice = String(i);
      tr.append(
        celula(String(i + 1), 'n'),
        (() => {
          const td = celula(item.descricao);
          if (item.promocao) {
            const promo = document.createElement('span');
            promo.className = 'promocao-linha';
            promo.textContent = item.promocao;
            td.append(promo);
          }
          return td;
        })(),
        celula(fmt.quantidade(item.quantidade), 'num'),
        celula(fmt.valor(item.preco_unitario), 'num'),
        celula(item.desconto ? fmt.valor(item.desconto) : '', 'num'),
        celula(fmt.valor(item.total), 'num total-linha'),
      );
      tr.addEventListener('click', () => {
        selecionada = i;
        selecionarLinha(corpo, i);
        focarCodigo();
      });
      return tr;
    }),
  );
  if (itens.length) {
    if (selecionada === null || selecionada >= itens.length) selecionada = itens.length - 1;
    selecionarLinha(corpo, selecionada);
  } else {
    selecionada = null;
  }
  if (ultimaLida !== null && ultimaLida >= itens.length) ultimaLida = itens.length ? itens.length - 1 : null;
  desenharUltimoItem(itens);
  $('carrinho-vazio').hidden = itens.length > 0;

  const c = calculo;
  $('total-subtotal').textContent = fmt.reais(c?.sub_total ?? 0);
  $('total-descontos').textContent = fmt.reais(c?.desconto ?? 0);
  $('total-desconto-manual').textContent = fmt.reais(c?.desconto_manual ?? 0);
  $('total-resgate').textContent = c?.pontos_resgatados
    ? `${fmt.reais(c.desconto_resgate)} (${c.pontos_resgatados} pts)`
    : fmt.reais(c?.desconto_resgate ?? 0);
  $('total-geral').textContent = fmt.reais(c?.total ?? 0);
  const n = itens.length;
  $('total-itens').textContent = `${n} ${n === 1 ? 'item' : 'itens'}${c?.pontos ? ` · ${c.pontos} ponto(s) a ganhar` : ''}`;
  $('promocoes').replaceChildren(
    ...(c?.promocoes ?? []).map((p) => {
      const li = document.createElement('li');
      li.textContent = p.desconto ? `${p.descricao}: −${fmt.reais(p.desconto)}` : p.descricao;
      return li;
    }),
  );

  const cliente = venda.cliente;
  $('cliente-nome').textContent = cliente ? cliente.nome : 'Consumidor não identificado';
  $('cliente-detalhe').textContent = cliente
    ? [cliente.cpf_cnpj, `${cliente.pontos} pontos`, `crédito ${fmt.reais(cliente.credito_disponivel)}`].filter(Boolean).join(' · ')
    : '';
  $('cliente-cartao').classList.toggle('identificado', Boolean(cliente));
  $('pedido-origem').hidden = !venda.pedidoId;
  $('pedido-origem').textContent = venda.pedidoId ? `Pedido nº ${venda.pedidoNumero} recuperado` : '';
}

// ---- the last operation recorded, with what its documents reported ----

function esconderResultado() {
  $('ultima-venda').hidden = true;
}

// titulo: "Venda nº 12 registrada"; troco: cents or null; avisos: texts; fiscal: what the
// sale's note came to ({texto, classe, chave}, fiscal.js) or null when none was attempted.
export function mostrarResultado(titulo, { troco = null, detalhe = '', avisos = [], fiscal = null } = {}) {
  $('ultima-venda').hidden = false;
  $('ultima-venda-titulo').textContent = titulo;
  const caixaTroco = $('ultima-venda-troco');
  caixaTroco.hidden = troco === null && !detalhe;
  caixaTroco.classList.toggle('detalhe-venda', troco === null);
  if (troco !== null) {
    // The amount whole on its line, as large as the total; the word may wrap above it.
    const rotulo = document.createElement('span');
    rotulo.className = 'rotulo-troco';
    rotulo.textContent = 'Troco';
    const valor = document.createElement('span');
    valor.className = 'valor-troco';
    valor.textContent = fmt.reaisDeCentavos(troco);
    caixaTroco.replaceChildren(rotulo, document.createTextNode(' '), valor);
  } else {
    caixaTroco.textContent = detalhe;
  }
  const nota = $('ultima-venda-fiscal');
  nota.hidden = !fiscal;
  nota.className = `fiscal-venda ${fiscal?.classe ?? ''}`;
  nota.textContent = fiscal?.texto ?? '';
  nota.title = fiscal?.chave ? `Chave de acesso ${fiscal.chave}` : '';
  $('ultima-venda-avisos').replaceChildren(
    ...avisos.map((texto) => {
      const li = document.createElement('li');
      li.textContent = texto;
      return li;
    }),
  );
}

// A printing failure comes inside a successful answer: the operation is recorded, and the
// operator must see what did not come out. The fiscal outcome has a line of its own.
export function avisosDosDocumentos(resposta) {
  const r = resposta?.impressao;
  return r && r.ok === false ? [`Impressão: ${r.erro || 'falhou.'}`] : [];
}

// ---- reading products ----

function mostrarAvisoProduto(texto, tipo) {
  const area = $('aviso-produto');
  area.textContent = texto;
  area.className = `aviso-produto ${tipo}`;
}

// The first line of a sale waits for an open cash session: the money it brings must be counted
// at the closing. Answers whether the cash is open.
async function caixaAbertoParaVender() {
  if (venda.linhas.length || estado?.caixa_aberto !== false) return true;
  await oferecerAbertura();
  if (estado?.caixa_aberto) return true;
  mostrarAvisoProduto('Abra o caixa (F9) antes de vender o primeiro item.', 'erro');
  return false;
}

async function adicionar(produtoId, quantidade, descricaoLida, aviso) {
  if (!(await caixaAbertoParaVender())) return false;
  const linhas = [...venda.linhas, { produto_id: produtoId, quantidade }];
  const resposta = await precificar({ ...venda, linhas });
  if (!resposta.ok) {
    mostrarAvisoProduto(resposta.erro ?? 'Produto não incluído.', 'erro');
    return false;
  }
  if (venda.linhas.length === 1) esconderResultado();
  // The line just read is the one highlighted and shown large, wherever its product already was.
  selecionada = linhas.length - 1;
  ultimaLida = linhas.length - 1;
  desenhar();
  if (aviso) mostrarAvisoProduto(aviso, 'alerta');
  else mostrarAvisoProduto(descricaoLida, 'ok');
  return true;
}

const SEM_BALANCA = 'Nenhuma balança ativa neste terminal.';

// The weight typed by the operator when the scale could not give it; null when he backs out.
async function pesoDigitado(motivo, descricao) {
  let peso = null;
  await pedirValor({
    titulo: `Peso de ${descricao}`,
    explicacao: `${motivo} Digite o peso em kg.`,
    rotulo: 'Peso (kg)',
    valor: '',
    confirmar: async (texto) => {
      const t = texto.trim();
      if (!/^\d+(?:[.,]\d{1,3})?$/.test(t) || Number(t.replace(',', '.')) <= 0)
        return 'Informe o peso em kg, com até 3 casas (ex.: 0,375).';
      peso = t.replace(',', '.');
      return true;
    },
  });
  return peso;
}

// A product sold by the kilo takes its quantity from the station's scale, unless the operator
// typed one; a scale that fails, or a station without one, lets the weight be typed: a kilo
// product never goes in as 1 kg unasked.
async function pesoDaBalanca(produto) {
  const leitura = await chamarNoFormulario('ler_balanca');
  if (leitura?.ok && leitura.peso > 0) return { peso: String(leitura.peso), aviso: `Balança: ${fmt.quantidade(leitura.peso)} kg` };
  if (!leitura || leitura.requer_login) return null;
  const motivo = leitura.ok
    ? 'A balança marcou zero — coloque o produto no prato.'
    : leitura.erro === SEM_BALANCA
      ? 'Este terminal não tem balança.'
      : leitura.erro;
  const peso = await pesoDigitado(motivo, produto.descricao);
  return peso === null ? { cancelado: true } : { peso, aviso: `Peso digitado: ${peso.replace('.', ',')} kg` };
}

function lerProduto(codigo, quantidade, quantidadeInformada = false) {
  return emOrdem(async () => {
    if (!(await caixaAbertoParaVender())) return false;
    const resposta = await chamarNoFormulario('buscar_produto', codigo, quantidade);
    if (!resposta?.ok) {
      if (resposta && !resposta.requer_login) mostrarAvisoProduto(resposta.erro ?? 'Produto não encontrado.', 'erro');
      return false;
    }
    const p = resposta.produto;
    let quantidadeLida = String(resposta.quantidade);
    let aviso = resposta.aviso;
    if (!quantidadeInformada && (p.unidade ?? '').toUpperCase() === 'KG') {
      const pesado = await pesoDaBalanca(p);
      if (pesado?.cancelado) {
        mostrarAvisoProduto(`${p.descricao}: produto não incluído (sem peso).`, 'erro');
        return false;
      }
      if (pesado) {
        quantidadeLida = pesado.peso;
        aviso = aviso || '';
        const lido = `${p.descricao} — ${fmt.quantidade(Number(pesado.peso))} kg × ${fmt.reais(p.preco)} (${pesado.aviso})`;
        return adicionar(p.id, quantidadeLida, lido, aviso);
      }
    }
    const lido = `${p.descricao} — ${fmt.quantidade(resposta.quantidade)} ${p.unidade ?? ''} × ${fmt.reais(p.preco)}`;
    return adicionar(p.id, quantidadeLida, lido, aviso);
  });
}

// "3*7891000315507" reads 3 of that product; "3*" alone sets the quantity of the next read.
$('form-codigo').addEventListener('submit', (evento) => {
  evento.preventDefault();
  const campo = $('codigo-barras');
  let texto = campo.value.trim();
  campo.value = '';
  if (!texto) return;
  let quantidade = quantidadeProxima ?? '1';
  let informada = quantidadeProxima !== null;
  const comQuantidade = /^(\d+(?:[.,]\d+)?)\s*[*xX]\s*(.*)$/.exec(texto);
  if (comQuantidade) {
    if (!temPermissao('DefinirQuantidade')) {
      mostrarAvisoProduto(semPermissao('DefinirQuantidade'), 'erro');
      return;
    }
    quantidade = comQuantidade[1];
    informada = true;
    texto = comQuantidade[2].trim();
    if (!texto) {
      quantidadeProxima = quantidade;
      desenharQuantidade();
      return;
    }
  }
  quantidadeProxima = null;
  desenharQuantidade();
  lerProduto(texto, quantidade, informada);
});

export function focarCodigo() {
  if (!document.querySelector('dialog[open]') && !$('tela-venda').hidden) $('codigo-barras').focus();
}

// ---- the sale screen's own keys ----

// Products in a list (the search to sell and the price check): what the shelf label says.
const COLUNAS_DE_PRODUTO = [{ titulo: 'Descrição' }, { titulo: 'Código' }, { titulo: 'Un.' }, { titulo: 'Estoque', classe: 'num' }, { titulo: 'Preço', classe: 'num' }];
const linhaDeProduto = (p) => [p.descricao, p.codigo_barras ?? '', p.unidade ?? '', fmt.quantidade(p.estoque), fmt.reais(p.preco)];

// The products `operacao` finds for a term, for a list (a refusal as its message).
function buscarProdutos(operacao) {
  return async (termo) => {
    if (!termo.trim()) return [];
    const resposta = await chamarNoFormulario(operacao, termo);
    if (!resposta?.ok) return resposta?.erro ?? null;
    return resposta.produtos ?? [];
  };
}

async function buscarPorDescricao() {
  const quantidade = quantidadeProxima ?? '1';
  await escolherNaLista({
    titulo: 'Buscar produto pela descrição',
    rotulo: 'Descrição (parte do nome)',
    termo: '',
    colunas: COLUNAS_DE_PRODUTO,
    linha: linhaDeProduto,
    vazio: (termo) => (termo.trim() ? `Nenhum produto com “${termo.trim()}”.` : 'Digite parte da descrição e pressione Enter.'),
    buscar: buscarProdutos('buscar_produtos_por_descricao'),
    escolher: async (produto) => {
      quantidadeProxima = null;
      desenharQuantidade();
      // Through the barcode when there is one, so the stock check of a read applies here too.
      if (produto.codigo_barras) {
        const lido = await lerProduto(produto.codigo_barras, quantidade);
        return lido ? true : $('aviso-produto').textContent;
      }
      const lido = `${produto.descricao} — ${quantidade} × ${fmt.reais(produto.preco)}`;
      const ok = await emOrdem(() => adicionar(produto.id, quantidade, lido, ''));
      return ok ? true : $('aviso-produto').textContent;
    },
  });
}

// The price check: description, price and stock of a code or a search, the cart left as it was.
async function consultarPreco() {
  if (!exigirPermissao('ConsultarProdutos')) return;
  await escolherNaLista({
    titulo: 'Consulta de preço',
    rotulo: 'Código de barras ou parte da descrição (nada entra na venda)',
    termo: '',
    rotuloEscolher: 'Consultar',
    colunas: COLUNAS_DE_PRODUTO,
    linha: linhaDeProduto,
    vazio: (termo) => (termo.trim() ? `Nenhum produto com “${termo.trim()}”.` : 'Leia o código ou digite parte da descrição e pressione Enter.'),
    buscar: buscarProdutos('consultar_preco'),
    // Enter only looks again: a price check never puts anything in the sale; Esc goes back.
    escolher: async () => undefined,
  });
}

async function definirQuantidade() {
  if (!exigirPermissao('DefinirQuantidade')) return;
  await pedirValor({
    titulo: 'Quantidade',
    explicacao: 'A quantidade vale para o próximo produto lido.',
    rotulo: 'Quantidade',
    valor: quantidadeProxima ?? '',
    confirmar: async (texto) => {
      const t = texto.trim();
      if (!t) {
        quantidadeProxima = null;
      } else if (!/^\d+(?:[.,]\d+)?$/.test(t)) {
        return 'Informe a quantidade em números (ex.: 3 ou 1,5).';
      } else {
        quantidadeProxima = t;
      }
      desenharQuantidade();
      return true;
    },
  });
}

async function escolherCliente() {
  await escolherNaLista({
    titulo: 'Cliente da venda',
    rotulo: 'Nome ou CPF/CNPJ',
    termo: '',
    colunas: [{ titulo: 'Nome' }, { titulo: 'CPF/CNPJ' }, { titulo: 'Pontos', classe: 'num' }, { titulo: 'Crédito disponível', classe: 'num' }],
    linha: (c) => [c.nome, c.cpf_cnpj, String(c.pontos), fmt.reais(c.credito_disponivel)],
    vazio: () => 'Nenhum cliente encontrado.',
    selecionar: (c) => c.id === venda.cliente?.id,
    buscar: async (termo) => {
      const resposta = await chamarNoFormulario('buscar_clientes', termo);
      if (!resposta?.ok) return null;
      return resposta.clientes ?? [];
    },
    escolher: async (cliente) => {
      const resposta = await emOrdem(() => precificar({ ...venda, cliente }, { mostrarErro: false }));
      return resposta.ok ? true : resposta.erro;
    },
    teclas: {
      F8: {
        rotulo: 'Sem cliente',
        acao: async () => {
          const resposta = await emOrdem(() => precificar({ ...venda, cliente: null, pontos: 0 }, { mostrarErro: false }));
          return resposta.ok ? true : resposta.erro;
        },
      },
    },
  });
}

function exigirItens() {
  if (vendaEmAndamento()) return true;
  document.dispatchEvent(new CustomEvent('pelmar:aviso', { detail: { mensagem: 'A venda ainda não tem itens.', tipo: 'info' } }));
  return false;
}

// At a station that demands a supervisor for a discount, the supervisor comes when the discount
// is typed: the credential, checked here, travels with the sale and the back end checks it
// again when the sale is recorded. An operator who holds the key is never asked.
function descontoPedeSupervisor(resposta) {
  return Boolean(estado?.exigir_supervisor_desconto) && !temPermissao('Descontos') && resposta.desconto_manual > 0;
}

async function autorizacaoDoDesconto() {
  let mensagem = 'Esta estação exige um supervisor para dar desconto.';
  for (;;) {
    const credencial = await pedirSupervisor('Descontos', mensagem);
    if (!credencial) return null;
    const r = await chamarNoFormulario('autorizar', credencial.login, credencial.senha, 'Descontos');
    if (r?.ok) return { credencial, nome: r.nome };
    if (!r || r.requer_login) return null;
    mensagem = r.erro ?? 'Autorização recusada.';
  }
}

async function definirDesconto() {
  if (!exigirItens()) return;
  await pedirValor({
    titulo: 'Desconto na venda',
    explicacao: `Subtotal ${fmt.reais(calculo?.sub_total)} · total atual ${fmt.reais(calculo?.total)}`,
    rotulo: 'Desconto em R$ (ex.: 2,50; vazio retira o desconto)',
    valor: venda.desconto,
    confirmar: async (texto) =>
      emOrdem(async () => {
        const candidata = { ...venda, desconto: texto.trim() };
        const resposta = await calcular(candidata, false);
        if (!resposta.ok) return resposta.erro;
        if (!candidata.autorizacaoDesconto && !resposta.vazia && descontoPedeSupervisor(resposta)) {
          const autorizado = await autorizacaoDoDesconto();
          if (!autorizado) return 'Desconto não aplicado: falta a autorização do supervisor.';
          candidata.autorizacaoDesconto = autorizado.credencial;
          document.dispatchEvent(
            new CustomEvent('pelmar:aviso', { detail: { mensagem: `Desconto autorizado por ${autorizado.nome}.`, tipo: 'sucesso' } }),
          );
        }
        manter(candidata, resposta);
        return true;
      }),
  });
}

async function resgatarPontos() {
  if (!exigirItens()) return;
  if (!venda.cliente) {
    document.dispatchEvent(new CustomEvent('pelmar:aviso', { detail: { mensagem: 'Identifique o cliente (F4) para resgatar pontos.', tipo: 'info' } }));
    return;
  }
  await pedirValor({
    titulo: 'Resgate de pontos',
    explicacao: `${venda.cliente.nome} tem ${venda.cliente.pontos} pontos.`,
    rotulo: 'Pontos a resgatar (0 retira o resgate)',
    valor: venda.pontos ? String(venda.pontos) : '',
    modo: 'numeric',
    confirmar: async (texto) => {
      const t = texto.trim() || '0';
      if (!/^\d{1,9}$/.test(t)) return 'Informe um número inteiro de pontos.';
      const resposta = await emOrdem(() => precificar({ ...venda, pontos: Number(t) }, { mostrarErro: false }));
      return resposta.ok ? true : resposta.erro;
    },
  });
}

// F8 takes out the highlighted line, or the line whose number was typed first ("3" and F8),
// after a yes; the back end records the removal in the audit trail before the line leaves.
async function tirarItem() {
  const campo = $('codigo-barras');
  const digitado = campo.value.trim();
  if (!exigirItens()) return;
  let indice = selecionada;
  if (digitado) {
    if (!/^\d{1,6}$/.test(digitado)) {
      mostrarAvisoProduto('Para cancelar um item, digite o número dele e pressione F8.', 'erro');
      return;
    }
    campo.value = '';
    indice = Number(digitado) - 1;
    if (indice < 0 || indice >= venda.linhas.length) {
      mostrarAvisoProduto(`A venda não tem o item ${digitado}.`, 'erro');
      return;
    }
  }
  if (indice === null) return;
  const item = linhasPrecificadas()[indice];
  const numero = indice + 1;
  selecionada = indice;
  desenhar();
  const sim = await confirmar(
    `Cancelar o item ${numero}?`,
    item ? `${item.descricao} — ${fmt.quantidade(item.quantidade)} × ${fmt.reais(item.preco_unitario)} = ${fmt.reais(item.total)}` : '',
  );
  if (!sim) return;
  await emOrdem(async () => {
    const candidata = { ...venda, linhas: venda.linhas.filter((_, i) => i !== indice) };
    const preco = await calcular(candidata, true);
    if (!preco.ok) return;
    const registro = await chamar(
      'cancelar_item',
      itensParaEnvio(),
      numero,
      venda.cliente?.id ?? null,
      venda.desconto || '0',
      venda.pontos || 0,
    );
    if (!registro?.ok) return;
    if (ultimaLida !== null) ultimaLida = ultimaLida === indice ? null : ultimaLida > indice ? ultimaLida - 1 : ultimaLida;
    selecionada = Math.min(indice, candidata.linhas.length - 1);
    manter(candidata, preco);
    if (ultimaLida === null && candidata.linhas.length) {
      ultimaLida = candidata.linhas.length - 1;
      desenhar();
    }
    mostrarAvisoProduto(`Item ${numero} cancelado: ${registro.item?.descricao ?? ''}`, 'ok');
  });
}

export async function descartarVenda() {
  if (!(await confirmar('Cancelar a venda em andamento?', 'Os itens lidos serão descartados; nada foi registrado.'))) return;
  limparVenda();
}

// Keys of the sale screen that the venda module handles; the rest come from app.js.
export const teclasDaVenda = {
  F2: buscarPorDescricao,
  F3: definirQuantidade,
  F4: escolherCliente,
  F5: definirDesconto,
  F6: resgatarPontos,
  F8: tirarItem,
  F11: consultarPreco,
};

$('codigo-barras').addEventListener('keydown', (evento) => {
  if (evento.key === 'ArrowDown' || evento.key === 'ArrowUp') {
    evento.preventDefault();
    const linha = moverSelecao($('carrinho-linhas'), evento.key === 'ArrowDown' ? 1 : -1);
    if (linha) selecionada = Number(linha.dataset.indice);
  } else if (evento.key === 'Escape') {
    evento.preventDefault();
    if (quantidadeProxima !== null) {
      quantidadeProxima = null;
      desenharQuantidade();
    } else if (vendaEmAndamento()) {
      descartarVenda();
    }
  }
});

// A window made smaller (or full screen left) keeps the highlighted line in view.
new ResizeObserver(() => $('carrinho-linhas').querySelector('tr.selecionada')?.scrollIntoView({ block: 'nearest' })).observe(
  $('carrinho-rolagem'),
);

// The barcode field keeps the focus: whatever takes it on the sale screen gives it back.
document.addEventListener('focusin', (evento) => {
  if ($('tela-venda').hidden || document.querySelector('dialog[open]')) return;
  if (evento.target !== $('codigo-barras')) requestAnimationFrame(focarCodigo);
});
document.addEventListener('pelmar:dialogo-fechado', focarCodigo);
window.addEventListener('focus', focarCodigo);
document.addEventListener('mouseup', () => requestAnimationFrame(focarCodigo));
