// The shape shared by the incremental artifact wrappers: a format's step, state and what it does
// with a cancel word that is already set.
#pragma once

#include "tw_protocols/raster/raster_artifact.h"
#include "tw_protocols/raster/raster_formats.h"

enum RasterCancelPolicy {
  RasterCancelPolicy_CheckAfterStep,  // PNG: no step; status cancelled, as when the word is set during one
  RasterCancelPolicy_EndView,         // JPEG: mark the view finished and not valid instead of stepping
  RasterCancelPolicy_SkipStep,        // GIF, TIFF: skip the step
};

struct RasterStepwiseFormat {
  Raster_ArtifactComputeFn *kind;  // the wrapper itself: the partial artifact is looked up by it
  RasterProgressiveStepFn *step;
  u64 (*state_size)(void);
  u64 state_slot;  // offset of the format's state pointer in RasterArtifact
  RasterCancelPolicy cancel_policy;
};

// One step per call. Every lane of the calling group enters with the same arguments; lane 0
// finds or makes the record and steps alone, as a group of one, and the group meets at each
// broadcast. Status: 1 while the step has not ended, 3 for a cancelled PNG, else 0.
AC_Artifact Raster_StepwiseWrapper(const RasterStepwiseFormat *format, Str8 key, u32 *cancel_word, u32 *status);
