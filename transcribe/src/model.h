#pragma once
#include <memory>
#include <vector>

#include "devices.h"
#include "model_description.h"
#include "recognizer.h"

struct transcribe_model {
    transcribe_impl::ModelDescription description;
    const transcribe_device* device = nullptr;
    std::vector<const char*> language_tags;  // point into description.languages
    std::unique_ptr<transcribe_impl::Recognizer> recognizer;
};
