// The open panel as a real QFileDialog, run modally on Qt's offscreen platform and answered from inside its loop.
#include "MBWVideo2/Model/Factories/FactorySources.h"

#include "MBWVideo2/Utils/FileTypes.h"

#include <QApplication>
#include <QFile>
#include <QFileDialog>
#include <QSet>
#include <QTemporaryDir>
#include <QTimer>

#include <gtest/gtest.h>

#include <functional>

using mbw::FileDialogOpenPanel;

namespace {

class OpenPanel : public ::testing::Test {
protected:
    QTemporaryDir dir;
    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        for (const char* name : {"one.png", "two.png", "clip.mov", "notes.txt"}) {
            QFile file(dir.filePath(QString::fromLatin1(name)));
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        }
    }

    // Runs the panel; `answer` gets the dialog once its modal loop runs and settles it.
    std::optional<QUrl> run(const std::function<void(QFileDialog&)>& answer) {
        bool answered = false;
        QTimer::singleShot(0, [&] {
            auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
            answered = dialog != nullptr;
            if (!dialog) {
                // Not ours to answer: close whatever is modal so that the run ends.
                if (QWidget* modal = QApplication::activeModalWidget())
                    modal->close();
                return;
            }
            answer(*dialog);
        });
        FileDialogOpenPanel panel;
        const std::optional<QUrl> chosen = panel.chooseFile(mbw::allowableAudioVisualUTIs());
        EXPECT_TRUE(answered) << "the panel ran modally";
        return chosen;
    }
};

} // namespace

TEST_F(OpenPanel, TakesOneExistingFileOnly) {
    QFileDialog::FileMode mode = QFileDialog::Directory;
    bool readOnly = false;
    const auto chosen = run([&](QFileDialog& dialog) {
        mode = dialog.fileMode();
        readOnly = dialog.testOption(QFileDialog::ReadOnly);
        dialog.setDirectory(dir.path());
        dialog.selectFile(QStringLiteral("two.png"));
        static_cast<QDialog&>(dialog).accept(); // the file dialog's own check runs too
    });
    EXPECT_EQ(mode, QFileDialog::ExistingFile) << "one file, not several";
    EXPECT_TRUE(readOnly) << "no new folders from the panel";
    ASSERT_TRUE(chosen.has_value());
    EXPECT_EQ(*chosen, QUrl::fromLocalFile(dir.filePath("two.png")));
}

TEST_F(OpenPanel, CancellingGivesNothing) {
    const auto chosen = run([&](QFileDialog& dialog) {
        dialog.setDirectory(dir.path());
        dialog.selectFile(QStringLiteral("one.png"));
        static_cast<QDialog&>(dialog).reject();
    });
    EXPECT_FALSE(chosen.has_value());
}

// What "Picture/movie..." offers is what makes an input: PDF documents and the pictures read here (WebP and TIFF
// through the image format plugins), no sound file, and no picture in a format nothing reads.
TEST(OpenPanelFilter, OffersThePatternsOfWhatMakesAnInputOnce) {
    const QString filter = FileDialogOpenPanel::nameFilter(mbw::allowableAudioVisualUTIs());
    EXPECT_TRUE(filter.startsWith(QStringLiteral("Pictures, movies and PDF documents ("))) << filter.toStdString();
    const QStringList patterns = filter.section('(', 1).chopped(1).split(' ');
    for (const char* wanted : {"*.png", "*.jpg", "*.mov", "*.mp4", "*.pdf", "*.webp", "*.tiff", "*.tif"})
        EXPECT_TRUE(patterns.contains(QString::fromLatin1(wanted))) << wanted;
    for (const char* unwanted : {"*.txt", "*.wav", "*.mp3", "*.flac", "*.ogg", "*.psd", "*.xcf", "*.eps", "*.svgz"})
        EXPECT_FALSE(patterns.contains(QString::fromLatin1(unwanted))) << unwanted;
    EXPECT_EQ(patterns.size(), QSet<QString>(patterns.begin(), patterns.end()).size()) << "each pattern once";
}
