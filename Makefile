# kestrova: build, test, demo. Each target installs the Debian packages it needs first
# (scripts/install-deps MODE; build packages only for make, make demo and make install).
#   make            build (plain)
#   make test       also the test-only packages; build plain, sanitized and for Windows, run every test in all three
#   make demo       start the local vault service and walk through the commands
#   make bench      the benchmarks of the shipped build; OLD=binary-or-git-ref beside it
#   make install    install under PREFIX (default /usr/local; DESTDIR is honoured)
#   make package    build the Debian package (build/kestrova_*.deb)
#   make windows    cross-build kestrova.exe for Windows x86-64 (mingw-w64) into build-windows
#   make windows-dist  that, stripped, in kestrova-VERSION-windows-x86_64.zip with its licences
#   make test-windows  the Windows build and its tests under wine
JOBS ?= $(shell nproc)
PREFIX ?= /usr/local
CMAKE_FLAGS ?=

.PHONY: all deps deps-test build build-asan test test-plain test-asan demo bench fuzz clean format \
	install package windows windows-dist test-windows

all: build

deps:
	@scripts/install-deps build

deps-test:
	@scripts/install-deps test

build: deps
	@cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo $(CMAKE_FLAGS) >/dev/null
	@cmake --build build -j $(JOBS)

build-asan: deps
	@cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DKESTROVA_SANITIZE=ON $(CMAKE_FLAGS) >/dev/null
	@cmake --build build-asan -j $(JOBS)

test-plain: deps-test build
	@cd build && ctest --output-on-failure --no-tests=error -j $(JOBS) --timeout 300

test-asan: deps-test build-asan
	@cd build-asan && ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
	  ctest --output-on-failure --no-tests=error -j $(JOBS) --timeout 600

test: test-plain test-asan test-windows

# Builds only the program and the local vault service, one line per stage; the compiler's
# output goes to build/demo-build.log and is shown only when the build fails.
demo: deps
	@echo "demo: configuring build/ (cmake)"
	@cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo $(CMAKE_FLAGS) >build-demo-cmake.log 2>&1 || \
	  { cat build-demo-cmake.log; exit 1; }
	@rm -f build-demo-cmake.log
	@echo "demo: compiling kestrova and the local vault service with $(JOBS) jobs (log: build/demo-build.log)"
	@cmake --build build -j $(JOBS) --target kestrova local-vault-service >build/demo-build.log 2>&1 || \
	  { tail -n 40 build/demo-build.log; exit 1; }
	@echo "demo: starting the tour"
	@scripts/demo

install: build
	@cmake --install build --prefix $(PREFIX)

package: build
	@scripts/install-deps package
	@cd build && cpack -G DEB

bench:
	@scripts/install-deps build extra
	@cmake -S . -B build-bench -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKESTROVA_BENCH=ON -DKESTROVA_TESTS=OFF $(CMAKE_FLAGS) >/dev/null
	@cmake --build build-bench -j $(JOBS)
	@OLD='$(OLD)' bench/run

fuzz:
	@scripts/install-deps build extra
	@CC=clang-16 CXX=clang++-16 cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
	  -DKESTROVA_FUZZ=ON -DKESTROVA_TESTS=OFF -DKESTROVA_WERROR=OFF >/dev/null
	@cmake --build build-fuzz -j $(JOBS)

# The libraries are cross-built once per machine (scripts/build-win-deps caches them outside the
# checkout) and the tests run under wine (cmake/Wine.cmake).
windows:
	@scripts/install-deps build windows
	@prefix=$$(JOBS=$(JOBS) scripts/build-win-deps) && \
	  cmake -S . -B build-windows -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
	    -DCMAKE_TOOLCHAIN_FILE=cmake/toolchain-mingw64.cmake -DKESTROVA_WIN_PREFIX=$$prefix \
	    $(CMAKE_FLAGS) >/dev/null
	@cmake --build build-windows -j $(JOBS)

# The zip a Windows user downloads (cmake/WindowsDist.cmake).
windows-dist: windows
	@cmake --build build-windows --target windows-dist

# The tests that need the local vault service run the Linux build's one under wine.
test-windows: deps-test windows
	@cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo $(CMAKE_FLAGS) >/dev/null
	@cmake --build build -j $(JOBS) --target local-vault-service
	@cd build-windows && ctest --output-on-failure --no-tests=error -j $(JOBS) --timeout 600

format:
	@clang-format -i $$(git ls-files '*.cpp' '*.h')

clean:
	rm -rf build build-asan build-bench build-fuzz build-windows
