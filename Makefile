# Two commands are all a newcomer needs: `make test` and `make demo`.
# Every target installs what it lacks.

VENV   := .venv
PY     := $(VENV)/bin/python
CMAKE  := $(VENV)/bin/cmake
BUILD  := build/py
JOBS   ?= $(shell nproc)

.PHONY: all deps venv build test test-cpp test-python demo bench bench-hosted asan tsan fuzz clean

all: build

deps:
	scripts/install-deps

$(VENV)/.stamp: requirements-dev.txt
	test -x $(PY) || python3 -m venv $(VENV)
	$(PY) -m pip install --quiet --upgrade pip
	$(PY) -m pip install --quiet -r requirements-dev.txt
	touch $@

venv: $(VENV)/.stamp

# The module is built by scikit-build-core into $(BUILD); the C++ tests reuse
# that build tree, so nothing compiles twice.
build: deps venv
	CMAKE_BUILD_PARALLEL_LEVEL=$(JOBS) $(PY) -m pip install --quiet --no-build-isolation .
	$(CMAKE) --build $(BUILD) --target vesk_tests -j $(JOBS)

test-cpp: build
	$(BUILD)/tests/cpp/vesk_tests --gtest_brief=1

test-python: build
	$(PY) -m pytest -q

test: test-cpp test-python

demo: build
	$(PY) examples/demo.py

# Numbers, not tests: the C++ kernels, then the Python surface beside its
# peers in bench/.venv, then the hosted section against the reference service
# (see bench/README.md). `make bench BENCH_ARGS=--quick` or
# `BENCH_N=10000 make bench` for a shorter run; `make bench-hosted` (or
# BENCH_ARGS=--hosted-only) for the hosted section alone.
BENCH_VENV := bench/.venv
BENCH_PY   := $(BENCH_VENV)/bin/python

$(BENCH_VENV)/.stamp: bench/requirements.txt bench/requirements-torch.txt
	test -x $(BENCH_PY) || python3 -m venv $(BENCH_VENV)
	$(BENCH_PY) -m pip install --quiet --upgrade pip
	$(BENCH_PY) -m pip install --quiet -r bench/requirements-torch.txt
	$(BENCH_PY) -m pip install --quiet -r bench/requirements.txt
	touch $@

HOSTED_ONLY = $(findstring --hosted-only,$(BENCH_ARGS))
QUICK       = $(findstring --quick,$(BENCH_ARGS))

bench: build $(BENCH_VENV)/.stamp
	$(CMAKE) --build $(BUILD) --target vesk_bench vesk_bench_hosted vesk_bench_session -j $(JOBS)
	$(if $(HOSTED_ONLY),,$(BUILD)/bench/vesk_bench)
	HF_HUB_OFFLINE=1 PYTHONPATH=$(BUILD)/python $(BENCH_PY) bench/run.py $(BENCH_ARGS) \
	  --hosted-program $(BUILD)/bench/vesk_bench_hosted
	PYTHONPATH=$(BUILD)/python $(BENCH_PY) bench/hosted_session.py $(QUICK) \
	  --program $(BUILD)/bench/vesk_bench_session
	PYTHONPATH=$(BUILD)/python $(BENCH_PY) bench/hosted_manage.py $(QUICK) --vesk-bench $(BUILD)/bench/vesk_bench

bench-hosted:
	$(MAKE) bench BENCH_ARGS="--hosted-only $(BENCH_ARGS)"

# The core tests under AddressSanitizer and UndefinedBehaviorSanitizer.
asan: deps venv
	$(CMAKE) --preset asan
	$(CMAKE) --build build/asan --target vesk_tests -j $(JOBS)
	build/asan/tests/cpp/vesk_tests --gtest_brief=1

# The threaded parts of the core (runtime, index manager, telemetry, the
# management client's polls and uploads, session) under ThreadSanitizer. Left
# out: a session test whose batch is large enough for the query pool, whose
# oneTBB headers inline code the sanitizer cannot follow.
TSAN_FILTER ?= Runtime*:Waits/*:Manager*:AutoRefresh*:Telemetry*:FlushWorker*:ManagePoll*:ManageUpload*:ManageCreate*:Session*-SessionService.ALargeSession*
tsan: deps venv
	$(CMAKE) --preset tsan
	$(CMAKE) --build build/tsan --target vesk_tests -j $(JOBS)
	TSAN_OPTIONS=halt_on_error=1 build/tsan/tests/cpp/vesk_tests --gtest_brief=1 --gtest_filter='$(TSAN_FILTER)'

# libFuzzer targets (fuzz/) built with clang under AddressSanitizer and
# UndefinedBehaviorSanitizer; clang is installed when missing. Each target
# runs FUZZ_SECONDS, FUZZ_JOBS targets at once. Not part of `make test`.
FUZZ_SECONDS ?= 60
FUZZ_JOBS    ?= $(JOBS)

fuzz: venv
	scripts/install-deps --fuzz
	$(CMAKE) --preset fuzz
	$(CMAKE) --build build/fuzz --target vesk_fuzz -j $(JOBS)
	fuzz/run build/fuzz $(FUZZ_SECONDS) $(FUZZ_JOBS)

clean:
	rm -rf build
