# keelgard — build, run, test, benchmark.
# make run serves on config/default.yaml unless CONFIG names another file.
CONFIG ?= config/default.yaml
JOBS   ?= $(shell nproc)
# make install: where to, and an optional staging root (packagers).
PREFIX  ?= /usr/local
DESTDIR ?=

RELEASE_DIR := build/release
TEST_DIR    := build/asan
TSAN_DIR    := build/tsan
BENCH_DIR   := build/bench
FUZZ_DIR    := build/fuzz
FUZZ_SECONDS ?= 600
# The trees below compile sources in batches (see KEELGARD_UNITY): a fresh
# build takes a fraction of the time. UNITY=OFF builds file by file, which
# suits a tree that is rebuilt after each small edit.
UNITY ?= ON

.PHONY: all deps build run install test tsan bench soak stress fuzz fuzz-replay clean

all: build

deps:
	@scripts/install-deps

$(RELEASE_DIR)/build.ninja: | deps
	@cmake -S . -B $(RELEASE_DIR) -G Ninja -DCMAKE_BUILD_TYPE=Release -DKEELGARD_TESTS=OFF -DKEELGARD_UNITY=$(UNITY) >/dev/null

build: deps $(RELEASE_DIR)/build.ninja
	@cmake --build $(RELEASE_DIR) -j $(JOBS) --target keelgard

run: build
	$(RELEASE_DIR)/keelgard --config $(CONFIG)

# The release binary, the sample configuration with its examples and the
# systemd user unit (contrib/keelgard.service) under $(DESTDIR)$(PREFIX).
install: build
	@cmake -S . -B $(RELEASE_DIR) -DCMAKE_INSTALL_PREFIX=$(PREFIX) >/dev/null
	@DESTDIR="$(DESTDIR)" cmake --install $(RELEASE_DIR)

$(TEST_DIR)/build.ninja: | deps
	@cmake -S . -B $(TEST_DIR) -G Ninja -DCMAKE_BUILD_TYPE=Debug -DKEELGARD_SANITIZE=ON -DKEELGARD_UNITY=$(UNITY) >/dev/null

test: deps $(TEST_DIR)/build.ninja
	@scripts/node-ok || echo "end-to-end client tests skipped: node >= 20 not found"
	@command -v promtool >/dev/null || echo "Prometheus tests skipped: Debian package prometheus not installed"
	@test -x /usr/bin/chromium || echo "dashboard browser test skipped: Debian package chromium not installed"
	@cmake --build $(TEST_DIR) -j $(JOBS)
	@cd $(TEST_DIR) && ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
	  ctest --output-on-failure -j $(JOBS) --timeout 300

$(TSAN_DIR)/build.ninja: | deps
	@cmake -S . -B $(TSAN_DIR) -G Ninja -DCMAKE_BUILD_TYPE=Debug -DKEELGARD_TSAN=ON -DKEELGARD_UNITY=$(UNITY) >/dev/null

# Under ThreadSanitizer: the service end to end and the unit suites of the
# folders whose code meets other threads (the HTTP server, both outbound
# clients and their chooser, the server's shared state, the log writer
# thread), and the binary reloading on SIGHUP
# (its race reports fail the test at exit). The other folders are
# single-threaded logic, so only these are built and run.
tsan: deps $(TSAN_DIR)/build.ninja
	@cmake --build $(TSAN_DIR) -j $(JOBS) --target integration_tests unit_http_server unit_http_client unit_http_plain unit_http_outbound unit_server unit_log unit_metrics keelgard cli_tests
	@cd $(TSAN_DIR) && TSAN_OPTIONS="second_deadlock_stack=1 $$TSAN_OPTIONS" \
	  ctest --output-on-failure -L '^(integration|unit_http_server|unit_http_client|unit_http_plain|unit_http_outbound|unit_server|unit_log|unit_metrics)$$' --timeout 300
	@cd $(TSAN_DIR) && TSAN_OPTIONS="second_deadlock_stack=1 $$TSAN_OPTIONS" \
	  ctest --output-on-failure -L '^cli$$' -R 'Reload' --timeout 300

$(BENCH_DIR)/build.ninja: | deps
	@cmake -S . -B $(BENCH_DIR) -G Ninja -DCMAKE_BUILD_TYPE=Release -DKEELGARD_TESTS=OFF -DKEELGARD_BENCH=ON -DKEELGARD_UNITY=$(UNITY) >/dev/null

bench: deps $(BENCH_DIR)/build.ninja
	@cmake --build $(BENCH_DIR) -j $(JOBS)
	@scripts/install-deps --bench && scripts/bench

# The release binary under mixed, misbehaving traffic for SOAK_SECONDS (default
# 120), then checked: alive, /stats adds up, memory and descriptors settle.
soak: build
	@node tests/soak/run.mjs $(RELEASE_DIR)/keelgard

# Hostile loads on 127.0.0.1, each bounded: an HTTP/2 rapid-reset flood, four
# concurrent huge non-streamed answers and idle connection holders, with /health latency, RSS and
# descriptors measured (STRESS="rapid-reset" picks one; STRESS_BINARY
# measures another build).
STRESS ?=
STRESS_BINARY ?= $(RELEASE_DIR)/keelgard
stress: build
	@node tests/stress/run.mjs $(STRESS_BINARY) $(STRESS)

$(FUZZ_DIR)/build.ninja:
	@scripts/install-deps --fuzz
	@cmake -S . -B $(FUZZ_DIR) -G Ninja -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS_DEBUG="-g -O1" \
	  -DKEELGARD_TESTS=OFF -DKEELGARD_SANITIZE=ON -DKEELGARD_FUZZ=ON >/dev/null

# Each harness for FUZZ_SECONDS (FUZZ_HARNESSES="sse_tap http_server" picks some).
fuzz: deps $(FUZZ_DIR)/build.ninja
	@cmake --build $(FUZZ_DIR) -j $(JOBS) --target fuzzers
	@tests/fuzz/run $(FUZZ_DIR) $(FUZZ_SECONDS) $(FUZZ_HARNESSES)

# The saved inputs once through each harness, in the fuzz build.
fuzz-replay: deps $(FUZZ_DIR)/build.ninja
	@cmake --build $(FUZZ_DIR) -j $(JOBS) --target fuzz_replays
	@cd $(FUZZ_DIR)/tests/fuzz && ctest --output-on-failure -L fuzz

clean:
	rm -rf build
