# Two entry points for a fresh machine: `make demo` and `make test`. Everything else is a step of theirs.
PYTHON ?= python3
VENV := .venv
PY := $(VENV)/bin/python
BUILD_DIR ?= build
BUILD_TYPE ?= Release
SANITIZE ?=
JOBS ?= 2

.PHONY: all build test demo bench asan-test clean

all: build

$(VENV)/.deps: requirements.txt
	test -x $(PY) || $(PYTHON) -m venv $(VENV)
	$(PY) -m pip install --quiet --disable-pip-version-check -r requirements.txt
	touch $@

# The development build writes kavo/__core*.so into the source package; a .pth file puts the
# repository on the venv's path so that `import kavo` works from anywhere.
build: $(VENV)/.deps
	$(VENV)/bin/cmake -S . -B $(BUILD_DIR) -G Ninja -DPython_EXECUTABLE=$(abspath $(PY)) \
	  -DCMAKE_BUILD_TYPE=$(BUILD_TYPE) -DKAVO_SANITIZE=$(SANITIZE) -DKAVO_WERROR=ON >/dev/null
	$(VENV)/bin/cmake --build $(BUILD_DIR) -j $(JOBS)
	$(PY) -c "import site, os; open(os.path.join(site.getsitepackages()[0], 'kavo-dev.pth'), 'w').write(os.getcwd() + '\n')"

test: build
	KAVO_PROBE_DIR=$(abspath $(BUILD_DIR))/probes $(PY) -m pytest -q tests

# Address and undefined-behaviour sanitizers over the whole test suite.
asan-test:
	$(MAKE) build BUILD_DIR=build-asan BUILD_TYPE=Debug SANITIZE=address,undefined
	LD_PRELOAD=$$(gcc -print-file-name=libasan.so) ASAN_OPTIONS=detect_leaks=0 PYTHONMALLOC=malloc \
	  KAVO_PROBE_DIR=$(abspath build-asan)/probes $(PY) -m pytest -q -p no:cacheprovider tests

demo: build
	@echo "make demo arrives with the run loop"

bench: build
	KAVO_PROBE_DIR=$(abspath $(BUILD_DIR))/probes $(PY) bench/run_all.py

clean:
	rm -rf $(BUILD_DIR) build-asan kavo/__core*.so
