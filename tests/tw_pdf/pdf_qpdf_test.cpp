// Files from the fixture writer and their qpdf variants (object streams, linearized, compressed,
// encrypted): every object qpdf lists resolves to the same value, and every stream's raw and
// filtered bytes hash as qpdf's do (tests/fixtures/pdf/make_fixtures.py writes the facts).
#include <algorithm>
#include <map>
#include <sstream>
#include <vector>

#include "tw_pdf/pdf_test_support.h"
#include "tw_protocols/pdf/pdf_crypt.h"

using namespace pdf_test;

namespace {

// Checks the PDF reader against facts recorded from qpdf. ExpectMatchesQpdf opens a fixture, reads
// its ".facts" companion through Facts, and compares each listed object as text from Canonical and
// each stream as hashes from Sha. The tests run it over groups of fixtures, then open some files
// again to look at encryption state, passwords and recovery, which the facts don't cover. Each
// document lives in a TestArena that must outlive it and the bytes decoded from it.
std::string Hex(const u8 *p, u64 n) {
  static const char digits[] = "0123456789abcdef";
  std::string s;
  for (u64 i = 0; i < n; i += 1) {
    // High nibble first, so byte 0x3c gives "3c".
    s += digits[p[i] >> 4];
    s += digits[p[i] & 15];
  }
  return s;
}

std::string Sha(Str8 bytes) {
  u8 out[32];
  PDF_Sha256Parts(&bytes, 1, out);
  return Hex(out, 32);
}

// Turns an object into one text form that can be compared with a fact's value. References are
// printed, not followed, so objects that refer to each other can't cause endless recursion.
std::string Canonical(PdfObject *o, b32 skip_length = 0) {
  if (!o) return "<missing>";
  char buf[64];
  switch (o->type) {
    case PdfObj_Null: return "null";
    case PdfObj_Boolean: return o->boolean ? "true" : "false";
    case PdfObj_Integer: return std::to_string(o->integer);
    // Four decimals, so 0.5 gives "0.5000" and smaller differences between two parsers disappear.
    case PdfObj_Real: snprintf(buf, sizeof(buf), "%.4f", o->real); return buf;
    case PdfObj_Name: return "/" + S(PDF_Bytes(o));
    // Hex keeps tabs and newlines inside a string from breaking the tab-separated fact lines.
    case PdfObj_String: return "(" + Hex(o->str.bytes, o->str.length) + ")";
    case PdfObj_Ref: snprintf(buf, sizeof(buf), "%u %u R", o->ref.number, o->ref.generation); return buf;
    case PdfObj_Array: {
      std::string s = "[";
      for (u64 i = 0; i < o->array.count; i += 1) s += (i ? " " : "") + Canonical(o->array.items[i]);
      return s + "]";
    }
    // Dictionaries and streams both land here, as both keep their entries in o->dict.
    default: {
      // The map sorts the keys, so the order of entries in the file has no effect on the result.
      std::map<std::string, std::string> entries;
      for (PdfDictEntry *e = o->dict.first; e; e = e->next) {
        std::string key = "/" + std::string((const char *)e->key, e->key_length);
        // Applies to the outermost dictionary only: nested values are rendered with skip_length at
        // its default of 0.
        if (skip_length && key == "/Length") continue;
        // When a key occurs twice, the first entry in the list wins.
        if (!entries.count(key)) entries[key] = Canonical(e->value);
      }
      std::string s = "<<";
      bool first = true;
      for (auto &kv : entries) {
        s += (first ? "" : " ") + kv.first + " " + kv.second;
        first = false;
      }
      return s + ">>";
    }
  }
}

struct Fact {
  u32 number;
  std::string value, raw_sha, filtered_sha;
};

std::vector<Fact> Facts(const std::string &name) {
  std::vector<Fact> facts;
  std::istringstream in(Fixture(name + ".facts"));
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty()) continue;
    std::vector<std::string> f;
    size_t at = 0;
    // Splits at tabs and keeps empty fields; three tabs give four fields, the last running to the
    // end of the line.
    for (;;) {
      size_t tab = line.find('\t', at);
      f.push_back(line.substr(at, tab == std::string::npos ? std::string::npos : tab - at));
      if (tab == std::string::npos) break;
      at = tab + 1;
    }
    // Lines with any other number of fields are dropped without a message.
    if (f.size() == 4) facts.push_back({(u32)std::stoul(f[0]), f[1], f[2], f[3]});
  }
  return facts;
}

// Objects whose numbers are in skip are not compared. A failed ASSERT leaves only this helper, so
// the calling test carries on.
void ExpectMatchesQpdf(const std::string &name, const std::vector<u32> &skip = {}) {
  TestArena a;
  PdfDocument *doc = Open(a.arena, Fixture(name));
  ASSERT_TRUE(doc->ok) << name << ": " << S(doc->error_message);
  std::vector<Fact> facts = Facts(name);
  // Without this, an empty fact list would pass with nothing compared.
  ASSERT_FALSE(facts.empty()) << name;
  for (const Fact &f : facts) {
    if (std::find(skip.begin(), skip.end(), f.number) != skip.end()) continue;
    PdfObject *o = PDF_GetObject(doc, f.number, 0);
    ASSERT_NE(o, nullptr) << name << " object " << f.number;
    // For streams /Length is left out; the raw hash below already depends on how many bytes there
    // are.
    EXPECT_EQ(Canonical(o, o->type == PdfObj_Stream), f.value) << name << " object " << f.number;
    if (o->type != PdfObj_Stream) continue;
    EXPECT_EQ(Sha(Str8Make(o->dict.data, o->dict.data_length)), f.raw_sha) << name << " raw stream " << f.number;
    // A "-" marks a stream with no filtered hash to compare.
    if (f.filtered_sha == "-") continue;
    PdfDecodeStatus status = {};
    Str8 decoded = PDF_DecodeStream(a.arena, doc, o, &status);
    EXPECT_TRUE(status.ok) << name << " stream " << f.number;
    EXPECT_EQ(Sha(decoded), f.filtered_sha) << name << " filtered stream " << f.number;
  }
}

TEST(PdfQpdf, HandWrittenCrossReferences) {
  for (const char *name : {"classic.pdf", "xref_stream_121.pdf", "xref_stream_020.pdf", "hybrid.pdf"}) {
    ExpectMatchesQpdf(name);
  }
}

TEST(PdfQpdf, QpdfVariantsAndFilterChains) {
  for (const char *name : {"filters.pdf", "magick.pdf", "objstm.pdf", "linearized.pdf", "compressed.pdf"}) {
    ExpectMatchesQpdf(name);
  }
}

TEST(PdfQpdf, EncryptionMatrixOpensWithTheEmptyPassword) {
  for (const char *name : {"enc_r2.pdf", "enc_r3.pdf", "enc_r4_aes.pdf", "enc_r5.pdf", "enc_r6.pdf"}) {
    ExpectMatchesQpdf(name);
    TestArena a;
    PdfDocument *doc = Open(a.arena, Fixture(name));
    EXPECT_TRUE(doc->encrypted) << name;
    EXPECT_TRUE(doc->decryption_active) << name;
    // Must follow the checks above; afterwards every byte of the file key has to read zero.
    PDF_WipeSecrets(doc);
    for (u8 b : doc->file_key) EXPECT_EQ(b, 0) << name;
  }
  // The streams equal the unencrypted source's (qpdf renumbers, so compared as sets).
  std::vector<Fact> plain = Facts("filters.pdf");
  for (const char *name : {"enc_r2.pdf", "enc_r3.pdf", "enc_r4_aes.pdf", "enc_r5.pdf", "enc_r6.pdf"}) {
    TestArena a;
    PdfDocument *doc = Open(a.arena, Fixture(name));
    std::vector<std::string> decoded;
    // Walks every slot of the cross-reference table, since the renumbered streams can't be looked
    // up by their old numbers.
    for (u64 n = 0; n < doc->xref_capacity; n += 1) {
      PdfObject *o = PDF_GetObject(doc, (u32)n, 0);
      if (o && o->type == PdfObj_Stream) decoded.push_back(Sha(PDF_DecodeStream(a.arena, doc, o, 0)));
    }
    for (const Fact &f : plain) {
      if (f.filtered_sha == "-") continue;
      // Checks one direction only: extra streams in the encrypted file are accepted.
      EXPECT_NE(std::find(decoded.begin(), decoded.end(), f.filtered_sha), decoded.end()) << name << " " << f.number;
    }
  }
}

TEST(PdfQpdf, OwnerCheckAndRefusedPasswords) {
  TestArena a;
  PdfDocument *doc = Open(a.arena, Fixture("enc_r6_owner_empty.pdf"));
  EXPECT_TRUE(doc->ok) << S(doc->error_message);
  doc = Open(a.arena, Fixture("enc_r6_both.pdf"));
  EXPECT_EQ(doc->error_code, 9u);
  // The same file that was just refused now opens, so the password alone makes the difference.
  doc = Open(a.arena, Fixture("enc_r6_both.pdf"), "user");
  EXPECT_TRUE(doc->ok);
}

TEST(PdfQpdf, IncrementalUpdateAndRecovery) {
  // qpdf lets the update's free entry hide object 4; here the older definition stays.
  ExpectMatchesQpdf("incremental.pdf", {3, 4});
  TestArena a;
  PdfDocument *doc = Open(a.arena, Fixture("incremental.pdf"));
  // Object 4 is skipped in the comparison above, so it is checked by hand here.
  PdfObject *four = PDF_GetObject(doc, 4, 0);
  ASSERT_NE(four, nullptr);
  EXPECT_EQ(four->type, (u32)PdfObj_Stream);
  EXPECT_EQ(S(PDF_Bytes(PDF_DictGet(doc, PDF_GetObject(doc, 5, 0), Str8Lit("Title")))), "updated");

  ExpectMatchesQpdf("startxref_mid_object.pdf");
  doc = Open(a.arena, Fixture("startxref_mid_object.pdf"));
  EXPECT_EQ(S(PDF_Bytes(PDF_DictGet(doc, PDF_GetObject(doc, 5, 0), Str8Lit("Title")))), "last");

  doc = Open(a.arena, Fixture("no_trailer.pdf"));
  ASSERT_TRUE(doc->ok) << S(doc->error_message);
  // The raw lookup leaves the reference unresolved, which lets the test see the object number
  // chosen as root.
  PdfObject *root = PDF_DictGetRaw(doc->trailer, Str8Lit("Root"));
  ASSERT_TRUE(root && root->type == PdfObj_Ref);
  EXPECT_EQ(root->ref.number, 7u);
  EXPECT_TRUE(PDF_IsName(PDF_DictGet(doc, doc->catalog, Str8Lit("Type")), Str8Lit("Catalog")));
}

}  // namespace
