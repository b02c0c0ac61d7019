// The field widget: the table of field ids with their labels, the formatting of every value
// from the application state and the image's Exif record, the natural width the fields pane
// packs rows with, and the cell that draws label and value (the value wrapped below the label
// when it does not fit beside it).
//
// The widget's parameters ("field_id", "label") and the host's per-frame values come in as
// plain arguments; the workspace widget's entry points pass them on.
#pragma once

#include "tw_base/arena.h"
#include "tw_base/str8.h"
#include "tw_protocols/raster/raster_image.h"

#define FIELD_ID_COUNT 24

struct FieldIdRow {
  Str8 id;
  Str8 label;
};

struct FieldValue {
  Str8 text;
  u32 valid;  // 1: shown in normal colour; 0: shown dim
};

// What a field shows of the current image beyond the application state's size, channels,
// file size, format, path and pixel-art score: the frame count, the colour statistics and the
// Exif record (none without Exif data).
struct FieldImageFacts {
  u32 frame_count;
  f32 avg_lightness;  // 0..1
  f32 avg_chroma;
  f32 colorfulness;
  f32 light_dark_bias;
  f32 saturation_bias;
  const ImageMetadata *metadata;
};

// The host's values for one field: the window's dots per inch, whether an image is shown and
// the width of the fields-pane cell (0 outside a fields pane); facts may be null.
struct FieldContext {
  f32 dpi;
  u32 has_image;
  f32 field_width;
  const FieldImageFacts *facts;
};

// The placeholder for a missing value, U+2014.
#define FIELD_PLACEHOLDER "\xE2\x80\x94"

extern const FieldIdRow field_id_table[FIELD_ID_COUNT];

// The row whose id has exactly these bytes, or null.
const FieldIdRow *FieldId_Find(Str8 id);
// Display name of a RasterFormat id; "Unknown" for 0 and every value outside 1..49.
Str8 ImageFormat_Name(u32 format);
// The label to show: the "label" parameter when not empty, else the table label of the
// "field_id" parameter, else empty.
Str8 Field_Label(Str8 label_param, Str8 field_id);

// The value of a field id on the arena; empty and invalid without an application state, arena
// or id. Ids from "exif_" on go to Field_FormatExif with the facts' metadata.
FieldValue Field_FormatValue(Str8 id, Arena *arena, f32 dpi, const FieldImageFacts *facts);
// "—" invalid unless the metadata is valid and holds the entry.
FieldValue Field_FormatExif(Str8 id, Arena *arena, const ImageMetadata *metadata);

// Width in pixels of the text in the current UI font and size, rounded up; 0 when empty.
f32 Field_TextWidth(Str8 text);
// Natural width for the fields pane's rows: label, value (at most 22 font sizes) and one font
// size. Without a context the value counts as "—".
f32 Field_MeasureWidth(Str8 field_id, Str8 label_param, const FieldContext *context);
// Builds the field's boxes under the current parent, keyed by the widget's name. Without a
// context, an image or a valid value it shows "—" dim.
void Field_Draw(Str8 name, Str8 field_id, Str8 label_param, const FieldContext *context);
