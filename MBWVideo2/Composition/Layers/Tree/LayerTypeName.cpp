/*
 * Gives a layer's class name in short, readable form by demangling its run-time type.
 */
#include "MBWVideo2/Composition/Layers/Tree/LayerTypeName.h"

#include <cxxabi.h>

#include <cstdlib>
#include <memory>
#include <typeinfo>

namespace mbw {

QString layerTypeName(const platform::Layer& layer) {
    // On a reference to a polymorphic object typeid gives the actual class, not Layer.
    const char* mangled = typeid(layer).name();
    int status = 0;
    // The demangler allocates its result with malloc, hence free as the deleter.
    const std::unique_ptr<char, void (*)(void*)> demangled(abi::__cxa_demangle(mangled, nullptr, nullptr, &status),
                                                           std::free);
    QString name = QString::fromUtf8(status == 0 && demangled ? demangled.get() : mangled);
    const qsizetype colons = name.lastIndexOf(QStringLiteral("::"));
    // "mbw::PDFDisplayLayer" becomes "PDFDisplayLayer"; a name without "::" stays whole.
    if (colons >= 0)
        name = name.mid(colons + 2);
    return name;
}

} // namespace mbw
