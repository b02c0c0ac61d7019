// Theme colours by tag phrase, under the tags the enclosing boxes pushed.
#pragma once

#include "tw_base/str8.h"
#include "tw_gpu/gpu_pass.h"

// Linear RGBA of the phrase under the current tag-set key; (0, 0, 0, 0) means no answer.
Vec4F32 UI_ColorFromTagString(Str8 phrase);
