# The two commands a user needs are `make run` and `make test`.
.PHONY: all build test tsan run bench fuzz clean deps screenshot package install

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

# ThreadSanitizer build in build/tsan, then the tests labelled "tsan": the
# frame pipeline and the transfer, where a recording runs on two threads.
tsan: deps
	@cmake --preset tsan >/dev/null
	@cmake --build --preset tsan -j $(JOBS)
	@ctest --preset tsan

# The .deb (build/release/package/rvfexport_VERSION_ARCH.deb), packed from the
# release build by CPack; its dependencies come from dpkg-shlibdeps.
package: deps build
	@cd build/release && cpack -G DEB
	@ls build/release/package/*.deb

# Installs the release build under PREFIX (default /usr), or into DESTDIR.
PREFIX ?= /usr
install: build
	@cmake --install build/release --prefix $(PREFIX)

run: deps build
	@scripts/run-demo build/release

bench: deps build
	@scripts/run-bench build/release

# libFuzzer campaign: clang build with ASan and UBSan in build/fuzz, then every
# fuzz target (or FUZZ_TARGETS) for FUZZ_RUNS executions or FUZZ_SECONDS each.
fuzz: deps
	@cmake -S . -B build/fuzz -G Ninja -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
	  -DCMAKE_BUILD_TYPE=Debug -DCMAKE_C_FLAGS_DEBUG="-g -O1" -DCMAKE_CXX_FLAGS_DEBUG="-g -O1" \
	  -DRVF_SANITIZE=ON -DRVF_FUZZ=ON -DRVF_TESTS=OFF -DRVF_BENCH=OFF >/dev/null
	@cmake --build build/fuzz -j $(JOBS) --target fuzz_targets
	@tests/fuzz/run-campaign build/fuzz $(FUZZ_TARGETS)

# The dialog in a real window under Xvfb, mid-transfer.
screenshot: deps build
	@scripts/screenshot build/release

clean:
	rm -rf build
