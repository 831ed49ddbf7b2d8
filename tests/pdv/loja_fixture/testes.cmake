# The shop of the counter's end-to-end tests, set up through the core's records and services:
# build/loja_fixture, run with LOCALAPPDATA naming a fresh folder (see loja_fixture.cpp).
add_executable(loja_fixture ${CMAKE_CURRENT_LIST_DIR}/loja_fixture.cpp)
# Its fiscal mode makes the company's A1 certificate with the NF-e tests' OpenSSL helpers.
target_include_directories(loja_fixture PRIVATE ${CMAKE_SOURCE_DIR}/tests)
target_link_libraries(loja_fixture PRIVATE pelmar_core OpenSSL::Crypto)
# The bridge's tests run it and check the shop it leaves through the bridge itself.
add_dependencies(testes_pdv loja_fixture)

# The counter scale of the end-to-end tests: the scale tests' simulator on a pseudo-terminal.
add_executable(balanca_simulada ${CMAKE_CURRENT_LIST_DIR}/balanca_simulada.cpp)
target_include_directories(balanca_simulada PRIVATE ${CMAKE_SOURCE_DIR}/tests)
find_package(Threads REQUIRED)
target_link_libraries(balanca_simulada PRIVATE Threads::Threads)
add_dependencies(testes_pdv balanca_simulada)
