# The slip service's tests send slips to the e-mail tests' SMTP server and render the slip PDF
# with poppler; rendered pages stay in the build tree for a person to look at.
target_compile_definitions(testes_services_cobranca PRIVATE
  SMTP_PYTHON="/usr/bin/python3" SMTP_SERVIDOR="${CMAKE_SOURCE_DIR}/tests/services/comunicacao/servidor_smtp.py"
  PELMAR_ARTEFATOS="${CMAKE_BINARY_DIR}/artefatos/cobranca")
