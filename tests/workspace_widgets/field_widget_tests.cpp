// The field widget: the value of every kind of field id from a test application state and Exif
// record, labels, the natural width, and the cell's boxes over whole UI frames in the test font
// (letters 16 px, spaces 8 px, lines 16 px high): one line, the value wrapped below the label in
// a narrow cell, one line outside a fields pane, and dim placeholders without an image.
// gtest comes before the base layer's Min and Max macros.
#include "tests/tw_ui/ui_frame_support.h"

#include "app_state_areas.h"
#include "apps/orlet/app_state.h"
#include "apps/orlet/document/document_state.h"
#include "apps/orlet/workspace/widgets/field_widget.h"

namespace field_widget_test {
using namespace ui_test;

static AppState test_state;

class FieldWidget : public UIFrameTest {
 protected:
  Arena *arena = 0;
  ImageMetadata meta = {};
  FieldImageFacts facts = {};
  void SetUp() override {
    UIFrameTest::SetUp();
    arena = ArenaAllocDefault();
    MemoryZeroStruct(&test_state);
    TestApp_AttachAreas(&test_state);
    test_state.document->has_image = 1;
    test_state.document->image_width = 64;
    test_state.document->image_height = 48;
    test_state.document->channels = 4;
    test_state.document->image_format = 1;
    app_state = &test_state;
    meta = {};
    meta.valid = 1;
    facts = {};
    facts.metadata = &meta;
  }
  void TearDown() override {
    app_state = 0;
    ArenaRelease(arena);
    UIFrameTest::TearDown();
  }
  FieldValue Value(const char *id, f32 dpi = 96) { return Field_FormatValue(Str8C(id), arena, dpi, &facts); }
};

static std::string AsText(Str8 s) { return std::string((const char *)s.str, s.size); }
static f32 Height(UI_Box *b) { return b->rect.y1 - b->rect.y0; }

TEST_F(FieldWidget, ValuesFromTheApplicationState) {
  struct Case {
    const char *id;
    u64 file_size;
    f32 dpi;
    f32 score;
    const char *text;
    u32 valid;
  } cases[] = {
      {"file_kb", 999, 96, 0, "0 KB", 1},
      {"file_kb", 1000, 96, 0, "1 KB", 1},
      {"file_kb", 1999, 96, 0, "1 KB", 1},
      {"file_kb", 1048576, 96, 0, "1048 KB", 1},
      {"dpi", 0, 96, 0, "96.00", 1},
      {"dpi", 0, 144, 0, "144.00", 1},
      {"dpi", 0, 0, 0, "96.00", 1},  // no window
      {"width", 0, 96, 0, "64", 1},
      {"height", 0, 96, 0, "48", 1},
      {"channels", 0, 96, 0, "4", 1},
      {"format", 0, 96, 0, "PNG", 1},
      {"path", 0, 96, 0, FIELD_PLACEHOLDER, 1},
      {"heuristic", 0, 96, 0.2f, FIELD_PLACEHOLDER, 1},  // a photograph: "—" in normal colour
      {"heuristic", 0, 96, 0.55f, "pixel_art", 1},
      {"sampler", 0, 96, 0.2f, "linear", 1},
      {"sampler", 0, 96, 0.9f, "nearest", 1},
      {"frame_count", 0, 96, 0, "3", 1},
      {"avg_lightness", 0, 96, 0, "52.5%", 1},
      {"avg_chroma", 0, 96, 0, "0.123", 1},
      {"colorfulness", 0, 96, 0, "0.500", 1},
      {"light_dark_bias", 0, 96, 0, "-0.250", 1},
      {"saturation_bias", 0, 96, 0, "0.001", 1},
      {"exif_unknown", 0, 96, 0, FIELD_PLACEHOLDER, 0},  // not in the table: dim
      {"exif_", 0, 96, 0, FIELD_PLACEHOLDER, 0},
      {"Width", 0, 96, 0, FIELD_PLACEHOLDER, 0},  // ids compare case-sensitively
      {"bogus", 0, 96, 0, FIELD_PLACEHOLDER, 0},
  };
  facts.frame_count = 3;
  facts.avg_lightness = 0.525f;
  facts.avg_chroma = 0.1234f;
  facts.colorfulness = 0.5f;
  facts.light_dark_bias = -0.25f;
  facts.saturation_bias = 0.0012f;
  for (Case c : cases) {
    test_state.document->file_size = c.file_size;
    test_state.document->pixel_art_score = c.score;
    FieldValue v = Value(c.id, c.dpi);
    EXPECT_EQ(AsText(v.text), c.text) << c.id << " " << c.file_size;
    EXPECT_EQ(v.valid, c.valid) << c.id;
  }

  struct FormatCase {
    u32 format;
    const char *name;
  } formats[] = {{0, "Unknown"}, {2, "JPEG"}, {18, "UltraHDR"}, {32, "HP-GL"},
                 {46, "SunRAS"}, {49, "ODG"}, {50, "Unknown"}};
  for (FormatCase c : formats) EXPECT_EQ(AsText(ImageFormat_Name(c.format)), c.name) << c.format;

  // Without an image the size reads 0; a path shows as it is.
  test_state.document->has_image = 0;
  test_state.document->image_path = Str8Lit("/photos/a.png");
  EXPECT_EQ(AsText(Value("width").text), "0");
  EXPECT_EQ(AsText(Value("path").text), "/photos/a.png");
  // Without an application state, an arena or an id: empty and invalid.
  app_state = 0;
  FieldValue none = Value("width");
  EXPECT_EQ(none.text.size, 0u);
  EXPECT_EQ(none.valid, 0u);
  app_state = &test_state;
  EXPECT_EQ(Field_FormatValue(Str8C("width"), 0, 96, &facts).valid, 0u);
  EXPECT_EQ(Field_FormatValue(Str8Zero(), arena, 96, &facts).valid, 0u);
}

TEST_F(FieldWidget, ValuesFromExif) {
  struct Case {
    const char *id;
    void (*fill)(ImageMetadata *m);
    const char *text;
    u32 valid;
  } cases[] = {
      {"exif_exposure", [](ImageMetadata *m) { m->exposure_present = 1, m->exposure_time = 0.004f; }, "1/250", 1},
      {"exif_exposure", [](ImageMetadata *m) { m->exposure_present = 1, m->exposure_time = 2; }, "2 s", 1},
      {"exif_exposure", [](ImageMetadata *m) { m->exposure_present = 1, m->exposure_time = 0.5f; }, "1/2", 1},
      {"exif_exposure", [](ImageMetadata *m) { m->exposure_present = 1, m->exposure_time = 0; }, FIELD_PLACEHOLDER, 0},
      {"exif_exposure", [](ImageMetadata *m) { m->exposure_time = 0.5f; }, FIELD_PLACEHOLDER, 0},  // not present
      {"exif_gps", [](ImageMetadata *m) { m->gps_present = 1, m->latitude = -33.8, m->longitude = 151.2; },
       "33.80000\xC2\xB0 S, 151.20000\xC2\xB0 E", 1},
      {"exif_gps", [](ImageMetadata *m) { m->gps_present = 1, m->latitude = 0, m->longitude = -0.5; },
       "0.00000\xC2\xB0 N, 0.50000\xC2\xB0 W", 1},
      {"exif_orientation", [](ImageMetadata *m) { m->orientation = 0; }, FIELD_PLACEHOLDER, 0},
      {"exif_orientation", [](ImageMetadata *m) { m->orientation = 9; }, FIELD_PLACEHOLDER, 0},
      {"exif_orientation", [](ImageMetadata *m) { m->orientation = 6; }, "6", 1},
      {"exif_iso", [](ImageMetadata *m) { m->iso_present = 1, m->iso = 200; }, "200", 1},
      {"exif_fnumber", [](ImageMetadata *m) { m->f_number_present = 1, m->f_number = 2.8f; }, "f/2.8", 1},
      {"exif_focal", [](ImageMetadata *m) { m->focal_length_present = 1, m->focal_length = 50; }, "50 mm", 1},
      {"exif_make", [](ImageMetadata *m) { m->make = Str8Lit("Kettle"); }, "Kettle", 1},
      {"exif_make", [](ImageMetadata *) {}, FIELD_PLACEHOLDER, 0},
      {"exif_model", [](ImageMetadata *m) { m->model = Str8Lit("K1"); }, "K1", 1},
      {"exif_datetime",
       [](ImageMetadata *m) {
         m->date_time = Str8Lit("2020:01:01 00:00:00"), m->date_time_original = Str8Lit("2019:05:05 10:00:00");
       },
       "2019:05:05 10:00:00", 1},
      {"exif_datetime", [](ImageMetadata *m) { m->date_time = Str8Lit("2020:01:01 00:00:00"); }, "2020:01:01 00:00:00",
       1},
      {"exif_make", [](ImageMetadata *m) { m->make = Str8Lit("Kettle"), m->valid = 0; }, FIELD_PLACEHOLDER, 0},
  };
  for (auto &c : cases) {
    meta = {};
    meta.valid = 1;
    c.fill(&meta);
    FieldValue v = Value(c.id);
    EXPECT_EQ(AsText(v.text), c.text) << c.id;
    EXPECT_EQ(v.valid, c.valid) << c.id;
    // The Exif rows format the same through the value formatter and directly.
    FieldValue direct = Field_FormatExif(Str8C(c.id), arena, &meta);
    EXPECT_EQ(AsText(direct.text), c.text) << c.id;
  }
  // No metadata at all.
  facts.metadata = 0;
  EXPECT_EQ(AsText(Value("exif_make").text), FIELD_PLACEHOLDER);
  EXPECT_EQ(Value("exif_make").valid, 0u);
}

TEST_F(FieldWidget, LabelsFallBackToTheTable) {
  struct Case {
    const char *label, *id, *shown;
  } cases[] = {
      {"", "exif_gps", "GPS"}, {"Where", "exif_gps", "Where"},  {"", "file_kb", "File size"},
      {"", "not_a_field", ""}, {"Mine", "not_a_field", "Mine"}, {"", "", ""},
  };
  for (Case c : cases) EXPECT_EQ(AsText(Field_Label(Str8C(c.label), Str8C(c.id))), c.shown) << c.label << "|" << c.id;
  ASSERT_NE(FieldId_Find(Str8Lit("exif_gps")), nullptr);
  EXPECT_EQ(FieldId_Find(Str8Lit("exif_gps")) - field_id_table, FIELD_ID_COUNT - 1);
  EXPECT_EQ(FieldId_Find(Str8Zero()), nullptr);
}

////////////////////////////////
// The cell

class FieldCell : public FieldWidget {
 protected:
  UI_Box *cell = 0;
  // One field in a column of the given width; field_width 0 is a field outside a fields pane.
  void CellFrame(const char *label, const char *id, f32 column_width, f32 field_width, b32 with_context = 1) {
    FieldContext context = {96, test_state.document->has_image, field_width, &facts};
    Begin();
    UI_SetNextPrefWidth(Px(column_width));
    UI_SetNextPrefHeight(UI_Size{UI_SizeKind_ChildrenSum, 0, 1});
    UI_Column(Str8Lit("###column"));
    Field_Draw(Str8Lit("f1"), Str8C(id), Str8C(label), with_context ? &context : 0);
    UI_PopParent();
    End();
    cell = UI_BoxFromKeyLookup(UI_KeyFromString(
        UI_BoxFromKeyLookup(UI_KeyFromString(area->key, Str8Lit("###column")))->key, Str8Lit("##oaw_fv_f1")));
  }
  // The text boxes of the cell in order.
  u32 Texts(UI_Box **out, u32 cap) {
    u32 n = 0;
    for (UI_Box *b = cell; !UI_BoxIsNil(b); b = UI_BoxPreOrderNext(b, cell)) {
      if ((b->flags & UI_BoxFlag_DrawText) && n < cap) out[n++] = b;
    }
    return n;
  }
};

TEST_F(FieldCell, ShortValueSharesTheLineLongValueWraps) {
  UI_Box *texts[8];
  // 150-px cell: room for the value is 150 - 5.6 - 32 - 12 = 100.4 px.
  meta.make = Str8Lit("abcdef");  // 96 px
  CellFrame("ab", "exif_make", 150, 150);
  ASSERT_FALSE(UI_BoxIsNil(cell));
  ASSERT_EQ(Texts(texts, 8), 2u);
  EXPECT_EQ(AsText(UI_BoxDisplayString(texts[0])), "ab");
  EXPECT_EQ(AsText(UI_BoxDisplayString(texts[1])), "abcdef");
  EXPECT_FLOAT_EQ(texts[0]->rect.x0, 4);  // after a gap of a quarter font size
  EXPECT_FLOAT_EQ(texts[1]->rect.x0, 40);
  EXPECT_FLOAT_EQ(texts[1]->rect.y0, texts[0]->rect.y0);
  EXPECT_FLOAT_EQ(Height(cell), 16);
  EXPECT_TRUE(texts[0]->flags & UI_BoxFlag_NoEllipsis);
  EXPECT_TRUE(texts[1]->flags & UI_BoxFlag_NoEllipsis);
  // Normal colour: the value is not under the label's weak tags.
  EXPECT_NE(texts[1]->tag_set_key, texts[0]->tag_set_key);

  meta.make = Str8Lit("abcd efgh ijkl");  // 208 px: wraps at 144.4 px into two lines
  CellFrame("ab", "exif_make", 150, 150);
  ASSERT_EQ(Texts(texts, 8), 3u);
  EXPECT_EQ(AsText(UI_BoxDisplayString(texts[1])), "abcd efgh");
  EXPECT_EQ(AsText(UI_BoxDisplayString(texts[2])), "ijkl");
  // The wrapped value is body text: one selectable block holding its lines.
  EXPECT_EQ(texts[1]->parent, texts[2]->parent);
  EXPECT_TRUE(texts[1]->parent->flags & UI_BoxFlag_ClickToFocus);
  EXPECT_FLOAT_EQ(texts[1]->rect.y0, texts[0]->rect.y1);
  EXPECT_FLOAT_EQ(texts[2]->rect.y0, texts[1]->rect.y1);
  EXPECT_LE(texts[1]->rect.x1 - texts[1]->rect.x0, 145);
  // The label's line, then the body text's two lines of one and a half font sizes each.
  EXPECT_GE(Height(texts[1]->parent), 48);
  EXPECT_FLOAT_EQ(Height(cell), 16 + Height(texts[1]->parent));

  // Outside a fields pane the value stays on the label's line.
  CellFrame("ab", "exif_make", 150, 0);
  ASSERT_EQ(Texts(texts, 8), 2u);
  EXPECT_EQ(AsText(UI_BoxDisplayString(texts[1])), "abcd efgh ijkl");
  EXPECT_FLOAT_EQ(Height(cell), 16);
}

TEST_F(FieldCell, PlaceholdersAreDimWithoutImageOrValue) {
  UI_Box *texts[8];
  test_state.document->image_path = Str8Lit("/photos/a.png");
  const char *ids[] = {"path", "width", "file_kb", "exif_make", "format"};
  test_state.document->has_image = 0;
  for (const char *id : ids) {
    CellFrame("", id, 300, 300);
    ASSERT_EQ(Texts(texts, 8), 2u) << id;
    EXPECT_EQ(AsText(UI_BoxDisplayString(texts[1])), FIELD_PLACEHOLDER) << id;
    EXPECT_EQ(texts[1]->tag_set_key, texts[0]->tag_set_key) << id;  // weak, like the label
  }
  test_state.document->has_image = 1;
  // An invalid value is dim; a valid "—" is not; no context is dim.
  CellFrame("", "exif_make", 300, 300);
  Texts(texts, 8);
  EXPECT_EQ(texts[1]->tag_set_key, texts[0]->tag_set_key);
  test_state.document->pixel_art_score = 0.1f;
  CellFrame("", "heuristic", 300, 300);
  Texts(texts, 8);
  EXPECT_EQ(AsText(UI_BoxDisplayString(texts[1])), FIELD_PLACEHOLDER);
  EXPECT_NE(texts[1]->tag_set_key, texts[0]->tag_set_key);
  CellFrame("", "path", 300, 300, 0);
  Texts(texts, 8);
  EXPECT_EQ(AsText(UI_BoxDisplayString(texts[1])), FIELD_PLACEHOLDER);
  EXPECT_EQ(texts[1]->tag_set_key, texts[0]->tag_set_key);
  // The empty label falls back to the table label.
  EXPECT_EQ(AsText(UI_BoxDisplayString(texts[0])), "Path");
}

// Labels come from the workspace file, values from the path and the metadata: each is shown
// whole, "##" and "###" included, on one line and wrapped.
TEST_F(FieldCell, LabelsAndValuesFromOutsideAreShownWhole) {
  struct Case {
    const char *label, *id, *path, *make;
    f32 width;
    const char *shown;
  } cases[] = {
      {"Make##1", "exif_make", "", "Ac##me", 400, "Make##1|Ac##me|"},
      {"", "path", "/pics/cat##2.png", "", 600, "Path|/pics/cat##2.png|"},
      {"", "path", "/pics/a###b.png", "", 600, "Path|/pics/a###b.png|"},
      {"Who###x", "exif_make", "", "ab##cd ef##gh", 100, "Who###x|ab##cd|ef##gh|"},
  };
  UI_Box *texts[8];
  for (Case c : cases) {
    test_state.document->image_path = Str8C(c.path);
    meta.make = Str8C(c.make);
    CellFrame(c.label, c.id, c.width, c.width);
    ASSERT_FALSE(UI_BoxIsNil(cell)) << c.label;
    u32 count = Texts(texts, 8);
    std::string shown;
    for (u32 i = 0; i < count; i += 1) shown += AsText(UI_BoxDisplayString(texts[i])) + "|";
    EXPECT_EQ(shown, c.shown) << c.label << " " << c.id;
  }
}

TEST_F(FieldCell, NaturalWidth) {
  FieldContext context = {96, 1, 0, &facts};
  struct Case {
    const char *label, *make;
    b32 with_context;
    f32 width;
  } cases[] = {
      {"ab", "abcdef", 1, 32 + 96 + 16},
      {"ab", "abcdefghijklmnopqrstuvwxyzabcd", 1, 32 + 22 * 16 + 16},  // the value counts at most 22 font sizes
      {"ab", "abcdef", 0, 32 + 0 + 16},                                // "—" has no glyph in the test font
      {"ab", "", 1, 32 + 0 + 16},
  };
  Begin();
  for (Case c : cases) {
    meta.make = Str8C(c.make);
    EXPECT_FLOAT_EQ(Field_MeasureWidth(Str8Lit("exif_make"), Str8C(c.label), c.with_context ? &context : 0), c.width)
        << c.make;
  }
  EXPECT_FLOAT_EQ(Field_TextWidth(Str8Lit("ab cd")), 72);
  EXPECT_FLOAT_EQ(Field_TextWidth(Str8Zero()), 0);
  End();
}

}  // namespace field_widget_test
