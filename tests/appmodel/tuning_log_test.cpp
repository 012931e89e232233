/*
 * Checks the tuning snapshot the model appends to tuning-log.md: its exact text, and the status
 * shown when the folder is missing, the file cannot be written or the disk is full. The harness
 * supplies the default log folder and the wall clock; a test that needs another folder replaces
 * tuningLogFolder while the model is made.
 */
#include "model_harness.h"

#include "scratch_disk.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

namespace quietlume::testing {
namespace {

QString readAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

TEST(AppModelTuningLog, SnapshotsAppendEntriesOfTheAppliedAnchors)
{
    ModelHarness h;
    AppModel &model = h.make();
    // The entry shows this as 57: the fraction is cut off, not rounded.
    model.setTopK(57.8);
    model.setAnchorDrafts({"draft only", "not applied"});
    model.logTuningSnapshot();
    model.logTuningSnapshot();
    EXPECT_EQ(model.status(), "tuning snapshot logged to docs/tuning-log.md");
    const QString log = readAll(h.logFolder() + "/tuning-log.md");
    // Both snapshots carry this same stamp, since nothing moves the harness's clock between them.
    const QString stamp = h.wall->now().toUTC().toString(Qt::ISODate);
    QString entry =
        "\n## " + stamp + "\n" +
        QString::fromUtf8("- temperature 1.00 \u00b7 top_k 57 \u00b7 cfg_musiccoca 3.0 \u00b7 seed_rotation 0\n");
    for (qsizetype i = 0; i < model.anchors().size(); ++i)
        entry += QStringLiteral("- anchor %1: %2\n").arg(i + 1).arg(model.anchors()[i]);
    // The title is written once, with the new file; the second snapshot adds only its entry.
    EXPECT_EQ(log, "# Tuning log\n" + entry + entry);
}

TEST(AppModelTuningLog, MissingAndUnwritableLogsAreSaid)
{
    ModelHarness h;
    AppModel &outside = h.make([](AppModel::Services &s) { s.tuningLogFolder = "/nonexistent/docs"; });
    outside.logTuningSnapshot();
    EXPECT_EQ(outside.status(), "tuning snapshot unavailable (running outside the dev repo)");

    ModelHarness blocked;
    QDir().mkpath(blocked.logFolder() + "/tuning-log.md");  // a folder where the file belongs
    AppModel &model = blocked.make();
    model.logTuningSnapshot();
    EXPECT_TRUE(model.status().startsWith("tuning snapshot failed: ")) << model.status().toStdString();
}

TEST(AppModelTuningLog, AFirstSnapshotOnAFullDiskIsSaidAndLeavesNoFile)
{
    // Without a scratch disk the test ends here, having checked nothing.
    const auto disk = test::ScratchDisk::enter();
    if (!disk) return;
    ModelHarness h;
    const QString folder = disk->root() + "/docs";
    ASSERT_TRUE(QDir().mkpath(folder));
    AppModel &model = h.make([&](AppModel::Services &s) { s.tuningLogFolder = folder; });
    disk->fill();
    model.logTuningSnapshot();
    EXPECT_EQ(model.status(), "tuning snapshot failed: no space left on the disk");
    // Hidden files are listed too, so a dot-named leftover would also be noticed.
    EXPECT_EQ(QDir(folder).entryList(QDir::Files | QDir::Hidden), QStringList());
}

}  // namespace
}  // namespace quietlume::testing
