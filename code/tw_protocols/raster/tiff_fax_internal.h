// The fax decoders' code tables and the lookup tables built from them once per process.
#pragma once

#include "tw_base/base_core.h"

enum TiffFaxKind : u16 {
  TiffFaxKind_Invalid = 0,
  TiffFaxKind_Pass = 1,
  TiffFaxKind_Horizontal = 2,
  TiffFaxKind_Vertical0 = 3,
  TiffFaxKind_VerticalRight = 4,
  TiffFaxKind_VerticalLeft = 5,
  TiffFaxKind_Extension = 6,
  TiffFaxKind_WhiteTerminating = 7,
  TiffFaxKind_BlackTerminating = 8,
  TiffFaxKind_WhiteMakeup = 9,
  TiffFaxKind_BlackMakeup = 10,
  TiffFaxKind_SharedMakeup = 11,
  TiffFaxKind_Eol = 12,
};

struct TiffFaxCode {
  const char *bits;  // in transmission order
  u16 run;
};
struct TiffFaxModeCode {
  const char *bits;
  u16 kind;
  i16 value;
};

extern const TiffFaxCode tiff_fax_white_terminating[64];
extern const TiffFaxCode tiff_fax_black_terminating[64];
extern const TiffFaxCode tiff_fax_white_makeup[27];
extern const TiffFaxCode tiff_fax_black_makeup[27];
extern const TiffFaxCode tiff_fax_shared_makeup[13];
extern const TiffFaxModeCode tiff_fax_mode_codes[11];

// One lookup entry; kind 0 with length 0 is an invalid code.
struct TiffFaxEntry {
  u16 kind;
  u16 length;
  i16 value;
};

#define TIFF_FAX_MODE_BITS 7
#define TIFF_FAX_WHITE_BITS 12
#define TIFF_FAX_BLACK_BITS 13

// Indexed by the next bits in read order, the first bit read being the index's lowest bit.
struct TiffFaxTables {
  TiffFaxEntry mode[1 << TIFF_FAX_MODE_BITS];
  TiffFaxEntry white[1 << TIFF_FAX_WHITE_BITS];
  TiffFaxEntry black[1 << TIFF_FAX_BLACK_BITS];
  u8 reverse[256];
};

const TiffFaxTables *TIFF_FaxTables(void);
