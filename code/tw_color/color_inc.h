// Everything the colour layer offers to the layers above it.
#pragma once

#include "tw_color/color_spaces.h"
#include "tw_color/palette_working.h"
#include "tw_color/palette_entry.h"
#include "tw_color/palette_order.h"
#include "tw_color/pixel_art.h"
#include "tw_color/palette_extract.h"
