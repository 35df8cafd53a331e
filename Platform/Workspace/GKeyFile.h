#pragma once
// An owned GLib key file, as desktop entries and icon theme indexes are read.
#include <glib.h>

#include <memory>

namespace platform {

struct KeyFileDeleter {
    void operator()(GKeyFile* file) const { g_key_file_free(file); }
};
using KeyFile = std::unique_ptr<GKeyFile, KeyFileDeleter>;

} // namespace platform
