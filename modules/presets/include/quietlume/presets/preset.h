#pragma once

#include "quietlume/presets/result.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QDateTime>
#include <QString>
#include <QStringList>
#include <QUuid>

#include <optional>

namespace quietlume {

// A kept sound: everything needed to bring back a sound the user liked. The record
// checks nothing (an empty name or a single anchor are stored as given); the app model
// checks anchors when a preset is applied.
struct Preset {
    QUuid id;
    QString name;
    QDateTime createdAt;
    QStringList anchors;
    double temperature = 0.0;
    double topK = 0.0;
    double cfgMusicCoca = 0.0;
    qint64 seedRotation = 0;
    bool instrumentalLock = false;
    // File name of the kept clip; only its presence matters to readers, since the clip
    // is always found by the preset's id (see PresetStore::audioPromptPath).
    std::optional<QString> audioPromptFile;

    bool operator==(const Preset &) const = default;
};

// The canonical upper-case 8-4-4-4-12 text of a UUID, the stem of a preset's files.
QString uuidText(const QUuid &id);

// Reads a UUID in its 8-4-4-4-12 form, in either case; nothing for anything else
// (braces, missing hyphens, other lengths).
std::optional<QUuid> parseUuidText(const QString &text);

// The preset as a pretty-printed JSON object with sorted keys, createdAt as an ISO 8601
// UTC time to whole seconds ("2026-12-14T23:19:34Z"). Fails on a non-finite number or
// an invalid time rather than writing something that cannot be read back.
Result<QByteArray> encodePreset(const Preset &preset);

// Strict reading: every key but audioPromptFile is required and must have exactly its
// type; a number for an integer must be whole (3.5 or "3" is an error, never a
// truncation); audioPromptFile may be missing or null; unknown keys are ignored.
// Sampling parameters outside what the engine can take are refused too (see
// samplingProblem), so a file edited by hand never reaches it.
Result<Preset> decodePreset(QByteArrayView json);

// Why the preset's sampling parameters cannot go to the engine, or nothing when they
// can: a temperature that is not a positive finite number, a top-k that is not a
// finite number from 1 to the largest signed 32-bit integer, a guidance weight that is
// not a finite number of 0 or more.
std::optional<QString> samplingProblem(const Preset &preset);

}  // namespace quietlume
