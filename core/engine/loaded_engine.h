#pragma once
// The model the engine thread holds, with its session. Members are released
// in reverse order: the session first, then the model, then the information.
#include "core/engine/engine_types.h"
#include "core/engine/model.h"
#include "core/engine/session.h"

namespace vox {

struct LoadedEngine {
    EngineInfo info;
    Model model;
    Session session;
};

}  // namespace vox
