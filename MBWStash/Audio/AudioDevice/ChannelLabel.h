#pragma once
// The role of one channel: a readable name and a channel label value. Two labels are equal when their label values
// are (the name is not compared). A reference type, shared by pointer; `copy()` makes a new one.

#include "MBWShared2/Utils/MBWError.h"

#include <QString>
#include <QVariantMap>

#include <cstdint>
#include <memory>

namespace mbw::stash {

class ChannelLabel {
public:
    ChannelLabel(QString name, std::uint32_t label) : name_(std::move(name)), label_(label) {}

    const QString& name() const { return name_; }
    void setName(QString name) { name_ = std::move(name); }
    std::uint32_t label() const { return label_; }
    void setLabel(std::uint32_t label) { label_ = label; }

    QString description() const { return name_; }
    // "name (label)".
    QString fullDescription() const;
    bool isEqual(const ChannelLabel& other) const { return label_ == other.label_; }
    std::shared_ptr<ChannelLabel> copy() const { return std::make_shared<ChannelLabel>(name_, label_); }

    // Keyed form: "name" and "label".
    QVariantMap encoded() const;
    static std::shared_ptr<ChannelLabel> decoded(const QVariantMap& coded);

    // A label named by the platform's name for the channel label; absent (with the error, when asked) when the
    // label has no name.
    static std::shared_ptr<ChannelLabel> labelForChannelDescription(std::uint32_t label, MBWError* error = nullptr);
    static std::shared_ptr<ChannelLabel> labelForChannelTag(std::uint32_t label);

    static std::shared_ptr<ChannelLabel> left();
    static std::shared_ptr<ChannelLabel> right();
    static std::shared_ptr<ChannelLabel> leftSurround();
    static std::shared_ptr<ChannelLabel> rightSurround();
    // One shared object each.
    static std::shared_ptr<ChannelLabel> mono();
    static std::shared_ptr<ChannelLabel> unknown();
    static std::shared_ptr<ChannelLabel> unused();

private:
    QString name_;
    std::uint32_t label_;
};

} // namespace mbw::stash
