#pragma once
// A small observable registry of named numeric measurements, for a view that shows them:
//
//   auto registry = Measurements::create();
//   auto fps = registry->addMeasurement(MeasurementLabel(QStringLiteral("Render fps")),
//                                       MeasurementSpecification{0, 60, 25, 15}, 0);
//   fps->setValue(29.97);          // observers of fps and of the registry hear of it
//
// Nothing here compares a value with its range or levels: they are data for whoever shows the measurement.
//
// Ownership: the registry owns its measurements; a measurement refers back to its registry weakly. So a registry
// with entries goes away with the last outside holder of it, instead of being kept alive for ever by its own
// entries, and a measurement held elsewhere after that simply has no owner any more. Removing a measurement
// (removeMeasurement, or Measurement::remove) clears its owner at once: it no longer tells the registry.
//
// Threads: values may be set from any thread; change notices go out on the thread that makes the change. Edits of
// the registry (add, remove, replace) are serialised by a recursive lock that is held while the dictionary is
// published, so observers see edits in the order they were made and may edit the registry from their callback;
// an observer must not wait for another thread that edits the same registry.

#include "Platform/Reactive/ObservableObject.h"
#include "Platform/Reactive/Published.h"

#include <QString>
#include <QUuid>

#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <unordered_map>

namespace mbw {

// A measurement's range and its two levels. A value-initialised one has the starting values (0, 100, 80, 95), whatever the
// process-wide default has been changed to: take defaultSpec() for that.
struct MeasurementSpecification {
    double min = 0;
    double max = 100;
    double warningLevel = 80;
    double criticalLevel = 95;

    // The process-wide starting range and levels (0 to 100, warning 80, critical 95 until changed). Any thread.
    static MeasurementSpecification defaultSpec();
    static void setDefaultSpec(const MeasurementSpecification& spec);

    bool operator==(const MeasurementSpecification&) const = default;
};

// The key of a measurement: the text shown for it and an identifier. Two labels with the same name and different
// identifiers are different keys.
struct MeasurementLabel {
    // A label with a new identifier.
    explicit MeasurementLabel(QString name) : name(std::move(name)), id(QUuid::createUuid()) {}
    MeasurementLabel(QString name, QUuid id) : name(std::move(name)), id(id) {}

    QString name;
    QUuid id;

    bool operator==(const MeasurementLabel&) const = default;
};

} // namespace mbw

template <>
struct std::hash<mbw::MeasurementSpecification> {
    std::size_t operator()(const mbw::MeasurementSpecification& spec) const noexcept;
};
template <>
struct std::hash<mbw::MeasurementLabel> {
    std::size_t operator()(const mbw::MeasurementLabel& label) const noexcept;
};

namespace mbw {

class Measurements;

class Measurement : public platform::ObservableObject, public std::enable_shared_from_this<Measurement> {
public:
    // Stores the owner and the range and levels, then sets the value through setValue(), so the owner hears of it at
    // once.
    static std::shared_ptr<Measurement> create(const std::shared_ptr<Measurements>& owner,
                                               const MeasurementSpecification& spec, double value);

    MeasurementSpecification spec() const { return spec_.get(); }
    void setSpec(const MeasurementSpecification& spec) { spec_.set(spec); }
    platform::Publisher<MeasurementSpecification> specPublisher() const { return spec_.publisher(); }

    double value() const { return value_.get(); }
    // Stores the value (observers of this measurement hear of it), then announces a change on the owner, when
    // there is one.
    void setValue(double value);
    platform::Publisher<double> valuePublisher() const { return value_.publisher(); }

    // The registry this measurement belongs to: null once removed, or once the registry is gone.
    std::shared_ptr<Measurements> owner() const;
    void setOwner(const std::shared_ptr<Measurements>& owner);

    // Takes this measurement out of its registry (the entry that holds it, if any) and clears its owner.
    void remove();

private:
    struct Token {};

public:
    Measurement(Token, const std::shared_ptr<Measurements>& owner, const MeasurementSpecification& spec);

private:
    platform::Published<MeasurementSpecification> spec_;
    platform::Published<double> value_;
    mutable std::mutex ownerMutex_;
    std::weak_ptr<Measurements> owner_; // guarded by ownerMutex_
};

class Measurements : public platform::ObservableObject, public std::enable_shared_from_this<Measurements> {
public:
    using Dictionary = std::unordered_map<MeasurementLabel, std::shared_ptr<Measurement>>;

    // An empty registry.
    static std::shared_ptr<Measurements> create();

    Dictionary measurements() const { return measurements_.get(); }
    // Replaces the whole dictionary. Measurements that drop out keep their owner, as do ones entered from
    // elsewhere; remove() still takes any of them out cleanly.
    void setMeasurements(const Dictionary& measurements);
    platform::Publisher<Dictionary> measurementsPublisher() const { return measurements_.publisher(); }

    // Makes a measurement owned by this registry and enters it under `label`. An entry with an equal label is
    // replaced; the replaced measurement keeps its owner (and so still tells this registry of its changes until it
    // is removed with remove()).
    std::shared_ptr<Measurement> addMeasurement(const MeasurementLabel& label, const MeasurementSpecification& spec,
                                                double initialValue);
    // Removes the entry under `label` and clears its owner. An absent label changes nothing.
    void removeMeasurement(const MeasurementLabel& label);

private:
    struct Token {};
    friend class Measurement;

    // Removes whichever entry holds `measurement`; nothing when none does.
    void removeEntry(const Measurement& measurement);

public:
    explicit Measurements(Token);

private:
    platform::Published<Dictionary> measurements_;
    std::recursive_mutex editMutex_;
};

} // namespace mbw
