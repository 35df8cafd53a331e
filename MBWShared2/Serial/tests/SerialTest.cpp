/*
 * Tests the serial number, the model and the known-machine lists against files written to a
 * temporary folder, so the results do not depend on the real firmware. A test writes a fact with
 * setFact, reads it back through Serial, and checks the serial against defaults stored in the same
 * folder. Only the last test reads this machine's own serial number, and it adapts to whether that
 * can be read.
 */
#include "MBWShared2/Serial/Serial.h"

#include "Platform/Foundation/UserDefaults.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace mbw {
namespace {

// A firmware-facts folder with contents of the test's choosing.
class SerialTest : public ::testing::Test {
protected:
    // The folder does not exist until setFact first creates it, so a test that writes no fact sees
    // a missing folder.
    QString dmi() const { return dir_.filePath("dmi"); }

    // Truncating lets a loop write a shorter fact over a longer one without leftovers. The file is
    // closed when the function returns, so its contents are on hand for the read that follows. A
    // failed ASSERT leaves only this helper, not the calling test.
    void setFact(const char* name, const QByteArray& contents) const {
        QDir().mkpath(dmi());
        QFile file(dmi() + "/" + name);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(contents);
    }

    std::shared_ptr<platform::UserDefaults> makeDefaults() const {
        auto defaults = std::make_shared<platform::UserDefaults>(dir_.filePath("defaults.conf"));
        Serial::registerDefaults(*defaults);
        return defaults;
    }

    QTemporaryDir dir_;
};

TEST_F(SerialTest, TheSerialNumberIsTrimmed) {
    setFact("product_serial", "  C02XK1ABCDEF \n");
    EXPECT_EQ(Serial::serialNumber(dmi()), QStringLiteral("C02XK1ABCDEF"));
}

TEST_F(SerialTest, AnUnreadableOrEmptySerialNumberIsAbsent) {
    EXPECT_EQ(Serial::serialNumber(dmi()), std::nullopt);
    setFact("product_serial", " \n");
    EXPECT_EQ(Serial::serialNumber(dmi()), std::nullopt);
}

TEST_F(SerialTest, TheModelIsTrimmedOfControlCharacters) {
    // The explicit lengths keep the NUL in the data, which a plain literal would end at:
    // "MacBookPro16,1" is 14 characters, and 15 takes in the NUL after it. Spaces inside a name
    // stay, and a name of nothing but a line break counts as missing.
    const std::vector<std::pair<QByteArray, QString>> cases = {
        {QByteArray("MacBookPro16,1\0", 15), "MacBookPro16,1"},
        {"ThinkPad X1 Carbon Gen 9\n", "ThinkPad X1 Carbon Gen 9"},
        {QByteArray("\x01 Virtual Machine \x7f\n\0", 21), "Virtual Machine"},
        {"Standard PC (Q35 + ICH9, 2009)", "Standard PC (Q35 + ICH9, 2009)"},
        {"\n", "Unknown"},
        {"\xff\xfe bad", "Unknown"},  // not UTF-8
    };
    for (const auto& [contents, expected] : cases) {
        // Shown as hex because some of the contents are control characters or are not valid text.
        SCOPED_TRACE(contents.toHex().toStdString());
        setFact("product_name", contents);
        EXPECT_EQ(Serial::modelIdentifier(dmi()), expected);
    }
}

TEST_F(SerialTest, AMissingModelIsUnknown) {
    EXPECT_EQ(Serial::modelIdentifier(dmi()), "Unknown");
    // Here the path is one that no test creates; above it is the facts folder before its first
    // fact. Both end in the same answer.
    EXPECT_EQ(Serial::modelIdentifier(dir_.filePath("nowhere")), "Unknown");
}

TEST_F(SerialTest, NoMachineIsKnownUntilTheListsAreSet) {
    auto defaults = makeDefaults();
    setFact("product_serial", "C02XK1ABCDEF\n");
    const auto serial = Serial::serialNumber(dmi());
    // The serial is present here, so the answer is no because the lists are empty, not because the
    // serial is absent.
    EXPECT_FALSE(Serial::isAKnownDevMachine(serial, *defaults));
    EXPECT_FALSE(Serial::isAKnownTestHost(serial, *defaults));
    // Registered, never written.
    EXPECT_FALSE(defaults->contains(Serial::kDevelopmentMachineSerialNumbersKey));
}

TEST_F(SerialTest, TheListsComeFromTheDefaultsAndMatchExactly) {
    auto defaults = makeDefaults();
    // The second serial is in both lists and the first only in this one, so the checks below can
    // tell the two lists apart.
    ASSERT_TRUE(defaults->setValue(Serial::kDevelopmentMachineSerialNumbersKey,
                                   QStringList{"C02XK1ABCDEF", "FVFZ12345678"}));
    ASSERT_TRUE(defaults->setValue(Serial::kTestHostSerialNumbersKey, QStringList{"FVFZ12345678"}));

    setFact("product_serial", " C02XK1ABCDEF\n");
    const auto dev = Serial::serialNumber(dmi());
    EXPECT_TRUE(Serial::isAKnownDevMachine(dev, *defaults));
    EXPECT_FALSE(Serial::isAKnownTestHost(dev, *defaults));

    EXPECT_TRUE(Serial::isAKnownTestHost(QStringLiteral("FVFZ12345678"), *defaults));
    // The same serial in lower case, then one cut by its last character: neither is a match, so
    // there is no folding of case and no matching by prefix.
    EXPECT_FALSE(Serial::isAKnownDevMachine(QStringLiteral("c02xk1abcdef"), *defaults));
    EXPECT_FALSE(Serial::isAKnownDevMachine(QStringLiteral("C02XK1ABCDE"), *defaults));
    EXPECT_FALSE(Serial::isAKnownDevMachine(std::nullopt, *defaults));

    // A list of one, as a person would write it into the file, is read back as a list.
    QFile file(dir_.filePath("hand.conf"));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("[General]\nkDevelopmentMachineSerialNumbers=C02XK1ABCDEF\n");
    // Closing writes out the buffered text before the defaults object below opens the same path.
    file.close();
    // registerDefaults is not called on this object, so the list can come only from the file.
    platform::UserDefaults handWritten(dir_.filePath("hand.conf"));
    EXPECT_TRUE(Serial::isAKnownDevMachine(dev, handWritten));
}

TEST_F(SerialTest, TheShortFormsReadThisMachineAndTheStandardDefaults) {
    auto defaults = makeDefaults();
    platform::UserDefaults::setStandard(defaults);
    const auto serial = Serial::serialNumber();
    EXPECT_FALSE(Serial::isAKnownDevMachine());
    // Many accounts cannot read the real serial file. The positive half then has nothing to
    // compare and is skipped, while the check above still holds with an absent serial.
    if (serial) {
        ASSERT_TRUE(defaults->setValue(Serial::kDevelopmentMachineSerialNumbersKey, QStringList{*serial}));
        EXPECT_TRUE(Serial::isAKnownDevMachine());
    }
    // Drops the defaults made standard above, whose file lies in a temporary folder that is
    // deleted with the fixture.
    platform::UserDefaults::setStandard(nullptr);
}

} // namespace
} // namespace mbw
