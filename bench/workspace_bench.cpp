// Routing and workspace files: the path glob's worst case (thirty "*a" then "b" against 4 KB
// of 'a', goal under 1 ms), one routing decision over the two example rules, and reading the
// default workspace.
#include <benchmark/benchmark.h>

#include <string>

#include "apps/orlet/workspace/model/rules.h"
#include "apps/orlet/workspace/model/default.h"
#include "apps/orlet/workspace/model/file.h"
#include "tw_base/thread_ctx.h"

namespace {

void EnsureThreadCtx() {
  if (!ThreadCtx_Get()) ThreadCtx_Set(ThreadCtx_Alloc());
}

// The path holds no 'b', so the match has to fail. Each of the thirty stars can stop at any of the
// 4096 letters, so a matcher that retried every split would blow up here.
void BM_GlobWorstCase(benchmark::State &state) {
  std::string pattern;
  for (int i = 0; i < 30; i += 1) pattern += "*a";
  pattern += "b";
  std::string path(4096, 'a');
  RouteSubject subject = {Str8Make(path.data(), path.size()), 0, Str8Zero()};
  Str8 text = Str8Make(pattern.data(), pattern.size());
  for (auto _ : state) benchmark::DoNotOptimize(Rules_ConditionMatches(RuleConditionKind_PathGlob, text, &subject));
}
BENCHMARK(BM_GlobWorstCase)->Unit(benchmark::kMicrosecond);

void BM_RouteExampleRules(benchmark::State &state) {
  EnsureThreadCtx();
  Arena *arena = ArenaAllocDefault();
  RuleSet *set = Rules_New(arena);
  Rules_AddExamples(set);
  Str8 bytes = {};
  Rules_Serialize(arena, set, &bytes);
  RouteSubject subject = {Str8Lit("/home/user/pictures/sprites/hero_pixel_walk.png"), RasterFormat_Png, Str8Zero()};
  // Marked after the rule set and its serialized bytes are in the arena, so the pop in the loop
  // drops only the parsed copy and `bytes` stays valid for the next pass.
  u64 pos = ArenaPos(arena);
  // Each pass times the parse as well as the matching, and tests every rule instead of stopping at
  // the first match.
  for (auto _ : state) {
    RuleSet *read = Rules_Parse(arena, bytes);
    for (RoutingRule *rule = read->first_rule; rule; rule = rule->next) {
      // Set again on each pass because the rules are parsed afresh from `bytes`.
      rule->enabled = 1;
      benchmark::DoNotOptimize(Rules_RuleMatches(rule, &subject));
    }
    ArenaPopTo(arena, pos);
  }
  ArenaRelease(arena);
}
BENCHMARK(BM_RouteExampleRules);

void BM_ParseDefaultWorkspace(benchmark::State &state) {
  EnsureThreadCtx();
  Arena *arena = ArenaAllocDefault();
  u64 pos = ArenaPos(arena);
  for (auto _ : state) {
    benchmark::DoNotOptimize(Workspace_Parse(arena, Workspace_EmbeddedDefaultBytes()));
    // Without this the arena would grow by one parsed workspace per iteration.
    ArenaPopTo(arena, pos);
  }
  ArenaRelease(arena);
}
BENCHMARK(BM_ParseDefaultWorkspace);

}  // namespace
