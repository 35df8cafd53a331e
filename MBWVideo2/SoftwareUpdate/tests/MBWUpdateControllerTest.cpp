#include "UpdateFixture.h"

namespace mbw::testing {
namespace {

class UpdateController : public UpdateFixture {};

// "key=value" per parameter; "displayKey=displayValue" in brackets when present.
QStringList describe(const FeedParameters& parameters) {
    QStringList out;
    for (const FeedParameter& parameter : parameters) {
        QString text = parameter.at(QStringLiteral("key")) + QLatin1Char('=') + parameter.at(QStringLiteral("value"));
        if (parameter.count(QStringLiteral("displayKey")))
            text += QStringLiteral(" [") + parameter.at(QStringLiteral("displayKey")) + QLatin1Char('=') +
                    parameter.at(QStringLiteral("displayValue")) + QLatin1Char(']');
        out.append(text);
    }
    return out;
}

TEST_F(UpdateController, FeedParametersFollowTheProfileTheBundleAndTheOperatingSystem) {
    using Info = std::optional<MBWUpdateController::BundleInfo>;
    struct Case {
        const char* name;
        bool beta;
        bool sendingProfile;
        Info info;
        QVersionNumber os;
        QStringList expected;
        std::vector<QString> logged;
    };
    const QString beta0 = QStringLiteral("checkbeta=0 [Running Beta=No]");
    const QString beta1 = QStringLiteral("checkbeta=1 [Running Beta=Yes]");
    const QString secure = QStringLiteral("secure=1 [Update over HTTPS=Yes]");
    const Info full = MBWUpdateController::BundleInfo{QStringLiteral("210"), QStringLiteral("2.1")};
    const std::vector<Case> cases = {
        {"profile sent: two", false, true, full, QVersionNumber(11, 2, 3), {beta0, secure}, {}},
        {"profile not sent: five",
         true,
         false,
         full,
         QVersionNumber(11, 2, 3),
         {beta1, secure, "osVersion=11.2.3", "appVersion=210", "appShortVersion=2.1"},
         {}},
        {"no short version: four",
         false,
         false,
         MBWUpdateController::BundleInfo{QStringLiteral("210"), QVariant()},
         QVersionNumber(12),
         {beta0, secure, "osVersion=12.0.0", "appVersion=210"},
         {}},
        {"a version that is not text is left out",
         false,
         false,
         MBWUpdateController::BundleInfo{210, QStringLiteral("2.1")},
         QVersionNumber(6, 1, 0),
         {beta0, secure, "osVersion=6.1.0", "appShortVersion=2.1"},
         {}},
        {"no bundle information",
         false,
         false,
         std::nullopt,
         QVersionNumber(11, 2, 3),
         {beta0, secure, "osVersion=11.2.3"},
         {QStringLiteral("No app version")}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MBWUpdateController controller;
        controller.setCheckBetaUpdates(c.beta);
        controller.setBundleInfoSource([info = c.info] { return info; });
        controller.setOSVersionSource([os = c.os] { return os; });
        EXPECT_EQ(describe(controller.feedParameters(controller.updater(), c.sendingProfile)), c.expected);
        EXPECT_EQ(ProcessLogCapture::take(), c.logged);
    }
}

TEST_F(UpdateController, TheDefaultsDescribeThisProgram) {
    MBWUpdateController controller;
    EXPECT_FALSE(controller.checkBetaUpdates());
    EXPECT_FALSE(controller.sendProfile());
    EXPECT_EQ(controller.updater().delegate(), &controller);
    const QStringList parameters = describe(controller.feedParameters(controller.updater(), false));
    ASSERT_EQ(parameters.size(), 5);
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^osVersion=\\d+\\.\\d+\\.\\d+$")).match(parameters[2]).hasMatch())
        << parameters[2].toStdString();
    EXPECT_EQ(parameters[3], QStringLiteral("appVersion=2.0.0")) << "the main bundle's version";
}

// The delegate callbacks' log lines, each written literally whatever the text holds.
TEST_F(UpdateController, CallbacksLogPlainLines) {
    MBWUpdateController controller;
    SoftwareUpdater& updater = controller.updater();
    UpdateFeed feed;
    feed.url = QUrl(QStringLiteral("https://u.example/feed.xml?token=secret"));
    feed.title = QStringLiteral("Feed %s");
    UpdateItem percent;
    percent.title = QStringLiteral("100% faster %s%n %d\nItem???: forged");
    percent.displayVersion = QStringLiteral("2.1");
    percent.version = QStringLiteral("210");
    percent.dateText = QStringLiteral("Mon, 07 Dec 2026 10:00:00 +0000");
    UpdateItem bare;
    bare.version = QStringLiteral("211");
    feed.items = std::vector<FeedEntry>{percent, bare, UnrecognisedItem{QStringLiteral("an item %x")}};
    const UpdateError error{UpdateError::Code::transport, QStringLiteral("Connection refused %p")};

    struct Case {
        const char* name;
        std::function<void()> call;
        std::vector<QString> logged;
    };
    const std::vector<Case> cases = {
        {"feed with items",
         [&] { controller.didFinishLoading(updater, feed); },
         {QStringLiteral("Updater finished loading: \"Feed %s\" (3 items) at https://u.example/feed.xml"),
          QStringLiteral("item: 100% faster %s%n %d\\nItem???: forged, ver: 2.1, version: 210, Mon, 07 Dec 2026 10:00:00 +0000"),
          QStringLiteral("item: nil, ver: nil, version: 211, nil"), QStringLiteral("Item???: an item %x")}},
        {"feed without items",
         [&] {
             UpdateFeed empty = feed;
             empty.items.reset();
             controller.didFinishLoading(updater, empty);
         },
         {QStringLiteral("Updater finished loading: \"Feed %s\" (0 items) at https://u.example/feed.xml")}},
        {"found", [&] { controller.didFindValidUpdate(updater, percent); }, {QStringLiteral("Updater found valid update")}},
        {"not found", [&] { controller.didNotFindUpdate(updater); }, {QStringLiteral("Did not find an update")}},
        {"download failed",
         [&] { controller.failedToDownloadUpdate(updater, percent, error); },
         {QStringLiteral("Failed to download update with: Connection refused %p")}},
        {"aborted",
         [&] { controller.didAbortWithError(updater, error); },
         {QStringLiteral("Failed to apply update. Aborted with: Connection refused %p")}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        c.call();
        EXPECT_EQ(ProcessLogCapture::take(), c.logged);
    }
}

TEST_F(UpdateController, ACheckCopiesTheProfileSettingIntoTheUpdaterAndTakesTheDelegateBack) {
    MBWUpdateController controller;
    SoftwareUpdaterDelegate stranger;
    controller.updater().setDelegate(&stranger);
    controller.setSendProfile(true);
    controller.checkForUpdates(false);
    EXPECT_TRUE(controller.updater().sendsSystemProfile());
    EXPECT_EQ(controller.updater().delegate(), &controller);
    ASSERT_TRUE(finishes(controller));
}

} // namespace
} // namespace mbw::testing
