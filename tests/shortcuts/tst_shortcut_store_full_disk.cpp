/*
 * Fills a small tmpfs under a running store and checks that a commit with no room fails as a
 * whole: the old document keeps its bytes, the store turns unhealthy and the pending selection is
 * dropped. The store has to start before the disk is filled, since its first start writes the
 * document.
 */
#include "ShortcutFixtures.h"
#include "ShortcutStore.h"
#include "SmallTmpfs.h"

#include <QDir>
#include <QTest>

// Needs root: the document lives on a tiny tmpfs that runs full, so the atomic save really fails.

using namespace ShortcutFixtures;

class ShortcutStoreFullDiskTest : public QObject {
    Q_OBJECT

private slots:
    void failedSaveKeepsTheOldDocument();
};

void ShortcutStoreFullDiskTest::failedSaveKeepsTheOldDocument()
{
    if (!TestSupport::SmallTmpfs::canMount())
        QSKIP("needs root to mount a tmpfs");
    TestSupport::SmallTmpfs disk;
    if (!disk.mount())
        QSKIP("cannot mount a tmpfs here");
    const QString name = QStringLiteral("shortcuts-local-v1.json");

    auto targets = std::make_shared<FakeTargets>();
    ShortcutStore store(disk.path(), kProfile, kPet, targets);
    QVERIFY(store.healthy());
    const QByteArray before = disk.read(name);
    QVERIFY(!before.isEmpty());
    QVERIFY(!store.selectTarget(QStringLiteral("file"), QStringLiteral("/etc/hostname")).isEmpty());
    QVERIFY(disk.fillUp() > 0);

    // Far more than the room left: bound items with long bookmarks.
    QJsonArray items;
    // The bookmarks alone come to 4 * 40000 = 160000, before the rest of the JSON.
    for (int i = 0; i < 4; ++i) {
        const QString path = QStringLiteral("/data/f%1").arg(i);
        items.append(item(uuidNumber(i + 1), QStringLiteral("F"), QStringLiteral("file"), path,
                          binding(path, QStringLiteral("id"), bookmarkOfLength(40000))));
    }
    const quint64 generation = store.generation();
    QVERIFY(!store.commit(document(items).toVariantMap()));
    QCOMPARE(store.message(), QStringLiteral("快捷方式保存失败，当前修改未提交。"));
    QVERIFY(!store.healthy());
    QVERIFY(store.generation() > generation);
    QVERIFY(!store.selectionPending());
    // The view still shows the empty document of the first start, not the items that failed to
    // save.
    QVERIFY(store.items().isEmpty());
    QCOMPARE(disk.read(name), before);
    // Hidden files are listed too, so a temporary file left by the failed save would show up.
    // entryList() sorts by name, which fixes the order expected here.
    QCOMPARE(QDir(disk.path()).entryList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot),
             (QStringList{QStringLiteral("filler"), name, name + QStringLiteral(".lock")}));
}

QTEST_GUILESS_MAIN(ShortcutStoreFullDiskTest)
#include "tst_shortcut_store_full_disk.moc"
