#!/usr/bin/env bash
# The main job, start to end, on a fresh virtual host made from data/: a
# drive with an old code bank whose settings sector asks for a reboot is
# recovered with `trennic recover`, then shown as it is now.
#
#   tools/demo.sh [HOSTDIR]     (default: a new folder under /tmp)
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD

# What is missing is installed whatever is already there (one check for all).
tools/install-deps.sh demo
# TRENNIC_TOOL may name a trennic already built; otherwise the tool is built:
# in build/ when it is configured, else in build-demo/ with the tool alone.
tool=${TRENNIC_TOOL:-}
if [[ -z $tool ]]; then
  dir=build
  if [[ ! -f $dir/build.ninja ]]; then
    dir=build-demo
    [[ -f $dir/build.ninja ]] || cmake -S . -B $dir -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
      -DTRENNIC_BUILD_GUI=OFF -DTRENNIC_BUILD_TESTS=OFF -DTRENNIC_BUILD_BENCH=OFF >/dev/null
  fi
  cmake --build $dir --target trennic_cli >/dev/null
  tool=$root/$dir/cli/trennic
fi

host=${1:-$(mktemp -d /tmp/mendal-demo-XXXXXX)/host}
mkdir -p "$(dirname "$host")"
description=data/hosts/recovery-demo.json
[[ -f $description ]] || description=data/hosts/demo.json

step() { printf '\n== %s\n' "$*"; }

step "A fresh virtual host from $description"
"$tool" sim create --from "$description" "$host"
"$tool" --sim "$host" info

step "trennic recover (the code bank is data/CodeBank)"
"$tool" --sim "$host" recover --yes --codebank "$root/data"

step "The drive now"
"$tool" --sim "$host" info

image=$(dirname "$host")/lun0.img
"$tool" sim export "$host" E --lun 0 "$image" >/dev/null
# The volume starts where the first partition entry of the MBR says.
start=$(od -An -tu4 -j454 -N4 "$image" | tr -d ' ')
offset=$((start * 512))
step "Its file system (LUN 0 exported to $image, volume at sector $start)"
minfo -i "$image@@$offset" ::
mdir -i "$image@@$offset" ::
echo
echo "virtual host: $host"
