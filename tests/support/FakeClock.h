#pragma once

#include <QDateTime>

#include <functional>

namespace TestSupport {

// A clock the test moves by hand; hand its functions to the object under test.
class FakeClock {
public:
    explicit FakeClock(qint64 startMs = 1'800'000'000'000) : m_ms(startMs) {}

    qint64 ms() const { return m_ms; }
    void advance(qint64 deltaMs) { m_ms += deltaMs; }
    void set(qint64 ms) { m_ms = ms; }

    std::function<qint64()> millis() { return [this] { return m_ms; }; }
    std::function<double()> seconds() { return [this] { return double(m_ms) / 1000.0; }; }
    std::function<QDateTime()> dateTime() { return [this] { return QDateTime::fromMSecsSinceEpoch(m_ms); }; }

private:
    qint64 m_ms;
};

} // namespace TestSupport
