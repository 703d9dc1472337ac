#include "StoreModules.h"

#include "NativeTargets.h"
#include "ShortcutStore.h"
#include "TempRoot.h"

#include <QFile>
#include <QJsonDocument>
#include <QtTest>

using namespace TamselBackup;

namespace {

const QString kProfile = QStringLiteral("5f0c6a43-8f6e-4a8e-9a51-0c2f4e9d7b21");
const QString kPet = QStringLiteral("0b6f3c1e-2d4a-4c5b-8e9f-a1b2c3d4e5f6");

Module shortcutsModule()
{
    for (const Module &m : coreModules()) {
        if (m.key == QLatin1String("shortcuts"))
            return m;
    }
    return {};
}

} // namespace

// The "shortcuts" backup module judges a live document the way the store itself does.
class ShortcutsModuleTest : public QObject {
    Q_OBJECT

private slots:
    void namesTheStoresFiles()
    {
        const Module m = shortcutsModule();
        QCOMPARE(m.filename, QStringLiteral("shortcuts-local-v1.json"));
        QCOMPARE(m.lockFilename, QStringLiteral("shortcuts-local-v1.json.lock"));
        QCOMPARE(m.maxBytes, qint32(ShortcutStore::maxDocumentBytes));
        QVERIFY(m.core);
        QVERIFY(m.codecsSet());
    }

    void validateLocalJudgesTheStoresOwnFile()
    {
        TestSupport::TempRoot root;
        const auto targets = TamselShortcuts::makeNativeTargets([] { return QByteArray("fedcba9876543210fedcba9876543210"); });
        const QString device = targets->deviceKey();
        {
            ShortcutStore store(root.path(), kProfile, kPet, targets);
            QVERIFY(store.healthy());
        }
        const QJsonObject document = QJsonDocument::fromJson(root.read(QStringLiteral("shortcuts-local-v1.json"))).object();
        const Module m = shortcutsModule();
        QVERIFY(m.validateLocal(document, Owner{kProfile, kPet, device}));

        const QString otherDevice = TamselShortcuts::deviceKeyFor("0123456789abcdef0123456789abcdef", QDir::homePath());
        QVERIFY(!m.validateLocal(document, Owner{kProfile, kPet, otherDevice}));
        QVERIFY(!m.validateLocal(document, Owner{kPet, kPet, device}));
        // Until the backup form exists, nothing leaves or enters through this module.
        QVERIFY(m.exportFromLocal(document).isEmpty());
        QVERIFY(!m.validateBackup(QJsonObject{{QStringLiteral("schemaVersion"), 1}}));
    }
};

QTEST_GUILESS_MAIN(ShortcutsModuleTest)
#include "tst_shortcuts_module.moc"
