// The back office's tax ledgers of a month: the ICMS assessment and its closing (ApuracaoIcms),
// the CIAP statement (Ciap) and the PIS/COFINS assessment (SpedContribuicoes), through the
// system service, which checks the period and answers its own refusals.
#include <limits>

#include "pelmar_core/services/acesso/usuario_service.h"
#include "pelmar_core/services/sistema/livros_fiscais.h"
#include "pelmar_pdv/gestao.h"

namespace pelmar::pdv {

using namespace core;
namespace ss = core::sistema_service;
namespace us = core::usuario_service;

namespace {

// A number the page sent for a year or a month; one beyond `int` is no period either, so it goes
// to the service as 0, which refuses it with the period's own message.
int parte_do_periodo(int64_t n) {
    return n < std::numeric_limits<int>::min() || n > std::numeric_limits<int>::max() ? 0 : int(n);
}

}  // namespace

Json GestaoApi::apuracao_icms(int64_t ano, int64_t mes) {
    return _guardado(us::chave_da_acao("efd:icms"), [&](Sessao& empresa, Sessao&) -> Json {
        return PdvApi::_sucesso(ss::apuracao_icms(empresa, parte_do_periodo(ano), parte_do_periodo(mes)));
    });
}

Json GestaoApi::fechar_apuracao_icms(int64_t ano, int64_t mes) {
    return _guardado(us::chave_da_acao("efd:icms"), [&](Sessao& empresa, Sessao&) -> Json {
        return PdvApi::_sucesso(ss::fechar_apuracao_icms(empresa, parte_do_periodo(ano), parte_do_periodo(mes)));
    });
}

Json GestaoApi::ciap(int64_t ano, int64_t mes) {
    return _guardado(us::chave_da_acao("efd:ciap"), [&](Sessao& empresa, Sessao&) -> Json {
        return PdvApi::_sucesso(ss::ciap(empresa, parte_do_periodo(ano), parte_do_periodo(mes)));
    });
}

Json GestaoApi::efd_contribuicoes(int64_t ano, int64_t mes) {
    return _guardado(us::chave_da_acao("efd:contribuicoes"), [&](Sessao& empresa, Sessao&) -> Json {
        return PdvApi::_sucesso(ss::efd_contribuicoes(empresa, parte_do_periodo(ano), parte_do_periodo(mes)));
    });
}

}  // namespace pelmar::pdv
