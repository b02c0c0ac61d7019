// The viewport panel: the current image in the widget's own image view with its overlays, or
// the hint text without an image; the pixel under the pointer and the image menu's right press.
#include "apps/orlet/views/viewport_panel.h"

#include "apps/orlet/app_state.h"
#include "apps/orlet/views/overlays.h"
#include "apps/orlet/services/menus.h"
#include "apps/orlet/views/viewport_toolbar.h"
#include "apps/orlet/views/views.h"
#include "apps/orlet/chrome/window_state.h"
#include "apps/orlet/document/document_state.h"
#include "apps/orlet/palette/palette_state.h"
#include "apps/orlet/views/view_state.h"
#include "apps/orlet/workspace/workspace_state.h"
#include "tw_ui/ui_inc.h"
#include "tw_ui/widgets/ui_bitmap_inspector.h"

static void App_ViewportHint(void) {
  AppState *state = app_state;
  UI_SetNextChildLayoutAxis(UI_Axis_Y);
  UI_SetNextPrefWidth(UI_Size{UI_SizeKind_ParentPercent, 1, 0});
  UI_SetNextPrefHeight(UI_Size{UI_SizeKind_ParentPercent, 1, 0});
  UI_Box *column = UI_BoxFromKey(0, 0);
  UI_PushParent(column);
  UI_SetNextPrefWidth(UI_Size{UI_SizeKind_ParentPercent, 1, 0});
  UI_SetNextPrefHeight(UI_Size{UI_SizeKind_ParentPercent, 1, 0});
  UI_SetNextTextColor(UI_ColorFromTagString(Str8Lit("weak text")));
  UI_SetNextTextAlignment(1);
  // The message may name a path: it is set as the box's text, apart from its key, and shown
  // whole, so neither "##" nor "###" in it is read as a key marker.
  Str8 text = state->document->status_message.size ? state->document->status_message : Str8Lit(APP_EMPTY_TEXT);
  UI_Box *hint = UI_BoxFromString(UI_BoxFlag_DrawText | UI_BoxFlag_DisplayWholeString, Str8Lit("###oa_empty_state"));
  UI_BoxSetDisplayString(hint, text);
  UI_PopParent();
}

void App_ViewportPanel(f32 ppi, Str8 name, const App_ViewportPanelOptions *options) {
  AppState *state = app_state;
  if (!state || !options) return;
  if (name.size == 0) name = Str8Lit("###ImageView");
  ImageView *view = ImageView_FindOrCreate(name);
  if (!view) return;
  ImageView *previous = state->view->current_view;
  state->view->current_view = view;
  ImageView_SettleFit(view);
  // A settling view needs the next frames even when nothing else moves.
  if (ImageView_SettleWantsFrame(view)) UI_StateGet()->frame_requested = 1;

  b32 navigator = options->navigator && !options->zoom;
  b32 editor = state->workspaces->workspace_editor.editing;
  if (!state->document->has_image || !state->document->image_texture) {
    state->view->canvas_key = 0;
    App_ViewportHint();
    state->view->current_view = previous;
    return;
  }

  UI_SetNextChildLayoutAxis(UI_Axis_Y);
  UI_SetNextPrefWidth(UI_Size{UI_SizeKind_ParentPercent, 1, 0});
  UI_SetNextPrefHeight(UI_Size{UI_SizeKind_ParentPercent, 1, 0});
  UI_Box *host = UI_BoxFromStringF(0, "##oa_vp_host_%S", name);
  UI_PushParent(host);

  ImageViewState *s = &view->state;
  s->rulers_shown = (!view->animating && !view->fit_pending && !view->centre_pending) ? 1 : 0;
  s->input_off = (editor || !options->zoom) ? 1 : 0;
  if (!navigator && options->zoom) {
    s->fit_no_enlarge = 0;
  } else {
    // A locked view is fitted every frame, never enlarged.
    s->fit_no_enlarge = 1;
    if (!options->zoom) s->fit_request = 1;
  }
  // The panel shows the whole current texture.
  s->override_size[0] = s->override_size[1] = 0;
  s->underlay_texture = 0;
  s->rows_ready = 0;

  GPU_Texture texture = state->document->image_texture;
  // Snap to palette shows the image in its palette colours once that texture is made; the last
  // one made stays while the next frame's or the next palette's is made.
  GPU_Texture snapped = view->snap_to_palette ? ImageView_PaletteViewTexture() : 0;
  if (snapped) texture = snapped;
  UI_State *ui = UI_StateGet();
  Vec2F32 mouse = ui->mouse;
  UI_Signal sig = {};
  b32 over = 0;
  Vec2F32 pixel = {-1, -1};
  if (!options->rulers || navigator) {
    UI_PushPrefWidth(UI_Size{UI_SizeKind_ParentPercent, 1, 0});
    UI_PushPrefHeight(UI_Size{UI_SizeKind_ParentPercent, 1, 0});
    UI_BitmapView(&sig, texture, s, name);
    UI_PopPrefHeight();
    UI_PopPrefWidth();
    Rect2F32 cr = sig.box->rect;
    over = mouse.x >= cr.x0 && mouse.x < cr.x1 && mouse.y >= cr.y0 && mouse.y < cr.y1;
    if (over) {
      u64 size = GPU_TextureSize(texture);
      pixel =
          UI_BitmapPixelFromScreen(s->pan[0], s->pan[1], s->zoom, cr, (i32)(u32)size, (i32)(u32)(size >> 32), mouse);
    }
  } else {
    // A stamp the content layout left on a view it no longer lays out would stop the rulers'
    // easing and fades: such a view steps by the UI's frames instead.
    if (s->layout_frame != (u32)state->frame_counter) s->layout_frame = 0;
    UI_BitmapInspectorParams params = {};
    params.state = s;
    params.ppi = ppi;
    params.unit = options->imperial ? UI_RulerUnit_Inches : UI_RulerUnit_Centimetres;
    params.font = state->chrome->body_font;
    params.font_size = UI_TopFontSize();
    params.crosshair = (editor || !options->zoom) ? 0 : 1;
    // Palette slots 15 and 9, eased as the theme changes.
    if (ui->theme) {
      params.pixel_color = UI_PaletteShade(15);
      params.unit_color = UI_PaletteShade(9);
    }
    UI_BitmapInspectorResult result = {};
    UI_BitmapInspector(&result, texture, &params, name);
    sig = result.signal;
    over = result.pointer_over_canvas;
    // Over a ruler only one axis is known: that is no pixel to read out.
    if (result.position_valid && result.valid_axes == 3) pixel = Vec2F32{result.x, result.y};
  }
  UI_Box *canvas = sig.box;
  Rect2F32 cr = canvas->rect;
  App_ViewportOverlays(canvas, view, navigator);

  s->input_off = 0;
  s->fit_no_enlarge = 0;
  state->view->canvas_key = canvas->key;
  view->drawn_frame = (u32)state->frame_counter;
  view->zoomable = options->zoom ? 1 : 0;
  if (ImageView_FollowCanvas(view, cr)) ui->frame_requested = 1;

  if (!editor) {
    if (over) state->view->pointer_over_image = 1;
    if (over && pixel.x >= 0) {
      state->view->hovered_pixel_valid = 1;
      state->view->hovered_pixel[0] = pixel.x;
      state->view->hovered_pixel[1] = pixel.y;
    }
  }

  b32 wheel = sig.scroll_amount[1] != 0 || sig.scroll_notches[1] != 0 || sig.scroll_amount[0] != 0 ||
              sig.scroll_notches[0] != 0;
  if (view->animating && ((sig.flags & UI_SignalFlag_Held) || wheel)) view->animating = 0;
  if (!editor && options->zoom && !UI_BoxIsNil(canvas) && (sig.flags & UI_SignalFlagButton(UI_SignalFlag_Pressed, 2))) {
    // The frame's own opener must not open the menu a second time for this press.
    App_SuppressImageMenu();
    Vec2F32 at = ui->drag_start;
    UI_CtxMenuOpen(App_ImageMenuKey(), canvas->key, Vec2F32{at.x - cr.x0, at.y - cr.y0});
  }
  if (options->toolbar && options->zoom) App_ViewportChrome(name);
  UI_PopParent();
  state->view->current_view = previous;
}
