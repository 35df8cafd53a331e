#pragma once
// Which layer tree a layer is made for. The program output and the editing workspace show the same sources in
// separate trees; a context tells them apart, so that layers of one source can be matched within one tree only.
//
// The two contexts of LayerContexts get a new identifier in every run of the process: nothing derived from a
// context may be saved.

#include "MBWVideo2/Model/Streams/StreamCommon.h"

#include <QHash>
#include <QMetaType>
#include <QString>
#include <QUuid>

#include <cstddef>
#include <cstdint>

namespace mbw {

class LayerContext {
public:
    // A context with a new random identifier.
    explicit LayerContext(QString name);

    QUuid id;
    QString name;

    // The name.
    QString description() const { return name; }

    friend bool operator==(const LayerContext&, const LayerContext&) = default;
};

std::size_t qHash(const LayerContext& context, std::size_t seed = 0) noexcept;

// The contexts of the program: made on first use (any thread), kept for the life of the process.
class LayerContexts {
public:
    LayerContexts() = delete;
    // The tree rendered into the output frames ("rendering").
    static const LayerContext& forRendering();
    // The trees of the editing workspace ("workspace").
    static const LayerContext& forWorkspace();
};

// What a source shows as within one context: one integer, hashed from the source's semantic identity and the
// context with this run's hash seed. Equal for the same source in the same context, different across contexts;
// meaningless in another run. A layer carries it (in a QVariant) as its contextual semantic identity, and the
// layer cache uses it as its key.
struct ContextBasedSemanticID {
    std::int64_t value = 0;

    QString description() const;
    friend bool operator==(const ContextBasedSemanticID&, const ContextBasedSemanticID&) = default;
};

std::size_t qHash(const ContextBasedSemanticID& id, std::size_t seed = 0) noexcept;

ContextBasedSemanticID contextBasedSemanticID(const SemanticIdentity& id, const LayerContext& context);

} // namespace mbw

template <>
struct std::hash<mbw::ContextBasedSemanticID> {
    std::size_t operator()(const mbw::ContextBasedSemanticID& id) const noexcept { return std::size_t(id.value); }
};

Q_DECLARE_METATYPE(mbw::ContextBasedSemanticID)
