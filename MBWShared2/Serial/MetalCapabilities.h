#pragma once
// Whether the renderer can run on this machine. Any thread.

namespace mbw {

class MetalCapabilities {
public:
    // Our layer renderer draws in software, so it runs wherever the program does.
    static bool canRunMetal();
};

} // namespace mbw
