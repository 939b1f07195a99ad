#pragma once
// Autostart entries kept in memory; a test can make every call fail.
#include <map>
#include <mutex>
#include <optional>

#include "platform/autostart_store.h"

namespace vox::platform {

class FakeAutostartStore final : public AutostartStore {
public:
    Result<void> add_entry(const std::string& name, const std::vector<std::string>& arguments) override;
    Result<void> remove_entry(const std::string& name) override;

    void fail_with(std::optional<std::string> error);
    std::map<std::string, std::vector<std::string>> entries() const;
    int calls() const;

private:
    mutable std::mutex mutex_;
    std::map<std::string, std::vector<std::string>> entries_;
    std::optional<std::string> failure_;
    int calls_ = 0;
};

}  // namespace vox::platform
