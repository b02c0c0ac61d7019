// Comic book archives (.cbz): a zip of page images opened from memory, its image pages listed
// in natural order without metadata and junk entries, and the fields of an optional
// ComicInfo.xml read with a small XML pull reader. Pages are extracted with Zip_ExtractEntry.
#pragma once

#include "tw_protocols/raster/zip_archive.h"

struct XmlAttribute {
  Str8 name;
  Str8 value;  // the bytes between the double quotes
  XmlAttribute *next;
};

struct XmlAttributeBucket {
  XmlAttribute *first;
  XmlAttribute *last;
};

// A pulled element; the first one, zeroed by the caller, is the root and holds the state.
struct XmlElement {
  Str8 name;  // namespace prefix included
  Str8 text;
  u32 tag_start;
  u32 cursor;
  XmlAttributeBucket *attributes;  // 32 buckets, made on the first attribute
  XmlElement *first_child;
  XmlElement *last_child;
  XmlElement *next_sibling;
  XmlElement *prev_sibling;
  XmlElement *parent;
  u32 element_count;  // root only
  u32 depth;
  u32 error;  // root only
};

#define XML_MAX_ELEMENTS 65536

// The next element after `previous` (or the zeroed root), or null at the end or on an error.
XmlElement *XML_NextElement(Arena *arena, XmlElement *previous, Str8 source);

struct CbzPage {
  Str8 name;
  u32 entry_index;
  u64 uncompressed_size;
  ZipEntry *entry;
};

struct CbzLimits {
  u64 max_bytes;
  u64 max_pages;
};

enum CbzError : u32 {
  CbzError_None = 0,
  CbzError_NotZip = 1,
  CbzError_NoPages = 2,
  CbzError_TooLarge = 3,
};

struct CbzArchive {
  u32 ok;
  u32 error_code;  // CbzError
  Str8 error_message;
  u64 max_bytes;
  u64 max_pages;
  Str8 source;
  ZipReader reader;  // open on success; the owner ends it
  CbzPage *pages;
  u64 page_count;
  u32 comic_info_present;
  Str8 title;
  Str8 series;
  Str8 number;
  Str8 writer;
  Str8 penciller;
  Str8 publisher;
  Str8 language_iso;
  i64 comic_info_page_count;  // -1 when absent
};

// Never null; test ok.
CbzArchive *CBZ_Open(Arena *arena, Str8 source, CbzLimits limits);
b32 CBZ_IsImagePage(Str8 name);
b32 CBZ_IsJunkEntry(Str8 name);
i32 CBZ_NaturalCompare(Str8 a, Str8 b);
void CBZ_ReadComicInfo(Arena *arena, CbzArchive *archive);
