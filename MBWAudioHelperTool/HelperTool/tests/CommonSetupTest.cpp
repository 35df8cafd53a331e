// The rights' set-up of the command table, against a scripted polkit authority on a private system-like bus: it
// finds out whether polkit knows every right (from the package's policy file) and says which it does not.
#include "HelperCommon/Authorization/Common.h"

#include "MBWAudioHelperTool/HelperTool/tests/PolicyFile.h"
#include "MBWAudioHelperTool/HelperTool/tests/PrivateSystemBus.h"
#include "MBWAudioHelperTool/HelperTool/tests/ScriptedAuthority.h"

#include <QCoreApplication>
#include <QEventLoop>

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>

namespace {

using mbw::AuthHelperError;
using mbw::Common;
using testing_support::ScriptedAuthority;

// The set-up blocks for polkit's answer: it runs on a thread of its own while the authority answers on the main
// thread.
class CommonSetupTest : public ::testing::Test {
protected:
    void SetUp() override {
        QString error;
        ASSERT_TRUE(bus_.start(&error)) << error.toStdString();
        client_ = std::make_unique<QDBusConnection>(QDBusConnection::connectToBus(bus_.address(), "setup-client"));
        ASSERT_TRUE(client_->isConnected());
        const auto declared = testing_support::shippedPolicyActions(&error);
        ASSERT_FALSE(declared.empty()) << error.toStdString();
        for (const auto& [id, action] : declared)
            shipped_.append({id, {}, action.message, "mossbrookware", {}, {}, 2, 2, 2, {}});
    }

    void TearDown() override {
        stopAuthority();
        client_.reset();
        QDBusConnection::disconnectFromBus("setup-client");
    }

    // Puts an authority listing `actions` (failing the listing when `fail`) on the bus, in place of any before it.
    void startAuthority(QList<mbw::PolkitActionDescription> actions, bool fail) {
        stopAuthority();
        static int counter = 0;
        authorityConnection_ = QString("setup-authority-%1").arg(++counter);
        authority_ = std::make_unique<ScriptedAuthority>();
        authority_->setActions(std::move(actions), fail);
        ASSERT_TRUE(authority_->attach(QDBusConnection::connectToBus(bus_.address(), authorityConnection_)));
    }

    std::optional<AuthHelperError> setUpRights(const QDBusConnection* bus) {
        std::optional<AuthHelperError> error;
        // Only the flag and the join cross between the threads: Qt's own hand-overs are invisible to
        // ThreadSanitizer.
        std::atomic<bool> done = false;
        std::thread caller([&] {
            Common::setupAuthorizationRights(bus, &error);
            done = true;
        });
        while (!done)
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
        caller.join();
        return error;
    }

    void stopAuthority() {
        authority_.reset();
        if (!authorityConnection_.isEmpty())
            QDBusConnection::disconnectFromBus(authorityConnection_);
        authorityConnection_.clear();
    }

    testing_support::PrivateSystemBus bus_{testing_support::currentUserName()};
    std::unique_ptr<QDBusConnection> client_;
    QList<mbw::PolkitActionDescription> shipped_;
    std::unique_ptr<ScriptedAuthority> authority_;
    QString authorityConnection_;
};

TEST_F(CommonSetupTest, ReportsEachRightPolkitDoesNotKnow) {
    ASSERT_EQ(shipped_.size(), 2);
    const struct {
        const char* name;
        QList<mbw::PolkitActionDescription> known;
        bool fail;
        // Absent: no error.
        const char* missingRight;
    } cases[] = {
        {"the package's policy read", shipped_, false, nullptr},
        {"only the install right known", {shipped_[0]}, false, "com.mossbrookware.MBWAH.unInstallHALDriver"},
        {"only the uninstall right known", {shipped_[1]}, false, "com.mossbrookware.MBWAH.installHALDriver"},
        // The last failing right of the table wins.
        {"none known", {}, false, "com.mossbrookware.MBWAH.unInstallHALDriver"},
        {"polkit failing", shipped_, true, "com.mossbrookware.MBWAH.unInstallHALDriver"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        startAuthority(c.known, c.fail);
        const std::optional<AuthHelperError> error = setUpRights(client_.get());

        EXPECT_EQ(authority_->enumerateCount(), 1);
        if (!c.missingRight) {
            EXPECT_FALSE(error.has_value()) << error->localizedDescription.toStdString();
            continue;
        }
        ASSERT_TRUE(error.has_value());
        EXPECT_EQ(error->code, AuthHelperError::kRightUnknown);
        EXPECT_TRUE(error->localizedDescription.startsWith(
            QString("Could not setup auth right: %1 (default: auth_admin), ").arg(c.missingRight)))
            << error->localizedDescription.toStdString();
        if (c.fail) {
            EXPECT_TRUE(error->localizedDescription.contains("scripted failure"));
        }
    }
}

TEST_F(CommonSetupTest, NoBusAsksNothing) {
    startAuthority(shipped_, false);
    const std::optional<AuthHelperError> error = setUpRights(nullptr);
    Common::setupAuthorizationRights(nullptr, nullptr);

    ASSERT_TRUE(error.has_value());
    EXPECT_EQ(error->code, AuthHelperError::kNoAuthority);
    EXPECT_EQ(error->localizedDescription, "Invalid call. No authRef specified");
    EXPECT_EQ(authority_->enumerateCount(), 0);
}

} // namespace
