/* A native library for the binding's tests alone: it offers the C interface of a fiscal module
 * (prefix NFE) and lets the test decide, through the teste_* functions, what each call answers
 * (response sizes, return codes, the last-error text) and tells it what arrived (call counts,
 * the buffer sizes it was given, the arguments as the library saw them). Nothing of the system is
 * linked in; the test reaches the same loaded copy with dlopen of the same path. */
#include <stdbool.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#define EXPORTA __attribute__((visibility("default")))

static int marcador_handle;
static int resultado_inicializar;
static int inicializacoes, finalizacoes;
static char config_recebida[4096], crypt_recebida[512], gravado[4096], config_lida[4096];

static long tamanho_resposta = 5;
static int codigo_primeira, codigo_segunda;
static char* texto_resposta; /* when set, answered instead of the pattern below */
static int chamadas_resposta;
static int tamanhos_recebidos[4];

static char* ultimo = NULL;
static int chamadas_ultimo;

static char tipos[1024];

static void copiar(char* destino, size_t cap, const char* origem) {
    snprintf(destino, cap, "%s", origem ? origem : "(null)");
}

/* The buffer protocol: the whole answer when it fits (NUL after it when there is room), else as
 * much as fits; either way the size variable ends holding the answer's full length. */
static void responder(const char* dados, long n, char* buffer, int* tamanho) {
    long cabe = *tamanho < n ? *tamanho : n;
    if (cabe > 0) memcpy(buffer, dados, (size_t)cabe);
    if (n < *tamanho) buffer[n] = '\0';
    *tamanho = (int)n;
}

/* ---- control from the test ---- */

EXPORTA void teste_reiniciar(void) {
    resultado_inicializar = 0;
    inicializacoes = finalizacoes = 0;
    config_recebida[0] = crypt_recebida[0] = gravado[0] = config_lida[0] = tipos[0] = '\0';
    tamanho_resposta = 5;
    codigo_primeira = codigo_segunda = 0;
    free(texto_resposta);
    texto_resposta = NULL;
    chamadas_resposta = 0;
    memset(tamanhos_recebidos, 0, sizeof tamanhos_recebidos);
    free(ultimo);
    ultimo = NULL;
    chamadas_ultimo = 0;
}
EXPORTA void teste_definir_inicializar(int codigo) { resultado_inicializar = codigo; }
EXPORTA void teste_definir_resposta(long tamanho, int primeira, int segunda) {
    tamanho_resposta = tamanho;
    codigo_primeira = primeira;
    codigo_segunda = segunda;
}
EXPORTA void teste_definir_texto_resposta(const char* texto) {
    free(texto_resposta);
    texto_resposta = texto ? strdup(texto) : NULL;
}
EXPORTA void teste_definir_ultimo(const char* texto) {
    free(ultimo);
    ultimo = texto ? strdup(texto) : NULL;
}
EXPORTA int teste_chamadas_resposta(void) { return chamadas_resposta; }
EXPORTA int teste_tamanho_recebido(int chamada) { return tamanhos_recebidos[chamada & 3]; }
EXPORTA int teste_chamadas_ultimo(void) { return chamadas_ultimo; }
EXPORTA int teste_inicializacoes(void) { return inicializacoes; }
EXPORTA int teste_finalizacoes(void) { return finalizacoes; }
EXPORTA const char* teste_config(void) { return config_recebida; }
EXPORTA const char* teste_crypt(void) { return crypt_recebida; }
EXPORTA const char* teste_gravado(void) { return gravado; }
EXPORTA const char* teste_config_lida(void) { return config_lida; }
EXPORTA const char* teste_tipos(void) { return tipos; }

/* ---- the module's interface ---- */

EXPORTA int NFE_Inicializar(void** handle, const char* config, const char* crypt) {
    ++inicializacoes;
    copiar(config_recebida, sizeof config_recebida, config);
    copiar(crypt_recebida, sizeof crypt_recebida, crypt);
    *handle = &marcador_handle;
    return resultado_inicializar;
}

EXPORTA int NFE_Finalizar(void* handle) {
    if (handle == &marcador_handle) ++finalizacoes;
    return 0;
}

EXPORTA int NFE_UltimoRetorno(void* handle, char* buffer, int* tamanho) {
    (void)handle;
    ++chamadas_ultimo;
    const char* t = ultimo ? ultimo : "";
    responder(t, (long)strlen(t), buffer, tamanho);
    return 0;
}

EXPORTA int NFE_Nome(void* handle, char* buffer, int* tamanho) {
    (void)handle;
    responder("Biblioteca de teste", 19, buffer, tamanho);
    return 0;
}

EXPORTA int NFE_Versao(void* handle, char* buffer, int* tamanho) {
    (void)handle;
    responder("0.1.2", 5, buffer, tamanho);
    return 0;
}

EXPORTA int NFE_ConfigLer(void* handle, const char* arquivo) {
    (void)handle;
    copiar(config_lida, sizeof config_lida, arquivo);
    return 0;
}

EXPORTA int NFE_ConfigGravar(void* handle, const char* arquivo) {
    (void)handle;
    snprintf(config_lida, sizeof config_lida, "gravar:%s", arquivo ? arquivo : "(null)");
    return 0;
}

EXPORTA int NFE_ConfigLerValor(void* handle, const char* secao, const char* chave, char* buffer, int* tamanho) {
    (void)handle;
    char t[512];
    snprintf(t, sizeof t, "  %s/%s\r\n", secao, chave);
    responder(t, (long)strlen(t), buffer, tamanho);
    return 0;
}

EXPORTA int NFE_ConfigGravarValor(void* handle, const char* secao, const char* chave, const char* valor) {
    (void)handle;
    size_t n = strlen(gravado);
    snprintf(gravado + n, sizeof gravado - n, "[%s]%s=%s;", secao, chave, valor);
    return 0;
}

/* An answer of tamanho_resposta bytes ("<" then dots then ">"), or the text set by the test;
 * codigo_primeira from the first call, codigo_segunda from any later one. */
EXPORTA int NFE_Responder(void* handle, char* buffer, int* tamanho) {
    (void)handle;
    tamanhos_recebidos[chamadas_resposta & 3] = *tamanho;
    int codigo = chamadas_resposta == 0 ? codigo_primeira : codigo_segunda;
    ++chamadas_resposta;
    if (texto_resposta) {
        responder(texto_resposta, (long)strlen(texto_resposta), buffer, tamanho);
        return codigo;
    }
    long n = tamanho_resposta;
    long cabe = *tamanho < n ? *tamanho : n;
    if (cabe > 0) {
        memset(buffer, '.', (size_t)cabe);
        buffer[0] = '<';
        if (cabe == n) buffer[n - 1] = '>';
    }
    if (n < *tamanho) buffer[n] = '\0';
    *tamanho = (int)n;
    return codigo;
}

/* Answers what it was asked to answer: a positive code is success for everything but Inicializar. */
EXPORTA int NFE_Codigo(void* handle, int codigo) {
    (void)handle;
    return codigo;
}

/* Writes down each argument as it arrived: the bool's single byte, the int, the texts. */
EXPORTA int NFE_Tipos(void* handle, bool b, int i, const char* s, const char* nulo, bool f, char* buffer,
                      int* tamanho) {
    (void)handle;
    unsigned char byte_b, byte_f;
    memcpy(&byte_b, &b, 1);
    memcpy(&byte_f, &f, 1);
    snprintf(tipos, sizeof tipos, "b=%u(%zu) i=%d s=%s nulo=%s f=%u", byte_b, sizeof b, i, s ? s : "(null)",
             nulo ? (*nulo ? nulo : "<vazio>") : "(null)", byte_f);
    responder(tipos, (long)strlen(tipos), buffer, tamanho);
    return 0;
}
