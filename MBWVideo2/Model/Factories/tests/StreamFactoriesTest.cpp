// The add-input entries against stand-in sources: menu order, what each entry makes, file URLs, the file picker,
// the window, application and web-page entries, and the filters over a menu.
#include "MBWVideo2/Model/Factories/StreamFactories.h"

#include "MBWShared2/Alerts/ScriptedAlertPresenter.h"

#include "MBWVideo2/Model/Factories/tests/FactoryStandIns.h"
#include "MBWVideo2/Model/Serialization/tests/ChannelLog.h"
#include "MBWVideo2/Model/Streams/AVFoundation/AVFCaptureDeviceStreams.h"
#include "MBWVideo2/Model/Streams/AVFoundation/AVFScreenStream.h"
#include "MBWVideo2/Model/Streams/AVFoundation/AVFURLAssetStream.h"
#include "MBWVideo2/Model/Streams/StaticImageStream.h"
#include "MBWVideo2/Model/Streams/StreamSerializationFactory.h"
#include "MBWVideo2/Model/Streams/WindowStream.h"
#include "MBWVideo2/Utils/FileTypes.h"

#include "Platform/Workspace/tests/XdgSandbox.h"

#include <QImage>
#include <QSet>
#include <QStringList>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <typeinfo>

using namespace mbw;
using factory_test::screen;
using factory_test::titles;
using factory_test::StubCameraSource;
using factory_test::StubOpenPanel;
using factory_test::StubScreenSource;

namespace {

struct Sources {
    std::shared_ptr<StubCameraSource> cameras = std::make_shared<StubCameraSource>();
    std::shared_ptr<StubScreenSource> screens = std::make_shared<StubScreenSource>();
    std::shared_ptr<StubOpenPanel> panel = std::make_shared<StubOpenPanel>();
    FactorySources sources() const { return {cameras, screens, panel}; }
};

const QStringList kMiddle{"Picture/movie...", "Divider", "Application window...", "Application & File/Doc...",
                          "URL/Website..."};

} // namespace

// ---- Menu order

TEST(AddInputMenu, OrderAndDividersFollowTheCamerasAndDisplaysPresent) {
    struct Case {
        const char* what;
        QStringList cameras;
        QStringList displays;
        QStringList expected;
    };
    const Case cases[] = {
        {"nothing attached", {}, {}, kMiddle},
        {"one camera, one display",
         {"Cam"},
         {"Display"},
         QStringList{"Cam", "Divider"} + kMiddle + QStringList{"Divider", "Display"}},
        {"no camera, one display", {}, {"Display"}, kMiddle + QStringList{"Divider", "Display"}},
        {"two cameras, no display", {"Cam A", "Cam B"}, {}, QStringList{"Cam A", "Cam B", "Divider"} + kMiddle},
        {"two displays", {}, {"Left", "Right"}, kMiddle + QStringList{"Divider", "Left", "Right"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Sources s;
        for (const QString& name : c.cameras)
            s.cameras->connect(name + "-id", name);
        std::vector<platform::Screen> displays;
        for (const QString& name : c.displays)
            displays.push_back(screen(std::uint32_t(displays.size() + 10), name));
        s.screens->setScreens(displays);

        const StreamFactoryList list = StreamFactories::allTheFactories(s.sources());
        EXPECT_EQ(titles(list), c.expected);

        ASSERT_FALSE(list.empty());
        EXPECT_EQ(dynamic_cast<DividerFactory*>(list.front().get()), nullptr) << "never starts with a divider";
        QSet<QUuid> ids;
        for (std::size_t i = 0; i < list.size(); ++i) {
            ids.insert(list[i]->id);
            if (i > 0) {
                EXPECT_FALSE(dynamic_cast<DividerFactory*>(list[i].get()) &&
                             dynamic_cast<DividerFactory*>(list[i - 1].get()))
                    << "two dividers at " << i;
            }
        }
        EXPECT_EQ(std::size_t(ids.size()), list.size()) << "every entry has an id of its own";
        EXPECT_EQ(dynamic_cast<DividerFactory*>(list.back().get()), nullptr) << "never ends with a divider";
    }
}

TEST(AddInputMenu, EveryCallBuildsNewEntries) {
    Sources s;
    s.cameras->connect("c", "Cam");
    s.screens->setScreens({screen(1, "Display")});
    const StreamFactoryList first = StreamFactories::allTheFactories(s.sources());
    const StreamFactoryList second = StreamFactories::allTheFactories(s.sources());
    ASSERT_EQ(first.size(), second.size());
    for (std::size_t i = 0; i < first.size(); ++i) {
        EXPECT_NE(first[i], second[i]);
        EXPECT_NE(first[i]->id, second[i]->id);
    }
}

// ---- What each entry makes

TEST(AddInputEntries, EachEntryMakesItsKindOfStreamOrNothing) {
    Sources s;
    const auto device = s.cameras->connect("cam-1", "Desk camera", StreamFactoryFlags::iOSCamera);
    s.screens->setScreens({screen(7, "Wide", QRectF(0, 0, 2560, 1440), 2.0)});
    const StreamFactoryList list = StreamFactories::allTheFactories(s.sources());

    struct Case {
        QString title;
        const std::type_info* made; // null: the entry makes nothing by itself
    };
    const Case cases[] = {
        {"Desk camera", &typeid(AVFVideoCaptureDeviceStream)},
        {"Picture/movie...", nullptr},
        {"Application window...", nullptr},
        {"Application & File/Doc...", nullptr},
        {"URL/Website...", nullptr},
        {"Divider", nullptr},
        {"Wide", &typeid(AVFScreenStream)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.title.toStdString());
        const auto entry = std::find_if(list.begin(), list.end(), [&](const auto& e) { return e->name == c.title; });
        ASSERT_NE(entry, list.end());
        ASSERT_TRUE((*entry)->create);
        const auto first = (*entry)->create();
        if (!c.made) {
            EXPECT_EQ(first, nullptr);
            continue;
        }
        ASSERT_NE(first, nullptr);
        EXPECT_STREQ(typeid(*first).name(), c.made->name());
        const auto second = (*entry)->create();
        ASSERT_NE(second, nullptr);
        EXPECT_NE(first->id(), second->id()) << "a new stream on every call";
        EXPECT_EQ(first->semanticIdentity(), second->semanticIdentity()) << "of the same source";
    }

    const auto camera = std::dynamic_pointer_cast<AVFVideoCaptureDeviceStream>(list.front()->create());
    ASSERT_NE(camera, nullptr);
    EXPECT_EQ(camera->deviceID(), "cam-1");
    EXPECT_EQ(camera->flags(), StreamFactoryFlags::iOSCamera);
    EXPECT_EQ(camera->name(), "Desk camera");
    const auto* preuse = dynamic_cast<const PreuseSemanticIdentity*>(list.front().get());
    ASSERT_NE(preuse, nullptr);
    EXPECT_EQ(preuse->semanticIdentity(), camera->semanticIdentity()) << "known before the stream is made";
    EXPECT_EQ(std::dynamic_pointer_cast<AbstractDeviceStreamFactory>(list.front())->device, device);

    const auto display = std::dynamic_pointer_cast<AVFScreenStream>(list.back()->create());
    ASSERT_NE(display, nullptr);
    ASSERT_TRUE(display->screen().has_value());
    EXPECT_EQ(display->screen()->displayID, 7u);
    EXPECT_EQ(display->name(), "Wide");
    EXPECT_EQ(display->size(), QSizeF(2560, 1440));
    EXPECT_EQ(display->backingScale(), 2.0);
}

// ---- Display entries and displays that come and go

TEST(DisplayEntries, AnEntryWhoseDisplayIsGoneMakesNothing) {
    test_logs::ChannelLog log("state", V2Logging::setState);
    Sources s;
    s.screens->setScreens({screen(1, "Main"), screen(2, "Projector", QRectF(1920, 0, 1280, 720))});
    const StreamFactoryList list = StreamFactories::allTheFactories(s.sources());
    const auto projector = std::dynamic_pointer_cast<ScreenStreamFactory>(list.back());
    ASSERT_NE(projector, nullptr);
    EXPECT_EQ(projector->displayID(), 2u);

    struct Step {
        const char* what;
        std::vector<platform::Screen> attached;
        bool makesStream;
        QSizeF size; // of the stream made
    };
    const Step steps[] = {
        {"the display unplugged", {screen(1, "Main")}, false, {}},
        {"another display behind the same output", {screen(1, "Main"), screen(2, "Television")}, false, {}},
        {"the display back, resized",
         {screen(1, "Main"), screen(2, "Projector", QRectF(1920, 0, 1024, 768))},
         true,
         QSizeF(1024, 768)},
        {"nothing attached", {}, false, {}},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        s.screens->setScreens(step.attached, false);
        const auto made = projector->create();
        EXPECT_EQ(made != nullptr, step.makesStream);
        EXPECT_EQ(projector->attachedScreen().has_value(), step.makesStream);
        if (const auto display = std::dynamic_pointer_cast<AVFScreenStream>(made)) {
            EXPECT_EQ(display->size(), step.size) << "the display as it is now, not as it was listed";
        }
    }
    const auto lines = log.texts();
    ASSERT_FALSE(lines.empty());
    EXPECT_NE(lines.front().find("Projector"), std::string::npos) << lines.front();
}

TEST(DisplayEntries, TheMakeOperationWorksAfterItsEntryIsGone) {
    Sources s;
    s.screens->setScreens({screen(3, "Side")});
    std::function<std::shared_ptr<BaseStreamImpl>()> kept;
    {
        StreamFactoryList list = StreamFactories::allTheFactories(s.sources());
        kept = list.back()->create;
    }
    // Only the copy of the operation is left: it must hold what it needs itself.
    const auto made = std::dynamic_pointer_cast<AVFScreenStream>(kept());
    ASSERT_NE(made, nullptr);
    EXPECT_EQ(made->screen()->displayID, 3u);
    s.screens->setScreens({}, false);
    EXPECT_EQ(kept(), nullptr);
}

// ---- File URLs

namespace {

class FileURLs : public ::testing::Test {
protected:
    QTemporaryDir dir;
    QUrl file(const QString& name) const { return QUrl::fromLocalFile(dir.filePath(name)); }
    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        QImage picture(40, 30, QImage::Format_ARGB32);
        picture.fill(Qt::red);
        ASSERT_TRUE(picture.save(dir.filePath("still.png")));
    }
};

} // namespace

TEST_F(FileURLs, TheFileTypeChoosesTheStream) {
    struct Case {
        QString name;
        const std::type_info* made;
        QString streamName;
    };
    const Case cases[] = {
        {"clip.mov", &typeid(AVFURLAssetStream), "clip.mov"},
        {"still.png", &typeid(StaticImageStream), "still.png"},
        {"paper.pdf", &typeid(StaticImageStream), "paper.pdf"},
        {"notes.txt", nullptr, {}},
        {"README", nullptr, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name.toStdString());
        const auto stream = StreamFactories::createStreamFromURL(file(c.name));
        if (!c.made) {
            EXPECT_EQ(stream, nullptr);
            continue;
        }
        ASSERT_NE(stream, nullptr);
        EXPECT_STREQ(typeid(*stream).name(), c.made->name());
        EXPECT_EQ(stream->name(), c.streamName);
        const auto* fromURL = dynamic_cast<const StreamFromURL*>(stream.get());
        ASSERT_NE(fromURL, nullptr);
        EXPECT_EQ(fromURL->url(), file(c.name));
    }
    const auto still = std::dynamic_pointer_cast<StaticImageStream>(StreamFactories::createStreamFromURL(file("still.png")));
    EXPECT_EQ(still->size(), QSizeF(40, 30));
}

TEST_F(FileURLs, AnythingButALocalFileMakesNoStreamAndIsLoggedWithoutSecrets) {
    test_logs::ChannelLog log("state", V2Logging::setState);
    const char* const urls[] = {
        "https://someone:hunter2@example.com/clip.mov?token=s3cret#frag",
        "http://example.com/still.png?sig=s3cret",
        "ftp://someone:hunter2@example.com/still.png",
        "still.png", // relative: no file named
    };
    for (const char* text : urls) {
        SCOPED_TRACE(text);
        EXPECT_EQ(StreamFactories::createStreamFromURL(QUrl(QString::fromLatin1(text))), nullptr);
    }
    const auto lines = log.texts();
    ASSERT_EQ(lines.size(), std::size(urls));
    EXPECT_NE(lines[0].find("example.com/clip.mov"), std::string::npos) << lines[0];
    for (const std::string& line : lines) {
        EXPECT_EQ(line.find("hunter2"), std::string::npos) << line;
        EXPECT_EQ(line.find("s3cret"), std::string::npos) << line;
        EXPECT_EQ(line.find("someone"), std::string::npos) << line;
    }
}

// Pictures made here in each format: WebP and TIFF are read (through the image format plugins), formats nothing
// here reads are refused with the reason, and a picture is judged by its bytes, not by its name.
TEST_F(FileURLs, APictureIsTakenOnlyInAFormatTheProgramReads) {
    const auto write = [&](const QString& name, const QByteArray& bytes) {
        QFile out(dir.filePath(name));
        ASSERT_TRUE(out.open(QIODevice::WriteOnly));
        out.write(bytes);
    };
    QImage picture(40, 30, QImage::Format_RGB32);
    picture.fill(Qt::blue);
    ASSERT_TRUE(picture.save(dir.filePath("still.webp"), "WEBP")) << "the WebP plugin (qt6-image-formats-plugins)";
    ASSERT_TRUE(picture.save(dir.filePath("still.tiff"), "TIFF")) << "the TIFF plugin (qt6-image-formats-plugins)";
    ASSERT_TRUE(picture.save(dir.filePath("really-a-png.psd"), "PNG"));
    write("scan.psd", QByteArray("8BPS\0\1\0\0\0\0\0\0\0\3", 14) + QByteArray(64, '\0'));
    write("layers.xcf", QByteArray("gimp xcf v011\0", 14) + QByteArray(64, '\0'));
    write("figure.eps", "%!PS-Adobe-3.0 EPSF-3.0\n%%BoundingBox: 0 0 40 30\n");
    write("empty.png", {});

    struct Case {
        const char* name;
        bool made;
        const char* kind; // told in the refusal
    };
    const Case cases[] = {
        {"still.webp", true, nullptr},
        {"still.tiff", true, nullptr},
        {"really-a-png.psd", true, nullptr},
        {"scan.psd", false, "Photoshop"},
        {"layers.xcf", false, "GIMP"},
        {"figure.eps", false, "EPS"},
        // Nothing in it to judge: its input tells when it is read.
        {"empty.png", true, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QString refusal;
        const auto stream = StreamFactories::createStreamFromURL(file(c.name), &refusal);
        if (c.made) {
            const auto still = std::dynamic_pointer_cast<StaticImageStream>(stream);
            ASSERT_NE(still, nullptr);
            if (QString::fromLatin1(c.name).startsWith(QLatin1String("empty")))
                continue;
            EXPECT_EQ(still->size(), QSizeF(40, 30)) << "the picture is read";
            EXPECT_TRUE(refusal.isEmpty());
            continue;
        }
        EXPECT_EQ(stream, nullptr);
        EXPECT_TRUE(refusal.contains(QString::fromLatin1(c.name))) << refusal.toStdString();
        EXPECT_TRUE(refusal.contains(QString::fromLatin1(c.kind), Qt::CaseInsensitive)) << refusal.toStdString();
        EXPECT_TRUE(refusal.contains(QStringLiteral("cannot read"))) << refusal.toStdString();
    }
}

// ---- The file picker

TEST_F(FileURLs, TheFilePickerHandsOverTheStreamOfThePickedFile) {
    struct Case {
        const char* what;
        std::optional<QUrl> answer;
        const std::type_info* handedOver;
        bool remembered;
    };
    const Case cases[] = {
        {"cancelled", std::nullopt, nullptr, false},
        {"a picture", file("still.png"), &typeid(StaticImageStream), true},
        {"a movie", file("clip.mov"), &typeid(AVFURLAssetStream), true},
        {"a file of no input type", file("notes.txt"), nullptr, true},
        {"a sound file", file("song.mp3"), nullptr, true},
        {"a web address", QUrl("https://example.com/clip.mov"), nullptr, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto alerts = std::make_shared<ScriptedAlertPresenter>();
        AlertPresenter::setCurrent(alerts);
        auto panel = std::make_shared<StubOpenPanel>(c.answer);
        ChooseFileFactory entry(panel);
        int calls = 0;
        std::shared_ptr<BaseStreamImpl> handed;
        entry.showFilePicker([&](std::shared_ptr<BaseStreamImpl> stream) {
            ++calls;
            handed = std::move(stream);
        });
        EXPECT_EQ(panel->runs, 1);
        EXPECT_EQ(panel->askedTypes, allowableAudioVisualUTIs());
        EXPECT_EQ(calls, c.handedOver ? 1 : 0);
        if (c.handedOver) {
            ASSERT_NE(handed, nullptr);
            EXPECT_STREQ(typeid(*handed).name(), c.handedOver->name());
            EXPECT_EQ(entry.semanticIdentity(), handed->semanticIdentity())
                << "the entry names the stream's source once a file is picked";
        }
        EXPECT_EQ(entry.pickedURL.has_value(), c.remembered);
        if (c.remembered)
            EXPECT_EQ(entry.semanticIdentity(), SemanticIdentity(*c.answer));
        else
            EXPECT_EQ(entry.semanticIdentity(), SemanticIdentity(QStringLiteral("<nothing>")));
        // A file chosen that makes nothing is told: the panel has closed, and nothing else would show it.
        const auto shown = alerts->shown();
        if (c.remembered && !c.handedOver) {
            ASSERT_EQ(shown.size(), 1u);
            EXPECT_FALSE(shown.front().alert.informativeText.isEmpty());
            if (c.answer->isLocalFile()) {
                EXPECT_TRUE(shown.front().alert.informativeText.contains(c.answer->fileName()))
                    << shown.front().alert.informativeText.toStdString();
            }
        } else {
            EXPECT_TRUE(shown.empty());
        }
        AlertPresenter::setCurrent(nullptr);
    }
}

// ---- Window, application and web-page entries

namespace {

const testing_support::XdgSandbox& sandbox() {
    return testing_support::XdgSandbox::instance([](const testing_support::XdgSandbox& s) {
        testing_support::XdgSandbox::write(s.applications() + "/org.example.Browser.desktop",
                                           "[Desktop Entry]\nType=Application\nName=Surfer\nExec=true %u\n");
    });
}

// The desktop entries are written before any test runs: GIO reads the XDG folders once.
class SandboxEnvironment final : public ::testing::Environment {
    void SetUp() override { sandbox(); }
};
[[maybe_unused]] ::testing::Environment* const kSandbox = ::testing::AddGlobalTestEnvironment(new SandboxEnvironment);

ApplicationDescription describing(const QString& appID) {
    return ApplicationDescription(std::make_shared<BookmarkedURL>(QUrl::fromLocalFile("/tmp/page.html")), appID);
}

} // namespace

TEST(PickerEntries, WindowEntryNamesTheStreamAfterTheWindow) {
    struct Case {
        UserWindowChoice window;
        QString name;
    };
    const Case cases[] = {
        {{QString("Editor"), QString("notes.txt")}, "notes.txt"},
        {{QString("Editor"), std::nullopt}, "Window"},
        {{std::nullopt, std::nullopt}, "Window"},
    };
    for (const Case& c : cases) {
        const auto stream = std::dynamic_pointer_cast<WindowStream>(WindowFactory::createUsingWindowChoice(c.window));
        ASSERT_NE(stream, nullptr);
        EXPECT_STREQ(typeid(*stream).name(), typeid(WindowStream).name());
        EXPECT_EQ(stream->name(), c.name);
        EXPECT_EQ(stream->windowDescriptor(), WindowDescriptor::fromUserChoice(c.window.ownerName, c.window.windowName));
    }
    const auto a = WindowFactory::createUsingWindowChoice({QString("Editor"), QString("x")});
    const auto b = WindowFactory::createUsingWindowChoice({QString("Editor"), QString("x")});
    EXPECT_FALSE(a->semanticIdentity() == b->semanticIdentity()) << "two picks of one window are two sources";
}

TEST(PickerEntries, ApplicationAndWebPageEntriesNameTheStreamAfterTheApplication) {
    const WindowDescriptor window(QString("Surfer"), QString("Docs"), WindowMatchMode::byAppNameExactAndWindowTitlePartial);
    struct Case {
        const char* what;
        std::function<std::shared_ptr<AppStream>(const ApplicationDescription&, const WindowDescriptor&)> make;
        QString appID;
        const std::type_info* kind;
        QString name;
    };
    const Case cases[] = {
        {"web page, known browser", URLFactory::createUsing, "org.example.Browser.desktop", &typeid(URLStream), "Surfer"},
        {"web page, unknown browser", URLFactory::createUsing, "org.example.Missing.desktop", &typeid(URLStream),
         "Browser"},
        {"application, known", AppFactory::createUsing, "org.example.Browser.desktop", &typeid(AppStream), "Surfer"},
        {"application, unknown", AppFactory::createUsing, "org.example.Missing.desktop", &typeid(AppStream), "App"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const auto stream = c.make(describing(c.appID), window);
        ASSERT_NE(stream, nullptr);
        EXPECT_STREQ(typeid(*stream).name(), c.kind->name());
        EXPECT_EQ(stream->name(), c.name);
        EXPECT_EQ(stream->appDescription(), describing(c.appID));
        EXPECT_EQ(stream->windowDescriptor(), window);
        EXPECT_TRUE(stream->openWhenStartingStream());
        EXPECT_TRUE(stream->closeWhenLeavingStream());
    }
}

// ---- Filters over a menu

TEST(MenuFilters, DeviceEntriesAreSelectedByFlagsAndCamerasPutBuiltInFirst) {
    const auto device = [](const QString& id, std::optional<StreamFactoryFlags> flags) {
        auto d = platform::CaptureDevice::make({id, id, platform::CaptureDeviceType::ExternalUnknown,
                                                {platform::CaptureDeviceMediaType::Video}});
        return std::make_shared<AbstractDeviceStreamFactory>(d, flags, [] { return nullptr; });
    };
    auto screens = std::make_shared<StubScreenSource>();
    const StreamFactoryList list{
        device("ext1", StreamFactoryFlags::externalCamera),
        std::make_shared<DividerFactory>(),
        device("phone1", StreamFactoryFlags::iOSCamera),
        device("unflagged", std::nullopt),
        device("builtin1", StreamFactoryFlags::builtInCamera),
        std::make_shared<ChooseFileFactory>(nullptr),
        device("ext2", StreamFactoryFlags::externalCamera),
        device("audio", StreamFactoryFlags::audioDevice),
        device("builtin2", StreamFactoryFlags::builtInCamera),
        std::make_shared<ScreenStreamFactory>(screen(1, "Display"), screens),
        device("phone2", StreamFactoryFlags::iOSCamera),
    };
    const auto names = [](const std::vector<std::shared_ptr<AbstractDeviceStreamFactory>>& entries) {
        QStringList out;
        for (const auto& e : entries)
            out << e->name;
        return out;
    };
    struct Case {
        const char* what;
        std::vector<std::shared_ptr<AbstractDeviceStreamFactory>> got;
        QStringList expected;
    };
    const StreamFactoryList noDevices{std::make_shared<DividerFactory>(), std::make_shared<ChooseFileFactory>(nullptr),
                                      std::make_shared<ScreenStreamFactory>(screen(1, "Display"), screens)};
    const Case cases[] = {
        {"phones", StreamFactories::iOSFactories(list), {"phone1", "phone2"}},
        {"cameras", StreamFactories::cameraFactories(list), {"builtin1", "builtin2", "ext1", "ext2"}},
        {"audio", StreamFactories::filterTo(list, StreamFactoryFlags::audioDevice), {"audio"}},
        {"phones among no devices", StreamFactories::filterTo(noDevices, StreamFactoryFlags::iOSCamera), {}},
        {"cameras among no devices", StreamFactories::cameraFactories(noDevices), {}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(names(c.got), c.expected) << c.what;
}
