// The PDF reader on a large file from qpdf --object-streams=generate (about 40,000 objects in
// object streams, a flate stream every tenth object): open, resolve every object and decode
// every stream; beside it qpdf --check on the same file. The goal is half qpdf's time.
// And the fill rasteriser on a fills-heavy letter page (make_pdf_fills.py: 4000 overlapping
// curves and polygons, no strokes) filled from its plain path list into 816 × 1056, beside
// pdftoppm -r 96 -aa no -aaVector no on the same page as a PDF. The goal is a quarter of
// pdftoppm's time. Beside them the same page end to end through PDF_DecodeFirstPage (open, page
// tree, content interpreter, display list, fills), whose goal is half pdftoppm's time. And two
// pages of make_pdf_photo_patterns.py end to end beside the same pdftoppm command: one large JPEG
// photo (goal: within 1.2 times pdftoppm's time, the JPEG decode dominating) and a page of
// shading and tiling pattern fills (goal: half). And two text pages end to end beside the same
// pdftoppm command: 10,300 Type3 glyphs of filled paths (goal: within pdftoppm's time) and a
// dense page of a Type0 font over the fixtures' DejaVu subset, whose text is measured and
// recorded but not drawn (goal: half).
#include <benchmark/benchmark.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>
#include <zlib.h>

#include <chrono>
#include <sstream>
#include <string>
#include <vector>

#include "tw_base/arena.h"
#include "tw_base/thread_ctx.h"
#include "tw_protocols/pdf/pdf_filter.h"
#include "tw_protocols/pdf/pdf_raster.h"
#include "tw_protocols/pdf/pdf_render.h"
#include "tw_protocols/raster/raster_image.h"
#include "tw_protocols/pdf/pdf_xref.h"

namespace {

const u32 kObjects = 40000;

std::string ReadFile(const std::string &path) {
  std::string data;
  FILE *f = fopen(path.c_str(), "rb");
  if (!f) return data;
  char buffer[65536];
  size_t n;
  while ((n = fread(buffer, 1, sizeof(buffer), f)) > 0) data.append(buffer, n);
  fclose(f);
  return data;
}

// The big file's path, made once per run in a temporary folder.
const std::string &BigFile() {
  static std::string path;
  if (!path.empty()) return path;
  char dir[] = "/tmp/orlet_pdf_bench_XXXXXX";
  if (!mkdtemp(dir)) return path;
  std::string base = std::string(dir) + "/base.pdf";
  std::string out = "%PDF-1.7\n";
  std::string offsets;
  char row[64];
  auto add = [&](const std::string &body) {
    snprintf(row, sizeof(row), "%010zu 00000 n \n", out.size());
    offsets += row;
    return body;
  };
  std::string refs;
  for (u32 n = 4; n < 4 + kObjects; n += 1) refs += std::to_string(n) + " 0 R ";
  out += add("") + "1 0 obj\n<< /Type /Catalog /Pages 2 0 R /All 3 0 R >>\nendobj\n";
  out += add("") + "2 0 obj\n<< /Type /Pages /Kids [] /Count 0 >>\nendobj\n";
  out += add("") + "3 0 obj\n[" + refs + "]\nendobj\n";
  for (u32 n = 4; n < 4 + kObjects; n += 1) {
    out += add("") + std::to_string(n) + " 0 obj\n";
    if (n % 10 == 0) {
      std::string text;
      for (u32 k = 0; k < 40; k += 1) text += "q 1 0 0 1 " + std::to_string(n + k) + " 0 cm (row) Tj Q\n";
      std::string packed(compressBound(text.size()), '\0');
      uLongf size = packed.size();
      compress((Bytef *)&packed[0], &size, (const Bytef *)text.data(), text.size());
      packed.resize(size);
      out += "<< /Filter /FlateDecode /Length " + std::to_string(size) + " >>\nstream\n" + packed + "\nendstream";
    } else {
      out += "<< /Kind /Leaf /N " + std::to_string(n) + " /Name (object " + std::to_string(n) +
             ") /Box [0 0 612.5 792] >>";
    }
    out += "\nendobj\n";
  }
  u64 xref = out.size();
  out += "xref\n0 " + std::to_string(4 + kObjects) + "\n0000000000 65535 f \n" + offsets;
  out += "trailer\n<< /Size " + std::to_string(4 + kObjects) + " /Root 1 0 R >>\nstartxref\n" + std::to_string(xref) +
         "\n%%EOF\n";
  FILE *f = fopen(base.c_str(), "wb");
  if (!f) return path;
  fwrite(out.data(), 1, out.size(), f);
  fclose(f);
  std::string big = std::string(dir) + "/big.pdf";
  std::string command = "qpdf --object-streams=generate " + base + " " + big;
  int status = system(command.c_str());
  unlink(base.c_str());
  if (status != 0) return path;
  path = big;
  return path;
}

void BM_PdfOpenResolveDecode(benchmark::State &state) {
  if (!ThreadCtx_Get()) ThreadCtx_Set(ThreadCtx_Alloc());
  std::string bytes = ReadFile(BigFile());
  if (bytes.empty()) {
    state.SkipWithError("qpdf is needed to make the file");
    return;
  }
  u64 objects = 0, streams = 0, decoded = 0;
  for (auto _ : state) {
    // A fresh arena per document, as the first-page entry's caller gives one.
    Arena *arena = ArenaAllocDefault();
    PdfDocument *doc = PDF_DocumentFromBytes(arena, Str8Make(bytes.data(), bytes.size()), Str8Zero());
    if (!PDF_OpenDocument(doc)) {
      state.SkipWithError("open failed");
      ArenaRelease(arena);
      break;
    }
    objects = streams = decoded = 0;
    for (u64 n = 1; n < doc->xref_capacity; n += 1) {
      PdfObject *o = PDF_GetObject(doc, (u32)n, 0);
      if (!o) continue;
      objects += 1;
      if (o->type == PdfObj_Stream) {
        PdfDecodeStatus status = {};
        Str8 data = PDF_DecodeStream(arena, doc, o, &status);
        streams += 1;
        decoded += data.size;
      }
    }
    benchmark::DoNotOptimize(decoded);
    ArenaRelease(arena);
  }
  state.counters["objects"] = (double)objects;
  state.counters["streams"] = (double)streams;
  state.SetBytesProcessed((i64)state.iterations() * (i64)bytes.size());
}

void BM_QpdfCheck(benchmark::State &state) {
  const std::string &path = BigFile();
  if (path.empty()) {
    state.SkipWithError("qpdf is needed to make the file");
    return;
  }
  std::string command = "qpdf --check " + path + " > /dev/null";
  for (auto _ : state) {
    if (system(command.c_str()) != 0) state.SkipWithError("qpdf --check failed");
  }
}

struct FillPath {
  u32 rule;
  f32 rgb[3];
  std::vector<PdfPathElem> elements;
};

// The fills page's base path (without ending), made once per run.
// Runs a page script of bench/ into a fresh temporary folder; the pages' base path (without
// ending), or empty when the script failed.
std::string PagesFromScript(const char *script, const char *name) {
  char dir[] = "/tmp/orlet_pdf_bench_XXXXXX";
  if (!mkdtemp(dir)) return std::string();
  std::string out = std::string(dir) + "/" + name;
  std::string command = std::string("/usr/bin/python3 " ORLET_BENCH_DIR "/") + script + " " + out;
  return system(command.c_str()) == 0 ? out : std::string();
}

const std::string &FillsPage() {
  static std::string base = PagesFromScript("make_pdf_fills.py", "fills");
  return base;
}

std::vector<FillPath> ReadFillPaths(const std::string &path) {
  std::vector<FillPath> paths;
  std::istringstream lines(ReadFile(path));
  std::string line;
  while (std::getline(lines, line)) {
    std::istringstream in(line);
    FillPath p;
    std::string rule, op;
    in >> rule >> p.rgb[0] >> p.rgb[1] >> p.rgb[2];
    p.rule = rule == "f*" ? PdfFill_EvenOdd : PdfFill_NonZero;
    while (in >> op) {
      PdfPathElem e = {};
      u32 points = 0;
      if (op == "m") e.kind = PdfPath_Move, points = 1;
      else if (op == "l") e.kind = PdfPath_Line, points = 1;
      else if (op == "c") e.kind = PdfPath_Curve, points = 3;
      else e.kind = PdfPath_Close;
      for (u32 k = 0; k < points; k += 1) in >> e.pts[k].x >> e.pts[k].y;
      p.elements.push_back(e);
    }
    paths.push_back(p);
  }
  return paths;
}

void BM_PdfFillPage(benchmark::State &state) {
  if (!ThreadCtx_Get()) ThreadCtx_Set(ThreadCtx_Alloc());
  const std::string &base = FillsPage();
  std::vector<FillPath> paths = base.empty() ? std::vector<FillPath>() : ReadFillPaths(base + ".paths");
  if (paths.empty()) {
    state.SkipWithError("make_pdf_fills.py failed");
    return;
  }
  const i32 width = 816, height = 1056;
  const f64 device[6] = {96.0 / 72, 0, 0, -96.0 / 72, 0, 1056};
  std::vector<u8> pixels(4 * (size_t)width * height);
  for (auto _ : state) {
    memset(pixels.data(), 255, pixels.size());
    for (const FillPath &p : paths) {
      PDF_FillPath(pixels.data(), width, height, p.elements.data(), p.elements.size(), device, p.rgb, 1.0f, 0, p.rule);
    }
    benchmark::DoNotOptimize(pixels.data());
  }
  state.counters["paths"] = (double)paths.size();
}

// The photo and patterns pages' base path (without ending), made once per run.
const std::string &PhotoPatternPages() {
  static std::string base = PagesFromScript("make_pdf_photo_patterns.py", "page");
  return base;
}

void FirstPageOf(benchmark::State &state, const std::string &path) {
  if (!ThreadCtx_Get()) ThreadCtx_Set(ThreadCtx_Alloc());
  std::string bytes = ReadFile(path);
  if (bytes.empty()) {
    state.SkipWithError("the benchmark page could not be made");
    return;
  }
  Arena *arena = ArenaAllocDefault();
  for (auto _ : state) {
    TempArena temp = TempArenaBegin(arena);
    RasterImage image;
    PDF_DecodeFirstPage(&image, arena, Str8Make(bytes.data(), bytes.size()), 0);
    if (!image.pixels) state.SkipWithError("the page did not render");
    benchmark::DoNotOptimize(image.pixels);
    TempArenaEnd(temp);
  }
  ArenaRelease(arena);
}

void PdftoppmOf(benchmark::State &state, const std::string &path) {
  if (system("command -v pdftoppm > /dev/null") != 0) {
    state.SkipWithError("pdftoppm (poppler-utils) is needed");
    return;
  }
  std::string command = "pdftoppm -r 96 -aa no -aaVector no " + path + " > /dev/null";
  for (auto _ : state) {
    if (system(command.c_str()) != 0) state.SkipWithError("pdftoppm failed");
  }
}

void BM_PdfFirstPagePhoto(benchmark::State &state) { FirstPageOf(state, PhotoPatternPages() + "_photo.pdf"); }
void BM_PdftoppmPhoto(benchmark::State &state) { PdftoppmOf(state, PhotoPatternPages() + "_photo.pdf"); }
void BM_PdfFirstPagePatterns(benchmark::State &state) { FirstPageOf(state, PhotoPatternPages() + "_patterns.pdf"); }
void BM_PdftoppmPatterns(benchmark::State &state) { PdftoppmOf(state, PhotoPatternPages() + "_patterns.pdf"); }

// A classic file of the objects, numbered from 1 (object 1 the catalog).
std::string ClassicFile(const std::vector<std::string> &objects) {
  std::string out = "%PDF-1.7\n", offsets;
  char row[64];
  for (size_t i = 0; i < objects.size(); i += 1) {
    snprintf(row, sizeof(row), "%010zu 00000 n \n", out.size());
    offsets += row;
    out += std::to_string(i + 1) + " 0 obj\n" + objects[i] + "\nendobj\n";
  }
  size_t xref = out.size();
  out += "xref\n0 " + std::to_string(objects.size() + 1) + "\n0000000000 65535 f \n" + offsets;
  out += "trailer\n<< /Size " + std::to_string(objects.size() + 1) + " /Root 1 0 R >>\nstartxref\n" +
         std::to_string(xref) + "\n%%EOF\n";
  return out;
}

std::string StreamObject(const std::string &entries, const std::string &data) {
  return "<< " + entries + " /Length " + std::to_string(data.size()) + " >>\nstream\n" + data + "\nendstream";
}

// The two text pages' base path (without ending), made once per run.
const std::string &TextPages() {
  static std::string base;
  if (!base.empty()) return base;
  char dir[] = "/tmp/orlet_pdf_text_XXXXXX";
  if (!mkdtemp(dir)) return base;
  std::string out = std::string(dir) + "/page";
  const std::string page = "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 4 0 R "
                           "/Resources << /Font << /F1 5 0 R >> >> >>";
  // 100 lines of 103 glyphs at 5 points, three glyph shapes in colour and in the text colour.
  std::string content = "BT /F1 5 Tf 0 0 0.6 rg 10 775 Td 7.5 TL\n";
  const char *line = "(abcabcabcabcabcabcabcabcabcabcabcabcabcabcabcabcabcabcabcabcabcabcabc"
                     "abcabcabcabcabcabcabcabcabcabcabca) '\n";
  for (int i = 0; i < 100; i += 1) content += line;
  content += "ET";
  std::string type3 = ClassicFile({
      "<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R] /Count 1 >>", page,
      StreamObject("", content),
      "<< /Type /Font /Subtype /Type3 /FontBBox [0 0 1000 1000] /FontMatrix [0.001 0 0 0.001 0 0] /CharProcs << "
      "/a 6 0 R /b 7 0 R /c 8 0 R >> /Encoding << /Differences [97 /a /b /c] >> /FirstChar 97 /LastChar 99 "
      "/Widths [800 800 800] >>",
      StreamObject("", "800 0 d0 1 0 0 rg 50 0 m 750 0 l 400 700 l f"),
      StreamObject("", "800 0 0 0 700 700 d1 50 0 650 700 re f"),
      StreamObject("", "800 0 0 0 700 700 d1 50 0 m 650 0 l 650 700 l 50 700 l 350 350 l f")});
  // About 13,000 two-byte characters of the DejaVu subset at 6 points under Identity-H.
  std::string program = ReadFile(ORLET_BENCH_DIR "/../tests/fixtures/pdf/dejavu_subset.ttf");
  if (program.empty()) return base;
  std::string text = "BT /F1 6 Tf 10 780 Td 7 TL\n";
  for (int l = 0; l < 110; l += 1) {
    text += "<";
    char hex[8];
    for (int i = 0; i < 120; i += 1) {
      snprintf(hex, sizeof(hex), "%04X", 1 + (l * 7 + i * 3) % 40);
      text += hex;
    }
    text += "> '\n";
  }
  text += "ET";
  std::string cid = ClassicFile({
      "<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R] /Count 1 >>", page,
      StreamObject("", text),
      "<< /Type /Font /Subtype /Type0 /BaseFont /DejaVuSans /Encoding /Identity-H /DescendantFonts [6 0 R] >>",
      "<< /Type /Font /Subtype /CIDFontType2 /BaseFont /DejaVuSans /CIDSystemInfo << /Registry (Adobe) "
      "/Ordering (Identity) /Supplement 0 >> /FontDescriptor 7 0 R /DW 600 /W [1 [600 650 700 580] 5 40 620] "
      "/CIDToGIDMap /Identity >>",
      "<< /Type /FontDescriptor /FontName /DejaVuSans /Flags 32 /FontBBox [-1021 -463 1793 1232] /ItalicAngle 0 "
      "/Ascent 928 /Descent -236 /CapHeight 729 /StemV 80 /FontFile2 8 0 R >>",
      StreamObject("", program)});
  FILE *f = fopen((out + "_type3.pdf").c_str(), "wb");
  FILE *g = fopen((out + "_cid.pdf").c_str(), "wb");
  if (!f || !g) return base;
  fwrite(type3.data(), 1, type3.size(), f);
  fwrite(cid.data(), 1, cid.size(), g);
  fclose(f);
  fclose(g);
  base = out;
  return base;
}

void BM_PdfFirstPageType3(benchmark::State &state) { FirstPageOf(state, TextPages() + "_type3.pdf"); }
void BM_PdftoppmType3(benchmark::State &state) { PdftoppmOf(state, TextPages() + "_type3.pdf"); }
void BM_PdfFirstPageCidText(benchmark::State &state) { FirstPageOf(state, TextPages() + "_cid.pdf"); }
void BM_PdftoppmCidText(benchmark::State &state) { PdftoppmOf(state, TextPages() + "_cid.pdf"); }

void BM_PdfFirstPageFills(benchmark::State &state) { FirstPageOf(state, FillsPage() + ".pdf"); }
void BM_PdftoppmFillPage(benchmark::State &state) { PdftoppmOf(state, FillsPage() + ".pdf"); }

}  // namespace

BENCHMARK(BM_PdfFillPage)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_PdfFirstPageFills)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_PdfFirstPagePhoto)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_PdftoppmPhoto)->Unit(benchmark::kMillisecond)->MinTime(2.0)->UseRealTime();
BENCHMARK(BM_PdfFirstPagePatterns)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_PdftoppmPatterns)->Unit(benchmark::kMillisecond)->MinTime(2.0)->UseRealTime();
BENCHMARK(BM_PdfFirstPageType3)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_PdftoppmType3)->Unit(benchmark::kMillisecond)->MinTime(2.0)->UseRealTime();
BENCHMARK(BM_PdfFirstPageCidText)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_PdftoppmCidText)->Unit(benchmark::kMillisecond)->MinTime(2.0)->UseRealTime();
BENCHMARK(BM_PdftoppmFillPage)->Unit(benchmark::kMillisecond)->MinTime(2.0)->UseRealTime();
BENCHMARK(BM_PdfOpenResolveDecode)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_QpdfCheck)->Unit(benchmark::kMillisecond)->MinTime(2.0)->UseRealTime();
