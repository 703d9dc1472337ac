#pragma once

#include "ClipboardBackend.h"

#include <QStringList>

#include <functional>
#include <optional>
#include <utility>

// A scripted clipboard: the test sets what a read returns and may run code inside any call, the
// way a nested event loop or a slow round trip lets other work run meanwhile.
class FakeClipboard final : public ClipboardBackend {
public:
    enum Call { Count, Read, CountAfterRead, Write, CountAfterWrite };

    std::optional<qint64> count = 0;
    ClipboardRead content;     // what a read at the expected count returns
    bool writeSucceeds = true;
    int countCalls = 0;
    int readCalls = 0;
    QStringList written;
    // Runs inside each call; a count call is told apart by the call before it.
    std::function<void(Call)> during;
    // A read's result waits for answer(), the way another program's text arrives later.
    bool answersLater = false;

    // Another program copies: the counter moves and a read now gives this.
    void copied(const QString &text, int status = ClipboardRead::Read)
    {
        count = count.value_or(0) + 1;
        content = { status, status == ClipboardRead::Read ? text : QString() };
    }

    std::optional<qint64> changeCount() override
    {
        ++countCalls;
        const std::optional<qint64> now = count;
        const Call call = m_last == Read ? CountAfterRead : m_last == Write ? CountAfterWrite : Count;
        m_last = call;
        if (during)
            during(call);
        return now;
    }

    ClipboardRead readText(qint64 expected, int maximumLength) override
    {
        Q_UNUSED(maximumLength) // the history's own length rule is what the tests look at
        ++readCalls;
        m_last = Read;
        ClipboardRead result = content;
        if (!count || *count != expected)
            result = {};
        if (during)
            during(Read);
        return result;
    }

    void readTextAsync(qint64 expected, int maximumLength, std::function<void(ClipboardRead)> done) override
    {
        if (!answersLater) {
            ClipboardBackend::readTextAsync(expected, maximumLength, std::move(done));
            return;
        }
        m_unanswered = [result = readText(expected, maximumLength), done = std::move(done)] { done(result); };
    }

    // Hands the waiting read its result; false when none waits.
    bool answer()
    {
        if (!m_unanswered)
            return false;
        const std::function<void()> unanswered = std::exchange(m_unanswered, nullptr);
        unanswered();
        return true;
    }

    bool writeText(const QString &text) override
    {
        m_last = Write;
        if (during)
            during(Write);
        if (!writeSucceeds)
            return false;
        written << text;
        copied(text);
        return true;
    }

private:
    Call m_last = Count;
    std::function<void()> m_unanswered;
};
