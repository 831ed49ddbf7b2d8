# The binding's tests load a native library of their own (not the system's): built here, under
# the NF-e module's file name, in a folder of its own that the tests name in PELMAR_ACBR_DIR.
set(ACBR_PASTA_TESTE ${CMAKE_BINARY_DIR}/tests/acbr/biblioteca_teste)
add_library(acbr_biblioteca_teste SHARED ${CMAKE_CURRENT_LIST_DIR}/biblioteca_teste.c)
set_target_properties(acbr_biblioteca_teste PROPERTIES
  OUTPUT_NAME acbrnfe64 PREFIX lib SUFFIX .so
  LIBRARY_OUTPUT_DIRECTORY ${ACBR_PASTA_TESTE}
  C_STANDARD 11 C_VISIBILITY_PRESET hidden)
add_dependencies(testes_acbr acbr_biblioteca_teste)
target_compile_definitions(testes_acbr PRIVATE ACBR_PASTA_TESTE="${ACBR_PASTA_TESTE}")
target_link_libraries(testes_acbr PRIVATE ${CMAKE_DL_LIBS})
# Where the program's own default folder is in this tree (lib/acbr beside the test binaries).
target_compile_definitions(testes_acbr PRIVATE ACBR_PASTA_PADRAO="${CMAKE_BINARY_DIR}/lib/acbr")

