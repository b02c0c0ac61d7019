// The field id table and the formatting of field values from the application state, the
// image facts and the Exif record.
#include <math.h>

#include "apps/orlet/app_state.h"
#include "apps/orlet/document/document_state.h"
#include "apps/orlet/workspace/widgets/field_widget.h"
#include "tw_base/fmt.h"

const FieldIdRow field_id_table[FIELD_ID_COUNT] = {
    {Str8Lit("width"), Str8Lit("Width")},
    {Str8Lit("height"), Str8Lit("Height")},
    {Str8Lit("channels"), Str8Lit("Channels")},
    {Str8Lit("file_kb"), Str8Lit("File size")},
    {Str8Lit("dpi"), Str8Lit("DPI")},
    {Str8Lit("format"), Str8Lit("Format")},
    {Str8Lit("path"), Str8Lit("Path")},
    {Str8Lit("frame_count"), Str8Lit("Frames")},
    {Str8Lit("avg_lightness"), Str8Lit("Avg lightness")},
    {Str8Lit("avg_chroma"), Str8Lit("Avg chroma")},
    {Str8Lit("colorfulness"), Str8Lit("Colorfulness")},
    {Str8Lit("light_dark_bias"), Str8Lit("Light/dark bias")},
    {Str8Lit("saturation_bias"), Str8Lit("Saturation bias")},
    {Str8Lit("heuristic"), Str8Lit("Heuristic")},
    {Str8Lit("sampler"), Str8Lit("Sampler")},
    {Str8Lit("exif_make"), Str8Lit("Camera make")},
    {Str8Lit("exif_model"), Str8Lit("Camera model")},
    {Str8Lit("exif_datetime"), Str8Lit("Date taken")},
    {Str8Lit("exif_orientation"), Str8Lit("Orientation")},
    {Str8Lit("exif_iso"), Str8Lit("ISO")},
    {Str8Lit("exif_exposure"), Str8Lit("Exposure")},
    {Str8Lit("exif_fnumber"), Str8Lit("Aperture")},
    {Str8Lit("exif_focal"), Str8Lit("Focal length")},
    {Str8Lit("exif_gps"), Str8Lit("GPS")},
};

// Row indices of the values formatted from the application state and the facts.
enum : u32 {
  FieldRow_Width = 0,
  FieldRow_Height,
  FieldRow_Channels,
  FieldRow_FileKb,
  FieldRow_Dpi,
  FieldRow_Format,
  FieldRow_Path,
  FieldRow_FrameCount,
  FieldRow_AvgLightness,
  FieldRow_AvgChroma,
  FieldRow_Colorfulness,
  FieldRow_LightDarkBias,
  FieldRow_SaturationBias,
  FieldRow_StateCount,
};

// The pixel-art score from which an image counts as pixel art.
#define FIELD_PIXEL_ART_SCORE 0.55f

const FieldIdRow *FieldId_Find(Str8 id) {
  for (u32 i = 0; i < FIELD_ID_COUNT; i += 1) {
    if (Str8Match(field_id_table[i].id, id, 0)) return &field_id_table[i];
  }
  return 0;
}

Str8 ImageFormat_Name(u32 format) { return Raster_FormatDisplayName(format); }

Str8 Field_Label(Str8 label_param, Str8 field_id) {
  if (label_param.size) return label_param;
  const FieldIdRow *row = FieldId_Find(field_id);
  return row ? row->label : Str8Zero();
}

static const Str8 field_placeholder = Str8Lit(FIELD_PLACEHOLDER);

FieldValue Field_FormatExif(Str8 id, Arena *arena, const ImageMetadata *metadata) {
  FieldValue result = {field_placeholder, 0};
  if (!arena || !id.size || !metadata || !metadata->valid) return result;
  const ImageMetadata *m = metadata;
  Str8 text = Str8Zero();
  if (Str8Match(id, Str8Lit("exif_make"), 0)) {
    if (m->make.size) text = PushStr8Copy(arena, m->make);
  } else if (Str8Match(id, Str8Lit("exif_model"), 0)) {
    if (m->model.size) text = PushStr8Copy(arena, m->model);
  } else if (Str8Match(id, Str8Lit("exif_datetime"), 0)) {
    if (m->date_time_original.size) text = PushStr8Copy(arena, m->date_time_original);
    else if (m->date_time.size) text = PushStr8Copy(arena, m->date_time);
  } else if (Str8Match(id, Str8Lit("exif_exposure"), 0)) {
    f64 t = m->exposure_time;
    if (m->exposure_present && t > 0) {
      text = t < 1 ? PushStr8F(arena, "1/%.0f", 1 / t) : PushStr8F(arena, "%.3g s", t);
    }
  } else if (Str8Match(id, Str8Lit("exif_fnumber"), 0)) {
    if (m->f_number_present) text = PushStr8F(arena, "f/%.1f", (f64)m->f_number);
  } else if (Str8Match(id, Str8Lit("exif_focal"), 0)) {
    if (m->focal_length_present) text = PushStr8F(arena, "%.0f mm", (f64)m->focal_length);
  } else if (Str8Match(id, Str8Lit("exif_iso"), 0)) {
    if (m->iso_present) text = PushStr8F(arena, "%u", m->iso);
  } else if (Str8Match(id, Str8Lit("exif_orientation"), 0)) {
    if (m->orientation >= 1 && m->orientation <= 8) text = PushStr8F(arena, "%u", m->orientation);
  } else if (Str8Match(id, Str8Lit("exif_gps"), 0)) {
    if (m->gps_present) {
      text = PushStr8F(arena, "%.5f\xC2\xB0 %c, %.5f\xC2\xB0 %c", fabs(m->latitude), m->latitude >= 0 ? 'N' : 'S',
                       fabs(m->longitude), m->longitude >= 0 ? 'E' : 'W');
    }
  }
  if (text.size) result = FieldValue{text, 1};
  return result;
}

FieldValue Field_FormatValue(Str8 id, Arena *arena, f32 dpi, const FieldImageFacts *facts) {
  FieldValue result = {};
  AppState *state = app_state;
  if (!state || !arena || !id.size) return result;
  FieldImageFacts none = {};
  const FieldImageFacts *f = facts ? facts : &none;
  u32 row = FieldRow_StateCount;
  for (u32 i = 0; i < FieldRow_StateCount; i += 1) {
    if (Str8Match(field_id_table[i].id, id, 0)) row = i;
  }
  result.valid = 1;
  switch (row) {
    case FieldRow_Width:
      result.text =
          PushStr8F(arena, "%lld", (long long)(state->document->has_image ? state->document->image_width : 0));
      break;
    case FieldRow_Height:
      result.text =
          PushStr8F(arena, "%lld", (long long)(state->document->has_image ? state->document->image_height : 0));
      break;
    case FieldRow_Channels:
      result.text = PushStr8F(arena, "%d", (int)state->document->channels);
      break;
    case FieldRow_FileKb:
      result.text = PushStr8F(arena, "%llu KB", (unsigned long long)(state->document->file_size / 1000));
      break;
    case FieldRow_Dpi:
      result.text = PushStr8F(arena, "%.2f", (f64)(dpi > 0 ? dpi : 96));
      break;
    case FieldRow_Format:
      result.text = ImageFormat_Name(state->document->image_format);
      break;
    case FieldRow_Path: {
      result.text =
          state->document->image_path.size ? PushStr8Copy(arena, state->document->image_path) : field_placeholder;
    } break;
    case FieldRow_FrameCount:
      result.text = PushStr8F(arena, "%u", f->frame_count);
      break;
    case FieldRow_AvgLightness:
      result.text = PushStr8F(arena, "%.1f%%", (f64)f->avg_lightness * 100);
      break;
    case FieldRow_AvgChroma:
      result.text = PushStr8F(arena, "%.3f", (f64)f->avg_chroma);
      break;
    case FieldRow_Colorfulness:
      result.text = PushStr8F(arena, "%.3f", (f64)f->colorfulness);
      break;
    case FieldRow_LightDarkBias:
      result.text = PushStr8F(arena, "%.3f", (f64)f->light_dark_bias);
      break;
    case FieldRow_SaturationBias:
      result.text = PushStr8F(arena, "%.3f", (f64)f->saturation_bias);
      break;
    default: {
      b32 pixel_art = state->document->pixel_art_score >= FIELD_PIXEL_ART_SCORE;
      if (Str8Match(id, Str8Lit("heuristic"), 0)) {
        result.text = pixel_art ? Str8Lit("pixel_art") : field_placeholder;
      } else if (Str8Match(id, Str8Lit("sampler"), 0)) {
        result.text = pixel_art ? Str8Lit("nearest") : Str8Lit("linear");
      } else if (id.size >= 5 && Str8Match(Str8Prefix(id, 5), Str8Lit("exif_"), 0)) {
        result = Field_FormatExif(id, arena, f->metadata);
      } else {
        result = FieldValue{field_placeholder, 0};
      }
    } break;
  }
  return result;
}
