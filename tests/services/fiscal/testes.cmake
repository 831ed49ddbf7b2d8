# The fiscal services' tests issue through our NF-e library (lib/acbr beside the test binaries,
# or the folder PELMAR_ACBR_DIR names), so it is built first; certificates are made with OpenSSL.
add_dependencies(testes_services_fiscal acbrnfe)
target_link_libraries(testes_services_fiscal PRIVATE OpenSSL::Crypto)
target_compile_definitions(testes_services_fiscal PRIVATE ACBR_PASTA_PADRAO="${CMAKE_BINARY_DIR}/lib/acbr")
