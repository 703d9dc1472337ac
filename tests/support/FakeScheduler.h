#pragma once

#include "FakeClock.h"

#include <functional>
#include <utility>
#include <vector>

namespace TestSupport {

// Delayed tasks that run only when the test moves its clock past them.
class FakeScheduler {
public:
    explicit FakeScheduler(FakeClock &clock) : m_clock(clock) {}

    std::function<void(int, std::function<void()>)> function()
    {
        return [this](int delayMs, std::function<void()> task) {
            m_tasks.push_back({ m_clock.ms() + delayMs, std::move(task) });
        };
    }

    // Moves the clock and runs every task that falls due, in due order, including tasks they add.
    void advance(qint64 deltaMs)
    {
        const qint64 end = m_clock.ms() + deltaMs;
        for (;;) {
            auto next = m_tasks.end();
            for (auto it = m_tasks.begin(); it != m_tasks.end(); ++it)
                if (it->due <= end && (next == m_tasks.end() || it->due < next->due))
                    next = it;
            if (next == m_tasks.end())
                break;
            m_clock.set(next->due);
            std::function<void()> task = std::move(next->task);
            m_tasks.erase(next);
            task();
        }
        m_clock.set(end);
    }

    int pending() const { return int(m_tasks.size()); }

private:
    struct Task {
        qint64 due;
        std::function<void()> task;
    };
    FakeClock &m_clock;
    std::vector<Task> m_tasks;
};

} // namespace TestSupport
