# The project's front door: `make run` starts the demonstration program,
# `make test` builds everything and runs every test: the normal and sanitizer
# builds, the fuzz targets and the ThreadSanitizer build, each stage to its
# end even when an earlier one failed, then one summary line per stage and a
# verdict (scripts/test-report).

SHELL := /bin/bash

.PHONY: all deps build run test test-default test-sanitize format clean

# Where the stages leave their logs and summary lines; the stages of
# `make test`, each a target test-STAGE.
REPORT := build/test-report
TEST_STAGES := default sanitize fuzz tsan

all: build

# DEPS_CHECKED=1: the packages were checked already (the stages of `make test`).
deps:
	@[ -n "$(DEPS_CHECKED)" ] || scripts/install-deps

build: deps
	cmake --preset default
	cmake --build --preset default

run: deps
	cmake --preset default
	cmake --build --preset default --target nxml_demo
	scripts/run-demo build/default/demo/nxml-demo

test: deps
	@rm -rf $(REPORT)
	@for stage in $(TEST_STAGES); do \
	  $(MAKE) --no-print-directory test-$$stage DEPS_CHECKED=1 || true; \
	done
	@scripts/test-report verdict $(REPORT) default sanitizer fuzz tsan

test-default: build
	@scripts/test-report run $(REPORT) default ctest -- ctest --preset default

test-sanitize: deps
	cmake --preset sanitize
	cmake --build --preset sanitize
	@scripts/test-report run $(REPORT) sanitizer ctest -- ctest --preset sanitize

# Fuzzing: a clang build of its own with libFuzzer, AddressSanitizer and UBSan.
# `make fuzz` runs each target for FUZZ_SECONDS; `make test` runs each for 30 s.
.PHONY: fuzz fuzz-build test-fuzz
FUZZ_SECONDS ?= 60

fuzz-build: deps
	cmake -S . -B build/fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
	  -DCMAKE_CXX_COMPILER=clang++ -DNXML_BUILD_FUZZ=ON -DNXML_BUILD_TESTS=OFF \
	  -DNXML_BUILD_DEMO=OFF -DNXML_BUILD_CLI=OFF -DNXML_BUILD_BENCH=OFF \
	  -DNXML_BUILD_EXAMPLES=OFF -DNXML_WERROR=$(NXML_WERROR)
	cmake --build build/fuzz

fuzz: fuzz-build
	fuzz/run.sh build/fuzz $(FUZZ_SECONDS)

test-fuzz: fuzz-build
	@scripts/test-report run $(REPORT) fuzz fuzz -- fuzz/run.sh build/fuzz 30

# Benchmarks: `make bench` prints parse, free, parse+free and write figures of
# the documents the targets name (config 64 KB and 30 MB, text 30 MB,
# flat-distinct 1 to 100 MB) beside the peer libraries, and the targets
# table (about 7 to 9 minutes);
# BENCH_ARGS passes options, e.g. BENCH_ARGS="--shapes=config --sizes=1,10".
.PHONY: bench
bench: build
	build/default/bench/nxml_bench $(BENCH_ARGS)

# The round-trip sweep: every XML file of this machine that nxml accepts,
# written back with --keep-layout (byte for byte?), --keep-data (the same
# data for a second reader?) and edit (one attribute set, nothing else
# changed?); prints the counts and the files that fail.
# SWEEP_ARGS passes options, e.g. SWEEP_ARGS="-j 4" or a list of files.
.PHONY: sweep
sweep: build
	scripts/round-trip-sweep --nxml build/default/cli/nxml $(SWEEP_ARGS)

# ThreadSanitizer: a build of its own that runs every test program named in
# TSAN_TESTS (programs of tests/, by target name) and fails on any report.
TSAN_TESTS = test_threads test_parallel test_parsed_tree test_out_of_memory
.PHONY: test-tsan
test-tsan: deps
	cmake -S . -B build/tsan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
	  -DNXML_BUILD_DEMO=OFF -DNXML_BUILD_CLI=OFF -DNXML_BUILD_BENCH=OFF \
	  -DNXML_BUILD_EXAMPLES=OFF -DNXML_WERROR=$(NXML_WERROR) \
	  "-DCMAKE_CXX_FLAGS=-fsanitize=thread -O1 -g" -DCMAKE_EXE_LINKER_FLAGS=-fsanitize=thread
	cmake --build build/tsan --target $(TSAN_TESTS)
	@scripts/test-report run $(REPORT) tsan tsan -- bash -c \
	  'for t in $(TSAN_TESTS); do TSAN_OPTIONS=halt_on_error=1 build/tsan/tests/$$t || exit 1; done'

format:
	clang-format -i $$(git ls-files '*.cpp' '*.h')

clean:
	rm -rf build
