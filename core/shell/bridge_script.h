#pragma once
// The page side of the bridge, the same script on every desktop host: it
// gives our pages window.__VOXTRELLIS__ with invoke (a promise answered by the
// core) and listen (the core's events). A host whose web view has no WebKit
// message handler defines window.__voxtrellisKanal first, an object whose
// senden(id, text) carries one call and hands its answer to
// window.__voxtrellisAnswer.

namespace vox {

extern const char* const bridge_script;

}  // namespace vox
