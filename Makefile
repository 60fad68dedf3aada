# Thin wrappers around CMake and ctest.
JOBS ?= $(shell nproc)
BUILD ?= build
ASAN_BUILD ?= build-asan
TSAN_BUILD ?= build-tsan
BENCH_BUILD ?= build-bench
FUZZ_BUILD ?= build-fuzz

.PHONY: all deps run-deps build build-programs run demo test bench fuzz clean

all: build

# Two sets of packages: what the two programs need to build and run, and the
# rest that the tests, benchmarks and fuzz targets need.
run-deps:
	./tools/install-deps run

deps:
	./tools/install-deps test

configure = cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo

build: deps
	$(configure) -DVELMORA_TESTS=ON
	cmake --build $(BUILD) -j $(JOBS)

# Only the proxy and the fake game server, for `make run` and `make demo`.
build-programs: run-deps
	$(configure) -DVELMORA_TESTS=OFF
	cmake --build $(BUILD) -j $(JOBS) --target velmora fake_game_server

# The proxy, with this folder as its working directory: scripts/ holds the
# scripts it runs, cache/data/ the game data, and the plain logs land here.
# The address to open is printed once it listens.
run: build-programs
	@BUILD=$(BUILD) ./tools/run

# The proxy against the fake game on a free port, in demo/ (state included),
# so a browser can log in and play a few pages without an account. It runs
# the scripts of demo/scripts/.
demo: build-programs
	@BUILD=$(BUILD) ./tools/demo

# Every test in a plain tree, again under ASan and UBSan, the tests that run
# threads under ThreadSanitizer, and a short smoke run of each fuzz target.
test: build
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS)
	cmake -S . -B $(ASAN_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Debug -DVELMORA_SANITIZE=ON
	cmake --build $(ASAN_BUILD) -j $(JOBS)
	cd $(ASAN_BUILD) && ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 \
		UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
		ctest --output-on-failure -j $(JOBS)
	cmake -S . -B $(TSAN_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVELMORA_TSAN=ON
	cmake --build $(TSAN_BUILD) -j $(JOBS)
	cd $(TSAN_BUILD) && TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 \
		ctest --output-on-failure -j $(JOBS) -L threads
	$(MAKE) fuzz
	cd $(FUZZ_BUILD) && ctest --output-on-failure -j $(JOBS) -L fuzz

# The benchmarks, optimised; not part of `make test`. The latency benchmark
# compares the proxy with nginx, which install-bench-deps installs.
bench: deps
	./tools/install-bench-deps
	cmake -S . -B $(BENCH_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Release -DVELMORA_BENCH=ON
	cmake --build $(BENCH_BUILD) -j $(JOBS)
	@set -e; for b in $(BENCH_BUILD)/*_bench; do \
		[ -x "$$b" ] || continue; echo "== $$b"; "$$b"; \
	done

# The libFuzzer targets (clang), under ASan and UBSan, in $(FUZZ_BUILD)/fuzz/.
fuzz: deps
	CC=clang CXX=clang++ cmake -S . -B $(FUZZ_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Debug \
		-DCMAKE_CXX_COMPILER=clang++ -DVELMORA_FUZZ=ON
	cmake --build $(FUZZ_BUILD) -j $(JOBS)

clean:
	rm -rf $(BUILD) $(ASAN_BUILD) $(TSAN_BUILD) $(BENCH_BUILD) $(FUZZ_BUILD)
