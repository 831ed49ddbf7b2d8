// The back-office documents (orders, budgets, service orders and the documents they are invoiced
// into). For now only its error kind, which the service-invoice draft of a service order raises;
// the operations join it as the documents land.
#pragma once

#include "pelmar_core/base/erros.h"

namespace pelmar::core::documento_service {

// A document that cannot be made as asked; the text is shown to the user at the form.
PELMAR_ERRO_VALOR(DocumentoInvalidoError);

}  // namespace pelmar::core::documento_service
