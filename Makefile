# The two commands a user needs are `make run` and `make test`.
.PHONY: all build test run bench fuzz clean deps screenshot

JOBS ?= $(shell nproc 2>/dev/null || echo 2)

all: build

deps:
	@scripts/install-deps

build:
	@cmake --preset release >/dev/null
	@cmake --build --preset release -j $(JOBS)

# Sanitized build (AddressSanitizer + UndefinedBehaviorSanitizer), then every test.
test: deps
	@cmake --preset test >/dev/null
	@cmake --build --preset test -j $(JOBS)
	@ctest --preset test

run: deps build
	@scripts/run-demo build/release

bench: deps build
	@scripts/run-bench build/release

# The dialog in a real window under Xvfb, mid-transfer.
screenshot: deps build
	@scripts/screenshot build/release

clean:
	rm -rf build
