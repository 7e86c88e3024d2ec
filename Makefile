# The front door; the build itself is CMake's (see CMakePresets.json).
JOBS ?= $(shell nproc)
export JOBS
SOURCES = $(shell find $(wildcard include src models tools tests bench examples) \
            -name '*.h' -o -name '*.c' -o -name '*.cpp')

.PHONY: all packages configure test demo bench install format clean models \
        check check-format check-tidy check-asan check-tsan check-aarch64
.NOTPARALLEL:

all: configure
	cmake --build --preset release -j $(JOBS)

packages:
	@tools/install_packages.sh

configure: packages
	cmake --preset release

test: all
	ctest --preset release -j $(JOBS)

demo: configure
	cmake --build --preset release -j $(JOBS) --target night_shot
	build/release/examples/night_shot build/night_shot.png

# BENCH=fusion runs one benchmark program only.
BENCH ?= *
bench: configure
	cmake --build --preset release -j $(JOBS) --target benchmarks
	@set -e; for program in build/release/bench/$(BENCH)_bench; do $$program; done

# Trains the networks from their seeded scripts (PyTorch, about half an hour each on one machine's
# processor) and writes their weights into models/. Neither the build nor the tests need it.
PYTHON ?= /usr/bin/python3
models:
	$(PYTHON) tools/training/face_net.py --out models/face_net

install: configure
	cmake --build --preset release -j $(JOBS) --target zephyl
	cmake --install build/release $(if $(PREFIX),--prefix $(PREFIX))

format:
	@clang-format -i $(SOURCES)

check: check-format check-tidy check-asan check-tsan check-aarch64

check-format: packages
	@clang-format --dry-run -Werror $(SOURCES)

check-tidy: all
	tools/tidy.sh

check-asan check-tsan check-aarch64: check-%: packages
	cmake --preset $*
	cmake --build --preset $* -j $(JOBS)
	ctest --preset $* -j $(JOBS)

clean:
	rm -rf build
