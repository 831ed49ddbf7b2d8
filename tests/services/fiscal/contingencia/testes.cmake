# The queue talks to our NF-e library from its default folder (lib/acbr beside the test binaries),
# so it must be built first; the tests make their certificate with OpenSSL.
add_dependencies(testes_services_fiscal_contingencia acbrnfe)
target_link_libraries(testes_services_fiscal_contingencia PRIVATE OpenSSL::Crypto)
target_compile_definitions(testes_services_fiscal_contingencia PRIVATE ACBR_PASTA_PADRAO="${CMAKE_BINARY_DIR}/lib/acbr"
                                                              PELMAR_ARTEFATOS="${CMAKE_BINARY_DIR}/artefatos/nfe")
