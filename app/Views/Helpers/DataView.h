#pragma once
// A read-only tree of a JSON-like dictionary, always fully shown. Each node is one row:
// - a dictionary: its key, then its entries one level in, sorted by key (by Unicode code point of the
//   NFC-normalised key, so capitals come before lower case);
// - an array whose elements are all dictionaries: its key, then one row per element ("0", "1", ...) holding
//   that dictionary; an empty array shows "[]" one level in;
// - anything else: "key: value" on one line, cut at the end when too long (strings without quotes, other values
//   in compact JSON).
// The root row has an empty label; every level is 10 pixels further in. Nothing expands, collapses or reacts
// to clicks. Main thread.

#include "MBWVideo2/Model/Serialization/JSON.h"

#include <QString>
#include <QTreeWidget>

namespace mbw {

class DataView final : public QTreeWidget {
public:
    static constexpr int kIndentation = 10;

    explicit DataView(QWidget* parent = nullptr);

    // Rebuilds every row from `root` (a JSON object; anything else shows as the root's one-line value), keeping
    // the scroll position.
    void setRoot(const Json& root);

    // The one-line text of a scalar node.
    static QString lineFor(const QString& key, const Json& value);
    // True when `a` sorts before `b` among dictionary keys.
    static bool keyLess(const QString& a, const QString& b);

protected:
    // No expand or collapse marks: nothing here opens or closes.
    void drawBranches(QPainter*, const QRect&, const QModelIndex&) const override {}
};

} // namespace mbw
