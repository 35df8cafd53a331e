#pragma once
// The model under the scene list and the input list: rows are dragged into a new order, dropped between rows and
// never onto one. Main thread only.
#include <QAbstractListModel>

namespace mbw {

class ReorderableListModel : public QAbstractListModel {
public:
    using QAbstractListModel::QAbstractListModel;

    Qt::ItemFlags flags(const QModelIndex& index) const override {
        if (!index.isValid())
            return Qt::ItemIsDropEnabled;
        return Qt::ItemIsSelectable | Qt::ItemIsEnabled | Qt::ItemIsDragEnabled;
    }
    Qt::DropActions supportedDragActions() const override { return Qt::MoveAction; }
    Qt::DropActions supportedDropActions() const override { return Qt::MoveAction; }
};

} // namespace mbw
