# The whole set-up: `make run` starts linetap on its demo devices, `make test` runs every test.
# Each target first installs the Debian packages it needs and lacks (tools/deps): `make` and
# `make run` what the build needs, `make test` also the test peers, `make bench` also the
# benchmarks' peers. `make install` puts the suite under PREFIX (default /usr/local; DESTDIR
# is put before it, as usual), `make package` makes a Debian package of it in BUILD.
BUILD ?= build
JOBS ?= $(shell nproc 2>/dev/null || echo 2)
CMAKE_FLAGS ?=
PREFIX ?= /usr/local
DESTDIR ?=

.PHONY: all deps-build deps-test deps-bench deps-package configure build run test bench install \
	package clean

all: build

# Packages are installed before anything is built; ninja runs the build in parallel itself.
.NOTPARALLEL:

deps-build:
	@bash tools/deps build
deps-test:
	@bash tools/deps test
deps-bench:
	@bash tools/deps bench
deps-package:
	@bash tools/deps package

# A configure that failed half-way leaves a cache but no build file: configure again then.
$(BUILD)/build.ninja:
	cmake -S . -B $(BUILD) -G Ninja $(CMAKE_FLAGS)

configure: deps-build $(BUILD)/build.ninja

build: configure
	cmake --build $(BUILD) -j $(JOBS)

run: build
	$(BUILD)/bin/linetap

test: deps-test build
	ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS) --timeout 600

bench: deps-bench build
	bash bench/run.sh $(BUILD)

install: build
	DESTDIR=$(if $(DESTDIR),$(abspath $(DESTDIR))) cmake --install $(BUILD) --prefix $(PREFIX)

package: deps-package build
	cmake --build $(BUILD) --target package

clean:
	rm -rf $(BUILD)
