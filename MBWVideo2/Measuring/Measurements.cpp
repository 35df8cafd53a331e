#include "MBWVideo2/Measuring/Measurements.h"

#include <QHash>

namespace mbw {
namespace {

std::mutex& defaultMutex() {
    static std::mutex mutex;
    return mutex;
}
MeasurementSpecification& defaultValue() {
    static MeasurementSpecification value;
    return value;
}

void combine(std::size_t& seed, std::size_t value) { seed ^= value + 0x9e3779b97f4a7c15ull + (seed << 6) + (seed >> 2); }

} // namespace

MeasurementSpecification MeasurementSpecification::defaultSpec() {
    std::lock_guard lock(defaultMutex());
    return defaultValue();
}

void MeasurementSpecification::setDefaultSpec(const MeasurementSpecification& spec) {
    std::lock_guard lock(defaultMutex());
    defaultValue() = spec;
}

// --- Measurement

Measurement::Measurement(Token, const std::shared_ptr<Measurements>& owner, const MeasurementSpecification& spec)
    : spec_(*this, spec), value_(*this, 0.0), owner_(owner) {}

std::shared_ptr<Measurement> Measurement::create(const std::shared_ptr<Measurements>& owner,
                                                 const MeasurementSpecification& spec, double value) {
    auto measurement = std::make_shared<Measurement>(Token{}, owner, spec);
    measurement->setValue(value);
    return measurement;
}

void Measurement::setValue(double value) {
    value_.set(value);
    // Read the owner afresh: it may have been removed meanwhile, or be going away on another thread.
    if (const std::shared_ptr<Measurements> registry = owner())
        registry->objectWillChange().send(platform::Unit{});
}

std::shared_ptr<Measurements> Measurement::owner() const {
    std::lock_guard lock(ownerMutex_);
    return owner_.lock();
}

void Measurement::setOwner(const std::shared_ptr<Measurements>& owner) {
    std::lock_guard lock(ownerMutex_);
    owner_ = owner;
}

void Measurement::remove() {
    if (const std::shared_ptr<Measurements> registry = owner())
        registry->removeEntry(*this);
    setOwner(nullptr);
}

// --- Measurements

Measurements::Measurements(Token) : measurements_(*this, Dictionary{}) {}

std::shared_ptr<Measurements> Measurements::create() { return std::make_shared<Measurements>(Token{}); }

void Measurements::setMeasurements(const Dictionary& measurements) {
    std::lock_guard lock(editMutex_);
    measurements_.set(measurements);
}

std::shared_ptr<Measurement> Measurements::addMeasurement(const MeasurementLabel& label,
                                                          const MeasurementSpecification& spec, double initialValue) {
    auto measurement = Measurement::create(shared_from_this(), spec, initialValue);
    std::lock_guard lock(editMutex_);
    Dictionary dictionary = measurements_.get();
    dictionary[label] = measurement;
    measurements_.set(dictionary);
    return measurement;
}

void Measurements::removeMeasurement(const MeasurementLabel& label) {
    std::shared_ptr<Measurement> removed; // released outside the lock
    {
        std::lock_guard lock(editMutex_);
        Dictionary dictionary = measurements_.get();
        const auto entry = dictionary.find(label);
        if (entry == dictionary.end())
            return;
        removed = entry->second;
        dictionary.erase(entry);
        // Cleared before the registry announces the removal: an observer that sets the removed measurement's
        // value from its callback must not reach the registry any more.
        if (removed)
            removed->setOwner(nullptr);
        measurements_.set(dictionary);
    }
}

void Measurements::removeEntry(const Measurement& measurement) {
    std::lock_guard lock(editMutex_);
    for (const auto& [label, entry] : measurements_.get()) {
        if (entry.get() == &measurement) {
            removeMeasurement(label);
            return;
        }
    }
}

} // namespace mbw

std::size_t std::hash<mbw::MeasurementSpecification>::operator()(
    const mbw::MeasurementSpecification& spec) const noexcept {
    std::size_t seed = 0;
    for (const double field : {spec.min, spec.max, spec.warningLevel,
                               spec.criticalLevel})
        mbw::combine(seed, std::hash<double>{}(field));
    return seed;
}

std::size_t std::hash<mbw::MeasurementLabel>::operator()(const mbw::MeasurementLabel& label) const noexcept {
    std::size_t seed = 0;
    mbw::combine(seed, std::size_t(qHash(label.name, std::size_t(0))));
    mbw::combine(seed, std::size_t(qHash(label.id, std::size_t(0))));
    return seed;
}
