// Text from outside the program in the application's own boxes: the file-name header and the
// empty-state hint show paths and messages whole, "##" and "###" included, and the header's name
// is what follows the last '/', a '\' being an ordinary byte of a name here.
#include <gtest/gtest.h>
#include <string.h>

#include <string>

#include "app_state_areas.h"
#include "apps/orlet/frame.h"
#include "apps/orlet/views/file_name_header.h"
#include "apps/orlet/app_state.h"
#include "apps/orlet/views/viewport_panel.h"
#include "apps/orlet/document/document_state.h"
#include "tests/tw_ui/ui_frame_support.h"

namespace app_outside_text_test {
using namespace ui_test;

static std::string AsText(Str8 s) { return std::string((const char *)s.str, s.size); }

class AppOutsideText : public UIFrameTest {
 protected:
  static AppState record;
  void SetUp() override {
    UIFrameTest::SetUp();
    memset((void *)&record, 0, sizeof(record));
    TestApp_AttachAreas(&record);
    app_state = &record;
  }
  void TearDown() override {
    app_state = 0;
    UIFrameTest::TearDown();
  }
  // The display strings of the text boxes under the box, in order.
  static std::string Shown(UI_Box *root) {
    std::string out;
    for (UI_Box *b = root; !UI_BoxIsNil(b); b = UI_BoxPreOrderNext(b, root)) {
      if (b->flags & UI_BoxFlag_DrawText) out += AsText(UI_BoxDisplayString(b)) + "|";
    }
    return out;
  }
};
AppState AppOutsideText::record;

TEST_F(AppOutsideText, FileNameHeaderShowsTheWholeNameAfterTheLastSlash) {
  struct Case {
    const char *path;
    const char *shown;
  };
  const Case cases[] = {
      {"/pictures/plain.png", "plain.png|"},
      {"/pictures/cat##2.png", "cat##2.png|"},
      {"/pictures/a###b.png", "a###b.png|"},
      {"/pictures/back\\slash.png", "back\\slash.png|"},
      {"/pictures/dir\\sub/last\\one##.png", "last\\one##.png|"},
  };
  record.document->has_image = 1;
  for (const Case &c : cases) {
    SCOPED_TRACE(c.path);
    record.document->image_path = Str8C(c.path);
    std::string shown;
    Begin();
    App_FileNameHeader();
    shown = Shown(UI_BoxFromKeyLookup(UI_KeyFromString(area->key, Str8Lit("##oa_file_header"))));
    UI_PopParent();
    End();
    EXPECT_EQ(shown, c.shown);
  }
}

TEST_F(AppOutsideText, FileNameHeaderIsABarWithABottomBorderAndATextHighName) {
  record.document->has_image = 1;
  record.document->image_path = Str8Lit("/pictures/plain.png");
  Begin();
  App_FileNameHeader();
  UI_Box *bar = UI_BoxFromKeyLookup(UI_KeyFromString(area->key, Str8Lit("##oa_file_header")));
  Vec4F32 border = UI_ColorFromTagString(Str8Lit("border"));
  UI_PopParent();
  End();
  ASSERT_FALSE(UI_BoxIsNil(bar));
  EXPECT_EQ(bar->flags & UI_BoxFlags_AnyBorder, 1ull << 32);  // the bottom side alone
  EXPECT_EQ(memcmp(&bar->border_color, &border, sizeof(border)), 0);
  UI_Box *name = 0;
  for (UI_Box *b = bar->first; !UI_BoxIsNil(b); b = b->next) {
    if (b->flags & UI_BoxFlag_DrawText) name = b;
  }
  ASSERT_NE(name, nullptr);
  EXPECT_EQ(name->pref_size[UI_Axis_Y].kind, (u32)UI_SizeKind_TextContent);
}

TEST_F(AppOutsideText, EmptyStateHintShowsTheWholeMessageUnderItsOwnKey) {
  const char *messages[] = {
      "Failed to load image from path: /pictures/cat##2.png",
      "Failed to load image from path: /pictures/a###b.png",
      "No image files in folder: /pictures/##/",
      "",  // the hint itself
  };
  App_ViewportPanelOptions options = {1, 1, 1, 0, 0};
  for (const char *message : messages) {
    SCOPED_TRACE(message);
    record.document->status_message = Str8C(message);
    std::string shown;
    Begin();
    App_ViewportPanel(96, Str8{}, &options);
    // The hint's column has no key: the hint is keyed under the test area.
    UI_Box *hint = UI_BoxFromKeyLookup(UI_KeyFromString(area->key, Str8Lit("###oa_empty_state")));
    shown = UI_BoxIsNil(hint) ? "<no hint box>" : AsText(UI_BoxDisplayString(hint));
    UI_PopParent();
    End();
    EXPECT_EQ(shown, *message ? message : APP_EMPTY_TEXT);
  }
}

}  // namespace app_outside_text_test
