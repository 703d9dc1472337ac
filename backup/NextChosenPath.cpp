#include "NextChosenPath.h"

namespace NextChosenPath {

namespace {

std::optional<QString> &slot()
{
    static std::optional<QString> next; // GUI thread only, like every chooser
    return next;
}

} // namespace

void set(const QString &path)
{
    slot() = path;
}

std::optional<QString> take()
{
    std::optional<QString> next;
    next.swap(slot());
    return next;
}

} // namespace NextChosenPath
