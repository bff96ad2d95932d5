# Front door of the build: `make build`, `make test`, `make demo`.
BUILD ?= build
JOBS ?= $(shell nproc)

.PHONY: all deps build test demo install clean

all: build

deps:
	@bash scripts/install-deps

build: deps
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo
	cmake --build $(BUILD) -j $(JOBS)

test: build
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS) --timeout 600

demo: build
	bash scripts/demo

install: build
	cmake --install $(BUILD)

clean:
	rm -rf $(BUILD)
