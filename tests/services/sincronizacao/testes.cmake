# The synchronization tests talk to the PostgreSQL server ./testar starts; the core links libpq.
target_link_libraries(testes_services_sincronizacao PRIVATE PostgreSQL::PostgreSQL)
