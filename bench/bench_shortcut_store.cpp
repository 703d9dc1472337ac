// The cost of committing a full shortcut document (200 bound items, 20 groups): the whole-document
// check, the change guard, the owner-only atomic save and the directory sync, beside its baseline,
// a bare QSaveFile write of the same bytes; and the document check on its own.
#include "ShortcutDocument.h"
#include "ShortcutStore.h"

#include <QFileInfo>
#include <QJsonArray>
#include <QSaveFile>
#include <QTemporaryDir>
#include <QUuid>

#include <benchmark/benchmark.h>

namespace {

// The store is built with these two ids and checkOnly validates against the same pair, so both
// places have to use the same constants.
const QString kProfile = QStringLiteral("5f0c6a43-8f6e-4a8e-9a51-0c2f4e9d7b21");
const QString kPet = QStringLiteral("0b6f3c1e-2d4a-4c5b-8e9f-a1b2c3d4e5f6");

// Stands in for the platform binder: the device key is constant, while bind and resolve return
// empty results and leave the error string untouched. The fixture's bindings are therefore written
// by hand in fullState.
class FixedTargets : public TamselShortcuts::NativeTargets {
public:
    QString deviceKey() const override { return QStringLiteral("0f1e2d3c4b5a69788796a5b4c3d2e1f00f1e2d3c4b5a69788796a5b4c3d2e1f0"); }
    QVariantMap bind(const QString &, const QString &, QString *) const override { return {}; }
    QUrl resolve(const QString &, const QVariantMap &, QString *) const override { return {}; }
};

QString uuid()
{
    return QUuid::createUuid().toString(QUuid::WithoutBraces);
}

// 20 groups and 200 bound files, each with a bookmark of the size the platform binder makes.
QVariantMap fullState(const ShortcutStore &store)
{
    // Starts from the store's own state and replaces only groups and items, so every other field
    // keeps the value the store gave it.
    QVariantMap state = store.state();
    QVariantList groups;
    QStringList groupIDs;
    for (int g = 0; g < 20; ++g) {
        groupIDs.append(uuid());
        groups.append(QVariantMap{{QStringLiteral("id"), groupIDs.last()}, {QStringLiteral("name"), QStringLiteral("分组 %1").arg(g)}});
    }
    QVariantList items;
    // 180 bytes encode to 240 Base64 characters, with no padding because 180 is divisible by 3.
    const QString bookmark = QByteArray(180, 'b').toBase64();
    // Items spread evenly: ten to a project directory and ten to a group. Item 57, for example,
    // gets project-5/notes-57.txt, the group at index 17 and an identity containing 100057. The
    // same path goes into both target and binding.
    for (int i = 0; i < 200; ++i) {
        const QString path = QStringLiteral("/home/someone/Documents/project-%1/notes-%2.txt").arg(i / 10).arg(i);
        items.append(QVariantMap{
            {QStringLiteral("id"), uuid()},
            {QStringLiteral("name"), QStringLiteral("笔记 %1").arg(i)},
            {QStringLiteral("kind"), QStringLiteral("file")},
            {QStringLiteral("pinned"), i < 6},
            {QStringLiteral("group"), groupIDs.at(i % 20)},
            {QStringLiteral("color"), QStringLiteral("green")},
            {QStringLiteral("target"), path},
            {QStringLiteral("binding"), QVariantMap{{QStringLiteral("path"), path},
                                                    {QStringLiteral("identity"), QStringLiteral("2049:%1:1760000000:0").arg(100000 + i)},
                                                    {QStringLiteral("bookmark"), bookmark}}},
        });
    }
    state.insert(QStringLiteral("groups"), groups);
    state.insert(QStringLiteral("items"), items);
    return state;
}

// Members are destroyed in reverse order, so the store goes before the directory it works in. Each
// benchmark function builds its own fixture, which gives every run a fresh directory.
struct Fixture {
    QTemporaryDir dir;
    std::unique_ptr<ShortcutStore> store;
    QVariantMap state;

    Fixture()
    {
        // The store has to exist before the next step, since fullState reads its initial state.
        store = std::make_unique<ShortcutStore>(QFileInfo(dir.path()).canonicalFilePath(), kProfile, kPet,
                                                std::make_shared<FixedTargets>());
        state = fullState(*store);
    }
};

void fullCommit(benchmark::State &state)
{
    Fixture f;
    // Checked before the loop, so a store that failed to open is reported as such and not as a
    // failed commit.
    if (!f.store->healthy()) {
        state.SkipWithError("shortcut store unhealthy");
        return;
    }
    for (auto _ : state) {
        if (!f.store->commit(f.state)) {
            state.SkipWithError(f.store->message().toUtf8().constData());
            return;
        }
    }
    state.SetItemsProcessed(state.iterations());
}

void bareSaveFile(benchmark::State &state)
{
    Fixture f;
    // Serialized once outside the loop, so the baseline times the file write alone.
    const QByteArray bytes = compactDocumentBytes(f.state);
    const QString path = QFileInfo(f.dir.path()).canonicalFilePath() + QStringLiteral("/bare.json");
    for (auto _ : state) {
        QSaveFile file(path);
        // Keeps the save on the temporary-file-and-rename path: if the temporary file cannot be
        // created, open fails instead of writing straight into the target.
        file.setDirectWriteFallback(false);
        // A short write counts as a failure. The new content replaces the target only in commit();
        // without that call QSaveFile would discard it.
        if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.commit()) {
            state.SkipWithError("bare save failed");
            return;
        }
    }
    state.SetItemsProcessed(state.iterations());
    state.SetBytesProcessed(state.iterations() * bytes.size());
}

void checkOnly(benchmark::State &state)
{
    Fixture f;
    // Converted once before the loop, so the variant-to-JSON conversion is not part of the check's
    // time.
    const QJsonObject document = QJsonObject::fromVariantMap(f.state);
    // Taken from the store that produced the state, so the document is checked against the same
    // device key.
    const QString device = f.store->deviceKey();
    for (auto _ : state) {
        if (!ShortcutStore::validateLocalDocument(document, kProfile, kPet, device)) {
            state.SkipWithError("full document refused");
            return;
        }
    }
    // One pass counts as one item, so the items-per-second figure reads as whole documents checked
    // per second.
    state.SetItemsProcessed(state.iterations());
}

} // namespace

BENCHMARK(bareSaveFile)->Name("baseline/bare_qsavefile_write")->Unit(benchmark::kMicrosecond);
BENCHMARK(fullCommit)->Name("shortcut_store/full_commit")->Unit(benchmark::kMicrosecond);
BENCHMARK(checkOnly)->Name("shortcut_store/document_check")->Unit(benchmark::kMicrosecond);

BENCHMARK_MAIN();
