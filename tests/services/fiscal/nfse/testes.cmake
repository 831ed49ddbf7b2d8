# The service-invoice operations issue through our NFS-e library (lib/acbr beside the test
# binaries), so it is built first; the company's A1 certificate is made with OpenSSL.
add_dependencies(testes_services_fiscal_nfse acbrnfse)
target_link_libraries(testes_services_fiscal_nfse PRIVATE OpenSSL::Crypto)
target_compile_definitions(testes_services_fiscal_nfse PRIVATE ACBR_PASTA_PADRAO="${CMAKE_BINARY_DIR}/lib/acbr")
