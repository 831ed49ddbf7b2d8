# The real program at start-up on storage it cannot open (needs the program, built with the shells).
if(TARGET pelmar_pdv)
  add_test(NAME inicio_com_armazenamento_ruim
           COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/inicio_com_falha.sh $<TARGET_FILE:pelmar_pdv>)
  set_tests_properties(inicio_com_armazenamento_ruim PROPERTIES TIMEOUT 240)
endif()
