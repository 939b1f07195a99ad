/*
 * Checks the catalogue rows built from CATALOG: their JSON form as the pages get it, the installed
 * flag derived from a scan of the fixture's models folder and hub cache, and lookup of a row by
 * id.
 */
#include "core/models/catalog.h"

#include <gtest/gtest.h>

#include "core/models/model_scan.h"
#include "tests/models/model_folder_fixture.h"

namespace vox {
namespace {

using test::ModelFolderFixture;
constexpr uint64_t mib = ModelFolderFixture::mib;

// Scans the fixture's folders and returns one installed flag per catalogue row, in CATALOG order:
// vevovivoz first, canary second.
std::vector<bool> installed_flags(const ModelFolderFixture& fixture) {
    std::vector<bool> flags;
    for (const CatalogEntry& entry : catalog_entries(CATALOG, scan_model_folders(fixture.models(), fixture.hub()))) {
        flags.push_back(entry.installed);
    }
    return flags;
}

TEST(Catalog, RowsAsThePagesSeeThem) {
    const std::vector<CatalogEntry> entries = catalog_entries(CATALOG, {});
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(to_json(entries[0]).dump(),
              R"({"id":"vevovivoz","name":"Parakeet Vevovivoz","note":"Deutsch. Beste Wahl für deutsche Diktate.",)"
              R"("size_mb":705,"license":"CC BY 4.0","source":"voxtrellis/parakeet-vevovivoz-gguf","installed":false})");
    EXPECT_EQ(entries[1].id, "canary");
    EXPECT_EQ(entries[1].size_mb, 208u);
    EXPECT_EQ(entries[1].source, "voxtrellis/canary-180m-flash-gguf");
    EXPECT_FALSE(entries[1].installed);
}

TEST(Catalog, InstalledFlagsFollowTheFoundFiles) {
    struct Case {
        const char* label;
        std::function<void(const ModelFolderFixture&)> lay_out;
        std::vector<bool> flags;
    };
    // The cases show that file names match regardless of case, that a file in the hub cache
    // counts, and that a ".part" file does not. A file one byte short of 20 MiB does not count
    // while 30 MiB does, and a file marks only its own row.
    const Case cases[] = {
        {"upper-case name", [](auto& f) { f.add_model("PARAKEET-VEVOVIVOZ-Q8_0.GGUF", 30 * mib); }, {true, false}},
        {"hub cache", [](auto& f) { f.add_cached("models--v--p", "r", "parakeet-vevovivoz-Q8_0.gguf", 30 * mib); },
         {true, false}},
        {"unfinished download", [](auto& f) { f.add_model("canary-180m-flash-Q8_0.gguf.part", 30 * mib); },
         {false, false}},
        {"too small", [](auto& f) { f.add_model("parakeet-vevovivoz-Q8_0.gguf", 20 * mib - 1); }, {false, false}},
        {"canary", [](auto& f) { f.add_model("canary-180m-flash-Q8_0.gguf", 30 * mib); }, {false, true}},
    };
    for (const Case& c : cases) {
        ModelFolderFixture fixture;
        c.lay_out(fixture);
        EXPECT_EQ(installed_flags(fixture), c.flags) << c.label;
    }
}

// The lookup is exact: "Vevovivoz" finds nothing although a row has the id "vevovivoz".
TEST(Catalog, FindsRowsByExactId) {
    ASSERT_NE(find_catalog_model("canary"), nullptr);
    EXPECT_EQ(find_catalog_model("canary")->bytes, 218447648u);
    EXPECT_EQ(find_catalog_model("Vevovivoz"), nullptr);
}

}  // namespace
}  // namespace vox
