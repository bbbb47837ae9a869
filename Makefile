# Kovalix: build and test entry points. See README.md.
#   make test   install what is missing, build native + win64 + win32, run native and wine tests
#   make run    build win64 and start kovalix.exe under wine
#   make bench  optimised native build, run the benchmarks; then the Windows ones under wine
#   make fuzz   clang build, run each fuzz target for FUZZ_SECONDS
#   make e2e    end-to-end scenarios of kovalix.exe under wine (root); make bench-e2e: its cost beside an idle tray program and a bare counter reader
SHELL := /bin/bash
BUILD := build
FUZZ_SECONDS ?= 30
BENCH_FILTER ?= .
# A substring of the Windows benchmark names (kovalix_win_bench --filter); empty runs them all.
WIN_BENCH_FILTER ?=

SUDO := $(if $(filter 0,$(shell id -u)),,sudo -E)
# Fetched sources (the SQLite amalgamation) and the compiler cache live here, outside the tree;
# install-deps and cmake share it.
export KOVALIX_CACHE ?= $(or $(HOME),/root)/.cache/kovalix
# Test programs side by side: one per core.
JOBS ?= $(shell nproc)
# The end-to-end scenarios mostly wait (traffic at set rates, timers): with cores to spare they run beside
# the test suites. On fewer cores they run after them, so that their timing checks meet a quieter machine.
E2E_BESIDE_MIN_CORES ?= 6
# Each phase of make test (install, builds, suites) with its wall and CPU time, printed at the end.
PHASES := $(abspath $(BUILD))/phases.tsv
TIMED := $(abspath tools/timed) $(PHASES)

.PHONY: all deps native native-tsan native-release win64 win32 fuzz-build test test-phases run bench fuzz clean e2e \
	bench-e2e

all: native win64 win32

# Once per make test: the test run passes DEPS_DONE to the phases it starts after installing.
deps:
	@[ -n "$(DEPS_DONE)" ] || $(TIMED) install $(SUDO) tools/install-deps

# Configure once per preset (a later build re-runs cmake by itself when a CMakeLists.txt changed), then
# build, without ninja's progress lines.
define build_preset
	@echo "== build $(1)"
	@$(TIMED) "build $(1)" bash -c 'set -o pipefail; [ -f $(BUILD)/$(1)/build.ninja ] || cmake --preset $(1) >/dev/null; \
	  cmake --build --preset $(1) | { grep -v "^\[" || true; }'
endef

native native-tsan native-release win64 win32: %: deps
	$(call build_preset,$*)

fuzz-build: deps
	$(call build_preset,fuzz)

# The sources' format is checked first; a difference fails the run but does not stop the builds and tests.
test:
	@mkdir -p $(BUILD) && rm -f $(PHASES)
	@$(MAKE) --no-print-directory deps
	@echo "== source format"
	@$(TIMED) "source format" tools/check-format; format=$$?; \
	$(MAKE) --no-print-directory test-phases DEPS_DONE=1 || exit $$?; exit $$format

test-phases: native native-tsan win64 win32 native-release fuzz-build
	@rm -rf $(BUILD)/native/test-results $(BUILD)/native-tsan/test-results $(BUILD)/win64/test-results \
	  $(BUILD)/win64/e2e-results
	@status=0; e2e=; e2e_log=$(BUILD)/win64/e2e.log; \
	if [ $(JOBS) -ge $(E2E_BESIDE_MIN_CORES) ]; then \
	  echo "== end-to-end scenarios started beside the test suites; their output follows the suites"; \
	  $(TIMED) "end-to-end scenarios" python3 tests/e2e/run_all.py --build $(BUILD)/win64 >$$e2e_log 2>&1 & e2e=$$!; \
	fi; \
	echo "== native tests (AddressSanitizer + UndefinedBehaviorSanitizer)"; \
	$(TIMED) "tests native" ctest --preset native --parallel $(JOBS) || status=1; \
	echo "== native tests (ThreadSanitizer)"; \
	$(TIMED) "tests native-tsan" setarch "$$(uname -m)" -R ctest --preset native-tsan --parallel $(JOBS) || status=1; \
	echo "== win64 tests under wine"; \
	$(TIMED) "tests win64" ctest --preset win64 --parallel $(JOBS) || status=1; \
	if [ -n "$$e2e" ]; then \
	  echo "== end-to-end scenarios of kovalix.exe under wine (run beside the suites)"; \
	  wait $$e2e || status=1; cat $$e2e_log; \
	else \
	  echo "== end-to-end scenarios of kovalix.exe under wine (two a CPU at once)"; \
	  $(TIMED) "end-to-end scenarios" python3 tests/e2e/run_all.py --build $(BUILD)/win64 || status=1; \
	fi; \
	echo "== win32: built and linked (32-bit programs cannot run here)"; \
	echo "== benchmarks: one short pass"; \
	mkdir -p $(BUILD)/native-release/bench-data; \
	(cd $(BUILD)/native-release/bench-data && KOVALIX_BENCH_DB_DAYS=30 $(TIMED) "benchmarks" \
	  ../bench/kovalix_bench --benchmark_min_time=0.01 >/dev/null 2>&1) || { echo "a benchmark failed"; status=1; }; \
	out=$$(KOVALIX_WINE_DIR=$(BUILD)/win64/wine $(TIMED) "benchmarks under wine" tools/wine-run \
	  $(BUILD)/win64/bench/win/kovalix_win_bench.exe --quick 2>&1) || \
	  { echo "$$out"; echo "a Windows benchmark failed under wine"; status=1; }; \
	echo "== fuzz targets over their seed corpora"; \
	$(TIMED) "fuzz seed corpora" bash -c 'status=0; for f in $(BUILD)/fuzz/fuzz/fuzz_*; do \
	  $$f -runs=0 fuzz/corpus/$$(basename $$f) >/dev/null 2>&1 || { echo "$$f failed on its corpus"; status=1; }; \
	done; exit $$status' || status=1; \
	echo "== time of each phase"; \
	tools/timed --report $(PHASES); \
	tools/test-summary native=$(BUILD)/native/test-results native-tsan=$(BUILD)/native-tsan/test-results \
	  win64=$(BUILD)/win64/test-results e2e=$(BUILD)/win64/e2e-results || status=1; \
	exit $$status

# The end-to-end scenarios: kovalix.exe under wine, each scenario in network namespaces, a prefix and an
# Xvfb of its own, two a CPU at once (root).
e2e: win64
	@python3 tests/e2e/run_all.py --build $(BUILD)/win64

# kovalix.exe's CPU time and peak memory under wine over E2E_MINUTES of monitoring, beside an idle tray program
# and a bare one-second counter reader, and its start-up to the tray icon.
E2E_MINUTES ?= 10
bench-e2e: win64
	@python3 bench/e2e/monitor_cost.py --build $(BUILD)/win64 --minutes $(E2E_MINUTES)

run: win64
	@KOVALIX_WINE_USE_DISPLAY=1 KOVALIX_WINE_DIR=$(BUILD)/win64/wine-run tools/wine-run $(BUILD)/win64/kovalix.exe

# The benchmarks run in the build folder: the usage-database benchmark keeps its data file there.
# The Windows harness is the only win64 target built here; it runs in the win64 tests' wine prefix.
bench: native-release
	@mkdir -p $(BUILD)/native-release/bench-data
	@cd $(BUILD)/native-release/bench-data && ../bench/kovalix_bench --benchmark_filter='$(BENCH_FILTER)'
	@echo "== build kovalix_win_bench"
	@[ -f $(BUILD)/win64/build.ninja ] || cmake --preset win64 >/dev/null
	@cmake --build --preset win64 --target kovalix_win_bench | grep -v '^\[' || test $${PIPESTATUS[0]} -eq 0
	@echo "== Windows benchmarks under wine"
	@KOVALIX_WINE_DIR=$(BUILD)/win64/wine tools/wine-run $(BUILD)/win64/bench/win/kovalix_win_bench.exe \
	  --filter='$(WIN_BENCH_FILTER)'

fuzz: fuzz-build
	@for f in $(BUILD)/fuzz/fuzz/fuzz_*; do \
	  [ -x "$$f" ] || continue; \
	  name=$$(basename $$f); corpus=$(BUILD)/fuzz/corpus/$$name; mkdir -p $$corpus; \
	  echo "== $$name for $(FUZZ_SECONDS) s"; \
	  $$f -max_total_time=$(FUZZ_SECONDS) -print_final_stats=1 $$corpus fuzz/corpus/$$name 2>&1 | tail -n 12 || exit 1; \
	done

clean:
	rm -rf $(BUILD)
