# sitedex: `make` builds, `make test` builds and runs every test, `make demo`
# indexes the bundled example site, `make install` installs, `make deb`
# builds a Debian package. Installs, packages and benchmarks use the
# release build: compiled a second time from a profile of a training run
# (scripts/pgo-build).
BUILD ?= build
RELEASE ?= build-release
PREFIX ?= /usr/local
JOBS ?= $(shell nproc 2>/dev/null || echo 2)
GENERATOR = $(shell command -v ninja >/dev/null 2>&1 && echo "-G Ninja")
# The Node.js that scripts/ensure-web-deps installs where the system's is
# older than 20 comes first, for every recipe.
export PATH := $(CURDIR)/tools/node/node_modules/.bin:$(PATH)

.PHONY: all deps need configure build release test test-asan test-tsan test-werror test-scalar test-web lint demo install deb check-deb check-fresh bench bench-web bench-search fuzz clean

all: build

# Everything make, make demo, make test, make lint, make deb and make bench
# need, in one apt-get round (as root; the list is scripts/ensure-deps'), then
# the Node.js and node packages of the browser tests, in a clone of one's own
# (in another user's, the first make test installs them as that user).
deps:
	@scripts/ensure-deps all
	@if [ -O tests/web ]; then scripts/ensure-web-deps; fi

# Each target checks up front all the packages it needs, so a user who is
# not root is told once (NEEDS: the groups of scripts/ensure-deps beside
# build); as root the missing ones are installed.
need:
	@scripts/ensure-deps build $(NEEDS)

# A configure that fails leaves no cache behind, so the next make configures again.
$(BUILD)/CMakeCache.txt: | need
	cmake -S . -B $(BUILD) $(GENERATOR) -DCMAKE_BUILD_TYPE=Release || { rm -f $@; exit 1; }

build: need $(BUILD)/CMakeCache.txt
	cmake --build $(BUILD) -j $(JOBS)

# The profile-guided build of install, deb and bench.
release: need
	JOBS=$(JOBS) scripts/pgo-build $(RELEASE) -DSITEDEX_TESTS=OFF

test: NEEDS = web
test: build
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS)
	@# ctest shows a passing test's output nowhere else: the conformance counts.
	@grep -hE '^(tokenizer|tree-construction): ' $(BUILD)/Testing/Temporary/LastTest.log || true
	@$(MAKE) --no-print-directory test-web

# The search page (web/) in headless Chromium, on the example site indexed by
# the sitedex just built, and the byte budget on a blog bench/make-site.py
# generates. SITEDEX_SCREENSHOT=web/screenshot.png also renews
# the README's screenshot.
test-web: NEEDS = web
test-web: build
	@scripts/ensure-web-deps
	cd tests/web && SITEDEX_BIN=$(abspath $(BUILD))/sitedex node --test *.test.mjs

# Format, clang-tidy, ESLint and layer checks (scripts/lint); fails on any
# finding. clang-tidy needs only the build's compile_commands.json, which the
# configure step refreshes.
lint: NEEDS = lint
lint: $(BUILD)/CMakeCache.txt
	@scripts/ensure-web-deps --no-browser
	@cmake -S . -B $(BUILD) >/dev/null
	JOBS=$(JOBS) scripts/lint $(BUILD)

# The same tests under AddressSanitizer + UndefinedBehaviorSanitizer, and
# under ThreadSanitizer.
test-asan: need
	cmake -S . -B build-asan $(GENERATOR) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DSITEDEX_SANITIZE=address
	cmake --build build-asan -j $(JOBS)
	cd build-asan && ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 ctest --output-on-failure -j $(JOBS)

test-tsan: need
	cmake -S . -B build-tsan $(GENERATOR) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DSITEDEX_SANITIZE=thread
	cmake --build build-tsan -j $(JOBS)
	cd build-tsan && TSAN_OPTIONS=halt_on_error=1 ctest --output-on-failure -j $(JOBS)

# The same tests built with warnings as errors, and built with the scalar
# byte scans that machines without SSE2 use.
test-werror: need
	cmake -S . -B build-werror $(GENERATOR) -DCMAKE_BUILD_TYPE=Release -DSITEDEX_WERROR=ON
	cmake --build build-werror -j $(JOBS)
	cd build-werror && ctest --output-on-failure -j $(JOBS)

test-scalar: need
	cmake -S . -B build-scalar $(GENERATOR) -DCMAKE_BUILD_TYPE=Release -DSITEDEX_NO_SIMD=ON
	cmake --build build-scalar -j $(JOBS)
	cd build-scalar && ctest --output-on-failure -j $(JOBS)

demo: build
	rm -rf examples/out && mkdir -p examples/out
	cd examples && ../$(BUILD)/sitedex -if site/ -of out/ -baseURL https://example.com -bundle
	cp web/search.html web/*.js web/sitedex-search.css examples/out/
	cp -r web/stemmers examples/out/
	cp -R examples/site examples/out/wp
	@echo
	@echo "Demo output is in examples/out/: index.json, wordlist.txt, sitemap.xml, rsync_schalter.txt, the search bundle sitedex/"
	@echo "Beside it the search page (search.html) and the example site under wp/, where the links point."
	@echo "Serve it with:"
	@echo "  python3 -m http.server 8000 --bind 127.0.0.1 --directory examples/out"
	@echo "and open http://127.0.0.1:8000/search.html"

# The binary into $(PREFIX)/bin, the man page into share/man/man1, the search
# page's files into share/sitedex/web, README and licence into
# share/doc/sitedex; all below $(DESTDIR) when it is set.
install: release
	DESTDIR="$(DESTDIR)" cmake --install $(RELEASE) --prefix "$(PREFIX)"

# The same files under /usr as a Debian package in $(RELEASE)/, its
# dependencies read off the binary by dpkg-shlibdeps.
deb check-deb: NEEDS = deb
deb: release
	rm -f $(RELEASE)/sitedex_*.deb
	cd $(RELEASE) && cpack -G DEB
	@ls $(RELEASE)/sitedex_*.deb

# The package's contents and dependencies; as root also install, run and
# remove it (CI does).
check-deb: deb
	@scripts/check-deb $(RELEASE)

# The quick start on fresh Debian 12 roots made with debootstrap, as root and
# as an ordinary user (scripts/check-fresh); needs root.
check-fresh:
	@JOBS=$(JOBS) scripts/check-fresh

# Load time and time per keystroke of the search page on a generated
# 2,000-page index; BENCH_WEB_DATA=DIR measures DIR's index.json instead.
# Then the bundle: bytes before the first hits and time per keystroke on a
# generated 2,000-page blog (and 50,000 pages with BENCH_WEB_LARGE=1).
# Then the first hits at 10 Mbit/s and 40 ms latency beside the peer's
# (pagefind, bench/search): time, requests and round trips, on that blog and
# the Rust docs where rustup installed them.
bench-web: NEEDS = web
bench-web: build
	@scripts/ensure-web-deps --bench-search
	node tests/web/bench.mjs
	SITEDEX_BIN=$(CURDIR)/$(BUILD)/sitedex node tests/web/bench-bundle.mjs
	SITEDEX_BIN=$(CURDIR)/$(BUILD)/sitedex node --max-old-space-size=8000 tests/web/bench-latency.mjs

# Search quality on real sites (by hand, not part of make test): known-item,
# folded-umlaut, navigational and word-form query sets drawn from the
# WordPress mirrors in $(BENCH_CORPORA) and the Rust docs, success@1, @5 and
# MRR@10 for sitedex and the peer (pagefind, locked in bench/search).
# SITEDEX_BIN and SITEDEX_WEB measure another build and page, BENCH_SITES
# a subset (wp-tt23,wp-tt21,rust-docs).
BENCH_CORPORA ?= /work/corpora
SITEDEX_BIN ?= $(CURDIR)/$(BUILD)/sitedex
SITEDEX_WEB ?= $(CURDIR)/web
bench-search: NEEDS = web wngerman wamerican
bench-search: build
	@scripts/ensure-deps wngerman wamerican
	@scripts/ensure-web-deps --bench-search
	BENCH_CORPORA=$(BENCH_CORPORA) node --max-old-space-size=8000 bench/search/bench-search.mjs --sitedex $(SITEDEX_BIN) --web $(SITEDEX_WEB)

# The release build's figures: bench/run, with the parser benchmark, and
# the bytes a sync moves after one post added, edited or deleted.
bench:
	@scripts/ensure-deps bench
	JOBS=$(JOBS) scripts/pgo-build build-bench -DSITEDEX_BENCH=ON -DSITEDEX_TESTS=OFF
	bench/run build-bench
	bench/sync-bytes build-bench/sitedex

# FUZZ_SECONDS=600 make fuzz  runs the parser fuzzer under ASan + UBSan.
FUZZ_SECONDS ?= 60
fuzz:
	@scripts/ensure-deps fuzz
	@# CXX only counts when a build dir is first configured: drop a cache made with another compiler.
	@grep -qs '^CMAKE_CXX_COMPILER:.*clang' build-fuzz/CMakeCache.txt || rm -rf build-fuzz/CMakeCache.txt build-fuzz/CMakeFiles
	CXX=clang++ cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DSITEDEX_SANITIZE=address -DSITEDEX_FUZZ=ON -DSITEDEX_TESTS=OFF
	cmake --build build-fuzz --target fuzz_html -j $(JOBS)
	mkdir -p build-fuzz/corpus
	build-fuzz/fuzz_html -max_total_time=$(FUZZ_SECONDS) -max_len=65536 -timeout=10 -rss_limit_mb=2048 -artifact_prefix=build-fuzz/ -dict=tests/fuzz/html.dict build-fuzz/corpus tests/fuzz/corpus tests/fuzz/regressions

clean:
	rm -rf $(BUILD) $(RELEASE) $(RELEASE)-profile build-asan build-tsan build-werror build-scalar build-bench build-bench-profile build-fuzz examples/out
