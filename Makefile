# Front door of the build: `make build`, `make test`, `make demo`, `make deb`.
BUILD ?= build
ASAN_BUILD ?= build-asan
TSAN_BUILD ?= build-tsan
FUZZ_BUILD ?= build-fuzz
FUZZ_SECONDS ?= 60
JOBS ?= $(shell nproc)

.PHONY: all deps build test test-asan test-tsan fuzz demo install deb clean

all: build

deps:
	@bash scripts/install-deps

build: deps
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo
	cmake --build $(BUILD) -j $(JOBS)

test: build
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS) --timeout 600
	$(MAKE) test-asan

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

demo: build
	bash scripts/demo

install: build
	cmake --install $(BUILD)

# The Debian package emberd_<version>_<arch>.deb, built into $(BUILD)/deb (scripts/build-deb).
deb: deps
	bash scripts/build-deb $(BUILD)/deb $(JOBS)

clean:
	rm -rf $(BUILD)
