// Generates the content the application ships: the two pet packs (atlas pages drawn here,
// sounds copied from the source tree), the room backdrops with their scene, and the index.
#include "BundleWriter.h"
#include "PetPackWriter.h"
#include "RoomPainter.h"

#include <QCommandLineParser>
#include <QElapsedTimer>
#include <QFile>
#include <QGuiApplication>
#include <QtConcurrent/QtConcurrentMap>

#include <algorithm>
#include <cstdio>

using namespace ContentGen;

namespace {

// One picture to draw and encode; the jobs run in parallel and come back in order.
struct Job {
    // Points at an element of the packs list in main, so that list has to outlive the jobs and
    // must not be changed while they exist.
    const PackSpec *pack = nullptr; // a pet page when set, else a room
    PageSpec page;
    QString weather;
};

// Called from several pool threads at once, so it works from its own job and reports trouble
// through the return value: main takes an empty array as a failed encode.
QByteArray runJob(const Job &job)
{
    if (job.pack)
        return BundleWriter::encodePng(PetPackWriter::renderPage(*job.pack, job.page));
    return BundleWriter::encodePng(RoomPainter::paint(job.weather));
}

int fail(const QString &message)
{
    std::fprintf(stderr, "tamsel_contentgen: %s\n", qPrintable(message));
    return 1;
}

} // namespace

int main(int argc, char **argv)
{
    QGuiApplication app(argc, argv);
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Generates the shipped content bundle."));
    parser.addHelpOption();
    parser.addOption({QStringLiteral("output"), QStringLiteral("Bundle directory (replaced)."), QStringLiteral("dir")});
    parser.addOption({QStringLiteral("sounds"), QStringLiteral("Directory of the action sounds."), QStringLiteral("dir")});
    // Ends the program by itself on --help or an unknown option, so the code below runs only with
    // options that parsed.
    parser.process(app);
    const QString output = parser.value(QStringLiteral("output"));
    const QString sounds = parser.value(QStringLiteral("sounds"));
    // An option left out and one given with an empty value both read as an empty string, so one
    // test covers both.
    if (output.isEmpty() || sounds.isEmpty())
        return fail(QStringLiteral("--output and --sounds are required"));

    QElapsedTimer timer;
    timer.start();
    QString error;
    BundleWriter bundle(output);
    if (!bundle.reset(&error))
        return fail(error);
    const QList<PackSpec> packs{PetPackWriter::h3(), PetPackWriter::originalVideo()};

    QList<Job> jobs;
    for (const PackSpec &pack : packs)
        for (const ClipRecipe &clip : pack.clips)
            for (const PageSpec &page : PetPackWriter::pages(clip))
                jobs.append(Job{&pack, page, {}});
    // A room job leaves the pack pointer null, and that null is what the sort and the branches
    // below tell rooms from pages by.
    for (const QString &weather : RoomPainter::weathers())
        jobs.append(Job{nullptr, {}, weather});
    // The large room pictures go first, so the small pages fill the workers in at the end.
    std::stable_sort(jobs.begin(), jobs.end(), [](const Job &a, const Job &b) { return !a.pack && b.pack; });
    // Blocks until each job is done and keeps the input order, so pictures.at(i) belongs to
    // jobs.at(i). The list must therefore be sorted before this call and not after. With two rooms
    // and three pages, indexes 0 and 1 are rooms and 2 to 4 are pages. Adding to the bundle then
    // happens on this thread alone, one picture at a time.
    const QList<QByteArray> pictures = QtConcurrent::blockingMapped(jobs, runJob);
    for (qsizetype i = 0; i < jobs.size(); ++i) {
        const Job &job = jobs.at(i);
        if (pictures.at(i).isEmpty())
            return fail(QStringLiteral("could not encode %1").arg(job.pack ? job.page.file : job.weather));
        const QString module = job.pack ? job.pack->module : QStringLiteral("Rooms");
        const QString name = job.pack ? job.page.file : RoomPainter::imageName(job.weather);
        if (!bundle.add(module, name, pictures.at(i), &error))
            return fail(error);
    }

    for (const PackSpec &pack : packs) {
        for (const ClipRecipe &clip : pack.clips) {
            if (!clip.sound)
                continue;
            QFile sound(sounds + QLatin1Char('/') + PetPackWriter::soundFile(clip));
            if (!sound.open(QIODevice::ReadOnly))
                return fail(QStringLiteral("missing sound %1").arg(sound.fileName()));
            const QByteArray bytes = sound.readAll();
            // An MP4 file opens with a box whose first four bytes hold its length and the next
            // four its type, hence the look at offset 4. Shorter input is refused by the size test
            // first.
            if (bytes.size() < 12 || bytes.mid(4, 4) != "ftyp")
                return fail(QStringLiteral("%1 is not an MP4 audio file").arg(sound.fileName()));
            if (!bundle.add(pack.module, PetPackWriter::soundFile(clip), bytes, &error))
                return fail(error);
        }
        // The callback answers with the bundle's digest of a named file, so the manifest is built
        // only after the pack's pages and sounds have been added.
        const QByteArray manifest = PetPackWriter::manifest(
            pack, [&](const QString &file) { return bundle.sha256(pack.module, file); });
        if (!bundle.add(pack.module, QStringLiteral("manifest.json"), manifest, &error))
            return fail(error);
    }
    if (!bundle.add(QStringLiteral("Rooms"), QStringLiteral("scene.json"), RoomPainter::sceneJson(), &error))
        return fail(error);
    // Comes after the last add, and an earlier failure returns before reaching it.
    if (!bundle.writeIndex(&error))
        return fail(error);

    // The count covers pages and rooms but not sounds, while the time also includes the bundle
    // writing.
    std::printf("tamsel_contentgen: %lld pictures in %lld ms\n", static_cast<long long>(jobs.size()),
                static_cast<long long>(timer.elapsed()));
    return 0;
}
