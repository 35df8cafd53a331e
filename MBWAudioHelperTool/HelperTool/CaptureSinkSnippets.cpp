/*
 * Builds both snippets from the same module name and arguments, so either server creates the same
 * sink: one as a plain load-module line, the other as one quoted string inside a pulse.cmd entry.
 */
#include "MBWAudioHelperTool/HelperTool/CaptureSinkSnippets.h"

#include "HelperCommon/CaptureSink/CaptureSink.h"

namespace mbw {

namespace {

const char* const kHeader = "# The Ovelta Vidmixer capture device. Installed by its helper tool; removed with it.\n";

// A string of PipeWire's configuration language (a JSON superset): quotes and backslashes escaped.
std::string configString(const std::string& text) {
    std::string quoted = "\"";
    for (char c : text) {
        // Turns a"b into "a\"b"; unescaped, a quote in the arguments would end the string early.
        if (c == '"' || c == '\\')
            quoted += '\\';
        quoted += c;
    }
    return quoted + "\"";
}

} // namespace

std::string pulseAudioSnippet() {
    return std::string(kHeader) + "load-module " + kCaptureSinkModule + " " + captureSinkModuleArguments() + "\n";
}

std::string pipeWirePulseSnippet() {
    return std::string(kHeader) + "pulse.cmd = [\n    { cmd = \"load-module\" args = " +
           configString(std::string(kCaptureSinkModule) + " " + captureSinkModuleArguments()) +
           " flags = [ \"nofail\" ] }\n]\n";
}

} // namespace mbw
