#pragma once
// Texts for the capturer factory's log lines.

#include "MBWVideo2/Model/Streams/StreamCommon.h"

#include <QString>

#include <typeinfo>

namespace mbw {

// The value of an identity as text: a stream id, device id, URL, display number or application. The marker of a
// movie or picture stream without a file reads as nil.
QString identityText(const SemanticIdentity& identity);

// The class name without its namespace, e.g. "BaseVideoImpl".
QString unqualifiedClassName(const std::type_info& type);

} // namespace mbw
