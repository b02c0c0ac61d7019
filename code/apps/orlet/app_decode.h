// Decode jobs and image installation.
#pragma once

#include "tw_base/base_core.h"

// Clears the current image's derived state (size, channels, texture, metadata).
void App_ResetDocument(void);
// Releases the decoded image, its pin and its arena.
void App_ReleaseDecodedImage(void);
