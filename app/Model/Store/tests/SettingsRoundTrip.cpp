// Reads a "settings.json" and prints what the document writer makes of it, for comparing a document with what the
// program would save in its place.   usage: SettingsRoundTrip <settings.json>
// What the reader skipped goes to standard error; exit status 1 when the file cannot be read or is not a JSON
// object (nothing is printed then), 2 for a wrong call.
#include "app/Model/Store/WorldDocument.h"

#include <QCoreApplication>
#include <QFile>

#include <cstdio>

int main(int argc, char** argv) {
    QCoreApplication application(argc, argv);
    const QStringList arguments = QCoreApplication::arguments();
    if (arguments.size() != 2) {
        std::fprintf(stderr, "usage: SettingsRoundTrip <settings.json>\n");
        return 2;
    }
    QFile file(arguments[1]);
    if (!file.open(QIODevice::ReadOnly)) {
        std::fprintf(stderr, "cannot read %s: %s\n", qPrintable(arguments[1]), qPrintable(file.errorString()));
        return 1;
    }
    const QByteArray bytes = file.readAll();
    // A read that fails part of the way gives only the bytes before it.
    if (file.error() != QFileDevice::NoError) {
        std::fprintf(stderr, "cannot read %s: %s\n", qPrintable(arguments[1]), qPrintable(file.errorString()));
        return 1;
    }
    const mbw::WorldDocumentReadResult read = mbw::WorldDocument::read(bytes);
    for (const QString& warning : read.warnings)
        std::fprintf(stderr, "%s\n", warning.toUtf8().constData());
    if (!read.parsed)
        return 1;
    const auto text = mbw::WorldDocument::write(read.state);
    if (!text) {
        std::fprintf(stderr, "the state has no JSON text\n");
        return 1;
    }
    std::fwrite(text->constData(), 1, std::size_t(text->size()), stdout);
    return std::fflush(stdout) == 0 ? 0 : 1;
}
