// The document record's limits and errors, the byte source over segments and the lexer.
#include <vector>

#include "tw_pdf/pdf_test_support.h"

using namespace pdf_test;

namespace {

// Checks the PDF reader from raw bytes up to parsed objects. The lexer test flattens a token
// stream into Tok values that own their text and compares them with a table. The parser test feeds
// PDF_ParseObject a first token by hand, prints the result through Describe, then parses once more
// to see where the lexer was left. The document tests pin default limits and the error code that
// opening reports, and the source test fills a PdfDocument by hand over stack buffers. No state
// passes from one test to another.
struct Tok {
  u32 kind;
  std::string text;
  i64 integer;
  f64 real;
};

// The arena dies on return, so token text is copied into std::string first. The cap of 100 tokens
// ends the loop even if the lexer stops advancing; the oversized result then fails the caller's
// size check.
std::vector<Tok> Lex(const std::string &bytes) {
  TestArena a;
  PdfLexer lx = PDF_LexerMake(AsStr8(bytes));
  std::vector<Tok> out;
  for (int guard = 0; guard < 100; guard += 1) {
    PdfToken t = PDF_NextToken(a.arena, &lx);
    if (t.kind == PdfToken_End) break;
    Tok k = {t.kind, "", t.integer, t.real};
    // Text is kept for these three kinds and left empty for the rest, which is why the number and
    // bracket rows of the table expect "".
    if (t.kind == PdfToken_String || t.kind == PdfToken_Name || t.kind == PdfToken_Keyword) k.text = S(t.text);
    out.push_back(k);
  }
  return out;
}

TEST(PdfDocument, LimitsAndMessages) {
  PdfLimits l = PDF_DefaultLimits();
  EXPECT_EQ(l.max_file_bytes, 536870912u);
  EXPECT_EQ(l.max_objects, 4194304u);
  EXPECT_EQ(l.reserved0, 65536u);
  EXPECT_EQ(l.max_decoded_stream_bytes, 33554432u);
  EXPECT_EQ(l.reserved1, 200u);
  EXPECT_EQ(l.operator_budget, 524288u);
  EXPECT_EQ(l.max_nesting_depth, 256u);
  EXPECT_EQ(l.max_reference_chain, 64u);
  EXPECT_EQ(l.max_collection_entries, 1048576u);
  struct {
    u32 code;
    const char *message;
  } cases[] = {{1, "not a PDF (missing %PDF- header)"},
               {3, "bad cross-reference"},
               {5, "bad trailer"},
               {9, "encrypted (bad password or unsupported handler)"},
               {10, "decode limit exceeded"}};
  for (auto &c : cases) EXPECT_EQ(S(PDF_ErrorMessage(c.code)), c.message);
}

TEST(PdfDocument, OpenErrorsStopAtTheFirst) {
  TestArena a;
  // Larger than 512 MiB: refused by size before any byte is read (the bytes are never touched).
  Str8 huge = Str8Make((const u8 *)1, MB(512) + 1);
  // The length is 536870913, one above the default max_file_bytes. Address 1 is not readable, so a
  // size check placed after the first read would crash here instead of reporting code 10.
  PdfDocument *doc = PDF_DocumentFromBytes(a.arena, huge, Str8Zero());
  EXPECT_FALSE(PDF_OpenDocument(doc));
  EXPECT_EQ(doc->error_code, 10u);
  EXPECT_EQ(S(doc->error_message), "decode limit exceeded");

  doc = Open(a.arena, "");
  EXPECT_EQ(doc->error_code, 1u);
  // The header starts at offset 1024 and must give the same code as an empty file, so the search
  // for it may not reach that far.
  doc = Open(a.arena, std::string(1024, ' ') + "%PDF-1.4");
  EXPECT_EQ(doc->error_code, 1u);
  // The header is accepted here, so the failure has to come from the later step: code 3, with ok
  // at 0 and the catalog still null.
  doc = Open(a.arena, "%PDF-1.4\nno objects and no table\n");
  EXPECT_EQ(doc->ok, 0u);
  EXPECT_EQ(doc->error_code, 3u);
  EXPECT_EQ(S(doc->error_message), "bad cross-reference");
  EXPECT_EQ(doc->catalog, nullptr);
}

TEST(PdfLexer, TokenTable) {
  struct Case {
    const char *input;
    std::vector<Tok> want;
  };
  const u32 I = PdfToken_Integer, R = PdfToken_Real, St = PdfToken_String, N = PdfToken_Name, K = PdfToken_Keyword;
  // Malformed input still yields tokens. A lone hex digit is padded with a zero (<7> is 0x70) and
  // a non-hex character is skipped (<4G8> is 0x48). An octal escape takes at most three digits, so
  // \0611 is the character 1 followed by a literal 1. An incomplete # escape stays as written, a
  // second decimal point ends the value but not the token, and a bare minus is the integer 0.
  std::vector<Case> cases = {
      {"<< /A 1 >>", {{PdfToken_DictOpen, "", 0, 0}, {N, "A", 0, 0}, {I, "", 1, 0}, {PdfToken_DictClose, "", 0, 0}}},
      {"<48 65 6C6c 6F>", {{St, "Hello", 0, 0}}},
      {"<48656C6C6F>", {{St, "Hello", 0, 0}}},
      {"<7>", {{St, "\x70", 0, 0}}},
      {"<4G8>", {{St, "\x48", 0, 0}}},
      {"(a(b)c)", {{St, "a(b)c", 0, 0}}},
      {"(\\101\\0611)", {{St, "A11", 0, 0}}},
      {"(x\\", {{St, "x", 0, 0}}},
      {"(a\\\r\nb\\nc\\q)", {{St, "ab\ncq", 0, 0}}},
      {"/A#42", {{N, "AB", 0, 0}}},
      {"/A#4", {{N, "A#4", 0, 0}}},
      {"/A/B", {{N, "A", 0, 0}, {N, "B", 0, 0}}},
      {"-", {{I, "", 0, 0}}},
      {"+.5", {{R, "", 0, 0.5}}},
      {"1.5.2", {{R, "", 0, 1.5}}},
      {"\xF5x 7", {{K, "\xF5x", 0, 0}, {I, "", 7, 0}}},
      {"% comment\r\n42", {{I, "", 42, 0}}},
      {"> ) {", {{K, ">", 0, 0}, {K, ")", 0, 0}, {K, "{", 0, 0}}},
      {"[-3 obj]", {{PdfToken_ArrayOpen, "", 0, 0}, {I, "", -3, 0}, {K, "obj", 0, 0}, {PdfToken_ArrayClose, "", 0, 0}}},
  };
  for (const Case &c : cases) {
    std::vector<Tok> got = Lex(c.input);
    // This has to be an ASSERT: the loop below indexes c.want by the size of got.
    ASSERT_EQ(got.size(), c.want.size()) << c.input;
    for (size_t i = 0; i < got.size(); i += 1) {
      EXPECT_EQ(got[i].kind, c.want[i].kind) << c.input << " token " << i;
      EXPECT_EQ(got[i].text, c.want[i].text) << c.input << " token " << i;
      // Numeric fields are compared just for the kind that uses them; the zeros in the other rows
      // are fillers.
      if (c.want[i].kind == I) {
        EXPECT_EQ(got[i].integer, c.want[i].integer) << c.input;
      }
      if (c.want[i].kind == R) {
        EXPECT_DOUBLE_EQ(got[i].real, c.want[i].real) << c.input;
      }
    }
  }
}

// Gives an object a short text form so that whole trees compare as strings, recursing into arrays.
// A null pointer becomes "none", which the parser test uses for the end of input. Reals print as
// "f" without their value, and types not listed, such as dictionaries, as "?".
std::string Describe(PdfObject *o) {
  if (!o) return "none";
  switch (o->type) {
    case PdfObj_Integer: return "i" + std::to_string(o->integer);
    case PdfObj_Real: return "f";
    case PdfObj_Ref: return "r" + std::to_string(o->ref.number) + "." + std::to_string(o->ref.generation);
    case PdfObj_Name: return "/" + S(PDF_Bytes(o));
    case PdfObj_String: return "(" + S(PDF_Bytes(o)) + ")";
    case PdfObj_Array: {
      std::string out = "[";
      for (u64 i = 0; i < o->array.count; i += 1) out += (i ? " " : "") + Describe(o->array.items[i]);
      return out + "]";
    }
    default: return "?";
  }
}

// An integer is a reference only when an integer generation and the keyword R alone follow,
// across comments and white space; otherwise the parse resumes right after it.
TEST(PdfParser, IntegersAndReferences) {
  struct Case {
    const char *input;
    const char *object;
    const char *next;  // the object after it, or "none"
  };
  // The generation is kept in 16 bits: -2 wraps to 65534, and 65537 to 1. In "1 0 Rx" the keyword
  // is Rx, not R, so 1 and 0 come out as two integers, while a delimiter as in "R/N" or "R(s)"
  // does end the keyword.
  const Case cases[] = {
      {"1 0 R", "r1.0", "none"},          {"1 0R", "r1.0", "none"},
      {"1 0 Rx", "i1", "i0"},             {"1 0 R/N", "r1.0", "/N"},
      {"1 0 R(s)", "r1.0", "(s)"},        {"1 0.5 R", "i1", "f"},
      {"1 .5 R", "i1", "f"},              {"1 +0 R", "r1.0", "none"},
      {"1 -2 R", "r1.65534", "none"},     {"1 %c\n 0 %d\r R", "r1.0", "none"},
      {"1 0", "i1", "i0"},                {"1", "i1", "none"},
      {"1 2 3", "i1", "i2"},              {"7 65537 R", "r7.1", "none"},
      {"1 0 obj", "i1", "i0"},            {"3 0 R 4", "r3.0", "i4"},
      {"1 0 %c\nR", "r1.0", "none"},     {"1 2 /R", "i1", "i2"},
      {"[1 0 R 2 3 4 0 R]", "[r1.0 i2 i3 r4.0]", "none"},
      {"[0 0 0 0 0]", "[i0 i0 i0 i0 i0]", "none"},
  };
  for (const Case &c : cases) {
    TestArena a;
    PdfLimits limits = PDF_DefaultLimits();
    PdfLexer lx = PDF_LexerMake(Str8C(c.input));
    u32 ok = 1;
    // The caller reads the first token and the parser takes the rest from the lexer. To tell an
    // integer from a reference it has to look past the number, and must put the lexer back when no
    // reference follows.
    PdfObject *o = PDF_ParseObject(a.arena, &lx, &limits, 0, PDF_NextToken(a.arena, &lx), &ok);
    EXPECT_TRUE(ok) << c.input;
    EXPECT_EQ(Describe(o), c.object) << c.input;
    // This read shows where the parse left the lexer: at 0 after "1 0 Rx", at /N after "1 0 R/N".
    PdfToken t = PDF_NextToken(a.arena, &lx);
    PdfObject *next = t.kind == PdfToken_End ? 0 : PDF_ParseObject(a.arena, &lx, &limits, 0, t, &ok);
    EXPECT_EQ(Describe(next), c.next) << c.input;
  }
}

TEST(PdfSource, SegmentsAndRanges) {
  TestArena a;
  PdfDocument *doc = PushStruct(a.arena, PdfDocument);
  doc->arena = a.arena;
  u8 one[4] = {'a', 'b', 'c', 'd'}, two[4] = {'e', 'f', 'g', 'h'}, three[2] = {'x', 'y'};
  // Logical offsets 0 to 7 are contiguous although they lie in two buffers, 8 and 9 belong to no
  // segment, and 10 and 11 are in the third.
  PdfSegment segs[3] = {{0, 4, one}, {4, 4, two}, {10, 2, three}};
  doc->segments = segs;
  doc->segment_count = 3;
  doc->file_size = 12;
  EXPECT_EQ(PDF_SourceFindSegment(doc, 5), 1);
  // The count runs on across touching segments: 2 bytes left in the first plus 4 in the second,
  // ending at the gap.
  EXPECT_EQ(PDF_SourceBytesAvailable(doc, 2), 6u);
  EXPECT_EQ(PDF_SourceBytesAvailable(doc, 8), 0u);
  EXPECT_EQ(PDF_SourceBytesAvailable(doc, 11), 1u);
  // A range inside one segment comes back as a view of that segment's own bytes, so the segment
  // must outlive it. The next read straddles two buffers and has to be joined elsewhere.
  Str8 span = PDF_SourceRead(a.arena, doc, 1, 2);
  EXPECT_EQ(span.str, one + 1);
  Str8 joined = PDF_SourceRead(a.arena, doc, 2, 4);
  EXPECT_EQ(S(joined), "cdef");
  EXPECT_NE(joined.str, one + 2);
  EXPECT_EQ(PDF_SourceRead(a.arena, doc, 6, 3).size, 0u);    // the gap at 8
  EXPECT_EQ(PDF_SourceRead(a.arena, doc, 11, 2).size, 0u);   // past the logical size
  // An empty range succeeds even beyond the end. In the next check, U64Max + 2 would wrap to 1 and
  // look in range if the end were computed by plain addition.
  EXPECT_TRUE(PDF_SourceEnsureRange(doc, 100, 0));
  EXPECT_FALSE(PDF_SourceEnsureRange(doc, U64Max, 2));
}

}  // namespace
