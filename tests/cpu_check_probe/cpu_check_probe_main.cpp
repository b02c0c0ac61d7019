// Run by the start-up tests on emulated processors: the load-time check stops a processor
// without AVX2 before main, whose first statements need AVX2.
#include <immintrin.h>
#include <stdio.h>

__attribute__((target("avx2"))) int main(int argc, char **) {
  __m256i lanes = _mm256_set1_epi32(argc);
  lanes = _mm256_add_epi32(lanes, lanes);
  printf("reached main %d\n", _mm256_extract_epi32(lanes, 0));
  return 0;
}
