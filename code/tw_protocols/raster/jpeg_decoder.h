// The JPEG decoder core: its state record, the marker and header readers, Huffman entropy
// decoding of baseline, extended and progressive scans, block reconstruction and colour
// conversion into RGBA8. The front (jpeg_decode.cpp) drives it.
#pragma once

#include "tw_base/base_core.h"
#include "tw_base/arena.h"
#include "tw_base/str8.h"
#include "tw_protocols/raster/raster_image.h"

////////////////////////////////
// Records

struct JpegHuffTable {
  u8 counts[16];  // codes of each length 1..16 (BITS)
  u8 symbols[256];  // HUFFVAL
  u16 first_code[17];
  u16 last_code[18];  // 0xFFFF for a length without codes; [17] is a sentinel
  u16 first_index[17];
  u8 lookup_length[4096];  // by the next 12 bits: length of the code they start with, 0 when longer
  u8 lookup_symbol[4096];
  u32 code[256];
  u8 length[256];
  u64 code_length[256];  // length << 32 | code
  u32 defined;
  u32 built;  // the fields after symbols match counts and symbols; a scan that uses the table builds it
  // By the next 10 bits, for the decoder's hot path: (code length + the symbol's value bits)
  // << 16 | code length << 8 | symbol, 0 when the code is longer than 10 bits. One load from a
  // table that stays in the first-level cache and one shift lead from a symbol to the next.
  u32 lookup_packed[1024];
};

struct JpegComponent {
  u8 id;
  u8 h;
  u8 v;
  u8 tq;
  u8 td;  // DC table of the latest scan naming the component
  u8 ta;  // AC table of the latest scan naming the component
  i32 dc_predictor;
  i32 blocks_per_row;  // h x MCUs across
  i32 block_rows;      // v x MCU rows
  i32 *coefficients;   // 64 per block, natural order; progressive frames (and lane-shared sequential)
  // Instead of coefficients, for a progressive Huffman frame of a decoder with
  // narrow_coefficients set: the same values as i16, half the memory each scan sweeps. Every
  // value a progressive scan leaves is within JPEG_CoefLimit (at most 2^14), so they fit.
  i16 *narrow_coefficients;
  u64 nonzero_ac;      // progressive: bit k set once the AC coefficient at zigzag position k is nonzero in any block
  u16 *lossless_samples;
  u8 *plane;
  i32 plane_width;   // blocks_per_row x 8
  i32 plane_height;  // block_rows x 8
  // 0: the plane holds every row. Else it holds only the latest rows, row y at y % plane_ring_rows
  // (a multiple of 8 v): a sequential scan whose rows convert as their MCU rows complete.
  i32 plane_ring_rows;
};

// Row y of a component plane.
inline u8 *JpegPlaneRow(const JpegComponent *c, i64 y) {
  u64 row = c->plane_ring_rows ? (u64)y % (u64)c->plane_ring_rows : (u64)y;
  return c->plane + row * (u64)c->plane_width;
}

// Ns, the scan's components as indexes into the frame's component array, spectral band and
// successive-approximation bits.
struct JpegScanHeader {
  u8 component_count;
  u8 component_index[4];
  u8 ss;
  u8 se;
  u8 ah;
  u8 al;
};

// Bits enter below the valid ones and leave from the top: the valid bits sit at the top of
// `bits` (bit 63 first).
struct JpegBitReader {
  const u8 *data;
  u64 size;
  u64 pos;  // next byte to read
  u64 bits;
  u32 bit_count;
  u32 marker;  // marker met inside the entropy-coded data, 0 while none
};

// Where a scan that stopped after a number of MCU rows goes on.
struct JpegScanResume {
  u32 valid;
  JpegBitReader reader;
  i32 next_mcu;
  u32 eob_run;
  u32 restart_count;
};

// Called with the rows [first_row, rows_ready) newly converted into the RGBA buffer.
typedef void JpegProgressFn(void *context, u8 *rgba, u32 width, u32 height, i32 first_row, i32 rows_ready);

struct JpegDecoder {
  Arena *arena;  // planes, coefficient buffers, resample tables, and the RGBA buffer unless output_arena is set
  const u8 *data;
  u64 size;
  u64 scan_data_pos;  // first entropy-coded byte of the current scan
  i32 width;
  i32 height;
  u8 precision;
  u8 component_count;
  u8 hmax;
  u8 vmax;
  u8 progressive;
  u8 lossless;
  u8 arithmetic;
  u8 hierarchical;
  u8 adobe_transform;
  u16 restart_interval;
  u8 scan_parsed;
  u8 huffman_tables_seen;
  u8 uses_default_huffman;
  JpegScanHeader scan;
  u32 scan_count;  // scan headers read, held under JPEG_MAX_SCANS
  // Progressive frames: per component and coefficient, 0 before its first coding, else the Al
  // of the last scan that coded it plus 1; a band is coded once and each refinement continues
  // where the last one stopped.
  u8 coef_state[4][64];
  u8 scans_refused;  // a scan broke the count or band rules: the file is refused, not cut short
  u8 dac_dc_l[4];
  u8 dac_dc_u[4];
  u8 dac_ac_kx[4];
  u8 dac_defined;  // bit t: DC conditioning of table t set by a DAC segment; bit 4 + t: AC
  u32 quant_defined[4];
  u16 quant[4][64];  // natural order
  JpegHuffTable dc_tables[4];
  JpegHuffTable ac_tables[4];
  JpegComponent components[4];
  // Incremental display.
  JpegProgressFn *progress_fn;
  void *progress_context;
  u8 *rgba;
  i32 rgba_rows;      // rows the RGBA buffer holds
  i32 rows_reported;
  u32 blocks_reconstructed;  // sequential blocks were reconstructed while their scan was decoded
  u32 rgba_complete;
  JpegScanResume resume;
  Arena *output_arena;  // receives the RGBA buffer when set (the decode's scratch stays off the result)
  // Banded lane-shared decoding of a sequential scan: while band_coef is set, each decoded block
  // takes the next 64 entries of it (the AC coefficients as i16 at their zigzag positions, into
  // entries the reconstructing lane left zero) and the next entry of band_dc (its DC value)
  // instead of being reconstructed; band_blocks_used counts them, up to band_blocks_cap.
  i16 *band_coef;
  i32 *band_dc;
  u64 band_blocks_used;
  u64 band_blocks_cap;
  // The other banded form: lane 0 only walks the data, recording where each MCU row of the band
  // starts and how many of its blocks decoded, and the other lanes decode the rows themselves
  // (band_coef stays null).
  struct JpegRowStart *band_row_starts;
  u32 *band_row_blocks;
  i32 band_first_mcu_row;
  // Conversion of rows as their MCU rows complete (built on first use) and the rows converted.
  void *convert_plan;
  i32 rows_converted;
  // The RGBA buffer was given before the scans only so rows convert while their planes are in
  // cache: a later scan that writes the planes again has every row converted afresh at the end,
  // as when the buffer comes after the scans.
  u32 rgba_early;
  // Set by the front before JPEG_AllocComponentPlanes: planes may be rings of a few MCU rows
  // when the frame converts its rows during its first scan (JPEG_RowsConvertDuringScan). Then a
  // decode that ends without rgba_complete must be redone with whole planes.
  u32 plane_ring_allowed;
  u32 plane_ring_used;
  // Set by the lane pipeline: planes are rings of this many MCU rows, whatever the frame.
  u32 plane_ring_mcu_rows;
  // Set by the lane pipeline: every plane row is reconstructed before it is read (a scan that
  // fails goes to the single-lane decode), so the planes are not cleared.
  u32 planes_written_whole;
  // Set on the copy of the decoder that decodes one scan of a lane group's progressive pipeline.
  struct JpegScanGate *scan_gate;
  // Set by the progressive pipeline before JPEG_AllocComponentPlanes: the coefficient buffers
  // and planes are left as the arena gives them, and the lanes clear them together before the
  // scans (JpegDecodeScanPipeline).
  u32 clear_on_lanes;
  // Set by a front before JPEG_AllocComponentPlanes: a progressive Huffman frame keeps its
  // coefficients as i16 (JpegComponent::narrow_coefficients).
  u32 narrow_coefficients;
};

// Per output column of a resampled component: the two source columns and the weight (0..256)
// of the second.
struct JpegResampleTable {
  u32 *left;
  u32 *right;
  u16 *weight;
};

////////////////////////////////
// Tables of ITU-T T.81 (jpeg_tables.cpp)

extern const u8 jpeg_zigzag_to_natural[64 + 16];  // padded so a run past 63 reads a harmless slot
extern const u8 jpeg_default_dc_luma_counts[16];
extern const u8 jpeg_default_dc_luma_symbols[12];
extern const u8 jpeg_default_dc_chroma_counts[16];
extern const u8 jpeg_default_dc_chroma_symbols[12];
extern const u8 jpeg_default_ac_luma_counts[16];
extern const u8 jpeg_default_ac_luma_symbols[162];
extern const u8 jpeg_default_ac_chroma_counts[16];
extern const u8 jpeg_default_ac_chroma_symbols[162];
extern const u32 jpeg_arith_states[114];  // Table D.2 and the fixed sign estimate

////////////////////////////////
// Markers, headers and state (jpeg_headers.cpp)

enum : u8 {
  JpegMarker_SOF0 = 0xC0,
  JpegMarker_DHT = 0xC4,
  JpegMarker_DAC = 0xCC,
  JpegMarker_RST0 = 0xD0,
  JpegMarker_RST7 = 0xD7,
  JpegMarker_SOI = 0xD8,
  JpegMarker_EOI = 0xD9,
  JpegMarker_SOS = 0xDA,
  JpegMarker_DQT = 0xDB,
  JpegMarker_DNL = 0xDC,
  JpegMarker_DRI = 0xDD,
  JpegMarker_APP1 = 0xE1,
  JpegMarker_APP14 = 0xEE,
};

// Reads every segment from SOI up to and including the first SOS. 1 on success.
i32 JPEG_ReadHeaders(JpegDecoder *decoder);
// Payloads exclude the two length bytes. 1 on success.
i32 JPEG_ReadSOF(JpegDecoder *decoder, u8 marker, const u8 *payload, u64 length);
i32 JPEG_ReadSOS(JpegDecoder *decoder, const u8 *payload, u64 length);
i32 JPEG_ReadDQT(JpegDecoder *decoder, const u8 *payload, u64 length);
i32 JPEG_ReadDHT(JpegDecoder *decoder, const u8 *payload, u64 length);
i32 JPEG_ReadDAC(JpegDecoder *decoder, const u8 *payload, u64 length);
// Continues after a scan from the marker that ended it and the position just after that
// marker: 1 with the next scan's data position, 0 at EOI, -1 on any error.
i32 JPEG_NextScanHeader(JpegDecoder *decoder, u8 marker, u64 position, u64 *out_position);
// Fills the undefined DC and AC tables 0 and 1 with the tables of T.81 Annex K.3.
void JPEG_InstallDefaultHuffman(JpegDecoder *decoder);
// Builds the code and lookup fields of a table whose counts and symbols are set, clearing what
// an earlier build left. Codes that would fall outside the code space are left out
// (JPEG_ReadDHT refuses such tables).
void JPEG_BuildHuffLookup(JpegHuffTable *table);
// 1 when the counts describe codes that fit the code space of every length.
b32 JPEG_HuffCountsFit(const u8 counts[16]);
i32 JPEG_AllocComponentPlanes(JpegDecoder *decoder);
// Opaque black image of the frame size.
i32 JPEG_BlackImage(JpegDecoder *decoder, RasterImage *out);
// Hangs the Exif metadata of the first "Exif\0\0" APP1 segment on an image that has pixels and
// no metadata yet.
void JPEG_AttachExif(Arena *arena, RasterImage *image, Str8 bytes);
// Fills the result fields of a decoded image around its RGBA pixels.
void JPEG_FillImage(const JpegDecoder *decoder, RasterImage *out, u8 *pixels);

////////////////////////////////
// Huffman entropy decoding (jpeg_bits.cpp, jpeg_entropy.cpp)

// 1 when at least n bits are buffered.
i32 JPEG_BitsEnsure(JpegBitReader *reader, u32 n);
i32 JPEG_BitsGet(JpegBitReader *reader, u32 n, u32 *out_value);
// The symbol (0..255), or -1; *out_found is 1 when a symbol was decoded.
i32 JPEG_HuffDecode(JpegBitReader *reader, const JpegHuffTable *table, i32 *out_found);

// More scans than any sane encoder writes; each scan may visit every block, so the count bounds
// the work a small file can ask for.
#define JPEG_MAX_SCANS 300

// Magnitude limit of a progressive coefficient for the precision.
i32 JPEG_CoefLimit(u8 precision);
i32 JPEG_DecodeBlockSequential(JpegDecoder *decoder, JpegBitReader *reader, JpegComponent *component,
                               i32 *out_coefficients);
// The coefficients are within JPEG_CoefLimit on entry, as every call leaves them (a block that
// fails the limit is clamped): only what the call changes is checked.
i32 JPEG_DecodeBlockProgressive(JpegDecoder *decoder, JpegBitReader *reader, JpegComponent *component,
                                const JpegScanHeader *scan, i32 *coefficients, u32 *eob_run);
// The same on an i16 block (JpegComponent::narrow_coefficients): every value it writes is clamped
// to the limit at once, which leaves the values the i32 decode leaves after its clamp, and the
// same outcome.
i32 JpegDecodeBlockProgressiveNarrow(JpegDecoder *decoder, JpegBitReader *reader, JpegComponent *component,
                                     const JpegScanHeader *scan, i16 *coefficients, u32 *eob_run);
// Decodes one scan from start_position (ignored when the resume record is valid). On success
// *out_end_position is the byte after the marker that ended the scan and *out_marker that
// marker's code. With a positive MCU-row limit it stops after that many MCU rows, fills the
// resume record, sets *out_more and returns 1.
i32 JPEG_DecodeScan(JpegDecoder *decoder, const JpegScanHeader *scan, u64 start_position, u64 *out_end_position,
                    u8 *out_marker, JpegScanResume *resume, i32 mcu_row_limit, u32 *out_more);
// Decodes the scan the header walk reached and every scan after it.
i32 JPEG_DecodeScans(JpegDecoder *decoder);
// The first marker at or after pos in entropy-coded data: FF, fill FFs, then a byte other than
// 00. Returns the position of its code byte, or size when there is none.
u64 JpegFindMarker(const u8 *data, u64 size, u64 pos);

// Progressive scans side by side on a lane group (jpeg_scan_pipeline.cpp). Lane 0 prepares the
// pipeline after the headers and planes, walking every scan header (null when the frame does
// not suit it; the decoder's header state has then moved on and the frame must be decoded
// afresh). Every lane then runs it: 1 on every lane when every scan decoded as the serial decode
// would and the blocks are reconstructed (blocks_reconstructed is set), else 0 and the frame is
// decoded afresh.
struct JpegScanGate;
struct JpegScanPipeline;
JpegScanPipeline *JpegPrepareScanPipeline(JpegDecoder *decoder);
b32 JpegDecodeScanPipeline(JpegScanPipeline *pipeline);
// Before MCU row m of a scan: waits until the earlier scans of the same components have finished
// the rows it needs, then records the rows before m as done. 0 when the group gave up.
b32 JpegScanGatePass(JpegScanGate *gate, i64 mcu_row);

////////////////////////////////
// Arithmetic-coded sequential frames (jpeg_arith.cpp) and lossless frames (jpeg_lossless.cpp)

// The decoder of T.81 D.2 with a 32-bit C register and a shift counter.
struct JpegArithDecoder {
  u32 c;
  u32 a;
  i32 ct;     // starts at -16: two bytes are read before the first decision
  u64 pos;    // next byte of the entropy-coded data
  u32 marker; // marker met in the data; zero bytes are fed while it is set
};

// One decision at the bin (probability-state index in bits 0..6, MPS sense in bit 7), which
// adapts.
u32 JPEG_ArithDecodeBit(const JpegDecoder *decoder, JpegArithDecoder *state, u8 *bin);
// Single-scan sequential DCT frames with arithmetic coding: entropy decoding, then
// reconstruction and conversion by JPEG_DecodeImage. 1 on success.
i32 JPEG_DecodeArithmetic(JpegDecoder *decoder, RasterImage *out);
// Lossless Huffman frames, every scan, into RGBA8 without colour transform. 1 on success.
i32 JPEG_DecodeLossless(JpegDecoder *decoder, RasterImage *out);

////////////////////////////////
// Reconstruction and colour conversion (jpeg_idct.cpp, jpeg_color.cpp, jpeg_image.cpp)

// Dequantises 64 natural-order coefficients and writes the 8 x 8 samples into the plane.
i32 JPEG_ReconstructBlock(JpegDecoder *decoder, JpegComponent *component, i32 block_column, i32 block_row,
                          const i32 *coefficients);
// Inverse DCT of dequantised coefficients into an 8 x 8 block of 8-bit samples.
void JPEG_InverseDct(const i32 *dequantised, u8 *output, u64 output_stride, u8 precision);

// Colour tables of the YCbCr conversion: Cr to R, Cb to B, Cb to G, Cr to G.
struct JpegColorTables {
  i32 cr_r[256];
  i32 cb_b[256];
  i32 cb_g[256];
  i32 cr_g[256];
};
extern JpegColorTables jpeg_color_tables;
void JPEG_InitColorTables(void);
void JPEG_BuildResampleTable(const JpegDecoder *decoder, const JpegComponent *component, i32 output_width,
                             JpegResampleTable *out, Arena *arena);
// Eight RGBA8 pixels from eight luma samples and the four chroma samples of each chroma row
// from column first_column / 2.
void JPEG_YccToRgba8(u8 *out, const u8 *y_row, const u8 *cb_row, const u8 *cr_row, i32 first_column,
                     const JpegColorTables *tables);
// Row converters (all n pixels): full-resolution YCbCr, optionally darkened by K.
void JPEG_YccRowToRgba(u8 *out, const u8 *y, const u8 *cb, const u8 *cr, const u8 *k, i32 n);
// 4:2:0 nearest: pixel x takes chroma min(x / 2, chroma_width - 1).
void JPEG_Ycc420RowToRgba(u8 *out, const u8 *y, const u8 *cb, const u8 *cr, i32 n, i32 chroma_width);
void JPEG_GrayRowToRgba(u8 *out, const u8 *g, i32 n);
void JPEG_RgbRowToRgba(u8 *out, const u8 *r, const u8 *g, const u8 *b, i32 n);
void JPEG_CmykRowToRgba(u8 *out, const u8 *c, const u8 *m, const u8 *y, const u8 *k, i32 n);

// Internal to the core: reconstruction of a block just decoded (last_zigzag 0: no AC
// coefficients), a component's size inside the image, and the bilinear row of a resampled
// component.
i32 JpegReconstructDecodedBlock(JpegDecoder *decoder, JpegComponent *component, i32 block_column, i32 block_row,
                                const i32 *coefficients, u32 last_zigzag);
i32 JpegComponentTrueSize(i32 extent, u8 factor, u8 largest);
void JpegResamplePosition(i32 i, u8 factor, u8 largest, i32 size, u32 *out_i0, u32 *out_i1, u16 *out_weight);
void JpegResampleRow(u8 *out, const JpegDecoder *decoder, const JpegComponent *component, const JpegResampleTable *table,
                     i32 output_row);

// The rows of blocks of a component that lie inside the image, and the reconstruction of rows
// [first_row, end_row) of them from the coefficient buffer; 0 when a block fails.
i32 JpegReconstructRowCount(const JpegDecoder *decoder, const JpegComponent *component);
b32 JpegReconstructBlockRows(JpegDecoder *decoder, JpegComponent *component, i32 first_row, i32 end_row);
// Every lane of the group calls it with the same decoder and output; 1 on success.
i32 JPEG_DecodeImage(JpegDecoder *decoder, RasterImage *out);
// Conversion of whole-image rows by a lane group while the scans still run: builds the plan of
// JPEG_DecodeImage (0 when the decoder has no whole-image buffer or has a progress callback);
// then the last row of a component's plane that output row y reads, and the conversion of rows
// [first, end) into the buffer, the same pixels JPEG_DecodeImage writes.
b32 JpegPrepareRowConversion(JpegDecoder *decoder);
i32 JpegConvertSourceRow(const JpegDecoder *decoder, u32 component, i32 y);
void JpegConvertRows(JpegDecoder *decoder, i32 first, i32 end);
// The scans after the one that ended with `marker` at `end` (the loop of JPEG_DecodeScans).
i32 JpegDecodeScansAfter(JpegDecoder *decoder, u8 marker, u64 end);
// 1 when a lane group can decode the frame in bands: a sequential Huffman frame whose first
// scan carries every component (all of them interleaved, or one component of 1 x 1 sampling).
b32 JpegCanDecodeBanded(const JpegDecoder *decoder);
// Where an MCU row of a sequential scan starts: the reader, the DC predictions of every
// component and the MCUs since the last restart marker.
struct JpegRowStart {
  JpegBitReader reader;
  i32 dc_predictors[4];
  u32 restart_count;
};

// Entropy decoding of a sequential scan without restart intervals shared by a lane group: the
// entropy-coded bytes are cut into chunks, one per lane, and each is decoded from a guessed state
// (an MCU starting at the chunk's first byte). Huffman decoding falls into step by itself: the
// decode of the chunk before carries on past its end until it reaches an MCU start that this
// chunk's decode also reached at the same bit, from where the two are the same decode. DC values
// are the chunk's own sums, off the true ones by one offset per component found at that link.
struct JpegChunkMcu {
  u64 key;     // bit position of the MCU's first bit: index of the byte holding it x 8 + bit
  u32 offset;  // where its blocks start in the chunk's stream
  u32 chain;   // 1 on the first MCU after a failed block, where the decode started again
  i32 dc[4];   // the chunk's DC predictions before the MCU
};
// Lines of their own: each lane updates its chunk for every block.
struct alignas(64) JpegChunk {
  u64 start;  // first byte
  u64 end;    // its own part stops at the first MCU start at or past this byte
  u8 *stream;
  u64 stream_used;
  u64 stream_cap;
  JpegChunkMcu *mcus;
  u64 mcu_count;
  u64 mcu_cap;
  u64 own_mcus;     // MCUs of its own part; those after it are the carried-on decode's
  u64 chain_start;  // first MCU of the unbroken decode its own part ends with
  JpegBitReader reader;
  i32 dc[4];
  u32 dead;      // out of room, failed at the end of its own part, or found no link
  u32 room_missing;  // no stream or records could be had: the chunk decodes nothing
  u64 link;      // set by the chunk before: this chunk's first MCU on the true decode, or ~0
  i32 link_dc[4];  // the chunk before's predictions at that MCU
  // Set once the chunks are joined: the first MCU on the true decode, its index in the scan,
  // and what turns the chunk's DC values into the true ones, per component.
  u64 first;
  u64 base;
  i64 dc_offset[4];
};
// A chunk's own part, from its start. The data from chunk->start to the scan's end marker
// holds no other marker and no fill bytes (every FF is followed by 00).
void JpegChunkDecodeOwn(JpegDecoder *decoder, JpegChunk *chunk);
// Carries the decode of `chunk` on into `next` until it meets one of next's own MCU starts (sets
// next->link) or fails (next->link stays ~0). Runs beside the same call for next and the chunk
// after it.
void JpegChunkLink(JpegDecoder *decoder, JpegChunk *chunk, JpegChunk *next);
// The end of the scan after the true decode: decodes the MCUs from the one at `key` with the
// chunk predictions `dc` (mcu_count of them, the scan's last) and applies the end-of-scan rules
// of the serial decode. 1 with the end position and marker as JPEG_DecodeScan gives them.
b32 JpegChunkFinish(JpegDecoder *decoder, u64 key, const i32 dc[4], u64 mcu_count, u64 *out_end, u8 *out_marker);

// The pipelined decode of a lane group: every lane entropy-decodes a chunk of the scan (see
// JpegChunk) and, once the chunks join, the lanes reconstruct and then convert every band (a few
// MCU rows); where they cannot share the scan, lane 0 entropy-decodes it band by band into a ring
// of coefficient blocks while the other lanes reconstruct and convert the bands it has finished.
// Lane 0 prepares it after the headers (it allocates the planes, rings of them when the scan
// cannot be shared, and the RGBA buffer; null when they cannot be had) and hands the pointer to
// the group; then every lane runs it.
// 1 on success, on every lane; 0 for a damaged or cut scan, a failed block or later scans, where
// the single-lane decode gives the outcome. The lanes read the outcome from the pipeline after
// its closing barrier, so its memory stays until the group has met once more.
struct JpegBandPipeline;
JpegBandPipeline *JpegPrepareBanded(JpegDecoder *decoder);
// Has the pipeline raise *rows_ready (release stores, never lowering it) to the rows from the top
// that are converted, as they are.
void JpegPipelineReportRows(JpegBandPipeline *pipeline, u32 *rows_ready);
// After a run on lane 0: how many lanes shared the scan's entropy decoding (0: lane 0 decoded it
// alone).
u32 JpegPipelineChunksJoined(const JpegBandPipeline *pipeline);
i32 JpegDecodeBanded(JpegDecoder *decoder, JpegBandPipeline *pipeline, RasterImage *out);
// Converts MCU row m of a sequential scan when the frame and output allow it (the hook of
// JPEG_DecodeScan); does nothing otherwise.
void JPEG_ConvertMcuRow(JpegDecoder *decoder, i32 mcu_row);
// 1 when JPEG_ConvertMcuRow converts the rows of the first scan as it goes, into a whole-image
// buffer without a progress callback.
b32 JPEG_RowsConvertDuringScan(const JpegDecoder *decoder);

////////////////////////////////
// Front (jpeg_decode.cpp)

// The JPEG decoders of the raster registry: JPEG_Decode (raster_formats.h) and the lane-group
// decode, which every lane of the calling group enters with the same arguments.
void JPEG_DecodeParallel(RasterImage *out, Arena *arena, Str8 bytes);
// 1 for a sequential Huffman frame of three components whose first scan holds all three, in the
// 4:2:0, same-sampling or "R", "G", "B" layouts.
i32 JPEG_CanDecodeInBands(const JpegDecoder *decoder);
// Progress callback of the banded step: context points to a pointer to the u32 it stores the
// rows ready in.
void JPEG_StoreRowsReady(void *context, u8 *rgba, u32 width, u32 height, i32 first_row, i32 rows_ready);
