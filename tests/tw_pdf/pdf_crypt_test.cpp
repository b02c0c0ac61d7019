// The Standard security handler's edge cases beyond the qpdf encryption matrix.
#include "tw_pdf/pdf_test_support.h"
#include "tw_protocols/pdf/pdf_crypt.h"

using namespace pdf_test;

namespace {

// Two uppercase digits per byte. Besides the cipher check, it writes the O and U entries of the
// hand-made file as hex strings.
std::string HexOf(const u8 *p, u64 n) {
  std::string s;
  char h[3];
  for (u64 i = 0; i < n; i += 1) {
    snprintf(h, sizeof(h), "%02X", p[i]);
    s += h;
  }
  return s;
}

TEST(PdfCrypt, Rc4KnownAnswer) {
  // The published RC4 test vector: key "Key", plaintext "Plaintext".
  u8 text[] = {'P', 'l', 'a', 'i', 'n', 't', 'e', 'x', 't'};
  PDF_Rc4Crypt((const u8 *)"Key", 3, text, sizeof(text));
  EXPECT_EQ(HexOf(text, sizeof(text)), "BBF316E8D940AF0AD3");
}

TEST(PdfCrypt, ShortAesStringStaysAndIdentityFilterDecryptsNothing) {
  TestArena a;
  PdfDocument *doc = Open(a.arena, Fixture("enc_r4_aes.pdf"));
  ASSERT_TRUE(doc->ok && doc->aes128);
  u8 iv_only[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
  u64 length = 16;
  // Sixteen bytes are just the initialization vector with no ciphertext after it. The call must
  // fail and leave both length and bytes alone.
  EXPECT_FALSE(PDF_DecryptBytes(doc, 5, 0, iv_only, &length));
  EXPECT_EQ(length, 16u);
  EXPECT_EQ(iv_only[15], 16);

  // V 4 with CFM Identity: the empty user password is checked, then nothing is decrypted.
  u8 o[32];
  // Any 32 bytes will do for O, since the file key is derived from whatever stands there.
  for (u32 i = 0; i < 32; i += 1) o[i] = (u8)(i * 7 + 1);
  Str8 id = Str8Lit("abc");
  u8 key[16], u[32] = {};
  // The inputs must agree with the file written below: P -4, R 4, 16 bytes for Length 128, and the
  // ID abc, which the trailer spells as 616263. Any mismatch would make the password check fail.
  PDF_ComputeFileKey(Str8Zero(), Str8Make(o, 32), -4, id, 4, 16, 1, key);
  PDF_ComputeUserHashR3(key, 16, id, u);
  std::string file = "%PDF-1.7\n";
  // Offsets are noted before each object is appended, because the cross-reference rows need the
  // byte where it starts.
  u64 at1 = file.size();
  file += "1 0 obj\n<< /Type /Catalog /T (plain) >>\nendobj\n";
  u64 at2 = file.size();
  file += "2 0 obj\n<< /Filter /Standard /V 4 /R 4 /Length 128 /P -4 /CF << /StdCF << /CFM /Identity >> >> "
          "/StmF /StdCF /StrF /StdCF /O <" + HexOf(o, 32) + "> /U <" + HexOf(u, 32) + "> >>\nendobj\n";
  u64 at3 = file.size();
  file += "3 0 obj\n<< /Length 5 >>\nstream\nhello\nendstream\nendobj\n";
  u64 xref = file.size();
  char rows[128];
  snprintf(rows, sizeof(rows), "%010llu 00000 n \n%010llu 00000 n \n%010llu 00000 n \n", (unsigned long long)at1,
           (unsigned long long)at2, (unsigned long long)at3);
  file += "xref\n0 4\n0000000000 65535 f \n" + std::string(rows) +
          "trailer\n<< /Size 4 /Root 1 0 R /Encrypt 2 0 R /ID [<616263> <616263>] >>\nstartxref\n" +
          std::to_string(xref) + "\n%%EOF\n";
  doc = Open(a.arena, file);
  ASSERT_TRUE(doc->ok) << S(doc->error_message);
  EXPECT_TRUE(doc->decryption_active);
  EXPECT_EQ(S(PDF_Bytes(PDF_DictGet(doc, doc->catalog, Str8Lit("T")))), "plain");
  PdfObject *s = PDF_GetObject(doc, 3, 0);
  EXPECT_EQ(S(PDF_DecodeStream(a.arena, doc, s, 0)), "hello");
  // A wrong U refuses the file.
  std::string bad = file;
  // Two hex digits replace two, so the file keeps its length and the cross-reference offsets stay
  // right. Only the password check can then fail.
  bad.replace(bad.find("/U <") + 4, 2, "00");
  doc = Open(a.arena, bad);
  EXPECT_EQ(doc->error_code, 9u);
}

}  // namespace
