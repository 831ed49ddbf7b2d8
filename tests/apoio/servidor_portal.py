#!/usr/bin/python3
"""A scripted HTTP server on loopback standing in for the provider's portal.

It prints "PORTA <n>" once it listens and stops when its standard input closes. Each request is
appended to pedidos.jsonl in --pasta (path, raw query, decoded query, headers in lower case)
before it is answered, so a test sees a request that is still being held. The answer is read
from roteiro.json in the same folder at each request: a list of answers consumed in order, the
last one repeated; each {"status": 200, "corpo": "<text>", "tipo": "application/json",
"esperar": <seconds before answering>}. Without a script: 200 and {"mensagens": []}.
"""
import argparse
import json
import os
import sys
import threading
import time
import urllib.parse
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

TRAVA = threading.Lock()
ATENDIDOS = [0]


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--pasta", required=True)
    a = p.parse_args()
    pedidos = os.path.join(a.pasta, "pedidos.jsonl")
    roteiro = os.path.join(a.pasta, "roteiro.json")

    class Portal(BaseHTTPRequestHandler):
        def log_message(self, *args):
            pass

        def do_GET(self):
            partes = urllib.parse.urlsplit(self.path)
            registro = {
                "caminho": partes.path,
                "consulta_bruta": partes.query,
                "consulta": urllib.parse.parse_qs(partes.query, keep_blank_values=True),
                "cabecalhos": {k.lower(): v for k, v in self.headers.items()},
            }
            with TRAVA:
                with open(pedidos, "a", encoding="utf-8") as f:
                    f.write(json.dumps(registro, ensure_ascii=False) + "\n")
                n = ATENDIDOS[0]
                ATENDIDOS[0] += 1
                try:
                    with open(roteiro, encoding="utf-8") as f:
                        lista = json.load(f)
                except FileNotFoundError:
                    lista = [{"status": 200, "corpo": '{"mensagens": []}'}]
            r = lista[min(n, len(lista) - 1)]
            if r.get("esperar"):
                time.sleep(r["esperar"])
            corpo = r.get("corpo", "").encode("utf-8") if isinstance(r.get("corpo", ""), str) else b""
            if "corpo_hex" in r:
                corpo = bytes.fromhex(r["corpo_hex"])
            try:
                self.send_response(r.get("status", 200))
                self.send_header("Content-Type", r.get("tipo", "application/json; charset=utf-8"))
                self.send_header("Content-Length", str(len(corpo)))
                self.end_headers()
                self.wfile.write(corpo)
            except (BrokenPipeError, ConnectionResetError):
                pass

    servidor = ThreadingHTTPServer(("127.0.0.1", 0), Portal)
    servidor.daemon_threads = True
    print("PORTA %d" % servidor.server_address[1], flush=True)
    threading.Thread(target=servidor.serve_forever, daemon=True).start()
    sys.stdin.read()
    os._exit(0)


if __name__ == "__main__":
    main()
