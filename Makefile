# Two entry points for a fresh machine: `make demo` and `make test`. Everything else is a step of theirs.
PYTHON ?= python3
VENV := .venv
PY := $(VENV)/bin/python
BUILD_DIR ?= build
BUILD_TYPE ?= Release
SANITIZE ?=
JOBS ?= 2

.PHONY: all build test docs demo demo-run wheel-test slow-test bench asan-test clean browser layers

all: build

$(VENV)/.deps: requirements.txt
	test -x $(PY) || $(PYTHON) -m venv $(VENV)
	$(PY) -m pip install --quiet --disable-pip-version-check -r requirements.txt
	touch $@

# The development build writes kavo/__core*.so into the source package; a .pth file puts the
# repository on the venv's path so that `import kavo` works from anywhere.
MODULE_DIR ?= $(CURDIR)/kavo

build: $(VENV)/.deps
	$(VENV)/bin/cmake -S . -B $(BUILD_DIR) -G Ninja -DPython_EXECUTABLE=$(abspath $(PY)) \
	  -DCMAKE_BUILD_TYPE=$(BUILD_TYPE) -DKAVO_SANITIZE=$(SANITIZE) -DKAVO_WERROR=ON \
	  -DKAVO_MODULE_DIR=$(MODULE_DIR) >/dev/null
	$(VENV)/bin/cmake --build $(BUILD_DIR) -j $(JOBS)
	$(PY) -c "import site, os; open(os.path.join(site.getsitepackages()[0], 'kavo-dev.pth'), 'w').write(os.getcwd() + '\n')"

test: layers build docs browser wheel-test
	KAVO_PROBE_DIR=$(abspath $(BUILD_DIR))/probes $(PY) -m pytest -q tests

# The engine's folders include each other one way only (tools/check_layers.py lists their order).
layers:
	$(PYTHON) tools/check_layers.py

# The report's browser test needs Chromium and its driver (Debian's packages). Installed when missing and
# the user is root; otherwise that test is skipped and says why.
browser:
	@command -v chromium >/dev/null && command -v chromedriver >/dev/null || \
	  if [ "$$(id -u)" = 0 ]; then \
	    (apt-get update -qq && DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends \
	      chromium chromium-driver >/dev/null) || echo "chromium could not be installed: the browser test will be skipped"; \
	  else echo "chromium is not installed and installing it needs root: the browser test will be skipped"; fi


# The float conversion's short cut against its full expansion over four billion floats on every core;
# `make test` checks a million of them.
slow-test: build
	KAVO_PRICE_SWEEP=4000000000 KAVO_PROBE_DIR=$(abspath $(BUILD_DIR))/probes \
	  $(PY) -m pytest -q -s tests/python/test_decimal.py -k short_cut_matches_expansion

# `pip install .` proven: the wheel built the way pip builds it (an isolated build environment filled from
# pip's cache), installed into a fresh virtual environment, checked to be the wheel's own module, and the
# demo run with that environment's python.
WHEEL_VENV := $(BUILD_DIR)/wheel-venv
wheel-test: $(VENV)/.deps
	rm -rf dist/kavo-*.whl $(WHEEL_VENV) $(BUILD_DIR)/wheel-demo
	CMAKE_BUILD_PARALLEL_LEVEL=$(JOBS) $(PY) -m pip wheel --quiet --disable-pip-version-check --no-deps \
	  --wheel-dir dist .
	$(PYTHON) -m venv $(WHEEL_VENV)
	$(WHEEL_VENV)/bin/python -m pip install --quiet --disable-pip-version-check dist/kavo-*.whl
	cd $(WHEEL_VENV) && bin/python -P $(abspath tools/check_installed.py) $(abspath $(VENV))
	$(MAKE) --no-print-directory demo-run PY=$(abspath $(WHEEL_VENV))/bin/python DEMO_DIR=$(BUILD_DIR)/wheel-demo

# Address and undefined-behaviour sanitizers over the whole test suite. The sanitized module goes into an
# overlay package (build-asan/pkg/kavo) that shadows the source package through PYTHONPATH; the tests run
# from build-asan so that no interpreter they start finds the source package first.
ASAN_PKG := $(CURDIR)/build-asan/pkg/kavo
asan-test:
	mkdir -p $(ASAN_PKG)
	for f in kavo/*.py kavo/*.pyi kavo/py.typed; do ln -sf $(CURDIR)/$$f $(ASAN_PKG)/; done
	for d in kavo/*/__init__.py; do ln -sfn $(CURDIR)/$$(dirname $$d) $(ASAN_PKG)/; done
	$(MAKE) build BUILD_DIR=build-asan BUILD_TYPE=Debug SANITIZE=address,undefined MODULE_DIR=$(ASAN_PKG)
	cd build-asan && PYTHONPATH=$(CURDIR)/build-asan/pkg \
	  LD_PRELOAD="$$(gcc -print-file-name=libasan.so) $$(gcc -print-file-name=libstdc++.so)" \
	  ASAN_OPTIONS=detect_leaks=0:allocator_may_return_null=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
	  PYTHONMALLOC=malloc \
	  KAVO_PROBE_DIR=$(abspath build-asan)/probes $(abspath $(PY)) -P -m pytest -q -p no:cacheprovider $(CURDIR)/tests

# The user guide and API reference (MkDocs, Material theme) into build/docs; any warning fails the build,
# so a broken link or a reference to a name that no longer exists stops `make test`.
docs: $(VENV)/.deps
	NO_MKDOCS_2_WARNING=1 $(VENV)/bin/mkdocs build --strict --quiet --site-dir $(abspath $(BUILD_DIR))/docs

# A week of generated BTC and ETH swap candles (made once, under DEMO_DIR) and the moving-average
# crossover example run over them from that directory: it prints the result and writes DEMO_DIR/report.html.
# demo-run is the demo itself, with whichever python PY names: `make demo` runs it with the development
# build, `make wheel-test` with the installed wheel.
DEMO_DIR ?= $(BUILD_DIR)/demo
demo: build
	@$(MAKE) --no-print-directory demo-run

# Everything runs from DEMO_DIR, outside the source tree, so that `python -m kavo` imports the package that
# PY's environment has.
demo-run:
	mkdir -p $(DEMO_DIR)
	@cd $(DEMO_DIR) && test -f data/swap/BTC_USDC_USDC.feather -a -f data/swap/ETH_USDC_USDC.feather || \
	  $(abspath $(PY)) -m kavo data synth --root . --begin "2024-01-01 00:00:00" --end "2024-01-08 00:00:00" \
	    --history 1440 --seed 7 BTC_SWAP ETH_SWAP
	cd $(DEMO_DIR) && $(abspath $(PY)) $(abspath examples/ma_cross.py) --begin "2024-01-01 00:00:00" \
	  --end "2024-01-08 00:00:00" --history 1440 --report report.html

bench: build
	KAVO_PROBE_DIR=$(abspath $(BUILD_DIR))/probes $(PY) bench/run_all.py

clean:
	rm -rf $(BUILD_DIR) build-asan build-wheel dist kavo/__core*.so
