# The two everyday commands: `make run` and `make test`.
BUILD ?= build
JOBS ?= $(shell nproc)
CMAKE_FLAGS ?= -G Ninja -DCMAKE_BUILD_TYPE=Release

.PHONY: deps configure build test bench bench-compile check fuzz tsan run geoip clean

deps:
	@./scripts/install-deps
	@./scripts/install-chain-tools

configure: deps
	@cmake -S . -B $(BUILD) $(CMAKE_FLAGS) > /dev/null

build: configure
	@cmake --build $(BUILD) -j $(JOBS)

test: build
	@ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS)

# The benchmarks are not part of `build`: `make bench` builds and runs them,
# `make bench-compile` only compiles them, cheaply; CI compiles them in
# `make check`'s tree. So with the data generators (tools/): `make check`'s
# tree compiles them, and bench-compile does here, for a CI without that pass.
bench: configure
	@cmake --build $(BUILD) -j $(JOBS) --target benchmarks
	@for b in $(BUILD)/bench/bench_*; do echo "== $$b"; $$b --benchmark_min_time=0.5 || exit 1; done

bench-compile: configure
	@cmake --build $(BUILD) -j $(JOBS) --target bench_compile generators

# The tests once more under AddressSanitizer and UndefinedBehaviorSanitizer,
# at -O1 (CMakeLists.txt) with the same unity batches; clang gains by the
# precompiled headers, which g++ goes without (cmake/Cardora.cmake).
# clang builds it, with the fuzz targets: .ci/run fuzzes in this same tree
# rather than building the libraries a third time. The benchmarks are
# compiled here too (bench_compile: not linked, not run), so none of them
# rots, and the data generators' programs (tools/).
SAN_CXX ?= clang++-19
check: deps
	@./scripts/install-deps fuzz
	@cmake -S . -B build-asan -G Ninja -DCMAKE_CXX_COMPILER=$(SAN_CXX) -DCMAKE_BUILD_TYPE=Debug \
	  -DCARDORA_SANITIZE=ON -DCARDORA_FUZZ=ON -DCARDORA_FUZZ_TRACE_CMP=OFF > /dev/null
	@cmake --build build-asan -j $(JOBS) --target all bench_compile
	@ctest --test-dir build-asan --output-on-failure -j $(JOBS)

# The fuzz targets (fuzz/), built with clang into build-fuzz/, each run for
# FUZZ_TIME seconds (FUZZ_PARALLEL at once).
FUZZ_TIME ?= 60
fuzz:
	@./scripts/fuzz $(FUZZ_TIME)

# The table session's worker against concurrent callers, and the table
# manager's bot budget, pool and generator shared by sessions and managers,
# under ThreadSanitizer.
tsan: deps
	@cmake -S . -B build-tsan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DCARDORA_TSAN=ON > /dev/null
	@cmake --build build-tsan -j $(JOBS) --target harness_test floor_test
	@TSAN_OPTIONS=halt_on_error=1 build-tsan/src/harness/harness_test --gtest_filter='*Concurrency*'
	@TSAN_OPTIONS=halt_on_error=1 build-tsan/src/floor/floor_test --gtest_filter='*Concurrency*'

# The server on its defaults in run/ (git-ignored): the first start imports
# the built-in settings into run/cardora.db and writes run/payments.toml;
# players reach it on :9009, the control socket on 127.0.0.1:8091. Ctrl-C
# stops it in order.
run: build
	@mkdir -p run
	@cd run && exec $(abspath $(BUILD))/src/server/cardora

# The GeoIP country database where `make run`'s server reads it:
# run/geoip/dbip-country-lite.mmdb (scripts/install-geoip, docs/location-access.md).
# When the script fails (status 1 for data past geoip.max_age_days, installed
# all the same), make fails with its own status for a failed step, 2.
geoip:
	@./scripts/install-geoip

clean:
	rm -rf $(BUILD) build-asan build-fuzz
