// Until the state inspector is in the tree: an empty view over the slice. Built into the actions tests only while
// app/Views/Helpers/WorldDataView.cpp does not exist.
#include "app/Views/Helpers/WorldDataView.h"

namespace mbw {

WorldDataView::WorldDataView(std::shared_ptr<WorldSlice>, QWidget* parent) : QWidget(parent) {}
WorldDataView::~WorldDataView() = default;

} // namespace mbw
