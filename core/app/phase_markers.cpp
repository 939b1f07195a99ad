#include "core/app/phase_markers.h"

namespace vox {

std::string_view phase_marker_label(PhaseMarker marker) {
    switch (marker) {
        case PhaseMarker::preview: return "Vorschau";
        case PhaseMarker::controller: return "Steuerung";
        case PhaseMarker::audio: return "Ton";
        case PhaseMarker::engine: return "Engine";
        case PhaseMarker::hook: return "Hook";
    }
    return "?";
}

PhaseMarkers& phase_markers() {
    static PhaseMarkers markers;
    return markers;
}

}  // namespace vox
