#!/usr/bin/env bash
# Runs every benchmark program in build/bench/ (building first when needed) and prints one summary
# of their ratios with the machine's core count and the versions of the GPU driver and ffmpeg.
# The programs' own output goes to standard error as they run; the summary to standard output.
#
# What counts as a ratio:
#   - Google Benchmark programs: every counter whose name starts with "ratio"; a program without
#     such counters but with runs named "baseline/<X>" gets each other run's CPU time over that of
#     the baseline whose <X> its name contains;
#   - plain programs: a table whose header has a "ratio" column; each row's label is its leading
#     non-numeric cells.
set -euo pipefail
cd "$(dirname "$0")/.."

if [[ -f build/build.ninja ]]; then
  cmake --build build >&2
else
  ./tools/setup.sh >&2
fi

results=$(mktemp -d)
trap 'rm -rf "$results"' EXIT

shopt -s nullglob
programs=(build/bench/bench_*)
if ((${#programs[@]} == 0)); then
  echo "bench/run.sh: no benchmark programs in build/bench" >&2
  exit 1
fi

for program in "${programs[@]}"; do
  name=$(basename "$program")
  name=${name#bench_}
  echo "=== $name" >&2
  # grep reads all of nm's output: an early exit would fail the pipe under pipefail.
  if nm -C "$program" | grep -c 'benchmark::Initialize' >/dev/null; then
    "$program" --benchmark_out="$results/$name.json" --benchmark_out_format=json >&2
  else
    "$program" | tee "$results/$name.txt" >&2
  fi
done

# The Windows build's benchmarks (the writer's timer) under Wine, when tools/build-windows.sh has
# built them, so both platforms are measured in the same run.
windows_programs=(build-windows/bench/bench_*.exe)
if ((${#windows_programs[@]} > 0)); then
  export WINEPREFIX="$PWD/build-windows/wine-prefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
  for program in "${windows_programs[@]}"; do
    name=$(basename "$program" .exe)
    name="${name#bench_}_wine"
    echo "=== $name" >&2
    wine "$program" | tee "$results/$name.txt" >&2
  done
  wineserver -k 2>/dev/null || true
fi

gpu_info=$(build/morvelle-gpu-info 2>/dev/null || echo "adapter: none found")
mesa=$(dpkg-query -W -f '${Version}' mesa-vulkan-drivers 2>/dev/null || echo "not installed")
ffmpeg_version=$(ffmpeg -version 2>/dev/null | head -n 1 | cut -d ' ' -f 3 || true)

echo
echo "Benchmark summary ($(date -u '+%Y-%m-%d %H:%M UTC'))"
echo "cores: $(nproc)"
echo "$gpu_info"
echo "mesa-vulkan-drivers: $mesa"
echo "ffmpeg: ${ffmpeg_version:-not found}"
echo
python3 - "$results" <<'PYTHON'
import json, pathlib, re, sys

rows = []
number = re.compile(r"^-?[0-9]+(\.[0-9]+)?$")


def short(name):
    """A benchmark's name without the run settings Google Benchmark appends."""
    return re.sub(r"/(min_time:[^/]+|real_time)", "", name)


for path in sorted(pathlib.Path(sys.argv[1]).iterdir()):
    program = path.stem
    if path.suffix == ".json":
        runs = [r for r in json.loads(path.read_text())["benchmarks"]
                if r.get("run_type") == "iteration" or r.get("aggregate_name") == "median"]
        found = False
        for run in runs:
            for key, value in run.items():
                if key.startswith("ratio") and isinstance(value, (int, float)):
                    rows.append((program, short(run["name"]), key, value))
                    found = True
        if not found:
            baselines = {r["name"].split("/", 1)[1]: r["cpu_time"] for r in runs
                         if r["name"].startswith("baseline/") and r["cpu_time"] > 0}
            for run in runs:
                if run["name"].startswith("baseline/"):
                    continue
                for tag, base in baselines.items():
                    if "/" + tag in run["name"]:
                        rows.append((program, short(run["name"]), "cpu time / baseline/" + tag, run["cpu_time"] / base))
    else:
        column = None
        for line in path.read_text().splitlines():
            cells = line.split()
            if "ratio" in cells:
                column = cells.index("ratio") - len(cells)
                continue
            if column is None or len(cells) < -column or not number.match(cells[column]):
                continue
            label = []
            for cell in cells:
                if number.match(cell):
                    break
                label.append(cell)
            rows.append((program, " ".join(label), "ratio", float(cells[column])))

widths = [max(len(str(r[i])) for r in rows + [("program", "benchmark", "figure")]) for i in range(3)]
print(f"{'program':<{widths[0]}}  {'benchmark':<{widths[1]}}  {'figure':<{widths[2]}}  {'ratio':>8}")
for program, bench, figure, value in rows:
    print(f"{program:<{widths[0]}}  {bench:<{widths[1]}}  {figure:<{widths[2]}}  {value:>8.3f}")
PYTHON
