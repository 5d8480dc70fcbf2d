# kestrova: build, test, demo.
#   make            build (plain)
#   make test       install what is missing, build plain, sanitized and for Windows, run every test in all three
#   make demo       start the local vault service and walk through the commands
#   make bench      the benchmarks of the shipped build; OLD=binary-or-git-ref beside it
#   make install    install under PREFIX (default /usr/local; DESTDIR is honoured)
#   make package    build the Debian package (build/kestrova_*.deb)
#   make windows    cross-build kestrova.exe for Windows x86-64 (mingw-w64) into build-windows
#   make test-windows  that, and its tests under wine
JOBS ?= $(shell nproc)
PREFIX ?= /usr/local
CMAKE_FLAGS ?=

.PHONY: all deps build build-asan test test-plain test-asan demo bench fuzz clean format install package \
	windows test-windows

all: build

deps:
	@scripts/install-deps

build: deps
	@cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo $(CMAKE_FLAGS) >/dev/null
	@cmake --build build -j $(JOBS)

build-asan: deps
	@cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DKESTROVA_SANITIZE=ON $(CMAKE_FLAGS) >/dev/null
	@cmake --build build-asan -j $(JOBS)

test-plain: build
	@cd build && ctest --output-on-failure --no-tests=error -j $(JOBS) --timeout 300

test-asan: build-asan
	@cd build-asan && ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
	  ctest --output-on-failure --no-tests=error -j $(JOBS) --timeout 600

test: test-plain test-asan test-windows

demo: build
	@scripts/demo

install: build
	@cmake --install build --prefix $(PREFIX)

package: build
	@cd build && cpack -G DEB

bench:
	@KESTROVA_EXTRA_DEPS=1 scripts/install-deps
	@cmake -S . -B build-bench -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKESTROVA_BENCH=ON -DKESTROVA_TESTS=OFF $(CMAKE_FLAGS) >/dev/null
	@cmake --build build-bench -j $(JOBS)
	@OLD='$(OLD)' bench/run

fuzz:
	@KESTROVA_EXTRA_DEPS=1 scripts/install-deps
	@CC=clang-16 CXX=clang++-16 cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
	  -DKESTROVA_FUZZ=ON -DKESTROVA_TESTS=OFF -DKESTROVA_WERROR=OFF >/dev/null
	@cmake --build build-fuzz -j $(JOBS)

# The libraries are cross-built once per machine (scripts/build-win-deps caches them outside the
# checkout) and the tests run under wine (cmake/Wine.cmake).
windows:
	@KESTROVA_WINDOWS_DEPS=1 scripts/install-deps
	@prefix=$$(JOBS=$(JOBS) scripts/build-win-deps) && \
	  cmake -S . -B build-windows -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
	    -DCMAKE_TOOLCHAIN_FILE=cmake/toolchain-mingw64.cmake -DKESTROVA_WIN_PREFIX=$$prefix \
	    $(CMAKE_FLAGS) >/dev/null
	@cmake --build build-windows -j $(JOBS)

# The tests that need the local vault service run the Linux build's one under wine.
test-windows: windows
	@cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo $(CMAKE_FLAGS) >/dev/null
	@cmake --build build -j $(JOBS) --target local-vault-service
	@cd build-windows && ctest --output-on-failure --no-tests=error -j $(JOBS) --timeout 600

format:
	@clang-format -i $$(git ls-files '*.cpp' '*.h')

clean:
	rm -rf build build-asan build-bench build-fuzz build-windows
