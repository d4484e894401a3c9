# Every target sets up what it needs on a fresh machine: Debian libraries, a virtual environment, the package.
SHELL := /bin/bash
VENV ?= .venv
DEBIAN_PACKAGES := libssl-dev libsodium-dev libsecp256k1-dev libicu-dev libre2-dev libgtest-dev pkg-config cmake g++
# First CPython >= 3.12 found, else python3.
PYTHON ?= $(shell for c in python3.13 python3.12 $$HOME/.pyenv/versions/3.13*/bin/python3 $$HOME/.pyenv/versions/3.12*/bin/python3; do \
            if command -v $$c >/dev/null 2>&1 && $$c -c 'import sys; sys.exit(sys.version_info < (3, 12))' 2>/dev/null; then echo $$c; exit; fi; done; echo python3)
VPY := $(VENV)/bin/python
SUDO := $(shell [ "$$(id -u)" = 0 ] || echo sudo)
JOBS ?= $(shell nproc)
export CMAKE_BUILD_PARALLEL_LEVEL := $(JOBS)

.PHONY: deps venv pydeps install unit test demo bench dev check clean

# Installs the Debian packages of the list given that are missing.
define apt_install_missing
	@missing=""; for p in $(1); do dpkg -s $$p >/dev/null 2>&1 || missing="$$missing $$p"; done; \
	if [ -n "$$missing" ]; then echo "installing:$$missing"; \
	  $(SUDO) apt-get update -qq && DEBIAN_FRONTEND=noninteractive $(SUDO) apt-get install -y -qq $$missing >/dev/null; fi
endef

deps:
	$(call apt_install_missing,$(DEBIAN_PACKAGES))

$(VPY):
	$(PYTHON) -m venv $(VENV)
	$(VPY) -m pip install -q --upgrade pip

venv: deps $(VPY)

# The build requirements and the test extras, read from pyproject.toml so that the list lives in one place. They are
# installed into the venv because the package is built without build isolation: an isolated build runs from a new
# temporary environment each time, which makes CMake rebuild every object.
pydeps: venv
	@$(VPY) -c 'import tomllib; p = tomllib.load(open("pyproject.toml", "rb")); \
	  print("\n".join(p["build-system"]["requires"] + p["project"]["optional-dependencies"]["test"]))' > $(VENV)/requirements.txt
	$(VPY) -m pip install -q -r $(VENV)/requirements.txt

# One CMake build (build/wheel) serves the wheel and the C++ unit tests; it is kept between runs, so a second build
# with no source change compiles nothing.
install: pydeps
	$(VPY) -m pip install -q --no-build-isolation ".[test]" -C cmake.define.QM_BUILD_TESTS=ON

# C++ unit tests of core code that has no Python face of its own.
unit: install
	build/wheel/qm_unit_tests --gtest_brief=1

test: unit
	$(VPY) -m pytest -q tests

demo: install
	$(VPY) examples/demo.py

# The JSON benchmark sets our reader against simdjson's.
BENCH_DEBIAN_PACKAGES := libsimdjson-dev
bench: install
	$(call apt_install_missing,$(BENCH_DEBIAN_PACKAGES))
	$(VPY) bench/run_all.py

# Developer loop: build the module in place (BUILD=build/<name>) and run pytest against it.
BUILD ?= build/dev
dev: pydeps
	cmake -S . -B $(BUILD) -DQM_BUILD_TESTS=ON -DCMAKE_BUILD_TYPE=Release -DPython_EXECUTABLE=$(abspath $(VPY)) >/dev/null
	cmake --build $(BUILD)

check: pydeps
	cmake -S . -B build/asan -DQM_BUILD_TESTS=ON -DQM_SANITIZE=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo -DPython_EXECUTABLE=$(abspath $(VPY)) >/dev/null
	cmake --build build/asan
	build/asan/qm_unit_tests --gtest_brief=1
	# Python itself is not instrumented: the runtimes are preloaded, leaks of the interpreter are not ours, and an
	# impossible allocation must reach our fault trap instead of aborting. pycryptodome's RTLD_DEEPBIND loading is
	# incompatible with the sanitizer runtime, so it is switched off here.
	ASAN_OPTIONS=detect_leaks=0:allocator_may_return_null=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
	  PYCRYPTODOME_DISABLE_DEEPBIND=1 QM_UNDER_SANITIZER=1 LD_PRELOAD="$$(g++ -print-file-name=libasan.so) $$(g++ -print-file-name=libubsan.so)" \
	  PYTHONPATH=build/asan $(VPY) -m pytest -q tests

clean:
	rm -rf build $(VENV)

# Fuzzing: libFuzzer targets over every text-reading entry point, the core built again with clang under
# AddressSanitizer and UndefinedBehaviorSanitizer (build/fuzz). Each target runs FUZZ_SECONDS (20 s by default;
# FUZZ_JOBS at a time, 4 by default); any crash, leak, out-of-memory or sanitizer report fails the run at once. An
# input that overruns the 5 s limit is run again alone once fuzzing is over, up to three times, and fails the run only
# if every re-run times out too (a busy machine can starve an input that takes milliseconds); a timeout that passed
# alone is reported on a line of its own and its input moved to build/fuzz/retried/<target>/.
# FUZZ_TARGETS names a subset. See fuzz/run.sh.
FUZZ_DEBIAN_PACKAGES := clang-14 libclang-rt-14-dev llvm-14
FUZZ_SECONDS ?= 20
FUZZ_JOBS ?= 4
FUZZ_TARGETS ?=
.PHONY: fuzz
fuzz: deps
	$(call apt_install_missing,$(FUZZ_DEBIAN_PACKAGES))
	FUZZ_SECONDS=$(FUZZ_SECONDS) FUZZ_JOBS=$(FUZZ_JOBS) BUILD_JOBS=$(JOBS) fuzz/run.sh $(FUZZ_TARGETS)
