// Shared steps of the PDF reader tests: a document over literal bytes or a fixture, and the
// decoded bytes of an object's stream.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "tw_base/arena.h"
#include "tw_protocols/pdf/pdf_filter.h"
#include "tw_protocols/pdf/pdf_xref.h"
#include "tw_raster/raster_fixtures.h"

namespace pdf_test {

using raster_fixtures::AsStr8;
using raster_fixtures::TestArena;

inline std::string Fixture(const std::string &name) { return raster_fixtures::Fixture("pdf", name); }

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
