# Our printer library is opened with dlopen from where the product builds it (lib/acbr beside the
# test binaries), so it must be built first.
add_dependencies(testes_acbr_emulador_posprinter acbrposprinter64)
target_compile_definitions(testes_acbr_emulador_posprinter PRIVATE
  IMPRESSAO_PASTA_NOSSA="${CMAKE_BINARY_DIR}/lib/acbr")
target_link_libraries(testes_acbr_emulador_posprinter PRIVATE ${CMAKE_DL_LIBS})
