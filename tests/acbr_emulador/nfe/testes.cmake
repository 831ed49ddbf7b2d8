# The NF-e library is reached through the binding from its default folder (lib/acbr beside the
# test binaries), so it must be built first, and the printer library too (its exports are checked);
# the tests make their certificates with OpenSSL.
add_dependencies(testes_acbr_emulador_nfe acbrnfe acbrposprinter64)
target_link_libraries(testes_acbr_emulador_nfe PRIVATE OpenSSL::Crypto)
# Rendered pages stay in the build tree for a person to look at.
target_compile_definitions(testes_acbr_emulador_nfe PRIVATE PELMAR_ARTEFATOS="${CMAKE_BINARY_DIR}/artefatos/nfe")

