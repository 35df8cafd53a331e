/*
 * Notes each request by name and parks its completion until answer() takes it out and runs it. One
 * mutex guards both the list and the parked completion, so a request and its answer may come from
 * different threads. The settings installed, permission and helperError lie outside that mutex;
 * set them before the code under test reads them.
 */
#pragma once
// A driver installer that records its requests and answers when, and on whichever thread, the test says.

#include "MBWAudioCaptureAPI/InstallerSheets/DriverInstallerService.h"

#include <QString>

#include <gtest/gtest.h>

#include <mutex>
#include <optional>
#include <vector>

namespace mbw::test {

class FakeDriverInstaller final : public DriverInstallerService {
public:
    void installHALDriver(Completion completion) override {
        std::lock_guard lock(mutex_);
        calls_.push_back("install");
        // There is room for one completion: a second request before the answer replaces the first.
        pending_ = std::move(completion);
    }
    void unInstallHALDriver(Completion completion) override {
        std::lock_guard lock(mutex_);
        calls_.push_back("uninstall");
        pending_ = std::move(completion);
    }
    bool isMBWAudioDriverInstalled() override { return installed; }
    bool checkHelperInstalled(std::optional<MBWError>* error) override {
        if (!helperError)
            return true;
        if (error)
            *error = helperError;
        return false;
    }
    bool doWeAlreadyHavePermission() override { return permission; }

    // Answers the request in flight on the calling thread.
    void answer(bool success, const std::optional<MBWError>& error = std::nullopt) {
        Completion completion;
        {
            std::lock_guard lock(mutex_);
            completion = std::move(pending_);
            // A moved-from std::function has no specified content; clearing it makes a second
            // answer fail the check below.
            pending_ = nullptr;
        }
        ASSERT_TRUE(completion) << "no request in flight";
        // Called after the lock is released, so the completion may make another request here
        // without deadlocking.
        completion(success, error);
    }
    std::vector<QString> calls() const {
        std::lock_guard lock(mutex_);
        return calls_;
    }

    bool installed = true;
    bool permission = true;
    std::optional<MBWError> helperError;

private:
    mutable std::mutex mutex_;
    std::vector<QString> calls_;
    Completion pending_;
};

} // namespace mbw::test
