/*
 * Checks how the engine tier is chosen and remembered, from an environment override, a stored
 * verdict, the memory size or a probe of frame times. Most selectors are short-lived objects over
 * one INI file, so what one records the next one reads. The later tests cover the arithmetic that
 * turns frame times into a verdict, and the probe helpers that store it.
 */
#include "quietlume/session/tier_probe.h"
#include "quietlume/session/tier_selector.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <cmath>
#include <memory>

namespace quietlume {
namespace {

constexpr std::uint64_t kGiB = 1ULL << 30;
using Resolution = TierSelector::Resolution;
using Source = TierSelector::Source;

// Every test gets its own directory and INI file. dir must stay declared before settings: the path
// is built from it, and the settings are destroyed, and so written out, before the directory goes.
class TierSelectorTest : public ::testing::Test {
protected:
    QTemporaryDir dir;
    QString iniPath() const { return dir.filePath(QStringLiteral("Quietlume.conf")); }
    std::unique_ptr<QSettings> settings = std::make_unique<QSettings>(iniPath(), QSettings::IniFormat);

    // Reopen from disk, so that values come back the way the INI file keeps them.
    void reopen()
    {
        // The new object is built before the assignment destroys the old one, so pending writes
        // are flushed first.
        settings->sync();
        settings = std::make_unique<QSettings>(iniPath(), QSettings::IniFormat);
    }
    TierSelector selector(std::uint64_t memory = 32 * kGiB, const char *overrideValue = nullptr)
    {
        // Starts empty, so a QUIETLUME_TIER set on the test machine has no effect.
        QProcessEnvironment env;
        if (overrideValue) env.insert(QStringLiteral("QUIETLUME_TIER"), QString::fromLatin1(overrideValue));
        return TierSelector(*settings, env, memory);
    }
};

TEST_F(TierSelectorTest, EnvironmentOverrideWinsWhenItNamesATier)
{
    selector().record(ModelTier::base);
    // The override is matched without regard to case. An unknown name is passed over and the
    // stored verdict decides, while a known one holds even at 8 GiB, where the memory gate would
    // choose small.
    EXPECT_EQ(selector(32 * kGiB, "SMALL").resolve(),
              Resolution::resolved(ModelTier::small, Source::environmentOverride));
    EXPECT_EQ(selector(32 * kGiB, "medium").resolve(), Resolution::resolved(ModelTier::base, Source::persistedVerdict));
    EXPECT_EQ(selector(8 * kGiB, "Base").resolve(), Resolution::resolved(ModelTier::base, Source::environmentOverride));
}

TEST_F(TierSelectorTest, MemoryDecidesBetweenProbeAndGate)
{
    EXPECT_EQ(selector(12 * kGiB).resolve(), Resolution::probe());
    EXPECT_FALSE(settings->contains(QStringLiteral("engineTier")));
    EXPECT_FALSE(settings->contains(QStringLiteral("tierProbeVersion")));

    // The gate stores its answer, so the same question asked again reports a persisted verdict.
    EXPECT_EQ(selector(8 * kGiB).resolve(), Resolution::resolved(ModelTier::small, Source::memoryGate));
    reopen();
    EXPECT_EQ(settings->value(QStringLiteral("engineTier")).toString(), QStringLiteral("small"));
    EXPECT_EQ(settings->value(QStringLiteral("tierProbeVersion")).toInt(), 1);
    EXPECT_EQ(selector(8 * kGiB).resolve(), Resolution::resolved(ModelTier::small, Source::persistedVerdict));
}

TEST_F(TierSelectorTest, StoredVerdictCountsOnlyWhenExactAndCurrent)
{
    selector().record(ModelTier::base);
    reopen();
    EXPECT_EQ(selector().capabilityVerdict(), ModelTier::base);

    struct Case {
        QVariant tier;
        QVariant version;
    };
    // Unlike the override, the stored name is case-sensitive. Version 2 is not the current 1, and
    // an invalid QVariant stands for a missing key.
    const Case unusable[] = {
        {QStringLiteral("Base"), 1},          {QStringLiteral("medium"), 1},
        {QStringLiteral("base"), 2},          {QStringLiteral("base"), QStringLiteral("one")},
        {QStringLiteral("base"), QVariant()},
    };
    for (const Case &c : unusable) {
        settings->setValue(QStringLiteral("engineTier"), c.tier);
        if (c.version.isValid())
            settings->setValue(QStringLiteral("tierProbeVersion"), c.version);
        else
            settings->remove(QStringLiteral("tierProbeVersion"));
        reopen();
        EXPECT_FALSE(selector().capabilityVerdict()) << c.tier.toString().toStdString();
        EXPECT_EQ(selector().resolve(), Resolution::probe());
    }

    selector().record(ModelTier::small);
    selector().forgetVerdict();
    EXPECT_FALSE(settings->contains(QStringLiteral("engineTier")));
    EXPECT_FALSE(settings->contains(QStringLiteral("tierProbeVersion")));
}

TEST_F(TierSelectorTest, PreferenceIsLightOnlyWhenStoredExactly)
{
    EXPECT_EQ(selector().preference(), EnginePreference::automatic);
    selector().setPreference(EnginePreference::light);
    reopen();
    EXPECT_EQ(settings->value(QStringLiteral("engineTierPreference")).toString(), QStringLiteral("light"));
    EXPECT_EQ(selector().preference(), EnginePreference::light);
    for (const QVariant &other : {QVariant(QStringLiteral("LIGHT")), QVariant(QStringLiteral("auto")), QVariant(7)}) {
        settings->setValue(QStringLiteral("engineTierPreference"), other);
        EXPECT_EQ(selector().preference(), EnginePreference::automatic) << other.toString().toStdString();
    }
}

std::vector<double> frames(double nineteenthSmallest, size_t count = 20)
{
    // With 20 values the 95th percentile is the 19th in order (0.95 * 20), so the 200 ms outlier
    // is ignored and the argument decides. It must lie between 10 and 200, and count must be at
    // least 2.
    std::vector<double> v(count, 10.0);
    v[count - 2] = nineteenthSmallest;
    v[count - 1] = 200.0;
    return v;
}

TEST(TierVerdict, NinetyFifthPercentileAgainstTheBudget)
{
    // 19 frames are too few for a verdict, however fast; 20 are enough. A percentile equal to the
    // 32 ms budget already counts as too slow.
    EXPECT_FALSE(TierSelector::verdict(std::vector<double>(19, 1.0)));
    EXPECT_EQ(TierSelector::verdict(frames(31.9)), ModelTier::base);
    EXPECT_EQ(TierSelector::verdict(frames(32.0)), ModelTier::small);
    EXPECT_EQ(TierSelector::verdictFromSmallProbe(frames(16.84)), ModelTier::base);
    EXPECT_EQ(TierSelector::verdictFromSmallProbe(frames(16.85)), ModelTier::small);
    EXPECT_DOUBLE_EQ(TierSelector::smallFrameBudgetMs, 16.842105263157894);

    std::vector<double> hundred;
    // Falling order, so the function has to sort for itself.
    for (int i = 100; i >= 1; --i) hundred.push_back(i);
    EXPECT_EQ(TierSelector::percentile95(hundred), 95);
    EXPECT_EQ(TierSelector::percentile95({7}), 7);
    EXPECT_EQ(TierSelector::percentile95({}), 0);

    // Broken measurements count as slow frames and never upset the sort.
    std::vector<double> withNaN(40, 5.0);
    // Four of the 40 values become NaN. Sorted as slowest they fill places 37 to 40, and the 38th
    // decides; dropping them would leave only 5 ms frames and give base.
    for (size_t i = 0; i < withNaN.size(); i += 10) withNaN[i] = std::nan("");
    EXPECT_EQ(TierSelector::verdict(withNaN), ModelTier::small);
}

struct FakeFrameTimes : FrameTimeSource {
    std::vector<double> times;
    explicit FakeFrameTimes(std::vector<double> t) : times(std::move(t)) {}
    std::vector<double> frameTimesMs() const override { return times; }
};

TEST_F(TierSelectorTest, ProbeRecordsTheVerdictForTheTierThatRan)
{
    TierSelector s = selector();
    // The 20 ms percentile is over the small probe's budget of about 16.84 ms.
    EXPECT_EQ(TierProbe::recordVerdict(s, ModelTier::small, FakeFrameTimes(frames(20))), ModelTier::small);
    EXPECT_EQ(s.capabilityVerdict(), ModelTier::small);
    // The same 20 ms frames are within the base model's budget.
    EXPECT_EQ(TierProbe::recordVerdict(s, ModelTier::base, FakeFrameTimes(frames(20))), ModelTier::base);
    EXPECT_EQ(s.capabilityVerdict(), ModelTier::base);
    // Five frames give no verdict, and the stored one is left alone even though these are slow.
    EXPECT_FALSE(TierProbe::recordVerdict(s, ModelTier::base, FakeFrameTimes(std::vector<double>(5, 90.0))));
    EXPECT_EQ(s.capabilityVerdict(), ModelTier::base);
}

TEST_F(TierSelectorTest, HardwareAdviceIsRecordedOnlyWithoutAVerdict)
{
    TierSelector s = selector();
    EXPECT_EQ(TierProbe::recordHardwareAdviceIfUnset(s, QStringLiteral("Apple M2 Max"), 32 * kGiB), ModelTier::base);
    EXPECT_EQ(s.resolve(), Resolution::resolved(ModelTier::base, Source::persistedVerdict));
    // With a verdict already stored, nothing is returned and base stays.
    EXPECT_FALSE(TierProbe::recordHardwareAdviceIfUnset(s, QStringLiteral("AMD Ryzen 7"), 32 * kGiB));
    EXPECT_EQ(s.capabilityVerdict(), ModelTier::base);
}

}  // namespace
}  // namespace quietlume
