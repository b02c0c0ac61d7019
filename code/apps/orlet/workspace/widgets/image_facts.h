// The image facts widget and the facts of the current image the field widget formats.
#pragma once

#include "apps/orlet/workspace/widgets/field_widget.h"
#include "tw_base/str8.h"

// The image's size, channels, file size and resolution, then its colour statistics.
void App_ImageFacts(f32 dpi);
// The frame count, the colour statistics and the Exif record of the current image.
FieldImageFacts App_ImageColorFacts(void);
// One line of text in the "standout" colours.
void App_StandoutLine(Str8 text);
