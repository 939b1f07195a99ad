// Each thread's buffers hang off a key of the threads library, whose
// destructor frees them when the thread ends; a thread-local pointer only
// finds them fast. They are no C++ thread-local objects with destructors:
// MinGW's emulated thread-local storage frees such an object's memory before
// its destructor runs at the thread's end, so the destructor of a vector
// read its pointers from freed memory and freed whatever it found there (an
// occasional crash when a pool's workers ended, on a model's unload or a
// change of the thread count). The key's destructor gets the buffers'
// address passed in and reads no thread-local storage.
#include <pthread.h>

#include <array>
#include <memory>
#include <new>

#include "tensor_ops.h"

namespace transcribe_math {
namespace {

struct Scratch {
    std::array<std::vector<std::byte>, static_cast<std::size_t>(ScratchUse::count)> buffers;
};

void free_scratch(void* scratch) { delete static_cast<Scratch*>(scratch); }

pthread_key_t scratch_key() {
    static const pthread_key_t key = [] {
        pthread_key_t made;
        if (pthread_key_create(&made, free_scratch) != 0) throw std::bad_alloc();
        return made;
    }();
    return key;
}

thread_local Scratch* own_scratch = nullptr;

}  // namespace

void* thread_scratch_bytes(ScratchUse use, std::size_t bytes) {
    if (own_scratch == nullptr) {
        auto scratch = std::make_unique<Scratch>();
        if (pthread_setspecific(scratch_key(), scratch.get()) != 0) throw std::bad_alloc();
        own_scratch = scratch.release();
    }
    std::vector<std::byte>& buffer = own_scratch->buffers[static_cast<std::size_t>(use)];
    if (buffer.size() < bytes) buffer.resize(bytes);
    return buffer.data();
}

}  // namespace transcribe_math
