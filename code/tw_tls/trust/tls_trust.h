// Trust anchors for the TLS client: the system's CA bundle, decoded once per process into
// BearSSL anchor records that live in an arena of their own.
#pragma once

#include <bearssl.h>

#include "tw_base/str8.h"

struct TLS_TrustAnchorList {
  Arena *arena;
  br_x509_trust_anchor *anchors;
  u64 count;
  u64 capacity;
};

#define TLS_SYSTEM_CA_BUNDLE "/etc/ssl/certs/ca-certificates.crt"

// Loads the system bundle on the first call; 1 when the process list holds an anchor.
b32 TLS_LoadSystemTrustAnchors(void);
// The process list (zeroed until loaded).
TLS_TrustAnchorList *TLS_SystemTrustAnchors(void);

// Adds one certificate (DER) as an anchor; 0 when it is skipped (decoder error, no key, or a
// key type other than RSA and EC).
b32 TLS_AddTrustAnchorFromDer(TLS_TrustAnchorList *list, Str8 der);
// Adds every CERTIFICATE block of PEM text; the number added.
u64 TLS_AddTrustAnchorsFromPem(TLS_TrustAnchorList *list, Str8 pem);

// Tests only: adds the certificates of PEM text to the process list after loading it, so that a
// test CA is trusted. Nothing reads an environment variable or a file for this.
u64 TLS_AddTestTrustAnchorsPem(Str8 pem);
