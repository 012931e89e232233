/*
 * Converts presets to and from JSON text and reports failures as readable messages. Encoding first
 * checks that the numbers and the time can be written, then builds the object. Decoding reads the
 * fields through one reader that keeps its first failure, and only after checking that does it
 * interpret the id and the time and test the sampling ranges. Both directions share the key names
 * and the limit for exact integers, so the two must be changed together.
 */
#include "quietlume/presets/preset.h"

#include "iso_date.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>
#include <QJsonValue>

#include <cmath>

namespace quietlume {

namespace {

namespace Key {
// These names are the file format as well as the wording of messages. Renaming a required key
// makes existing files fail to decode; renaming audioPromptFile would silently lose its value, as
// a missing one is allowed.
const QString kId = QStringLiteral("id");
const QString kName = QStringLiteral("name");
const QString kCreatedAt = QStringLiteral("createdAt");
const QString kAnchors = QStringLiteral("anchors");
const QString kTemperature = QStringLiteral("temperature");
const QString kTopK = QStringLiteral("topK");
const QString kCfgMusicCoca = QStringLiteral("cfgMusicCoca");
const QString kSeedRotation = QStringLiteral("seedRotation");
const QString kInstrumentalLock = QStringLiteral("instrumentalLock");
const QString kAudioPromptFile = QStringLiteral("audioPromptFile");
}  // namespace Key

// Every integer up to this magnitude survives a trip through a double; 2^53 does not
// (2^53 + 1 reads as 2^53).
constexpr qint64 kMaxExactInteger = (qint64(1) << 53) - 1;

bool isHexDigit(QChar c) { return (c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f') || (c >= u'A' && c <= u'F'); }

// Strings, arrays and objects are named only by kind, which keeps a message short whatever the
// file contains.
QString describe(const QJsonValue &value)
{
    switch (value.type()) {
        case QJsonValue::Null: return QStringLiteral("null");
        case QJsonValue::Bool: return value.toBool() ? QStringLiteral("true") : QStringLiteral("false");
        // Seventeen significant digits tell any two doubles apart, so a refused 1.0000000000000002
        // is not reported as a plain 1.
        case QJsonValue::Double: return QString::number(value.toDouble(), 'g', 17);
        case QJsonValue::String: return QStringLiteral("a string");
        case QJsonValue::Array: return QStringLiteral("an array");
        case QJsonValue::Object: return QStringLiteral("an object");
        case QJsonValue::Undefined: break;
    }
    return QStringLiteral("nothing");
}

// Reads fields of one object, remembering the first failure (in the order the fields
// are read) so the caller can read them all and check once.
class FieldReader {
public:
    explicit FieldReader(QJsonObject object) : m_object(std::move(object)) {}

    // Check this before using what was read: a failed read returns a placeholder such as 0, false
    // or an empty string, which looks like a real value.
    const std::optional<Failure> &failure() const { return m_failure; }

    QString string(const QString &key)
    {
        // A missing key gives an Undefined value, which fails the type test like a wrong type
        // does; fail() then words the two cases differently.
        const QJsonValue value = m_object.value(key);
        if (!value.isString()) {
            fail(key, QStringLiteral("a string"), value);
            return QString();
        }
        return value.toString();
    }

    double number(const QString &key)
    {
        const QJsonValue value = m_object.value(key);
        if (!value.isDouble() || !std::isfinite(value.toDouble())) {
            fail(key, QStringLiteral("a number"), value);
            return 0.0;
        }
        return value.toDouble();
    }

    // A whole number below 2^53 in magnitude, or an error: never a truncated or
    // rounded value. JSON readers (Qt's among them) hold numbers as doubles, so larger
    // integers could not be told apart; the writer refuses them for the same reason.
    qint64 integer(const QString &key)
    {
        const QJsonValue value = m_object.value(key);
        const double asDouble = value.toDouble();
        // 3.0 passes as 3, 3.5 fails the truncation test and 9007199254740992 fails the limit. The
        // limit also refuses infinity, which truncation leaves unchanged, and keeps the cast below
        // within range.
        if (!value.isDouble() || std::trunc(asDouble) != asDouble || std::fabs(asDouble) > double(kMaxExactInteger)) {
            fail(key, QStringLiteral("a whole number"), value);
            return 0;
        }
        return qint64(asDouble);
    }

    bool boolean(const QString &key)
    {
        const QJsonValue value = m_object.value(key);
        if (!value.isBool()) {
            fail(key, QStringLiteral("true or false"), value);
            return false;
        }
        return value.toBool();
    }

    QStringList strings(const QString &key)
    {
        const QJsonValue value = m_object.value(key);
        QStringList strings;
        if (!value.isArray()) {
            fail(key, QStringLiteral("an array of strings"), value);
            return strings;
        }
        for (const QJsonValue &element : value.toArray()) {
            if (!element.isString()) {
                // One wrong element discards the whole list, and the message describes that
                // element rather than the array. An empty array is accepted.
                fail(key, QStringLiteral("an array of strings"), element);
                return QStringList();
            }
            strings.append(element.toString());
        }
        return strings;
    }

    std::optional<QString> optionalString(const QString &key)
    {
        const QJsonValue value = m_object.value(key);
        // Missing and null both mean "no value" and are not failures; an empty string counts as
        // present.
        if (value.isUndefined() || value.isNull()) return std::nullopt;
        if (!value.isString()) {
            fail(key, QStringLiteral("a string or null"), value);
            return std::nullopt;
        }
        return value.toString();
    }

private:
    void fail(const QString &key, const QString &expected, const QJsonValue &found)
    {
        // Later failures are dropped, so a file with no name and a textual topK is reported only
        // for the name.
        if (m_failure) return;
        if (found.isUndefined())
            m_failure = Failure{QStringLiteral("the key \"%1\" is missing").arg(key)};
        else
            m_failure =
                Failure{QStringLiteral("the key \"%1\" must be %2, found %3").arg(key, expected, describe(found))};
    }

    QJsonObject m_object;
    std::optional<Failure> m_failure;
};

}  // namespace

// Upper case matters beyond looks: the preset store builds its file names from this text, and its
// pattern for old temporary files matches upper-case digits only.
QString uuidText(const QUuid &id) { return id.toString(QUuid::WithoutBraces).toUpper(); }

std::optional<QUuid> parseUuidText(const QString &text)
{
    // The 8-4-4-4-12 form is checked here because QUuid::fromString also takes braces and answers
    // bad text with a null id instead of an error. After this check a null id can only come from a
    // text of all zeros. Either letter case is accepted.
    if (text.size() != 36) return std::nullopt;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const bool hyphenPlace = i == 8 || i == 13 || i == 18 || i == 23;
        if (hyphenPlace ? text.at(i) != u'-' : !isHexDigit(text.at(i))) return std::nullopt;
    }
    return QUuid::fromString(text);
}

Result<QByteArray> encodePreset(const Preset &preset)
{
    // JSON has no form for NaN or infinity; Qt would write null, which decodePreset refuses as not
    // a number.
    for (const auto &[key, number] :
         {std::pair{Key::kTemperature, preset.temperature}, std::pair{Key::kTopK, preset.topK},
          std::pair{Key::kCfgMusicCoca, preset.cfgMusicCoca}}) {
        if (!std::isfinite(number))
            return Failure{QStringLiteral("the value of \"%1\" is not a finite number and cannot be written").arg(key)};
    }
    // The same limit as in FieldReader::integer, so what is written can be read back. Two
    // comparisons avoid an absolute value, which overflows for the lowest integer.
    if (preset.seedRotation > kMaxExactInteger || preset.seedRotation < -kMaxExactInteger)
        return Failure{QStringLiteral("the value of \"seedRotation\" is too large to be written exactly")};
    // The file holds whole seconds, so a decoded createdAt can differ from the encoded one by a
    // fraction.
    const std::optional<QString> created = formatIsoSeconds(preset.createdAt);
    if (!created) return Failure{QStringLiteral("the value of \"createdAt\" is not a time that can be written")};

    // QJsonObject keeps its keys sorted, which gives the file its sorted key order.
    QJsonObject object{
        {Key::kId, uuidText(preset.id)},
        {Key::kName, preset.name},
        {Key::kCreatedAt, *created},
        {Key::kAnchors, QJsonArray::fromStringList(preset.anchors)},
        {Key::kTemperature, preset.temperature},
        {Key::kTopK, preset.topK},
        {Key::kCfgMusicCoca, preset.cfgMusicCoca},
        {Key::kSeedRotation, preset.seedRotation},
        {Key::kInstrumentalLock, preset.instrumentalLock},
    };
    // Without a clip the key is left out rather than written as null; optionalString reads both
    // alike.
    if (preset.audioPromptFile) object.insert(Key::kAudioPromptFile, *preset.audioPromptFile);
    return QJsonDocument(object).toJson(QJsonDocument::Indented);
}

Result<Preset> decodePreset(QByteArrayView json)
{
    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(json.toByteArray(), &parseError);
    if (parseError.error != QJsonParseError::NoError)
        return Failure{
            QStringLiteral("invalid JSON at byte %1: %2").arg(parseError.offset).arg(parseError.errorString())};
    if (!document.isObject()) return Failure{QStringLiteral("the JSON is not an object")};

    // Keys not asked for below are ignored without a failure, so they are gone once the preset is
    // encoded again.
    FieldReader read(document.object());
    const QString idText = read.string(Key::kId);
    Preset preset;
    preset.name = read.string(Key::kName);
    const QString createdText = read.string(Key::kCreatedAt);
    preset.anchors = read.strings(Key::kAnchors);
    preset.temperature = read.number(Key::kTemperature);
    preset.topK = read.number(Key::kTopK);
    preset.cfgMusicCoca = read.number(Key::kCfgMusicCoca);
    preset.seedRotation = read.integer(Key::kSeedRotation);
    preset.instrumentalLock = read.boolean(Key::kInstrumentalLock);
    preset.audioPromptFile = read.optionalString(Key::kAudioPromptFile);
    // Must come before the id and time are parsed: a missing id was read as an empty string and
    // would be reported as a bad UUID instead of a missing key.
    if (read.failure()) return *read.failure();

    const std::optional<QUuid> id = parseUuidText(idText);
    if (!id) return Failure{QStringLiteral("the value of \"id\" is not a UUID: \"%1\"").arg(idText)};
    const std::optional<QDateTime> created = parseIsoDateTime(createdText);
    if (!created)
        return Failure{
            QStringLiteral("the value of \"createdAt\" is not an ISO 8601 date-time: \"%1\"").arg(createdText)};
    preset.id = *id;
    preset.createdAt = *created;
    if (const std::optional<QString> problem = samplingProblem(preset)) return Failure{*problem};
    return preset;
}

// Reports the first value out of range, in the order temperature, topK, cfgMusicCoca, or nothing
// when they all pass. It tests finiteness itself, so it also works on a preset that was not
// decoded from a file.
std::optional<QString> samplingProblem(const Preset &preset)
{
    const auto outOfRange = [](const QString &key, double value) {
        return QStringLiteral("the value of \"%1\" is out of range: %2").arg(key).arg(value);
    };
    // The finiteness test is not redundant: each comparison with NaN is false, so NaN would pass a
    // bare "<= 0".
    if (!std::isfinite(preset.temperature) || preset.temperature <= 0)
        return outOfRange(Key::kTemperature, preset.temperature);
    // The upper bound is the largest signed 32-bit integer. Nothing here demands a whole number.
    if (!std::isfinite(preset.topK) || preset.topK < 1 || preset.topK > 2147483647.0)
        return outOfRange(Key::kTopK, preset.topK);
    if (!std::isfinite(preset.cfgMusicCoca) || preset.cfgMusicCoca < 0)
        return outOfRange(Key::kCfgMusicCoca, preset.cfgMusicCoca);
    return std::nullopt;
}

}  // namespace quietlume
