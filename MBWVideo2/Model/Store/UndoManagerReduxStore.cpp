/*
 * Holds the notification name that undo and redo post, built once.
 */
#include "MBWVideo2/Model/Store/UndoManagerReduxStore.h"

namespace mbw {

const QString& UndoManagerReduxNames::undoNotificationName() {
    static const QString name = QStringLiteral("undo");
    return name;
}

} // namespace mbw
