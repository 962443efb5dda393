# Entry points: `make demo` and `make check`. CMake does the real work in build/.
BUILD ?= build
JOBS ?= $(shell nproc)
CMAKE_FLAGS ?= -DCMAKE_BUILD_TYPE=Release

.PHONY: all build check demo soak clean

all: build

$(BUILD)/CMakeCache.txt:
	cmake -S . -B $(BUILD) $(CMAKE_FLAGS)

build: $(BUILD)/CMakeCache.txt
	cmake --build $(BUILD) -j $(JOBS)

check: build
	cd $(BUILD) && ctest -j $(JOBS) --output-on-failure --timeout 300

demo: build
	$(BUILD)/bin/rheo demo

# Opt-in long run: a looping record on a virtual simulator, SOAK_MINUTES long (SOAK_ARGS: more
# options of build/bin/rheo-soak, e.g. --source builtin:MA1_001 --work DIR).
SOAK_MINUTES ?= 30
soak: build
	$(BUILD)/bin/rheo-soak --minutes $(SOAK_MINUTES) $(SOAK_ARGS)

clean:
	rm -rf $(BUILD)
