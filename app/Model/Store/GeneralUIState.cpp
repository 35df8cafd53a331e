#include "app/Model/Store/GeneralUIState.h"

namespace mbw {

std::shared_ptr<GeneralUIState> GeneralUIState::shared() {
    // A function-local static is made once, even when several threads ask first at the same moment.
    static const std::shared_ptr<GeneralUIState> instance = std::make_shared<GeneralUIState>();
    return instance;
}

} // namespace mbw
