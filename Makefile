# Two commands do everything on a fresh Debian 12 machine:
#   make run   installs what is missing, builds, starts the program
#   make test  installs what is missing, builds with sanitizers, runs every test
#   make bench installs what is missing, builds optimised, runs the benchmark
.PHONY: run test deps build build-test bench tsan clean

BUILD_DIR ?= build
TEST_BUILD_DIR ?= build-test
BENCH_BUILD_DIR ?= build-bench
TSAN_BUILD_DIR ?= build-tsan
# The test programs whose threads run under ThreadSanitizer in `make tsan`.
TSAN_TESTS ?= FFEncodeTest EngineThreadTest EnginePreviewTest EngineHooksTest FFPlayTest
# Clip length in seconds and runs per side; shorter clips for a quick look.
BENCH_SECONDS ?= 30
# Length of each of the four clips of the batch part.
BENCH_BATCH_SECONDS ?= 10
BENCH_RUNS ?= 3
JOBS ?= $(shell nproc)
# A compiler cache when the machine has one: rebuilds of other checkouts and
# build types reuse what was compiled once.
LAUNCHER := $(if $(shell command -v ccache),-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)

deps:
	bash scripts/install-deps.sh

build: deps
	cmake -S . -B $(BUILD_DIR) -G Ninja $(LAUNCHER) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBUILD_TESTING=OFF
	cmake --build $(BUILD_DIR) -j $(JOBS)

# The converter is a window: without a display it cannot start, so say where
# the command-line host is instead of letting Qt fail with its own message.
run: build
	@if [ -z "$$DISPLAY" ] && [ -z "$$WAYLAND_DISPLAY" ] && [ -z "$$QT_QPA_PLATFORM" ]; then \
	  echo "make run: the converter window needs a display, and neither DISPLAY nor WAYLAND_DISPLAY is set." >&2; \
	  echo "Without a display, use the command-line host: $(BUILD_DIR)/vconv/vconv (without arguments it lists its commands)." >&2; \
	  exit 1; \
	fi
	$(BUILD_DIR)/app/vconv-gui

build-test: deps
	cmake -S . -B $(TEST_BUILD_DIR) -G Ninja $(LAUNCHER) -DCMAKE_BUILD_TYPE=Debug -DVCONV_SANITIZE=ON -DBUILD_TESTING=ON
	cmake --build $(TEST_BUILD_DIR) -j $(JOBS)

test: build-test
	cd $(TEST_BUILD_DIR) && ctest --output-on-failure -j $(JOBS) --timeout 600

# Never part of `make test`: it takes minutes and all the processors.
bench: deps
	cmake -S . -B $(BENCH_BUILD_DIR) -G Ninja $(LAUNCHER) -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF -DVCONV_BUILD_BENCH=ON
	cmake --build $(BENCH_BUILD_DIR) -j $(JOBS) --target vconv_bench
	$(BENCH_BUILD_DIR)/bench/vconv_bench --seconds $(BENCH_SECONDS) --batch-seconds $(BENCH_BATCH_SECONDS) --runs $(BENCH_RUNS)

# The threaded tests under ThreadSanitizer; a build of its own, not part of
# `make test`. The media libraries are not instrumented, so what happens
# inside them is left out (tests/support/TestMain.cpp).
tsan: deps
	cmake -S . -B $(TSAN_BUILD_DIR) -G Ninja $(LAUNCHER) -DCMAKE_BUILD_TYPE=Debug -DVCONV_TSAN=ON -DBUILD_TESTING=ON -DVCONV_BUILD_APP=OFF
	cmake --build $(TSAN_BUILD_DIR) -j $(JOBS) --target make_fixtures $(TSAN_TESTS)
	cd $(TSAN_BUILD_DIR) && ctest --output-on-failure -j $(JOBS) --timeout 600 \
	  -R '^(make_fixtures$$|($(subst $(eval) ,|,$(strip $(TSAN_TESTS))))\.)'

clean:
	rm -rf $(BUILD_DIR) $(TEST_BUILD_DIR) $(BENCH_BUILD_DIR) $(TSAN_BUILD_DIR)
