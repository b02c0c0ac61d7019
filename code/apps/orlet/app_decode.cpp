#include "apps/orlet/app_decode.h"

#include "apps/orlet/app_state.h"

// Placeholders until decode jobs are built.
void App_ResetDocument(void) {}
void App_ReleaseDecodedImage(void) {}
