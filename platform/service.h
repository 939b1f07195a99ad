#pragma once
// The installed backend of each OS service. Start-up installs the real
// backend of the running OS, tests install doubles; the core only ever sees
// the interfaces declared in the headers beside this one.
#include <atomic>

#include "core/util/panic.h"

namespace vox::platform {

namespace detail {
template <class Service>
std::atomic<Service*>& service_slot() {
    static std::atomic<Service*> slot{nullptr};
    return slot;
}
}  // namespace detail

// The backend stays owned by the caller and must outlive every use.
template <class Service>
void install_service(Service* backend) {
    detail::service_slot<Service>().store(backend);
}

template <class Service>
bool has_service() {
    return detail::service_slot<Service>().load() != nullptr;
}

template <class Service>
Service& service() {
    Service* backend = detail::service_slot<Service>().load();
    if (!backend) panic("platform service used before a backend was installed");
    return *backend;
}

}  // namespace vox::platform
