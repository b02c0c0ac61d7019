// Fonts embedded by real producers (cairo, Ghostscript pdfwrite) measured against poppler's
// pdftotext: a small text-state walker over the page's content places every glyph with the
// font records' widths and reads it through the fonts' Unicode maps; each word's start must lie
// within half a point of pdftotext's word box and the text must equal pdftotext's, with the
// ToUnicode entries present and removed. Also the TrueType cmap reader against fontTools.
#include <math.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tw_pdf/pdf_test_support.h"
#include "tw_protocols/pdf/pdf_font_program.h"
#include "tw_protocols/pdf/pdf_raster.h"

using namespace pdf_test;

namespace {

struct PlacedGlyph {
  f64 x, y;
  u32 unicode;
  f64 end_x;  // where the next glyph would start without adjustment
};

struct TextState {
  f64 ctm[6] = {1, 0, 0, 1, 0, 0};
  PdfFont *font = 0;
  f64 tfs = 0, tc = 0, tw = 0, th = 1, tl = 0, ts = 0;
};

struct Operand {
  PdfToken token;
  std::vector<PdfToken> array;
  bool is_array = false;
};

void Translate(f64 m[6], f64 tx, f64 ty) {
  f64 t[6] = {1, 0, 0, 1, tx, ty}, out[6];
  PDF_MatrixConcat(out, t, m);
  memcpy(m, out, sizeof(out));
}

f64 Num(const Operand &o) { return o.token.kind == PdfToken_Integer ? (f64)o.token.integer : o.token.real; }

// Places the glyphs of the first page's content: only the text operators and cm, q and Q.
// Also collects the text of every shown string read through its font.
std::vector<PlacedGlyph> PlaceGlyphs(Arena *arena, PdfDocument *doc, std::string *run_text) {
  std::vector<PlacedGlyph> out;
  PdfObject *pages = PDF_DictGet(doc, doc->catalog, Str8C("Pages"));
  PdfObject *kids = PDF_DictGet(doc, pages, Str8C("Kids"));
  PdfObject *page = PDF_ResolveObject(doc, kids->array.items[0]);
  PdfObject *resources = PDF_DictGet(doc, page, Str8C("Resources"));
  PdfObject *fonts = PDF_DictGet(doc, resources, Str8C("Font"));
  PdfObject *contents = PDF_DictGet(doc, page, Str8C("Contents"));
  std::string content;
  std::vector<PdfObject *> streams;
  if (contents->type == PdfObj_Array) {
    for (u64 i = 0; i < contents->array.count; i += 1) streams.push_back(PDF_ResolveObject(doc, contents->array.items[i]));
  } else {
    streams.push_back(contents);
  }
  for (PdfObject *s : streams) {
    PdfDecodeStatus status = {};
    content += S(PDF_DecodeStream(arena, doc, s, &status)) + "\n";
  }
  PdfLexer lexer = PDF_LexerMake(AsStr8(content));
  PdfFont *cache = 0;
  std::vector<TextState> stack;
  TextState gs;
  f64 tm[6] = {1, 0, 0, 1, 0, 0}, tlm[6] = {1, 0, 0, 1, 0, 0};
  std::vector<Operand> ops;
  auto show = [&](Str8 text) {
    *run_text += S(PDF_FontTextUnicode(arena, gs.font, text));
    u64 at = 0;
    u32 code = 0;
    while (true) {
      u64 before = at;
      if (!PDF_FontNextCode(gs.font, text, &at, &code)) break;
      f64 trm[6];
      PDF_TextRenderingMatrix(trm, gs.tfs, gs.th, gs.ts, tm, gs.ctm);
      Translate(tm, PDF_FontTextAdvance(gs.font, Str8Make(text.str + before, at - before), gs.tfs, gs.tc, gs.tw, gs.th),
                0);
      f64 next[6];
      PDF_TextRenderingMatrix(next, gs.tfs, gs.th, gs.ts, tm, gs.ctm);
      out.push_back(PlacedGlyph{trm[4], trm[5], PDF_FontCodeToUnicode(gs.font, code), next[4]});
    }
  };
  for (;;) {
    PdfToken t = PDF_NextToken(arena, &lexer);
    if (t.kind == PdfToken_End) break;
    if (t.kind == PdfToken_ArrayOpen) {
      Operand o;
      o.is_array = true;
      for (;;) {
        PdfToken e = PDF_NextToken(arena, &lexer);
        if (e.kind == PdfToken_End || e.kind == PdfToken_ArrayClose) break;
        o.array.push_back(e);
      }
      ops.push_back(o);
      continue;
    }
    if (t.kind != PdfToken_Keyword) {
      Operand o;
      o.token = t;
      ops.push_back(o);
      continue;
    }
    std::string op = S(t.text);
    size_t n = ops.size();
    if (op == "q") stack.push_back(gs);
    else if (op == "Q" && !stack.empty()) gs = stack.back(), stack.pop_back();
    else if (op == "cm" && n >= 6) {
      f64 m[6], r[6];
      for (int i = 0; i < 6; i += 1) m[i] = Num(ops[n - 6 + i]);
      PDF_MatrixConcat(r, m, gs.ctm);
      memcpy(gs.ctm, r, sizeof(r));
    } else if (op == "BT") {
      f64 id[6] = {1, 0, 0, 1, 0, 0};
      memcpy(tm, id, sizeof(id));
      memcpy(tlm, id, sizeof(id));
    } else if (op == "Tf" && n >= 2) {
      PdfObject *f = PDF_DictGet(doc, fonts, ops[n - 2].token.text);
      gs.font = PDF_LoadFont(arena, doc, f, &cache);
      gs.tfs = Num(ops[n - 1]);
    } else if ((op == "Td" || op == "TD") && n >= 2) {
      if (op == "TD") gs.tl = -Num(ops[n - 1]);
      Translate(tlm, Num(ops[n - 2]), Num(ops[n - 1]));
      memcpy(tm, tlm, sizeof(tm));
    } else if (op == "Tm" && n >= 6) {
      for (int i = 0; i < 6; i += 1) tlm[i] = Num(ops[n - 6 + i]);
      memcpy(tm, tlm, sizeof(tm));
    } else if (op == "T*") {
      Translate(tlm, 0, -gs.tl);
      memcpy(tm, tlm, sizeof(tm));
    } else if (op == "Tc" && n >= 1) gs.tc = Num(ops[n - 1]);
    else if (op == "Tw" && n >= 1) gs.tw = Num(ops[n - 1]);
    else if (op == "Tz" && n >= 1) gs.th = Num(ops[n - 1]) / 100;
    else if (op == "TL" && n >= 1) gs.tl = Num(ops[n - 1]);
    else if (op == "Ts" && n >= 1) gs.ts = Num(ops[n - 1]);
    else if (op == "Tj" && n >= 1) show(ops[n - 1].token.text);
    else if ((op == "'" || op == "\"") && n >= 1) {
      if (op == "\"" && n >= 3) gs.tw = Num(ops[n - 3]), gs.tc = Num(ops[n - 2]);
      Translate(tlm, 0, -gs.tl);
      memcpy(tm, tlm, sizeof(tm));
      show(ops[n - 1].token.text);
    } else if (op == "TJ" && n >= 1 && ops[n - 1].is_array) {
      for (const PdfToken &e : ops[n - 1].array) {
        if (e.kind == PdfToken_String) show(e.text);
        else if (e.kind == PdfToken_Integer || e.kind == PdfToken_Real) {
          f64 v = e.kind == PdfToken_Integer ? (f64)e.integer : e.real;
          Translate(tm, -v / 1000 * gs.tfs * gs.th, 0);
        }
      }
    }
    ops.clear();
  }
  return out;
}

std::string Utf8(u32 c) {
  u8 buf[4];
  u32 n = UTF8Encode(buf, c);
  return std::string((const char *)buf, n);
}

struct Word {
  f64 x, y;
  std::string text;
};

// Words as pdftotext splits them on these pages: at spaces, changes of line and gaps of more
// than a point (overlaps join).
std::vector<Word> Words(const std::vector<PlacedGlyph> &glyphs, f64 page_top) {
  std::vector<Word> words;
  bool open = false;
  f64 line_y = 0, end_x = 0;
  for (const PlacedGlyph &g : glyphs) {
    if (g.unicode == ' ' || g.unicode == 0xA0) {
      open = false;
      continue;
    }
    bool gap = g.x - end_x > 1;
    end_x = g.end_x;
    if (!open || gap || fabs(g.y - line_y) > 0.01) {
      words.push_back(Word{g.x, page_top - g.y, ""});
      line_y = g.y;
      open = true;
    }
    words.back().text += Utf8(g.unicode);
  }
  return words;
}

std::vector<Word> ReadWords(const std::string &name) {
  std::ifstream in(raster_fixtures::FixtureDir("pdf") + name);
  std::vector<Word> words;
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream row(line);
    Word w;
    row >> w.x >> w.y;
    std::getline(row >> std::ws, w.text);
    words.push_back(w);
  }
  return words;
}

// Without white space and, when asked, without other control characters.
std::string WithoutSpace(const std::string &s, bool drop_controls = false) {
  std::string out;
  for (char c : s)
    if (!isspace((unsigned char)c) && c != '\f' && !(drop_controls && (unsigned char)c < 0x20)) out += c;
  return out;
}

struct FontPage {
  const char *pdf;
  const char *words;  // null: the words are not split where pdftotext splits them
  const char *text;
  bool drop_controls;  // pdftotext writes the CIDs of fonts without a Unicode map as code points
};

TEST(PdfFontReference, WordStartsAndTextMatchPdftotext) {
  // Without ToUnicode, cairo's CID subsets carry no cmap: their glyphs read as nothing here,
  // while pdftotext writes each CID as a code point (control characters on this page); the
  // words are placed as in the file with ToUnicode.
  const FontPage pages[] = {
      {"font_cairo_tt.pdf", "font_cairo_tt", "font_cairo_tt", false},
      {"font_cairo_tt_nounicode.pdf", "font_cairo_tt_nounicode", "font_cairo_tt_nounicode", false},
      {"font_cairo_cid.pdf", "font_cairo_cid", "font_cairo_cid", false},
      {"font_cairo_cid_nounicode.pdf", 0, "font_cairo_cid_nounicode", true},
      {"font_gs.pdf", "font_gs", "font_gs", false},
      {"font_gs_nounicode.pdf", "font_gs_nounicode", "font_gs_nounicode", false},
      {"font_cid_cmap.pdf", "font_cid_cmap", "font_cid_cmap", false},
      {"font_cid_gidmap.pdf", "font_cid_gidmap", "font_cid_gidmap", false},
      // Type3 widths pass through the FontMatrix (0.01 here for T2), as poppler places them.
      {"font_type3.pdf", "font_type3", "font_type3", false},
  };
  for (const FontPage &p : pages) {
    SCOPED_TRACE(p.pdf);
    TestArena arena;
    PdfDocument *doc = Open(arena.arena, Fixture(p.pdf));
    ASSERT_TRUE(doc->ok);
    std::string run_text;
    std::vector<PlacedGlyph> glyphs = PlaceGlyphs(arena.arena, doc, &run_text);
    if (p.words) {
      std::vector<Word> got = Words(glyphs, 200);
      std::vector<Word> want = ReadWords(std::string(p.words) + ".words");
      ASSERT_EQ(got.size(), want.size());
      for (size_t i = 0; i < want.size(); i += 1) {
        EXPECT_EQ(got[i].text, want[i].text) << "word " << i;
        EXPECT_NEAR(got[i].x, want[i].x, 0.5) << want[i].text;
      }
    }
    std::string text;
    for (const PlacedGlyph &g : glyphs)
      if (g.unicode) text += Utf8(g.unicode);
    std::string want = WithoutSpace(Fixture(std::string(p.text) + ".txt"), p.drop_controls);
    EXPECT_EQ(WithoutSpace(text), want);
    EXPECT_EQ(WithoutSpace(run_text), want);
  }
}

TEST(PdfFontReference, TrueTypeCmapMatchesFontTools) {
  TestArena arena;
  std::string program = Fixture("dejavu_subset.ttf");
  u32 *codes = 0, *glyphs = 0;
  u64 count = 0;
  ASSERT_TRUE(PDF_TrueTypeFindCmap(arena.arena, AsStr8(program), &codes, &glyphs, &count));
  std::ifstream in(raster_fixtures::FixtureDir("pdf") + "dejavu_subset.cmap");
  std::vector<std::pair<u32, u32>> want;
  u32 c, g;
  while (in >> c >> g) want.push_back({c, g});
  ASSERT_EQ(count, want.size());
  for (u64 i = 0; i < count; i += 1) {
    EXPECT_EQ(codes[i], want[i].first);
    EXPECT_EQ(glyphs[i], want[i].second);
  }
}

}  // namespace
