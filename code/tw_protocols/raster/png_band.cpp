// The banded decode of a non-interlaced PNG: the image data inflated into small buffers by
// turns, each turn carrying over the inflate's window and the row being completed, and every
// complete row unfiltered and converted into the pixels as soon as its bytes are there.
#include "tw_base/async.h"
#include "tw_protocols/raster/inflate.h"
#include "tw_protocols/raster/png.h"

// Compressed bytes per inflate call, so that rows become ready in steps even when the whole
// image sits in one IDAT chunk.
#define PNG_BAND_INPUT_STEP KB(32)
// The farthest a match reaches back (RFC 1951).
#define PNG_BAND_WINDOW KB(32)

u64 png_band_room = MB(1);

static PngBandTurn *PngBandTurnPush(PngBand *band, u64 start) {
  PngBandTurn *turn = PushStruct(band->arena, PngBandTurn);
  turn->start = start;
  if (band->free_count) {
    turn->buffer = band->free_buffers[--band->free_count];
  } else {
    turn->buffer = (u8 *)ArenaPush(band->arena, band->buffer_size, 64, 0);
    band->buffer_count += 1;
  }
  return turn;
}

PngBand *PNG_BandBegin(Arena *arena, const PngDecodeState *state, const PngIdatList *idat) {
  if (!arena || !state || !idat || !idat->first || state->interlace_method || !state->pixels) return 0;
  u64 row_bytes = PNG_RowBytes(state->width, state->color_type, state->bit_depth);
  if (row_bytes == 0 || state->filtered_size == 0) return 0;
  PngBand *band = PushStruct(arena, PngBand);
  band->arena = arena;
  band->stride = row_bytes + 1;
  // A turn carries over the window or the incomplete row, whichever is longer, and the room
  // after them holds the longest match with the fast loop's spare bytes. A buffer longer than
  // the data is never left: it is full only when the data is too long.
  u64 room = Max(png_band_room, (u64)KB(1));
  band->buffer_size = Min(Max((u64)PNG_BAND_WINDOW, band->stride) + room, state->filtered_size + KB(1));
  if (!(state->color_type == 6 && state->bit_depth == 8)) {
    band->row_buffers[0] = (u8 *)ArenaPush(arena, row_bytes, 32, 0);
    band->row_buffers[1] = (u8 *)ArenaPush(arena, row_bytes, 32, 0);
  }
  band->turn = band->oldest_held = band->read_turn = PngBandTurnPush(band, 0);
  band->piece = idat->first;
  Inflate_Begin(&band->inflate, band->turn->buffer, band->buffer_size);
  band->inflate.output_moves = 1;
  return band;
}

static i32 PngBandFail(PngBand *band) {
  __atomic_store_n(&band->failed, 1, __ATOMIC_RELEASE);
  return -1;
}

i32 PNG_BandInflateStep(PngBand *band, const PngDecodeState *state) {
  if (__atomic_load_n(&band->failed, __ATOMIC_ACQUIRE)) return -1;
  if (band->stream_ended) return 1;
  InflateState *inflate = &band->inflate;
  u64 start = band->turn->start;
  if (band->full) {
    u64 end = start + inflate->output_pos;
    u32 complete = (u32)Min(end / band->stride, (u64)state->height);
    band->turn->complete_rows = complete;
    // Buffers whose rows are all done are free; the row side no longer reads them.
    u32 rows_done = __atomic_load_n(&band->rows_done, __ATOMIC_ACQUIRE);
    while (band->oldest_held != band->turn && band->oldest_held->complete_rows <= rows_done && band->free_count < 2) {
      band->free_buffers[band->free_count++] = band->oldest_held->buffer;
      band->oldest_held = band->oldest_held->next;
    }
    // A row side that fell behind (a lane descheduled on a busy machine) would otherwise let the
    // buffers grow toward the whole inflated data.
    if (!band->free_count && band->buffer_count >= PNG_BAND_BUFFERS_MAX) return PNG_BAND_WAIT_ROWS;
    // The window and the incomplete row go on in the next buffer; the rows complete in this
    // one are read from it until they are done.
    u64 rows_end = Min((u64)complete * band->stride, end);
    u64 keep = Max((u64)PNG_BAND_WINDOW, end - rows_end);
    PngBandTurn *next = PngBandTurnPush(band, end - Min(keep, inflate->output_pos));
    start += Inflate_MoveWindow(inflate, next->buffer, band->buffer_size, keep);
    Assert(start == next->start);
    __atomic_store_n(&band->turn->next, next, __ATOMIC_RELEASE);
    band->turn = next;
    band->full = 0;
  }
  // A full buffer can stop the inflate with the last piece's bytes all in its bit buffer: it
  // then goes on with no input left.
  const PngIdatPiece *piece = band->piece;
  const u8 *input = piece ? piece->data + band->piece_at : 0;
  u64 n = piece ? Min(piece->size - band->piece_at, (u64)PNG_BAND_INPUT_STEP) : 0;
  b32 more = piece && (piece->next != 0 || band->piece_at + n < piece->size);
  i32 r = Inflate_Decode(inflate, input, n, more);
  if (piece) {
    band->piece_at = r == 0 ? band->piece_at + n : (u64)(inflate->input_cursor - piece->data);
    if (band->piece_at >= piece->size) {
      band->piece = piece->next;
      band->piece_at = 0;
    }
  }
  u64 total = start + inflate->output_pos;
  if (r < 0 || total > state->filtered_size) return PngBandFail(band);
  if (r == 1 && total != state->filtered_size) return PngBandFail(band);
  band->full = r == INFLATE_OUTPUT_FULL;
  band->stream_ended = r == 1;
  __atomic_store_n(&band->inflated, total, __ATOMIC_RELEASE);
  return band->stream_ended;
}

void PNG_BandRows(PngBand *band, const PngDecodeState *state, u32 end_row) {
  u32 done = band->rows_done;  // written on this side only
  u64 inflated = __atomic_load_n(&band->inflated, __ATOMIC_ACQUIRE);
  u32 ready = (u32)Min(Min(inflated / band->stride, (u64)state->height), (u64)end_row);
  if (ready <= done) return;
  // A row is read from the last turn that starts at or before it: that turn holds all of it.
  // The turns its bytes needed were published before them.
  while (done < ready) {
    u64 at = (u64)done * band->stride;
    PngBandTurn *turn = band->read_turn, *next;
    // The turn after the one found is looked at once: a turn published after that look starts
    // past these rows' bytes anyway.
    while ((next = __atomic_load_n(&turn->next, __ATOMIC_ACQUIRE)) && next->start <= at) turn = next;
    band->read_turn = turn;
    u32 run_end = next ? (u32)Min((u64)ready, (next->start + band->stride - 1) / band->stride) : ready;
    Assert(run_end > done && at >= turn->start && (u64)run_end * band->stride - turn->start <= band->buffer_size);
    PNG_ExpandRows(state, turn->buffer + (at - turn->start), done, run_end, band->row_buffers, &band->previous);
    done = run_end;
  }
  __atomic_store_n(&band->rows_done, ready, __ATOMIC_RELEASE);
  if (band->rows_ready) {
    __atomic_store_n(band->rows_ready, ready, __ATOMIC_RELEASE);
    Async_ReportProgress();
  }
}

b32 PNG_BandDecodeRows(PngBand *band, const PngDecodeState *state, u32 end_row) {
  if (!band || !state) return 0;
  end_row = Min(end_row, state->height);
  for (;;) {
    PNG_BandRows(band, state, end_row);
    // The last rows are done only once the stream's end has been checked.
    if (band->rows_done >= end_row && (end_row < state->height || band->stream_ended)) return 1;
    // On one thread every complete row is done before the inflate turns, so a turn never
    // waits for rows here.
    i32 r = PNG_BandInflateStep(band, state);
    if (r < 0) return 0;
    Assert(r != PNG_BAND_WAIT_ROWS);
  }
}
