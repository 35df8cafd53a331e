/*
 * Checks that stored settings survive in memory, in the file and across instances, and that odd or
 * damaged files do not cost data. The fixture gives each test its own temporary folder, and most
 * tests write through one UserDefaults and read through a second one. Reading a copy of the file
 * under a new name forces the text to be parsed again, where the original path may be answered
 * from a cache in the process. CapturedWarnings swaps the Qt message handler to see what is logged
 * about unreadable lines. The last test changes process-wide state, the main bundle, an
 * environment variable and the standard domain, and puts it back at its end.
 */
#include "Platform/Foundation/UserDefaults.h"

#include "Platform/Foundation/Bundle.h"

#include <QDir>
#include <QFile>
#include <QSettings>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cmath>
#include <mutex>
#include <thread>
#include <vector>

namespace platform {
namespace {

// Collects what the defaults write to the log while it lives.
class CapturedWarnings {
public:
    // The instance is published before the handler goes in, so the first message already finds a
    // place to go. There is a single slot for the current instance, so two of these must not live
    // at the same time.
    CapturedWarnings() {
        std::lock_guard lock(mutex());
        current() = this;
        previous_ = qInstallMessageHandler(&CapturedWarnings::handle);
    }
    // The reverse of the constructor: the old handler is back before the slot is cleared. A
    // message already on its way into handle() then finds either the live instance or null, and
    // null drops it.
    ~CapturedWarnings() {
        qInstallMessageHandler(previous_);
        std::lock_guard lock(mutex());
        current() = nullptr;
    }
    // Takes the lock because a message may be added from another thread meanwhile. Gives an empty
    // string when nothing was logged.
    QString text() const {
        std::lock_guard lock(mutex());
        return messages_.join(QLatin1Char('\n'));
    }

private:
    // A function-local static is initialized on first use, and safely if several threads get there
    // together.
    static std::mutex& mutex() {
        static std::mutex instance;
        return instance;
    }
    // Returns a reference to the pointer so that the constructor and destructor can assign it.
    // Access it with the mutex held.
    static CapturedWarnings*& current() {
        static CapturedWarnings* instance = nullptr;
        return instance;
    }
    // Static because Qt takes a plain function pointer, so the instance has to be found through
    // current(). Messages of all types are collected, and none are passed on to the previous
    // handler.
    static void handle(QtMsgType, const QMessageLogContext&, const QString& message) {
        std::lock_guard lock(mutex());
        if (current())
            current()->messages_.append(message);
    }

    // What qInstallMessageHandler returned, kept so that the destructor can put it back.
    QtMessageHandler previous_ = nullptr;
    QStringList messages_;
};

// GoogleTest builds a new fixture for each test, so files made in one test are not seen by
// another.
class UserDefaultsTest : public ::testing::Test {
protected:
    QString path(const QString& relative) const { return dir_.filePath(relative); }

    // Reads the raw bytes from disk, past any settings cache. A file that cannot be opened gives
    // an empty result, the same as an empty file.
    QByteArray fileText(const QString& file) const {
        QFile f(file);
        if (!f.open(QIODevice::ReadOnly))
            return {};
        return f.readAll();
    }

    // Creates the parent folders first and replaces any earlier content. A failed ASSERT leaves
    // this helper but not the calling test. The file is closed, and so flushed, when f goes out of
    // scope.
    void writeFile(const QString& file, const QByteArray& text) const {
        QDir().mkpath(QFileInfo(file).path());
        QFile f(file);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(text);
    }

    // QSettings shares one cache per file within a process, so a copy under a new name is what another
    // process would read from disk: text only.
    QString copyOf(const QString& file, const QString& copyName) const {
        // QFile::copy does not overwrite, so a copy name can be used once per test; tests that
        // copy in a loop put a number in the name.
        const QString copy = path(copyName);
        EXPECT_TRUE(QFile::copy(file, copy));
        return copy;
    }

    // Removes the folder and its contents when the fixture is destroyed.
    QTemporaryDir dir_;
};

TEST_F(UserDefaultsTest, ValuesRoundTripThroughAnotherInstanceAndFromDisk) {
    const QString file = path("domain/defaults.conf");
    {
        UserDefaults writer(file);
        EXPECT_TRUE(writer.setValue("flag", true));
        // Needs more than 32 bits, so a getter that went through int would lose it.
        EXPECT_TRUE(writer.setValue("count", qint64(1) << 40));
        EXPECT_TRUE(writer.setValue("rate", 0.1));
        EXPECT_TRUE(writer.setValue("name", QStringLiteral("Ovelta, \"quoted\" @home")));
        // The comma and the empty last item are the hard cases, since the INI format itself uses
        // commas to separate list items.
        EXPECT_TRUE(writer.setValue("list", QStringList{"A1", "b, c", ""}));
        // A list of one item looks like a plain string in INI text, and an empty list looks like
        // no value; both must come back as lists.
        EXPECT_TRUE(writer.setValue("one", QStringList{"only"}));
        EXPECT_TRUE(writer.setValue("none", QStringList{}));
        EXPECT_TRUE(writer.setValue("window frame Ovelta Vidmixer Picker", QStringLiteral("0 0 640 480")));
    }
    // The first pass may be served from the process cache, the second has to parse the text, so
    // types kept only in memory would show up there.
    for (const QString& reading : {file, copyOf(file, "copy.conf")}) {
        SCOPED_TRACE(reading.toStdString());
        UserDefaults reader(reading);
        EXPECT_TRUE(reader.boolForKey("flag"));
        EXPECT_EQ(reader.integerForKey("count"), qint64(1) << 40);
        EXPECT_EQ(reader.doubleForKey("rate"), 0.1);
        EXPECT_EQ(reader.stringForKey("name"), QStringLiteral("Ovelta, \"quoted\" @home"));
        EXPECT_EQ(reader.stringListForKey("list"), (QStringList{"A1", "b, c", ""}));
        EXPECT_EQ(reader.stringListForKey("one"), QStringList{"only"});
        EXPECT_EQ(reader.stringListForKey("none"), QStringList{});
        EXPECT_EQ(reader.stringForKey("window frame Ovelta Vidmixer Picker"), QStringLiteral("0 0 640 480"));

        // With registered defaults the untyped value comes back in the default's type.
        reader.registerDefaults({{"flag", false}, {"count", 0}, {"rate", 1.0}, {"one", QStringList{}},
                                 {"none", QStringList{"x"}}});
        EXPECT_EQ(reader.value("flag"), QVariant(true));
        EXPECT_EQ(reader.value("count").toLongLong(), qint64(1) << 40);
        EXPECT_EQ(reader.value("rate"), QVariant(0.1));
        EXPECT_EQ(reader.value("one"), QVariant(QStringList{"only"}));
        // An empty list is a stored value, not a missing one.
        EXPECT_EQ(reader.value("none"), QVariant(QStringList{}));
    }
}

TEST_F(UserDefaultsTest, RegisteredDefaultsAreUsedButNeverWritten) {
    const QString file = path("defaults.conf");
    UserDefaults defaults(file);
    defaults.registerDefaults({{"kAllowStatisticsCollection", true},
                               {"kApplicationLaunchCount", 0},
                               {"kMBWAudioCaptureNominalSampleRate", 48000.0},
                               {"kDevelopmentMachineSerialNumbers", QStringList{}}});

    EXPECT_TRUE(defaults.boolForKey("kAllowStatisticsCollection"));
    EXPECT_EQ(defaults.doubleForKey("kMBWAudioCaptureNominalSampleRate"), 48000.0);
    EXPECT_EQ(defaults.stringListForKey("kDevelopmentMachineSerialNumbers"), QStringList{});
    // A registered default answers the getters but does not count as contained; that is reserved
    // for stored values.
    EXPECT_FALSE(defaults.contains("kAllowStatisticsCollection"));
    // Keys nobody registered or stored.
    EXPECT_FALSE(defaults.value("unknown").isValid());
    // For an unknown key the bool and number getters give false and 0, while the string and list
    // getters give nullopt, so there a missing key differs from an empty value.
    EXPECT_FALSE(defaults.boolForKey("unknown"));
    EXPECT_EQ(defaults.integerForKey("unknown"), 0);
    EXPECT_EQ(defaults.stringForKey("unknown"), std::nullopt);
    EXPECT_EQ(defaults.stringListForKey("unknown"), std::nullopt);

    // Storing one key makes the file appear, which gives the checks below a real text in which the
    // other defaults must be absent.
    ASSERT_TRUE(defaults.setValue("kApplicationLaunchCount", 4));
    const QByteArray text = fileText(file);
    EXPECT_TRUE(text.contains("kApplicationLaunchCount")) << text.constData();
    EXPECT_FALSE(text.contains("kAllowStatisticsCollection")) << text.constData();
    EXPECT_FALSE(text.contains("48000")) << text.constData();

    // Defaults belong to the instance that registered them: a second instance on the same file
    // knows nothing of them.
    UserDefaults other(file);
    EXPECT_FALSE(other.contains("kAllowStatisticsCollection"));
    EXPECT_FALSE(other.value("kAllowStatisticsCollection").isValid());
}

TEST_F(UserDefaultsTest, RemovalFallsBackToTheDefaultAndIsWrittenAtOnce) {
    const QString file = path("defaults.conf");
    UserDefaults defaults(file);
    defaults.registerDefaults({{"kAllowStatisticsCollection", true}});

    // The stored false is the opposite of the registered true, so the getter's answer shows which
    // of the two was used.
    ASSERT_TRUE(defaults.setValue("kAllowStatisticsCollection", false));
    EXPECT_FALSE(defaults.boolForKey("kAllowStatisticsCollection"));
    EXPECT_TRUE(defaults.contains("kAllowStatisticsCollection"));
    // Read straight from disk after the call, with no sync or destruction in between: the setter
    // has written by the time it returns.
    EXPECT_TRUE(fileText(file).contains("kAllowStatisticsCollection=false"));

    ASSERT_TRUE(defaults.removeObject("kAllowStatisticsCollection"));
    EXPECT_TRUE(defaults.boolForKey("kAllowStatisticsCollection"));
    EXPECT_FALSE(defaults.contains("kAllowStatisticsCollection"));
    EXPECT_FALSE(fileText(file).contains("kAllowStatisticsCollection"));

    // Storing an invalid value is a removal too.
    ASSERT_TRUE(defaults.setValue("kAllowStatisticsCollection", false));
    ASSERT_TRUE(defaults.setValue("kAllowStatisticsCollection", QVariant()));
    EXPECT_FALSE(defaults.contains("kAllowStatisticsCollection"));
    EXPECT_TRUE(defaults.boolForKey("kAllowStatisticsCollection"));
}

// Text in a file written by hand (or by another program) is read as the platform reads stored text.
TEST_F(UserDefaultsTest, StoredTextIsConvertedByTheTypedGetters) {
    // One stored text and what each typed getter should make of it.
    struct Case {
        const char* text;
        bool asBool;
        qint64 asInteger;
        double asDouble;
    };
    // A text is true here if it is a word for yes or starts with a nonzero number. Number parsing
    // stops at the first character that does not fit, so "2.5e3" is 2 as an integer but 2500 as a
    // double, and "-12abc" is -12. An integer that is too large is held at the qint64 maximum;
    // text with no number gives 0.
    const std::vector<Case> cases = {
        {"true", true, 0, 0.0},
        {"false", false, 0, 0.0},
        {"YES", true, 0, 0.0},
        {"no", false, 0, 0.0},
        {"1", true, 1, 1.0},
        {"0", false, 0, 0.0},
        {"007", true, 7, 7.0},
        {"  -12abc", true, -12, -12.0},
        {"3.75", true, 3, 3.75},
        {"2.5e3", true, 2, 2500.0},
        {"1e+300", true, 1, 1e300},
        {"99999999999999999999", true, std::numeric_limits<qint64>::max(), 1e20},
        {"", false, 0, 0.0},
        {"abc", false, 0, 0.0},
    };
    QByteArray text = "[General]\n";
    // Keys are k0, k1 and so on by position, and the loop below builds them the same way.
    for (std::size_t i = 0; i < cases.size(); ++i)
        text += "k" + QByteArray::number(qulonglong(i)) + "=" + QByteArray(cases[i].text) + "\n";
    const QString file = path("handwritten.conf");
    writeFile(file, text);

    UserDefaults defaults(file);
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const QString key = QStringLiteral("k%1").arg(i);
        SCOPED_TRACE(cases[i].text);
        EXPECT_EQ(defaults.boolForKey(key), cases[i].asBool);
        EXPECT_EQ(defaults.integerForKey(key), cases[i].asInteger);
        EXPECT_DOUBLE_EQ(defaults.doubleForKey(key), cases[i].asDouble);
        // Blanks around a stored value are not part of it, so the row with leading spaces reads
        // back as "-12abc".
        EXPECT_EQ(defaults.stringForKey(key), QString::fromUtf8(cases[i].text).trimmed());
    }
}

// Whole numbers under a key whose default is a whole number read as 64-bit integers; a fraction is not cut to one,
// whether it was stored in this process (a double) or read back from disk (text).
TEST_F(UserDefaultsTest, ANumberStoredUnderAnIntegerDefaultKeepsItsFraction) {
    // The expectation is a double for all rows, so whole numbers, fractions and stored text can
    // share one comparison.
    struct Row {
        const char* key;
        QVariant registered;
        QVariant stored;
        double expected;
    };
    // The last row is the opposite mix, a whole number stored under a fractional default. The rows
    // with QStringLiteral store text, so they are converted even within the writing process.
    const Row rows[] = {
        {"volume", 1, 0.5, 0.5},
        {"offset", 0, -2.25, -2.25},
        {"gain", qint64(1), 0.001, 0.001},
        {"scaled", 1, 2.5e3, 2500.0},
        {"textFraction", 1, QStringLiteral("0.75"), 0.75},
        {"count", 1, 7, 7.0},
        {"large", 0, qint64(1) << 60, double(qint64(1) << 60)},
        {"textWhole", 1, QStringLiteral("12abc"), 12.0},
        {"rate", 1.0, 3, 3.0},
    };
    const QString file = path("numbers.conf");
    UserDefaults writer(file);
    for (const Row& row : rows) {
        // Registered before the value is stored, so the writer knows the default's type from the
        // start. The reader below gets the same registrations.
        writer.registerDefaults({{row.key, row.registered}});
        ASSERT_TRUE(writer.setValue(row.key, row.stored));
    }
    // The writer is still alive here, so the copy is complete only because setValue writes before
    // it returns.
    UserDefaults reader(copyOf(file, "numbers-copy.conf"));
    for (const Row& row : rows)
        reader.registerDefaults({{row.key, row.registered}});

    for (const Row& row : rows) {
        // Both instances have to agree: one may still hold the original double or integer, the
        // other has nothing but text.
        for (const UserDefaults* defaults : {&writer, &reader}) {
            SCOPED_TRACE(std::string(row.key) + (defaults == &writer ? " in this process" : " from disk"));
            const QVariant value = defaults->value(row.key);
            EXPECT_EQ(value.toDouble(), row.expected) << value.toString().toStdString();
            // Exact comparison is fine: the value at 2 to the power of 60 fits a double exactly,
            // and the integer check below cuts toward zero, so 0.5 gives 0 and -2.25 gives -2.
            EXPECT_EQ(defaults->doubleForKey(row.key), row.expected);
            // The integer getter still gives the whole part, as the platform's does.
            EXPECT_EQ(defaults->integerForKey(row.key), qint64(row.expected));
        }
    }
    // A whole number under an integer default stays an integer (no precision lost to a double).
    EXPECT_EQ(reader.value("large").typeId(), QMetaType::LongLong);
    // A double would hold this power of two as well, so it is the type check above that tells an
    // integer from a double.
    EXPECT_EQ(reader.value("large").toLongLong(), qint64(1) << 60);
}

// A line the INI reader cannot read would be left out when the file is next written, and a read error would stick
// to the settings object and fail every later write. Each such file: the line is reported in the log, the write
// succeeds, the file as it was is kept aside, and every readable key survives.
TEST_F(UserDefaultsTest, UnreadableLinesAreReportedAndKeptAsideAndDoNotFailTheNextWrites) {
    // The text is kept as bytes so that it can be compared exactly with the copy kept aside. An
    // empty list of unreadable lines marks a file that must cause neither a report nor a copy.
    struct Row {
        const char* name;
        QByteArray text;
        QList<QByteArray> unreadable;
    };
    // In "key;note=x" the semicolon starts a comment, which leaves "key" without an equals sign.
    // The two-bad-lines row has no section header and its keys still count as general ones. In the
    // last row the semicolons are quoted or escaped, and a quoted value runs over a line break, so
    // a check that looked at single lines alone would report it wrongly.
    const Row rows[] = {
        {"a line without an equals sign", "[General]\ngood=1\nthis line has no equals\nlast=2\n",
         {"this line has no equals"}},
        {"an unclosed section", "[General]\ngood=1\nlast=2\n[broken\n", {"[broken"}},
        {"a key cut short by a comment", "[General]\ngood=1\nkey;note=x\nlast=2\n", {"key"}},
        {"two bad lines", "good=1\nfirst bad\nlast=2\nsecond bad\n", {"first bad", "second bad"}},
        {"comments, quotes and escapes are all readable",
         "; a note\n[General]\ngood=1\nquoted=\"a;b=c\"\nescaped=x\\;y\nmulti=\"one\ntwo\"\nlast=2\n", {}},
    };
    int index = 0;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // The index goes up here, so the first row uses folder row0 but the copies probe1 and
        // written1. A new folder per row also keeps one row's cached settings and kept copies away
        // from the next.
        const QString file = path(QStringLiteral("row%1/defaults.conf").arg(index++));
        writeFile(file, row.text);
        {
            // The INI reader itself agrees about the file (read from a copy: it caches what it reads per file).
            QSettings reader(copyOf(file, QStringLiteral("probe%1.conf").arg(index)), QSettings::IniFormat);
            (void)reader.allKeys();
            // Compares two conditions: the reader must report a format error exactly when the row
            // lists unreadable lines. This ties the table to what QSettings does.
            EXPECT_EQ(reader.status() == QSettings::FormatError, !row.unreadable.isEmpty());
        }

        // Has to exist before the defaults are opened, because the report is expected on opening;
        // it is checked before anything is written.
        CapturedWarnings warnings;
        UserDefaults defaults(file);
        for (const QByteArray& line : row.unreadable)
            EXPECT_TRUE(warnings.text().contains(QString::fromUtf8(line))) << warnings.text().toStdString();
        EXPECT_TRUE(defaults.setValue("added", 5));
        // A second write shows that the first did not leave an error behind and that no second
        // copy is made.
        EXPECT_TRUE(defaults.setValue("again", 6));

        const QString aside = file + ".unreadable";
        if (row.unreadable.isEmpty()) {
            EXPECT_FALSE(QFile::exists(aside));
            EXPECT_EQ(warnings.text(), QString());
        } else {
            // The copy must equal the original byte for byte, without the added key, so it has to
            // be made before the first write changes the file.
            EXPECT_EQ(fileText(aside), row.text);
            EXPECT_FALSE(QFile::exists(file + ".unreadable-2")) << "kept aside once, not once per write";
        }
        // The copy is taken after both writes, so this finds old and new keys together in the text
        // on disk.
        UserDefaults reader(copyOf(file, QStringLiteral("written%1.conf").arg(index)));
        EXPECT_EQ(reader.integerForKey("good"), 1);
        EXPECT_EQ(reader.integerForKey("last"), 2);
        EXPECT_EQ(reader.integerForKey("added"), 5);
        EXPECT_EQ(reader.integerForKey("again"), 6);
    }
}

// Another program may write a line we cannot read while the domain is open: it is kept before our next write too,
// and an older copy kept aside is never written over.
TEST_F(UserDefaultsTest, ALineAnotherWriterAddsIsKeptAsideBeforeTheNextWrite) {
    const QString file = path("defaults.conf");
    writeFile(file, "[General]\nfirst=1\nbroken line\n");
    CapturedWarnings warnings;
    UserDefaults defaults(file);
    // Stores the value the key already has. The write must still keep the damaged file aside, as
    // the next check shows.
    ASSERT_TRUE(defaults.setValue("first", 1));
    ASSERT_EQ(fileText(file + ".unreadable"), QByteArray("[General]\nfirst=1\nbroken line\n"));

    // Appends through a plain file, so the open settings object is not told about the change.
    QFile other(file);
    ASSERT_TRUE(other.open(QIODevice::Append));
    other.write("written by another program\n");
    other.close();
    // Taken before the next write, because that write replaces the file and the appended line
    // would be gone.
    const QByteArray edited = fileText(file);

    // Checks the file again at write time, not just on opening: the new line was added after the
    // defaults were built.
    EXPECT_TRUE(defaults.setValue("second", 2));
    EXPECT_TRUE(warnings.text().contains("written by another program")) << warnings.text().toStdString();
    EXPECT_EQ(fileText(file + ".unreadable"), QByteArray("[General]\nfirst=1\nbroken line\n"));
    // The first name is taken, so the next copy gets the suffix -2 and holds the file as the other
    // program left it.
    EXPECT_EQ(fileText(file + ".unreadable-2"), edited);
    // Both keys are there after two rounds of keeping a damaged file aside and writing a new one.
    UserDefaults reader(copyOf(file, "copy.conf"));
    EXPECT_EQ(reader.integerForKey("first"), 1);
    EXPECT_EQ(reader.integerForKey("second"), 2);
}

// Infinity has no digits, so it must survive as some text that doubleForKey turns back into
// infinity with the right sign.
TEST_F(UserDefaultsTest, NonFiniteDoublesRoundTrip) {
    const QString file = path("defaults.conf");
    {
        UserDefaults writer(file);
        ASSERT_TRUE(writer.setValue("big", std::numeric_limits<double>::infinity()));
        ASSERT_TRUE(writer.setValue("small", -std::numeric_limits<double>::infinity()));
    }
    // Uses a copy so that the values really come from text and not from the doubles cached in this
    // process.
    UserDefaults reader(copyOf(file, "copy.conf"));
    EXPECT_EQ(reader.doubleForKey("big"), std::numeric_limits<double>::infinity());
    EXPECT_EQ(reader.doubleForKey("small"), -std::numeric_limits<double>::infinity());
}

TEST_F(UserDefaultsTest, AFailedWriteIsReportedAndTheNextGoodWriteKeepsEverything) {
    // A regular file where the domain's folder should be: the folder cannot be made, whoever runs the test.
    const QString blocker = path("blocked");
    // The path that should be a folder is now a file, which makes creating defaults.conf under it
    // impossible even for a privileged user.
    writeFile(blocker, "not a folder");
    const QString file = blocker + QStringLiteral("/defaults.conf");

    UserDefaults defaults(file);
    // The false result is the only sign of failure checked; the value itself is kept in memory,
    // waiting for a write that works.
    EXPECT_FALSE(defaults.setValue("first", 1));
    // The value stays in effect for this process.
    EXPECT_EQ(defaults.integerForKey("first"), 1);

    // Frees the name and puts a real folder there, so the same instance can write without being
    // rebuilt.
    ASSERT_TRUE(QFile::remove(blocker));
    ASSERT_TRUE(QDir().mkpath(blocker));
    EXPECT_TRUE(defaults.setValue("second", 2));

    UserDefaults reader(copyOf(file, "copy.conf"));
    // The value from the failed call reached the disk along with the second one.
    EXPECT_EQ(reader.integerForKey("first"), 1);
    EXPECT_EQ(reader.integerForKey("second"), 2);
}

// The XDG rule: folders the defaults make are private; a folder already there keeps its mode.
TEST_F(UserDefaultsTest, FoldersMadeForTheFileArePrivateAndExistingOnesKeepTheirMode) {
    const QString parent = path("config");
    ASSERT_TRUE(QDir().mkpath(parent));
    // Lets others read and enter the folder, unlike a private one, so a change of mode by the
    // defaults would show.
    ASSERT_TRUE(QFile::setPermissions(parent, QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                                  QFileDevice::ExeOwner | QFileDevice::ReadOther |
                                                  QFileDevice::ExeOther));
    // Read back instead of reusing the flags set above, because Qt also reports the current user's
    // rights, which are not in that set.
    const QFileDevice::Permissions before = QFile::permissions(parent);
    // Two levels are missing below the existing parent, so both the intermediate folder and the
    // innermost one are checked for privacy.
    UserDefaults defaults(parent + "/domain/inner/defaults.conf");
    ASSERT_TRUE(defaults.setValue("key", 1));
    EXPECT_EQ(QFile::permissions(parent), before);
    // A mask of the group and other rights. Combined with a folder's mode below it must leave
    // nothing.
    const QFileDevice::Permissions others = QFileDevice::ReadGroup | QFileDevice::WriteGroup |
                                            QFileDevice::ExeGroup | QFileDevice::ReadOther |
                                            QFileDevice::WriteOther | QFileDevice::ExeOther;
    EXPECT_EQ(QFile::permissions(parent + "/domain") & others, QFileDevice::Permissions());
    EXPECT_EQ(QFile::permissions(parent + "/domain/inner") & others, QFileDevice::Permissions());
}

// Four threads share one instance and write 25 different keys each, so 100 values must be there at
// the end.
TEST_F(UserDefaultsTest, WritersOnManyThreadsLoseNothing) {
    const QString file = path("defaults.conf");
    UserDefaults defaults(file);
    constexpr int kThreads = 4;
    constexpr int kKeysEach = 25;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        // The thread number is captured by value because the loop variable changes; the defaults
        // are shared by reference and outlive the threads, which are joined below.
        threads.emplace_back([&defaults, t] {
            for (int k = 0; k < kKeysEach; ++k) {
                const QString key = QStringLiteral("t%1k%2").arg(t).arg(k);
                // The value tells which thread and key it came from: thread 2, key 7 stores 2007
                // under t2k7. A mixed-up write would therefore show as a wrong number.
                defaults.setValue(key, t * 1000 + k);
                (void)defaults.integerForKey(key);
            }
        });
    }
    // Joining makes sure that the writes are finished before the file is copied; destroying a
    // thread that was not joined would end the process.
    for (auto& thread : threads)
        thread.join();

    UserDefaults reader(copyOf(file, "copy.conf"));
    for (int t = 0; t < kThreads; ++t)
        for (int k = 0; k < kKeysEach; ++k)
            EXPECT_EQ(reader.integerForKey(QStringLiteral("t%1k%2").arg(t).arg(k)), t * 1000 + k);
}

TEST_F(UserDefaultsTest, TheStandardDomainIsNamedAfterTheMainBundle) {
    const QByteArray savedConfig = qgetenv("XDG_CONFIG_HOME");
    // qgetenv gives an empty result both for an unset and for an empty variable, so this flag is
    // needed to restore the right one of the two.
    const bool hadConfig = qEnvironmentVariableIsSet("XDG_CONFIG_HOME");
    const Bundle savedBundle = Bundle::main();
    // Sends the standard path into the temporary folder, so the test does not touch the real
    // settings of the user.
    qputenv("XDG_CONFIG_HOME", path("config").toUtf8());

    // With a name the bundle's name becomes the folder; the second bundle has none, and its
    // identifier is used instead.
    Bundle::setMain(Bundle(QStringLiteral("Ovelta Vidmixer"), "com.example.id", "1", "/nowhere"));
    EXPECT_EQ(UserDefaults::standardFilePath(), path("config") + "/Ovelta Vidmixer/defaults.conf");
    Bundle::setMain(Bundle(std::nullopt, "com.example.daemon", "1", "/nowhere"));
    EXPECT_EQ(UserDefaults::standardFilePath(), path("config") + "/com.example.daemon/defaults.conf");

    // Clears any instance made earlier, so that the next call to standard() builds one from the
    // bundle and environment set here.
    UserDefaults::setStandard(nullptr);
    auto standard = UserDefaults::standard();
    EXPECT_EQ(standard->filePath(), path("config") + "/com.example.daemon/defaults.conf");
    // Repeated calls hand out the same object, not one per call.
    EXPECT_EQ(UserDefaults::standard(), standard);
    ASSERT_TRUE(standard->setValue("kApplicationLaunchCount", 1));
    EXPECT_TRUE(QFile::exists(path("config") + "/com.example.daemon/defaults.conf"));

    // Tests put in a domain of their own.
    auto replacement = std::make_shared<UserDefaults>(path("replacement.conf"));
    // A given instance takes the place of the standard one, whatever the main bundle would
    // suggest.
    UserDefaults::setStandard(replacement);
    EXPECT_EQ(UserDefaults::standard(), replacement);

    // The replacement's file lies in a folder that goes away with this test, so it must not remain
    // the standard domain for later tests.
    UserDefaults::setStandard(nullptr);
    Bundle::setMain(savedBundle);
    if (hadConfig)
        qputenv("XDG_CONFIG_HOME", savedConfig);
    else
        qunsetenv("XDG_CONFIG_HOME");
}

} // namespace
} // namespace platform
