#pragma once
// The project's private PulseAudio server (scripts/test-pulse) for the tests
// of one program: started once, its client settings put into the environment.
#include <stdio.h>
#include <stdlib.h>

#include <filesystem>
#include <string>

namespace vox::test {

class TestPulse {
public:
    // False when no server could be started (no pulseaudio installed).
    bool start() {
        std::string pattern = (std::filesystem::temp_directory_path() / "vox-dictation-pulse-XXXXXX").string();
        if (!mkdtemp(pattern.data())) return false;
        dir_ = pattern;
        FILE* out = popen((script() + " start " + dir_.string() + " 2>/dev/null").c_str(), "r");
        if (!out) return false;
        char line[4096];
        int settings = 0;
        while (fgets(line, sizeof line, out)) {
            std::string text(line);
            while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
            const std::size_t eq = text.find('=');
            if (eq == std::string::npos) continue;
            setenv(text.substr(0, eq).c_str(), text.substr(eq + 1).c_str(), 1);
            ++settings;
        }
        return pclose(out) == 0 && settings > 0;
    }

    void stop() {
        if (dir_.empty()) return;
        const std::string command = script() + " stop " + dir_.string();
        (void)std::system(command.c_str());
        dir_.clear();
    }

private:
    static std::string script() { return std::string("bash ") + VOX_SOURCE_DIR + "/scripts/test-pulse"; }

    std::filesystem::path dir_;
};

}  // namespace vox::test
