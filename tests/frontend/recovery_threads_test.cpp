// The window's arrangement without the window: the opening line on one
// thread, the run on a worker that hands every change to the first thread,
// which waits for them and for the done flag.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "frontend/recovery.h"
#include "tests/support/sim_fixture.h"

namespace {

// Changes queued from the worker, served by the waiting thread.
class QueuedReport : public mendal::RecoveryReport {
  public:
    void ClearMessages() override { Post("clear"); }
    void AddMessage(const std::string& line) override { Post("line " + line); }
    void SetProgress(int value) override { Post("progress " + std::to_string(value)); }
    void RunCompletionNotice() override {
        std::unique_lock lock(mutex_);
        queue_.push_back("notice");
        changed_.notify_all();
        changed_.wait(lock, [this] { return noticeClosed_; });
    }

    // Serves the queue until `done` is set and the queue is empty.
    std::vector<std::string> Serve(const std::atomic<int>& done) {
        std::vector<std::string> shown;
        std::unique_lock lock(mutex_);
        for (;;) {
            changed_.wait(lock, [&] { return !queue_.empty() || done.load(); });
            while (!queue_.empty()) {
                shown.push_back(queue_.front());
                if (queue_.front() == "notice") noticeClosed_ = true;
                queue_.pop_front();
                changed_.notify_all();
            }
            if (done.load()) return shown;
        }
    }
    void WakeUp() {
        std::lock_guard lock(mutex_);
        changed_.notify_all();
    }

  private:
    void Post(std::string change) {
        std::lock_guard lock(mutex_);
        queue_.push_back(std::move(change));
        changed_.notify_all();
    }
    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<std::string> queue_;
    bool noticeClosed_ = false;
};

TEST(RecoveryThreads, RunOnAWorkerAfterTheOpeningLine) {
    trennic::testing::TempHost host({trennic::testing::Drive('E')});
    const char* source = std::getenv("TRENNIC_SOURCE_DIR");
    mendal::RecoveryOptions options;
    options.codeBankRoot = std::string(source ? source : ".") + "/data";

    EXPECT_EQ(mendal::DetectionLine(), "於磁碟 [\\\\.\\E:] 磁碟修復精靈偵測到 Velmora 隨身碟!!");
    for (int run = 0; run < 2; ++run) {
        SCOPED_TRACE(run);
        QueuedReport report;
        std::atomic<int> done{0};
        mendal::RecoveryOutcome outcome;
        std::thread worker([&] {
            outcome = mendal::RunRecovery(report, done, options);
            report.WakeUp();
        });
        const auto shown = report.Serve(done);
        worker.join();
        EXPECT_TRUE(outcome.completed);
        ASSERT_GE(shown.size(), 4u);
        EXPECT_EQ(shown[1], "progress 4");
        EXPECT_EQ(shown.back(), "notice");
        EXPECT_EQ(shown[shown.size() - 2], "line 隨身碟目前為最佳狀態 , 感謝你的使用!!");
        host.Reinstall();
    }
}

}  // namespace
