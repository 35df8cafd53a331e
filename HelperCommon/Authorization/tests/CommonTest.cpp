// The command table's look-ups. (That the table, the polkit policy file and the helper's bus methods agree is
// shown in the helper tool's tests, which have all three.)
#include "HelperCommon/Authorization/Common.h"

#include "HelperCommon/Authorization/HelperToolProtocol.h"

#include <QStringList>

#include <gtest/gtest.h>

namespace {

using mbw::Common;

TEST(CommonTable, RightForCommand) {
    const struct {
        const char* command;
        std::optional<QString> right;
    } cases[] = {
        {mbw::kInstallHALDriverMethod, QString("com.mossbrookware.MBWAH.installHALDriver")},
        {mbw::kUninstallHALDriverMethod, QString("com.mossbrookware.MBWAH.unInstallHALDriver")},
        {mbw::kGetVersionMethod, std::nullopt},
        {"installHALDriverFrom:authorization:withReply:", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Common::authorizationRightForCommand(c.command), c.right) << c.command;
}

TEST(CommonTable, EnumeratesEachRightOnceAskingForAnAdministratorEveryTime) {
    QStringList names;
    Common::enumerateRightsUsingBlock([&](const QString& name, const QString& defaultRule, const QString& description) {
        names << name;
        // Asked every time: a kept authorization would let any later caller in the same session through.
        EXPECT_EQ(defaultRule, "auth_admin") << name.toStdString();
        EXPECT_TRUE(description.startsWith("mossbrookware is trying to")) << description.toStdString();
    });
    EXPECT_EQ(names, QStringList({"com.mossbrookware.MBWAH.installHALDriver",
                                  "com.mossbrookware.MBWAH.unInstallHALDriver"}));
}

} // namespace
