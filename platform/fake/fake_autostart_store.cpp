#include "platform/fake/fake_autostart_store.h"

namespace vox::platform {

Result<void> FakeAutostartStore::add_entry(const std::string& name, const std::vector<std::string>& arguments) {
    std::lock_guard lock(mutex_);
    ++calls_;
    if (failure_) return err(*failure_);
    entries_[name] = arguments;
    return {};
}

Result<void> FakeAutostartStore::remove_entry(const std::string& name) {
    std::lock_guard lock(mutex_);
    ++calls_;
    if (failure_) return err(*failure_);
    entries_.erase(name);
    return {};
}

void FakeAutostartStore::fail_with(std::optional<std::string> error) {
    std::lock_guard lock(mutex_);
    failure_ = std::move(error);
}

std::map<std::string, std::vector<std::string>> FakeAutostartStore::entries() const {
    std::lock_guard lock(mutex_);
    return entries_;
}

int FakeAutostartStore::calls() const {
    std::lock_guard lock(mutex_);
    return calls_;
}

}  // namespace vox::platform
