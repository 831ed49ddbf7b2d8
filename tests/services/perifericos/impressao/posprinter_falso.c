/* A stand-in printer library for the printing service's tests: it prints nothing, writes down
 * every call in order (with what Imprimir received and the configuration file as it stood when
 * Inicializar read it) and fails the methods the test names, with the code and last message the
 * test chooses. The test reaches the same loaded copy with dlopen of the same path. */
#include <stdbool.h>
#include <stdio.h>
#include <string.h>

#define EXPORTA __attribute__((visibility("default")))

static int marcador;
static char chamadas[4096];
static char impresso[65536];
static char config_lida[8192];
static char caminho_config[4096];
static char ultimo[1024];
static char portas[1024];

struct Falha {
    char metodo[32];
    int codigo;
    char mensagem[512];
};
static struct Falha falhas[8];
static int n_falhas;

static void anotar(const char* metodo) {
    size_t n = strlen(chamadas);
    snprintf(chamadas + n, sizeof chamadas - n, "%s%s", n ? "," : "", metodo);
}

/* 0, or the chosen failure of this method (its message becomes the last one). */
static int resultado(const char* metodo) {
    anotar(metodo);
    for (int i = 0; i < n_falhas; ++i)
        if (strcmp(falhas[i].metodo, metodo) == 0) {
            snprintf(ultimo, sizeof ultimo, "%s", falhas[i].mensagem);
            return falhas[i].codigo;
        }
    return 0;
}

static void responder(const char* t, char* buffer, int* tamanho) {
    int n = (int)strlen(t);
    if (*tamanho > 0) memcpy(buffer, t, (size_t)(n < *tamanho ? n : *tamanho));
    if (n < *tamanho) buffer[n] = '\0';
    *tamanho = n;
}

EXPORTA void teste_reiniciar(void) {
    chamadas[0] = impresso[0] = config_lida[0] = caminho_config[0] = ultimo[0] = portas[0] = '\0';
    n_falhas = 0;
}
EXPORTA void teste_falhar(const char* metodo, int codigo, const char* mensagem) {
    if (n_falhas >= 8) return;
    snprintf(falhas[n_falhas].metodo, sizeof falhas[n_falhas].metodo, "%s", metodo);
    falhas[n_falhas].codigo = codigo;
    snprintf(falhas[n_falhas].mensagem, sizeof falhas[n_falhas].mensagem, "%s", mensagem);
    ++n_falhas;
}
EXPORTA void teste_definir_portas(const char* p) { snprintf(portas, sizeof portas, "%s", p); }
EXPORTA const char* teste_chamadas(void) { return chamadas; }
EXPORTA const char* teste_impresso(void) { return impresso; }
EXPORTA const char* teste_config_lida(void) { return config_lida; }
EXPORTA const char* teste_caminho_config(void) { return caminho_config; }

EXPORTA int POS_Inicializar(void** handle, const char* config, const char* crypt) {
    (void)crypt;
    snprintf(caminho_config, sizeof caminho_config, "%s", config);
    config_lida[0] = '\0';
    if (*config) {
        FILE* f = fopen(config, "rb");
        if (f) {
            size_t n = fread(config_lida, 1, sizeof config_lida - 1, f);
            config_lida[n] = '\0';
            fclose(f);
        }
    }
    *handle = &marcador;
    return resultado("Inicializar");
}

EXPORTA int POS_Finalizar(void* handle) {
    (void)handle;
    anotar("Finalizar");
    return 0;
}

EXPORTA int POS_UltimoRetorno(void* handle, char* buffer, int* tamanho) {
    (void)handle;
    responder(ultimo, buffer, tamanho);
    return 0;
}

EXPORTA int POS_AcharPortas(void* handle, char* buffer, int* tamanho) {
    (void)handle;
    int r = resultado("AcharPortas");
    if (r == 0) responder(portas, buffer, tamanho);
    return r;
}

EXPORTA int POS_Ativar(void* handle) {
    (void)handle;
    return resultado("Ativar");
}

EXPORTA int POS_Imprimir(void* handle, const char* texto, bool a, bool b, bool c, int copias) {
    (void)handle;
    size_t n = strlen(impresso);
    snprintf(impresso + n, sizeof impresso - n, "[%d%d%d x%d]%s", a, b, c, copias, texto);
    return resultado("Imprimir");
}

EXPORTA int POS_AbrirGaveta(void* handle) {
    (void)handle;
    return resultado("AbrirGaveta");
}

EXPORTA int POS_Desativar(void* handle) {
    (void)handle;
    return resultado("Desativar");
}
