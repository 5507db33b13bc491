# A thin wrapper over CMake: everything here also works with `cmake --preset ...`.
.PHONY: run check build build-deps deb-deps deps web web-deps bench fuzz stress mutate tidy format format-check includes deb clean screenshots

PRESET ?= default
# What building and running need; TEST_PACKAGES what the tests, the checks and the benchmarks add;
# DEB_PACKAGES what packing adds.
BUILD_PACKAGES := g++ cmake ninja-build
# CPack's Debian generator finds the programs' libraries with file and dpkg-shlibdeps.
DEB_PACKAGES := file dpkg-dev
TEST_PACKAGES := clang libclang-rt-dev clang-tidy clang-format cppcheck pkg-config googletest libgtest-dev \
                 libvterm-dev libbenchmark-dev groff mandoc man-db \
                 tmux screen xterm xvfb x11-apps xdotool netpbm xfonts-base nodejs
# What the web page adds: the WebAssembly toolchain and the parser its optimiser needs, the font
# the page carries and what cuts it down to code page 437, Chromium for the page's test, and node
# for npm and the server.
WEB_PACKAGES := emscripten node-acorn fonts-dejavu-core python3-fonttools python3-brotli chromium nodejs
# Debian's nodejs brings npm as a package of its own; a nodejs from elsewhere may have it inside.
NPM_PACKAGE := $(if $(shell command -v npm),,npm)

build: build-deps
	cmake --preset $(PRESET)
	cmake --build --preset $(PRESET)

# Builds, packs the example next program into build/demo/tt_l.CHN, and runs the introduction there,
# as a job of its own (set -m): the Ctrl-\ that ends the run reaches it alone, not make too.
run: build
	cd build/demo && sh -c 'set -m; ../bin/tokos-intro'

# Installs what is missing, builds as CI does, and runs every test.
check: deps
	cmake --preset ci
	cmake --build --preset ci
	cmake --build --preset ci --target xtermjs
	cmake --preset web
	cmake --build --preset web
	ctest --preset ci -j2
	cmake --preset sanitize
	cmake --build --preset sanitize
	cmake --build --preset sanitize --target xtermjs
	ctest --preset sanitize -j2
	$(MAKE) --no-print-directory tidy
	$(MAKE) --no-print-directory format-check
	$(MAKE) --no-print-directory includes
	$(MAKE) --no-print-directory bench

# The figures, measured on the programs as shipped: static and stripped (the release preset), and
# against a yardstick linked the same way.
bench: deps
	cmake --preset release
	cmake --build --preset release
	./build-release/bin/tokos_bench
	cmake --preset web -DTOKOS_MKCHN=$(CURDIR)/build-release/bin/tokos-mkchn
	cmake --build --preset web
	cmake --preset web-jspi -DTOKOS_MKCHN=$(CURDIR)/build-release/bin/tokos-mkchn
	cmake --build --preset web-jspi
	node bench/web_bench.mjs --site build-web/site --jspi build-web-jspi/site --modules build-web/npm/node_modules

# Each installs the Debian packages of its list that are missing (scripts/install_missing.sh).
build-deps:
	@scripts/install_missing.sh "$(or $(firstword $(MAKECMDGOALS)),build)" "the compiler and CMake" $(BUILD_PACKAGES)

deb-deps:
	@scripts/install_missing.sh deb "the compiler, CMake and the packing tools" $(BUILD_PACKAGES) $(DEB_PACKAGES)

deps:
	@scripts/install_missing.sh "$(or $(firstword $(MAKECMDGOALS)),check)" \
	  "compilers, checkers, test libraries, terminals, the web toolchain and Chromium" \
	  $(BUILD_PACKAGES) $(TEST_PACKAGES) $(DEB_PACKAGES) $(WEB_PACKAGES) $(NPM_PACKAGE)

web-deps:
	@scripts/install_missing.sh web "the compiler, CMake, the WebAssembly toolchain, the font, Chromium" \
	  $(BUILD_PACKAGES) $(WEB_PACKAGES) $(NPM_PACKAGE)

# The page, built into build-web/site (tt_l.CHN packed by the terminal build's packer) and served
# on 127.0.0.1 until stopped, on PORT (8000, or a free one when that is taken).
web: web-deps
	cmake --preset $(PRESET)
	cmake --build --preset $(PRESET) --target tokos-mkchn
	cmake --preset web
	cmake --build --preset web
	node web/serve.mjs build-web/site $${PORT:-8000}

# The README's pictures, taken again from a real xterm under Xvfb into docs/screens/.
screenshots: deps build
	scripts/screenshots.sh build docs/screens
	cmake --preset web
	cmake --build --preset web
	node tests/web/browser_test.mjs --site build-web/site --modules build-web/npm/node_modules \
	  --screens build/bin/tokos_terminal_screens --mkchn build/bin/tokos-mkchn --tt-l build/bin/tt_l \
	  --only HandOver --screenshots build-web/screens
	cp build-web/screens/HandOver-at-the-prompt.png docs/screens/web-title-screen.png
	cp build-web/screens/HandOver-tt-l-answers.png docs/screens/web-next-program.png

# The fuzz targets, each for ten minutes (or FUZZ_SECONDS), with the executions and the coverage
# each reached; a finding stops it with the fuzzer's report.
fuzz: deps build
	@for target in build/bin/tokos_fuzz_*; do name=$$(basename $$target); \
	  seeds=build/fuzz/seeds/$$name; [ -d $$seeds ] || seeds=; \
	  $$target -max_total_time=$${FUZZ_SECONDS:-600} -rss_limit_mb=2048 -print_final_stats=1 \
	    build/fuzz/corpus/$$name $$seeds > build/$$name.log 2>&1 || { tail -40 build/$$name.log; exit 1; }; \
	  echo "$$name: $$(grep DONE build/$$name.log | tail -1 | sed 's/^#\([0-9]*\).*cov: \([0-9]*\) ft: \([0-9]*\).*/\1 executions, coverage \2 edges, \3 features/')"; \
	done

# The run ended 3000 times at random moments, by every signal that ends a process, hang-ups and
# stopped output: prints the terminals left broken by ending and phase.
stress: deps build
	TOKOS_STRESS_ROUNDS=3000 TOKOS_STRESS_JOBS=8 ./build/bin/tokos_e2e_tests --gtest_filter='FaultInjection.*'

# The faults of scripts/mutants.txt put into a copy of the sources one at a time, each built and
# run against the whole suite: prints what was caught and the faults no test saw. MUTATE_ARGS
# passes options (--only FILE, --numbers 3,7-9, --exclude REGEX; see scripts/mutate.py --help).
mutate: deps
	python3 scripts/mutate.py $(MUTATE_ARGS)

# The static checks, with the settings in .clang-tidy: both must find nothing. clang-tidy reads
# the compile database of the terminal build and that of the web build, whose sources it parses
# as emscripten compiles them: for its 32-bit target, with its system headers (em++ --cflags).
tidy:
	run-clang-tidy -p build -quiet 'src/|examples/' > build/clang-tidy.log 2>&1 || { cat build/clang-tidy.log; exit 1; }
	@if command -v em++ >/dev/null; then \
	  cmake --preset web >/dev/null && \
	  run-clang-tidy -p build-web -quiet $$(for flag in $$(em++ --cflags); do printf ' -extra-arg-before=%s' "$$flag"; done) \
	    'src/|examples/' > build/clang-tidy-web.log 2>&1 || { cat build/clang-tidy-web.log; exit 1; }; \
	else echo "clang-tidy: the web build left out, emscripten is not installed (make web-deps installs it)"; fi
	cppcheck --enable=warning,performance,portability,style --std=c++20 --inline-suppr --quiet \
	  --error-exitcode=1 --suppress=missingIncludeSystem -I src -I build/generated src examples
	@echo "clang-tidy and cppcheck: nothing found"

SOURCES = $$(find src tests bench fuzz examples -name '*.cpp' -o -name '*.hpp' -o -name '*.c' -o -name '*.h')

# Every source file in the committed style (.clang-format), and the check that they are.
format:
	clang-format -i $(SOURCES)

format-check:
	clang-format --dry-run --Werror $(SOURCES)
	@echo "clang-format: every file in the committed style"

# The include graph: nothing includes a higher layer than its own, and no circles.
includes:
	tests/include_graph.sh

# The Debian package, in build-deb/: installed under /usr, with Debian's multiarch library paths.
deb: deb-deps
	cmake -S . -B build-deb -G Ninja -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX=/usr \
	  -DTOKOS_TESTS=OFF -DTOKOS_BENCH=OFF -DTOKOS_STATIC=ON -DTOKOS_STRIP=ON
	cmake --build build-deb
	cd build-deb && cpack -G DEB

clean:
	rm -rf build build-sanitize build-release build-deb build-web build-web-jspi
