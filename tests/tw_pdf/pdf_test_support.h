// Shared steps of the PDF reader tests: a document over literal bytes or a fixture, and the
// decoded bytes of an object's stream.
#pragma once

#include <gtest/gtest.h>

#include <stdio.h>

#include <string>
#include <vector>

#include "tw_base/arena.h"
#include "tw_protocols/pdf/pdf_filter.h"
#include "tw_protocols/pdf/pdf_xref.h"
#include "tw_raster/raster_fixtures.h"

namespace pdf_test {

using raster_fixtures::AsStr8;
using raster_fixtures::TestArena;

inline std::string Fixture(const std::string &name) { return raster_fixtures::Fixture("pdf", name); }

// A classic file holding the given objects, numbered from 2 (object 1 is the catalog).
inline std::string CatalogFile(const std::vector<std::string> &objects) {
  std::string out = "%PDF-1.7\n";
  std::vector<size_t> at;
  std::vector<std::string> all = {"<< /Type /Catalog >>"};
  all.insert(all.end(), objects.begin(), objects.end());
  for (size_t i = 0; i < all.size(); i += 1) {
    at.push_back(out.size());
    out += std::to_string(i + 1) + " 0 obj\n" + all[i] + "\nendobj\n";
  }
  size_t xref = out.size();
  out += "xref\n0 " + std::to_string(all.size() + 1) + "\n0000000000 65535 f \n";
  for (size_t o : at) {
    char row[32];
    snprintf(row, sizeof(row), "%010zu 00000 n \n", o);
    out += row;
  }
  out += "trailer\n<< /Size " + std::to_string(all.size() + 1) + " /Root 1 0 R >>\nstartxref\n" +
         std::to_string(xref) + "\n%%EOF\n";
  return out;
}

inline PdfDocument *Doc(Arena *arena, const std::string &bytes, const char *password = "") {
  return PDF_DocumentFromBytes(arena, AsStr8(bytes), Str8C(password));
}

inline PdfDocument *Open(Arena *arena, const std::string &bytes, const char *password = "") {
  PdfDocument *doc = Doc(arena, bytes, password);
  PDF_OpenDocument(doc);
  return doc;
}

inline std::string S(Str8 s) { return std::string((const char *)s.str, s.size); }

}  // namespace pdf_test
