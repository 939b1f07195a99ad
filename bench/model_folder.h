#pragma once
// Where the benchmarks find the models scripts/get-model makes:
// VOXTRELLIS_TEST_MODELS, or ${XDG_CACHE_HOME:-~/.cache}/voxtrellis/models.
#include <cstdlib>
#include <filesystem>

namespace vox::bench {

inline std::filesystem::path model_folder() {
    namespace fs = std::filesystem;
    if (const char* given = std::getenv("VOXTRELLIS_TEST_MODELS"); given && *given) return given;
    if (const char* cache = std::getenv("XDG_CACHE_HOME"); cache && *cache)
        return fs::path(cache) / "voxtrellis/models";
    return fs::path(std::getenv("HOME")) / ".cache/voxtrellis/models";
}

}  // namespace vox::bench
