// Build step: writes the capture sink's audio-server snippets into the folder named by its one argument.
#include "MBWAudioHelperTool/HelperTool/CaptureSinkSnippets.h"

#include <filesystem>
#include <fstream>
#include <iostream>

namespace {

bool write(const std::filesystem::path& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
    // Closing flushes the buffered text, so a failure at that point still shows in the stream
    // state tested next.
    out.close();
    if (!out) {
        std::cerr << "MakeCaptureSinkSnippets: cannot write " << path << "\n";
        return false;
    }
    return true;
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::cerr << "usage: MakeCaptureSinkSnippets FOLDER\n";
        return 2;
    }
    const std::filesystem::path folder(argv[1]);
    std::error_code error;
    // The error is not read here: a folder that could not be made shows up as a failed open in
    // write(). A folder that already exists is no error.
    std::filesystem::create_directories(folder, error);
    // The first failure stops the second write.
    const bool written = write(folder / mbw::kPulseAudioSnippetName, mbw::pulseAudioSnippet()) &&
                         write(folder / mbw::kPipeWirePulseSnippetName, mbw::pipeWirePulseSnippet());
    return written ? 0 : 1;
}
