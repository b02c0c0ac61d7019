// Per-size costs of the AV1 inverse transforms and intra predictors, the kernels every
// decoded picture runs once per transform block: the AVX2 forms the decoder runs beside the
// scalar forms they are checked against, in one run.
#include <benchmark/benchmark.h>

#include <random>
#include <vector>

#include "tw_protocols/av1/av1_intra.h"
#include "tw_protocols/av1/av1_tables.h"
#include "tw_protocols/av1/av1_transform.h"

namespace {

// Three shared bodies, for inverse transforms, intra prediction and chroma from luma, take the
// kernel as a function pointer, and thin wrappers pass in the two forms. Fixed random seeds give
// both forms the same starting data, so their times can be compared. Buffers are filled before the
// timed loop and the kernel then writes over the same block again and again. The first benchmark
// argument picks the block size, here as an index into this table.
const u32 kSquareSizes[] = {AV1_TX_4X4, AV1_TX_8X8, AV1_TX_16X16, AV1_TX_32X32, AV1_TX_64X64};

using ReconstructFn = void(u8 *, i64, u32, u32, const i32 *);
using PredictFn = void(u8 *, i64, i32, i32, u32, u32, i32, i32, const Av1IntraRequest *);

void InverseTransform(benchmark::State &state, ReconstructFn *reconstruct) {
  u32 tx = kSquareSizes[state.range(0)];
  u32 type = (u32)state.range(1);
  std::mt19937 rng(1);
  std::vector<i32> coeffs(AV1_MAX_COEFFS);
  // Remainders 0 to 200 become coefficients from -100 to 100.
  for (i32 &c : coeffs) c = (i32)(rng() % 201) - 100;
  // Sized for the largest block, 64 x 64, with a stride of 64, so smaller blocks use its top left
  // corner.
  std::vector<u8> plane(64 * 64, 128);
  for (auto _ : state) {
    reconstruct(plane.data(), 64, tx, type, coeffs.data());
    benchmark::DoNotOptimize(plane.data());
  }
  state.SetLabel(std::to_string(AV1_Tx_Width[tx]) + "x" + std::to_string(AV1_Tx_Height[tx]));
}
void BM_InverseTransform(benchmark::State &state) { InverseTransform(state, AV1_ReconstructTransformBlock); }
void BM_InverseTransformScalar(benchmark::State &state) { InverseTransform(state, AV1_ReconstructTransformBlockScalar); }
BENCHMARK(BM_InverseTransform)->ArgsProduct({{0, 1, 2, 3, 4}, {AV1_DCT_DCT}});
BENCHMARK(BM_InverseTransformScalar)->ArgsProduct({{0, 1, 2, 3, 4}, {AV1_DCT_DCT}});
// AV1 has no ADST above 16 x 16, so these runs stop at index 2.
BENCHMARK(BM_InverseTransform)->ArgsProduct({{0, 1, 2}, {AV1_ADST_ADST, AV1_IDTX}});
BENCHMARK(BM_InverseTransformScalar)->ArgsProduct({{0, 1, 2}, {AV1_ADST_ADST, AV1_IDTX}});

void PredictIntra(benchmark::State &state, PredictFn *predict) {
  u32 log2 = (u32)state.range(0);
  u32 mode = (u32)state.range(1);
  std::mt19937 rng(2);
  std::vector<u8> plane(160 * 160);
  for (u8 &s : plane) s = (u8)rng();
  Av1IntraRequest r = {};
  r.mode = mode;
  // Modes 1 to 8 are the directional ones. A delta of 1 turns the angle by 3 degrees, so
  // AV1_V_PRED runs at 93 degrees instead of as a plain copy of the row above.
  r.angle_delta = mode >= 1 && mode <= 8 ? 1 : 0;
  r.have_left = r.have_above = r.have_above_right = r.have_below_left = 1;
  r.enable_intra_edge_filter = 1;
  for (auto _ : state) {
    // The block starts at (64, 64) and the largest ends at 127, so there are samples on every side
    // of it; 159 is the plane's last row and column.
    predict(plane.data(), 160, 64, 64, log2, log2, 159, 159, &r);
    benchmark::DoNotOptimize(plane.data());
  }
}
void BM_PredictIntra(benchmark::State &state) { PredictIntra(state, AV1_PredictIntra); }
void BM_PredictIntraScalar(benchmark::State &state) { PredictIntra(state, AV1_PredictIntraScalar); }
BENCHMARK(BM_PredictIntra)
    ->ArgsProduct({{2, 3, 4, 5, 6},
                   {AV1_DC_PRED, AV1_V_PRED, AV1_D45_PRED, AV1_D135_PRED, AV1_D203_PRED,
                    AV1_SMOOTH_PRED, AV1_PAETH_PRED}});
BENCHMARK(BM_PredictIntraScalar)
    ->ArgsProduct({{2, 3, 4, 5, 6},
                   {AV1_DC_PRED, AV1_V_PRED, AV1_D45_PRED, AV1_D135_PRED, AV1_D203_PRED,
                    AV1_SMOOTH_PRED, AV1_PAETH_PRED}});

using CflFn = void(u8 *, i64, const u8 *, i64, i32, i32, u32, u32, u32, u32, i32, i32, i32);

// Chroma from luma on 4:2:0, the luma extent past the block.
void PredictCfl(benchmark::State &state, CflFn *predict) {
  u32 log2 = (u32)state.range(0);
  std::mt19937 rng(3);
  std::vector<u8> luma(128 * 128), chroma(64 * 64);
  for (u8 &s : luma) s = (u8)rng();
  for (u8 &s : chroma) s = (u8)rng();
  for (auto _ : state) {
    predict(chroma.data(), 64, luma.data(), 128, 0, 0, log2, log2, 1, 1, -7, 128, 128);
    benchmark::DoNotOptimize(chroma.data());
  }
}
void BM_PredictCfl(benchmark::State &state) { PredictCfl(state, AV1_PredictCfl); }
void BM_PredictCflScalar(benchmark::State &state) { PredictCfl(state, AV1_PredictCflScalar); }
// Chroma blocks of 4 x 4 to 32 x 32, the largest AV1 allows here; at 4:2:0 the largest covers 64 x
// 64 luma samples, well inside the 128 x 128 buffer.
BENCHMARK(BM_PredictCfl)->DenseRange(2, 5);
BENCHMARK(BM_PredictCflScalar)->DenseRange(2, 5);

}  // namespace
