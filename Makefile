# Two entry points for people: `make run` and `make test`. Both install what is missing first.
BUILD_DIR ?= build
BENCH_DIR ?= build-bench
VULKAN_DIR ?= build-vulkan
CMAKE_FLAGS ?=

.PHONY: deps configure build app run test test-vulkan bench resources clean

deps:
	scripts/install-deps

configure: deps
	cmake -S . -B $(BUILD_DIR) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo $(CMAKE_FLAGS)

# Everything: the app, its tools, the tests and their stand-ins.
build: configure
	cmake --build $(BUILD_DIR)

# Only what `make run` starts and uses: the app, its window module, the invoke tool and the
# builders of the language data; no test or benchmark target.
app: configure
	cmake --build $(BUILD_DIR) --target varnook varnook_window varnook-invoke build_kanjidic build_lemma_pack

# The first run also installs and builds the app's language data (lemma packs, KANJIDIC, the
# UniDic archive that "Install Japanese support" installs offline); later runs find it built.
run: resources
	$(BUILD_DIR)/varnook

test: build
	scripts/run-tests $(BUILD_DIR)

# The Vulkan back end of speech recognition, tried on Mesa's lavapipe. Apart from `make test`:
# its shader build takes minutes even with ccache.
test-vulkan: deps
	scripts/install-deps --vulkan
	cmake -S . -B $(VULKAN_DIR) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVARNOOK_VULKAN=ON $(CMAKE_FLAGS)
	cmake --build $(VULKAN_DIR) --target MediaTests
	cd $(VULKAN_DIR) && ctest --output-on-failure -R 'VulkanRecognition|Transcription'

# The app's language data, built from Debian packages into $(BUILD_DIR)/resources, each part only
# when its inputs changed; not part of `make test`, whose suites make their own small data.
resources: app
	scripts/install-deps --resources
	scripts/build-resources $(BUILD_DIR)

bench: deps
	cmake -S . -B $(BENCH_DIR) -G Ninja -DCMAKE_BUILD_TYPE=Release -DVARNOOK_BENCH=ON $(CMAKE_FLAGS)
	cmake --build $(BENCH_DIR)
	scripts/run-bench $(BENCH_DIR)

clean:
	rm -rf $(BUILD_DIR) $(BENCH_DIR) $(VULKAN_DIR)
