// Edge cases of the object layer, the cross-reference reader and the filters, and hostile files:
// each fails with its code quickly and without a sanitizer report.
#include <zlib.h>

#include <chrono>
#include <filesystem>
#include <vector>

#include "tw_pdf/pdf_test_support.h"

using namespace pdf_test;

namespace {

// A classic file around the given object bodies (object 1 is the catalog unless given).
std::string Classic(std::vector<std::pair<u32, std::string>> objects, const std::string &trailer_extra = "") {
  std::string out = "%PDF-1.7\n";
  u32 size = 2;
  std::vector<u64> offsets(1, 0);
  bool has_catalog = false;
  for (auto &o : objects) has_catalog |= o.first == 1;
  if (!has_catalog) objects.insert(objects.begin(), {1, "<< /Type /Catalog >>"});
  std::vector<std::pair<u32, u64>> at;
  for (auto &o : objects) {
    at.push_back({o.first, out.size()});
    out += std::to_string(o.first) + " 0 obj\n" + o.second + "\nendobj\n";
    size = std::max(size, o.first + 1);
  }
  u64 xref = out.size();
  out += "xref\n0 " + std::to_string(size) + "\n";
  for (u32 n = 0; n < size; n += 1) {
    u64 off = 0;
    for (auto &p : at) {
      if (p.first == n) off = p.second;
    }
    char row[32];
    snprintf(row, sizeof(row), "%010llu 00000 %c \n", (unsigned long long)off, off ? 'n' : 'f');
    out += row;
  }
  out += "trailer\n<< /Size " + std::to_string(size) + " /Root 1 0 R " + trailer_extra + ">>\nstartxref\n" +
         std::to_string(xref) + "\n%%EOF\n";
  return out;
}

// Time bounds here only catch a runaway case (a hang, quadratic work); they are loose so that a
// loaded machine running the sanitizer build never trips them. Speed is measured in bench/.
constexpr double kRunawaySeconds = 30.0;

double Seconds(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

TEST(PdfObjects, ParserEdgeCases) {
  TestArena a;
  PdfLimits limits = PDF_DefaultLimits();
  auto parse = [&](const std::string &text, u32 *ok, u64 *after = nullptr) {
    PdfLexer lx = PDF_LexerMake(Str8Make(text.data(), text.size()));
    *ok = 1;
    PdfObject *o = PDF_ParseObject(a.arena, &lx, &limits, 0, PDF_NextToken(a.arena, &lx), ok);
    if (after) *after = lx.position;
    return o;
  };
  u32 ok;
  u64 after;
  PdfObject *o = parse("12 0 R", &ok);
  ASSERT_TRUE(ok && o->type == PdfObj_Ref && o->ref.number == 12);
  o = parse("12 0 S", &ok, &after);
  EXPECT_TRUE(ok && o->type == PdfObj_Integer && o->integer == 12);
  EXPECT_EQ(after, 2u);  // before the 0
  o = parse("<< /A 1 /B ] /C 2 >>", &ok);
  EXPECT_FALSE(ok);
  EXPECT_EQ(o->dict.count, 1u);
  o = parse("<< /A 1 2 3 >>", &ok);
  EXPECT_FALSE(ok);
  EXPECT_EQ(o->dict.count, 1u);
  o = parse("<< /K 1 /K 2 >>", &ok);
  EXPECT_EQ(PDF_DictGetRaw(o, Str8Lit("K"))->integer, 1);
  std::string deep(300, '[');
  parse(deep + std::string(300, ']'), &ok);
  EXPECT_FALSE(ok);
  std::string nested(256, '[');
  parse(nested + std::string(256, ']'), &ok);
  EXPECT_TRUE(ok);
  std::string big = "[";
  for (u32 i = 0; i < 1048576; i += 1) big += "0 ";
  o = parse(big + "]", &ok);
  EXPECT_TRUE(ok);
  EXPECT_EQ(o->array.count, 1048576u);
  parse(big + "0]", &ok);
  EXPECT_FALSE(ok);
}

TEST(PdfObjects, ReferenceChainsStreamsAndObjectStreams) {
  TestArena a;
  // Object 10 refers to 11, ... ; a chain of 65 references resolves, 66 do not.
  std::vector<std::pair<u32, std::string>> objs;
  for (u32 n = 10; n < 10 + 70; n += 1) objs.push_back({n, std::to_string(n + 1) + " 0 R"});
  objs.push_back({80, "(end)"});
  PdfDocument *doc = Open(a.arena, Classic(objs));
  ASSERT_TRUE(doc->ok);
  PdfObject ref = {};
  ref.type = PdfObj_Ref;
  ref.ref.number = 80 - 65 + 1;  // 65 references to reach 80 (the first is this node)
  PdfObject *end = PDF_ResolveObject(doc, &ref);
  ASSERT_NE(end, nullptr);
  EXPECT_EQ(end->type, (u32)PdfObj_String);
  ref.ref.number = 80 - 66 + 1;
  EXPECT_EQ(PDF_ResolveObject(doc, &ref), nullptr);

  // Length beyond the first 64 KiB window; Length missing or negative ends at "endstream".
  std::string payload(100000, 'p');
  doc = Open(a.arena, Classic({{2, "<< /Length 3 0 R >>\nstream\n" + payload + "\nendstream"},
                               {3, "100000"},
                               {4, "<< /Length -1 >>\nstream\nabc\r\nendstream"},
                               {5, "<< >>\nstream\nxyz\nendstream"}}));
  ASSERT_TRUE(doc->ok);
  PdfObject *s = PDF_GetObject(doc, 2, 0);
  ASSERT_TRUE(s && s->type == PdfObj_Stream);
  EXPECT_EQ(s->dict.data_length, 100000u);
  EXPECT_EQ(S(Str8Make(PDF_GetObject(doc, 4, 0)->dict.data, PDF_GetObject(doc, 4, 0)->dict.data_length)), "abc");
  EXPECT_EQ(PDF_GetObject(doc, 5, 0)->dict.data_length, 3u);
}

TEST(PdfObjects, ObjectStreamIndexPastN) {
  TestArena a;
  std::string data = "7 0 8 2 9 4 1 2 3";
  std::string file = Classic({{2, "<< /Type /ObjStm /N 3 /First 12 /Length " + std::to_string(data.size()) +
                                      " >>\nstream\n" + data + "\nendstream"}});
  PdfDocument *doc = Open(a.arena, file);
  ASSERT_TRUE(doc->ok);
  PdfObject *two = PDF_LoadObjectFromStream(doc, 2, 2);
  ASSERT_TRUE(two && two->type == PdfObj_Integer);
  EXPECT_EQ(two->integer, 3);
  EXPECT_EQ(PDF_LoadObjectFromStream(doc, 2, 3), nullptr);
}

TEST(PdfFilters, EdgeCases) {
  TestArena a;
  auto stream_doc = [&](const std::string &dict, const std::string &data) {
    PdfDocument *doc = Open(a.arena, Classic({{2, "<< " + dict + " /Length " + std::to_string(data.size()) +
                                                      " >>\nstream\n" + data + "\nendstream"}}));
    return doc;
  };
  struct Case {
    std::string dict, data;
    u32 ok, error;
    std::string want;
  };
  std::string deflated(64, 0);
  uLongf n = deflated.size();
  compress((Bytef *)&deflated[0], &n, (const Bytef *)"\xff\xd8jpeg", 6);
  deflated.resize(n);
  std::string hexflate;
  for (unsigned char c : deflated) {
    char h[3];
    snprintf(h, sizeof(h), "%02x", c);
    hexflate += h;
  }
  std::string empty_flate(64, 0);
  n = empty_flate.size();
  compress((Bytef *)&empty_flate[0], &n, (const Bytef *)"", 0);
  empty_flate.resize(n);
  std::vector<Case> cases = {
      {"", "plain", 1, 0, "plain"},
      {"/Filter /Foo", "raw", 0, 8, "raw"},
      {"/Filter [/AHx /Fl]", hexflate + ">", 1, 0, "\xff\xd8jpeg"},
      {"/Filter [/FlateDecode /DCTDecode]", deflated, 1, 0, "\xff\xd8jpeg"},
      {"/Filter /FlateDecode", empty_flate, 0, 10, empty_flate},
      {"/Filter /A85", "z", 1, 0, std::string(4, '\0')},
      {"/Filter /A85", "!!!!!!~>", 1, 0, std::string(4, '\0')},
      {"/Filter /RL", std::string("\x02" "abc\x80", 5), 1, 0, "abc"},
      {"/Filter /RL", "\xfex", 1, 0, "xxx"},
  };
  for (const Case &c : cases) {
    PdfDocument *doc = stream_doc(c.dict, c.data);
    ASSERT_TRUE(doc->ok) << c.dict;
    PdfDecodeStatus st = {};
    Str8 out = PDF_DecodeStream(a.arena, doc, PDF_GetObject(doc, 2, 0), &st);
    EXPECT_EQ(st.ok, c.ok) << c.dict;
    EXPECT_EQ(st.error, c.error) << c.dict;
    EXPECT_EQ(S(out), c.want) << c.dict;
  }
  // Predictor 12, Colors 1, Columns 3: every 4 bytes give 3, a partial row is dropped; predictor 2
  // with 16 bits leaves the data; a BitsPerComponent of 3 fails the stream with error 8.
  PdfDocument *doc = stream_doc("", "x");
  PdfObject *params = PDF_NewObject(a.arena, PdfObj_Dict);
  auto num = [&](i64 v) {
    PdfObject *o = PDF_NewObject(a.arena, PdfObj_Integer);
    o->integer = v;
    return o;
  };
  PDF_DictAppend(a.arena, params, Str8Lit("Predictor"), num(12));
  PDF_DictAppend(a.arena, params, Str8Lit("Columns"), num(3));
  std::string rows("\x02\x01\x01\x01\x02\x01\x01\x01\x02\x05", 10);
  Str8 data = PushStr8Copy(a.arena, AsStr8(rows));
  ASSERT_TRUE(PDF_ApplyPredictor(a.arena, doc, params, &data));
  EXPECT_EQ(S(data), std::string("\x01\x01\x01\x02\x02\x02", 6));
  params->dict.first->value = num(2);
  PDF_DictAppend(a.arena, params, Str8Lit("BitsPerComponent"), num(16));
  data = PushStr8Copy(a.arena, Str8Lit("\x01\x02\x03\x04\x05\x06"));
  ASSERT_TRUE(PDF_ApplyPredictor(a.arena, doc, params, &data));
  EXPECT_EQ(S(data), "\x01\x02\x03\x04\x05\x06");
  params->dict.last->value = num(3);
  EXPECT_FALSE(PDF_ApplyPredictor(a.arena, doc, params, &data));
  doc = stream_doc("/Filter /Fl /DecodeParms << /Predictor 2 /BitsPerComponent 3 >>", deflated);
  PdfDecodeStatus st = {};
  PDF_DecodeStream(a.arena, doc, PDF_GetObject(doc, 2, 0), &st);
  EXPECT_EQ(st.error, 8u);
}

// PNG predictor rows of every kind over random bytes, rows of 1 to 70 bytes and one long row,
// against the row filters computed here byte by byte.
TEST(PdfFilter, PngPredictorRowsMatchBytewiseUnfiltering) {
  TestArena a;
  PdfDocument *doc = pdf_test::Open(a.arena, CatalogFile({}));
  u32 seed = 99;
  auto next = [&]() { return seed = seed * 1103515245u + 12345u, (u8)(seed >> 16); };
  std::vector<u32> widths;
  for (u32 w = 1; w <= 70; w += 1) widths.push_back(w);
  widths.push_back(4099);
  for (u32 colors : {1u, 3u}) {
    for (u32 columns : widths) {
      u32 row = colors * columns, bpp = colors, rows = 9;
      std::string filtered;
      for (u32 r = 0; r < rows; r += 1) {
        // Up most often, as in images and cross-reference streams; every kind appears.
        u8 kind = r % 3 == 1 ? (u8)(r / 3 % 5) : 2;
        filtered += (char)kind;
        for (u32 i = 0; i < row; i += 1) filtered += (char)next();
      }
      std::vector<u8> want((size_t)rows * row);
      for (u32 r = 0; r < rows; r += 1) {
        const u8 *in = (const u8 *)filtered.data() + (size_t)r * (row + 1);
        u8 *cur = &want[(size_t)r * row];
        const u8 *up = r ? cur - row : 0;
        for (u32 i = 0; i < row; i += 1) {
          i32 left = i >= bpp ? cur[i - bpp] : 0, above = up ? up[i] : 0, corner = up && i >= bpp ? up[i - bpp] : 0;
          i32 p = left + above - corner, pa = abs(p - left), pb = abs(p - above), pc = abs(p - corner);
          i32 paeth = pa <= pb && pa <= pc ? left : (pb <= pc ? above : corner);
          i32 add[5] = {0, left, above, (left + above) / 2, paeth};
          cur[i] = (u8)(in[1 + i] + add[in[0]]);
        }
      }
      PdfObject *params = PDF_NewObject(a.arena, PdfObj_Dict);
      auto num = [&](i64 v) {
        PdfObject *o = PDF_NewObject(a.arena, PdfObj_Integer);
        o->integer = v;
        return o;
      };
      PDF_DictAppend(a.arena, params, Str8Lit("Predictor"), num(15));
      PDF_DictAppend(a.arena, params, Str8Lit("Colors"), num(colors));
      PDF_DictAppend(a.arena, params, Str8Lit("Columns"), num(columns));
      Str8 data = PushStr8Copy(a.arena, AsStr8(filtered));
      ASSERT_TRUE(PDF_ApplyPredictor(a.arena, doc, params, &data));
      ASSERT_EQ(data.size, want.size());
      EXPECT_EQ(memcmp(data.str, want.data(), want.size()), 0) << colors << " x " << columns;
    }
  }
}

TEST(PdfXref, EdgeCases) {
  TestArena a;
  // Two startxref keywords: the last is used (the first points nowhere useful).
  std::string file = Classic({{2, "(two)"}});
  std::string twice = file.substr(0, file.rfind("startxref")) + "startxref\n1\n" + file.substr(file.rfind("startxref"));
  PdfDocument *doc = Open(a.arena, twice);
  EXPECT_TRUE(doc->ok);
  EXPECT_EQ(doc->visited_section_count, 1u);
  // A trailer without Root after a good table: error 5, no recovery.
  std::string no_root = Classic({{2, "(two)"}});
  size_t r = no_root.find("/Root 1 0 R");
  no_root.replace(r, 11, "           ");
  doc = Open(a.arena, no_root);
  EXPECT_EQ(doc->error_code, 5u);
  // An unencrypted file with a non-Standard Encrypt filter: error 9.
  doc = Open(a.arena, Classic({{2, "<< /Filter /Other >>"}}, "/Encrypt 2 0 R"));
  EXPECT_EQ(doc->error_code, 9u);
}

TEST(PdfHostile, FailFastWithTheirCodes) {
  TestArena a;
  auto start = std::chrono::steady_clock::now();
  // Length referring to itself: the resolution fails, the stream ends at "endstream".
  PdfDocument *doc = Open(a.arena, Classic({{5, "<< /Length 5 0 R >>\nstream\nabc\nendstream"}}));
  ASSERT_TRUE(doc->ok);
  PdfObject *five = PDF_GetObject(doc, 5, 0);
  ASSERT_TRUE(five && five->type == PdfObj_Stream);
  EXPECT_EQ(five->dict.data_length, 3u);
  // Without "endstream" that object fails, nothing more.
  doc = Open(a.arena, Classic({{5, "<< /Length 5 0 R >>\nstream\nabc"}, {6, "(six)"}}));
  ASSERT_TRUE(doc->ok);
  EXPECT_EQ(PDF_GetObject(doc, 5, 0), nullptr);
  EXPECT_NE(PDF_GetObject(doc, 6, 0), nullptr);
  // An object stream whose own Filter is an object inside it: the inner reference fails and the
  // stream reads as unfiltered.
  std::string osdata = "9 0 (x)";
  doc = Open(a.arena, Classic({{8, "<< /Type /ObjStm /N 1 /First 4 /Filter 9 0 R /Length 7 >>\nstream\n" + osdata +
                                       "\nendstream"}}));
  doc->xref[9] = PdfXrefEntry{2, 8, 0, 0};
  PdfObject *nine = PDF_GetObject(doc, 9, 0);
  ASSERT_NE(nine, nullptr);
  EXPECT_EQ(S(PDF_Bytes(nine)), "x");

  // An object stream whose Length is an object inside it, with and without "endstream".
  doc = Open(a.arena, Classic({{8, "<< /Type /ObjStm /N 1 /First 4 /Length 9 0 R >>\nstream\n9 0 (y)\nendstream"}}));
  doc->xref[9] = PdfXrefEntry{2, 8, 0, 0};
  nine = PDF_GetObject(doc, 9, 0);
  ASSERT_NE(nine, nullptr);
  EXPECT_EQ(S(PDF_Bytes(nine)), "y");
  doc = Open(a.arena, Classic({{8, "<< /Type /ObjStm /N 1 /First 4 /Length 9 0 R >>\nstream\n9 0 (y)"}}));
  doc->xref[9] = PdfXrefEntry{2, 8, 0, 0};
  EXPECT_EQ(PDF_GetObject(doc, 9, 0), nullptr);
  EXPECT_EQ(doc->read_depth, 0u);

  // XRefStm = Prev = the same section; two sections naming each other.
  std::string file = Classic({{2, "(two)"}});
  u64 xref_at = file.find("xref\n");
  std::string self = file;
  self.replace(self.find("/Root 1 0 R"), 11, "/Root 1 0 R /XRefStm " + std::to_string(xref_at) + " /Prev " +
                                                  std::to_string(xref_at));
  doc = Open(a.arena, self);
  EXPECT_TRUE(doc->ok);
  EXPECT_EQ(doc->visited_section_count, 1u);

  // Two sections naming each other through Prev: each is read once.
  std::string pair = "%PDF-1.7\n1 0 obj\n<< /Type /Catalog >>\nendobj\n";
  u64 a_at = pair.size();
  std::string sec_a = "xref\n1 1\n0000000009 00000 n \ntrailer\n<< /Root 1 0 R /Prev BBBBBBBBBB >>\n";
  u64 b_at = a_at + sec_a.size();
  char num[16];
  snprintf(num, sizeof(num), "%010llu", (unsigned long long)b_at);
  sec_a.replace(sec_a.find("BBBBBBBBBB"), 10, num);
  snprintf(num, sizeof(num), "%010llu", (unsigned long long)a_at);
  std::string sec_b = "xref\n1 1\n0000000009 00000 n \ntrailer\n<< /Root 1 0 R /Prev " + std::string(num) + " >>\n";
  pair += sec_a + sec_b + "startxref\n" + std::to_string(a_at) + "\n%%EOF\n";
  doc = Open(a.arena, pair);
  EXPECT_TRUE(doc->ok);
  EXPECT_EQ(doc->visited_section_count, 2u);

  // W [9 9 9] fails the section; the open falls back to recovery.
  std::string w9 = "%PDF-1.7\n1 0 obj\n<< /Type /Catalog >>\nendobj\n";
  u64 xs = w9.size();
  w9 += "2 0 obj\n<< /Type /XRef /W [9 9 9] /Size 3 /Root 1 0 R /Length 27 >>\nstream\n" + std::string(27, '\1') +
        "\nendstream\nendobj\nstartxref\n" + std::to_string(xs) + "\n%%EOF\n";
  doc = Open(a.arena, w9);
  EXPECT_TRUE(doc->ok);
  EXPECT_EQ(doc->xref[2].offset, xs);

  // A classic subsection count of 2^40 fails its section.
  std::string huge_count = "%PDF-1.7\n1 0 obj\n<< /Type /Catalog >>\nendobj\n";
  u64 hx = huge_count.size();
  huge_count += "xref\n0 1099511627776\ntrailer << /Root 1 0 R >>\nstartxref\n" + std::to_string(hx) + "\n%%EOF\n";
  doc = Open(a.arena, huge_count);
  EXPECT_TRUE(doc->ok);  // through recovery

  // A filter array of a million entries; an ASCII85 stream of "z"s stops at 32 MiB.
  std::string million = "[";
  for (u32 i = 0; i < 1000000; i += 1) million += "/AHx ";
  std::string filters_file =
      Classic({{2, "<< /Filter " + million + "] /Length 2 >>\nstream\n41\nendstream"},
               {3, "<< /Filter /A85 /Length 10000000 >>\nstream\n" + std::string(10000000, 'z') + "\nendstream"}});
  auto case_start = std::chrono::steady_clock::now();
  doc = Open(a.arena, filters_file);
  ASSERT_TRUE(doc->ok);
  PdfDecodeStatus st = {};
  PDF_DecodeStream(a.arena, doc, PDF_GetObject(doc, 2, 0), &st);
  EXPECT_EQ(st.error, 8u);
  EXPECT_LT(Seconds(case_start), kRunawaySeconds);
  case_start = std::chrono::steady_clock::now();
  Str8 zs = PDF_DecodeStream(a.arena, doc, PDF_GetObject(doc, 3, 0), &st);
  EXPECT_TRUE(st.ok);
  EXPECT_EQ(zs.size, MB(32));
  EXPECT_LT(Seconds(case_start), kRunawaySeconds);

  // A million "1 0 obj" markers without "endobj".
  std::string markers = "%PDF-1.7\n";
  for (u32 i = 0; i < 1000000; i += 1) markers += "1 0 obj ";
  case_start = std::chrono::steady_clock::now();
  doc = Open(a.arena, markers);
  EXPECT_LT(Seconds(case_start), kRunawaySeconds);
  EXPECT_EQ(doc->error_code, 3u);  // objects but neither trailer nor catalog
  EXPECT_LT(Seconds(start), kRunawaySeconds);
}

TEST(PdfHostile, FlateBombFailsWhileInflating) {
  TestArena a;
  // 1 GiB of zeros, deflated in pieces.
  z_stream zs = {};
  deflateInit(&zs, 9);
  std::string zeros(MB(1), '\0'), packed;
  std::vector<unsigned char> out(MB(1));
  for (u32 i = 0; i < 1024; i += 1) {
    zs.next_in = (Bytef *)zeros.data();
    zs.avail_in = (uInt)zeros.size();
    do {
      zs.next_out = out.data();
      zs.avail_out = (uInt)out.size();
      deflate(&zs, i == 1023 ? Z_FINISH : Z_NO_FLUSH);
      packed.append((const char *)out.data(), out.size() - zs.avail_out);
    } while (zs.avail_in > 0 || (i == 1023 && zs.avail_out == 0));
  }
  deflateEnd(&zs);
  Str8 result;
  u64 before = ArenaPos(a.arena);
  auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(PDF_FlateDecode(a.arena, AsStr8(packed), MB(32), &result));
  EXPECT_LT(Seconds(start), kRunawaySeconds);
  EXPECT_EQ(ArenaPos(a.arena), before);
  EXPECT_FALSE(PDF_FlateDecode(a.arena, Str8Zero(), MB(32), &result));
}

TEST(PdfHostile, TruncatedAndFlippedFixtures) {
  std::vector<std::string> names;
  for (const auto &entry : std::filesystem::directory_iterator(raster_fixtures::FixtureDir("pdf"))) {
    if (entry.path().extension() == ".pdf") names.push_back(entry.path().filename().string());
  }
  EXPECT_GE(names.size(), 25u);
  for (const std::string &name : names) {
    std::string bytes = Fixture(name);
    TestArena a;
    u64 step = bytes.size() / 23 + 1;
    for (u64 cut = 0; cut < bytes.size(); cut += step) {
      u64 pos = ArenaPos(a.arena);
      PdfDocument *doc = Open(a.arena, bytes.substr(0, cut));
      for (u64 n = 0; doc->ok && n < doc->xref_capacity; n += 1) {
        PdfObject *o = PDF_GetObject(doc, (u32)n, 0);
        if (o && o->type == PdfObj_Stream) PDF_DecodeStream(a.arena, doc, o, 0);
      }
      ArenaPopTo(a.arena, pos);
    }
    for (u64 i = 0; i < bytes.size(); i += step) {
      std::string flipped = bytes;
      flipped[i] = (char)(flipped[i] ^ (1 << (i % 8)));
      u64 pos = ArenaPos(a.arena);
      PdfDocument *doc = Open(a.arena, flipped);
      for (u64 n = 0; doc->ok && n < doc->xref_capacity; n += 1) {
        PdfObject *o = PDF_GetObject(doc, (u32)n, 0);
        if (o && o->type == PdfObj_Stream) PDF_DecodeStream(a.arena, doc, o, 0);
      }
      ArenaPopTo(a.arena, pos);
    }
  }
}

}  // namespace

namespace {

TEST(PdfXref, PrevChainDepthAndLongTables) {
  TestArena a;
  // 70 classic sections, newest first; section i defines object 10 + i. Depth 0 to 64 are read.
  std::string file = "%PDF-1.7\n1 0 obj\n<< /Type /Catalog >>\nendobj\n";
  std::vector<u64> object_at(70), section_at(70);
  for (u32 i = 0; i < 70; i += 1) {
    object_at[i] = file.size();
    file += std::to_string(10 + i) + " 0 obj\n(" + std::to_string(i) + ")\nendobj\n";
  }
  // Written oldest first so each names the one before it.
  for (i32 i = 69; i >= 0; i -= 1) {
    section_at[i] = file.size();
    char row[32];
    snprintf(row, sizeof(row), "%010llu 00000 n \n", (unsigned long long)object_at[i]);
    file += "xref\n" + std::to_string(10 + i) + " 1\n" + row;
    if (i == 69) file += "1 1\n" + std::string("0000000009 00000 n \n");
    file += "trailer\n<< /Root 1 0 R ";
    if (i < 69) file += "/Prev " + std::to_string(section_at[i + 1]) + " ";
    file += ">>\n";
  }
  // Object 1 is defined only in the oldest section, beyond the depth cap: the newest section
  // gets it too so the catalog resolves.
  std::string newest = "xref\n1 1\n0000000009 00000 n \n10 1\n";
  char row[32];
  snprintf(row, sizeof(row), "%010llu 00000 n \n", (unsigned long long)object_at[0]);
  newest += std::string(row) + "trailer\n<< /Root 1 0 R /Prev " + std::to_string(section_at[1]) + " >>\n";
  u64 newest_at = file.size();
  file += newest + "startxref\n" + std::to_string(newest_at) + "\n%%EOF\n";
  PdfDocument *doc = Open(a.arena, file);
  ASSERT_TRUE(doc->ok) << S(doc->error_message);
  // The newest section (depth 0) plus sections 1 to 64 of the chain: objects 10 to 74.
  for (u32 n = 10; n < 80; n += 1) {
    EXPECT_EQ(PDF_GetObject(doc, n, 0) != nullptr, n <= 74) << n;
  }

  // A classic table longer than 256 KiB fails its section; recovery finds the objects, so the
  // table's wrong offset for object 2 is never used.
  std::string big = "%PDF-1.7\n";
  u64 one = big.size();
  big += "1 0 obj\n<< /Type /Catalog >>\nendobj\n2 0 obj\n(real)\nendobj\n";
  u64 table = big.size();
  big += "xref\n0 15000\n";
  for (u32 n = 0; n < 15000; n += 1) {
    snprintf(row, sizeof(row), "%010llu 00000 %c \n", (unsigned long long)(n <= 2 ? one : 0), n <= 2 ? 'n' : 'f');
    big += row;
  }
  big += "trailer\n<< /Root 1 0 R >>\nstartxref\n" + std::to_string(table) + "\n%%EOF\n";
  doc = Open(a.arena, big);
  ASSERT_TRUE(doc->ok);
  PdfObject *two = PDF_GetObject(doc, 2, 0);
  ASSERT_TRUE(two && two->type == PdfObj_String);
  EXPECT_EQ(S(PDF_Bytes(two)), "real");
}

}  // namespace

namespace {

TEST(PdfObjects, ExtentScanBudgetFallsBackToTheFixedWindow) {
  TestArena a;
  // Objects without "endobj": every extent search scans its whole window until the document's
  // budget is spent; later reads take the fixed 64 KiB window and still parse.
  std::string file = "%PDF-1.7\n";
  std::vector<u64> at;
  for (u32 n = 1; n <= 200; n += 1) {
    at.push_back(file.size());
    file += std::to_string(n) + " 0 obj\n" + (n == 1 ? "<< /Type /Catalog >>" : "(" + std::to_string(n) + ")") +
            "\n" + std::string(20000, ' ') + "\n";
  }
  file += "trailer\n<< /Root 1 0 R >>\n";
  PdfDocument *doc = Open(a.arena, file);
  ASSERT_TRUE(doc->ok) << S(doc->error_message);
  u64 budget_before = doc->extent_scan_budget;
  for (u32 n = 2; n <= 200; n += 1) {
    PdfObject *o = PDF_GetObject(doc, n, 0);
    ASSERT_TRUE(o && o->type == PdfObj_String) << n;
    EXPECT_EQ(S(PDF_Bytes(o)), std::to_string(n));
  }
  EXPECT_LT(doc->extent_scan_budget, budget_before);
  doc->extent_scan_budget = 0;
  EXPECT_EQ(PDF_ObjectExtent(doc, a.arena, at[5]), 0u);
  doc->object_cache[7] = 0;
  PdfObject *seven = PDF_GetObject(doc, 7, 0);
  ASSERT_TRUE(seven && seven->type == PdfObj_String);
}

}  // namespace

namespace {

TEST(PdfFilters, LzwCodePastTheNextFreeCode) {
  TestArena a;
  // 9-bit codes A, 300 (past the next free code 258), B, end: the bad code repeats the previous
  // string and leaves an undefined previous code, which reads as empty.
  u32 codes[] = {65, 300, 66, 257};
  std::string bits;
  u64 acc = 0;
  u32 n = 0;
  for (u32 c : codes) {
    acc = (acc << 9) | c;
    n += 9;
    while (n >= 8) {
      bits += (char)((acc >> (n - 8)) & 255);
      n -= 8;
    }
  }
  if (n) bits += (char)((acc << (8 - n)) & 255);
  Str8 out = PDF_LzwDecode(a.arena, AsStr8(bits), MB(32), 1);
  EXPECT_EQ(S(out), "AAAB");
}

}  // namespace

namespace {

// The small hostile fixtures (make_fixtures.py): each opens or fails with its code within a
// second, and every object it lists resolves or fails without a sanitizer report.
TEST(PdfHostile, CommittedFixtures) {
  struct Case {
    const char *name;
    u32 ok;
    u32 error;
    u32 sections;
  };
  Case cases[] = {
      {"hostile_self_length.pdf", 1, 0, 1},   {"hostile_objstm_self_length.pdf", 1, 0, 1},
      {"hostile_xref_self_loop.pdf", 1, 0, 1}, {"hostile_xref_pair_loop.pdf", 1, 0, 2},
      {"hostile_w999.pdf", 1, 0, 1},           {"hostile_nested300.pdf", 1, 0, 1},
      {"hostile_subsection_2_40.pdf", 1, 0, 1},
  };
  for (const Case &c : cases) {
    TestArena a;
    auto start = std::chrono::steady_clock::now();
    PdfDocument *doc = Open(a.arena, Fixture(c.name));
    EXPECT_EQ(doc->ok, c.ok) << c.name;
    EXPECT_EQ(doc->error_code, c.error) << c.name;
    EXPECT_EQ(doc->visited_section_count, c.sections) << c.name;
    for (u64 n = 0; n < doc->xref_capacity; n += 1) {
      PdfObject *o = PDF_GetObject(doc, (u32)n, 0);
      if (o && o->type == PdfObj_Stream) PDF_DecodeStream(a.arena, doc, o, 0);
    }
    EXPECT_EQ(doc->read_depth, 0u) << c.name;
    EXPECT_LT(Seconds(start), kRunawaySeconds) << c.name;
  }
  TestArena a;
  PdfDocument *doc = Open(a.arena, Fixture("hostile_self_length.pdf"));
  EXPECT_EQ(PDF_GetObject(doc, 5, 0)->dict.data_length, 3u);
  doc = Open(a.arena, Fixture("hostile_objstm_self_length.pdf"));
  EXPECT_EQ(S(PDF_Bytes(PDF_GetObject(doc, 9, 0))), "y");
  doc = Open(a.arena, Fixture("hostile_nested300.pdf"));
  EXPECT_EQ(PDF_GetObject(doc, 5, 0), nullptr);
  EXPECT_NE(PDF_GetObject(doc, 4, 0), nullptr);
}

}  // namespace
