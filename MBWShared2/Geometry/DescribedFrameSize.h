#pragma once
// Named output frame sizes, as the render settings offer them.

#include <QSizeF>
#include <QString>

#include <vector>

namespace mbw {

struct DescribedFrameSize {
    QString name; // as shown to the user
    QSizeF size;  // pixels

    bool operator==(const DescribedFrameSize&) const = default;
};

// A new list on every call, in a fixed order that lookups rely on: the first matching row wins.
std::vector<DescribedFrameSize> humanReadableFrameSizes();

} // namespace mbw
