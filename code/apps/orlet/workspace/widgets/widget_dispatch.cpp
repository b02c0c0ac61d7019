// Widget dispatch and the simple widgets.
#include "apps/orlet/workspace/widgets/widget_dispatch.h"

#include "apps/orlet/palette/strip.h"
#include "apps/orlet/workspace/widgets/image_facts.h"
#include "apps/orlet/app_state.h"
#include "apps/orlet/views/views.h"
#include "apps/orlet/document/document_state.h"
#include "apps/orlet/views/view_state.h"
#include "apps/orlet/workspace/widgets/field_widget.h"
#include "apps/orlet/palette/rose_widget.h"
#include "apps/orlet/workspace/model/params.h"
#include "tw_ui/ui_inc.h"
#include "tw_ui/widgets/ui_layout_widgets.h"

// Draws a workspace widget by choosing a renderer from its kind and lets that renderer frame an
// application panel or fill its box. Sizes reach the interface in two ways: pushed ones stay in
// force until popped and must balance, while the SetNext calls serve the next box and so come
// directly before it. The field functions look up "field_id" and "label" in the widget's
// parameters and pass them on with a FieldContext built from the host's values on each call.
static UI_Size WidgetFull(f32 strictness = 0) { return UI_Size{UI_SizeKind_ParentPercent, 1, strictness}; }

void Widget_Draw(WorkspaceWidget *widget, WorkspaceHostParams *params) {
  if (!widget || !params) return;
  // Kinds that share a renderer differ only inside it, which is why the viewport and rose
  // renderers receive the widget and not just the host parameters.
  switch (widget->kind) {
    case WidgetKind_Viewport:
    case WidgetKind_ViewportBasic:
      Widget_DrawViewport(widget, params);
      break;
    case WidgetKind_Sidebar:
      Widget_DrawSidebar(params);
      break;
    case WidgetKind_Palette:
      Widget_DrawPalette(params);
      break;
    case WidgetKind_Field:
      Widget_DrawField(widget, params);
      break;
    case WidgetKind_Chart:
      Widget_DrawChart(widget);
      break;
    case WidgetKind_Rect:
      Widget_DrawRect(widget);
      break;
    case WidgetKind_Dials:
    case WidgetKind_Rose:
      Widget_DrawRose(widget, params);
      break;
    default: {
      UI_PushTags(Str8Lit("weak"));
      UI_Box *text = UI_BoxFromKey(UI_BoxFlag_DrawText, 0);
      // The text is formatted on the frame arena because the box still needs it after this
      // function returns.
      UI_BoxSetDisplayString(text, PushStr8F(UI_FrameArena(), "Unknown widget %S", WidgetKind_Name(widget->kind)));
      UI_PopTags();
    } break;
  }
}

// A missing parameter does not match "0", so rulers and zoom default to on. The kind is tested
// after the "rulers" parameter and overrides it. Null host parameters count as not editing. For
// example, "zoom" set to "0" with no "navigator" gives no toolbar and a navigator, while with zoom
// on the navigator keeps its initial 0 whatever the parameter says.
App_ViewportPanelOptions Widget_ViewportPanelParams(WorkspaceWidget *widget, const WorkspaceHostParams *params) {
  App_ViewportPanelOptions options = {};
  if (!widget) return options;
  ParamString p = widget->params;
  options.rulers = Str8Match(Params_Get(p, Str8Lit("rulers")), Str8Lit("0"), 0) ? 0 : 1;
  if (widget->kind == WidgetKind_ViewportBasic) options.rulers = 0;
  options.zoom = Str8Match(Params_Get(p, Str8Lit("zoom")), Str8Lit("0"), 0) ? 0 : 1;
  options.toolbar = options.zoom && !(params && params->editing) ? 1 : 0;
  options.imperial = Str8Match(Params_Get(p, Str8Lit("units")), Str8Lit("imperial"), StringMatchFlag_CaseInsensitive);
  if (!options.zoom) {
    Str8 navigator = Params_Get(p, Str8Lit("navigator"));
    options.navigator = navigator.size == 0 || Str8Match(navigator, Str8Lit("1"), 0) ? 1 : 0;
  }
  return options;
}

void Widget_DrawViewport(WorkspaceWidget *widget, WorkspaceHostParams *params) {
  if (!widget || !params) return;
  // The view is looked up by the widget's name, so pan and zoom belong to the name, and widgets of
  // the same name ask for the same view.
  Str8 key = PushStr8F(UI_FrameArena(), "###ImageView_%S", widget->name);
  // A view first made while an image is shown is fitted to it like the views that existed when
  // the image was installed, but to its own canvas: it waits until the canvas has a stable size.
  AppState *state = app_state;
  // Has to be read before the lookup: a higher count afterwards is the only sign used here that
  // the view was just created.
  u32 views_before = state ? state->view->view_count : 0;
  ImageView *view = ImageView_FindOrCreate(key);
  if (view && state && state->view->view_count > views_before && state->document->has_image) {
    ImageView_Reset(view, 0, 0, 0, state->document->image_width, state->document->image_height);
    // Set after the reset, so these values hold whatever the reset itself writes. The fit is left
    // pending and its count of settled frames starts from 0.
    view->state.zoom = 0;
    view->fit_pending = 1;
    view->settle_frames = 0;
  }
  App_ViewportPanelOptions options = Widget_ViewportPanelParams(widget, params);
  App_ViewportPanel(params->dpi, key, &options);
}

// The two weak lines a sidebar or palette shows without an image.
static void WidgetPlaceholder(Str8 title, Str8 hint) {
  f32 s = UI_TopFontSize();
  // Half the font size, so a 20 px font leaves 10 px above and below the two lines.
  UI_Size gap = UI_Size{UI_SizeKind_Pixels, 0.5f * s, 1};
  UI_Signal ignored = {};
  UI_PushPrefWidth(WidgetFull());
  UI_PushPrefHeight(WidgetFull());
  // The column becomes the parent of everything up to UI_PopParent, which has to run before the
  // sizes are popped.
  UI_Column(Str8Zero());
  UI_Spacer(&ignored, &gap);
  UI_PushTags(Str8Lit("weak"));
  Str8 lines[2] = {title, hint};
  for (u32 i = 0; i < 2; i += 1) {
    // Needed for each line anew, since the setting is used up by one box. Without it the second
    // line would take the full height pushed above.
    UI_SetNextPrefHeight(UI_Size{UI_SizeKind_TextContent, 0, 1});
    UI_Box *text = UI_BoxFromKey(UI_BoxFlag_DrawText, 0);
    UI_BoxSetDisplayString(text, lines[i]);
  }
  UI_PopTags();
  UI_Spacer(&ignored, &gap);
  UI_PopParent();
  UI_PopPrefHeight();
  UI_PopPrefWidth();
}

void Widget_DrawSidebar(WorkspaceHostParams *params) {
  if (!params) return;
  if (!params->has_image) {
    WidgetPlaceholder(Str8Lit("Sidebar"), Str8Lit("Open an image to show metadata."));
    return;
  }
  UI_PushPrefWidth(WidgetFull());
  UI_PushPrefHeight(WidgetFull());
  UI_SetNextPrefWidth(WidgetFull());
  App_ImageFacts(params->dpi);
  UI_PopPrefHeight();
  UI_PopPrefWidth();
}

void Widget_DrawPalette(WorkspaceHostParams *params) {
  if (!params) return;
  if (!params->has_image) {
    WidgetPlaceholder(Str8Lit("Palette"), Str8Lit("Open an image to extract colors."));
    return;
  }
  // A slot of 1 px or less in either direction is treated as having no usable size, and the host
  // box then fills its parent.
  if (params->slot_width > 1 && params->slot_height > 1) {
    UI_SetNextPrefWidth(UI_Size{UI_SizeKind_Pixels, params->slot_width, 1});
    UI_SetNextPrefHeight(UI_Size{UI_SizeKind_Pixels, params->slot_height, 1});
  } else {
    UI_SetNextPrefWidth(WidgetFull(1));
    UI_SetNextPrefHeight(WidgetFull(1));
  }
  // The strip is drawn inside a clipping box, so whatever exceeds the slot is cut off.
  UI_Box *host = UI_BoxFromString(UI_BoxFlag_Clip, Str8Lit("##oaw_palette_host"));
  UI_PushParent(host);
  App_PaletteStrip(params->slot_width, params->slot_height);
  UI_PopParent();
}

void Widget_DrawRect(WorkspaceWidget *widget) {
  if (!widget) return;
  UI_SetNextPrefWidth(WidgetFull());
  UI_SetNextPrefHeight(WidgetFull());
  UI_SetNextBackgroundColor(Vec4F32{1, 0, 0, 1});
  // The widget's name is part of the box's string, which keeps several rectangles apart.
  UI_BoxFromStringF(UI_BoxFlag_DrawBackground, "##oaw_solid_%S", widget->name);
}

// The facts a field reads beyond the application state: the frame count, the colour statistics
// and the Exif record; none without a state.
static const FieldImageFacts *WidgetFieldFacts(void) {
  // Static because the caller keeps a pointer to it beyond this call. Each call overwrites the
  // record, so an earlier pointer then sees the new facts.
  static FieldImageFacts facts;
  if (!app_state) return 0;
  facts = App_ImageColorFacts();
  return &facts;
}

// Reads params without a test, so callers handle null first. The facts pointer refers to the
// shared record in WidgetFieldFacts, so a context is meant to be used at once and not stored.
static FieldContext WidgetFieldContext(const WorkspaceHostParams *params) {
  FieldContext context = {};
  context.dpi = params->dpi;
  context.has_image = params->has_image;
  context.field_width = params->field_width;
  context.facts = WidgetFieldFacts();
  return context;
}

Str8 Field_Label(WorkspaceWidget *widget) {
  if (!widget) return Str8Zero();
  // This overload takes the label before the id, the reverse of Field_MeasureWidth and Field_Draw.
  // Both are strings, so the compiler would not notice a swap.
  return Field_Label(Params_Get(widget->params, Str8Lit("label")), Params_Get(widget->params, Str8Lit("field_id")));
}

f32 Field_MeasureWidth(WorkspaceWidget *widget, WorkspaceHostParams *params) {
  if (!widget) return 0;
  Str8 id = Params_Get(widget->params, Str8Lit("field_id"));
  Str8 label = Params_Get(widget->params, Str8Lit("label"));
  // Without host parameters there is no context to build, and the field is measured from its id
  // and label alone.
  if (!params) return Field_MeasureWidth(id, label, 0);
  FieldContext context = WidgetFieldContext(params);
  return Field_MeasureWidth(id, label, &context);
}

void Widget_DrawField(WorkspaceWidget *widget, WorkspaceHostParams *params) {
  // Drawing needs the application state, whereas the label and the width can still be asked for
  // without it.
  if (!widget || !app_state) return;
  Str8 id = Params_Get(widget->params, Str8Lit("field_id"));
  Str8 label = Params_Get(widget->params, Str8Lit("label"));
  if (!params) {
    Field_Draw(widget->name, id, label, 0);
    return;
  }
  FieldContext context = WidgetFieldContext(params);
  Field_Draw(widget->name, id, label, &context);
}
