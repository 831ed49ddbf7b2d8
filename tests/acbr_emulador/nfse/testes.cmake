# Our NFS-e library is loaded by these tests straight through its C interface (dlopen of the
# file in lib/acbr beside the test binaries), so it is built first; certificates come from OpenSSL.
add_dependencies(testes_acbr_emulador_nfse acbrnfse)
target_link_libraries(testes_acbr_emulador_nfse PRIVATE OpenSSL::Crypto ${CMAKE_DL_LIBS})
target_compile_definitions(testes_acbr_emulador_nfse PRIVATE ACBR_PASTA_PADRAO="${CMAKE_BINARY_DIR}/lib/acbr")
