# End-to-end suites that drive the real program: the page in Chromium (Playwright, browser mode)
# and the desktop window under a private Xvfb. Only where the program is built.
if(PELMAR_SHELL AND TARGET pelmar_pdv)
  find_program(PELMAR_NODE node REQUIRED)
  add_test(NAME e2e_navegador
           COMMAND ${PELMAR_NODE} --test --test-reporter=tap ${CMAKE_CURRENT_LIST_DIR}/moldura.test.mjs
                   ${CMAKE_CURRENT_LIST_DIR}/inicio.test.mjs
           WORKING_DIRECTORY ${CMAKE_CURRENT_LIST_DIR})
  set_tests_properties(e2e_navegador PROPERTIES TIMEOUT 300
    ENVIRONMENT "PELMAR_PROGRAMA=$<TARGET_FILE:pelmar_pdv>;PELMAR_BUILD=${CMAKE_BINARY_DIR}")

  add_test(NAME janela_desktop_xvfb
           COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/janela_xvfb.sh $<TARGET_FILE:pelmar_pdv> ${CMAKE_BINARY_DIR}/artefatos)
  set_tests_properties(janela_desktop_xvfb PROPERTIES TIMEOUT 300)
endif()
