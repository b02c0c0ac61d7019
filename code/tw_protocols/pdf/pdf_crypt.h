// The Standard security handler: authenticating a password against the Encrypt dictionary,
// the file key, and decrypting the strings and streams of every object as it is read.
#pragma once

#include "tw_protocols/pdf/pdf_object.h"

b32 PDF_AuthenticateStandard(PdfDocument *doc, Str8 password);
void PDF_DecryptObject(PdfDocument *doc, PdfObject *obj, u32 number, u16 generation);
b32 PDF_DecryptBytes(PdfDocument *doc, u32 number, u16 generation, u8 *bytes, u64 *length);

b32 PDF_CheckUserPassword(Str8 password, Str8 o, Str8 u, i32 p, Str8 id, u32 revision, u32 key_length,
                          b32 encrypt_metadata, u8 key_out[16]);
void PDF_ComputeFileKey(Str8 password, Str8 o, i32 p, Str8 id, u32 revision, u32 key_length, b32 encrypt_metadata,
                        u8 key_out[16]);
void PDF_ComputeUserHashR3(const u8 *key, u32 key_length, Str8 id, u8 out[16]);
b32 PDF_AuthenticateAes256(Str8 password, Str8 o, Str8 u, Str8 oe, Str8 ue, Str8 perms, i32 p, u32 revision,
                           b32 encrypt_metadata, u8 key_out[32]);
void PDF_HashR6(Str8 password, const u8 start[32], Str8 extra, u8 out[32]);
void PDF_AesUnwrapKey(const u8 *wrapped, const u8 hash[32], u8 key_out[32]);
b32 PDF_CheckPerms(const u8 key[32], Str8 perms, i32 p, b32 encrypt_metadata);
void PDF_Md5(Str8 *parts, u32 count, u8 out[16]);
void PDF_Sha256Parts(Str8 *parts, u32 count, u8 out[32]);
void PDF_Rc4Crypt(const u8 *key, u32 key_length, u8 *bytes, u64 length);
