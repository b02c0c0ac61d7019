// Widget dispatch: every workspace widget is drawn through Widget_Draw, which picks the renderer
// by kind; the simple renderers frame a panel of the application (viewport, image facts,
// palette strip) or fill their box (solid rectangle), and the field widget's entry points read
// the widget's parameters and the host's values.
#pragma once

#include "apps/orlet/views/viewport_panel.h"
#include "apps/orlet/workspace/host.h"

void Widget_Draw(WorkspaceWidget *widget, WorkspaceHostParams *params);
// Kinds 1 and 7: the application's viewport panel in the view keyed "###ImageView_<name>".
void Widget_DrawViewport(WorkspaceWidget *widget, WorkspaceHostParams *params);
void Widget_DrawSidebar(WorkspaceHostParams *params);
void Widget_DrawPalette(WorkspaceHostParams *params);
void Widget_DrawRect(WorkspaceWidget *widget);
void Widget_DrawField(WorkspaceWidget *widget, WorkspaceHostParams *params);
// The chart widget (chart_widget.cpp).
void Widget_DrawChart(WorkspaceWidget *widget);

// The viewport panel's flags from the widget's parameters (the first pair of each key counts):
// rulers unless "rulers" is exactly "0" (never for kind 7), zoom unless "zoom" is exactly "0",
// the toolbar (taking input) with zoom outside the editor, imperial units for "units" equal to
// "imperial" in any case, and the navigator only without zoom, unless "navigator" is set to
// something other than "1".
App_ViewportPanelOptions Widget_ViewportPanelParams(WorkspaceWidget *widget, const WorkspaceHostParams *params);

// The field widget over the model: its label and natural width from its "field_id" and "label"
// parameters.
Str8 Field_Label(WorkspaceWidget *widget);
f32 Field_MeasureWidth(WorkspaceWidget *widget, WorkspaceHostParams *params);
