# make run   builds everything and shows a sample demo
# make test  builds both builds and runs every test (native, Windows under Wine, fuzz smoke)
JOBS      ?= $(shell nproc)
NATIVE    := build/native
WIN       := build/win
FUZZ      := build/fuzz
ASAN      := build/asan
FUZZ_SECONDS ?= 30

.PHONY: all deps native win asan fuzz test test-native test-asan test-win test-fuzz run bench clean

all: native win

deps:
	@scripts/install-deps.sh

native: deps
	@cmake -S . -B $(NATIVE) -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
	@cmake --build $(NATIVE) -j $(JOBS)

win: deps
	@cmake -S . -B $(WIN) -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-i686.cmake -DCMAKE_BUILD_TYPE=Release >/dev/null
	@cmake --build $(WIN) -j $(JOBS)

asan: deps
	@cmake -S . -B $(ASAN) -DCMAKE_BUILD_TYPE=Debug -DKELVRIX_SANITIZE=ON -DKELVRIX_BENCH=OFF >/dev/null
	@cmake --build $(ASAN) -j $(JOBS) --target kelvrix_tests

fuzz: deps
	@cmake -S . -B $(FUZZ) -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=RelWithDebInfo \
	  -DKELVRIX_SANITIZE=ON -DKELVRIX_FUZZ=ON -DKELVRIX_TESTS=OFF -DKELVRIX_BENCH=OFF >/dev/null
	@cmake --build $(FUZZ) -j $(JOBS)

test-native: native
	@cd $(NATIVE) && ctest --output-on-failure

test-asan: asan
	@$(ASAN)/kelvrix_tests --gtest_brief=1

test-win: win
	@cd $(WIN) && ctest --output-on-failure --timeout 900

test-fuzz: fuzz
	@scripts/run-fuzzers.sh $(FUZZ) $(FUZZ_SECONDS)

test: test-native test-asan test-win test-fuzz

run: native win
	@scripts/run-demo.sh $(NATIVE)

bench: native
	@for b in $(NATIVE)/bench_*; do $$b; done

clean:
	rm -rf build dist
