#!/usr/bin/env python3
"""Types on the X display as a keyboard would, through the XTEST extension of the server, so that
the desktop window gets real key presses. Arguments, in order: "texto:<characters>" types them,
"tecla:<X keysym name>" presses one key (Tab, Return, Escape, F10...), "pausa:<seconds>" waits.
The pointer is first moved into the window whose id is given with --janela, so it has the focus
on a display without a window manager."""

import ctypes
import sys
import time

x11 = ctypes.CDLL("libX11.so.6")
xtst = ctypes.CDLL("libXtst.so.6")
x11.XOpenDisplay.restype = ctypes.c_void_p
x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
x11.XStringToKeysym.restype = ctypes.c_ulong
x11.XStringToKeysym.argtypes = [ctypes.c_char_p]
x11.XKeysymToKeycode.restype = ctypes.c_ubyte
x11.XKeysymToKeycode.argtypes = [ctypes.c_void_p, ctypes.c_ulong]
x11.XkbKeycodeToKeysym.restype = ctypes.c_ulong
x11.XkbKeycodeToKeysym.argtypes = [ctypes.c_void_p, ctypes.c_ubyte, ctypes.c_int, ctypes.c_int]
x11.XFlush.argtypes = [ctypes.c_void_p]
x11.XSync.argtypes = [ctypes.c_void_p, ctypes.c_int]
x11.XCloseDisplay.argtypes = [ctypes.c_void_p]
x11.XSetInputFocus.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_ulong]
xtst.XTestFakeKeyEvent.argtypes = [ctypes.c_void_p, ctypes.c_uint, ctypes.c_int, ctypes.c_ulong]

# Characters whose keysym is not their own name.
NOMES = {" ": "space", "-": "minus", "*": "asterisk", ",": "comma", ".": "period", "/": "slash", "_": "underscore"}

tela = x11.XOpenDisplay(None)
if not tela:
    sys.exit("teclar_x11: não foi possível abrir a tela (DISPLAY)")
SHIFT = x11.XKeysymToKeycode(tela, x11.XStringToKeysym(b"Shift_L"))


def pressionar(codigo, com_shift=False):
    if com_shift:
        xtst.XTestFakeKeyEvent(tela, SHIFT, True, 0)
    xtst.XTestFakeKeyEvent(tela, codigo, True, 0)
    xtst.XTestFakeKeyEvent(tela, codigo, False, 0)
    if com_shift:
        xtst.XTestFakeKeyEvent(tela, SHIFT, False, 0)
    x11.XSync(tela, False)
    # The window reads its events on its own loop; a human pace keeps them in order.
    time.sleep(0.03)


def tecla(nome):
    simbolo = x11.XStringToKeysym(nome.encode())
    codigo = x11.XKeysymToKeycode(tela, simbolo) if simbolo else 0
    if not codigo:
        sys.exit(f"teclar_x11: tecla desconhecida: {nome}")
    # Shifted when the key gives the symbol only on its second level.
    com_shift = x11.XkbKeycodeToKeysym(tela, codigo, 0, 0) != simbolo
    pressionar(codigo, com_shift)


argumentos = sys.argv[1:]
if argumentos[:1] == ["--janela"]:
    janela = int(argumentos[1], 0)
    argumentos = argumentos[2:]
    x11.XSetInputFocus(tela, janela, 1, 0)  # RevertToPointerRoot, CurrentTime
    x11.XSync(tela, False)

for argumento in argumentos:
    tipo, _, valor = argumento.partition(":")
    if tipo == "texto":
        for caractere in valor:
            tecla(NOMES.get(caractere, caractere))
    elif tipo == "tecla":
        tecla(valor)
    elif tipo == "pausa":
        time.sleep(float(valor))
    else:
        sys.exit(f"teclar_x11: argumento desconhecido: {argumento}")

x11.XCloseDisplay(tela)
