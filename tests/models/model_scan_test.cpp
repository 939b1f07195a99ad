/*
 * Tests that scan_model_folders lists only .gguf files of at least 20 MiB whose names lack "vad",
 * taken from the top of the models folder and from hub snapshot folders, and that it fills each
 * FoundModel record and sorts the list by display name. It also tests that scan_models picks its
 * folders from VOXTRELLIS_DATA and the KnownFolders service, and that find_found_model matches
 * paths exactly. Each ModelScan test gets a fresh ModelFolderFixture. Its models() and hub()
 * folders are the two roots handed to the scanner.
 */
#include "core/models/model_scan.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "core/util/path_text.h"
#include "platform/fake/fake_known_folders.h"
#include "platform/service.h"
#include "tests/models/model_folder_fixture.h"
#include "tests/support/test_environment.h"

namespace vox {
namespace {

using test::ModelFolderFixture;
constexpr uint64_t mib = ModelFolderFixture::mib;

// Joins file and source with "@" so that one string comparison checks both, e.g.
// "a.gguf@Voxtrellis-Ordner".
std::vector<std::string> files_of(const std::vector<FoundModel>& list) {
    std::vector<std::string> files;
    for (const FoundModel& model : list) files.push_back(model.file + "@" + model.source);
    return files;
}

class ModelScan : public ::testing::Test {
protected:
    // Scans the fixture's own models and hub folders, so files added through add_model and
    // add_cached are what the scanner sees.
    std::vector<FoundModel> scan() const { return scan_model_folders(fixture.models(), fixture.hub()); }
    ModelFolderFixture fixture;
};

TEST_F(ModelScan, AcceptsOnlyLargeGgufFilesWithoutVad) {
    struct Case {
        const char* file;
        uint64_t bytes;
        bool listed;
    };
    // The limit is inclusive: exactly 20 MiB is listed, one byte less is not. The extension
    // matches without regard to case ("Model.GGUF"). "vad" anywhere in the name excludes the file,
    // even inside "invaders". A ".part" suffix or another extension excludes it too.
    const Case cases[] = {
        {"Model.GGUF", 30 * mib, true},      {"exact.gguf", 20 * mib, true},
        {"short.gguf", 20 * mib - 1, false}, {"silero-vad.gguf", 40 * mib, false},
        {"invaders.gguf", 40 * mib, false},  {"parakeet-vevovivoz-Q8_0.gguf.part", 40 * mib, false},
        {"model.bin", 40 * mib, false},
    };
    for (const Case& c : cases) fixture.add_model(c.file, c.bytes);
    // A directory whose name ends in ".gguf" must not be taken for a model.
    std::filesystem::create_directories(fixture.models() / "folder.gguf");
    // Subfolders of the models folder are not searched, so deep.gguf stays out.
    fixture.add_file(fixture.models() / "sub" / "deep.gguf", 30 * mib);

    const std::vector<FoundModel> list = scan();
    for (const Case& c : cases) {
        const bool found = std::any_of(list.begin(), list.end(), [&](const FoundModel& m) { return m.file == c.file; });
        EXPECT_EQ(found, c.listed) << c.file;
    }
    // Only Model.GGUF and exact.gguf remain, so neither the directory nor sub/deep.gguf slipped
    // in.
    EXPECT_EQ(list.size(), 2u);
}

TEST_F(ModelScan, FillsTheRecord) {
    const std::filesystem::path path = fixture.add_model("Model.GGUF", 30 * mib);
    // 21 MiB plus mib - 1 bytes is one byte short of 22 MiB, and the expected size_mb of 21 shows
    // that sizes are rounded down.
    fixture.add_model("canary-180m-flash-Q8_0.gguf", 21 * mib + mib - 1);
    const std::vector<FoundModel> list = scan();
    ASSERT_EQ(list.size(), 2u);
    // The display name drops the extension and the "-Q8_0" suffix, turns hyphens into spaces and
    // capitalises each word. "Canary" sorts before "Model.GGUF", so it comes first.
    EXPECT_EQ(list[0].name, "Canary 180m Flash");
    EXPECT_EQ(list[0].size_mb, 21u);
    EXPECT_EQ(path_from_utf8(list[1].path), path);
    EXPECT_EQ(list[1].name, "Model.GGUF");
    EXPECT_EQ(list[1].file, "Model.GGUF");
    EXPECT_EQ(list[1].size_mb, 30u);
    EXPECT_EQ(list[1].source, "Voxtrellis-Ordner");
    // Keys come out in the order path, name, file, size_mb, source. The path goes through
    // nlohmann::json so that separators are escaped the way the encoder escapes them.
    EXPECT_EQ(to_json(list[1]).dump(),
              R"({"path":)" + nlohmann::json(path_to_utf8(path)).dump() +
                  R"(,"name":"Model.GGUF","file":"Model.GGUF","size_mb":30,"source":"Voxtrellis-Ordner"})");
}

TEST_F(ModelScan, FollowsCacheLinksAndLetsTheModelsFolderWin) {
    fixture.add_model("a.gguf", 30 * mib);
    fixture.add_cached("models--x--one", "rev1", "a.gguf", 30 * mib);
    // Another repository: where names ignore case, A.gguf beside a.gguf would be the same file.
    fixture.add_cached("models--x--three", "rev2", "A.gguf", 30 * mib);
    // Only b.gguf of this repository is expected: small.gguf is under 20 MiB, and sub/deep.gguf
    // below the revision folder is not searched.
    const std::filesystem::path cached = fixture.add_cached("models--x--two", "rev9", "b.gguf", 25 * mib);
    fixture.add_cached("models--x--two", "rev9", "small.gguf", mib);
    fixture.add_file(fixture.hub() / "models--x--two" / "snapshots" / "rev9" / "sub" / "deep.gguf", 30 * mib);
    // A repository without snapshots and a plain file at the top stop nothing.
    std::filesystem::create_directories(fixture.hub() / "models--x--empty");
    fixture.add_file(fixture.hub() / "version.txt", 1);

    const std::vector<FoundModel> list = scan();
    std::vector<std::string> files = files_of(list);
    // Sorted here so that the check does not depend on the scanner's order.
    std::sort(files.begin(), files.end());
    EXPECT_EQ(files, (std::vector<std::string>{"A.gguf@HuggingFace-Cache", "a.gguf@Voxtrellis-Ordner",
                                               "b.gguf@HuggingFace-Cache"}));
    // The lookup uses the snapshot path of the cached file, and the record found keeps its own
    // size of 25 MiB.
    const auto b = find_found_model(list, cached.string());
    ASSERT_TRUE(b.has_value());
    EXPECT_EQ(b->size_mb, 25u);
}

TEST_F(ModelScan, WithoutHubFolderOnlyTheModelsFolderCounts) {
    fixture.add_model("local.gguf", 30 * mib);
    fixture.add_cached("models--x--one", "rev1", "cached.gguf", 30 * mib);
    // With no hub folder the cached copy is ignored, even though it exists on disk.
    const std::vector<FoundModel> list = scan_model_folders(fixture.models(), std::nullopt);
    EXPECT_EQ(files_of(list), std::vector<std::string>{"local.gguf@Voxtrellis-Ordner"});
}

TEST_F(ModelScan, MissingFoldersGiveNothing) {
    // Folders that do not exist give an empty list rather than an error.
    EXPECT_TRUE(scan_model_folders(fixture.root() / "none", fixture.root() / "none").empty());
}

TEST(ModelScanOrder, EqualNamesKeepTheirFoundOrder) {
    ModelFolderFixture fixture;
    // Same display names differ only in case; the models folder is walked first.
    fixture.add_model("beta.gguf", 30 * mib);
    fixture.add_model("alpha_.gguf", 30 * mib);
    fixture.add_cached("models--x--one", "rev1", "Alpha.gguf", 30 * mib);
    // alpha_.gguf and Alpha.gguf compare equal when sorting. The expected order shows that the
    // sort keeps the models folder's file ahead of the cached one.
    const std::vector<FoundModel> sorted = scan_model_folders(fixture.models(), fixture.hub());
    ASSERT_EQ(sorted.size(), 3u);
    EXPECT_EQ(sorted[0].file, "alpha_.gguf");
    EXPECT_EQ(sorted[1].file, "Alpha.gguf");
    EXPECT_EQ(sorted[2].file, "beta.gguf");
}

// scan_models reads process-wide state: the VOXTRELLIS_DATA variable and the installed
// KnownFolders service. Here the fake's roaming folder holds Voxtrellis/models, and the hub lies
// under home/.cache/huggingface/hub.
TEST(ScanModels, TheHubCacheIsLeftOutInAProbeRunOrWithoutProfile) {
    ModelFolderFixture fixture;
    platform::FakeKnownFolders folders;
    folders.roaming = fixture.root() / "roaming";
    platform::install_service<platform::KnownFolders>(&folders);
    const std::filesystem::path probe_data = fixture.root() / "probe";
    fixture.add_file(probe_data / "models" / "probe.gguf", 30 * mib);
    fixture.add_file(fixture.root() / "roaming" / "Voxtrellis" / "models" / "normal.gguf", 30 * mib);
    fixture.add_file(
        fixture.root() / "home" / ".cache" / "huggingface" / "hub" / "r" / "snapshots" / "v" / "cached.gguf", 30 * mib);
    struct Case {
        const char* data;  // VOXTRELLIS_DATA, nullptr: unset
        bool profile_known;
        std::vector<std::string> found;
    };
    const std::string probe = probe_data.string();
    // A non-empty VOXTRELLIS_DATA scans only its models folder and leaves the hub out. An empty
    // value acts like unset. Without a known home folder, the hub is skipped.
    const Case cases[] = {
        {probe.c_str(), true, {"probe.gguf@Voxtrellis-Ordner"}},
        {"", true, {"cached.gguf@HuggingFace-Cache", "normal.gguf@Voxtrellis-Ordner"}},
        {nullptr, true, {"cached.gguf@HuggingFace-Cache", "normal.gguf@Voxtrellis-Ordner"}},
        {nullptr, false, {"normal.gguf@Voxtrellis-Ordner"}},
    };
    for (const Case& c : cases) {
        if (c.data) {
            test_env::set("VOXTRELLIS_DATA", c.data);
        } else {
            test_env::unset("VOXTRELLIS_DATA");
        }
        folders.home = c.profile_known ? std::optional(fixture.root() / "home") : std::nullopt;
        // "cached.gguf" sorts before "normal.gguf", which gives the expected order.
        EXPECT_EQ(files_of(scan_models()), c.found) << (c.data ? c.data : "unset") << " " << c.profile_known;
    }
    // Clears the variable and the service so that later tests do not inherit this test's folders.
    test_env::unset("VOXTRELLIS_DATA");
    platform::install_service<platform::KnownFolders>(nullptr);
}

TEST(FindFoundModel, MatchesThePathExactly) {
    // Fields are given in the order path, name, file, size_mb, source.
    const std::vector<FoundModel> list{{"/m/One.gguf", "One", "One.gguf", 30, "Voxtrellis-Ordner"}};
    EXPECT_TRUE(find_found_model(list, "/m/One.gguf").has_value());
    // The path must match exactly: a difference in case alone finds nothing.
    EXPECT_FALSE(find_found_model(list, "/m/one.gguf").has_value());
}

}  // namespace
}  // namespace vox
