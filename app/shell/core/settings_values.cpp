/*
 * Reads typed values out of QSettings, where a value may still have the type it was set with or
 * come back from an INI file as text. The scalar readers accept both forms and return nullopt for
 * a missing key or an unfit value, so the caller keeps its own default. String lists travel as
 * JSON inside one text value, written and read by the last two functions.
 */
#include "settings_values.h"

#include <QJsonArray>
#include <QJsonDocument>

#include <cmath>
#include <limits>

namespace quietlume::settings {

namespace {

bool isText(const QVariant &value)
{
    return value.typeId() == QMetaType::QString || value.typeId() == QMetaType::QByteArray;
}

}  // namespace

std::optional<bool> readBool(const QSettings &settings, const QString &key)
{
    const QVariant value = settings.value(key);
    if (value.typeId() == QMetaType::Bool) return value.toBool();
    if (isText(value)) {
        // Matched exactly: "True" or "1" gives nullopt.
        const QString text = value.toString();
        if (text == QLatin1String("true")) return true;
        if (text == QLatin1String("false")) return false;
    }
    return std::nullopt;
}

std::optional<int> readInt(const QSettings &settings, const QString &key)
{
    const QVariant value = settings.value(key);
    switch (value.typeId()) {
        case QMetaType::Int:
        case QMetaType::UInt:
        case QMetaType::LongLong:
        case QMetaType::ULongLong: {
            bool ok = false;
            const qlonglong n = value.toLongLong(&ok);
            // A LongLong of 3000000000 is above the int maximum and gives nullopt, not a wrapped
            // number.
            if (ok && n >= std::numeric_limits<int>::min() && n <= std::numeric_limits<int>::max()) return int(n);
            return std::nullopt;
        }
        default: break;
    }
    if (isText(value)) {
        bool ok = false;
        const int n = value.toString().toInt(&ok);
        if (ok) return n;
    }
    return std::nullopt;
}

std::optional<double> readDouble(const QSettings &settings, const QString &key)
{
    const QVariant value = settings.value(key);
    bool ok = false;
    double n = 0;
    if (value.typeId() == QMetaType::Double || value.typeId() == QMetaType::Float || value.typeId() == QMetaType::Int ||
        value.typeId() == QMetaType::LongLong)
        n = value.toDouble(&ok);
    else if (isText(value))
        n = value.toString().toDouble(&ok);
    // Text such as "nan" or "inf" converts successfully, so finiteness needs its own test.
    if (ok && std::isfinite(n)) return n;
    return std::nullopt;
}

std::optional<QString> readString(const QSettings &settings, const QString &key)
{
    const QVariant value = settings.value(key);
    if (isText(value)) return value.toString();
    return std::nullopt;
}

std::optional<QStringList> readStringList(const QSettings &settings, const QString &key)
{
    // A value QSettings returns as a real string list isn't text, so it gives nullopt too.
    const auto text = readString(settings, key);
    if (!text) return std::nullopt;
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(text->toUtf8(), &error);
    if (error.error != QJsonParseError::NoError || !document.isArray()) return std::nullopt;
    QStringList list;
    for (const QJsonValue &member : document.array()) {
        // One wrong member rejects the whole list: ["a",1] gives nullopt, while [] gives an empty
        // list.
        if (!member.isString()) return std::nullopt;
        list.append(member.toString());
    }
    return list;
}

void writeStringList(QSettings &settings, const QString &key, const QStringList &list)
{
    // An empty list is stored as [], which keeps it distinct from a missing key when read back.
    settings.setValue(
        key, QString::fromUtf8(QJsonDocument(QJsonArray::fromStringList(list)).toJson(QJsonDocument::Compact)));
}

}  // namespace quietlume::settings
