// Shared steps of the page tests: whole files from numbered objects, first-page renders and
// poppler's renders of the same file.
#pragma once

#include <string>
#include <vector>

#include "tw_pdf/pdf_test_support.h"
#include "tw_protocols/pdf/pdf_render.h"
#include "tw_protocols/raster/raster_image.h"

namespace pdf_page_test {

using namespace raster_fixtures;

// A classic file of the objects, numbered from 1; object 1 must be the catalog.
inline std::string File(const std::vector<std::string> &objects) {
  std::string out = "%PDF-1.7\n";
  std::vector<size_t> at;
  for (size_t i = 0; i < objects.size(); i += 1) {
    at.push_back(out.size());
    out += std::to_string(i + 1) + " 0 obj\n" + objects[i] + "\nendobj\n";
  }
  size_t xref = out.size();
  out += "xref\n0 " + std::to_string(objects.size() + 1) + "\n0000000000 65535 f \n";
  for (size_t o : at) {
    char row[32];
    snprintf(row, sizeof(row), "%010zu 00000 n \n", o);
    out += row;
  }
  out += "trailer\n<< /Size " + std::to_string(objects.size() + 1) + " /Root 1 0 R >>\nstartxref\n" +
         std::to_string(xref) + "\n%%EOF\n";
  return out;
}

inline std::string Stream(const std::string &dict_entries, const std::string &data) {
  return "<< " + dict_entries + " /Length " + std::to_string(data.size()) + " >>\nstream\n" + data + "\nendstream";
}

// One page (object 3) with the given page entries and content (object 4); more objects from 5.
inline std::string OnePage(const std::string &page_entries, const std::string &content,
                           const std::vector<std::string> &more = {}, const std::string &catalog_entries = "") {
  std::vector<std::string> objs = {
      "<< /Type /Catalog /Pages 2 0 R " + catalog_entries + " >>",
      "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
      "<< /Type /Page /Parent 2 0 R " + page_entries + " /Contents 4 0 R >>",
      Stream("", content),
  };
  objs.insert(objs.end(), more.begin(), more.end());
  return File(objs);
}

struct Rgb {
  u32 width = 0, height = 0;
  std::vector<u8> px;  // 3 bytes a pixel
};

inline Rgb Render(const std::string &pdf) {
  TestArena test;
  RasterImage image;
  PDF_DecodeFirstPage(&image, test.arena, AsStr8(pdf), 0);
  Rgb out;
  if (!Raster_ImageIsValid(&image)) return out;
  out.width = image.width, out.height = image.height;
  for (u64 i = 0; i < (u64)image.width * image.height; i += 1) {
    out.px.insert(out.px.end(), image.pixels + 4 * i, image.pixels + 4 * i + 3);
  }
  return out;
}

// pdftoppm without anti-aliasing at the given size, as PPM. pdftoppm takes the scale for the
// page before its Rotate, so sideways pages are asked for with the sides swapped.
inline Rgb Poppler(const std::string &pdf, u32 width, u32 height, bool sideways = false) {
  std::string path = WriteTempFile(pdf, ".pdf");
  std::string ppm = CommandOutput("pdftoppm -r 96 -f 1 -l 1 -aa no -aaVector no -scale-to-x " +
                                  std::to_string(sideways ? height : width) + " -scale-to-y " +
                                  std::to_string(sideways ? width : height) + " '" + path +
                                  "' 2>/dev/null");
  remove(path.c_str());
  Rgb out;
  std::string header = "P6\n" + std::to_string(width) + " " + std::to_string(height) + "\n255\n";
  if (ppm.size() != header.size() + 3ull * width * height || ppm.compare(0, header.size(), header) != 0) return out;
  out.width = width, out.height = height;
  out.px.assign(ppm.begin() + header.size(), ppm.end());
  return out;
}

// Ghostscript at 96 dpi without anti-aliasing and without colour management (CMYK converted by
// the plain formulas), as PPM (pages whose size is whole pixels).
inline Rgb Ghostscript(const std::string &pdf, u32 width, u32 height) {
  std::string path = WriteTempFile(pdf, ".pdf");
  std::string ppm = CommandOutput("gs -q -dNOPAUSE -dBATCH -dSAFER -sDEVICE=ppmraw -r96 -dTextAlphaBits=1 "
                                  "-dGraphicsAlphaBits=1 -dUseFastColor=true -sOutputFile=- '" + path + "' 2>/dev/null");
  remove(path.c_str());
  Rgb out;
  // The header may hold comment lines.
  size_t at = 0;
  std::vector<std::string> fields;
  while (fields.size() < 4 && at < ppm.size()) {
    if (ppm[at] == '#') {
      while (at < ppm.size() && ppm[at] != '\n') at += 1;
    } else if (isspace((u8)ppm[at])) {
      at += 1;
    } else {
      size_t end = at;
      while (end < ppm.size() && !isspace((u8)ppm[end])) end += 1;
      fields.push_back(ppm.substr(at, end - at));
      at = end;
    }
  }
  at += 1;
  if (fields.size() != 4 || fields[0] != "P6" || fields[1] != std::to_string(width) ||
      fields[2] != std::to_string(height) || ppm.size() != at + 3ull * width * height) {
    return out;
  }
  out.width = width, out.height = height;
  out.px.assign(ppm.begin() + at, ppm.end());
  return out;
}

// Pixels differing by more than tolerance in a channel, outside a band of the given radius
// around the reference's edges (radius 0: everywhere).
inline u32 Mismatches(const Rgb &ref, const Rgb &ours, i32 band, i32 tolerance = 0) {
  if (ref.width != ours.width || ref.height != ours.height || ref.px.size() != ours.px.size()) return ~0u;
  i32 w = (i32)ref.width, h = (i32)ref.height;
  u32 bad = 0;
  auto at = [&](i32 x, i32 y) { return &ref.px[3 * ((size_t)y * w + x)]; };
  for (i32 y = 0; y < h; y += 1) {
    for (i32 x = 0; x < w; x += 1) {
      const u8 *r = at(x, y);
      bool edge = false;
      for (i32 dy = -band; dy <= band && !edge; dy += 1) {
        for (i32 dx = -band; dx <= band && !edge; dx += 1) {
          i32 nx = x + dx, ny = y + dy;
          if (nx >= 0 && ny >= 0 && nx < w && ny < h && memcmp(at(nx, ny), r, 3) != 0) edge = true;
        }
      }
      if (edge) continue;
      const u8 *o = &ours.px[3 * ((size_t)y * w + x)];
      for (i32 c = 0; c < 3; c += 1) {
        if (abs((i32)o[c] - (i32)r[c]) > tolerance) {
          bad += 1;
          break;
        }
      }
    }
  }
  return bad;
}

}  // namespace pdf_page_test
