# A thin wrapper over CMake and CTest.
#   make run            build the Suite (and the bundled tool), then run it against the configured kiv tool
#   make test           build, then run every test through CTest
#   make bench          build, then run the benchmarks
#   make run-windows    cross-build for Windows, then run the Suite under Wine
#   make test-windows   cross-build for Windows, then run every test under Wine
#   make fuzz           build the fuzz targets (clang-16, ASan+UBSan), run each FUZZ_SECONDS
# ARGS goes to the Suite for the run targets and to CTest for the test targets:
# `make run ARGS=idle`, `make test ARGS="-R e2e_tests"`.

BUILD_DIR ?= build
WINDOWS_BUILD_DIR ?= build-windows
BUILD_TYPE ?= RelWithDebInfo
CMAKE_FLAGS ?=
JOBS ?= $(shell nproc 2>/dev/null || echo 2)
ARGS ?=

# A Windows test that runs longer than this, in seconds, has hung and fails. The
# longest takes about 12 s under Wine on a loaded 2-core machine.
WINDOWS_TEST_TIMEOUT ?= 300

.PHONY: all run test bench build configure deps clean \
        deps-windows configure-windows build-windows run-windows test-windows fuzz

all: build

deps:
	@scripts/install-deps

configure: deps
	cmake -S . -B $(BUILD_DIR) -DCMAKE_BUILD_TYPE=$(BUILD_TYPE) $(CMAKE_FLAGS)

build: configure
	cmake --build $(BUILD_DIR) -j $(JOBS)

# Only what the run needs: the Suite, and the bundled tool when it checks that one.
run: configure
	cmake --build $(BUILD_DIR) -j $(JOBS) --target hook_chain
	$(BUILD_DIR)/bin/hook_chain $(ARGS)

test: build
	ctest --test-dir $(BUILD_DIR) --output-on-failure -j $(JOBS) $(ARGS)

bench: build
	@for b in $(BUILD_DIR)/bin/bench_*; do echo "== $$b"; $$b; done

deps-windows:
	@scripts/install-deps-windows

configure-windows: deps-windows
	cmake -S . -B $(WINDOWS_BUILD_DIR) --toolchain cmake/mingw-w64-x86_64.cmake \
	  -DCMAKE_BUILD_TYPE=$(BUILD_TYPE) $(CMAKE_FLAGS)

build-windows: configure-windows
	cmake --build $(WINDOWS_BUILD_DIR) -j $(JOBS)

# Each runs with one Wine server for its whole length, and ends it, so that no
# Wine process outlives the command (see scripts/wine-session).
run-windows: configure-windows
	cmake --build $(WINDOWS_BUILD_DIR) -j $(JOBS) --target hook_chain
	scripts/wine-session scripts/wine-run $(WINDOWS_BUILD_DIR)/bin/hook_chain.exe $(ARGS)

test-windows: build-windows
	scripts/wine-session ctest --test-dir $(WINDOWS_BUILD_DIR) --output-on-failure \
	  -j $(JOBS) --timeout $(WINDOWS_TEST_TIMEOUT) $(ARGS)

# The fuzz targets, in a clang build of their own: each replays its committed
# corpus (fuzz/corpus/), then explores for FUZZ_SECONDS.
FUZZ_BUILD_DIR ?= build-fuzz
FUZZ_SECONDS ?= 60

fuzz:
	@scripts/install-deps fuzz
	cmake -S . -B $(FUZZ_BUILD_DIR) -DCMAKE_BUILD_TYPE=RelWithDebInfo \
	  -DCMAKE_CXX_COMPILER=clang++-16 \
	  -DHOOK_CHAIN_BUILD_FUZZERS=ON -DHOOK_CHAIN_SANITIZE=address,undefined \
	  -DHOOK_CHAIN_BUILD_TESTS=OFF -DHOOK_CHAIN_BUILD_BENCHMARKS=OFF
	cmake --build $(FUZZ_BUILD_DIR) -j $(JOBS) --target fuzzers
	scripts/run-fuzzers $(FUZZ_BUILD_DIR) $(FUZZ_SECONDS)

clean:
	rm -rf $(BUILD_DIR) $(WINDOWS_BUILD_DIR) $(FUZZ_BUILD_DIR)
