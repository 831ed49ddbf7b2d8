# The backup tests open copies with SQLite's own C interface too, as another tool would.
target_link_libraries(testes_services_sistema_backup PRIVATE SQLite::SQLite3)
