/*
 * Checks a password against a document's Encrypt dictionary, derives the file key from it, and
 * decrypts strings and streams with that key. PDF_AuthenticateStandard runs first: it picks the
 * AES-256 path or the older MD5 and RC4 path, and on success leaves the key, its length and the
 * cipher flags in the PdfDocument. PDF_DecryptObject then walks a parsed object and hands its
 * strings and stream data to PDF_DecryptBytes, which reads those fields and works in place. Until
 * authentication sets decryption_active, the decrypting calls leave their input as it is. Buffers
 * that held keys or padded passwords are mostly wiped with sodium_memzero before they go out of
 * scope.
 */
#include "tw_protocols/pdf/pdf_crypt.h"

#include <bearssl.h>
#include <sodium.h>
#include <string.h>

#include "tw_protocols/pdf/pdf_object_internal.h"
#include "tw_base/byte_reader.h"

// The password padding string of the Standard security handler.
static const u8 pdf_password_pad[32] = {0x28, 0xBF, 0x4E, 0x5E, 0x4E, 0x75, 0x8A, 0x41, 0x64, 0x00, 0x4E,
                                        0x56, 0xFF, 0xFA, 0x01, 0x08, 0x2E, 0x2E, 0x00, 0xB6, 0xD0, 0x68,
                                        0x3E, 0x80, 0x2F, 0x0C, 0xA9, 0xFE, 0x64, 0x53, 0x69, 0x7A};

// The parts are hashed as one run of bytes, so callers can join pieces without a buffer. A part
// may be the out buffer itself, as in the 50-fold rehash, because the digest is written after all
// input has been read.
void PDF_Md5(Str8 *parts, u32 count, u8 out[16]) {
  br_md5_context ctx;
  br_md5_init(&ctx);
  for (u32 i = 0; i < count; i += 1) br_md5_update(&ctx, parts[i].str, parts[i].size);
  br_md5_out(&ctx, out);
}

void PDF_Sha256Parts(Str8 *parts, u32 count, u8 out[32]) {
  br_sha256_context ctx;
  br_sha256_init(&ctx);
  for (u32 i = 0; i < count; i += 1) br_sha256_update(&ctx, parts[i].str, parts[i].size);
  br_sha256_out(&ctx, out);
}

// The key stream is joined by exclusive or, so the same call encrypts and decrypts, and running it
// twice with one key restores the input. The state is rebuilt per call, so data has to be passed
// whole and not in pieces. An empty key leaves the bytes unchanged and keeps the modulo below from
// dividing by zero.
void PDF_Rc4Crypt(const u8 *key, u32 key_length, u8 *bytes, u64 length) {
  if (key_length == 0) return;
  u8 s[256];
  for (u32 i = 0; i < 256; i += 1) s[i] = (u8)i;
  u32 j = 0;
  for (u32 i = 0; i < 256; i += 1) {
    j = (j + s[i] + key[i % key_length]) & 255;
    u8 t = s[i];
    s[i] = s[j];
    s[j] = t;
  }
  u32 a = 0, b = 0;
  for (u64 k = 0; k < length; k += 1) {
    a = (a + 1) & 255;
    b = (b + s[a]) & 255;
    u8 t = s[a];
    s[a] = s[b];
    s[b] = t;
    bytes[k] ^= s[(s[a] + s[b]) & 255];
  }
  sodium_memzero(s, sizeof(s));
}

// Takes the first 32 bytes of the password and fills the rest from the start of the padding: a
// 3-byte password is followed by the first 29 padding bytes. An empty password becomes the padding
// itself, and one of 32 bytes or more gets none.
static void PdfPadPassword(Str8 password, u8 out[32]) {
  u64 n = Min(password.size, (u64)32);
  MemoryCopy(out, password.str, n);
  MemoryCopy(out + n, pdf_password_pad, 32 - n);
}

// Hashes padded password, O, P, file id, in that order; a changed order gives another key.
// key_length may be at most 16, the size of both the digest and key_out.
void PDF_ComputeFileKey(Str8 password, Str8 o, i32 p, Str8 id, u32 revision, u32 key_length, b32 encrypt_metadata,
                        u8 key_out[16]) {
  u8 padded[32];
  PdfPadPassword(password, padded);
  // P enters the hash as four bytes, low byte first, whatever the machine's own byte order: -4
  // gives FC FF FF FF.
  u8 p_bytes[4] = {(u8)p, (u8)(p >> 8), (u8)(p >> 16), (u8)(p >> 24)};
  static const u8 ff[4] = {0xFF, 0xFF, 0xFF, 0xFF};
  Str8 parts[5] = {Str8Make(padded, 32), Str8Prefix(o, 32), Str8Make(p_bytes, 4), id, Str8Make(ff, 4)};
  u8 digest[16];
  // The four FF bytes join the hash from revision 4 on, and then just when the metadata is left
  // unencrypted; otherwise the count of 4 leaves them out.
  PDF_Md5(parts, (revision >= 4 && !encrypt_metadata) ? 5 : 4, digest);
  if (revision >= 3) {
    for (u32 i = 0; i < 50; i += 1) {
      // The rehash covers the key_length bytes that will be the key, not the whole digest, so a
      // 5-byte key gives a different chain from a 16-byte one.
      Str8 part = Str8Make(digest, key_length);
      PDF_Md5(&part, 1, digest);
    }
  }
  MemoryCopy(key_out, digest, key_length);
  sodium_memzero(padded, sizeof(padded));
  sodium_memzero(digest, sizeof(digest));
}

// Computes the 16 bytes that U begins with from revision 3 on: the MD5 of padding and id,
// encrypted 20 times. The first pass uses the key as it is, and the next 19 use the key with its
// bytes XORed with the round number. key_length must not exceed 16, the size of k.
void PDF_ComputeUserHashR3(const u8 *key, u32 key_length, Str8 id, u8 out[16]) {
  Str8 parts[2] = {Str8Make(pdf_password_pad, 32), id};
  PDF_Md5(parts, 2, out);
  PDF_Rc4Crypt(key, key_length, out, 16);
  u8 k[16];
  for (u32 round = 1; round <= 19; round += 1) {
    for (u32 i = 0; i < key_length; i += 1) k[i] = (u8)(key[i] ^ round);
    PDF_Rc4Crypt(k, key_length, out, 16);
  }
  sodium_memzero(k, sizeof(k));
}

// Derives the key and tests it by rebuilding U, as the password itself is not stored. key_out is
// written on a match alone, so a caller can try a second password with the same buffer.
b32 PDF_CheckUserPassword(Str8 password, Str8 o, Str8 u, i32 p, Str8 id, u32 revision, u32 key_length,
                          b32 encrypt_metadata, u8 key_out[16]) {
  u8 key[16];
  PDF_ComputeFileKey(password, o, p, id, revision, key_length, encrypt_metadata, key);
  b32 match = 0;
  // Revision 2 stores the encrypted padding, so all 32 bytes are compared. Later revisions define
  // 16 bytes of U and leave the rest arbitrary, so comparing more would refuse good passwords.
  if (revision == 2) {
    u8 check[32];
    MemoryCopy(check, pdf_password_pad, 32);
    PDF_Rc4Crypt(key, key_length, check, 32);
    match = u.size >= 32 && memcmp(check, u.str, 32) == 0;
  } else {
    u8 check[16];
    PDF_ComputeUserHashR3(key, key_length, id, check);
    match = u.size >= 16 && memcmp(check, u.str, 16) == 0;
  }
  if (match) MemoryCopy(key_out, key, key_length);
  sodium_memzero(key, sizeof(key));
  return match;
}

// --- Revisions 5 and 6 ---

static void PdfAesCbcEncrypt(const u8 *key, u32 key_length, const u8 iv_in[16], u8 *data, u64 length) {
  br_aes_ct64_cbcenc_keys ctx;
  br_aes_ct64_cbcenc_init(&ctx, key, key_length);
  // BearSSL advances the IV buffer as it runs, so it gets a copy and the caller's IV stays intact.
  // Nothing is padded here: length must be a multiple of 16.
  u8 iv[16];
  MemoryCopy(iv, iv_in, 16);
  br_aes_ct64_cbcenc_run(&ctx, iv, data, length);
  sodium_memzero(&ctx, sizeof(ctx));
}

static void PdfAesCbcDecrypt(const u8 *key, u32 key_length, const u8 iv_in[16], u8 *data, u64 length) {
  br_aes_ct64_cbcdec_keys ctx;
  br_aes_ct64_cbcdec_init(&ctx, key, key_length);
  u8 iv[16];
  MemoryCopy(iv, iv_in, 16);
  br_aes_ct64_cbcdec_run(&ctx, iv, data, length);
  sodium_memzero(&ctx, sizeof(ctx));
}

// Stretches the start hash for revision 6 by rounds of AES followed by a SHA-2 hash whose size
// depends on the encrypted data. The caller keeps password within 127 bytes and extra within 48,
// which is what k1 is sized for. The result is the first 32 bytes of the last hash, however long
// that was.
void PDF_HashR6(Str8 password, const u8 start[32], Str8 extra, u8 out[32]) {
  u8 k[64];
  u32 k_length = 32;
  MemoryCopy(k, start, 32);
  // K1 is 64 repetitions of at most 127 + 64 + 48 bytes.
  u8 k1[64 * (127 + 64 + 48)];
  u8 last = 0;
  for (u32 round = 0;; round += 1) {
    u64 unit = password.size + k_length + extra.size;
    for (u32 r = 0; r < 64; r += 1) {
      u8 *at = k1 + r * unit;
      MemoryCopy(at, password.str, password.size);
      MemoryCopy(at + password.size, k, k_length);
      MemoryCopy(at + password.size + k_length, extra.str, extra.size);
    }
    // 64 copies make the length a multiple of 16 for any unit, so CBC needs no padding: a unit of
    // 35 bytes gives 2240.
    u64 e_length = 64 * unit;
    // Bytes 0 to 15 of k are the AES key and bytes 16 to 31 the IV; k holds at least 32 bytes in
    // any round, so both are there.
    PdfAesCbcEncrypt(k, 16, k + 16, k1, e_length);
    u32 sum = 0;
    // The choice is the first 16 bytes, as one big-endian number, modulo 3. Since 256 leaves
    // remainder 1 when divided by 3, the plain sum of the bytes has the same remainder.
    for (u32 i = 0; i < 16; i += 1) sum += k1[i];
    last = k1[e_length - 1];
    switch (sum % 3) {
      case 0: {
        br_sha256_context c;
        br_sha256_init(&c);
        br_sha256_update(&c, k1, e_length);
        br_sha256_out(&c, k);
        k_length = 32;
        break;
      }
      case 1: {
        br_sha384_context c;
        br_sha384_init(&c);
        br_sha384_update(&c, k1, e_length);
        br_sha384_out(&c, k);
        k_length = 48;
        break;
      }
      default: {
        br_sha512_context c;
        br_sha512_init(&c);
        br_sha512_update(&c, k1, e_length);
        br_sha512_out(&c, k);
        k_length = 64;
        break;
      }
    }
    u32 rounds_done = round + 1;
    // At least 64 rounds run; after that the last encrypted byte decides. Round 64 ends the loop
    // if that byte is at most 32, round 65 if at most 33, and as a byte is at most 255 round 287
    // ends it at the latest.
    if ((rounds_done >= 64 && last <= rounds_done - 32) || rounds_done >= 100001) break;
  }
  MemoryCopy(out, k, 32);
  sodium_memzero(k, sizeof(k));
  sodium_memzero(k1, sizeof(k1));
}

// Revision 5 uses the plain SHA-256 of password, 8-byte salt and extra; revision 6 takes that hash
// as the start of the stretching. extra is empty for the user password and the first 48 bytes of U
// for the owner password.
static void PdfHashAes(Str8 password, u32 revision, const u8 *salt, Str8 extra, u8 out[32]) {
  Str8 parts[3] = {password, Str8Make(salt, 8), extra};
  u8 h[32];
  PDF_Sha256Parts(parts, 3, h);
  if (revision == 6) {
    PDF_HashR6(password, h, extra, out);
  } else {
    MemoryCopy(out, h, 32);
  }
  sodium_memzero(h, sizeof(h));
}

// Decrypts exactly two AES blocks with a zero IV and no padding. The copy comes first because
// decryption works in place and the wrapped bytes belong to the document.
void PDF_AesUnwrapKey(const u8 *wrapped, const u8 hash[32], u8 key_out[32]) {
  static const u8 zero_iv[16] = {};
  MemoryCopy(key_out, wrapped, 32);
  PdfAesCbcDecrypt(hash, 32, zero_iv, key_out, 32);
}

// Decrypts one block of Perms and compares it with what the dictionary says in the open: bytes 0
// to 3 are P, byte 8 is T or F for the metadata flag, and 9 to 11 spell "adb". A wrong key or an
// altered P fails here. perms must hold 16 bytes, which the caller has checked.
b32 PDF_CheckPerms(const u8 key[32], Str8 perms, i32 p, b32 encrypt_metadata) {
  static const u8 zero_iv[16] = {};
  u8 block[16];
  MemoryCopy(block, perms.str, 16);
  PdfAesCbcDecrypt(key, 32, zero_iv, block, 16);
  b32 ok = block[9] == 'a' && block[10] == 'd' && block[11] == 'b' && (i32)LoadU32LE(block) == p &&
           block[8] == (encrypt_metadata ? 'T' : 'F');
  sodium_memzero(block, sizeof(block));
  return ok;
}

b32 PDF_AuthenticateAes256(Str8 password, Str8 o, Str8 u, Str8 oe, Str8 ue, Str8 perms, i32 p, u32 revision,
                           b32 encrypt_metadata, u8 key_out[32]) {
  // O and U are each a 32-byte hash, an 8-byte validation salt at 32 and an 8-byte key salt at 40,
  // hence 48 bytes. The fixed offsets below rely on this check.
  if (o.size < 48 || u.size < 48 || oe.size < 32 || ue.size < 32 || perms.size < 16) return 0;
  // The cut to 127 bytes also keeps PDF_HashR6 within its buffer.
  password = Str8Prefix(password, 127);
  u8 h[32];
  PdfHashAes(password, revision, u.str + 32, Str8Zero(), h);
  if (memcmp(h, u.str, 32) == 0) {
    // The validation salt proved the password; the key salt now gives a different hash, which
    // unwraps the file key from UE.
    PdfHashAes(password, revision, u.str + 40, Str8Zero(), h);
    PDF_AesUnwrapKey(ue.str, h, key_out);
    sodium_memzero(h, sizeof(h));
    if (PDF_CheckPerms(key_out, perms, p, encrypt_metadata)) return 1;
  }
  // The owner hashes take in the first 48 bytes of U, which ties O to this U. Any bytes after
  // those 48 are left out of the hash.
  Str8 u48 = Str8Make(u.str, 48);
  PdfHashAes(password, revision, o.str + 32, u48, h);
  if (memcmp(h, o.str, 32) != 0) {
    sodium_memzero(h, sizeof(h));
    return 0;
  }
  PdfHashAes(password, revision, o.str + 40, u48, h);
  PDF_AesUnwrapKey(oe.str, h, key_out);
  sodium_memzero(h, sizeof(h));
  if (!PDF_CheckPerms(key_out, perms, p, encrypt_metadata)) {
    sodium_memzero(key_out, 32);
    return 0;
  }
  return 1;
}

// --- Authentication ---

static Str8 PdfStringEntry(PdfDocument *doc, PdfObject *dict, Str8 key) {
  PdfObject *v = PDF_DictGet(doc, dict, key);
  return (v && v->type == PdfObj_String) ? PDF_Bytes(v) : Str8Zero();
}

// Returns 1 when the document can be read: it has no Encrypt entry, or the password fits as user
// or owner password. The flags are cleared first, so a failed attempt leaves decryption off, and
// decryption_active is set last, once the key is in place.
b32 PDF_AuthenticateStandard(PdfDocument *doc, Str8 password) {
  doc->decryption_active = 0;
  doc->aes128 = 0;
  doc->aes256 = 0;
  doc->identity_filter = 0;
  doc->encrypt_object_number = 0;
  PdfObject *raw = PDF_DictGetRaw(doc->trailer, Str8Lit("Encrypt"));
  if (!raw) return 1;
  doc->encrypted = 1;
  // The object number is kept so that the Encrypt dictionary's own strings are left alone later;
  // they are not encrypted. A direct dictionary leaves it 0.
  if (raw->type == PdfObj_Ref) doc->encrypt_object_number = raw->ref.number;
  PdfObject *enc = PDF_ResolveObject(doc, raw);
  if (!enc || enc->type != PdfObj_Dict) return 0;
  if (!PDF_IsName(PDF_DictGet(doc, enc, Str8Lit("Filter")), Str8Lit("Standard"))) return 0;
  i64 v = PDF_NumberI64(PDF_DictGet(doc, enc, Str8Lit("V")));
  i64 r = PDF_NumberI64(PDF_DictGet(doc, enc, Str8Lit("R")));
  PdfObject *length_obj = PDF_DictGet(doc, enc, Str8Lit("Length"));
  i64 length = PDF_IsNumber(length_obj) ? PDF_NumberI64(length_obj) : 40;
  i32 p = (i32)PDF_NumberI64(PDF_DictGet(doc, enc, Str8Lit("P")));
  PdfObject *em = PDF_DictGet(doc, enc, Str8Lit("EncryptMetadata"));
  // Metadata counts as encrypted unless the entry is a boolean false; a missing entry or one of
  // another type means true.
  b32 encrypt_metadata = !(em && em->type == PdfObj_Boolean && !em->boolean);
  Str8 o = PdfStringEntry(doc, enc, Str8Lit("O"));
  Str8 u = PdfStringEntry(doc, enc, Str8Lit("U"));

  if (v == 5 && (r == 5 || r == 6)) {
    Str8 oe = PdfStringEntry(doc, enc, Str8Lit("OE"));
    Str8 ue = PdfStringEntry(doc, enc, Str8Lit("UE"));
    Str8 perms = PdfStringEntry(doc, enc, Str8Lit("Perms"));
    if (!PDF_AuthenticateAes256(password, o, u, oe, ue, perms, p, (u32)r, encrypt_metadata, doc->file_key)) return 0;
    doc->key_length = 32;
    doc->revision = (u32)r;
    doc->aes256 = 1;
    doc->decryption_active = 1;
    return 1;
  }
  if (v != 1 && v != 2 && v != 4) return 0;
  b32 aes128 = 0, identity = 0;
  if (v == 4) {
    PdfObject *stmf = PDF_DictGet(doc, enc, Str8Lit("StmF"));
    PdfObject *strf = PDF_DictGet(doc, enc, Str8Lit("StrF"));
    // StmF names the crypt filter, StrF stands in when StmF is no name, and StdCF when neither is.
    // The name is then looked up in CF.
    Str8 name = Str8Lit("StdCF");
    if (stmf && stmf->type == PdfObj_Name) {
      name = PDF_Bytes(stmf);
    } else if (strf && strf->type == PdfObj_Name) {
      name = PDF_Bytes(strf);
    }
    PdfObject *cf = PDF_DictGet(doc, enc, Str8Lit("CF"));
    PdfObject *filter = PDF_DictGet(doc, cf, name);
    if (!filter || filter->type != PdfObj_Dict) return 0;
    PdfObject *cfm = PDF_DictGet(doc, filter, Str8Lit("CFM"));
    if (PDF_IsName(cfm, Str8Lit("AESV2"))) {
      aes128 = 1;
    } else if (PDF_IsName(cfm, Str8Lit("Identity"))) {
      identity = 1;
    } else if (!PDF_IsName(cfm, Str8Lit("V2"))) {
      return 0;
    }
  }
  if (r != 2 && r != 3 && r != 4) return 0;
  // Length is in bits. Revision 2 has 5 bytes; otherwise 128 gives 16, while values under 40 are
  // raised to 5 bytes and values over 128 lowered to 16, so the key fits its 16-byte buffers.
  u32 key_length = r == 2 ? 5 : (length / 8 >= 5 ? (u32)Min(length / 8, (i64)16) : 5);
  // The owner path copies 32 bytes of O without looking at its size again, so this check has to
  // come before it.
  if (o.size < 32 || u.size < 16) return 0;
  // A missing or malformed ID leaves id empty, and the hashes then go on without it.
  Str8 id = Str8Zero();
  PdfObject *ids = PDF_DictGet(doc, doc->trailer, Str8Lit("ID"));
  if (ids && ids->type == PdfObj_Array && ids->array.count > 0) {
    PdfObject *first = PDF_ResolveObject(doc, ids->array.items[0]);
    if (first && first->type == PdfObj_String) id = PDF_Bytes(first);
  }
  u8 key[16];
  b32 accepted = PDF_CheckUserPassword(password, o, u, p, id, (u32)r, key_length, encrypt_metadata, key);
  if (!accepted) {
    // The owner password decrypts O into the user password.
    u8 padded[32];
    PdfPadPassword(password, padded);
    u8 digest[16];
    Str8 part = Str8Make(padded, 32);
    PDF_Md5(&part, 1, digest);
    if (r >= 3) {
      for (u32 i = 0; i < 50; i += 1) {
        part = Str8Make(digest, 16);
        PDF_Md5(&part, 1, digest);
      }
    }
    u8 user[32];
    MemoryCopy(user, o.str, 32);
    if (r == 2) {
      PDF_Rc4Crypt(digest, key_length, user, 32);
    } else {
      u8 k[16];
      // Setting up O encrypted with rounds 0 to 19, so the rounds are undone from 19 down to 0.
      // Round 0 XORs with nothing and so uses the digest itself.
      for (i32 round = 19; round >= 0; round -= 1) {
        for (u32 i = 0; i < key_length; i += 1) k[i] = (u8)(digest[i] ^ (u8)round);
        PDF_Rc4Crypt(k, key_length, user, 32);
      }
      sodium_memzero(k, sizeof(k));
    }
    // The recovered user password is already padded to 32 bytes, so it passes through the padding
    // step unchanged and is checked like a typed one.
    accepted = PDF_CheckUserPassword(Str8Make(user, 32), o, u, p, id, (u32)r, key_length, encrypt_metadata, key);
    sodium_memzero(padded, sizeof(padded));
    sodium_memzero(digest, sizeof(digest));
    sodium_memzero(user, sizeof(user));
  }
  if (!accepted) return 0;
  MemoryCopy(doc->file_key, key, key_length);
  sodium_memzero(key, sizeof(key));
  doc->key_length = key_length;
  doc->revision = (u32)r;
  doc->aes128 = aes128;
  doc->identity_filter = identity;
  doc->decryption_active = 1;
  return 1;
}

// --- Decryption ---

b32 PDF_DecryptBytes(PdfDocument *doc, u32 number, u16 generation, u8 *bytes, u64 *length) {
  if (!doc->decryption_active || *length == 0 || number == doc->encrypt_object_number || doc->identity_filter) {
    return 0;
  }
  u8 key[32];
  u32 key_length;
  if (doc->aes256) {
    MemoryCopy(key, doc->file_key, 32);
    key_length = 32;
  } else {
    // Outside AES-256 the key is specific to the object: the file key is hashed with three bytes
    // of the number and two of the generation, low bytes first, and AES adds "sAlT". Object 258
    // generation 0 adds 02 01 00 00 00.
    u8 tail[9] = {(u8)number, (u8)(number >> 8), (u8)(number >> 16), (u8)generation, (u8)(generation >> 8),
                  's', 'A', 'l', 'T'};
    Str8 parts[2] = {Str8Make(doc->file_key, doc->key_length), Str8Make(tail, doc->aes128 ? 9 : 5)};
    u8 digest[16];
    PDF_Md5(parts, 2, digest);
    // RC4 uses five bytes more than the file key, up to 16: a 5-byte file key gives 10, a 16-byte
    // one 16.
    key_length = doc->aes128 ? 16 : Min(doc->key_length + 5, 16u);
    MemoryCopy(key, digest, key_length);
    sodium_memzero(digest, sizeof(digest));
  }
  b32 ok = 1;
  if (!doc->aes128 && !doc->aes256) {
    PDF_Rc4Crypt(key, key_length, bytes, *length);
  } else if (*length < 32 || *length % 16 != 0) {
    ok = 0;
  } else {
    PdfAesCbcDecrypt(key, key_length, bytes, bytes + 16, *length - 16);
    u8 pad = bytes[*length - 1];
    ok = pad >= 1 && pad <= 16;
    for (u32 i = 0; ok && i < pad; i += 1) ok = bytes[*length - 1 - i] == pad;
    if (ok) {
      // The IV and padding go and the text moves to the front: 48 bytes with a pad of 5 leave 27.
      // memmove is needed because source and target can overlap.
      u64 n = *length - 16 - pad;
      memmove(bytes, bytes + 16, n);
      *length = n;
    }
  }
  sodium_memzero(key, sizeof(key));
  return ok;
}

// Nested strings use the number and generation of the object that contains them. References fall
// to the default case and are not followed, since their targets are encrypted under their own
// numbers.
static void PdfDecryptTree(PdfDocument *doc, PdfObject *obj, u32 number, u16 generation, u32 depth) {
  if (!obj || depth > doc->limits.max_nesting_depth + 1) return;
  switch (obj->type) {
    case PdfObj_String: PDF_DecryptBytes(doc, number, generation, obj->str.bytes, &obj->str.length); break;
    case PdfObj_Array:
      for (u64 i = 0; i < obj->array.count; i += 1) {
        PdfDecryptTree(doc, obj->array.items[i], number, generation, depth + 1);
      }
      break;
    case PdfObj_Dict:
    case PdfObj_Stream:
      for (PdfDictEntry *e = obj->dict.first; e; e = e->next) {
        PdfDecryptTree(doc, e->value, number, generation, depth + 1);
      }
      if (obj->type == PdfObj_Stream && obj->dict.data) {
        PDF_DecryptBytes(doc, number, generation, obj->dict.data, &obj->dict.data_length);
      }
      break;
    default: break;
  }
}

// Run this once per object as read: a second pass over RC4 data would encrypt it again.
void PDF_DecryptObject(PdfDocument *doc, PdfObject *obj, u32 number, u16 generation) {
  if (!doc->decryption_active || number == doc->encrypt_object_number) return;
  PdfDecryptTree(doc, obj, number, generation, 0);
}

void PDF_DecryptObjectHook(PdfDocument *doc, PdfObject *obj, u32 number, u16 generation) {
  PDF_DecryptObject(doc, obj, number, generation);
}
