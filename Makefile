# Two commands do everything on a fresh Debian 12 machine:
#   make run   installs what is missing, builds, starts the program
#   make test  installs what is missing, builds with sanitizers, runs every test
#   make bench installs what is missing, builds optimised, runs the benchmark
#   make package  builds the Debian package vconv_<version>_amd64.deb
.PHONY: run test deps build build-test bench tsan clean package package-deps package-check cluster-test

BUILD_DIR ?= build
TEST_BUILD_DIR ?= build-test
BENCH_BUILD_DIR ?= build-bench
PACKAGE_DIR ?= build-package
TSAN_BUILD_DIR ?= build-tsan
# The test programs whose threads run under ThreadSanitizer in `make tsan`.
TSAN_TESTS ?= FFEncodeTest EngineThreadTest EnginePreviewTest EngineHooksTest FFPlayTest
# Clip length in seconds and runs per side; shorter clips for a quick look.
BENCH_SECONDS ?= 30
# Length of each of the four clips of the batch part.
BENCH_BATCH_SECONDS ?= 10
BENCH_RUNS ?= 3
# all, or one part alone: engine, copy, batch, size, speed or codec.
BENCH_PART ?= all
JOBS ?= $(shell nproc)
# A compiler cache when the machine has one: rebuilds of other checkouts and
# build types reuse what was compiled once.
LAUNCHER := $(if $(shell command -v ccache),-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
# Paths below the checkout are hashed relative to it, so that another clone of
# the project (CI's, a package build's source copy) finds the same objects.
export CCACHE_BASEDIR := $(CURDIR)
export CCACHE_NOHASHDIR := 1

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
	$(MAKE) package-check

# The Debian tools are installed like the build's own packages. When they
# cannot be had, the package check says so and is skipped.
package-deps: deps
	bash scripts/install-package-deps.sh

# dpkg-buildpackage in a copy of the checkout under $(PACKAGE_DIR): a second
# build, optimised, of the programs only (no tests).
package: package-deps
	bash scripts/build-package.sh $(PACKAGE_DIR)

# Builds the package and checks it without installing it.
package-check:
	@if ! bash scripts/install-package-deps.sh || ! command -v dpkg-buildpackage >/dev/null || \
	    ! command -v dh >/dev/null || ! command -v lintian >/dev/null || \
	    ! command -v desktop-file-validate >/dev/null || ! command -v appstreamcli >/dev/null; then \
	  echo "package check SKIPPED: the Debian packaging tools (dpkg-dev, debhelper, lintian, desktop-file-utils, appstream) are missing and could not be installed"; \
	else \
	  $(MAKE) package && bash scripts/check-package.sh $(PACKAGE_DIR)/vconv_$$(dpkg-parsechangelog -S Version)_amd64.deb; \
	fi

# Never part of `make test`: it takes minutes and all the processors.
bench: deps
	cmake -S . -B $(BENCH_BUILD_DIR) -G Ninja $(LAUNCHER) -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF -DVCONV_BUILD_BENCH=ON
	cmake --build $(BENCH_BUILD_DIR) -j $(JOBS) --target vconv_bench
	$(BENCH_BUILD_DIR)/bench/vconv_bench --seconds $(BENCH_SECONDS) --batch-seconds $(BENCH_BATCH_SECONDS) --runs $(BENCH_RUNS) --part $(BENCH_PART)

# The threaded tests under ThreadSanitizer; a build of its own, not part of
# `make test`. The media libraries are not instrumented, so what happens
# inside them is left out (tests/support/TestMain.cpp).
tsan: deps
	cmake -S . -B $(TSAN_BUILD_DIR) -G Ninja $(LAUNCHER) -DCMAKE_BUILD_TYPE=Debug -DVCONV_TSAN=ON -DBUILD_TESTING=ON -DVCONV_BUILD_APP=OFF
	cmake --build $(TSAN_BUILD_DIR) -j $(JOBS) --target make_fixtures $(TSAN_TESTS)
	cd $(TSAN_BUILD_DIR) && ctest --output-on-failure -j $(JOBS) --timeout 600 \
	  -R '^(make_fixtures$$|($(subst $(eval) ,|,$(strip $(TSAN_TESTS))))\.)'

# A one-node cluster scheduler on this machine runs a batch as a job array;
# never part of `make test`: it installs and starts system daemons. Only the
# command-line host is built for it.
cluster-test: deps
	cmake -S . -B $(BUILD_DIR) -G Ninja $(LAUNCHER) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBUILD_TESTING=OFF
	cmake --build $(BUILD_DIR) -j $(JOBS) --target vconv
	bash contrib/slurm/cluster-test.sh $(BUILD_DIR)/vconv/vconv

clean:
	rm -rf $(BUILD_DIR) $(TEST_BUILD_DIR) $(BENCH_BUILD_DIR) $(TSAN_BUILD_DIR) $(PACKAGE_DIR)
