// The subjects and properties of the value types most of the program holds, compiled once here (their headers
// declare them extern).
#include "Platform/Reactive/PassthroughSubject.h"
#include "Platform/Reactive/Published.h"

namespace platform {

template class PassthroughSubject<Unit>;
template class Published<bool>;
template class Published<std::chrono::system_clock::time_point>;
template class Published<std::map<QString, QString>>;

} // namespace platform
