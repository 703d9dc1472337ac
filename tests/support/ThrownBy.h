#pragma once

#include <QString>

#include <functional>
#include <stdexcept>

// The message of the runtime_error a call throws; empty when it returns normally.
inline QString thrownBy(const std::function<void()> &call)
{
    try {
        call();
    } catch (const std::runtime_error &e) {
        return QString::fromUtf8(e.what());
    }
    return {};
}
