// The snippets the build made: the PulseAudio one loads in a real audio server and makes the capture sink with its
// UID property; the PipeWire one asks its pulse server to load the very same module with the same arguments.
#include "HelperCommon/CaptureSink/CaptureSink.h"
#include "Platform/AudioHardware/tests/PrivatePulseServer.h"

#include <QFile>
#include <QRegularExpression>

#include <gtest/gtest.h>

namespace {

QString readSnippet(const char* name) {
    QFile file(QString(MBW_SNIPPET_BUILD_FOLDER "/") + name);
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

// The lines that do something (not comments or blank).
QStringList commands(const QString& snippet) {
    QStringList lines;
    for (const QString& line : snippet.split('\n')) {
        const QString trimmed = line.trimmed();
        if (!trimmed.isEmpty() && !trimmed.startsWith('#'))
            lines << trimmed;
    }
    return lines;
}

// Reads one string of PipeWire's configuration language starting at its opening quote.
QString configString(const QString& text, qsizetype quote) {
    QString value;
    for (qsizetype i = quote + 1; i < text.size() && text[i] != '"'; ++i) {
        if (text[i] == '\\' && i + 1 < text.size())
            ++i;
        value += text[i];
    }
    return value;
}

class CaptureSinkSnippetsTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(server_.start()) << server_.log().toStdString(); }

    // Loads `module` with `arguments` as the snippet gives them (one argument string), and answers the listing of
    // the sinks afterwards.
    QString loadAndListSinks(const QString& module, const QString& arguments) {
        const auto loaded = testing_support::pactl(server_.address(), {"load-module", module, arguments});
        EXPECT_TRUE(loaded.has_value()) << server_.log().toStdString();
        return testing_support::pactl(server_.address(), {"list", "sinks"}).value_or(QString());
    }

    testing_support::PrivatePulseServer server_{{"private_a"}};
};

TEST_F(CaptureSinkSnippetsTest, PulseAudioSnippetMakesTheCaptureSink) {
    const QStringList lines = commands(readSnippet("mbw-audio-capture.pa"));
    ASSERT_EQ(lines.size(), 1) << lines.join('\n').toStdString();
    const QStringList words = lines[0].split(' ');
    ASSERT_GE(words.size(), 3);
    ASSERT_EQ(words[0], "load-module");
    const QString arguments = lines[0].section(' ', 2);

    const QString sinks = loadAndListSinks(words[1], arguments);

    const QString sink = sinks.mid(sinks.indexOf(QString("Name: ") + mbw::kCaptureSinkName));
    ASSERT_TRUE(sink.startsWith("Name: ")) << sinks.toStdString();
    const QString ownSection = sink.left(sink.indexOf("\nSink #"));
    EXPECT_TRUE(ownSection.contains(QString("Description: ") + mbw::kCaptureSinkDescription + "\n"));
    EXPECT_TRUE(ownSection.contains(QRegularExpression("Sample \\w+: \\S+ 2ch 48000Hz")));
    EXPECT_TRUE(ownSection.contains(QString(mbw::kCaptureSinkUIDProperty) + " = \"" + mbw::kCaptureSinkUID + "\""))
        << ownSection.toStdString();
    EXPECT_TRUE(ownSection.contains("monitor.channel-volumes = \"false\"")) << ownSection.toStdString();
}

TEST_F(CaptureSinkSnippetsTest, PipeWireSnippetLoadsTheSameModuleAndMayFail) {
    const QString snippet = readSnippet("mbw-audio-capture.conf");
    const QStringList lines = commands(snippet);
    ASSERT_EQ(lines.size(), 3) << snippet.toStdString();
    EXPECT_EQ(lines[0], "pulse.cmd = [");
    EXPECT_EQ(lines[2], "]");
    const QString& entry = lines[1];
    ASSERT_TRUE(entry.startsWith("{ cmd = \"load-module\" args = \"")) << entry.toStdString();
    const qsizetype argsQuote = entry.indexOf("args = \"") + 7;
    const QString command = configString(entry, argsQuote);
    // Past the string, only the flag: a sink that cannot be made does not stop the server.
    const QString rest = entry.mid(entry.indexOf(" flags = "));
    EXPECT_EQ(rest, " flags = [ \"nofail\" ] }");

    const QString pulseCommand = commands(readSnippet("mbw-audio-capture.pa")).value(0);
    EXPECT_EQ("load-module " + command, pulseCommand);
    const QString sinks = loadAndListSinks(command.section(' ', 0, 0), command.section(' ', 1));
    EXPECT_TRUE(sinks.contains(QString(mbw::kCaptureSinkUIDProperty) + " = \"" + mbw::kCaptureSinkUID + "\""));
}

} // namespace
