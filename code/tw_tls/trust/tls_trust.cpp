// Trust anchors: certificates decoded with BearSSL's X.509 decoder into anchor records whose
// subject DN and public key are copied into the list's arena. The system bundle is PEM text,
// split with BearSSL's PEM decoder.
#include "tw_tls/trust/tls_trust.h"

#include <string.h>

#include "tw_os/os_file.h"

static TLS_TrustAnchorList tls_system_anchors;

// A byte buffer in an arena whose capacity doubles, starting at 64 bytes.
struct TLS_ByteBuffer {
  Arena *arena;
  u8 *data;
  u64 size;
  u64 capacity;
};

static void TLS_ByteBufferAppend(void *ctx, const void *src, size_t length) {
  TLS_ByteBuffer *b = (TLS_ByteBuffer *)ctx;
  if (length > b->capacity - b->size) {
    u64 capacity = b->capacity ? b->capacity : 64;
    while (capacity - b->size < length) capacity *= 2;
    u8 *data = PushArrayNoZero(b->arena, u8, capacity);
    if (b->size) MemoryCopy(data, b->data, b->size);
    b->data = data;
    b->capacity = capacity;
  }
  MemoryCopy(b->data + b->size, src, length);
  b->size += length;
}

static unsigned char *TLS_CopyBytes(Arena *arena, const unsigned char *src, size_t length) {
  unsigned char *copy = PushArrayNoZero(arena, unsigned char, Max(length, (size_t)1));
  if (length) MemoryCopy(copy, src, length);
  return copy;
}

b32 TLS_AddTrustAnchorFromDer(TLS_TrustAnchorList *list, Str8 der) {
  if (!list || !list->arena || der.size == 0) return 0;
  TLS_ByteBuffer dn = {list->arena, 0, 0, 0};
  br_x509_decoder_context decoder;
  br_x509_decoder_init(&decoder, TLS_ByteBufferAppend, &dn);
  br_x509_decoder_push(&decoder, der.str, der.size);
  br_x509_pkey *key = br_x509_decoder_get_pkey(&decoder);
  if (!key || br_x509_decoder_last_error(&decoder) != 0) return 0;
  br_x509_trust_anchor anchor = {};
  anchor.dn.data = dn.data;
  anchor.dn.len = dn.size;
  anchor.flags = br_x509_decoder_isCA(&decoder) ? BR_X509_TA_CA : 0;
  if (key->key_type == BR_KEYTYPE_RSA) {
    anchor.pkey.key_type = BR_KEYTYPE_RSA;
    anchor.pkey.key.rsa.n = TLS_CopyBytes(list->arena, key->key.rsa.n, key->key.rsa.nlen);
    anchor.pkey.key.rsa.nlen = key->key.rsa.nlen;
    anchor.pkey.key.rsa.e = TLS_CopyBytes(list->arena, key->key.rsa.e, key->key.rsa.elen);
    anchor.pkey.key.rsa.elen = key->key.rsa.elen;
  } else if (key->key_type == BR_KEYTYPE_EC) {
    anchor.pkey.key_type = BR_KEYTYPE_EC;
    anchor.pkey.key.ec.curve = key->key.ec.curve;
    anchor.pkey.key.ec.q = TLS_CopyBytes(list->arena, key->key.ec.q, key->key.ec.qlen);
    anchor.pkey.key.ec.qlen = key->key.ec.qlen;
  } else {
    return 0;
  }
  if (list->count == list->capacity) {
    u64 capacity = list->capacity ? list->capacity * 2 : 64;
    br_x509_trust_anchor *anchors = PushArrayNoZero(list->arena, br_x509_trust_anchor, capacity);
    if (list->count) MemoryCopy(anchors, list->anchors, list->count * sizeof(*anchors));
    list->anchors = anchors;
    list->capacity = capacity;
  }
  list->anchors[list->count] = anchor;
  list->count += 1;
  return 1;
}

u64 TLS_AddTrustAnchorsFromPem(TLS_TrustAnchorList *list, Str8 pem) {
  if (!list || !list->arena) return 0;
  TempArena scratch = ScratchBegin(&list->arena, 1);
  TLS_ByteBuffer der = {scratch.arena, 0, 0, 0};
  br_pem_decoder_context decoder;
  br_pem_decoder_init(&decoder);
  u64 added = 0;
  b32 in_certificate = 0;
  // A final line break lets the decoder see the end of a last line that has none.
  Str8 parts[2] = {pem, Str8Lit("\n")};
  for (u32 p = 0; p < 2; p += 1) {
    const u8 *at = parts[p].str;
    u64 left = parts[p].size;
    while (left > 0) {
      size_t used = br_pem_decoder_push(&decoder, at, left);
      at += used;
      left -= used;
      switch (br_pem_decoder_event(&decoder)) {
        case BR_PEM_BEGIN_OBJ: {
          const char *name = br_pem_decoder_name(&decoder);
          in_certificate = strcmp(name, "CERTIFICATE") == 0 || strcmp(name, "X509 CERTIFICATE") == 0;
          der.size = 0;
          br_pem_decoder_setdest(&decoder, in_certificate ? TLS_ByteBufferAppend : 0, &der);
        } break;
        case BR_PEM_END_OBJ:
          if (in_certificate && TLS_AddTrustAnchorFromDer(list, Str8Make(der.data, der.size))) added += 1;
          in_certificate = 0;
          break;
        case BR_PEM_ERROR:
          // A broken block is skipped; the decoder starts over looking for the next one.
          br_pem_decoder_init(&decoder);
          in_certificate = 0;
          break;
        default:
          break;
      }
    }
  }
  ScratchEnd(scratch);
  return added;
}

static b32 TLS_LoadSystemTrustAnchorsOnce(void) {
  TLS_TrustAnchorList *list = &tls_system_anchors;
  list->arena = ArenaAllocDefault();
  TempArena scratch = ScratchBegin(&list->arena, 1);
  Str8 pem = OS_DataFromFilePath(scratch.arena, Str8Lit(TLS_SYSTEM_CA_BUNDLE));
  TLS_AddTrustAnchorsFromPem(list, pem);
  ScratchEnd(scratch);
  return 1;
}

b32 TLS_LoadSystemTrustAnchors(void) {
  // Read once per process; the language makes concurrent first callers wait.
  static b32 loaded = TLS_LoadSystemTrustAnchorsOnce();
  (void)loaded;
  return tls_system_anchors.count > 0;
}

TLS_TrustAnchorList *TLS_SystemTrustAnchors(void) { return &tls_system_anchors; }

u64 TLS_AddTestTrustAnchorsPem(Str8 pem) {
  TLS_LoadSystemTrustAnchors();
  return TLS_AddTrustAnchorsFromPem(&tls_system_anchors, pem);
}
