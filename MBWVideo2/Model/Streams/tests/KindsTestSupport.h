/*
 * Provides helpers whose effect lasts as long as the object does: one turns logging on and gathers
 * the lines, the other owns a folder that goes away with it. The sink and the shared Logging
 * belong to the whole process, so two log captures must not overlap: the second would clear the
 * first one's lines, and whichever ends first would switch logging off for both.
 */
#pragma once
// Shared by the stream-kind tests: the video library's loggers captured, temporary files.

#include "MBWShared2/Logging/Logging.h"
#include "MBWVideo2/Logging/V2Logging.h"
#include "testing/CapturingLogSink.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSizeF>
#include <QString>
#include <QTemporaryDir>
#include <QUrl>
#include <QUuid>

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

namespace kinds_testing {

using LogLine = testing_support::LogLine;

// Captures what the video library's loggers write while a test runs.
class CapturedLogs {
public:
    // One sink serves the whole process, since loggers keep it as a destination across tests.
    static const std::shared_ptr<testing_support::CapturingLogSink>& sink() {
        static const auto instance = std::make_shared<testing_support::CapturingLogSink>();
        return instance;
    }

    // The shared Logging has to be in place before channels are enabled through it. Clearing comes
    // last, so a test starts without lines left by an earlier one.
    CapturedLogs() {
        mbw::Logging::setShared(std::make_shared<mbw::Logging>(std::nullopt)); // no log file
        mbw::Logging::setEnabled(true);
        for (const auto& logger : loggers())
            mbw::Logging::shared()->loggingEnabled(logger->identifier(), true);
        attachOnce();
        sink()->clear();
    }
    // Channels are switched off while the shared Logging they are reached through still exists.
    // The sink stays attached.
    ~CapturedLogs() {
        for (const auto& logger : loggers())
            mbw::Logging::shared()->loggingEnabled(logger->identifier(), false);
        mbw::Logging::setShared(nullptr);
    }

    std::vector<LogLine> lines() const { return sink()->lines(); }
    // Lines whose text contains `part`.
    std::size_t count(const std::string& part) const {
        // A single copy supplies both iterators; calling lines() for each would mix two vectors.
        const auto all = lines();
        return static_cast<std::size_t>(std::count_if(
            all.begin(), all.end(), [&](const LogLine& line) { return line.text.find(part) != std::string::npos; }));
    }
    void clear() { sink()->clear(); }

private:
    static std::vector<std::shared_ptr<mbw::Logger>> loggers() {
        using mbw::V2Logging;
        return {V2Logging::video(), V2Logging::mapping(), V2Logging::capture(), V2Logging::appCapturer(),
                V2Logging::avfCapture(), V2Logging::state()};
    }
    static void attachOnce() {
        // The static initialiser runs once per process. Attaching for each capture would deliver
        // every line several times and spoil the counts.
        static const bool attached = [] {
            for (const auto& logger : loggers())
                logger->addDestination(sink());
            return true;
        }();
        (void)attached;
    }
};

// A temporary folder with helpers to make files in it.
class TemporaryFiles {
public:
    QString path(const QString& relative) const { return root_.filePath(relative); }
    QUrl url(const QString& relative) const { return QUrl::fromLocalFile(path(relative)); }
    QString write(const QString& relative, const QByteArray& content = "bytes") const {
        const QString file = path(relative);
        // Creates parent folders, so a relative path may contain subfolders.
        QDir().mkpath(QFileInfo(file).path());
        QFile out(file);
        EXPECT_TRUE(out.open(QIODevice::WriteOnly));
        out.write(content);
        return file;
    }

private:
    QTemporaryDir root_;
};

} // namespace kinds_testing
