/*
 * Pins down how a preset is turned into JSON text and back: the layout written, what survives a
 * round trip, which foreign spellings are accepted, and which values are refused on reading or
 * writing. The decoding tables start from the sample preset's own output and swap one key for raw
 * text, so a single value decides each outcome. The refusal table looks for its expected errors as
 * fragments of the message, which lets a row quote only the part that matters.
 */
#include "preset_fixture.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace quietlume;
using quietlume::testing::samplePreset;

namespace {

// A failed encoding is recorded as a test failure and gives an empty object, because a helper that
// returns a value cannot use ASSERT to stop the test.
QJsonObject objectOf(const Preset &preset)
{
    const auto bytes = encodePreset(preset);
    EXPECT_TRUE(bytes.ok()) << bytes.error().toStdString();
    return bytes.ok() ? QJsonDocument::fromJson(bytes.value()).object() : QJsonObject();
}

// The sample preset's JSON with one key replaced by the given raw JSON text (or removed
// when the text is empty).
QByteArray withRawValue(const QString &key, const QByteArray &rawValue)
{
    QJsonObject object = objectOf(samplePreset());
    object.remove(key);
    QByteArray json = QJsonDocument(object).toJson(QJsonDocument::Compact);
    if (!rawValue.isEmpty()) {
        // The compact text ends in the closing brace, so dropping one byte makes room for a last
        // member. Pasting text instead of setting a QJsonValue keeps spellings such as
        // 9007199254740993, which a double cannot hold.
        json.chop(1);
        json += ",\"" + key.toUtf8() + "\":" + rawValue + "}";
    }
    return json;
}

TEST(PresetJson, WritesSortedPrettyKeysAndTheClipKeyOnlyWhenThereIsAClip)
{
    Preset preset = samplePreset();
    EXPECT_EQ(objectOf(preset).size(), 9);
    preset.audioPromptFile = uuidText(preset.id) + ".wav";
    const QByteArray json = encodePreset(preset).value();
    EXPECT_EQ(QJsonDocument::fromJson(json).object().size(), 10);

    QStringList keysInFileOrder;
    // The order is read from the raw bytes because QJsonObject sorts its keys and would hide it.
    // Demanding leading white space also checks that each key starts an indented line of its own.
    const QRegularExpression keyLine(QStringLiteral("^\\s+\"(\\w+)\":"), QRegularExpression::MultilineOption);
    for (auto it = keyLine.globalMatch(QString::fromUtf8(json)); it.hasNext();)
        keysInFileOrder.append(it.next().captured(1));
    EXPECT_EQ(keysInFileOrder, (QStringList{"anchors", "audioPromptFile", "cfgMusicCoca", "createdAt", "id",
                                            "instrumentalLock", "name", "seedRotation", "temperature", "topK"}));
    EXPECT_TRUE(json.contains("\"createdAt\": \"2026-12-14T23:19:34Z\""));
    EXPECT_TRUE(json.contains(uuidText(preset.id).toUtf8()));
    EXPECT_EQ(uuidText(preset.id), uuidText(preset.id).toUpper());
}

TEST(PresetJson, RoundTripsExceptForFractionsOfASecond)
{
    Preset preset = samplePreset();
    preset.audioPromptFile = QStringLiteral("clip.wav");
    // This is -(2^53 - 1), or -9007199254740991, the lower end of the range in which a double
    // tells every whole number from its neighbours.
    preset.seedRotation = -(qint64(1) << 53) + 1;
    preset.anchors = {};
    auto decoded = decodePreset(encodePreset(preset).value());
    ASSERT_TRUE(decoded.ok()) << decoded.error().toStdString();
    EXPECT_EQ(decoded.value(), preset);

    // Times are written to the whole second, so 23:19:34.250 comes back as 23:19:34, exactly 250
    // ms earlier.
    preset.createdAt = preset.createdAt.addMSecs(250);
    decoded = decodePreset(encodePreset(preset).value());
    ASSERT_TRUE(decoded.ok());
    EXPECT_NE(decoded.value(), preset);
    EXPECT_EQ(decoded.value().createdAt, preset.createdAt.addMSecs(-250));
}

TEST(PresetJson, AcceptsTheFormsOtherWritersUse)
{
    // An empty raw text removes the key, so one row has no clip key at all.
    const struct {
        const char *key;
        QByteArray raw;
    } cases[] = {
        {"temperature", "1"},
        {"seedRotation", "3"},
        {"seedRotation", "3.0"},
        {"audioPromptFile", "null"},
        {"audioPromptFile", ""},
        {"id", "\"0f8fad5b-d9cb-469f-a165-70867728950e\""},
        {"createdAt", "\"2026-12-14T23:19:34.5Z\""},
        {"createdAt", "\"2026-12-15T00:19:34+01:00\""},
        {"unknownKey", "[1, 2]"},
    };
    for (const auto &c : cases) {
        const auto decoded = decodePreset(withRawValue(c.key, c.raw));
        EXPECT_TRUE(decoded.ok()) << c.key << "=" << c.raw.constData() << ": " << decoded.error().toStdString();
    }
    EXPECT_EQ(decodePreset(withRawValue("temperature", "1")).value().temperature, 1.0);
    // 00:19:34 on the 15th at +01:00 is 23:19:34 UTC on the 14th, the sample's own time.
    EXPECT_EQ(decodePreset(withRawValue("createdAt", "\"2026-12-15T00:19:34+01:00\"")).value().createdAt,
              samplePreset().createdAt);
}

TEST(PresetJson, RefusesWrongTypesInsteadOfConvertingThem)
{
    // 9007199254740993 is 2^53 + 1, which a double would round to 2^53, and 1e300 does not fit a
    // 64-bit integer.
    const struct {
        const char *key;
        QByteArray raw;
        const char *error;
    } cases[] = {
        {"seedRotation", "3.5", "the key \"seedRotation\" must be a whole number, found 3.5"},
        {"seedRotation", "\"3\"", "the key \"seedRotation\" must be a whole number, found a string"},
        {"seedRotation", "1e300", "must be a whole number"},
        {"seedRotation", "9007199254740993", "must be a whole number"},
        {"temperature", "\"0.5\"", "the key \"temperature\" must be a number, found a string"},
        {"topK", "null", "the key \"topK\" must be a number, found null"},
        {"instrumentalLock", "1", "the key \"instrumentalLock\" must be true or false, found 1"},
        {"anchors", "[\"calm\", 2]", "the key \"anchors\" must be an array of strings, found 2"},
        {"audioPromptFile", "false", "the key \"audioPromptFile\" must be a string or null, found false"},
        {"name", "", "the key \"name\" is missing"},
        {"createdAt", "1797290374", "the key \"createdAt\" must be a string, found 1797290374"},
        {"createdAt", "\"2026-12-14\"", "the value of \"createdAt\" is not an ISO 8601 date-time: \"2026-12-14\""},
        {"createdAt", "\"2026-12-14T23:19:34\"", "is not an ISO 8601 date-time"},
        {"createdAt", "\"2026-02-30T23:19:34Z\"", "is not an ISO 8601 date-time"},
        {"id", "\"{0f8fad5b-d9cb-469f-a165-70867728950e}\"", "the value of \"id\" is not a UUID"},
        {"id", "\"0f8fad5bd9cb469fa16570867728950e\"", "is not a UUID"},
    };
    for (const auto &c : cases) {
        const auto decoded = decodePreset(withRawValue(c.key, c.raw));
        ASSERT_FALSE(decoded.ok()) << c.key << "=" << c.raw.constData();
        EXPECT_TRUE(decoded.error().contains(QString::fromUtf8(c.error))) << decoded.error().toStdString();
    }
    // A top-level array is valid JSON, yet it holds no preset object.
    EXPECT_FALSE(decodePreset("[1]").ok());
    EXPECT_TRUE(decodePreset("{\"id\": ").error().startsWith("invalid JSON at byte"));
}

TEST(PresetJson, RefusesToWriteWhatCouldNotBeReadBack)
{
    // JSON has no number form for NaN or the infinities.
    for (double bad : {std::nan(""), HUGE_VAL, -HUGE_VAL}) {
        Preset preset = samplePreset();
        preset.temperature = bad;
        const auto encoded = encodePreset(preset);
        ASSERT_FALSE(encoded.ok());
        EXPECT_EQ(encoded.error(), "the value of \"temperature\" is not a finite number and cannot be written");
    }
    Preset preset = samplePreset();
    preset.createdAt = QDateTime();
    EXPECT_FALSE(encodePreset(preset).ok());
    preset = samplePreset();
    // 2^53 is itself exact as a double, but 2^53 + 1 rounds to it, so a reader could not tell the
    // two apart.
    preset.seedRotation = qint64(1) << 53;
    EXPECT_FALSE(encodePreset(preset).ok()) << "it would read back as another number";
}

}  // namespace
