#pragma once
// The models the program offers for download, built in.
#include <array>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "core/models/found_model.h"

namespace vox {

struct CatalogModel {
    const char* id;
    const char* name;
    const char* note;
    const char* repo;
    const char* file;
    const char* license;
    uint64_t bytes;
};

extern const std::array<CatalogModel, 2> CATALOG;

const CatalogModel* find_catalog_model(const std::string& id);

struct CatalogEntry {
    std::string id;
    std::string name;
    std::string note;
    uint64_t size_mb = 0;
    std::string license;
    std::string source;
    bool installed = false;
};

std::vector<CatalogEntry> list_catalog();

// The rows as the pages see them, marked installed when one of found has the
// row's file name (ASCII letters compared without case).
std::vector<CatalogEntry> catalog_entries(const std::array<CatalogModel, 2>& rows,
                                          const std::vector<FoundModel>& found);

nlohmann::ordered_json to_json(const CatalogEntry& entry);

}  // namespace vox
