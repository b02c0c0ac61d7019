// Start-up registration of the built-in body and icon fonts with their package fallbacks.
#include "apps/orlet/fonts.h"

#include "tw_base/blob.h"
#include "tw_base/log.h"

App_Fonts App_RegisterFontsFrom(Str8 *body_fnto, Str8 icon_blob) {
  App_Fonts fonts = {};
  fonts.body = FNT_FontFromArtifact(body_fnto);
  if (FNT_KeyIsZero(fonts.body)) {
    LogMsgF(LogLevel_UserError, "orletapp: embedded body FNTO failed; falling back to CVL shared a7f3c201");
    fonts.body = FNT_SharedPackage(Str8Lit("a7f3c201"));
  }
  if (FNT_Initialised()) {
    TempArena scratch = ScratchBegin(0, 0);
    Str8 icon_fnto = CompressedBlob_Decode(scratch.arena, icon_blob);
    fonts.icon = FNT_FontFromArtifactCopy(icon_fnto);
    ScratchEnd(scratch);
  }
  if (FNT_KeyIsZero(fonts.icon)) {
    LogMsgF(LogLevel_UserError, "orletapp: embedded icon FNTO failed; falling back to CVL shared b91e44d0");
    fonts.icon = FNT_SharedPackage(Str8Lit("b91e44d0"));
  }
  return fonts;
}

App_Fonts App_RegisterFonts(void) {
  // The record lives as long as the program: the body font is registered where it lies.
  static Str8 body_fnto = Str8Make(orlet_body_fnto, orlet_body_fnto_size);
  return App_RegisterFontsFrom(&body_fnto, Str8Make(orlet_icon_fnto_blob, orlet_icon_fnto_blob_size));
}
