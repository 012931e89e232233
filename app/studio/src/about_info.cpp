/*
 * Hands the texts of the about functions to QML and keeps none itself.
 */
#include "about_info.h"

#include "about_texts.h"

namespace quietlume {

QString AboutInfo::versionLine() { return QStringLiteral("Quietlume ") + about::versionString(about::buildInfo()); }

QString AboutInfo::attribution() { return about::modelCredit(); }

QString AboutInfo::licenseText() const { return about::licenseText(); }

// 150 lines give pieces of 60, 60 and 30.
QStringList AboutInfo::licenseChunks() const { return about::chunks(about::licenseText(), 60); }

}  // namespace quietlume
