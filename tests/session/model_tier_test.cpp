/*
 * Checks how a processor brand string and a memory size lead to a model tier, along with the raw
 * strings and sampling values tied to the tiers. A brand is parsed into a generation and a class,
 * which are then weighed together with the memory; a brand that does not parse ends in the small
 * tier. The last test reads the brand from a cpuinfo-style file written into a temporary folder.
 */
#include "quietlume/session/hardware_tier_advisor.h"
#include "quietlume/session/machine_facts.h"
#include "quietlume/session/model_tier.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>

namespace quietlume {
namespace {

using Chip = HardwareTierAdvisor::Chip;
constexpr std::uint64_t kGiB = 1ULL << 30;

TEST(ModelTier, RawStringsAndModelNames)
{
    EXPECT_EQ(modelName(ModelTier::base), "mrt2_base");
    EXPECT_EQ(modelName(ModelTier::small), "mrt2_small");
    for (ModelTier t : kAllModelTiers) EXPECT_EQ(modelTierFromRaw(rawValue(t)), t);
    EXPECT_FALSE(modelTierFromRaw("Base"));
    // The stored text differs from the enumerator's name, so "automatic" is refused further down
    // although it looks right.
    EXPECT_EQ(rawValue(EnginePreference::automatic), "auto");
    for (EnginePreference p : kAllEnginePreferences) EXPECT_EQ(enginePreferenceFromRaw(rawValue(p)), p);
    EXPECT_FALSE(enginePreferenceFromRaw("automatic"));
}

TEST(SmallTierVoicing, SoftensSampling)
{
    EXPECT_DOUBLE_EQ(SmallTierVoicing::temperature(1.0), 0.85);
    EXPECT_EQ(SmallTierVoicing::topK(40), 32);
    // Low values are left alone: the ratio that takes 40 to 32 would cut 12 to 9, yet 12 has to
    // stay 12.
    EXPECT_EQ(SmallTierVoicing::topK(12), 12);
}

TEST(HardwareTierAdvisor, ChipsAndTiers)
{
    struct Case {
        const char *brand;
        std::uint64_t memory;
        // Holds nothing when the brand is to be refused, which is distinct from a chip of the
        // plain class.
        std::optional<Chip> chip;
        ModelTier tier;
    };
    const Case table[] = {
        {"Apple M1", 16 * kGiB, Chip{1, Chip::Class::plain}, ModelTier::small},
        {"Apple M1 Max", 32 * kGiB, Chip{1, Chip::Class::max}, ModelTier::small},
        {"Apple M2 Max", 32 * kGiB, Chip{2, Chip::Class::max}, ModelTier::base},
        {"Apple M3 Pro", 18 * kGiB, Chip{3, Chip::Class::pro}, ModelTier::small},
        {"Apple M4 Pro", 24 * kGiB, Chip{4, Chip::Class::pro}, ModelTier::base},
        {"Apple M1 Ultra", 64 * kGiB, Chip{1, Chip::Class::ultra}, ModelTier::base},
        {"Apple M4 Pro", 16 * kGiB - 1, Chip{4, Chip::Class::pro}, ModelTier::small},
        {"Apple M4 Pro", 16 * kGiB, Chip{4, Chip::Class::pro}, ModelTier::base},
        {"  Apple   M2   PRO  chip ", 32 * kGiB, Chip{2, Chip::Class::pro}, ModelTier::small},
        {"Apple M3 Studio", 64 * kGiB, Chip{3, Chip::Class::plain}, ModelTier::small},
        {"Apple M+5 Ultra", 64 * kGiB, Chip{5, Chip::Class::ultra}, ModelTier::base},
        {"apple M2", 64 * kGiB, std::nullopt, ModelTier::small},
        {"Apple m2", 64 * kGiB, std::nullopt, ModelTier::small},
        {"Apple M", 64 * kGiB, std::nullopt, ModelTier::small},
        {"Apple M0", 64 * kGiB, std::nullopt, ModelTier::small},
        {"Apple M-2", 64 * kGiB, std::nullopt, ModelTier::small},
        {"Apple Mx", 64 * kGiB, std::nullopt, ModelTier::small},
        {"Apple M99999999999", 64 * kGiB, Chip{99999999999, Chip::Class::plain}, ModelTier::small},
        {"Apple M9223372036854775807 Ultra", 64 * kGiB, Chip{9223372036854775807, Chip::Class::ultra}, ModelTier::base},
        {"Apple M9223372036854775808", 64 * kGiB, std::nullopt, ModelTier::small},
        {"Apple\tM2 Max", 64 * kGiB, std::nullopt, ModelTier::small},
        {"Intel(R) Core(TM) i7-1165G7 @ 2.80GHz", 64 * kGiB, std::nullopt, ModelTier::small},
        {"", 64 * kGiB, std::nullopt, ModelTier::small},
    };
    for (const Case &c : table) {
        const QString brand = QString::fromLatin1(c.brand);
        // Extra spaces and the case of the class word are tolerated, but "Apple" and "M" must
        // match exactly and a tab does not separate words. An unknown class word such as "Studio"
        // gives a plain chip. The generation must be above zero and fit a signed 64-bit integer,
        // so 9223372036854775807 parses and the next number up is refused.
        EXPECT_EQ(HardwareTierAdvisor::parseChip(brand), c.chip) << c.brand;
        // Generation, class and memory all matter. With 32 GiB an M1 Max stays small while an M2
        // Max gets base, and an M4 Pro gets base at exactly 16 GiB but small with one byte less.
        EXPECT_EQ(HardwareTierAdvisor::tier(brand, c.memory), c.tier) << c.brand << " " << c.memory;
    }
}

TEST(MachineFacts, BrandStringFromCpuinfo)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("cpuinfo"));
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    // Two "model name" lines are written because the first must win, as on a machine that lists
    // one per core. The tab and the space around the colon must not end up in the result.
    f.write(
        "processor\t: 0\nvendor_id\t: GenuineIntel\nmodel name\t: Intel(R) Xeon(R) CPU @ 2.20GHz\n"
        "model name\t: second\n");
    // Closing flushes the buffered bytes; without it the read below, which opens the path anew,
    // could find the file still empty.
    f.close();
    EXPECT_EQ(cpuBrandString(path), QStringLiteral("Intel(R) Xeon(R) CPU @ 2.20GHz"));
    EXPECT_EQ(cpuBrandString(dir.filePath(QStringLiteral("missing"))), QString());
    // The real file reads without trouble; whether it names a model depends on the kernel.
    (void)cpuBrandString();
    EXPECT_GT(physicalMemoryBytes(), 0u);
}

}  // namespace
}  // namespace quietlume
