# The whole set-up: `make run` starts linetap on its demo devices, `make test` runs every test.
# Each target first installs the Debian packages it needs and lacks (tools/deps): `make` and
# `make run` what the build needs, `make test` also the test peers, `make bench` also the
# benchmarks' peers.
BUILD ?= build
JOBS ?= $(shell nproc 2>/dev/null || echo 2)
CMAKE_FLAGS ?=

.PHONY: all deps-build deps-test deps-bench configure build run test bench clean

all: build

# Packages are installed before anything is built; ninja runs the build in parallel itself.
.NOTPARALLEL:

deps-build:
	@bash tools/deps build
deps-test:
	@bash tools/deps test
deps-bench:
	@bash tools/deps bench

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

clean:
	rm -rf $(BUILD)
