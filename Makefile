# The front door; the build itself is CMake's (see CMakePresets.json).
JOBS ?= $(shell nproc)
export JOBS
SOURCES = $(shell find $(wildcard include src models tools tests bench examples) \
            -name '*.h' -o -name '*.c' -o -name '*.cpp')

.PHONY: all packages photographs training-photographs configure test demo bench install format clean fuzz fuzzer models \
        denoiser-models rgb-denoiser-model raw-denoiser-model segmenter-models portrait-model sky-model face-model check check-format \
        check-tidy check-asan check-tsan check-aarch64 check-fuzz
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

# BENCH=fusion runs one benchmark program only. The picture benchmark needs the photographs.
BENCH ?= *
bench: configure
	@case picture in $(BENCH)) tools/install_packages.sh photographs.txt;; esac
	cmake --build --preset release -j $(JOBS) --target benchmarks
	@set -e; for program in build/release/bench/$(BENCH)_bench; do $$program; done

# Trains the networks on procedural scenes (PyTorch on the processor) and writes their weights into
# models/, which are committed; the build turns them into the built-in models without PyTorch.
# About half an hour a network on one machine's processor, and an hour more for each denoiser's
# longer fine-tuning.
PYTHON ?= /usr/bin/python3
models: photographs denoiser-models segmenter-models face-model

photographs:
	@tools/install_packages.sh photographs.txt

# Trains both denoisers at once, three threads each, and fails if either run fails. Make itself
# runs one recipe at a time here (.NOTPARALLEL), so the recipe starts both and waits for both.
denoiser-models:
	@rgb=0; raw=0; \
	$(MAKE) --no-print-directory rgb-denoiser-model & rgb_job=$$!; \
	$(MAKE) --no-print-directory raw-denoiser-model & raw_job=$$!; \
	wait $$rgb_job || rgb=$$?; wait $$raw_job || raw=$$?; \
	if [ $$rgb -ne 0 ] || [ $$raw -ne 0 ]; then \
	  echo "denoiser training failed (rgb $$rgb, raw $$raw)" >&2; exit 1; fi

# Each net is trained on the dead-leaves scenes, then fine-tuned from those weights at a lower rate.
# The RAW net's pool is then four tenths night streets, once and then once more for longer. The RGB
# net's is four tenths patches of the training photographs, for a short run: longer runs, and the
# night streets, made the night photograph worse (tools/training/judge_weights.py). A stage of no
# steps is left out.
DENOISER_TUNE_rgb = --photographs ../../$(PHOTOGRAPHS) --photo-share 0.4 --checkpoint-every 500
DENOISER_TUNE_raw = --night-share 0.4
DENOISER_TUNE_STEPS_rgb = 800
DENOISER_TUNE_STEPS_raw = 8000
DENOISER_LONG_STEPS_rgb = 0
DENOISER_LONG_STEPS_raw = 40000
rgb-denoiser-model: training-photographs
rgb-denoiser-model raw-denoiser-model: %-denoiser-model:
	cd tools/training && $(PYTHON) train_denoisers.py $* ../../models/denoisers/$*_denoiser.weights --threads 3
	set -e; cd tools/training && for steps in $(DENOISER_TUNE_STEPS_$*) $(DENOISER_LONG_STEPS_$*); do \
	  [ $$steps -eq 0 ] || $(PYTHON) train_denoisers.py $* ../../models/denoisers/$*_denoiser.weights \
	    --threads 3 --init ../../models/denoisers/$*_denoiser.weights $(DENOISER_TUNE_$*) --lr 3e-4 \
	    --steps $$steps; \
	done

# The training photographs' linear light, as the picture benchmark prepares them.
PHOTOGRAPHS = build/photographs
training-photographs: photographs configure
	cmake --build --preset release -j $(JOBS) --target picture_bench
	ZEPHYL_PICTURE_EXPORT=$(PHOTOGRAPHS) build/release/bench/picture_bench

segmenter-models: portrait-model sky-model

portrait-model:
	cd tools/training && $(PYTHON) portrait_train.py ../../models/segmenters --threads 4 --scene-workers 2

sky-model:
	cd tools/training && $(PYTHON) sky_train.py ../../models/segmenters

face-model:
	$(PYTHON) tools/training/face_net.py --out models/face_net

install: configure
	cmake --build --preset release -j $(JOBS) --target zephyl
	cmake --install build/release $(if $(PREFIX),--prefix $(PREFIX))

format:
	@clang-format -i $(SOURCES)

check: check-format check-tidy check-asan check-tsan check-aarch64 check-fuzz

check-format: packages
	@clang-format --dry-run -Werror $(SOURCES)

check-tidy: all
	tools/tidy.sh

# The address-checking tests leave out the corpus replay, which check-fuzz runs under the same
# sanitizers on every processor.
check-asan check-tsan check-aarch64: check-%: packages
	cmake --preset $*
	cmake --build --preset $* -j $(JOBS)
	ctest --preset $* -j $(JOBS)

# check-fuzz replays the committed corpora through their fuzzers once, each on JOBS processes
# (tools/replay_corpus.sh). `make fuzz` searches with every fuzzer in turn for FUZZ_SECONDS on four
# processes, keeping new inputs in build/fuzz/<fuzzer>/corpus and what fails in
# build/fuzz/<fuzzer>/findings. The stored nets'
# fuzzer writes, per layer class, how many inputs were created, run and run with success to
# build/fuzz/net_stats (added up over the processes by tools/fuzz_stats.sh), and per device how
# many were forwarded (a search forwards one GPU net in eight, a replay every one). Each process of
# a stored-net search builds its GPU kernels into a cache folder of its own under
# build/fuzz/<fuzzer>/cache, which the jobs of a forked search take in turn.
FUZZERS = build/fuzz/tests/fuzz
FUZZ_SECONDS ?= 600
# Caps well above what any seed needs: a model that asks for more is a finding.
FUZZ_LIMITS = -timeout=20 -malloc_limit_mb=1024 -rss_limit_mb=3072
FUZZ_TARGETS = zephyl_fuzz:corpus zephyl_net_fuzz:net_corpus zephyl_cpucnn_fuzz:cpucnn_corpus \
               zephyl_container_fuzz:container_corpus
fuzzer: packages
	cmake --preset fuzz
	cmake --build --preset fuzz -j $(JOBS)
# A replay runs each corpus on JOBS processes, which share the machine, so its time-out is looser
# than a search's: it still ends a runaway input.
REPLAY_LIMITS = -timeout=60 -malloc_limit_mb=1024 -rss_limit_mb=3072
check-fuzz: fuzzer
	@set -e; for target in $(FUZZ_TARGETS); do \
	  program=$${target%%:*}; corpus=$${target#*:}; \
	  ZEPHYL_FUZZ_CACHE_ROOT=$(CURDIR)/build/fuzz/$$program/cache ZEPHYL_FUZZ_GPU_SHARE=1 \
	  tools/replay_corpus.sh $(FUZZERS)/$$program tests/fuzz/$$corpus $(JOBS) \
	    build/fuzz/$$program/cache $(REPLAY_LIMITS) -artifact_prefix=build/fuzz/; \
	done
# A fuzzer that found something exits with 1; the others still get their turn, and the search
# fails at the end.
fuzz: fuzzer
	@found=0; for target in $(FUZZ_TARGETS); do \
	  program=$${target%%:*}; corpus=$${target#*:}; \
	  mkdir -p build/fuzz/$$program/corpus build/fuzz/$$program/findings; \
	  ZEPHYL_FUZZ_STATS=$(CURDIR)/build/fuzz/net_stats \
	  ZEPHYL_FUZZ_CACHE_ROOT=$(CURDIR)/build/fuzz/$$program/cache \
	  $(FUZZERS)/$$program -fork=4 -ignore_crashes=1 -ignore_timeouts=1 -ignore_ooms=1 \
	    $(FUZZ_LIMITS) -max_total_time=$(FUZZ_SECONDS) \
	    -artifact_prefix=build/fuzz/$$program/findings/ build/fuzz/$$program/corpus \
	    tests/fuzz/$$corpus || found=1; \
	done; \
	if [ $$found -ne 0 ]; then echo "findings in build/fuzz/*/findings" >&2; exit 1; fi

clean:
	rm -rf build
