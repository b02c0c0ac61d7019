// The palette view: the image with every pixel replaced by its nearest colour of the installed
// palette, made on the GPU from the image texture and made again when what it shows changes.
#pragma once

#include "tw_base/base_core.h"

// FNV-1a (64-bit) over the image generation, the palette's colour count, the current frame, the
// image size and the palette's colours; never 0, which stands for "no palette view".
u64 App_PaletteViewKey(void);
// Begins making the palette-view texture from the image texture and the palette, band by band
// (the view being made before dropped): the first band is submitted. 0 when it cannot be made.
b32 App_PaletteViewBegin(u64 key);
// Rows of a width x height image that one band of about band_pixels recolours (0: the smallest
// band, the first one's size): a multiple of 8, at least 8 and at least a 64th of the image.
u32 App_PaletteViewBandRows(u32 width, u32 height, u64 band_pixels);
// Never waits: once the GPU finished the band in flight, submits the next one, or when every
// band is done stores the texture with its key and frame (the previous one released). True
// while the view is still being made.
b32 App_PaletteViewStep(void);
// Begins the view and waits for all of it (not for the frame thread); 0 when it could not be
// made, the previous one then stays.
b32 App_BuildPaletteViewTexture(u64 key);
// Once per frame counter value: while a view shows the palette view, an image and a palette
// exist and nothing is being opened or decoded, makes the palette view again when its key
// changed or it is missing; a key whose view could not be made is not tried again. An image of
// at most app_palette_view_whole_pixels is recoloured whole at once, so the frame that makes
// the view draws it: from its pixels when they are at hand (an animation's frames always are),
// each colour matched once and kept for the frames after, else by one lookup pass on the GPU
// (up to a quarter of that size; above, band by band). A larger image is recoloured band by band. A view being made takes the step instead: its
// next band, or its installation a frame after the last one; one whose frame is no longer shown
// is given up and the view of the frame shown begun.
void App_UploadStep(void);
// After the frame's interface, before its drawing goes to the GPU: a frame or a palette that the
// interface changed (a step, the frame slider, snap turned on) has the whole view of a small
// image made again now, so the frame that shows the change shows it snapped.
void App_PaletteViewFollow(void);
extern u64 app_palette_view_whole_pixels;
// Tests: 0 makes every small image's view by the lookup pass.
extern b32 app_palette_view_from_pixels;
// Releases the palette-view texture (freed by the GPU layer once no frame uses it) and its key.
void App_ReleasePaletteView(void);
