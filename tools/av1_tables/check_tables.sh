#!/usr/bin/env bash
# Re-runs the table generator on the AV1 standard's sources at its pinned revision and
# compares the output with the committed code/tw_protocols/av1/av1_tables.{h,cpp} byte for byte.
#
#   tools/av1_tables/check_tables.sh GIT_DIR
#
# GIT_DIR is a clone (or bare mirror) of github.com/AOMediaCodec/av1-spec that has the pinned
# revision. Without one the check is skipped (exit 77).
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
git_dir=${1:-${ORLET_AV1_SPEC_GIT:-}}
if [ -z "$git_dir" ] || [ ! -d "$git_dir" ]; then
  echo "no av1-spec repository given; skipped"
  exit 77
fi
[ -d "$git_dir/.git" ] && git_dir="$git_dir/.git"
revision=$(sed -n 's/^SPEC_REVISION = "\([0-9a-f]*\)"/\1/p' "$root/tools/av1_tables/av1_tables_gen.py")
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
mkdir "$tmp/spec" "$tmp/out"
for f in 03.symbols.md 06.bitstream.syntax.md 07.bitstream.semantics.md 08.decoding.process.md \
         09.parsing.process.md 10.additional.tables.md; do
  git --git-dir="$git_dir" show "$revision:$f" > "$tmp/spec/$f"
done
/usr/bin/python3 "$root/tools/av1_tables/av1_tables_gen.py" "$tmp/spec" "$tmp/out"
cmp "$tmp/out/av1_tables.h" "$root/code/tw_protocols/av1/av1_tables.h"
cmp "$tmp/out/av1_tables.cpp" "$root/code/tw_protocols/av1/av1_tables.cpp"
echo "av1_tables.h and av1_tables.cpp reproduced byte for byte from $revision"
