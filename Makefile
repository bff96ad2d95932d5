# Front door of the build: `make build`, `make test`, `make test-package`, `make demo [RATE=N]`,
# `make deb`.
BUILD ?= build
ASAN_BUILD ?= build-asan
TSAN_BUILD ?= build-tsan
FUZZ_BUILD ?= build-fuzz
FUZZ_SECONDS ?= 60
JOBS ?= $(shell nproc)

.PHONY: all deps build test test-asan test-tsan fuzz demo demo-programs install deb clean

all: build

deps:
	@bash scripts/install-deps

build: deps
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo
	cmake --build $(BUILD) -j $(JOBS)

test: build
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS) --timeout 600
	$(MAKE) test-asan
	$(MAKE) test-tsan

# The Debian package on this machine (tests/package/package-test, needs root): builds it,
# installs it, starts the daemon as its unit does, burns a disc, then removes and purges it.
# Never part of `make test`, which changes nothing outside the build and temporary trees.
.PHONY: test-package
test-package: deps
	mkdir -p $(BUILD)
	bash tests/package/package-test $(BUILD)

# The whole suite built with AddressSanitizer and UndefinedBehaviorSanitizer, or ThreadSanitizer.
test-asan: deps
	bash scripts/sanitizer-test address $(ASAN_BUILD) $(JOBS)

test-tsan: deps
	bash scripts/sanitizer-test thread $(TSAN_BUILD) $(JOBS)

# Every fuzz target, built with clang into $(FUZZ_BUILD), for FUZZ_SECONDS each.
fuzz: deps
	cmake -S fuzz -B $(FUZZ_BUILD) -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_C_COMPILER=clang
	cmake --build $(FUZZ_BUILD) -j $(JOBS)
	for program in $(FUZZ_BUILD)/*Fuzzer; do \
	  fuzz/run-fuzzer $$program $(FUZZ_SECONDS) $(FUZZ_BUILD)/runs/$$(basename $$program) || exit 1; \
	done

# Benchmarks against plain baselines (bench/README.md); never part of `make test`.
.PHONY: bench
bench: deps
	bash bench/run $(BUILD)

# The demo needs the daemon, the client, the verifier, setScheduler, the drive simulator and
# emberd-admin (the programs the README's walk-through runs), not the tests and benchmarks.
# RATE=N: the simulated drives write N MB a second (scripts/demo --rate); DEMO_ARGS: further
# options of scripts/demo. `make demo-programs` only builds them (scripts/demo runs it when one
# is missing).
DEMO_TARGETS = Emberd ember Assayer setScheduler drivesim emberd-admin
demo: demo-programs
	bash scripts/demo $(if $(RATE),--rate $(RATE)) $(DEMO_ARGS)

demo-programs: deps
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo
	cmake --build $(BUILD) -j $(JOBS) --target $(DEMO_TARGETS)

install: build
	cmake --install $(BUILD)

# The Debian package emberd_<version>_<arch>.deb, built into $(BUILD)/deb (scripts/build-deb).
deb: deps
	bash scripts/build-deb $(BUILD)/deb $(JOBS)

clean:
	rm -rf $(BUILD)
