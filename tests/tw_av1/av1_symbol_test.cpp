// The symbol decoder: start and refill past the end of a tile, adaptation, Golomb values.
#include <gtest/gtest.h>

#include "tw_protocols/av1/av1_symbol.h"
