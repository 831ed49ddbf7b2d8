#include "pelmar_core/services/fiscal/nota_da_venda.h"

#include <algorithm>

#include <fmt/format.h>

#include "pelmar_core/acbr/biblioteca.h"
#include "pelmar_core/acbr/config.h"
#include "pelmar_core/acbr/impostos.h"
#include "pelmar_core/acbr/nfe.h"
#include "pelmar_core/base/tempo.h"
#include "pelmar_core/base/texto.h"
#include "pelmar_core/base/uuid.h"
#include "pelmar_core/models/pessoa.h"
#include "pelmar_core/models/produto.h"
#include "pelmar_core/services/fiscal/fiscal_service.h"
#include "pelmar_core/services/fiscal/reserva.h"
#include "pelmar_core/services/venda/venda_service.h"

namespace pelmar::core::nota_da_venda {

namespace {

std::optional<std::string> _aparado(const std::optional<std::string>& v) {
    if (!v) return std::nullopt;
    std::string t(texto::aparar(*v));
    if (t.empty()) return std::nullopt;
    return t;
}

bool _vazio(const std::optional<std::string>& v) { return !_aparado(v); }

Json _erro(std::string mensagem) { return Json{{"ok", false}, {"erro", std::move(mensagem)}}; }

// The answer once the authority has spoken.
Json _resposta(const NotaSaida& nota, const Json& resultado) {
    Json r{{"ok", resultado.value("situacao", std::string()) == "Autorizada"},
           {"nota_id", nota.id},
           {"numero", nota.numero.value_or("")},
           {"serie", nota.serie.value_or("")}};
    for (auto it = resultado.begin(); it != resultado.end(); ++it) r[it.key()] = it.value();
    return r;
}

// The sale records its authorized note (and, for the NFC-e, the key).
void _gravar_na_venda(Sessao& sessao, int64_t venda_id, const NotaSaida& nota, const Modelo& modelo,
                      const Json& resultado) {
    const std::string chave = resultado.value("chave", std::string());
    {
        // Usually recorded already with the authorization itself: then nothing to write.
        auto lida = sessao.obter<Venda>(venda_id);
        bool feito = lida && lida->nota_saida_id == nota.id && (modelo.codigo != "65" || lida->chave_nfce == chave);
        sessao.rollback();
        if (feito) return;
    }
    sessao.iniciar_escrita();
    auto venda = sessao.obter<Venda>(venda_id);
    if (venda) {
        venda->nota_saida_id = nota.id;
        if (modelo.codigo == "65") venda->chave_nfce = chave;
    }
    sessao.commit();
}

// Transmit the note and answer what happened; the expected failures come back as `erro`. With
// `documento` (a draft committed with its sale) nothing of the note is read again: its result's
// commit records it on the sale too.
Json _transmitir(Sessao& sessao, int64_t venda_id, int64_t nota_id, const Modelo& modelo, std::string_view senha,
                 bool imprimir, bool recem_criada, const acbr::nfe::DadosDocumento* documento = nullptr,
                 const std::string* ini = nullptr) {
    Json resultado;
    try {
        resultado = documento      ? fiscal_service::transmitir_documento(sessao, *documento, *ini, senha, imprimir)
                    : recem_criada ? fiscal_service::transmitir_recem_criada(sessao, nota_id, senha, imprimir)
                                   : fiscal_service::transmitir(sessao, nota_id, senha, imprimir);
    } catch (const fiscal_service::EnvioIncertoError& e) {
        // How far the send went, for the offline contingency that may follow.
        return Json{{"ok", false},
                    {"erro", traduzir_erro(e.what())},
                    {"nota_id", nota_id},
                    {"alcance", e.alcance() == nfce_contingencia::Alcance::Ninguem ? "ninguem" : "talvez"}};
    } catch (const fiscal_service::FiscalError& e) {
        return Json{{"ok", false}, {"erro", traduzir_erro(e.what())}, {"nota_id", nota_id}};
    } catch (const fiscal_service::FiscalIndisponivelError& e) {
        return Json{{"ok", false}, {"erro", traduzir_erro(e.what())}, {"nota_id", nota_id}};
    } catch (const acbr::config::ConfiguracaoFiscalError& e) {
        return Json{{"ok", false}, {"erro", traduzir_erro(e.what())}, {"nota_id", nota_id}};
    } catch (const acbr::AcbrIndisponivelError& e) {
        return Json{{"ok", false}, {"erro", traduzir_erro(e.what())}, {"nota_id", nota_id}};
    } catch (const acbr::AcbrLibError& e) {
        return Json{{"ok", false}, {"erro", traduzir_erro(e.what())}, {"nota_id", nota_id}};
    }
    if (documento) {
        // A key the authority did not echo is the one committed with the sale.
        if (resultado.value("situacao", std::string()) == "Autorizada" && resultado.value("chave", std::string()).empty())
            resultado["chave"] = documento->nota->chave.value_or("");
        return _resposta(*documento->nota, resultado);
    }
    auto nota = sessao.obter<NotaSaida>(nota_id);
    if (resultado.value("situacao", std::string()) == "Autorizada") {
        // A key the authority did not echo is the one the system committed before sending.
        if (resultado.value("chave", std::string()).empty()) resultado["chave"] = nota->chave.value_or("");
        // Reads the sale in the same snapshot as the note, then ends it.
        _gravar_na_venda(sessao, venda_id, *nota, modelo, resultado);
    } else {
        sessao.rollback();
    }
    return _resposta(*nota, resultado);
}

}  // namespace

int64_t _proximo_numero(Sessao& sessao, const Modelo& modelo, const Empresa& empresa) {
    int64_t ultimo = 0;
    if (auto n = sessao.primeiro<NotaSaida>("WHERE modelo = ? ORDER BY id DESC", {std::string(modelo.codigo)})) {
        std::string t(texto::aparar(n->numero.value_or("")));
        if (!t.empty() && t.size() <= 18 && std::all_of(t.begin(), t.end(), [](char c) { return c >= '0' && c <= '9'; }))
            ultimo = std::stoll(t);
    }
    int64_t contador = empresa.*modelo.proximo;
    if (contador == 0) contador = 1;
    return std::max(ultimo + 1, contador);
}

std::string cfop_do_item(const VendaItem&, const Produto* produto, const Empresa& empresa) {
    if (produto) {
        if (auto c = _aparado(produto->cfop_padrao)) return *c;
    }
    if (auto c = _aparado(empresa.cfop_venda_padrao)) return *c;
    return "5102";
}

namespace {

// The issuing company, with the model enabled: checked before anything else of the note.
std::shared_ptr<Empresa> _empresa_que_emite(Sessao& sessao, const Modelo& modelo) {
    auto empresa = sessao.primeiro<Empresa>("ORDER BY id");
    if (!empresa) throw NotaDaVendaError(fmt::format("Cadastre os dados da empresa antes de emitir {}.", modelo.nome));
    if (!(empresa.get()->*modelo.habilitado))
        throw NotaDaVendaError(fmt::format("{} não está habilitada em Sistema → Parâmetros.", modelo.nome));
    return empresa;
}

// Each line's taxes, as its document will declare them, on its value net of its share of the
// sale's discounts: the stored note says what the authority was told.
void _impostos_nas_linhas(NotaMontada& m) {
    std::vector<acbr::nfe::LinhaDocumento> linhas;
    for (size_t i = 0; i < m.itens.size(); ++i) linhas.push_back({m.itens[i], m.produtos[i]});
    acbr::nfe::ValoresNota valores;
    try {
        valores = acbr::nfe::valores_documento(*m.nota, linhas);
    } catch (const acbr::nfe::NfeError&) {
        return;  // the document itself will be refused with this reason; nothing to declare
    }
    for (size_t i = 0; i < m.itens.size(); ++i) {
        auto& it = *m.itens[i];
        const auto t = acbr::impostos::calcular(it, m.produtos[i].get(), *m.empresa,
                                                valores.linhas[i].vProd - valores.linhas[i].vDesc);
        it.base_calculo_icms = t.vBC;
        it.valor_icms = t.vICMS;
        it.valor_icms_st = t.vST;
        it.valor_pis = t.vPIS;
        it.valor_cofins = t.vCOFINS;
    }
}

}  // namespace

namespace {

// The note of the sale with its lines and payments, in memory only: nothing is added to the
// session, so a note that cannot be built, or lacks fiscal data, leaves no trace in the
// transaction it is built in (the sale's own, at the counter).
NotaMontada _construir(Sessao& sessao, const Venda& venda, const std::vector<std::shared_ptr<VendaItem>>& itens,
                       const std::vector<std::shared_ptr<VendaPagamento>>& partes, const Modelo& modelo,
                       std::optional<int64_t> cliente_id) {
    auto empresa = _empresa_que_emite(sessao, modelo);

    NotaMontada m;
    m.nota = std::make_shared<NotaSaida>();
    auto& n = *m.nota;
    // Its uuid now: the key is made of it, and is fixed before the note is stored.
    n.uuid = novo_uuid();
    n.numero = std::to_string(_proximo_numero(sessao, modelo, *empresa));
    int64_t serie = empresa.get()->*modelo.serie;
    n.serie = std::to_string(serie == 0 ? 1 : serie);
    n.modelo = std::string(modelo.codigo);
    n.natureza = std::string(modelo.natureza);
    n.finalidade = "Normal";
    // The note declares the sale's payments; its 20-character form is the kind of the main one.
    n.forma_pagamento = partes.empty() ? venda.forma_pagamento : venda_service::parte_principal(partes).tipo;
    n.ind_presenca = 1;
    n.cliente_id = cliente_id;
    n.status = "Rascunho";
    // The note is emitted when it is created: an NFC-e carrying the sale's older time is refused.
    n.data_emissao = agora_utc();
    n.valor_produtos = venda.sub_total;
    n.valor_desconto = venda.desconto;
    n.valor_total = venda.total;
    n.observacao = fmt::format("{} da venda {} do PDV", modelo.nome, venda.numero);
    // Committed with its number and key, before any send: a program killed before the sale
    // learns of its note still finds it by the sale, and another sees that it is being sent.
    n.venda_id = venda.id;
    n.transmissao_reservada = reserva_de_envio::minha(n.data_emissao);
    acbr::nfe::DadosDocumento d;
    d.nota = m.nota;
    d.empresa = empresa;
    n.chave = acbr::nfe::chave_documento(d);

    int64_t sequencia = 0;
    for (const auto& vi : itens) {
        std::shared_ptr<Produto> p = sessao.obter<Produto>(vi->produto_id);
        auto item = std::make_shared<ItemNotaSaida>();
        item->sequencia = ++sequencia;
        item->produto_id = vi->produto_id;
        item->descricao = vi->descricao;
        item->quantidade = vi->quantidade;
        item->valor_unitario = vi->preco_unitario;
        item->desconto = vi->desconto;
        item->valor_total = vi->total;
        item->cfop = cfop_do_item(*vi, p.get(), *empresa);
        if (p) {
            item->ncm = _aparado(p->ncm);
            item->cest = _aparado(p->cest);
            item->origem = p->origem;
            item->aliquota_icms = p->icms;
        } else {
            item->origem = 0;
        }
        for (const auto* c : {p ? &p->csosn : nullptr, p ? &p->cst_icms : nullptr, &empresa->csosn_padrao, &empresa->cst_padrao})
            if (c && !item->cst_icms) item->cst_icms = _aparado(*c);
        m.itens.push_back(item);
        m.produtos.push_back(p);
    }
    m.empresa = empresa;
    _impostos_nas_linhas(m);
    for (const auto& vp : partes) {
        auto parte = std::make_shared<NotaSaidaPagamento>();
        copiar_parte_de_pagamento(*parte, *vp);
        m.pagamentos.push_back(parte);
    }
    return m;
}

// The built note into the session: the note first (its id), then its lines and payments.
void _guardar(Sessao& sessao, NotaMontada& m) {
    sessao.adicionar(m.nota);
    sessao.flush();
    for (auto& item : m.itens) {
        item->nota_saida_id = m.nota->id;
        sessao.adicionar(item);
    }
    for (auto& parte : m.pagamentos) {
        parte->nota_saida_id = m.nota->id;
        sessao.adicionar(parte);
    }
    sessao.flush();
}

}  // namespace

NotaMontada montar_nota(Sessao& sessao, const Venda& venda, const std::vector<std::shared_ptr<VendaItem>>& itens,
                        const Modelo& modelo, std::optional<int64_t> cliente_id) {
    auto m = _construir(sessao, venda, itens, venda_service::pagamentos_da_venda(sessao, venda), modelo, cliente_id);
    _guardar(sessao, m);
    return m;
}

std::shared_ptr<NotaSaida> tentativa_aberta(Sessao& sessao, const Venda& venda, std::string_view modelo) {
    auto aberta = [](const std::shared_ptr<NotaSaida>& n) {
        return n && n->ativo && n->status == "Rascunho" && n->chave && !n->chave->empty();
    };
    std::shared_ptr<NotaSaida> de_outro_modelo;
    if (venda.nota_saida_id)
        if (auto n = sessao.obter<NotaSaida>(*venda.nota_saida_id); aberta(n)) {
            if (n->modelo == modelo) return n;
            de_outro_modelo = n;
        }
    for (auto& n : sessao.consultar<NotaSaida>(
             "WHERE venda_id = ? AND status = 'Rascunho' AND chave IS NOT NULL AND ativo = 1 ORDER BY id DESC",
             {venda.id})) {
        if (!aberta(n)) continue;
        if (n->modelo == modelo) return n;
        if (!de_outro_modelo) de_outro_modelo = n;
    }
    return de_outro_modelo;
}

std::vector<std::string> _faltando_para_emitir(const std::vector<std::shared_ptr<ItemNotaSaida>>& itens,
                                               const std::vector<std::shared_ptr<Produto>>& produtos,
                                               const Empresa* empresa) {
    std::vector<std::string> r;
    auto anotar = [&](std::string t) {
        if (std::find(r.begin(), r.end(), t) == r.end()) r.push_back(std::move(t));
    };
    for (size_t k = 0; k < itens.size(); ++k) {
        const auto& i = itens[k];
        if (_vazio(i->ncm)) anotar("NCM do produto “" + i->descricao + "”");
        if (_vazio(i->cfop)) anotar("CFOP do produto “" + i->descricao + "”");
        if (_vazio(i->cst_icms)) {
            anotar("CST/CSOSN do produto “" + i->descricao + "”");
            continue;
        }
        if (!empresa) continue;
        const Produto* p = k < produtos.size() ? produtos[k].get() : nullptr;
        // The sale charged its price and no more: substitution on top would make the note's
        // total differ from what was paid. Goods whose substitution was withheld upstream sell
        // as 60 or 500.
        if (acbr::impostos::cobra_st(*i, p)) {
            anotar("ICMS ST do produto “" + i->descricao + "” (a venda não cobra ICMS ST: use CST 60 ou CSOSN 500)");
            continue;
        }
        for (auto& f : acbr::impostos::faltando(*i, p, *empresa)) anotar(std::move(f));
    }
    if (r.size() > 6) r.resize(6);
    return r;
}

std::vector<std::string> _faltando_para_emitir(const NotaMontada& m) {
    return _faltando_para_emitir(m.itens, m.produtos, m.empresa.get());
}

std::string traduzir_erro(std::string_view t) {
    std::string baixo = texto::minusculas(t);
    if (baixo.find("certificado") != std::string::npos)
        return "Falha no certificado digital. Confira o arquivo e a senha em Sistema → Parâmetros → Fiscal.";
    if (t.find("não instalado") != std::string_view::npos || t.find("não encontrada") != std::string_view::npos)
        return "ACBrLib não instalada — a NFC-e não pode ser emitida neste terminal.";
    if (baixo.find("conectar") != std::string::npos || baixo.find("timeout") != std::string::npos)
        return "Sem comunicação com a SEFAZ. A venda foi registrada sem nota.";
    return "Falha ao emitir NFC-e: " + texto::prefixo(t, 200);
}

Json emitir(Sessao& sessao, int64_t venda_id, const Modelo& modelo, std::optional<int64_t> cliente_id,
            std::string_view senha, bool imprimir, Verificacao antes_de_montar) {
    // 1. The sale, under the write lock: the number is read and taken in one transaction.
    sessao.iniciar_escrita();
    auto venda = sessao.obter<Venda>(venda_id);
    if (!venda) {
        sessao.rollback();
        return _erro(fmt::format("Venda {} não encontrada.", venda_id));
    }
    auto itens = sessao.consultar<VendaItem>("WHERE venda_id = ? ORDER BY id", {venda_id});

    // 2. One sale, one document.
    if (venda->chave_nfce && !venda->chave_nfce->empty()) {
        sessao.rollback();
        if (modelo.codigo == "65")
            return Json{{"ok", true},
                        {"ja_emitida", true},
                        {"chave", *venda->chave_nfce},
                        {"nota_id", venda->nota_saida_id ? Json(*venda->nota_saida_id) : Json(nullptr)},
                        {"situacao", "Autorizada"}};
        return _erro("Esta venda já tem NFC-e emitida.");
    }
    std::shared_ptr<NotaSaida> vinculada =
        venda->nota_saida_id ? sessao.obter<NotaSaida>(*venda->nota_saida_id) : nullptr;
    if (vinculada && vinculada->status == "Autorizada" && vinculada->modelo == "55") {
        sessao.rollback();
        return _erro("Esta venda já tem NF-e emitida.");
    }
    // An open attempt (committed with its key, outcome unknown): settled before numbering
    // another document, unless another program (or the queue's thread of this one) is sending it
    // right now: its answer is the sale's document.
    if (auto anterior = tentativa_aberta(sessao, *venda, modelo.codigo)) {
        const int64_t anterior_id = anterior->id;
        if (anterior->transmissao_reservada &&
            reserva_de_envio::viva(*anterior->transmissao_reservada, agora_utc(), reserva_de_envio::VALIDADE, true)) {
            sessao.rollback();
            return Json{{"ok", false},
                        {"erro", fmt::format("A nota nº {} desta venda está sendo transmitida por outro programa; tente "
                                             "de novo em instantes.",
                                             anterior->numero.value_or("?"))},
                        {"nota_id", anterior_id},
                        {"em_transmissao", true}};
        }
        sessao.rollback();
        if (anterior->modelo == modelo.codigo)
            return _transmitir(sessao, venda_id, anterior_id, modelo, senha, imprimir, false);
        try {
            Json c = fiscal_service::consultar(sessao, anterior_id, senha);
            if (c.value("situacao", std::string()) == "Autorizada")
                return _erro(anterior->modelo == "65" ? "Esta venda já tem NFC-e emitida." : "Esta venda já tem NF-e emitida.");
        } catch (const std::runtime_error& e) {
            return Json{{"ok", false}, {"erro", traduzir_erro(e.what())}, {"nota_id", anterior_id}};
        }
        sessao.iniciar_escrita();
        venda = sessao.obter<Venda>(venda_id);
        itens = sessao.consultar<VendaItem>("WHERE venda_id = ? ORDER BY id", {venda_id});
    }

    // 3. The note: the company and the model first, then the NF-e's recipient. Every failure
    //    from here on rolls the transaction back whole, so its flushes need no savepoint.
    sessao.escrita_inteira();
    NotaMontada montada;
    try {
        _empresa_que_emite(sessao, modelo);
        if (antes_de_montar) {
            if (auto m = antes_de_montar(sessao, cliente_id)) {
                sessao.rollback();
                return _erro(*m);
            }
        }
        montada = montar_nota(sessao, *venda, itens, modelo, modelo.codigo == "65" ? venda->cliente_id : cliente_id);
    } catch (const NotaDaVendaError& e) {
        sessao.rollback();
        return _erro(e.what());
    }

    // 4. Missing fiscal data: the note is discarded and uses no number.
    auto faltando = _faltando_para_emitir(montada);
    if (!faltando.empty()) {
        sessao.rollback();
        std::string lista;
        for (const auto& f : faltando) lista += (lista.empty() ? "" : "; ") + f;
        return Json{{"ok", false}, {"erro", "Cadastro fiscal incompleto: " + lista + "."}, {"pendencias", faltando}};
    }

    // 5. The note is stored as "Rascunho" with its number and key.
    const int64_t nota_id = montada.nota->id;
    sessao.commit();

    // 6-8. Transmit, record on the sale when authorized, answer.
    return _transmitir(sessao, venda_id, nota_id, modelo, senha, imprimir, true);
}

std::shared_ptr<Rascunho> rascunho_na_venda(Sessao& sessao, const Venda& venda,
                                            const std::vector<std::shared_ptr<VendaItem>>& itens,
                                            const std::vector<std::shared_ptr<VendaPagamento>>& partes,
                                            const Modelo& modelo) {
    auto r = std::make_shared<Rascunho>();
    const std::optional<int64_t> cliente_id = venda.cliente_id;
    try {
        r->montada = _construir(sessao, venda, itens, partes, modelo, cliente_id);
        if (!_faltando_para_emitir(r->montada).empty()) return nullptr;
        auto& d = r->documento;
        d.nota = r->montada.nota;
        d.empresa = r->montada.empresa;
        for (size_t i = 0; i < r->montada.itens.size(); ++i) d.linhas.push_back({r->montada.itens[i], r->montada.produtos[i]});
        if (cliente_id)
            if (auto p = sessao.obter<Pessoa>(*cliente_id))
                d.cliente = acbr::nfe::ClienteDocumento{p, sessao.consultar<PessoaEndereco>("WHERE pessoa_id = ? ORDER BY id", {p->id})};
        d.cpf_cnpj_consumidor = venda.cpf_cnpj_consumidor;
        d.pagamentos = r->montada.pagamentos;
        // The document itself, built once: one that cannot be written is left to the ordinary
        // issue, which answers the reason as it always has.
        r->ini = acbr::nfe::montar_ini_documento(d);
    } catch (const std::exception&) {
        // Only reads and memory so far: the sale's transaction is untouched.
        return nullptr;
    }
    _guardar(sessao, r->montada);
    return r;
}

Json emitir_rascunho(Sessao& sessao, const Rascunho& rascunho, const Modelo& modelo, std::string_view senha,
                     bool imprimir) {
    const auto& nota = *rascunho.montada.nota;
    return _transmitir(sessao, nota.venda_id.value_or(0), nota.id, modelo, senha, imprimir, true, &rascunho.documento,
                       &rascunho.ini);
}

bool habilitada(Sessao& sessao, const Modelo& modelo) {
    if (!acbr::disponivel("nfe")) return false;
    auto e = sessao.primeiro<Empresa>("ORDER BY id");
    if (!e || !(e.get()->*modelo.habilitado)) return false;
    return acbr::config::resumo_configuracao(sessao).value("pronta", false);
}

}  // namespace pelmar::core::nota_da_venda
