# make run   builds everything, records a scripted game and replays it
# make test  builds the test builds and runs every test (ASan/UBSan, Windows under Wine, fuzz smoke)
JOBS      ?= $(shell nproc)
NATIVE    := build/native
WIN       := build/win
WIN64     := build/win64
FUZZ      := build/fuzz
ASAN      := build/asan
FUZZ_SECONDS ?= 20
# The emulated machine's run of the i686 tests, and each test in it (an emulated CPU is slow).
GUEST_LIMIT ?= 3600
GUEST_TEST_LIMIT ?= 1800
STEP      := scripts/timed-step.sh
FUZZ_TARGETS := $(patsubst fuzz/%.cpp,%,$(wildcard fuzz/*.cpp))

.PHONY: all deps native win win64 asan fuzz test test-asan test-win test-win-i686 test-win-x86_64 test-fuzz run bench clean

all: native win

deps:
	@scripts/install-deps.sh

# Optimised tools and benchmarks; the tests themselves run in the sanitizer build.
native: deps
	@cmake -S . -B $(NATIVE) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKELVRIX_TESTS=OFF >/dev/null
	@cmake --build $(NATIVE) -j $(JOBS)

# The 32-bit deliverables in dist/, and their tests (run under 32-bit Wine here, or inside the
# emulated machine where this one cannot run 32-bit programs).
win: deps
	@cmake -S . -B $(WIN) -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-i686.cmake -DCMAKE_BUILD_TYPE=Release >/dev/null
	@cmake --build $(WIN) -j $(JOBS)

# The same sources for x86_64, whose tests run under 64-bit Wine; never written to dist/. It only
# runs tests, so it is optimised lightly to build in less time.
win64: deps
	@cmake -S . -B $(WIN64) -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-x86_64.cmake -DCMAKE_BUILD_TYPE=Release \
	  -DCMAKE_CXX_FLAGS_RELEASE=-O1 -DCMAKE_C_FLAGS_RELEASE=-O1 >/dev/null
	@cmake --build $(WIN64) -j $(JOBS)

# Everything with ASan/UBSan, the benchmarks too, so they build in every test run (they run in `make bench`).
asan: deps
	@cmake -S . -B $(ASAN) -DCMAKE_BUILD_TYPE=Debug -DKELVRIX_SANITIZE=ON -DKELVRIX_BENCH=ON >/dev/null
	@cmake --build $(ASAN) -j $(JOBS)

fuzz: deps
	@cmake -S . -B $(FUZZ) -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=RelWithDebInfo \
	  -DKELVRIX_SANITIZE=ON -DKELVRIX_FUZZ=ON -DKELVRIX_TESTS=OFF -DKELVRIX_BENCH=OFF >/dev/null
	@cmake --build $(FUZZ) -j $(JOBS) --target $(FUZZ_TARGETS)

# Every native test (unit programs and the kvx tool as a user runs it) under ASan/UBSan.
test-asan: asan
	@cd $(ASAN) && ctest --output-on-failure -j $(JOBS)

# Which Wine runs the Windows tests is probed, printed and never skipped silently: where this
# machine runs 32-bit programs, the i686 tree under 32-bit Wine; elsewhere the x86_64 tree under
# 64-bit Wine, then the i686 tree under 32-bit Wine inside an emulated machine (scripts/guest/).
test-win: deps
	@path=$$(scripts/windows-path.sh) && \
	if [ "$$path" = 32 ]; then \
	  echo "== i686 tree: 32-bit Wine on this machine"; \
	  $(STEP) win-i686 $(MAKE) --no-print-directory test-win-i686; \
	else \
	  echo "== x86_64 tree: 64-bit Wine on this machine" && \
	  $(STEP) win-x64 $(MAKE) --no-print-directory test-win-x86_64 && \
	  echo "== i686 tree: 32-bit Wine inside an emulated machine (this one cannot run 32-bit programs)" && \
	  $(STEP) i686-build $(MAKE) --no-print-directory win && \
	  $(STEP) guest-img scripts/guest/build-image.sh >/dev/null && \
	  $(STEP) guest-run scripts/guest/run-in-guest.sh --limit $(GUEST_LIMIT) \
	    scripts/guest/i686-tests.sh $(WIN) --timeout $(GUEST_TEST_LIMIT) -j $(JOBS); \
	fi

test-win-i686: win
	@cd $(WIN) && ctest --output-on-failure --timeout 900 -j $(JOBS)

test-win-x86_64: win64
	@cd $(WIN64) && ctest --output-on-failure --timeout 900 -j $(JOBS)

test-fuzz: fuzz
	@scripts/run-fuzzers.sh $(FUZZ) $(FUZZ_SECONDS)

# Where the i686 tests will need the emulated machine and its image is missing, the image is made
# in the background while the native tests build and run.
test: deps
	@rm -f build/step-times
	@mkdir -p build && if [ "$$(scripts/windows-path.sh --quiet)" = 64 ]; then \
	  scripts/guest/build-image.sh --background build/guest-image.log; fi
	@$(STEP) asan $(MAKE) --no-print-directory test-asan
	@$(MAKE) --no-print-directory test-win
	@$(STEP) fuzz $(MAKE) --no-print-directory test-fuzz
	@$(STEP) --summary

run: native win
	@scripts/run-demo.sh $(NATIVE)

bench: native
	@for b in $(NATIVE)/bench_*; do $$b; done

clean:
	rm -rf build dist
