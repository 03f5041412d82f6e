# Thin wrappers over the install script, CMake and the test runners.
BUILD ?= build
JOBS ?= $(shell nproc)
XVFB = xvfb-run -a -s "-screen 0 1920x1200x24"
FUZZ_SECONDS ?= 60
FUZZ_PAGE_SECONDS ?= 60

.PHONY: all deps build run lint lint-cpp lint-page lint-includes test test-unit test-browser test-app test-unprivileged fuzz fuzz-page bench clean

all: build

deps:
	@bash scripts/install-deps.sh

build: deps
	@cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
	@cmake --build $(BUILD) -j $(JOBS)

run: build
	./$(BUILD)/vantrel

# The C++ checked by make lint (folders or files).
LINT_PATHS ?= host bench

lint: lint-cpp lint-page lint-includes

# clang-format's layout and clang-tidy's fault checks; fails on any finding. FIX=1 reformats.
lint-cpp: deps
	@BUILD=$(BUILD) LINT_PATHS="$(LINT_PATHS)" FIX=$(FIX) bash scripts/lint.sh

# Every suite runs even when an earlier one fails; the target fails if any did.
test: build
	@status=0; \
	$(MAKE) --no-print-directory lint || status=1; \
	$(MAKE) --no-print-directory test-unit || status=1; \
	$(MAKE) --no-print-directory fuzz FUZZ_SECONDS=60 || status=1; \
	$(MAKE) --no-print-directory fuzz-page FUZZ_PAGE_SECONDS=60 || status=1; \
	$(MAKE) --no-print-directory test-browser || status=1; \
	$(MAKE) --no-print-directory test-app || status=1; \
	$(MAKE) --no-print-directory test-unprivileged || status=1; \
	if [ $$status -ne 0 ]; then echo "some tests failed"; fi; \
	exit $$status

# Every include under host/src points down its layers (HACKING.md).
lint-includes:
	@bash scripts/lint-includes.sh

# ESLint (eslint.config.mjs) on the page's script inside src/index.html, the shell's injected
# scripts, and the tests' and benchmarks' JavaScript; any finding fails.
lint-page: deps
	@node_modules/.bin/eslint --max-warnings 0

test-unit:
	@cd $(BUILD) && ctest --output-on-failure -j $(JOBS)

test-browser:
	@bash tests/fixtures/make-media.sh $(BUILD)/test-media
	@PLAYWRIGHT_SKIP_BROWSER_DOWNLOAD=1 npx playwright test -c tests/browser/playwright.config.js

test-app:
	@VANTREL_BUILD_DIR=$(abspath $(BUILD)) timeout 1800 $(XVFB) node --test --test-concurrency=1 tests/app/

# The unit tests and the export app tests again as an ordinary user, when the rest ran as root.
test-unprivileged:
	@BUILD=$(BUILD) bash scripts/test-unprivileged.sh

# libFuzzer on the media server's Range rules and path decoding (clang; own build in $(BUILD)/fuzz).
fuzz:
	@BUILD=$(BUILD) FUZZ_SECONDS=$(FUZZ_SECONDS) bash scripts/fuzz.sh

# The page's metadata parsers in Chromium on mutated real and crafted files; FUZZ_SEED replays a
# run, FUZZ_INPUT=FILE runs one saved input. Failing inputs land in $(BUILD)/page-fuzz/.
fuzz-page:
	@bash tests/fixtures/make-media.sh $(BUILD)/test-media
	@BUILD=$(BUILD) FUZZ_PAGE_SECONDS=$(FUZZ_PAGE_SECONDS) node tests/fuzz/page-parsers.js

bench: build
	@for b in bench/*; do [ -x "$$b" ] && [ -f "$$b" ] && "$$b" || true; done

clean:
	rm -rf $(BUILD)
