/*
 * Checks loading images from a bundle, fetching application icons, tinting, saving as PNG and
 * copying. Test images are mostly small and of one colour, so a size or a single pixel tells which
 * image came back. The saving tests work in a temporary folder and then look at the path again:
 * its content, its access bits and what else lies beside it. Several of them first change
 * process-wide conditions, such as the umask or the file size limit, through local objects that
 * must be in place before the save.
 */
#include "MBWShared2/Apps/ImageExtensions.h"

#include "Platform/Movie/testing/FileSizeLimit.h"

#include "MBWShared2/Apps/tests/AppsSandbox.h"
#include "Platform/Workspace/Workspace.h"
#include "testing/FolderOpenWatch.h"
#include "testing/OtherLocalUser.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <csignal>
#include <sys/resource.h>
#include <sys/stat.h>

using mbw::ImageExtensions;
using mbw::SaveImageError;
using testing_support::CapturedLog;
using testing_support::XdgSandbox;

namespace {

// The fill is needed because a new QImage has uninitialised pixels. The default format keeps
// alpha; a caller passes Format_RGB32 to get an image that has no alpha channel.
QImage filled(int width, int height, const QColor& color, QImage::Format format = QImage::Format_ARGB32) {
    QImage image(width, height, format);
    image.fill(color);
    return image;
}

// An unreadable or missing file gives the same empty array as an empty file. The callers compare
// with non-empty text, so a file that has vanished still fails their checks.
QByteArray contentOf(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

using platform::testing::FileSizeLimit;

// GoogleTest builds a new fixture for each test, so every test starts with an empty folder of its
// own, which is deleted with the fixture. That is what lets tests list the folder and expect exact
// contents.
class Images : public ::testing::Test {
protected:
    QTemporaryDir folder;
};

} // namespace

TEST_F(Images, ImageNamedInBundleTable) {
    const QString resources = folder.filePath(QStringLiteral("resources"));
    QDir().mkpath(resources);
    // Each readable image has its own size, 3, 5 or 7 pixels square, so the size alone shows which
    // file a name led to.
    ASSERT_TRUE(filled(3, 3, Qt::red).save(resources + QStringLiteral("/stream.png"), "PNG"));
    ASSERT_TRUE(filled(5, 5, Qt::blue).save(resources + QStringLiteral("/photo.jpg"), "JPG"));
    ASSERT_TRUE(filled(7, 7, Qt::green).save(resources + QStringLiteral("/plain"), "PNG"));
    XdgSandbox::write(resources + QStringLiteral("/broken.png"), "not a png");
    XdgSandbox::write(folder.filePath(QStringLiteral("outside.png")), "x");
    const platform::Bundle bundle(QStringLiteral("Test"), QStringLiteral("test.bundle"), QStringLiteral("1"), resources);
    // One pixel square, a size that none of the bundle's images has, so the fallback cannot be
    // mistaken for a loaded image.
    const QImage fallback = filled(1, 1, Qt::black);
    struct Case {
        const char* what;
        QString name;
        std::optional<QSize> size; // absent: no image
    };
    const std::vector<Case> cases = {
        {"name without extension finds the PNG", QStringLiteral("stream"), QSize(3, 3)},
        {"another format Qt reads", QStringLiteral("photo"), QSize(5, 5)},
        {"exact file name", QStringLiteral("stream.png"), QSize(3, 3)},
        {"a file with no extension", QStringLiteral("plain"), QSize(7, 7)},
        {"unreadable image", QStringLiteral("broken"), std::nullopt},
        {"missing", QStringLiteral("nothing"), std::nullopt},
        {"climbing out", QStringLiteral("../outside"), std::nullopt},
        {"empty", QString(), std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::optional<QImage> image = ImageExtensions::image(c.name, bundle);
        // The row ends the test here on a mismatch, since the branch below dereferences the image
        // whenever a size is expected.
        ASSERT_EQ(image.has_value(), c.size.has_value());
        // The overload with a default must agree with the optional one: the same image where one
        // is found, and the fallback exactly where the other gives nothing.
        const QImage withDefault = ImageExtensions::image(c.name, bundle, fallback);
        if (c.size) {
            EXPECT_EQ(image->size(), *c.size);
            EXPECT_EQ(withDefault, *image);
        } else {
            EXPECT_EQ(withDefault, fallback);
        }
    }
}

TEST_F(Images, ApplicationIconTable) {
    testing_support::appsSandbox();
    // applicationIcon takes no logger, so its message has to be collected from the shared general
    // log.
    CapturedLog general{mbw::Shared2::general()};
    struct Case {
        const char* what;
        QString id;
        // Without a size the icon comes back at its own 48 by 48. A fractional size is rounded,
        // not cut off: 31.6 becomes 32, where truncation would give 31.
        std::optional<QSizeF> size;
        std::optional<QSize> expected; // absent: no icon
        std::optional<QColor> centre;  // absent: the generic icon
    };
    const std::vector<Case> cases = {
        {"at a size", QStringLiteral("full.desktop"), QSizeF(96, 96), QSize(96, 96), testing_support::kFullIconColor},
        {"fractional size rounded", QStringLiteral("full.desktop"), QSizeF(31.6, 31.6), QSize(32, 32),
         testing_support::kFullIconColor},
        {"no size: its own", QStringLiteral("full.desktop"), std::nullopt, QSize(48, 48), testing_support::kFullIconColor},
        {"no icon named: the generic one", QStringLiteral("browser.desktop"), QSizeF(64, 64), QSize(64, 64),
         std::nullopt},
        {"not installed", QStringLiteral("nobody.desktop"), QSizeF(96, 96), std::nullopt, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::size_t before = general.lines().size();
        const std::optional<QImage> icon = ImageExtensions::applicationIcon(c.id, c.size);
        ASSERT_EQ(icon.has_value(), c.expected.has_value());
        if (!icon) {
            const std::vector<std::string> lines = general.lines();
            // A missing application is reported by one error line as well as by nullopt. A
            // successful row, checked further down, must add no line, even when it ends with the
            // generic icon.
            ASSERT_EQ(lines.size(), before + 1);
            EXPECT_NE(lines.back().find("[error] Cannot find path for app with bundle ID: nobody.desktop"),
                      std::string::npos)
                << lines.back();
            continue;
        }
        EXPECT_EQ(general.lines().size(), before);
        // Asserted before any pixel is read, so that the middle computed next is known to lie
        // where the row expects it. For 96 by 96 that is the point (48, 48).
        ASSERT_EQ(icon->size(), *c.expected);
        const QPoint middle(icon->width() / 2, icon->height() / 2);
        // With a colour, one pixel is enough to recognise the icon. Without one, the whole image
        // must equal the generic icon drawn at the same size, so an entry that names no icon still
        // gives a usable image.
        if (c.centre)
            EXPECT_EQ(icon->pixelColor(middle), *c.centre);
        else
            EXPECT_EQ(*icon, platform::Workspace::genericApplicationIcon(*c.expected));
    }
}

TEST_F(Images, TintColoursOpaquePixelsOnlyAndLeavesTheOriginal) {
    // Left column transparent, middle half-opaque grey, right column opaque white.
    QImage icon(3, 2, QImage::Format_ARGB32);
    for (int y = 0; y < 2; ++y) {
        icon.setPixelColor(0, y, QColor(0, 0, 0, 0));
        icon.setPixelColor(1, y, QColor(128, 128, 128, 128));
        icon.setPixelColor(2, y, QColor(255, 255, 255, 255));
    }
    // A deep copy, so the later comparison does not depend on memory shared with the image that
    // was passed to tint.
    const QImage before = icon.copy();

    // An opaque tint replaces the colour but keeps each pixel's alpha. The grey pixel with alpha
    // 128 becomes red with alpha 128, and the fully transparent column stays transparent.
    const QImage tinted = ImageExtensions::tint(icon, QColor(255, 0, 0));
    ASSERT_EQ(tinted.size(), icon.size());
    for (int y = 0; y < 2; ++y) {
        EXPECT_EQ(tinted.pixelColor(0, y).alpha(), 0);
        const QColor half = tinted.pixelColor(1, y);
        // A difference of one is allowed because blending and conversion between pixel formats
        // round to whole 8-bit steps.
        EXPECT_NEAR(half.alpha(), 128, 1);
        EXPECT_NEAR(half.red(), 255, 1);
        EXPECT_EQ(half.green(), 0);
        EXPECT_EQ(tinted.pixelColor(2, y), QColor(255, 0, 0));
    }
    EXPECT_EQ(icon, before);

    // An image without alpha is opaque everywhere; a translucent colour blends over it.
    const QImage opaque = ImageExtensions::tint(filled(2, 2, Qt::white, QImage::Format_RGB32), QColor(0, 0, 255, 128));
    const QColor blended = opaque.pixelColor(0, 0);
    EXPECT_EQ(blended.alpha(), 255);
    // White has red 255 and the tint has red 0 with alpha 128, so 255 × (255 − 128) / 255 leaves
    // 127. Blue is 255 in both colours and therefore does not change.
    EXPECT_NEAR(blended.red(), 127, 1);
    EXPECT_EQ(blended.blue(), 255);
    // A null image passes through as null, so a caller may tint a failed load without testing it
    // first.
    EXPECT_TRUE(ImageExtensions::tint(QImage(), Qt::red).isNull());
}

TEST_F(Images, SaveToPathWritesAPngThatReadsBackAndReplacesAnOldFileWhole) {
    const QString path = folder.filePath(QStringLiteral("scene thumbnail.png"));
    XdgSandbox::write(path, "old content");
    const QImage image = filled(40, 30, QColor(10, 200, 30));

    ImageExtensions::saveToPath(image, QUrl::fromLocalFile(path), QSizeF(1, 1)); // the size is not used
    QImage readBack;
    ASSERT_TRUE(readBack.load(path, "PNG"));
    // QImage's comparison also takes the pixel format into account, and the PNG reader picks its
    // own. Without the conversion, equal pixels could still compare as different.
    EXPECT_EQ(readBack.convertToFormat(QImage::Format_ARGB32), image);
    // The exact listing shows that the new file took the place of the old one under the same name
    // and that no other visible file remains beside it.
    EXPECT_EQ(QDir(folder.path()).entryList(QDir::Files), QStringList{QStringLiteral("scene thumbnail.png")});
}

// A saved image shows whatever was on the screen: only its owner may read it, whatever the umask allows and
// whoever could read the file it replaces.
TEST_F(Images, SaveToPathWritesAFileOnlyItsOwnerMayRead) {
    // A umask of 0 takes no bits away from a new file, so the 0600 found below must come from
    // saveToPath itself.
    const testing_support::ScopedUmask umask(0);
    const QImage image = filled(8, 8, Qt::red);
    struct Case {
        const char* what;
        int before; // access bits of a file there before; -1 for none
    };
    for (const Case& c : {Case{"a new file", -1}, Case{"replacing one anyone may read", 0644},
                          Case{"replacing one anyone may write", 0666}}) {
        SCOPED_TRACE(c.what);
        // The number is formatted in decimal, which gives each row a path of its own: -1.png,
        // 420.png for 0644 and 438.png for 0666.
        const QString path = folder.filePath(QStringLiteral("%1.png").arg(c.before));
        if (c.before >= 0) {
            XdgSandbox::write(path, "old content");
            // Sets the bits explicitly, so the old file starts with the row's access whatever mode
            // it was created with. The saved image must not inherit them.
            ASSERT_EQ(::chmod(QFile::encodeName(path).constData(), mode_t(c.before)), 0);
        }
        ImageExtensions::saveToPath(image, QUrl::fromLocalFile(path), QSizeF());
        EXPECT_EQ(testing_support::accessBitsOf(path), 0600);
        EXPECT_FALSE(QImage(path).isNull());
    }
}

// Private from the file's first moment, not made so once it is there: another user who opened it meanwhile would keep
// a descriptor that reads the image written after. Where the file system cannot make a file without a name (NFS),
// the image is written to a named temporary file first.
TEST_F(Images, SaveToPathNeverOpensAFileOthersMayRead) {
    // With this mask an ordinary creation mode of 0666 becomes 0644, which others may read. An
    // open that relied on the umask would therefore show up in the check below.
    const testing_support::ScopedUmask umask(022);
    testing_support::FolderOpenWatch watch(folder.path());
    // Where the folder cannot be watched the property cannot be observed, so the test is skipped
    // with the reason instead of passing without evidence.
    if (!watch.isWatching())
        GTEST_SKIP() << watch.why();
    const QImage image = filled(8, 8, Qt::red);
    const QString old = folder.filePath(QStringLiteral("old.png"));
    XdgSandbox::write(old, "old content");
    for (const QString& path : {folder.filePath(QStringLiteral("new.png")), old}) {
        SCOPED_TRACE(path.toStdString());
        // Starts with a value that counts as failure, so a status that was never filled in cannot
        // pass for a successful save.
        int status = -1;
        const auto opens =
            watch.opensBy([&] { ImageExtensions::saveToPath(image, QUrl::fromLocalFile(path), QSizeF()); }, &status);
        if (status == testing_support::FolderOpenWatch::kNotSetUp)
            GTEST_SKIP() << "the child cannot be kept from unnamed files (seccomp)";
        ASSERT_EQ(status, 0) << "the image was not saved";
        // An empty list would make the loop below succeed without checking anything.
        ASSERT_FALSE(opens.empty()) << "no open was seen";
        for (const auto& open : opens) {
            // A file with no links has no name in any folder, so other users cannot open it by
            // path and its bits are left out. Any file that has a name must already be closed to
            // them when it is opened.
            if (open.links > 0) {
                // The mask 077 picks the group and other bits: 0600 gives 0 and passes, while 0644
                // gives 044 and fails.
                EXPECT_EQ(open.accessBits & 077, 0) << "opened with access bits " << std::oct << open.accessBits;
            }
        }
        EXPECT_EQ(testing_support::accessBitsOf(path), 0600);
        EXPECT_FALSE(QImage(path).isNull());
    }
}

// A link at the path, put in the folder by whoever could write there, is replaced: the image never goes to the file it
// names, which may be any file its owner can write.
TEST_F(Images, SaveToPathReplacesALinkAndLeavesWhatItNamed) {
    const QString named = folder.filePath(QStringLiteral("notes.txt"));
    XdgSandbox::write(named, "the user's notes");
    const QString path = folder.filePath(QStringLiteral("thumbnail.png"));
    ASSERT_TRUE(QFile::link(named, path));
    ImageExtensions::saveToPath(filled(8, 8, Qt::red), QUrl::fromLocalFile(path), QSizeF());
    // Writing through the link would have put PNG data here. The unchanged text, together with the
    // path no longer being a link, shows that the link itself was replaced.
    EXPECT_EQ(contentOf(named), QByteArray("the user's notes"));
    EXPECT_FALSE(QFileInfo(path).isSymLink());
    EXPECT_FALSE(QImage(path).isNull());
    EXPECT_EQ(testing_support::accessBitsOf(path), 0600);
}

TEST_F(Images, SaveToPathFailuresAreReportedAndLeaveTheOldFileTable) {
    // An ordinary file that a row uses as if it were a folder, so the path below it can never be
    // created.
    const QString blocker = folder.filePath(QStringLiteral("a file"));
    XdgSandbox::write(blocker, "x");
    struct Case {
        const char* what;
        QImage image;
        QUrl url;
        SaveImageError::Reason reason;
    };
    const QImage image = filled(8, 8, Qt::red);
    const QString existing = folder.filePath(QStringLiteral("existing.png"));
    // The first row aims at the existing file itself, so the missing image data must be noticed
    // before that file is touched. The last two have a valid image and a file URL but a parent
    // that cannot hold the file, which makes the write fail.
    const std::vector<Case> cases = {
        {"no PNG can be made of a null image", QImage(), QUrl::fromLocalFile(existing),
         SaveImageError::Reason::noImageData},
        {"not a file URL", image, QUrl(QStringLiteral("https://example.com/x.png")),
         SaveImageError::Reason::notAFileURL},
        {"the folder is a file", image, QUrl::fromLocalFile(blocker + QStringLiteral("/x.png")),
         SaveImageError::Reason::writeFailed},
        {"the folder is missing", image, QUrl::fromLocalFile(folder.filePath(QStringLiteral("none/x.png"))),
         SaveImageError::Reason::writeFailed},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Written afresh for each row, so damage done by one row cannot affect the check of the
        // next.
        XdgSandbox::write(existing, "old content");
        try {
            ImageExtensions::saveToPath(c.image, c.url, QSizeF());
            // Reached only when saveToPath returns normally. It records the failure without ending
            // the test, so the file is still compared and the remaining rows still run.
            ADD_FAILURE() << "no error reported";
        } catch (const SaveImageError& error) {
            EXPECT_EQ(error.reason(), c.reason);
            EXPECT_STRNE(error.what(), "");
        }
        EXPECT_EQ(contentOf(existing), QByteArray("old content"));
    }
    // A failed save must leave nothing visible behind. The list is in QDir's default order, by
    // name, so "a file" comes before "existing.png".
    EXPECT_EQ(QDir(folder.path()).entryList(QDir::Files),
              (QStringList{QStringLiteral("a file"), QStringLiteral("existing.png")}));
}

TEST_F(Images, SaveToPathThatFailsPartWayLeavesTheOldFileWhole) {
    // Noise compresses badly: its PNG is far larger than the limit, so the write fails after it began.
    QImage noise(128, 128, QImage::Format_ARGB32);
    auto* random = QRandomGenerator::global();
    for (int y = 0; y < noise.height(); ++y) {
        for (int x = 0; x < noise.width(); ++x)
            noise.setPixel(x, y, random->generate());
    }
    const QString path = folder.filePath(QStringLiteral("thumbnail.png"));
    XdgSandbox::write(path, "old content");
    {
        // The limit is confined to the inner block. It must be set after the old content is
        // written, so that it applies to the save alone, and it ends before the folder is
        // examined.
        FileSizeLimit limit(4096);
        EXPECT_THROW(ImageExtensions::saveToPath(noise, QUrl::fromLocalFile(path), QSizeF()), SaveImageError);
    }
    EXPECT_EQ(contentOf(path), QByteArray("old content"));
    // Hidden files are listed too, so a partly written temporary file whose name starts with a dot
    // would also be found.
    EXPECT_EQ(QDir(folder.path()).entryList(QDir::Files | QDir::Hidden), QStringList{QStringLiteral("thumbnail.png")});
}

TEST_F(Images, ToNSImageIsAnIndependentCopy) {
    EXPECT_FALSE(ImageExtensions::toNSImage(QImage()).has_value());
    // An image drawn over memory it does not own, as a video frame's pixels are.
    std::vector<uchar> pixels(4 * 4 * 4, 0x40);
    const QImage borrowed(pixels.data(), 4, 4, 16, QImage::Format_ARGB32);
    const std::optional<QImage> copy = ImageExtensions::toNSImage(borrowed);
    ASSERT_TRUE(copy.has_value());
    EXPECT_EQ(*copy, borrowed);
    // Equal pixels at a different address: the copy has memory of its own.
    EXPECT_NE(copy->constBits(), borrowed.constBits());
    // Overwrites the source after the copy was made. The copy still reads 0x40 in all four bytes
    // of a pixel, 0x40404040, where a shared buffer would now give 0xFFFFFFFF.
    std::fill(pixels.begin(), pixels.end(), 0xFF);
    EXPECT_EQ(copy->pixel(0, 0), 0x40404040u);
}
