# The e-mail tests talk to real SMTP servers on loopback: servidor_smtp.py on Debian's own Python,
# where python3-aiosmtpd is installed (a Python first on PATH may lack it).
set(SMTP_PYTHON /usr/bin/python3)
set(SMTP_SERVIDOR ${CMAKE_CURRENT_LIST_DIR}/servidor_smtp.py)
target_compile_definitions(testes_services_comunicacao PRIVATE
  SMTP_PYTHON="${SMTP_PYTHON}" SMTP_SERVIDOR="${SMTP_SERVIDOR}")
