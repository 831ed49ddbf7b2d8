# The printing tests run against two libraries: ours (built by the product into lib/acbr/) and a
# stand-in built here that records every call and fails on demand, in a folder of its own that a
# test names in PELMAR_ACBR_DIR. Artifacts a person should look at go under artefatos/.
set(IMPRESSAO_PASTA_FALSA ${CMAKE_BINARY_DIR}/tests/impressao/posprinter_falso)
add_library(impressao_posprinter_falso SHARED ${CMAKE_CURRENT_LIST_DIR}/posprinter_falso.c)
set_target_properties(impressao_posprinter_falso PROPERTIES
  OUTPUT_NAME acbrposprinter64 PREFIX lib SUFFIX .so
  LIBRARY_OUTPUT_DIRECTORY ${IMPRESSAO_PASTA_FALSA}
  C_STANDARD 11 C_VISIBILITY_PRESET hidden)
add_dependencies(testes_services_perifericos_impressao impressao_posprinter_falso acbrposprinter64)
target_compile_definitions(testes_services_perifericos_impressao PRIVATE
  IMPRESSAO_PASTA_FALSA="${IMPRESSAO_PASTA_FALSA}"
  IMPRESSAO_PASTA_NOSSA="${CMAKE_BINARY_DIR}/lib/acbr"
  IMPRESSAO_ARTEFATOS="${CMAKE_BINARY_DIR}/artefatos/impressao")
target_link_libraries(testes_services_perifericos_impressao PRIVATE ${CMAKE_DL_LIBS} Threads::Threads)
