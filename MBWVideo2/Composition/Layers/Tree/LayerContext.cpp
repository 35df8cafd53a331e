/*
 * Makes the two shared contexts and hashes a source's identity together with a context into one
 * integer key. The context's random id takes part in the hash, which ties a key to its context and
 * to this run.
 */
#include "MBWVideo2/Composition/Layers/Tree/LayerContext.h"

namespace mbw {

LayerContext::LayerContext(QString name) : id(QUuid::createUuid()), name(std::move(name)) {}

std::size_t qHash(const LayerContext& context, std::size_t seed) noexcept {
    return qHashMulti(seed, context.id, context.name);
}

const LayerContext& LayerContexts::forRendering() {
    static const LayerContext context(QStringLiteral("rendering"));
    return context;
}

const LayerContext& LayerContexts::forWorkspace() {
    static const LayerContext context(QStringLiteral("workspace"));
    return context;
}

QString ContextBasedSemanticID::description() const {
    return QStringLiteral("ContextBasedSemanticID(%1)").arg(value);
}

std::size_t qHash(const ContextBasedSemanticID& id, std::size_t seed) noexcept {
    // The leading :: is needed: inside mbw the local overloads hide Qt's, and an integer argument
    // brings in no namespace of its own.
    return ::qHash(qint64(id.value), seed);
}

ContextBasedSemanticID contextBasedSemanticID(const SemanticIdentity& id, const LayerContext& context) {
    // The run's seed: like the identity it stands for, the value is not to outlive the process.
    const std::size_t hash = qHashMulti(QHashSeed::globalSeed(), id.hash(), context.id, context.name);
    // The hash may come out as a negative value, which is as good a key as any other.
    return ContextBasedSemanticID{static_cast<std::int64_t>(hash)};
}

} // namespace mbw
