// Services the menus call whose own modules are not built yet: the palette exports, the rose
// renderer, the workspace editor's entry and the colour rose's reset request. Until those
// modules replace this file, each one does nothing and reports failure.
#pragma once

#include "tw_base/base_core.h"
#include "tw_ui/ui_box.h"

// The palette on the clipboard as JASC-PAL text, or as a PNG strip of one pixel per colour;
// colours are linear RGBA. 1 on success.
i32 Palette_CopyJascPal(const Vec4F32 *colors, u64 count);
i32 Palette_CopyPng(const Vec4F32 *colors, u64 count);
// The colour rose rendered and put on the clipboard as PNG; 1 on success.
u32 Rose_RenderImage(u32 full);
// Opens the workspace editor on the active workspace.
void WorkspaceEditor_Enter(void);
// Asks the colour rose to put its dials back on its next frame.
void Rose_RequestReset(void);
