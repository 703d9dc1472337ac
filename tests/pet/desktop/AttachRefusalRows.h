#pragma once

#include <QTest>

namespace PetTest {

// The refused attaches of a pet window, as rows of a QString column "case_": no window, no
// sprite, the sprite with another window, the window already visible. Apart from the window rig,
// which the benchmarks build without Qt Test.
inline void addAttachRefusalRows()
{
    QTest::addColumn<QString>("case_");
    QTest::newRow("no window") << "no window";
    QTest::newRow("no sprite") << "no sprite";
    QTest::newRow("sprite in another window") << "other window";
    QTest::newRow("window already visible") << "visible";
}

} // namespace PetTest
