#pragma once
// The installed applications the Apps tests see, in the process's private XDG tree:
//   full.desktop         Name, GenericName, a theme icon; text/plain
//   genericonly.desktop  GenericName alone; text/plain
//   nameless.desktop     neither name; text/plain, application/pdf, https
//   browser.desktop      Name; http, https
//   tools/kit.desktop    Name; in a sub-folder
// Nothing opens image/png. A helper captures what a logger writes.

#include "MBWShared2/Logging/Logging.h"
#include "Platform/Workspace/tests/XdgSandbox.h"

#include <spdlog/sinks/ringbuffer_sink.h>

#include <memory>
#include <string>
#include <vector>

namespace testing_support {

inline const QColor kFullIconColor(30, 140, 220);

inline const XdgSandbox& appsSandbox() {
    return XdgSandbox::instance([](const XdgSandbox& s) {
        XdgSandbox::write(s.applications() + QStringLiteral("/full.desktop"),
                          "[Desktop Entry]\nType=Application\nName=Full App\nName[de]=Volle App\n"
                          "GenericName=Generic Full\nIcon=apps-test-full\nExec=/bin/true %F\nMimeType=text/plain;\n");
        XdgSandbox::write(s.applications() + QStringLiteral("/genericonly.desktop"),
                          "[Desktop Entry]\nType=Application\nGenericName=Generic Only\nExec=/bin/true %f\n"
                          "MimeType=text/plain;\n");
        XdgSandbox::write(s.applications() + QStringLiteral("/nameless.desktop"),
                          "[Desktop Entry]\nType=Application\nExec=/bin/true %U\n"
                          "MimeType=text/plain;application/pdf;x-scheme-handler/https;\n");
        XdgSandbox::write(s.applications() + QStringLiteral("/browser.desktop"),
                          "[Desktop Entry]\nType=Application\nName=Browser\nExec=/bin/true %u\n"
                          "MimeType=x-scheme-handler/http;x-scheme-handler/https;\n");
        XdgSandbox::write(s.applications() + QStringLiteral("/tools/kit.desktop"),
                          "[Desktop Entry]\nType=Application\nName=Kit\nExec=/bin/true\n");
        XdgSandbox::write(s.applications() + QStringLiteral("/mimeinfo.cache"),
                          "[MIME Cache]\ntext/plain=full.desktop;nameless.desktop;genericonly.desktop;\n"
                          "application/pdf=nameless.desktop;\n"
                          "x-scheme-handler/http=browser.desktop;\n"
                          "x-scheme-handler/https=browser.desktop;nameless.desktop;\n");
        s.writeThemeIcon(QStringLiteral("apps-test-full"), 48, kFullIconColor);
    });
}

// Turns a logger's name on and collects its lines, as "[level] message", from then on (the logger keeps the
// collector).
class CapturedLog {
public:
    explicit CapturedLog(const std::shared_ptr<mbw::Logger>& logger)
        : sink_(std::make_shared<spdlog::sinks::ringbuffer_sink_mt>(64)) {
        sink_->set_pattern("[%l] %v"); // "[debug] message"
        mbw::Logging::setEnabled(true);
        mbw::Logging::shared()->loggingEnabled(*logger, true);
        logger->addDestination(sink_);
    }
    std::vector<std::string> lines() const { return sink_->last_formatted(); }
    // The lines that hold `text`.
    std::vector<std::string> linesWith(const std::string& text) const {
        std::vector<std::string> found;
        for (const std::string& line : lines()) {
            if (line.find(text) != std::string::npos)
                found.push_back(line);
        }
        return found;
    }

private:
    std::shared_ptr<spdlog::sinks::ringbuffer_sink_mt> sink_;
};

} // namespace testing_support
