// The sale under way. The page keeps only what the operator chose (each product read with its
// quantity, the customer, the discount and the points typed, the order it came from) and asks
// the back end to price that on every change: each line, promotion, discount and total shown
// is what `calcular_venda` answered. A change the back end refuses is not kept. Reads are
// handled one at a time in the order they came, so a fast scanner loses none.

import { chamar, chamarNoFormulario } from './ponte.js';
import { celula, confirmar, moverSelecao, selecionarLinha } from './dialogos.js';
import { escolherNaLista, pedirValor } from './formularios.js';
import * as fmt from './formato.js';

const $ = (id) => document.getElementById(id);

function vendaVazia() {
  return { linhas: [], cliente: null, desconto: '', pontos: 0, pedidoId: null, pedidoNumero: null };
}

// What was chosen, and the back end's pricing of it (null while there are no lines).
let venda = vendaVazia();
let calculo = null;
let selecionado = null; // produto_id of the highlighted line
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

// Prices `candidata` and keeps it only when the back end accepts it. `mostrarErro` false lets a
// form show the refusal itself; the answer is returned either way.
async function precificar(candidata, { mostrarErro = true } = {}) {
  if (!candidata.linhas.length) {
    venda = candidata;
    calculo = null;
    desenhar();
    return { ok: true };
  }
  const operacao = mostrarErro ? chamar : chamarNoFormulario;
  const resposta = await operacao(
    'calcular_venda',
    itensParaEnvio(candidata.linhas),
    candidata.cliente?.id ?? null,
    candidata.desconto || '0',
    candidata.pontos || 0,
  );
  if (resposta?.ok) {
    venda = candidata;
    calculo = resposta;
    desenhar();
  }
  return resposta ?? { ok: false, erro: 'Sem resposta do Pelmar PDV.' };
}

export function limparVenda() {
  venda = vendaVazia();
  calculo = null;
  selecionado = null;
  quantidadeProxima = null;
  desenharQuantidade();
  $('aviso-produto').textContent = '';
  $('aviso-produto').className = 'aviso-produto';
  desenhar();
}

// Replaces the sale with another one (an order recalled); false when the back end refused it.
export function substituirVenda(nova) {
  return emOrdem(async () => {
    const resposta = await precificar({ ...vendaVazia(), ...nova });
    if (resposta.ok) {
      selecionado = null;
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

function desenhar() {
  const corpo = $('carrinho-linhas');
  const itens = calculo?.itens ?? [];
  corpo.replaceChildren(
    ...itens.map((item, i) => {
      const tr = document.createElement('tr');
      tr.dataset.produto = String(item.produto_id);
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
        selecionado = item.produto_id;
        selecionarLinha(corpo, i);
        focarCodigo();
      });
      return tr;
    }),
  );
  if (itens.length) {
    let indice = itens.findIndex((i) => i.produto_id === selecionado);
    if (indice < 0) indice = itens.length - 1;
    selecionado = itens[indice].produto_id;
    selecionarLinha(corpo, indice);
  } else {
    selecionado = null;
  }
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
  caixaTroco.textContent = troco !== null ? `Troco ${fmt.reaisDeCentavos(troco)}` : detalhe;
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

async function adicionar(produtoId, quantidade, descricaoLida, aviso) {
  const linhas = [...venda.linhas, { produto_id: produtoId, quantidade }];
  const resposta = await precificar({ ...venda, linhas });
  if (!resposta.ok) {
    mostrarAvisoProduto(resposta.erro ?? 'Produto não incluído.', 'erro');
    return false;
  }
  if (venda.linhas.length === 1) esconderResultado();
  selecionado = produtoId;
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
// typed one; a scale that fails lets the weight be typed, and a station without a scale keeps
// the quantity read.
async function pesoDaBalanca(produto) {
  const leitura = await chamarNoFormulario('ler_balanca');
  if (leitura?.ok && leitura.peso > 0) return { peso: String(leitura.peso), aviso: `Balança: ${fmt.quantidade(leitura.peso)} kg` };
  if (!leitura || leitura.requer_login || leitura.erro === SEM_BALANCA) return null;
  const motivo = leitura.ok ? 'A balança marcou zero — coloque o produto no prato.' : leitura.erro;
  const peso = await pesoDigitado(motivo, produto.descricao);
  return peso === null ? { cancelado: true } : { peso, aviso: `Peso digitado: ${peso.replace('.', ',')} kg` };
}

function lerProduto(codigo, quantidade, quantidadeInformada = false) {
  return emOrdem(async () => {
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

async function buscarPorDescricao() {
  const quantidade = quantidadeProxima ?? '1';
  await escolherNaLista({
    titulo: 'Buscar produto pela descrição',
    rotulo: 'Descrição (parte do nome)',
    termo: '',
    colunas: [{ titulo: 'Descrição' }, { titulo: 'Código' }, { titulo: 'Un.' }, { titulo: 'Estoque', classe: 'num' }, { titulo: 'Preço', classe: 'num' }],
    linha: (p) => [p.descricao, p.codigo_barras ?? '', p.unidade ?? '', fmt.quantidade(p.estoque), fmt.reais(p.preco)],
    vazio: (termo) => (termo.trim() ? `Nenhum produto com “${termo.trim()}”.` : 'Digite parte da descrição e pressione Enter.'),
    buscar: async (termo) => {
      if (!termo.trim()) return [];
      const resposta = await chamarNoFormulario('buscar_produtos_por_descricao', termo);
      if (!resposta?.ok) return resposta?.erro ?? null;
      return resposta.produtos ?? [];
    },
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

async function definirQuantidade() {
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

async function definirDesconto() {
  if (!exigirItens()) return;
  await pedirValor({
    titulo: 'Desconto na venda',
    explicacao: `Subtotal ${fmt.reais(calculo?.sub_total)} · total atual ${fmt.reais(calculo?.total)}`,
    rotulo: 'Desconto em R$ (ex.: 2,50; vazio retira o desconto)',
    valor: venda.desconto,
    confirmar: async (texto) => {
      const resposta = await emOrdem(() => precificar({ ...venda, desconto: texto.trim() }, { mostrarErro: false }));
      return resposta.ok ? true : resposta.erro;
    },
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

function tirarItem() {
  if (!exigirItens() || selecionado === null) return;
  const produto = selecionado;
  emOrdem(async () => {
    const resposta = await precificar({ ...venda, linhas: venda.linhas.filter((l) => l.produto_id !== produto) });
    if (resposta.ok) mostrarAvisoProduto('Item retirado da venda.', 'ok');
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
};

$('codigo-barras').addEventListener('keydown', (evento) => {
  if (evento.key === 'ArrowDown' || evento.key === 'ArrowUp') {
    evento.preventDefault();
    const linha = moverSelecao($('carrinho-linhas'), evento.key === 'ArrowDown' ? 1 : -1);
    if (linha) selecionado = Number(linha.dataset.produto);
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

// The barcode field keeps the focus: whatever takes it on the sale screen gives it back.
document.addEventListener('focusin', (evento) => {
  if ($('tela-venda').hidden || document.querySelector('dialog[open]')) return;
  if (evento.target !== $('codigo-barras')) requestAnimationFrame(focarCodigo);
});
document.addEventListener('pelmar:dialogo-fechado', focarCodigo);
window.addEventListener('focus', focarCodigo);
document.addEventListener('mouseup', () => requestAnimationFrame(focarCodigo));
