// A report that keeps what a window would show: the list as it stands, every
// progress value in order, and how often the completion notice ran.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "frontend/recovery.h"

namespace mendal::testing {

struct Event {
    enum Kind { Clear, Line, Progress, Notice } kind;
    std::string text;
    int value = 0;
};

class RecordingReport : public RecoveryReport {
  public:
    void ClearMessages() override {
        list.clear();
        Record({Event::Clear, {}, 0});
    }
    void AddMessage(const std::string& line) override {
        list.push_back(line);
        Record({Event::Line, line, 0});
    }
    void SetProgress(int value) override {
        progress.push_back(value);
        Record({Event::Progress, {}, value});
    }
    void RunCompletionNotice() override {
        ++notices;
        Record({Event::Notice, {}, 0});
    }

    std::vector<std::string> list;
    std::vector<int> progress;
    std::vector<Event> events;
    int notices = 0;
    // Runs after each event is recorded (tests change the host mid-run).
    std::function<void(const Event&)> onEvent;

  private:
    void Record(const Event& e) {
        events.push_back(e);
        if (onEvent) onEvent(e);
    }
};

}  // namespace mendal::testing
