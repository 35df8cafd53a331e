#pragma once
// How GoogleTest prints Qt's text in a failure: as the text itself, in quotes. Found by argument-dependent lookup,
// so it lives at the global scope, once for every test.
#include <QString>

#include <ostream>

inline void PrintTo(const QString& text, std::ostream* os) { *os << '"' << text.toStdString() << '"'; }
