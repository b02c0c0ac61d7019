// Fixed tables of the JPEG XL entropy coding (ISO/IEC 18181-1, Annex C): the 120 LZ77 special
// distances, the code of the code-length-code lengths (RFC 7932 section 3.5) and the static
// prefix code of the ANS log counts.
#include "tw_protocols/jxl/jxl_entropy.h"
#include "tw_protocols/jxl/jxl_modular.h"

// Special distance d as (dx + 7) * 16 + dy; the distance is dx + dy * row width (the same
// 120 offsets as the WebP lossless distance map, RFC 9649 section 3.5.2.2).
const u8 jxl_special_distances[120] = {
    0x71, 0x80, 0x81, 0x61, 0x72, 0x90, 0x82, 0x62, 0x91, 0x51, 0x92, 0x52, 0x73, 0xa0, 0x83, 0x63, 0xa1, 0x41,
    0x93, 0x53, 0xa2, 0x42, 0x74, 0xb0, 0x84, 0x64, 0xb1, 0x31, 0xa3, 0x43, 0x94, 0x54, 0xb2, 0x32, 0x75, 0xa4,
    0x44, 0xb3, 0x33, 0xc0, 0x85, 0x65, 0xc1, 0x21, 0x95, 0x55, 0xc2, 0x22, 0xb4, 0x34, 0xa5, 0x45, 0xc3, 0x23,
    0x76, 0xd0, 0x86, 0x66, 0xd1, 0x11, 0x96, 0x56, 0xd2, 0x12, 0xb5, 0x35, 0xc4, 0x24, 0xa6, 0x46, 0xd3, 0x13,
    0x77, 0xe0, 0x87, 0x67, 0xc5, 0x25, 0xe1, 0x01, 0xb6, 0x36, 0xd4, 0x14, 0x97, 0x57, 0xe2, 0x02, 0xa7, 0x47,
    0xe3, 0x03, 0xc6, 0x26, 0xd5, 0x15, 0xf0, 0xb7, 0x37, 0xe4, 0x04, 0xf1, 0xf2, 0xd6, 0x16, 0xf3, 0xc7, 0x27,
    0xe5, 0x05, 0xf4, 0xd7, 0x17, 0xe6, 0x06, 0xf5, 0xe7, 0x07, 0xf6, 0xf7,
};

// Code-length-code lengths 0 to 5: (code as read least significant bit first, length).
const u8 jxl_code_length_code[6][2] = {{0, 2}, {7, 4}, {3, 3}, {2, 2}, {1, 2}, {15, 4}};

// The order in which the code-length-code lengths are read.
const u8 jxl_code_length_order[18] = {1, 2, 3, 4, 0, 5, 17, 6, 16, 7, 8, 9, 10, 11, 12, 13, 14, 15};

// ANS log counts 0 to 13 (13: a run): (code as read least significant bit first, length).
const u8 jxl_log_count_code[14][2] = {{17, 5}, {11, 4}, {15, 4}, {3, 4}, {9, 4},  {7, 4}, {4, 3},
                                      {2, 3},  {5, 3},  {6, 3},  {0, 3}, {33, 6}, {1, 7}, {65, 7}};

// The delta palette's 72 rows; index k of the 143-entry form is row (k + 1) / 2, negated for
// even k.
const i16 jxl_delta_palette[72][3] = {
    {0, 0, 0},       {4, 4, 4},       {11, 0, 0},       {0, 0, -13},     {0, -12, 0},      {-10, -10, -10},
    {-18, -18, -18}, {-27, -27, -27}, {-18, -18, 0},    {0, 0, -32},     {-32, 0, 0},      {-37, -37, -37},
    {0, -32, -32},   {24, 24, 45},    {50, 50, 50},     {-45, -24, -24}, {-24, -45, -45},  {0, -24, -24},
    {-34, -34, 0},   {-24, 0, -24},   {-45, -45, -24},  {64, 64, 64},    {-32, 0, -32},    {0, -32, 0},
    {-32, 0, 32},    {-24, -45, -24}, {45, 24, 45},     {24, -24, -45},  {-45, -24, 24},   {80, 80, 80},
    {64, 0, 0},      {0, 0, -64},     {0, -64, -64},    {-24, -24, 45},  {96, 96, 96},     {64, 64, 0},
    {45, -24, -24},  {34, -34, 0},    {112, 112, 112},  {24, -45, -45},  {45, 45, -24},    {0, -32, 32},
    {24, -24, 45},   {0, 96, 96},     {45, -24, 24},    {24, -45, -24},  {-24, -45, 24},   {0, -64, 0},
    {96, 0, 0},      {128, 128, 128}, {64, 0, 64},      {144, 144, 144}, {96, 96, 0},      {-36, -36, 36},
    {45, -24, -45},  {45, -45, -24},  {0, 0, -96},      {0, 128, 128},   {0, 96, 0},       {45, 24, -45},
    {-128, 0, 0},    {24, -45, 24},   {-45, 24, -45},   {64, 0, -64},    {64, -64, -64},   {96, 0, 96},
    {45, -45, 24},   {24, 45, -45},   {64, 64, -64},    {128, 128, 0},   {0, 0, -128},     {-24, 45, -45},
};
