#pragma once
// How a storyboard layout run (AppDelegate::layoutStoryboard) packs each of its attempts. The program packs with
// the rectangle packer on the shared background queue; a test may put another packer in place, for instance one
// that gives an attempt too little room, to see how the run copes with an attempt that overflows.
//
//   storyboard_layout::setAttemptPacker([](storyboard_layout::AttemptRequest request, auto done) {
//       request.area.setHeight(0);   // nothing fits
//       storyboard_layout::zudoredAttemptPacker()(std::move(request), std::move(done));
//   });
//
// Main thread: the packer is called there; its completion may run on any thread, exactly once.

#include "app/Delegate/AppDelegate.h"

#include <QSizeF>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace mbw::storyboard_layout {

struct AttemptRequest {
    // The attempt's column count.
    int attempt = 0;
    // One proxy per scene, in list order; the packer writes their origins.
    std::vector<std::shared_ptr<LayoutProxy>> proxies;
    // The cell every proxy takes, read once on the main thread when the run starts.
    QSizeF cell;
    QSizeF area;
};

// The placed proxies with their new origins; none when some proxy found no room.
using AttemptResult = std::optional<std::vector<std::shared_ptr<LayoutProxy>>>;
using AttemptPacker = std::function<void(AttemptRequest, std::function<void(AttemptResult)>)>;

// The program's packer: Zudored on the shared background queue.
AttemptPacker zudoredAttemptPacker();
// Replaces the packer runs use from now on; empty puts the program's back. Main thread.
void setAttemptPacker(AttemptPacker packer);

} // namespace mbw::storyboard_layout
