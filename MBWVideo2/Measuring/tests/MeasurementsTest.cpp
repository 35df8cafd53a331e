#include "MBWVideo2/Measuring/Measurements.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace mbw {
namespace {

// Counts the change notices of one observable object.
struct Announcements {
    explicit Announcements(platform::ObservableObject& object)
        : token(object.objectWillChange().sink([this](const platform::Unit&) { ++count; })) {}
    int count = 0;
    platform::AnyCancellable token;
};

TEST(Measurements, TheDefaultSpecificationStartsAt0To100WithLevels80And95AndCanBeChanged) {
    const MeasurementSpecification initial = MeasurementSpecification::defaultSpec();
    EXPECT_EQ(initial, (MeasurementSpecification{0, 100, 80, 95}));

    MeasurementSpecification::setDefaultSpec({-1, 1, 0.5, 0.9});
    EXPECT_EQ(MeasurementSpecification::defaultSpec(), (MeasurementSpecification{-1, 1, 0.5, 0.9}));
    EXPECT_EQ(MeasurementSpecification{}, initial) << "a fresh value keeps the starting values";
    MeasurementSpecification::setDefaultSpec(initial);
}

TEST(Measurements, AddingAndSettingValuesAnnounceChangesOnTheMeasurementAndItsRegistry) {
    auto registry = Measurements::create();
    Announcements registryChanges(*registry);
    const MeasurementLabel label(QStringLiteral("fps"));
    auto fps = registry->addMeasurement(label, MeasurementSpecification::defaultSpec(), 30);

    EXPECT_GT(registryChanges.count, 0) << "adding announces a change";
    EXPECT_EQ(fps->owner(), registry);
    EXPECT_EQ(fps->value(), 30);
    ASSERT_EQ(registry->measurements().count(label), 1u);
    EXPECT_EQ(registry->measurements().at(label), fps);

    std::vector<double> seen;
    platform::AnyCancellable values = fps->valuePublisher().sink([&](double value) { seen.push_back(value); });
    Announcements measurementChanges(*fps);
    registryChanges.count = 0;
    fps->setValue(24);
    EXPECT_EQ(measurementChanges.count, 1);
    EXPECT_EQ(registryChanges.count, 1) << "the registry hears of every member's change";
    EXPECT_EQ(seen, (std::vector<double>{30, 24}));
}

TEST(Measurements, ARemovedMeasurementNoLongerTellsItsRegistry) {
    auto registry = Measurements::create();
    const MeasurementLabel label(QStringLiteral("cpu"));
    auto cpu = registry->addMeasurement(label, {}, 1);
    Announcements registryChanges(*registry);

    registry->removeMeasurement(label);
    EXPECT_EQ(registryChanges.count, 1) << "the removal itself";
    EXPECT_TRUE(registry->measurements().empty());
    EXPECT_EQ(cpu->owner(), nullptr);

    registryChanges.count = 0;
    cpu->setValue(2);
    EXPECT_EQ(registryChanges.count, 0);
    registry->removeMeasurement(label); // absent now: nothing changes
    EXPECT_EQ(registryChanges.count, 0);
}

TEST(Measurements, LabelsWithTheSameNameAndDifferentIdentifiersAreSeparateEntries) {
    auto registry = Measurements::create();
    const MeasurementLabel first(QStringLiteral("Camera"));
    const MeasurementLabel second(QStringLiteral("Camera"));
    auto a = registry->addMeasurement(first, {}, 1);
    auto b = registry->addMeasurement(second, {}, 2);
    ASSERT_EQ(registry->measurements().size(), 2u);
    EXPECT_EQ(registry->measurements().at(first)->value(), 1);
    EXPECT_EQ(registry->measurements().at(second)->value(), 2);

    // An equal label replaces; the replaced measurement keeps its owner until it removes itself.
    auto c = registry->addMeasurement(MeasurementLabel(first.name, first.id), {}, 3);
    EXPECT_EQ(registry->measurements().size(), 2u);
    EXPECT_EQ(registry->measurements().at(first), c);
    EXPECT_EQ(a->owner(), registry);
    a->remove();
    EXPECT_EQ(a->owner(), nullptr);
    EXPECT_EQ(registry->measurements().size(), 2u) << "removing a replaced measurement leaves the entry that replaced it";

    b->remove();
    EXPECT_EQ(registry->measurements().count(second), 0u);
    EXPECT_EQ(b->owner(), nullptr);
}

TEST(Measurements, NeitherARegistryWithEntriesNorItsMeasurementsKeepEachOtherAlive) {
    std::weak_ptr<Measurements> registryAlive;
    std::weak_ptr<Measurement> entryAlive;
    std::shared_ptr<Measurement> keptElsewhere;
    {
        auto registry = Measurements::create();
        registryAlive = registry;
        entryAlive = registry->addMeasurement(MeasurementLabel(QStringLiteral("a")), {}, 1);
        keptElsewhere = registry->addMeasurement(MeasurementLabel(QStringLiteral("b")), {}, 2);
    }
    EXPECT_TRUE(registryAlive.expired()) << "a registry with entries goes with its last outside holder";
    EXPECT_TRUE(entryAlive.expired());
    ASSERT_TRUE(keptElsewhere);
    EXPECT_EQ(keptElsewhere->owner(), nullptr);
    keptElsewhere->setValue(3); // tells nobody, and does not crash
    keptElsewhere->remove();
    EXPECT_EQ(keptElsewhere->value(), 3);
}

TEST(Measurements, AnObserverMayEditTheRegistryFromItsCallback) {
    auto registry = Measurements::create();
    const MeasurementLabel watched(QStringLiteral("watched"));
    auto measurement = registry->addMeasurement(watched, {}, 0);
    int reentered = 0;
    // On the first change notice after this, remove the measurement from inside the notice.
    platform::AnyCancellable token = registry->objectWillChange().sink([&](const platform::Unit&) {
        if (reentered++ == 0)
            registry->removeMeasurement(watched);
    });
    measurement->setValue(1);
    EXPECT_TRUE(registry->measurements().empty());
    EXPECT_EQ(measurement->owner(), nullptr);
}

TEST(Measurements, ValuesSetOnSeveralThreadsWhileEntriesComeAndGoLoseNoEntry) {
    auto registry = Measurements::create();
    std::vector<std::shared_ptr<Measurement>> fixed;
    for (int i = 0; i < 4; ++i)
        fixed.push_back(registry->addMeasurement(MeasurementLabel(QString::number(i)), {}, 0));

    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < 200; ++i) {
                fixed[std::size_t(t)]->setValue(i);
                const MeasurementLabel transient(QStringLiteral("t%1").arg(t));
                registry->addMeasurement(transient, {}, i);
                registry->removeMeasurement(transient);
            }
        });
    }
    for (auto& thread : threads)
        thread.join();
    EXPECT_EQ(registry->measurements().size(), 4u) << "every add and remove applied, none lost to a race";
    for (int t = 0; t < 4; ++t)
        EXPECT_EQ(fixed[std::size_t(t)]->value(), 199);
}

} // namespace
} // namespace mbw
