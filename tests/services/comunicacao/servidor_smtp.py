#!/usr/bin/python3
"""A real SMTP server on loopback for the e-mail tests (Debian's python3-aiosmtpd).

Modes: "plano" (AUTH offered in clear, no STARTTLS), "starttls" (STARTTLS offered, AUTH only
after it) and "tls" (TLS from the first byte). It prints "PORTA <n>" once it listens and stops
when its standard input closes. Every command verb it receives goes to comandos.txt; every
message it accepts is saved raw (mensagem-N.eml) and parsed with Python's MIME parser into
mensagem-N.json, each attachment's bytes beside it (mensagem-N-anexo-K).

With --segurar-dados the message is answered only once that file exists.

Refusals the tests ask for: a sender starting with "bloqueado@" (550 at MAIL), any recipient
holding "recusado" (550 at RCPT), a wrong user name or password (535).
"""
import argparse
import asyncio
import email
import email.policy
import hashlib
import json
import os
import ssl
import sys
import threading
import warnings

from aiosmtpd.smtp import SMTP, AuthResult, LoginPassword


def main():
    warnings.simplefilter("ignore")
    p = argparse.ArgumentParser()
    p.add_argument("--modo", choices=["plano", "starttls", "tls"], required=True)
    p.add_argument("--cert")
    p.add_argument("--chave")
    p.add_argument("--pasta", required=True)
    p.add_argument("--usuario", default="loja")
    p.add_argument("--senha", default="segredo")
    p.add_argument("--sem-auth", action="store_true", help="offer no AUTH at all")
    p.add_argument("--segurar-dados", help="answer DATA only once this file exists")
    a = p.parse_args()

    comandos = os.path.join(a.pasta, "comandos.txt")
    lock = threading.Lock()

    def registrar(verbo):
        with lock, open(comandos, "a") as f:
            f.write(verbo + "\n")

    class Registrador(SMTP):
        pass

    for verbo in ("EHLO", "HELO", "STARTTLS", "AUTH", "MAIL", "RCPT", "DATA", "NOOP", "QUIT", "RSET"):
        original = getattr(SMTP, "smtp_" + verbo)

        def envolver(original=original, verbo=verbo):
            async def comando(self, arg):
                registrar(verbo)
                return await original(self, arg)
            return comando

        setattr(Registrador, "smtp_" + verbo, envolver())

    contador = {"n": 0}

    class Caixa:
        async def handle_MAIL(self, server, session, envelope, address, mail_options):
            if address.startswith("bloqueado@"):
                return "550 5.7.1 Sender not allowed"
            envelope.mail_from = address
            envelope.mail_options.extend(mail_options)
            return "250 OK"

        async def handle_RCPT(self, server, session, envelope, address, rcpt_options):
            if "recusado" in address:
                return "550 5.1.1 Mailbox unavailable"
            envelope.rcpt_tos.append(address)
            return "250 OK"

        async def handle_DATA(self, server, session, envelope):
            # A server that holds its answer, for the tests of calls served meanwhile.
            while a.segurar_dados and not os.path.exists(a.segurar_dados):
                await asyncio.sleep(0.02)
            contador["n"] += 1
            n = contador["n"]
            base = os.path.join(a.pasta, "mensagem-%d" % n)
            with open(base + ".eml", "wb") as f:
                f.write(envelope.content)
            msg = email.message_from_bytes(envelope.content, policy=email.policy.default)

            def estrutura(m):
                if m.is_multipart():
                    return m.get_content_type() + "(" + ",".join(estrutura(s) for s in m.iter_parts()) + ")"
                return m.get_content_type()

            partes = []
            for k, parte in enumerate(p for p in msg.walk() if not p.is_multipart()):
                dados = parte.get_payload(decode=True) or b""
                item = {
                    "tipo": parte.get_content_type(),
                    "nome": parte.get_filename(),
                    "disposicao": parte.get_content_disposition(),
                    "codificacao": parte.get("Content-Transfer-Encoding"),
                    "tamanho": len(dados),
                    "sha256": hashlib.sha256(dados).hexdigest(),
                }
                if parte.get_content_maintype() == "text":
                    item["texto"] = parte.get_content()
                else:
                    arquivo = "%s-anexo-%d" % (base, k)
                    with open(arquivo, "wb") as f:
                        f.write(dados)
                    item["arquivo"] = arquivo
                partes.append(item)
            de = msg["From"]
            corpo = msg.get_body(("plain",))
            html = msg.get_body(("html",))
            registro = {
                "mail_from": envelope.mail_from,
                "rcpt_tos": envelope.rcpt_tos,
                "tls": server.transport.get_extra_info("ssl_object") is not None,
                "autenticado": bool(session.authenticated),
                "de_nome": de.addresses[0].display_name if de is not None else None,
                "de_endereco": de.addresses[0].addr_spec if de is not None else None,
                # As it travelled: the encoded words, before any decoding.
                "de_cru": email.message_from_bytes(envelope.content)["From"],
                "assunto_cru": email.message_from_bytes(envelope.content)["Subject"],
                "para": [x.addr_spec for x in msg["To"].addresses] if msg["To"] is not None else [],
                "assunto": str(msg["Subject"]) if msg["Subject"] is not None else None,
                "data": str(msg["Date"]) if msg["Date"] is not None else None,
                "data_valida": msg["Date"] is not None and msg["Date"].datetime is not None,
                "message_id": str(msg["Message-ID"]) if msg["Message-ID"] is not None else None,
                "mime_version": str(msg["MIME-Version"]) if msg["MIME-Version"] is not None else None,
                "estrutura": estrutura(msg),
                "texto": corpo.get_content() if corpo is not None else None,
                "html": html.get_content() if html is not None else None,
                "partes": partes,
            }
            with open(base + ".json", "w") as f:
                json.dump(registro, f, ensure_ascii=False)
            return "250 Message accepted for delivery"

    class CaixaSemAuth(Caixa):
        async def handle_EHLO(self, server, session, envelope, hostname, responses):
            session.host_name = hostname
            return [r for r in responses if "AUTH" not in r]

    def autenticar(server, session, envelope, mechanism, auth_data):
        ok = isinstance(auth_data, LoginPassword) and \
            auth_data.login == a.usuario.encode() and auth_data.password == a.senha.encode()
        return AuthResult(success=ok, handled=False)

    contexto = None
    if a.modo in ("starttls", "tls"):
        contexto = ssl.create_default_context(ssl.Purpose.CLIENT_AUTH)
        contexto.load_cert_chain(a.cert, a.chave)

    loop = asyncio.new_event_loop()
    asyncio.set_event_loop(loop)

    def fabrica():
        return Registrador(
            CaixaSemAuth() if a.sem_auth else Caixa(),
            hostname="smtp.teste.local",
            tls_context=contexto if a.modo == "starttls" else None,
            # In clear ("plano") AUTH is offered on purpose: the client must refuse to use it.
            auth_require_tls=(a.modo == "starttls"),
            authenticator=autenticar,
            loop=loop,
        )

    servidor = loop.run_until_complete(
        loop.create_server(fabrica, host="127.0.0.1", port=0, ssl=contexto if a.modo == "tls" else None))
    porta = servidor.sockets[0].getsockname()[1]
    print("PORTA %d" % porta, flush=True)

    def esperar_fim():
        sys.stdin.read()
        loop.call_soon_threadsafe(loop.stop)

    threading.Thread(target=esperar_fim, daemon=True).start()
    loop.run_forever()
    servidor.close()


if __name__ == "__main__":
    main()
