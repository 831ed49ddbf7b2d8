# The bridge and the browser shell need no display: testes_pdv links them. The window's tests
# (testes_pdv_janela) link the desktop shell. A tree built without the shells still builds these
# libraries, only for the tests that need them.
if(NOT TARGET pelmar_pdv_api)
  add_subdirectory(${CMAKE_SOURCE_DIR}/src/pelmar_pdv ${CMAKE_BINARY_DIR}/src/pelmar_pdv EXCLUDE_FROM_ALL)
endif()
target_link_libraries(testes_pdv PRIVATE pelmar_pdv_navegador)
pkg_check_modules(GLIB_TESTES REQUIRED IMPORTED_TARGET glib-2.0)
target_link_libraries(testes_pdv PRIVATE PkgConfig::GLIB_TESTES)
if(TARGET testes_pdv_janela)
  target_link_libraries(testes_pdv_janela PRIVATE pelmar_pdv_janela)
endif()
target_link_libraries(testes_pdv PRIVATE OpenSSL::Crypto)
# The fiscal tests issue through our NF-e and NFS-e libraries, from the build's lib/acbr.
add_dependencies(testes_pdv acbrnfe acbrnfse)
# The tests of whole programs start the real program in browser mode.
add_dependencies(testes_pdv pelmar_pdv)
# The back office's e-mail tests talk to the e-mail service tests' SMTP server on loopback.
target_compile_definitions(testes_pdv PRIVATE
  SMTP_PYTHON="/usr/bin/python3" SMTP_SERVIDOR="${CMAKE_SOURCE_DIR}/tests/services/comunicacao/servidor_smtp.py")
