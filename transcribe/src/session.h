#pragma once
#include "model.h"
#include "recognizer.h"

struct transcribe_session {
    transcribe_model* model = nullptr;
    unsigned threads = 1;
    transcribe_abort_callback abort_callback = nullptr;
    void* abort_user = nullptr;
    transcribe_impl::RunResults results;
};
