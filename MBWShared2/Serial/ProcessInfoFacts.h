#pragma once
// Operating-system release tests. The program adapts its views to the release it runs on; on Linux it always
// takes the newest variants. Any thread.

namespace mbw {

class ProcessInfoFacts {
public:
    static bool isBigSurOrLater();
    static bool isCatalina();
};

} // namespace mbw
