# The two commands of the README: `make demo` and `make test`.
# Everything else is a step of those.
.PHONY: all deps build linux windows asan tsan test demo fuzz fuzz-build clean icon unicode-tables

JOBS ?= $(shell nproc)
CMAKE_GEN := -G Ninja

all: build

deps:
	@scripts/install-deps.sh

build: deps linux windows

linux:
	@cmake -S . -B build/linux $(CMAKE_GEN) -DCMAKE_BUILD_TYPE=Release >/dev/null
	@cmake --build build/linux -j $(JOBS)

windows:
	@cmake -S . -B build/windows $(CMAKE_GEN) -DCMAKE_BUILD_TYPE=Release \
	  -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64.cmake >/dev/null
	@cmake --build build/windows -j $(JOBS)

asan:
	@cmake -S . -B build/asan $(CMAKE_GEN) -DCMAKE_BUILD_TYPE=Debug \
	  -DBMP_SANITIZE=address,undefined >/dev/null
	@cmake --build build/asan -j $(JOBS) --target brandmauer_tests

# The tests that CMakeLists.txt lists for tsan_tests, under ThreadSanitizer.
tsan:
	@cmake -S . -B build/tsan $(CMAKE_GEN) -DCMAKE_BUILD_TYPE=Debug \
	  -DBMP_SANITIZE=thread >/dev/null
	@cmake --build build/tsan -j $(JOBS) --target tsan_tests

test: build asan tsan fuzz-build
	@scripts/run-tests.sh

# The demo needs only the program and the stand-ins.
demo: deps
	@cmake -S . -B build/linux $(CMAKE_GEN) -DCMAKE_BUILD_TYPE=Release >/dev/null
	@cmake --build build/linux -j $(JOBS) --target brandmauer-posten \
	  sim_powershell sim_netsh sim_rundll32 sim_msedge
	@scripts/demo.sh

# libFuzzer targets (docs/fuzzing.md):
#   make fuzz [FUZZ_SECONDS=60] [FUZZ_TARGETS="public_ip rule_name"]
FUZZ_SECONDS ?= 600
fuzz: deps
	@scripts/fuzz.sh $(FUZZ_SECONDS) $(FUZZ_TARGETS)

# Only builds the targets (with clang) into build/fuzz; the test run gives
# each a few seconds (scripts/run-tests.sh fuzz).
fuzz-build:
	@CC=clang CXX=clang++ cmake -S fuzz -B build/fuzz $(CMAKE_GEN) \
	  -DCMAKE_CXX_COMPILER=clang++ >/dev/null
	@cmake --build build/fuzz -j $(JOBS)

# Regenerate committed artefacts (not part of the build).
icon:
	@tools/make-icon.sh
unicode-tables:
	@python3 tools/gen_unicode_tables.py > src/text/unicode_tables.inc

clean:
	rm -rf build
