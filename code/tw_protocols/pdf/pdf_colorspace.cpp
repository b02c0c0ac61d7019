// Colour-space parsing with a nesting bound, and conversion to RGB.
#include "tw_protocols/pdf/pdf_colorspace.h"

#include <math.h>

#include "tw_protocols/pdf/pdf_filter.h"

// The calibrated spaces count as their device counterparts, and the short names used by inline
// images are accepted. PdfCs_NotDevice covers every other name, including Indexed and ICCBased,
// which need their array form.
u32 PDF_ColorSpaceFamilyFromName(Str8 name) {
  static const struct {
    const char *name;
    u32 family;
  } names[] = {{"DeviceGray", PdfCs_Gray}, {"G", PdfCs_Gray},         {"CalGray", PdfCs_Gray},
               {"DeviceRGB", PdfCs_Rgb},   {"RGB", PdfCs_Rgb},        {"CalRGB", PdfCs_Rgb},
               {"DeviceCMYK", PdfCs_Cmyk}, {"CMYK", PdfCs_Cmyk}};
  for (u32 i = 0; i < ArrayCount(names); i += 1) {
    if (Str8Match(name, Str8C(names[i].name), 0)) return names[i].family;
  }
  return PdfCs_NotDevice;
}

PdfObject *PDF_LookupColorSpaceResource(PdfDocument *doc, PdfObject *resources, Str8 name) {
  PdfObject *r = PDF_ResolveObject(doc, resources);
  if (!PDF_IsDictLike(r)) return 0;
  PdfObject *spaces = PDF_DictGet(doc, r, Str8C("ColorSpace"));
  if (!PDF_IsDictLike(spaces)) return 0;
  return PDF_DictGet(doc, spaces, name);
}

// Whatever is neither gray nor RGB counts as four components, so only the three device families
// may be passed in.
static u32 PDF_FamilyComponents(u32 family) { return family == PdfCs_Gray ? 1 : (family == PdfCs_Rgb ? 3 : 4); }

static b32 PDF_ParseColorSpaceDepth(Arena *arena, PdfDocument *doc, PdfObject *object, PdfColorSpace *out, u32 depth);

// Parses an inner space one level deeper into a struct of its own on the arena. A failed parse
// returns 0 and leaves the struct there until the arena is popped.
static PdfColorSpace *PDF_ParseNested(Arena *arena, PdfDocument *doc, PdfObject *object, u32 depth) {
  PdfColorSpace *cs = PushStruct(arena, PdfColorSpace);
  return PDF_ParseColorSpaceDepth(arena, doc, object, cs, depth + 1) ? cs : 0;
}

static b32 PDF_ParseFamily(Str8 name, PdfColorSpace *out) {
  u32 family = PDF_ColorSpaceFamilyFromName(name);
  if (family == PdfCs_NotDevice) return 0;
  out->kind = family;
  out->component_count = PDF_FamilyComponents(family);
  return 1;
}

// *out is reset first but may be partly filled when 0 is returned, so callers must not use it
// after a failure.
static b32 PDF_ParseColorSpaceDepth(Arena *arena, PdfDocument *doc, PdfObject *object, PdfColorSpace *out, u32 depth) {
  *out = PdfColorSpace{};
  // Ends spaces that refer back to themselves, such as an Indexed space whose base is the same
  // array.
  if (depth > PDF_COLORSPACE_MAX_DEPTH) return 0;
  PdfObject *o = PDF_ResolveObject(doc, object);
  // A missing or null colour space is read as gray and succeeds.
  if (!o || o->type == PdfObj_Null) {
    out->kind = PdfCs_Gray;
    out->component_count = 1;
    return 1;
  }
  // Only device family names are known here. A name from the resources has to go through
  // PDF_LookupColorSpaceResource beforehand.
  if (o->type == PdfObj_Name) return PDF_ParseFamily(PDF_Bytes(o), out);
  if (o->type != PdfObj_Array || o->array.count == 0) return 0;
  PdfObject *first = PDF_ResolveObject(doc, o->array.items[0]);
  if (!first || first->type != PdfObj_Name) return 0;
  Str8 family = PDF_Bytes(first);
  u64 n = o->array.count;
  PdfObject **items = o->array.items;
  if (Str8Match(family, Str8C("Indexed"), 0) || Str8Match(family, Str8C("I"), 0)) {
    if (n < 4) return 0;
    out->kind = PdfCs_Indexed;
    out->component_count = 1;
    out->base = PDF_ParseNested(arena, doc, items[1], depth);
    if (!out->base) return 0;
    PdfObject *hival = PDF_ResolveObject(doc, items[2]);
    i64 h = PDF_IsNumber(hival) ? PDF_NumberI64(hival) : 0;
    // Clamped to 0..255, so an index always fits one byte; a hival that is not a number becomes 0.
    out->hival = (u32)Min(Max(h, 0), 255);
    PdfObject *lookup = PDF_ResolveObject(doc, items[3]);
    if (lookup && lookup->type == PdfObj_String) {
      // Points into the string object, so the document's objects must outlive the colour space. A
      // table from a stream is decoded onto the arena instead. Its length is not checked against
      // hival here; PDF_ColorToRgbDepth checks it per colour.
      out->lookup = lookup->str.bytes;
      out->lookup_length = lookup->str.length;
    } else if (lookup && lookup->type == PdfObj_Stream) {
      PdfDecodeStatus status = {};
      Str8 bytes = PDF_DecodeStream(arena, doc, lookup, &status);
      if (!status.ok) return 0;
      out->lookup = bytes.str;
      out->lookup_length = bytes.size;
    } else {
      return 0;
    }
    return 1;
  }
  if (Str8Match(family, Str8C("ICCBased"), 0)) {
    if (n < 2) return 0;
    out->kind = PdfCs_IccBased;
    PdfObject *stream = PDF_ResolveObject(doc, items[1]);
    u32 components = 3;
    if (PDF_IsDictLike(stream)) {
      out->icc_profile = stream->type == PdfObj_Stream ? stream : 0;
      PdfObject *nn = PDF_DictGet(doc, stream, Str8C("N"));
      i64 v = PDF_IsNumber(nn) ? PDF_NumberI64(nn) : 0;
      // A missing N, or one outside 1 to 4, leaves three components.
      if (v >= 1 && v <= 4) components = (u32)v;
      PdfObject *alt = PDF_DictGetRaw(stream, Str8C("Alternate"));
      // The raw entry is passed on because the nested parse resolves references itself. If it
      // fails, alternate stays 0 and the default below takes over.
      if (alt) out->alternate = PDF_ParseNested(arena, doc, alt, depth);
    }
    out->component_count = components;
    if (!out->alternate) {
      // Conversion goes through the alternate, so an ICC space always gets one, chosen by
      // component count: 1 is gray, 4 is CMYK, and 2 or 3 are RGB.
      PdfColorSpace *made = PushStruct(arena, PdfColorSpace);
      made->kind = components == 1 ? PdfCs_Gray : (components == 4 ? PdfCs_Cmyk : PdfCs_Rgb);
      made->component_count = PDF_FamilyComponents(made->kind);
      out->alternate = made;
    }
    return 1;
  }
  if (Str8Match(family, Str8C("Separation"), 0) || Str8Match(family, Str8C("DeviceN"), 0)) {
    if (n < 4) return 0;
    b32 separation = Str8Match(family, Str8C("Separation"), 0);
    out->kind = separation ? PdfCs_Separation : PdfCs_DeviceN;
    out->component_count = 1;
    if (!separation) {
      PdfObject *names = PDF_ResolveObject(doc, items[1]);
      if (names && names->type == PdfObj_Array) {
        // The components are later copied into arrays of PDF_FUNCTION_MAX_IO entries, so a longer
        // list of colorants is refused.
        if (names->array.count < 1 || names->array.count > PDF_FUNCTION_MAX_IO) return 0;
        out->component_count = (u32)names->array.count;
      }
    }
    out->alternate = PDF_ParseNested(arena, doc, items[2], depth);
    if (!out->alternate) return 0;
    // Kept without a check; one that is missing or cannot be evaluated is handled at conversion.
    out->tint_transform = PDF_ResolveObject(doc, items[3]);
    return 1;
  }
  // Device families in array form, such as [/DeviceRGB] or [/CalRGB dict]; anything after the name
  // is ignored.
  return PDF_ParseFamily(family, out);
}

b32 PDF_ParseColorSpace(Arena *arena, PdfDocument *doc, PdfObject *object, PdfColorSpace *out) {
  return PDF_ParseColorSpaceDepth(arena, doc, object, out, 1);
}

static f32 PDF_Unit(f64 v) {
  if (!(v > 0)) return 0;  // NaN too
  return v < 1 ? (f32)v : 1;
}

// Works inwards: Indexed, ICC, Separation and DeviceN turn their components into those of the
// inner space and recurse, until a device family writes the RGB values.
static void PDF_ColorToRgbDepth(f32 out[3], PdfFunctionCache *functions, PdfDocument *doc, const PdfColorSpace *space,
                                const f64 *components, u32 count, u32 depth) {
  f64 c[PDF_FUNCTION_MAX_IO] = {};
  // The copy is padded with zeros, so a colour given with too few components reads 0 for the rest,
  // and NaN also becomes 0.
  for (u32 i = 0; i < count && i < PDF_FUNCTION_MAX_IO; i += 1) c[i] = isnan(components[i]) ? 0 : components[i];
  out[0] = out[1] = out[2] = 0;
  if (!space) {
    out[0] = out[1] = out[2] = PDF_Unit(c[0]);
    return;
  }
  // One level more than the parser allows, because an ICC space at the deepest parsed level still
  // gets a default alternate below it.
  if (depth > PDF_COLORSPACE_MAX_DEPTH + 1) return;
  switch (space->kind) {
    case PdfCs_Gray: out[0] = out[1] = out[2] = PDF_Unit(c[0]); return;
    case PdfCs_Rgb:
      for (u32 i = 0; i < 3; i += 1) out[i] = PDF_Unit(c[i]);
      return;
    case PdfCs_Cmyk: {
      f32 k = PDF_Unit(c[3]);
      // With cyan 0.2 and black 0.5, red is (1 − 0.2) × (1 − 0.5) = 0.4.
      for (u32 i = 0; i < 3; i += 1) out[i] = PDF_Unit((1 - PDF_Unit(c[i])) * (1 - k));
      return;
    }
    case PdfCs_Indexed: {
      // Clamps to 0..hival, then rounds to the nearest entry by adding 0.5 and truncating: 2.6
      // becomes 3.1 and picks entry 3, while 255 becomes 255.5 and stays 255.
      f64 v = count ? fmin(space->hival, fmax(0.0, c[0])) + 0.5 : 0;
      u64 index = Min((u64)v, (u64)space->hival);
      u32 nb = space->base && space->base->component_count ? space->base->component_count : 3;
      nb = Min(nb, (u32)PDF_FUNCTION_MAX_IO);
      f64 base_c[PDF_FUNCTION_MAX_IO] = {};
      // The whole entry has to lie inside the table: entry 2 of an RGB base needs 9 bytes and
      // reads bytes 6 to 8. Otherwise the base components stay 0.
      if (space->lookup && space->lookup_length >= (index + 1) * nb) {
        for (u32 j = 0; j < nb; j += 1) base_c[j] = space->lookup[index * nb + j] / 255.0;
      }
      if (space->base) PDF_ColorToRgbDepth(out, functions, doc, space->base, base_c, nb, depth + 1);
      return;
    }
    case PdfCs_IccBased:
      // The profile itself is not consulted; the components go unchanged to the alternate.
      PDF_ColorToRgbDepth(out, functions, doc, space->alternate, c, count, depth + 1);
      return;
    case PdfCs_Separation:
    case PdfCs_DeviceN: {
      if (!space->alternate) return;
      u32 na = space->alternate->component_count ? space->alternate->component_count : 3;
      na = Min(na, (u32)PDF_FUNCTION_MAX_IO);
      f64 alt[PDF_FUNCTION_MAX_IO] = {};
      b32 done = 0;
      if (space->tint_transform && functions) {
        u32 inputs = Max(Min(space->component_count, (u32)PDF_FUNCTION_MAX_IO), 1u);
        done = PDF_EvalFunction(functions, doc, space->tint_transform, c, inputs, alt, na);
      }
      if (!done) {
        // Without a usable tint transform the tints stand in for the alternate's components: a
        // Separation tint of 0.3 over RGB gives (0.3, 0, 0).
        for (u32 i = 0; i < na; i += 1) alt[i] = i < count ? c[i] : 0;
      }
      PDF_ColorToRgbDepth(out, functions, doc, space->alternate, alt, na, depth + 1);
      return;
    }
    default: return;
  }
}

void PDF_ColorToRgb(f32 out[3], PdfFunctionCache *functions, PdfDocument *doc, const PdfColorSpace *space,
                    const f64 *components, u32 count) {
  // Depth starts at 1, as in PDF_ParseColorSpace, so the two limits count the same levels.
  PDF_ColorToRgbDepth(out, functions, doc, space, components, count, 1);
}
