#include "MBWVideo2/Model/Serialization/Polymorphic.h"

namespace mbw::detail {

void warn(ReadWarnings* warnings, QString text) {
    if (warnings)
        warnings->push_back(std::move(text));
}

} // namespace mbw::detail
