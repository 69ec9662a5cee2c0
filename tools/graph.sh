#!/usr/bin/env bash
# Redraws docs/targets.svg: the kit's library targets and their links, from
# CMake's own dependency graph (cmake --graphviz), laid out by dot.
#
#   tools/graph.sh [BUILD_DIR]
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build-graph}
command -v dot >/dev/null || { echo "graph: dot not found (apt-get install graphviz)" >&2; exit 2; }
mkdir -p "$build"
cat >"$build/CMakeGraphVizOptions.cmake" <<'OPTIONS'
set(GRAPHVIZ_GRAPH_NAME "trennic")
set(GRAPHVIZ_EXTERNAL_LIBS FALSE)
set(GRAPHVIZ_GENERATE_PER_TARGET FALSE)
set(GRAPHVIZ_GENERATE_DEPENDERS FALSE)
# The library targets of the house and the programs built on them; tests,
# benchmarks and the window's pieces would only crowd the picture.
set(GRAPHVIZ_IGNORE_TARGETS "_tests$;_tests_threads$;^bench_;^fuzz_;^c_header_check$;_measure$;^trennic_test_support$;^mendal_gui$;^mendal$;Qt6")
OPTIONS
cmake -S . -B "$build" -G Ninja -DTRENNIC_BUILD_TESTS=OFF -DTRENNIC_BUILD_BENCH=OFF \
      -DTRENNIC_BUILD_GUI=OFF --graphviz="$build/targets.dot" >/dev/null
# Bottom of the house at the bottom of the picture.
sed -e 's/^digraph "trennic" {/digraph "trennic" {\n  rankdir = "BT";/' "$build/targets.dot" >"$build/targets-bt.dot"
dot -Tsvg "$build/targets-bt.dot" -o docs/targets.svg
echo "docs/targets.svg"
