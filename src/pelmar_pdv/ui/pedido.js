// Orders: the cart turned into a numbered order to be charged later, and an order recalled by
// its number. A recalled order's lines come back into the cart and are priced again at today's
// prices; the sale then names the order, which the back end marks as converted.

import { chamarNoFormulario } from './ponte.js';
import { confirmar } from './dialogos.js';
import { pedirValor } from './formularios.js';
import { avisosDosDocumentos, itensParaEnvio, limparVenda, mostrarResultado, substituirVenda, vendaAtual, vendaEmAndamento } from './venda.js';
import * as fmt from './formato.js';

function avisar(mensagem, tipo = 'sucesso') {
  document.dispatchEvent(new CustomEvent('pelmar:aviso', { detail: { mensagem, tipo } }));
}

async function gerarPedido() {
  if (!vendaEmAndamento()) return 'A venda ainda não tem itens para virar pedido.';
  const venda = vendaAtual();
  const resposta = await chamarNoFormulario('gerar_pedido', itensParaEnvio(), venda.cliente?.id ?? null, venda.desconto || '0');
  if (!resposta?.ok) return resposta?.erro ?? 'O pedido não foi gerado.';
  limparVenda();
  mostrarResultado(`Pedido nº ${resposta.numero} gerado · ${fmt.reais(resposta.total)}`, {
    detalhe: 'Recupere-o pelo número (F7) na hora de cobrar.',
    avisos: avisosDosDocumentos(resposta),
  });
  avisar(`Pedido nº ${resposta.numero} gerado.`);
  return true;
}

async function recuperarPedido(texto) {
  const t = texto.trim();
  if (!t) return 'Informe o número do pedido.';
  const numero = /^\d{1,15}$/.test(t) ? Number(t) : t;
  const resposta = await chamarNoFormulario('buscar_pedido', numero);
  if (!resposta?.ok) return resposta?.erro ?? 'Pedido não encontrado.';
  if (vendaEmAndamento() && !(await confirmar('Substituir a venda em andamento?', `Os itens lidos dão lugar aos do pedido nº ${resposta.numero}.`))) {
    return 'A venda em andamento foi mantida.';
  }
  const ok = await substituirVenda({
    // The order's quantities as the back end stored them; its prices are not reused.
    linhas: (resposta.itens ?? []).map((i) => ({ produto_id: i.produto_id, quantidade: String(i.quantidade) })),
    cliente: resposta.cliente ?? null,
    pedidoId: resposta.pedido_id,
    pedidoNumero: resposta.numero,
  });
  if (!ok) return 'O pedido não pôde ser precificado de novo; veja o aviso.';
  avisar(`Pedido nº ${resposta.numero} na venda. Total do pedido: ${fmt.reais(resposta.total)}.`, 'info');
  return true;
}

export function abrirPedido() {
  const comItens = vendaEmAndamento();
  return pedirValor({
    titulo: 'Pedido',
    explicacao: comItens
      ? 'F7 transforma a venda em andamento em pedido. Para recuperar um pedido, digite o número e Enter.'
      : 'Digite o número do pedido a recuperar e pressione Enter.',
    rotulo: 'Número do pedido a recuperar',
    modo: 'numeric',
    rotuloConfirmar: 'Recuperar',
    confirmar: recuperarPedido,
    teclas: comItens ? { F7: { rotulo: 'Gerar pedido do carrinho', acao: gerarPedido } } : {},
  });
}
