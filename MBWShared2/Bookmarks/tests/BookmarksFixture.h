#pragma once
// Real files under a temporary folder, which also serves as the user's home, and the bookmarks logger captured.

#include "MBWShared2/Bookmarks/BookmarkedURL.h"
#include "testing/QtPrinters.h"
#include "MBWShared2/Bookmarks/MovedFileSearch.h"
#include "MBWShared2/Logging/Logging.h"
#include "testing/CapturingLogSink.h"
#include "testing/ScopedEnvironment.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cstdio>

#include <memory>
#include <mutex>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

inline void PrintTo(const QUrl& url, std::ostream* os) { *os << url.toString().toStdString(); }
inline void PrintTo(const QByteArray& bytes, std::ostream* os) { *os << bytes.toStdString(); }

namespace mbw::testing {

using CapturingSink = testing_support::CapturingLogSink;
using LogLine = testing_support::LogLine;

class BookmarksFixture : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(root_.isValid());
        ASSERT_TRUE(QDir().mkpath(home()));
        homeVariable_.emplace("HOME", QFile::encodeName(home()));
        Logging::setShared(std::make_shared<Logging>(std::nullopt)); // no log file
        Logging::setEnabled(true);
        Logging::shared()->loggingEnabled("bookmarks", true);
        BookmarkedURL::logger()->addDestination(sink());
        sink()->clear();
        installSearch();
    }

public:
    // A new search that remembers nothing yet. Moved files are looked for when the test drains its queue; each
    // walk is counted.
    void installSearch() {
        searchQueue_ = std::make_shared<platform::ManualQueue>("bookmark search");
        walks_ = 0;
        lookedFor_ = 0;
        bookmarks::MovedFileSearch::setShared(std::make_shared<bookmarks::MovedFileSearch>(
            searchQueue_, home(),
            [this](const std::vector<bookmarks::FileRecord>& records, const QString& home,
                   const bookmarks::SearchLimits& limits) {
                ++walks_;
                lookedFor_ += records.size();
                return bookmarks::findMovedFiles(records, home, limits);
            }));
    }

    void TearDown() override {
        bookmarks::MovedFileSearch::setShared(nullptr);
        Logging::shared()->loggingEnabled("bookmarks", false);
        Logging::setShared(nullptr);
        homeVariable_.reset();
    }

public:

    static const std::shared_ptr<CapturingSink>& sink() {
        static const auto instance = std::make_shared<CapturingSink>();
        return instance;
    }
    std::vector<LogLine> logged() { return sink()->lines(); }

    QString path(const QString& relative) const { return root_.filePath(relative); }
    QString home() const { return path(QStringLiteral("home")); }

    // Makes the file (and its folders) with the given content; returns its path.
    QString write(const QString& relative, const QByteArray& content = "frames") const {
        const QString file = path(relative);
        EXPECT_TRUE(QDir().mkpath(QFileInfo(file).path()));
        QFile out(file);
        EXPECT_TRUE(out.open(QIODevice::WriteOnly));
        out.write(content);
        return file;
    }
    // rename(2): replaces what is at the destination, as a save that writes a new file and renames it does.
    bool move(const QString& fromRelative, const QString& toRelative) const {
        const QString to = path(toRelative);
        QDir().mkpath(QFileInfo(to).path());
        return ::rename(QFile::encodeName(path(fromRelative)).constData(), QFile::encodeName(to).constData()) == 0;
    }

protected:
    std::shared_ptr<platform::ManualQueue> searchQueue_;
    // Walks the search made, and the files they looked for in all.
    int walks_ = 0;
    std::size_t lookedFor_ = 0;

private:
    QTemporaryDir root_;
    std::optional<testing_support::ScopedEnvironment> homeVariable_;
};

} // namespace mbw::testing
