# Makefile — the thin front door over CMake: make play, make check (see README).
JOBS ?= $(shell nproc 2>/dev/null || echo 2)
BUILD ?= build
CMAKE_FLAGS ?=

.PHONY: play check check-desktops check-sound build test bench art format clean check-reproducible release

play: build
	./$(BUILD)/valmoro

build:
	bash scripts/install-deps.sh play
	cmake -S . -B $(BUILD) -DVALMORO_TESTS=OFF $(CMAKE_FLAGS) >/dev/null
	cmake --build $(BUILD) -j $(JOBS)

check:
	bash scripts/install-deps.sh check
	JOBS=$(JOBS) bash ports/web/build.sh build-web
	cmake -S . -B $(BUILD) -DVALMORO_TESTS=ON -DVALMORO_WEB_SITE=$(CURDIR)/build-web $(CMAKE_FLAGS) >/dev/null
	cmake --build $(BUILD) -j $(JOBS)
	ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS)
	bash scripts/check-sanitize.sh build-asan
	bash scripts/fuzz.sh -runs=20000
	bash scripts/package-test.sh $(BUILD)
	@if bash scripts/install-deps.sh windows; then \
	  LINUX_EXE=$(CURDIR)/$(BUILD)/valmoro bash ports/windows/test-wine.sh && \
	  JOBS=$(JOBS) bash scripts/check-reproducible.sh deb windows web; \
	else \
	  echo "The Windows build tools cannot be installed here: skipping the Windows tests."; \
	  JOBS=$(JOBS) bash scripts/check-reproducible.sh deb web; \
	fi

# Placement on a slow desktop under each desktop's window manager, side by side, twenty starts
# each; then the whole end-to-end suite once under each, one after the other.
DESKTOPS ?= openbox mutter kwin xfwm4 metacity fluxbox mutter-wayland kwin-wayland
check-desktops:
	bash scripts/install-deps.sh check
	cmake -S . -B $(BUILD) -DVALMORO_TESTS=ON $(CMAKE_FLAGS) >/dev/null
	cmake --build $(BUILD) -j $(JOBS)
	@failed=; pids=; for wm in $(DESKTOPS); do \
	  /usr/bin/python3 e2e/test_placement.py --exe $(BUILD)/valmoro --wm $$wm --slow \
	    --starts 20 Placement > $(BUILD)/placement-slow-$$wm.log 2>&1 & pids="$$pids $$!:$$wm"; \
	done; \
	for p in $$pids; do \
	  if ! wait $${p%%:*}; then cat $(BUILD)/placement-slow-$${p#*:}.log; \
	    failed="$$failed $${p#*:}(slow placement)"; fi; \
	done; \
	for wm in $(DESKTOPS); do \
	  echo "== end-to-end suite under $$wm"; \
	  VALMORO_E2E_WM=$$wm ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS) \
	    -L e2e -LE desktop-core || failed="$$failed $$wm"; \
	done; \
	if [ -n "$$failed" ]; then echo "end-to-end failures under:$$failed"; exit 1; fi

# The game's real sound against the frames: the desktop's into a PulseAudio of the test's own,
# the page's through the test's own tap on its audio graph in chromium.
check-sound:
	bash scripts/install-deps.sh check
	JOBS=$(JOBS) bash ports/web/build.sh build-web
	cmake -S . -B $(BUILD) -DVALMORO_TESTS=ON -DVALMORO_WEB_SITE=$(CURDIR)/build-web $(CMAKE_FLAGS) >/dev/null
	cmake --build $(BUILD) -j $(JOBS)
	ctest --test-dir $(BUILD) --output-on-failure -L sound-timing

bench:
	bash scripts/install-deps.sh check
	cmake -S . -B $(BUILD) -DVALMORO_TESTS=ON $(CMAKE_FLAGS) >/dev/null
	cmake --build $(BUILD) -j $(JOBS)
	bash bench/run.sh $(BUILD)
	/usr/bin/python3 bench/access_bench.py --exe $(BUILD)/valmoro
	JOBS=$(JOBS) bash ports/web/build.sh build-web
	bash scripts/npm-ci.sh e2e/browser $(BUILD)/e2e/browser
	/usr/bin/python3 bench/web_bench.py build-web build-wasm/bench-site $(BUILD)/e2e/browser/node_modules

# Regenerates every picture from the sources in art/ (needs rsvg-convert and ImageMagick).
art:
	bash scripts/install-deps.sh art
	bash art/make_art.sh

format:
	clang-format -i $$(git ls-files '*.cpp' '*.h')

clean:
	rm -rf $(BUILD) build-asan build-fuzz build-windows build-reproducible build-release

# The native Windows build (MinGW-w64), its libraries built from Debian's own sources, as a zip
# and an installer (NSIS): build-windows/Valmoro.zip, build-windows/Valmoro-<version>-setup.exe.
.PHONY: windows
windows:
	bash ports/windows/build.sh

# The game as a web page in build-web/, a folder of static files (see README, Play in a browser).
.PHONY: web serve-web
web:
	JOBS=$(JOBS) bash ports/web/build.sh build-web

# Serves build-web/ on this machine only, as a static host does (compressed, each file with its
# type): http://127.0.0.1:$(WEB_PORT)/
WEB_PORT ?= 8000
serve-web: web
	python3 ports/web/serve.py build-web $(WEB_PORT)

# The Debian package, made by dpkg-buildpackage from debian/: build/valmoro_<version>_<arch>.deb
# (see packaging/README.md).
.PHONY: package
package:
	bash scripts/install-deps.sh package
	JOBS=$(JOBS) bash scripts/package.sh $(BUILD)

# The picture fuzzer (clang, libFuzzer) for a minute; FUZZ_ARGS passes libFuzzer flags instead.
.PHONY: fuzz
fuzz:
	bash scripts/install-deps.sh check
	bash scripts/fuzz.sh $(FUZZ_ARGS)

# Two builds of HEAD from fresh clones, compared byte for byte (see README, Reproducible builds).
check-reproducible:
	bash scripts/install-deps.sh check
	bash scripts/install-deps.sh windows
	JOBS=$(JOBS) bash scripts/check-reproducible.sh

# Every artifact in build-release/, with SHA256SUMS.
release:
	bash scripts/install-deps.sh package
	bash scripts/install-deps.sh windows
	JOBS=$(JOBS) bash scripts/release.sh
