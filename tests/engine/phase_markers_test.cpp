#include "core/app/phase_markers.h"

#include <gtest/gtest.h>

#include <thread>

namespace vox {
namespace {

TEST(PhaseMarkers, LabelsInPrintOrder) {
    std::string labels;
    for (PhaseMarker marker : all_phase_markers) labels += std::string(phase_marker_label(marker)) + " ";
    EXPECT_EQ(labels, "Vorschau Steuerung Ton Engine Hook ");
}

TEST(PhaseMarkers, CellsKeepTheirLastValueAndAreIndependent) {
    PhaseMarkers markers;
    for (PhaseMarker marker : all_phase_markers) EXPECT_EQ(markers.get(marker), 0u);
    markers.set(PhaseMarker::audio, 8);
    markers.set(PhaseMarker::hook, 2);
    EXPECT_EQ(markers.get(PhaseMarker::audio), 8u);
    EXPECT_EQ(markers.get(PhaseMarker::hook), 2u);
    EXPECT_EQ(markers.get(PhaseMarker::engine), 0u);
}

// Written by worker threads and read by the watchdog without a lock.
TEST(PhaseMarkers, WritersAndReaderNeedNoLock) {
    PhaseMarkers& markers = phase_markers();
    std::thread writer([&] {
        for (std::uint32_t i = 0; i < 1000; ++i) markers.set(PhaseMarker::preview, i % 8);
    });
    std::uint32_t seen = 0;
    for (int i = 0; i < 1000; ++i) seen = std::max(seen, markers.get(PhaseMarker::preview));
    writer.join();
    EXPECT_LT(seen, 8u);
    EXPECT_EQ(&phase_markers(), &markers) << "one process-wide record";
}

}  // namespace
}  // namespace vox
