// Everything the UI core offers to the widgets and the application.
#pragma once

#include "tw_ui/theme/markup.h"
#include "tw_ui/theme/theme.h"
#include "tw_ui/ui_anim.h"
#include "tw_ui/ui_box.h"
#include "tw_ui/ui_box_text.h"
#include "tw_ui/ui_events.h"
#include "tw_ui/ui_frame.h"
#include "tw_ui/ui_layout.h"
#include "tw_ui/ui_measure.h"
#include "tw_ui/ui_stacks.h"
#include "tw_ui/ui_state.h"
#include "tw_ui/ui_tag_colors.h"
