/*
 * Holds the two built-in downloadable models and turns them into entries for the pages.
 * catalog_entries pairs each row with the model files that scan_models found, and marks a row
 * installed when a file name matches with ASCII case ignored. list_catalog runs it over CATALOG,
 * and to_json gives each entry's fields in a fixed key order.
 */
#include "core/models/catalog.h"

#include <algorithm>
#include <string_view>

#include "core/models/model_scan.h"

namespace vox {

// Sizes are exact byte counts. download.cpp checks a finished file against them, and
// catalog_entries shows them in whole MiB, rounded down: 218447648 / 1048576 gives 208.
const std::array<CatalogModel, 2> CATALOG{{
    {"vevovivoz", "Parakeet Vevovivoz", "Deutsch. Beste Wahl für deutsche Diktate.",
     "voxtrellis/parakeet-vevovivoz-gguf", "parakeet-vevovivoz-Q8_0.gguf", "CC BY 4.0", 739508640},
    {"canary", "Canary 180M Flash", "Deutsch, Englisch, Französisch, Spanisch. Klein und schnell.",
     "voxtrellis/canary-180m-flash-gguf", "canary-180m-flash-Q8_0.gguf", "CC BY 4.0", 218447648},
}};

namespace {

char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool equal_ignoring_ascii_case(std::string_view a, std::string_view b) {
    // The four-iterator std::equal returns false when the lengths differ, so "a.gguf" never
    // matches "a.gguf.part".
    return std::equal(a.begin(), a.end(), b.begin(), b.end(),
                      [](char x, char y) { return ascii_lower(x) == ascii_lower(y); });
}

bool is_installed(const CatalogModel& row, const std::vector<FoundModel>& found) {
    return std::any_of(found.begin(), found.end(),
                       [&](const FoundModel& model) { return equal_ignoring_ascii_case(model.file, row.file); });
}

}  // namespace

// The id must match exactly, case included. The pointer refers into CATALOG, which lives for the
// whole program; an unknown id gives null.
const CatalogModel* find_catalog_model(const std::string& id) {
    for (const CatalogModel& row : CATALOG) {
        if (id == row.id) return &row;
    }
    return nullptr;
}

std::vector<CatalogEntry> catalog_entries(const std::array<CatalogModel, 2>& rows,
                                          const std::vector<FoundModel>& found) {
    std::vector<CatalogEntry> entries;
    for (const CatalogModel& row : rows) {
        entries.push_back({row.id, row.name, row.note, row.bytes / (1024 * 1024), row.license, row.repo,
                           is_installed(row, found)});
    }
    return entries;
}

std::vector<CatalogEntry> list_catalog() { return catalog_entries(CATALOG, scan_models()); }

nlohmann::ordered_json to_json(const CatalogEntry& entry) {
    return {{"id", entry.id},           {"name", entry.name},     {"note", entry.note},
            {"size_mb", entry.size_mb}, {"license", entry.license}, {"source", entry.source},
            {"installed", entry.installed}};
}

}  // namespace vox
