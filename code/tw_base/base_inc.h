// Everything the base layer offers to the layers above it.
#pragma once

#include "tw_base/base_core.h"
#include "tw_base/arena.h"
#include "tw_base/thread_ctx.h"
#include "tw_base/str8.h"
#include "tw_base/intrinsics.h"
#include "tw_base/fmt.h"
#include "tw_base/log.h"
#include "tw_base/run_loop.h"
#include "tw_base/cmdline.h"
#include "tw_base/checksum.h"
