#pragma once
// The state inspector: the whole WorldState as a read-only tree of keys and values, kept current.
//
// Main thread only.

#include "app/Model/Store/OveltaVidmixStore.h"

#include <QWidget>

#include <memory>

namespace mbw {

class WorldDataView : public QWidget {
    Q_OBJECT

public:
    explicit WorldDataView(std::shared_ptr<WorldSlice> state, QWidget* parent = nullptr);
    ~WorldDataView() override;
};

} // namespace mbw
