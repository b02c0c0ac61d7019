// The JPEG XL decoder layer: everything the layers above include.
#pragma once

#include "tw_protocols/jxl/jxl_bits.h"
#include "tw_protocols/jxl/jxl_container.h"
#include "tw_protocols/jxl/jxl_decoder.h"
#include "tw_protocols/jxl/jxl_entropy.h"
#include "tw_protocols/jxl/jxl_frame.h"
#include "tw_protocols/jxl/jxl_header.h"
#include "tw_protocols/jxl/jxl_modular.h"
#include "tw_protocols/jxl/jxl_prefix.h"
