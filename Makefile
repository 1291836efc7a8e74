# The project's front door: `make run` starts the demonstration program,
# `make test` builds everything and runs every test (normal and sanitizer builds).

.PHONY: all deps build run test test-default test-sanitize format clean

all: build

deps:
	@scripts/install-deps

build: deps
	cmake --preset default
	cmake --build --preset default

run: build
	build/default/examples/build_document

test: test-default test-sanitize

test-default: build
	ctest --preset default

test-sanitize: deps
	cmake --preset sanitize
	cmake --build --preset sanitize
	ctest --preset sanitize

format:
	clang-format -i $$(git ls-files '*.cpp' '*.h')

clean:
	rm -rf build
