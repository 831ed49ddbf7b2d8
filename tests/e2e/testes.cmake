# End-to-end suites that drive the real program: the page in Chromium (Playwright, browser mode)
# and the desktop window under a private Xvfb. Only where the program is built.
if(PELMAR_SHELL AND TARGET pelmar_pdv)
  find_program(PELMAR_NODE node REQUIRED)
  add_test(NAME e2e_navegador
           COMMAND ${PELMAR_NODE} --test --test-reporter=tap ${CMAKE_CURRENT_LIST_DIR}/moldura.test.mjs
                   ${CMAKE_CURRENT_LIST_DIR}/inicio.test.mjs ${CMAKE_CURRENT_LIST_DIR}/empresas.test.mjs
                   ${CMAKE_CURRENT_LIST_DIR}/formato.test.mjs ${CMAKE_CURRENT_LIST_DIR}/formulario.test.mjs
           WORKING_DIRECTORY ${CMAKE_CURRENT_LIST_DIR})
  set_tests_properties(e2e_navegador PROPERTIES TIMEOUT 300
    ENVIRONMENT "PELMAR_PROGRAMA=$<TARGET_FILE:pelmar_pdv>;PELMAR_BUILD=${CMAKE_BINARY_DIR}")

  # The counter worked from the keyboard through the real page, each step checked in the
  # database: a fresh install, and a shop set up beforehand by the fixture program.
  add_test(NAME e2e_balcao
           COMMAND ${PELMAR_NODE} --test --test-reporter=tap ${CMAKE_CURRENT_LIST_DIR}/instalacao_nova.test.mjs
                   ${CMAKE_CURRENT_LIST_DIR}/loja_montada.test.mjs ${CMAKE_CURRENT_LIST_DIR}/balcao_teclado.test.mjs
           WORKING_DIRECTORY ${CMAKE_CURRENT_LIST_DIR})
  set_tests_properties(e2e_balcao PROPERTIES TIMEOUT 600
    ENVIRONMENT "PELMAR_PROGRAMA=$<TARGET_FILE:pelmar_pdv>;PELMAR_BUILD=${CMAKE_BINARY_DIR};PELMAR_LOJA_FIXTURE=$<TARGET_FILE:loja_fixture>")

  # The fiscal documents of the counter against our NF-e library (beside the program) and its
  # test authority: the shop's certificate and security code come from the fixture's fiscal mode.
  add_test(NAME e2e_fiscal
           COMMAND ${PELMAR_NODE} --test --test-reporter=tap ${CMAKE_CURRENT_LIST_DIR}/nfce.test.mjs
           WORKING_DIRECTORY ${CMAKE_CURRENT_LIST_DIR})
  set_tests_properties(e2e_fiscal PROPERTIES TIMEOUT 600
    ENVIRONMENT "PELMAR_PROGRAMA=$<TARGET_FILE:pelmar_pdv>;PELMAR_BUILD=${CMAKE_BINARY_DIR};PELMAR_LOJA_FIXTURE=$<TARGET_FILE:loja_fixture>")

  # The payment panel split over two forms and bread weighed on a simulated scale.
  add_test(NAME e2e_pagamento_balanca
           COMMAND ${PELMAR_NODE} --test --test-reporter=tap ${CMAKE_CURRENT_LIST_DIR}/pagamento_balanca.test.mjs
           WORKING_DIRECTORY ${CMAKE_CURRENT_LIST_DIR})
  set_tests_properties(e2e_pagamento_balanca PROPERTIES TIMEOUT 300
    ENVIRONMENT "PELMAR_PROGRAMA=$<TARGET_FILE:pelmar_pdv>;PELMAR_BUILD=${CMAKE_BINARY_DIR};PELMAR_LOJA_FIXTURE=$<TARGET_FILE:loja_fixture>;PELMAR_BALANCA_SIMULADA=$<TARGET_FILE:balanca_simulada>")

  add_test(NAME janela_desktop_xvfb
           COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/janela_xvfb.sh $<TARGET_FILE:pelmar_pdv> ${CMAKE_BINARY_DIR}/artefatos)
  set_tests_properties(janela_desktop_xvfb PROPERTIES TIMEOUT 600)
endif()

# Sistema → Configurações and the provider's messages on the fixture's shop, against a loopback
# portal stand-in (Debian's /usr/bin/python3).
if(PELMAR_SHELL AND TARGET pelmar_pdv)
  add_test(NAME e2e_configuracoes
           COMMAND ${PELMAR_NODE} --test --test-reporter=tap ${CMAKE_CURRENT_LIST_DIR}/configuracoes.test.mjs
                   ${CMAKE_CURRENT_LIST_DIR}/configuracao_nova.test.mjs
           WORKING_DIRECTORY ${CMAKE_CURRENT_LIST_DIR})
  set_tests_properties(e2e_configuracoes PROPERTIES TIMEOUT 600
    ENVIRONMENT "PELMAR_PROGRAMA=$<TARGET_FILE:pelmar_pdv>;PELMAR_BUILD=${CMAKE_BINARY_DIR};PELMAR_LOJA_FIXTURE=$<TARGET_FILE:loja_fixture>")
endif()

# The back-office pages from a fresh folder: a shop set up through them alone and then used at
# the counter, the refusals, permissions and screen sizes of the pages, and a new shop's whole
# road to its first authorized NFC-e through the screens.
if(PELMAR_SHELL AND TARGET pelmar_pdv)
  add_test(NAME e2e_gestao
           COMMAND ${PELMAR_NODE} --test --test-reporter=tap ${CMAKE_CURRENT_LIST_DIR}/gestao_loja.test.mjs
                   ${CMAKE_CURRENT_LIST_DIR}/gestao_recusas.test.mjs ${CMAKE_CURRENT_LIST_DIR}/gestao_nfce.test.mjs
                   ${CMAKE_CURRENT_LIST_DIR}/gestao_backup.test.mjs
                   ${CMAKE_CURRENT_LIST_DIR}/gestao_estoque.test.mjs ${CMAKE_CURRENT_LIST_DIR}/gestao_modulos.test.mjs
                   ${CMAKE_CURRENT_LIST_DIR}/gestao_documentos.test.mjs
           WORKING_DIRECTORY ${CMAKE_CURRENT_LIST_DIR})
  set_tests_properties(e2e_gestao PROPERTIES TIMEOUT 600
    ENVIRONMENT "PELMAR_PROGRAMA=$<TARGET_FILE:pelmar_pdv>;PELMAR_BUILD=${CMAKE_BINARY_DIR}")

  # The slips and remittances pages on the fixture's shop with a collection account, against the
  # e-mail tests' SMTP server on loopback (Debian's /usr/bin/python3 with aiosmtpd).
  add_test(NAME e2e_gestao_cobranca
           COMMAND ${PELMAR_NODE} --test --test-reporter=tap ${CMAKE_CURRENT_LIST_DIR}/gestao_cobranca.test.mjs
           WORKING_DIRECTORY ${CMAKE_CURRENT_LIST_DIR})
  set_tests_properties(e2e_gestao_cobranca PROPERTIES TIMEOUT 300
    ENVIRONMENT "PELMAR_PROGRAMA=$<TARGET_FILE:pelmar_pdv>;PELMAR_BUILD=${CMAKE_BINARY_DIR};PELMAR_LOJA_FIXTURE=$<TARGET_FILE:loja_fixture>")

  # The service invoices' pages on the fixture's shop that issues NFS-e, through our NFS-e
  # library beside the program.
  add_test(NAME e2e_gestao_nfse
           COMMAND ${PELMAR_NODE} --test --test-reporter=tap ${CMAKE_CURRENT_LIST_DIR}/gestao_nfse.test.mjs
           WORKING_DIRECTORY ${CMAKE_CURRENT_LIST_DIR})
  set_tests_properties(e2e_gestao_nfse PROPERTIES TIMEOUT 300
    ENVIRONMENT "PELMAR_PROGRAMA=$<TARGET_FILE:pelmar_pdv>;PELMAR_BUILD=${CMAKE_BINARY_DIR};PELMAR_LOJA_FIXTURE=$<TARGET_FILE:loja_fixture>")

  # The receivables, cash-flow and ledgers pages on the fixture's shop with titles to follow.
  add_test(NAME e2e_gestao_financeiro
           COMMAND ${PELMAR_NODE} --test --test-reporter=tap ${CMAKE_CURRENT_LIST_DIR}/gestao_financeiro.test.mjs
           WORKING_DIRECTORY ${CMAKE_CURRENT_LIST_DIR})
  set_tests_properties(e2e_gestao_financeiro PROPERTIES TIMEOUT 300
    ENVIRONMENT "PELMAR_PROGRAMA=$<TARGET_FILE:pelmar_pdv>;PELMAR_BUILD=${CMAKE_BINARY_DIR};PELMAR_LOJA_FIXTURE=$<TARGET_FILE:loja_fixture>")
endif()
